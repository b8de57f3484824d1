/*
 * Turns the pages that ReadsTiffSamples picks into rows of four-byte pixels: blue, green, red,
 * alpha. ReadTiffSamples first has ReadLayout check the tags; BlockReader and PixelWriter keep
 * references to the resulting Layout, so it has to outlive both. BlockReader lets libtiff
 * decompress one strip or tile at a time and hands over its rows, which are unpacked channel by
 * channel into 32-bit values and then reduced to bytes by PixelWriter. Signed integers and floats
 * take one more step, a mapping from their range onto 0..65535, and may need an earlier pass over
 * the picture to find that range. Unsupported or damaged layouts throw, while a block libtiff
 * cannot decode makes the result false.
 */
#include "formats/tiff_samples.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "formats/reader_support.h"
#include "graphics/colour_profile.h"

namespace tamblor {
namespace {

constexpr char kFormat[] = "TIFF";
// The decoded strips or tiles held at once (one per plane read).
constexpr uint64_t kMaxBlockBytes = 256ull << 20;
// Samples of a real-valued range (floats, signed integers) are mapped onto
// 0..kMappedMax first, then to 8 bits like 16-bit samples.
constexpr uint32_t kMappedMax = 65535;

enum class Kind { Gray, Palette, Rgb, Cmyk };

// The page's layout, read from its tags; every value checked before use.
struct Layout {
    uint32_t width = 0, height = 0;
    Kind kind = Kind::Gray;
    bool minIsWhite = false;
    // Once ReadLayout has returned, 1 to 32 for integers and 16, 32 or 64 for floats.
    unsigned bits = 0;
    unsigned samples = 0;  // samples a pixel, extra ones included
    uint16_t format = SAMPLEFORMAT_UINT;
    bool separate = false;  // one plane a sample
    unsigned colours = 1;   // 1 (gray, palette), 3 (RGB), 4 (CMYK)
    bool alpha = false;     // the sample after the colours is alpha
    // The colours are stored multiplied by alpha, so PixelWriter divides it out again.
    bool associated = false;
    bool tiled = false;
    uint32_t blockWidth = 0, blockHeight = 0;  // a tile, or the width and the rows of a strip

    // The channels actually unpacked; extra samples other than alpha are stepped over. At most 5,
    // CMYK with alpha, which is the size of the arrays in RowSamples and ReadTiffSamples.
    unsigned Channels() const { return colours + (alpha ? 1 : 0); }
    // Samples that have no fixed 0..maximum scale and go through MapReal first.
    bool Real() const { return format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_IEEEFP; }
};

// Untyped (VOID) samples are read as unsigned integers.
bool IsUnsigned(uint16_t format) { return format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID; }

// 1 for gray and palette, 3 for RGB, 4 for CMYK; 0 for the photometrics the
// RGBA interface reads.
unsigned ColourSamples(uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_PALETTE:
            return 1;
        case PHOTOMETRIC_RGB:
            return 3;
        case PHOTOMETRIC_SEPARATED:
            return 4;
        default:
            return 0;
    }
}

template <typename T>
T Defaulted(TIFF* tif, ttag_t tag) {
    // T must be the exact type libtiff stores for the tag, since the pointer passes through
    // variable arguments unchecked: uint16_t for most tags here, uint32_t for the rows per strip.
    // A tag with neither value nor default leaves zero.
    T value{};
    TIFFGetFieldDefaulted(tif, tag, &value);
    return value;
}

// ---- unpacking ----------------------------------------------------------------

// Samples `first`, `first + step`, ... of a row, `count` of them, as unsigned
// values. Sizes of 8, 16, 24, 32 bits come from libtiff in the machine's byte
// order; any other size is a bit stream, most significant bit first.
void UnpackUnsigned(const uint8_t* row, uint64_t first, uint32_t step, uint32_t count, unsigned bits, uint32_t* out) {
    // Positions count samples, not bytes: for green in interleaved 8-bit RGB, first = 1 and step =
    // 3 read bytes 1, 4, 7.
    switch (bits) {
        case 8:
            for (uint32_t i = 0; i < count; ++i) out[i] = row[first + uint64_t{i} * step];
            return;
        case 16:
            for (uint32_t i = 0; i < count; ++i) {
                uint16_t v;
                std::memcpy(&v, row + 2 * (first + uint64_t{i} * step), 2);
                out[i] = v;
            }
            return;
        case 24:
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* p = row + 3 * (first + uint64_t{i} * step);
                out[i] = std::endian::native == std::endian::little ? p[0] | p[1] << 8 | uint32_t{p[2]} << 16
                                                                    : uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
            }
            return;
        case 32:
            for (uint32_t i = 0; i < count; ++i) std::memcpy(&out[i], row + 4 * (first + uint64_t{i} * step), 4);
            return;
        default:
            break;
    }
    // Sizes reaching this point are below 32 bits, as ReadLayout refuses wider integers.
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    for (uint32_t i = 0; i < count; ++i) {
        // With 12-bit samples, sample 0 has shift 0 and takes 2 bytes, 16 bits, of which the low 4
        // are shifted out. Sample 1 starts at bit 12, so p is byte 1, shift is 4, again 2 bytes
        // are read, nothing is shifted out and the mask drops the 4 leading bits that belong to
        // sample 0.
        const uint64_t bit = (first + uint64_t{i} * step) * bits;
        const uint8_t* p = row + bit / 8;
        const unsigned shift = static_cast<unsigned>(bit % 8);
        const unsigned bytes = (shift + bits + 7) / 8;  // at most 5, all inside the row
        uint64_t acc = 0;
        for (unsigned k = 0; k < bytes; ++k) acc = acc << 8 | p[k];
        out[i] = static_cast<uint32_t>((acc >> (bytes * 8 - shift - bits)) & mask);
    }
}

float HalfToFloat(uint16_t h) {
    // Exponent 0 holds zero and the subnormals, in units of 2^-24. Otherwise the implied leading
    // bit (0x400) is added and the bias of 15 plus the 10 mantissa bits give the 25: 0x3C00 has
    // exponent 15 and mantissa 0, so 1024 * 2^-10 = 1.
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    float value;
    if (exponent == 0)
        value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    else
        value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return (h & 0x8000) ? -value : value;
}

// The same for signed integers (sign-extended) and floats (16, 32, 64 bits).
void UnpackReal(const uint8_t* row, uint64_t first, uint32_t step, uint32_t count, const Layout& layout,
                std::vector<uint32_t>& scratch, double* out) {
    // The caller owns scratch and passes it again for each row, so its memory is reused.
    if (layout.format == SAMPLEFORMAT_INT) {
        scratch.resize(count);
        UnpackUnsigned(row, first, step, count, layout.bits, scratch.data());
        // Flipping the sign bit and subtracting it extends the sign: for 8 bits, 255 ^ 128 = 127
        // and 127 - 128 = -1, while 127 ^ 128 = 255 and 255 - 128 = 127. The 64-bit type leaves
        // room for 32-bit samples.
        const int64_t sign = int64_t{1} << (layout.bits - 1);
        for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<double>((int64_t{scratch[i]} ^ sign) - sign);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t index = first + uint64_t{i} * step;
        if (layout.bits == 16) {
            uint16_t h;
            std::memcpy(&h, row + 2 * index, 2);
            out[i] = HalfToFloat(h);
        } else if (layout.bits == 32) {
            float f;
            std::memcpy(&f, row + 4 * index, 4);
            out[i] = f;
        } else {
            std::memcpy(&out[i], row + 8 * index, 8);
        }
    }
}

// A real value from lo..hi onto 0..kMappedMax; NaN gives 0.
uint32_t MapReal(double value, double lo, double scale) {
    // The scale is kMappedMax / (hi - lo), worked out by the caller.
    const double v = (value - lo) * scale;
    // Written as a negation so that NaN, which fails every comparison, ends here too; converting
    // it to an integer would be undefined.
    if (!(v > 0)) return 0;
    // Must come before the conversion, as values above the range, infinity included, may not fit
    // in 32 bits.
    if (v >= kMappedMax) return kMappedMax;
    return static_cast<uint32_t>(v + 0.5);
}

// The defaults serve floating-point colours without a stated range and floating-point alpha.
struct Range {
    double lo = 0, hi = 1;
};

// The range the file states (SMinSampleValue, SMaxSampleValue), when it is a
// usable one.
bool StatedRange(TIFF* tif, Range& range) {
    double lo = 0, hi = 0;
    if (!TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &lo) || !TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &hi))
        return false;
    // An empty or reversed range would make the scale infinite or negative.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return false;
    // Written only on success, so the caller's defaults survive a false result.
    range = {lo, hi};
    return true;
}

// ---- the layout -----------------------------------------------------------------

Layout ReadLayout(TIFF* tif) {
    Layout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    uint16_t photometric = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // ReadsTiffSamples has to have accepted the page: it turns away photometrics that count 0
    // colours, which would end up as Gray below.
    l.colours = ColourSamples(photometric);
    l.kind = photometric == PHOTOMETRIC_PALETTE     ? Kind::Palette
             : photometric == PHOTOMETRIC_RGB       ? Kind::Rgb
             : photometric == PHOTOMETRIC_SEPARATED ? Kind::Cmyk
                                                    : Kind::Gray;
    l.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    l.bits = Defaulted<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE);
    l.samples = Defaulted<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL);
    l.format = Defaulted<uint16_t>(tif, TIFFTAG_SAMPLEFORMAT);
    l.separate = Defaulted<uint16_t>(tif, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE;
    const std::string bits = std::to_string(l.bits) + "-bit";

    if (l.bits == 0 || l.bits > 64) ThrowDamaged(kFormat, "the samples have " + std::to_string(l.bits) + " bits");
    // With fewer samples than colours, the later channels would be taken from the next pixel.
    if (l.samples < l.colours)
        ThrowDamaged(kFormat, std::to_string(l.samples) + " samples a pixel are too few for the colour space");
    switch (l.format) {
        case SAMPLEFORMAT_UINT:
        case SAMPLEFORMAT_VOID:
        case SAMPLEFORMAT_INT:
            // UnpackUnsigned delivers 32-bit values, so wider integers have nowhere to go.
            if (l.bits > 32) ThrowNotSupported(kFormat, bits + " integer samples", Named::Several);
            // One signed bit has no positive value, which would leave the alpha range empty (0..0)
            // and its scale a division by zero.
            if (l.format == SAMPLEFORMAT_INT && l.bits < 2)
                ThrowNotSupported(kFormat, "1-bit signed samples", Named::Several);
            break;
        case SAMPLEFORMAT_IEEEFP:
            if (l.bits != 16 && l.bits != 32 && l.bits != 64)
                ThrowNotSupported(kFormat, bits + " floating-point samples", Named::Several);
            break;
        default:
            ThrowNotSupported(kFormat, "complex-valued samples", Named::Several);
    }
    // The samples index a table of 2^bits colours, so they must be unsigned, and 16 bits keep the
    // table at 65536 entries.
    if (l.kind == Kind::Palette && (!IsUnsigned(l.format) || l.bits > 16))
        ThrowNotSupported(
            kFormat,
            "palette images with " + bits + (IsUnsigned(l.format) ? "" : " signed or floating-point") + " samples",
            Named::Several);
    if (l.kind == Kind::Cmyk && l.Real())
        ThrowNotSupported(kFormat, "CMYK images with signed or floating-point samples", Named::Several);

    // The first extra sample may be alpha; four RGB samples with no word about
    // the fourth are read as premultiplied alpha, as libtiff does.
    uint16_t extraCount = 0;
    // Points into memory libtiff owns; it is not freed here.
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    if (l.samples > l.colours) {
        if (extraCount > 0 && extraTypes &&
            (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
            l.alpha = true;
            // Palette samples are indices, and dividing an index by alpha would pick another
            // colour.
            l.associated = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA && l.kind != Kind::Palette;
        } else if (extraCount == 0 && l.kind == Kind::Rgb && l.samples == 4) {
            l.alpha = l.associated = true;
        }
    }

    l.tiled = TIFFIsTiled(tif) != 0;
    if (l.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.blockWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.blockHeight);
        // ForEachRow advances by these sizes and would never end with a zero.
        if (l.blockWidth == 0 || l.blockHeight == 0)
            ThrowDamaged(kFormat, "the tiles are " + std::to_string(l.blockWidth) + " x " +
                                      std::to_string(l.blockHeight) + " pixels");
    } else {
        l.blockWidth = l.width;
        // Without the tag libtiff reports the largest 32-bit number, meaning one strip for the
        // whole picture; the clamp brings it down to the height, so the buffer is sized for real
        // rows.
        l.blockHeight = std::clamp<uint32_t>(Defaulted<uint32_t>(tif, TIFFTAG_ROWSPERSTRIP), 1, l.height);
    }
    return l;
}

// ---- reading strips and tiles -----------------------------------------------------

// One row of a block as the channels' sample positions: channel c's samples
// are c_first, c_first + step, ... in data[c].
struct RowSamples {
    // Points into BlockReader's buffers, so it is valid only until the next block is read.
    const uint8_t* data[5];
    uint64_t first[5];
    uint32_t step;
};

// Decodes into one buffer per plane and reuses it for every block. ForEachRow can be called
// repeatedly, and each call starts again at the top of the picture.
class BlockReader {
  public:
    BlockReader(TIFF* tif, const Layout& l) : tif_(tif), l_(l) {
        // Each row starts on a whole byte: 5 pixels of three 12-bit samples are 180 bits and take
        // 23 bytes. A separate plane holds just one sample a pixel.
        const uint64_t samplesInRow = uint64_t{l.blockWidth} * (l.separate ? 1 : l.samples);
        rowBytes_ = (samplesInRow * l.bits + 7) / 8;  // below 2^55: no overflow
        // Separate planes beyond the colours and alpha are neither allocated nor read.
        const unsigned planes = l.separate ? l.Channels() : 1;
        // Divided before multiplied: rowBytes_ * blockHeight may not fit in 64 bits.
        if (rowBytes_ > kMaxBlockBytes / planes / l.blockHeight)
            throw EInvalidGraphic(std::string(kFormat) + " file: " + (l.tiled ? "tiles" : "strips") + " of " +
                                  std::to_string(l.blockWidth) + " x " + std::to_string(l.blockHeight) +
                                  " pixels need more than the " + std::to_string(kMaxBlockBytes) +
                                  " bytes read at once");
        const uint64_t blockBytes = rowBytes_ * l.blockHeight;
        planes_.resize(planes);
        for (auto& plane : planes_) plane.resize(static_cast<size_t>(blockBytes));
    }

    // Calls row(y, x, count, samples) for every row of every block, top to
    // bottom; false when libtiff fails on a block.
    template <typename RowFunction>
    bool ForEachRow(RowFunction&& row) {
        // Blocks are cut at the picture's edges: with a width of 100 and tiles of 64, the second
        // tile delivers x = 64 and count = 36, and its padding is left out.
        for (uint32_t y = 0; y < l_.height; y += l_.blockHeight) {
            const uint32_t rows = std::min(l_.blockHeight, l_.height - y);
            // Tiles side by side cover the same rows, so y jumps back for each of them; a row
            // function must place its output by both y and x.
            for (uint32_t x = 0; x < l_.width; x += l_.blockWidth) {
                if (!ReadBlock(x, y, rows)) return false;
                const uint32_t count = std::min(l_.blockWidth, l_.width - x);
                for (uint32_t r = 0; r < rows; ++r) row(y + r, x, count, Samples(r));
            }
        }
        return true;
    }

  private:
    bool ReadBlock(uint32_t x, uint32_t y, uint32_t rows) {
        for (size_t p = 0; p < planes_.size(); ++p) {
            std::vector<uint8_t>& buffer = planes_[p];
            // If libtiff delivers less than a full block, the rest reads as zeros rather than as
            // samples of the block before.
            std::fill(buffer.begin(), buffer.end(), 0);
            const auto plane = static_cast<uint16_t>(p);
            tmsize_t got;
            if (l_.tiled) {
                const uint32_t tile = TIFFComputeTile(tif_, x, y, 0, plane);
                if (tile >= TIFFNumberOfTiles(tif_)) ThrowDamaged(kFormat, "a tile is missing");
                got = TIFFReadEncodedTile(tif_, tile, buffer.data(), static_cast<tmsize_t>(buffer.size()));
            } else {
                const uint32_t strip = TIFFComputeStrip(tif_, y, plane);
                if (strip >= TIFFNumberOfStrips(tif_)) ThrowDamaged(kFormat, "a strip is missing");
                // The last strip may have fewer rows than the others, so only the rows inside the
                // picture are asked for; a tile is read at full size.
                got = TIFFReadEncodedStrip(tif_, strip, buffer.data(), static_cast<tmsize_t>(rowBytes_ * rows));
            }
            if (got < 0) return false;
        }
        return true;
    }

    // Interleaved channels share one row and differ in first: alpha in RGBA has first = 3 and step
    // = 4. Separate channels each have their own plane, with first = 0 and step = 1.
    RowSamples Samples(uint32_t r) const {
        RowSamples s{};
        s.step = l_.separate ? 1 : l_.samples;
        for (unsigned c = 0; c < l_.Channels(); ++c) {
            s.data[c] = planes_[l_.separate ? c : 0].data() + r * rowBytes_;
            s.first[c] = l_.separate ? 0 : c;
        }
        return s;
    }

    TIFF* tif_;
    const Layout& l_;
    uint64_t rowBytes_ = 0;
    std::vector<std::vector<uint8_t>> planes_;
};

// ---- samples to pixels -------------------------------------------------------------

// The palette's colours, 16-bit entries to 8 bits as every 16-bit sample;
// a colour map whose entries all fit in 8 bits is taken as 8-bit, as libtiff
// does for the files old writers made.
PaletteLookup ReadColourMap(TIFF* tif, unsigned bits) {
    // The three arrays belong to libtiff and have 2^bits entries each.
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        ThrowDamaged(kFormat, "the palette image has no colour map");
    const size_t count = size_t{1} << bits;
    bool eightBit = true;
    for (size_t i = 0; i < count && eightBit; ++i) eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
    // An 8-bit entry of 200 scaled from 65535 would come out almost black, so such maps are copied
    // unscaled.
    auto to8 = [&](uint16_t v) { return eightBit ? static_cast<uint8_t>(v) : ScaleToByte(v, 65535); };
    PaletteLookup lookup;
    for (size_t i = 0; i < count; ++i) lookup.Add(to8(red[i]), to8(green[i]), to8(blue[i]));
    return lookup;
}

// Ink to light as the JPEG object turns CMYK without a profile: 0 = no ink,
// R = (255 - C) * (255 - K) / 255 rounded, likewise G from M and B from Y.
void CmykToBgr(const uint8_t* in, uint8_t* out, size_t count) {
    for (size_t x = 0; x < count; ++x, in += 4, out += 3) {
        // The light that black lets through. With C = 55 and K = 155, red is (200 * 100 + 127) /
        // 255 = 78.
        const unsigned k = 255u - in[3];
        out[0] = static_cast<uint8_t>(((255u - in[2]) * k + 127) / 255);
        out[1] = static_cast<uint8_t>(((255u - in[1]) * k + 127) / 255);
        out[2] = static_cast<uint8_t>(((255u - in[0]) * k + 127) / 255);
    }
}

// Writes one row piece per call. The CMYK buffers are sized for the full picture width, so count
// must not exceed it.
class PixelWriter {
  public:
    PixelWriter(const Layout& l, uint32_t maxValue, PaletteLookup palette, std::unique_ptr<SrgbConverter> cmyk)
        : l_(l), max_(maxValue), palette_(std::move(palette)), cmyk_(std::move(cmyk)) {
        // Samples of up to 16 bits go to 8 through a table: one look-up
        // instead of a division per sample.
        if (maxValue <= 65535) {
            to8_.resize(size_t{maxValue} + 1);
            // The counter cannot wrap, since maxValue is at most 65535 here.
            for (uint32_t v = 0; v <= maxValue; ++v) to8_[v] = ScaleToByte(v, maxValue);
        }
        if (l.kind == Kind::Cmyk) {
            // CMYK is gathered a row at a time, because the conversion to light needs all four
            // inks and takes whole runs of pixels.
            inks_.resize(size_t{l.width} * 4);
            bgr_.resize(size_t{l.width} * 3);
        }
    }

    // values[c][i]: channel c of the row's pixel i, 0..maxValue.
    void Write(const uint32_t* const* values, uint32_t count, uint8_t* out) {
        const uint32_t* alpha = l_.alpha ? values[l_.colours] : nullptr;
        auto colour = [&](unsigned c, uint32_t i) {
            const uint32_t v = values[c][i];
            // Associated colours are divided by alpha at full precision and brought to 8 bits in
            // the same step: v = 64 with a = 128 gives (64 * 255 + 64) / 128 = 128.
            if (!l_.associated) return To8(v);
            const uint64_t a = alpha[i];
            // Nothing can be recovered from a fully transparent pixel, and the division below
            // needs a nonzero alpha.
            if (a == 0) return uint8_t{0};
            // The product needs 64 bits for 32-bit samples, and the limit catches colours larger
            // than their alpha.
            return static_cast<uint8_t>(std::min<uint64_t>(255, (uint64_t{v} * 255 + a / 2) / a));
        };
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* p = out + 4 * size_t{i};
            switch (l_.kind) {
                case Kind::Gray: {
                    uint8_t g = colour(0, i);
                    if (l_.minIsWhite) g = static_cast<uint8_t>(255 - g);
                    PutPixel(p, g, g, g);
                    break;
                }
                case Kind::Palette:
                    // The raw sample is the index; it is not scaled to 8 bits.
                    PutPixel(p, palette_[values[0][i]]);
                    break;
                case Kind::Rgb:
                    PutPixel(p, colour(0, i), colour(1, i), colour(2, i));
                    break;
                case Kind::Cmyk:
                    for (unsigned c = 0; c < 4; ++c) inks_[4 * size_t{i} + c] = colour(c, i);
                    break;
            }
            p[3] = alpha ? To8(alpha[i]) : 255;
        }
        if (l_.kind != Kind::Cmyk) return;
        if (cmyk_)
            cmyk_->Convert(inks_.data(), bgr_.data(), count);
        else
            CmykToBgr(inks_.data(), bgr_.data(), count);
        // Three bytes a pixel are copied, so the alpha stored in the fourth by the loop above
        // stays.
        for (uint32_t i = 0; i < count; ++i) std::memcpy(out + 4 * size_t{i}, &bgr_[3 * size_t{i}], 3);
    }

  private:
    // The table is empty when maxValue is above 65535, as for 24-bit samples; those are scaled one
    // by one.
    uint8_t To8(uint32_t v) const { return to8_.empty() ? ScaleToByte(v, max_) : to8_[v]; }

    const Layout& l_;
    uint32_t max_;
    std::vector<uint8_t> to8_;
    PaletteLookup palette_;
    std::unique_ptr<SrgbConverter> cmyk_;
    std::vector<uint8_t> inks_, bgr_;
};

}  // namespace

// True sends the page to ReadTiffSamples, false leaves it to libtiff's RGBA interface. Only tags
// are looked at; no pixels are decoded.
bool ReadsTiffSamples(TIFF* tif) {
    uint16_t photometric = 0;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    const auto compression = Defaulted<uint16_t>(tif, TIFFTAG_COMPRESSION);
    if (compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG) return false;
    const unsigned colours = ColourSamples(photometric);
    const auto samples = Defaulted<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL);
    if (colours == 0 || samples < colours) return false;
    if (photometric == PHOTOMETRIC_SEPARATED && Defaulted<uint16_t>(tif, TIFFTAG_INKSET) != INKSET_CMYK) return false;
    // Signed, floating-point and complex samples are taken whatever their size; ReadLayout then
    // throws for those it does not support.
    if (!IsUnsigned(Defaulted<uint16_t>(tif, TIFFTAG_SAMPLEFORMAT))) return true;
    const auto bits = Defaulted<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE);
    const bool extra = samples > colours;
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            // Plain 16-bit gray gives false; 16-bit gray with an extra sample, or 12-bit gray,
            // gives true. With 8 bits, extra samples make no difference.
            return !(bits == 8 || ((bits == 1 || bits == 2 || bits == 4 || bits == 16) && !extra));
        case PHOTOMETRIC_PALETTE:
            return !((bits == 1 || bits == 2 || bits == 4 || bits == 8) && !extra);
        case PHOTOMETRIC_RGB:
            // Extra samples do not matter for RGB, only the size does: 10-bit RGB gives true.
            return !(bits == 8 || bits == 16);
        default:  // CMYK
            return !(bits == 8 && !extra);
    }
}

// The bitmap must already have the page's size and four bytes a pixel. On false it may be partly
// filled, and hasAlpha is left untouched.
bool ReadTiffSamples(TIFF* tif, std::span<const uint8_t> profile, Bitmap& pixels, bool& hasAlpha) {
    const Layout l = ReadLayout(tif);
    BlockReader blocks(tif, l);
    const unsigned channels = l.Channels();
    std::vector<std::vector<uint32_t>> values(channels, std::vector<uint32_t>(l.width));
    const uint32_t* rows[5] = {};
    // These pointers stay valid because the value vectors are never resized after this.
    for (unsigned c = 0; c < channels; ++c) rows[c] = values[c].data();

    // Floats and signed integers are mapped from their range onto 0..65535:
    // the range the file states; else 0..1 for floats (the image writers'
    // convention, 1 = white), and the picture's own lowest to highest sample
    // for signed integers (one more pass over the strips). Alpha: 0..1 for
    // floats, 0..the largest positive value for signed integers.
    Range colourRange, alphaRange;
    if (l.Real()) {
        // For 8-bit signed samples this is 0..127; a negative alpha maps to 0.
        if (l.format == SAMPLEFORMAT_INT) alphaRange = {0, static_cast<double>((int64_t{1} << (l.bits - 1)) - 1)};
        // StatedRange has to come first in the condition: it is needed for floats too, where its
        // failure simply leaves 0..1.
        if (!StatedRange(tif, colourRange) && l.format == SAMPLEFORMAT_INT) {
            double lo = std::numeric_limits<double>::infinity(), hi = -lo;
            std::vector<double> reals(l.width);
            std::vector<uint32_t> scratch;
            const bool read = blocks.ForEachRow([&](uint32_t, uint32_t, uint32_t count, const RowSamples& s) {
                // Alpha is left out of the search, as it has its own range.
                for (unsigned c = 0; c < l.colours; ++c) {
                    UnpackReal(s.data[c], s.first[c], s.step, count, l, scratch, reals.data());
                    const auto [mn, mx] = std::minmax_element(reals.begin(), reals.begin() + count);
                    lo = std::min(lo, *mn), hi = std::max(hi, *mx);
                }
            });
            if (!read) return false;
            // In a picture of one single value lo equals hi; widening the range by 1 avoids a
            // division by zero, and every sample maps to 0.
            colourRange = {lo, hi > lo ? hi : lo + 1};
        }
    }

    // The shift is done in 64 bits because 32-bit samples need 2^32 before the subtraction.
    const uint32_t maxValue = l.Real() ? kMappedMax : static_cast<uint32_t>((uint64_t{1} << l.bits) - 1);
    PaletteLookup palette = l.kind == Kind::Palette ? ReadColourMap(tif, l.bits) : PaletteLookup();
    std::unique_ptr<SrgbConverter> cmyk =
        l.kind == Kind::Cmyk ? SrgbConverter::ForProfile(profile, ProfileInput::Cmyk) : nullptr;
    PixelWriter writer(l, maxValue, std::move(palette), std::move(cmyk));
    std::vector<double> reals(l.Real() ? l.width : 0);
    std::vector<uint32_t> scratch;

    const bool read = blocks.ForEachRow([&](uint32_t y, uint32_t x, uint32_t count, const RowSamples& s) {
        for (unsigned c = 0; c < channels; ++c) {
            if (!l.Real()) {
                UnpackUnsigned(s.data[c], s.first[c], s.step, count, l.bits, values[c].data());
                continue;
            }
            UnpackReal(s.data[c], s.first[c], s.step, count, l, scratch, reals.data());
            const Range& range = c < l.colours ? colourRange : alphaRange;
            // For a signed 8-bit range of -128..127 the scale is 65535 / 255 = 257, so a sample of
            // 0 becomes 128 * 257 = 32896, about the middle.
            const double scale = kMappedMax / (range.hi - range.lo);
            for (uint32_t i = 0; i < count; ++i) values[c][i] = MapReal(reals[i], range.lo, scale);
        }
        // The offset by x puts each tile's piece at its own place in the scan line.
        writer.Write(rows, count, pixels.ScanLine(static_cast<int>(y)) + 4 * size_t{x});
    });
    if (!read) return false;
    // The writer has already turned CMYK into light, through the profile where a converter was
    // made; the other kinds are still in the file's own colour space and are converted once all
    // rows are in.
    if (l.kind != Kind::Cmyk) ConvertBitmapToSrgb(pixels, profile);
    hasAlpha = l.alpha;
    return true;
}

}  // namespace tamblor
