#include "imaging/resize_rotate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "graphics/errors.h"
#include "imaging/loading.h"

namespace tamblor {

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    const int64_t product = static_cast<int64_t>(a) * b;
    const bool negative = (product < 0) != (c < 0);
    // Magnitudes fit in 64 bits: |a * b| <= 2^62 and |c| <= 2^31.
    const uint64_t num = product < 0 ? 0 - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
    const uint64_t den = c < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(c)) : static_cast<uint64_t>(c);
    uint64_t quotient = num / den;
    if (2 * (num % den) >= den) ++quotient;  // halves away from zero
    const int64_t limit =
        negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min()) : std::numeric_limits<int32_t>::max();
    if (quotient > static_cast<uint64_t>(limit)) return -1;
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(quotient) : static_cast<int64_t>(quotient));
}

void ScaledSize(const Graphic& graphic, TScaleMode mode, int32_t n, Rect& rect) {
    const int32_t w = graphic.Width(), h = graphic.Height();
    int32_t width, height;
    switch (mode) {
        case smToHeight:
            width = MulDiv(w, n, h), height = n;
            break;
        case smToWidth:
            width = n, height = MulDiv(h, n, w);
            break;
        case smLongerSide:
            if (h > w)
                width = MulDiv(w, n, h), height = n;
            else
                width = n, height = MulDiv(h, n, w);
            break;
        case smPercent:
            width = MulDiv(w, n, 100), height = MulDiv(h, n, 100);
            break;
        default:
            return;
    }
    rect = Rect{0, 0, width, height};
}

namespace {

// The size FitBitmapToSize gives.
Rect FittedRect(const Bitmap& bitmap, int32_t n) {
    Rect rect;
    ScaledSize(bitmap, smLongerSide, n, rect);
    if (n > 0 && !bitmap.Empty()) {
        rect.Right = std::max(rect.Right, 1);
        rect.Bottom = std::max(rect.Bottom, 1);
    }
    return rect;
}

}  // namespace

void FitBitmapToSizeKeepingAlpha(Bitmap& bitmap, int32_t n) {
    if (bitmap.Empty()) return;
    const Rect rect = FittedRect(bitmap, n);
    HalftoneResizeKeepingAlpha(rect.Right - rect.Left, rect.Bottom - rect.Top, bitmap);
}

void FitBitmapToSize(Bitmap& bitmap, int32_t n) {
    Rect rect;
    ScaledSize(bitmap, smLongerSide, n, rect);
    // A very thin picture may scale to a side of 0; a picture that has pixels
    // keeps at least one per side so that fitting never empties it.
    if (n > 0 && !bitmap.Empty()) {
        rect.Right = std::max(rect.Right, 1);
        rect.Bottom = std::max(rect.Bottom, 1);
    }
    ResizeBitmapToRect(bitmap, rect, kHalftoneFilter);
}

void ResizeBitmapToRect(Bitmap& bitmap, const Rect& rect, uint8_t filter) {
    if (bitmap.Empty()) return;
    ResizeBitmap(&bitmap, rect.Right - rect.Left, rect.Bottom - rect.Top, filter);
}

void ResizeBitmap(Graphic* graphic, int32_t width, int32_t height, uint8_t filter) {
    if (!graphic) return;
    if (filter != kHalftoneFilter)
        throw EInvalidGraphicOperation("Resize filter " + std::to_string(filter) + " is not supported");
    // A bitmap that is not transparent draws into its 32-bit copy unchanged, and
    // the resampler reads every pixel format itself: resample it in place.
    auto* bitmap = dynamic_cast<Bitmap*>(graphic);
    if (bitmap && !bitmap->Transparent()) {
        HalftoneResize(width, height, bitmap);
        return;
    }
    std::unique_ptr<Bitmap> copy = GraphicToBitmap(graphic, true);
    HalftoneResize(width, height, copy.get());
    graphic->Assign(*copy);
}

namespace {

// For each target pixel along one axis: the source pixels it covers and how
// much of each. Target pixel j covers the source span [j * S / D, (j + 1) * S / D);
// measured in units of 1/d source pixel (d = D / gcd(S, D), s = S / gcd), every
// span is s units long and every overlap a whole number, so the weights are
// exact integers whose sum is s for every target pixel. Dividing by s is one
// multiplication by the axis's fixed-point reciprocal per target value, never a
// division per pixel.
struct AxisWeights {
    std::vector<int32_t> first;    // first source pixel of each target pixel
    std::vector<uint32_t> offset;  // start of each target's weights; size D + 1
    std::vector<uint16_t> weight;  // covered units, at most min(s, d) <= 65535
    uint64_t reciprocal;           // 2^32 / s, rounded up

    AxisWeights(int sourceSize, int targetSize) {
        first.resize(targetSize);
        offset.resize(static_cast<size_t>(targetSize) + 1);
        weight.reserve(static_cast<size_t>(sourceSize) + targetSize);
        // Units of 1/(D / g) with g = gcd(S, D): the same spans, smaller sums.
        const int64_t g = std::gcd(sourceSize, targetSize);
        const int64_t s = sourceSize / g, d = targetSize / g;
        // Rounded up, so that an exact half (a 2:1 block mean of x.5) rounds up.
        reciprocal = ((uint64_t{1} << 32) + static_cast<uint64_t>(s) - 1) / static_cast<uint64_t>(s);
        for (int64_t j = 0; j < targetSize; ++j) {
            const int64_t start = j * s, end = (j + 1) * s;
            const int64_t i0 = start / d, i1 = (end - 1) / d;
            first[j] = static_cast<int32_t>(i0);
            offset[j] = static_cast<uint32_t>(weight.size());
            for (int64_t i = i0; i <= i1; ++i)
                weight.push_back(static_cast<uint16_t>(std::min(end, (i + 1) * d) - std::max(start, i * d)));
        }
        offset[targetSize] = static_cast<uint32_t>(weight.size());
    }
};

// Row pass results keep 8 fractional bits: value * 256, at most 65281 (the
// reciprocal is rounded up). The weighted sums stay below 2^32: 255 * s in the
// row pass, 65281 * s in the column pass, with s <= 65535.
constexpr int kRowShift = 24;     // (sum * 2^32 / s) >> 24 = sum / s * 256
constexpr int kColumnShift = 40;  // (sum * 2^32 / s) >> 40 = sum / s / 256

// Row pass: one source row (3 or 4 bytes a pixel, blue first) to the target
// width, each channel as value * 256.
template <int kBytes>
void ResampleRow(const uint8_t* source, const AxisWeights& xw, int targetWidth, uint16_t* out) {
    const uint16_t* weights = xw.weight.data();
    for (int x = 0; x < targetWidth; ++x) {
        const uint8_t* p = source + static_cast<size_t>(xw.first[x]) * kBytes;
        uint32_t b = 0, g = 0, r = 0;
        for (uint32_t k = xw.offset[x], end = xw.offset[x + 1]; k < end; ++k, p += kBytes) {
            const uint32_t w = weights[k];
            b += w * p[0];
            g += w * p[1];
            r += w * p[2];
        }
        constexpr uint64_t half = uint64_t{1} << (kRowShift - 1);
        out[0] = static_cast<uint16_t>((b * xw.reciprocal + half) >> kRowShift);
        out[1] = static_cast<uint16_t>((g * xw.reciprocal + half) >> kRowShift);
        out[2] = static_cast<uint16_t>((r * xw.reciprocal + half) >> kRowShift);
        out += 3;
    }
}

// Gives row passes of source rows on demand. Target rows ask for source rows
// in non-decreasing order, and consecutive target rows share at most their
// boundary row, so two cached rows mean every row pass runs once.
class RowPasses {
  public:
    RowPasses(const Bitmap& source, const AxisWeights& xw, int targetWidth)
        : source_(source), xw_(xw), targetWidth_(targetWidth) {
        for (auto& slot : slots_) slot.values.resize(static_cast<size_t>(targetWidth) * 3);
        if (source.GetPixelFormat() == PixelFormat::pf8bit) {
            expanded_.resize(static_cast<size_t>(source.Width()) * 3);
            for (int i = 0; i < 256; ++i) {
                const PaletteEntry e = source.PaletteColor(static_cast<uint8_t>(i));
                lookup_[i] = {e.Blue, e.Green, e.Red};
            }
        }
    }

    const uint16_t* Row(int y) {
        for (auto& slot : slots_)
            if (slot.row == y) return slot.values.data();
        Slot& slot = slots_[0].row < slots_[1].row ? slots_[0] : slots_[1];
        Compute(y, slot.values.data());
        slot.row = y;
        return slot.values.data();
    }

  private:
    struct Slot {
        int row = -1;
        std::vector<uint16_t> values;
    };

    void Compute(int y, uint16_t* out) {
        const uint8_t* in = source_.ScanLine(y);
        switch (source_.GetPixelFormat()) {
            case PixelFormat::pf32bit:
                ResampleRow<4>(in, xw_, targetWidth_, out);
                break;
            case PixelFormat::pf24bit:
                ResampleRow<3>(in, xw_, targetWidth_, out);
                break;
            case PixelFormat::pf8bit:
                for (int x = 0; x < source_.Width(); ++x)
                    std::memcpy(&expanded_[3 * static_cast<size_t>(x)], lookup_[in[x]].data(), 3);
                ResampleRow<3>(expanded_.data(), xw_, targetWidth_, out);
                break;
        }
    }

    const Bitmap& source_;
    const AxisWeights& xw_;
    int targetWidth_;
    std::array<Slot, 2> slots_;
    std::vector<uint8_t> expanded_;
    std::array<std::array<uint8_t, 3>, 256> lookup_{};
};

// Area-averages `source` into the 24-bit `target`, which already has its size.
void AreaResample(const Bitmap& source, Bitmap& target) {
    const int tw = target.Width(), th = target.Height();
    const AxisWeights xw(source.Width(), tw);
    const AxisWeights yw(source.Height(), th);
    RowPasses rows(source, xw, tw);
    const size_t values = static_cast<size_t>(tw) * 3;
    std::vector<uint32_t> sum(values);
    constexpr uint64_t half = uint64_t{1} << (kColumnShift - 1);
    for (int y = 0; y < th; ++y) {
        std::fill(sum.begin(), sum.end(), 0u);
        int sy = yw.first[y];
        for (uint32_t k = yw.offset[y], end = yw.offset[y + 1]; k < end; ++k, ++sy) {
            const uint32_t w = yw.weight[k];
            const uint16_t* row = rows.Row(sy);
            for (size_t i = 0; i < values; ++i) sum[i] += w * row[i];
        }
        uint8_t* out = target.ScanLine(y);
        for (size_t i = 0; i < values; ++i)
            out[i] = static_cast<uint8_t>(std::min<uint64_t>((sum[i] * yw.reciprocal + half) >> kColumnShift, 255));
        std::memset(out + values, 0, target.Stride() - values);
    }
}

// Row pass of the alpha path: one 32-bit B,G,R,A row to the target width as
// averaged alpha and averaged alpha-premultiplied B, G, R (units of value * alpha).
void ResampleRowPremultiplied(const uint8_t* source, const AxisWeights& xw, int targetWidth, double span, double* out) {
    for (int x = 0; x < targetWidth; ++x) {
        const uint8_t* p = source + static_cast<size_t>(xw.first[x]) * 4;
        uint64_t b = 0, g = 0, r = 0, a = 0;
        for (uint32_t k = xw.offset[x], end = xw.offset[x + 1]; k < end; ++k, p += 4) {
            const uint64_t wa = uint64_t{xw.weight[k]} * p[3];
            b += wa * p[0];
            g += wa * p[1];
            r += wa * p[2];
            a += wa;
        }
        out[0] = static_cast<double>(b) / span;
        out[1] = static_cast<double>(g) / span;
        out[2] = static_cast<double>(r) / span;
        out[3] = static_cast<double>(a) / span;
        out += 4;
    }
}

// Area-averages the 32-bit straight-alpha `source` into the 32-bit `target`
// (already sized) through premultiplied values. Row passes are cached as in
// RowPasses: two rows are enough for every target row order.
void AreaResamplePremultiplied(const Bitmap& source, Bitmap& target) {
    const int tw = target.Width(), th = target.Height();
    const AxisWeights xw(source.Width(), tw);
    const AxisWeights yw(source.Height(), th);
    const int64_t gx = std::gcd(source.Width(), tw), gy = std::gcd(source.Height(), th);
    const double spanX = static_cast<double>(source.Width() / gx);
    const double spanY = static_cast<double>(source.Height() / gy);
    const size_t values = static_cast<size_t>(tw) * 4;
    std::array<int, 2> cachedRow = {-1, -1};
    std::array<std::vector<double>, 2> cached = {std::vector<double>(values), std::vector<double>(values)};
    const auto row = [&](int sy) -> const double* {
        for (int i = 0; i < 2; ++i)
            if (cachedRow[i] == sy) return cached[i].data();
        const int slot = cachedRow[0] < cachedRow[1] ? 0 : 1;
        ResampleRowPremultiplied(source.ScanLine(sy), xw, tw, spanX, cached[slot].data());
        cachedRow[slot] = sy;
        return cached[slot].data();
    };
    std::vector<double> sum(values);
    for (int y = 0; y < th; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0);
        int sy = yw.first[y];
        for (uint32_t k = yw.offset[y], end = yw.offset[y + 1]; k < end; ++k, ++sy) {
            const double w = yw.weight[k];
            const double* in = row(sy);
            for (size_t i = 0; i < values; ++i) sum[i] += w * in[i];
        }
        uint8_t* out = target.ScanLine(y);
        for (int x = 0; x < tw; ++x) {
            const double* v = &sum[4 * static_cast<size_t>(x)];
            const double alpha = v[3] / spanY;  // 0..255
            uint8_t* px = out + 4 * static_cast<size_t>(x);
            px[3] = static_cast<uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
            for (int c = 0; c < 3; ++c)
                px[c] = px[3] == 0 ? 0 : static_cast<uint8_t>(std::clamp(std::lround(v[c] / spanY / alpha), 0L, 255L));
        }
    }
}

}  // namespace

void HalftoneResizeKeepingAlpha(int32_t width, int32_t height, Bitmap& bitmap) {
    if (bitmap.GetPixelFormat() != PixelFormat::pf32bit)
        throw EInvalidGraphicOperation("A picture with alpha must be 32-bit to be resized");
    width = std::max(width, 0);
    height = std::max(height, 0);
    Bitmap target;
    target.ResetUninitialized(width, height, PixelFormat::pf32bit);
    if (!target.Empty()) {
        if (bitmap.Empty())
            target = Bitmap(width, height, PixelFormat::pf32bit);
        else
            AreaResamplePremultiplied(bitmap, target);
    }
    bitmap = std::move(target);
    bitmap.Changed();
}

void HalftoneResize(int32_t width, int32_t height, Bitmap* bitmap) {
    if (!bitmap) return;
    width = std::max(width, 0);
    height = std::max(height, 0);
    Bitmap target;
    target.SetTransparentMode(TransparentMode::tmAuto);
    target.SetPixelFormat(PixelFormat::pf24bit);
    if (bitmap->Empty()) {
        target.SetSize(width, height);  // nothing to stretch: white
    } else {
        target.ResetUninitialized(width, height, PixelFormat::pf24bit);
        if (!target.Empty()) AreaResample(*bitmap, target);
    }
    *bitmap = std::move(target);
    bitmap->Changed();
}

namespace {

enum class Turn { Clockwise, CounterClockwise };

// Source rows per strip and pixels per block of the turned copy: a strip's
// block (32 x 64 pixels) and the destination rows it lands in stay in the cache.
constexpr int kStripRows = 32;
constexpr int kBlockPixels = 64;

// Moves every 32-bit pixel once. Source rows are taken in the turn's order and
// read left to right; each pixel goes through a table of destination row
// positions that advance by one pixel. Rows are taken a strip at a time and
// read a block at a time, so that the destination rows being written stay in
// the cache; the order of the writes to each destination row is unchanged.
void CopyTurned(const Bitmap& source, Bitmap& dest, Turn turn) {
    const int w = source.Width(), h = source.Height();
    std::vector<uint32_t*> rowPos(static_cast<size_t>(w));
    for (int r = 0; r < w; ++r) rowPos[r] = reinterpret_cast<uint32_t*>(dest.ScanLine(r));
    // Clockwise the rows go from the bottom up and pixel k lands in row k;
    // counter-clockwise from the top down and pixel k lands in row w - 1 - k.
    const bool clockwise = turn == Turn::Clockwise;
    for (int strip = 0; strip < h; strip += kStripRows) {
        const int stripEnd = std::min(h, strip + kStripRows);
        for (int k0 = 0; k0 < w; k0 += kBlockPixels) {
            const int k1 = std::min(w, k0 + kBlockPixels);
            for (int n = strip; n < stripEnd; ++n) {
                const int y = clockwise ? h - 1 - n : n;
                const auto* in = reinterpret_cast<const uint32_t*>(source.ScanLine(y));
                if (clockwise) {
                    for (int k = k0; k < k1; ++k) *rowPos[k]++ = in[k];
                } else {
                    for (int k = k0; k < k1; ++k) *rowPos[w - 1 - k]++ = in[k];
                }
            }
        }
    }
}

void RotateBitmap(Bitmap& bitmap, Turn turn) {
    // The reported transparent colour carries the palette-relative flag.
    const TColor key = bitmap.TransparentColor() & 0xFFFFFF;
    std::unique_ptr<Bitmap> dest = NewBitmap32(key);
    dest->SetTransparentColor(key);
    bitmap.SetPixelFormat(PixelFormat::pf32bit);
    // Every pixel of the destination is written below: no need to fill it first.
    dest->ResetUninitialized(bitmap.Height(), bitmap.Width(), PixelFormat::pf32bit);
    CopyTurned(bitmap, *dest, turn);
    // The source is replaced only once the turned copy is complete, so a
    // failure (out of memory) leaves the picture as it was. It takes the
    // destination's pixels and state; moving them is the same as copying.
    bitmap = std::move(*dest);
    bitmap.Changed();
}

}  // namespace

void RotateBitmapCW(Bitmap& bitmap) { RotateBitmap(bitmap, Turn::Clockwise); }
void RotateBitmapCCW(Bitmap& bitmap) { RotateBitmap(bitmap, Turn::CounterClockwise); }

namespace {

void RotateGraphic(Graphic& graphic, Turn turn) {
    Bitmap turned;
    turned.SetPixelFormat(PixelFormat::pf24bit);
    turned.Assign(graphic);
    RotateBitmap(turned, turn);
    graphic.Assign(turned);
}

}  // namespace

void RotateGraphicCW(Graphic& graphic) { RotateGraphic(graphic, Turn::Clockwise); }
void RotateGraphicCCW(Graphic& graphic) { RotateGraphic(graphic, Turn::CounterClockwise); }

}  // namespace tamblor
