/*
 * Bitmaps become QImages either as views on the same pixels (24-bit and 8-bit) or as copies
 * (32-bit). ScaleForView shrinks in two stages: a cheap whole-number box average gets close to the
 * wanted size, then Qt's smooth scaling does the rest. WrapBitmap is the one function here whose
 * result may depend on the bitmap's memory; ScaleForView and BitmapToQImage return images that own
 * their pixels.
 */
#include "controls/bitmap_qimage.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tamblor {

namespace {

QList<QRgb> ColorTableOf(const Bitmap& bitmap) {
    // All 256 entries, so that no index in the pixels can point past the table;
    // PaletteColor gives black for indices the palette does not have.
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i) {
        const PaletteEntry e = bitmap.PaletteColor(static_cast<uint8_t>(i));
        table[i] = qRgb(e.Red, e.Green, e.Blue);
    }
    return table;
}

QImage CopyOpaque32(const Bitmap& bitmap) {
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    // QImage reports a failed allocation as a null image, so it is turned into an exception here.
    if (image.isNull()) throw std::bad_alloc();
    const size_t rowBytes = static_cast<size_t>(bitmap.Width()) * 4;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* src = bitmap.ScanLine(y);
        uint8_t* dst = image.scanLine(y);
        // Rows are copied one by one because the two images may pad their rows differently.
        std::memcpy(dst, src, rowBytes);
        // Blue, green, red, x in memory is 0xxxRRGGBB on little-endian hosts.
        for (size_t i = 3; i < rowBytes; i += 4) dst[i] = 0xFF;
    }
    return image;
}

// Averages blocks of factor x factor pixels (the last row and column of blocks
// may be smaller) into an RGB32 image: one pass over the source rows.
QImage BoxReduce(const Bitmap& bitmap, int factor) {
    const int sw = bitmap.Width(), sh = bitmap.Height();
    // Rounded up so that no source pixel is dropped: width 10 with factor 4 gives 3 blocks, the
    // last 2 pixels wide.
    const int ow = (sw + factor - 1) / factor, oh = (sh + factor - 1) / factor;
    QImage out(ow, oh, QImage::Format_RGB32);
    if (out.isNull()) throw std::bad_alloc();
    const int bpp = bitmap.BytesPerPixel();
    // Entries are stored as blue, green, red, the order of the direct pixels, so both branches
    // below add up the same channels. The table is filled, and read, only for 8-bit bitmaps.
    uint8_t lut[256][3];
    if (bpp == 1) {
        for (int i = 0; i < 256; ++i) {
            const PaletteEntry e = bitmap.PaletteColor(static_cast<uint8_t>(i));
            lut[i][0] = e.Blue, lut[i][1] = e.Green, lut[i][2] = e.Red;
        }
    }
    // One blue, green, red triple per output column, reused for each row of blocks. A white block
    // at factor 4100 with its rounding half still fits in 32 bits: 16,810,000 * 255.5 =
    // 4,294,955,000.
    std::vector<uint32_t> sums(static_cast<size_t>(ow) * 3);
    for (int oy = 0; oy < oh; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        const int y0 = oy * factor, y1 = std::min(sh, y0 + factor);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = bitmap.ScanLine(y);
            uint32_t* sum = sums.data();
            for (int x0 = 0; x0 < sw; x0 += factor, sum += 3) {
                const int x1 = std::min(sw, x0 + factor);
                uint32_t b = 0, g = 0, r = 0;
                if (bpp == 1) {
                    for (int x = x0; x < x1; ++x) {
                        const uint8_t* c = lut[row[x]];
                        b += c[0], g += c[1], r += c[2];
                    }
                } else {
                    // Stepping by `bpp` serves 24-bit and 32-bit rows alike; the fourth byte is
                    // ignored.
                    for (const uint8_t* p = row + x0 * bpp; p < row + x1 * bpp; p += bpp)
                        b += p[0], g += p[1], r += p[2];
                }
                sum[0] += b, sum[1] += g, sum[2] += r;
            }
        }
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(oy));
        const int rows = y1 - y0;
        for (int ox = 0; ox < ow; ++ox) {
            // Edge blocks are divided by their real pixel count: at width 10 and factor 4, block 2
            // has min(10, 12) - 8 = 2 columns, so 8 pixels over 4 rows.
            const uint32_t count = static_cast<uint32_t>(rows * (std::min(sw, (ox + 1) * factor) - ox * factor));
            const uint32_t* sum = &sums[static_cast<size_t>(ox) * 3];
            // Adding half the count rounds to nearest: a sum of 1019 over 4 pixels gives 1021 / 4
            // = 255, where plain division would give 254.
            dst[ox] = qRgb((sum[2] + count / 2) / count, (sum[1] + count / 2) / count, (sum[0] + count / 2) / count);
        }
    }
    return out;
}

}  // namespace

QImage ScaleForView(const Bitmap& bitmap, const QSize& size) {
    if (bitmap.Empty() || size.isEmpty()) return {};
    // The smaller ratio, rounded down, keeps the reduced image from falling below the target in
    // either direction. 4000 x 3000 for 600 x 450 gives factor 6 and 667 x 500, which is then
    // scaled to size. An enlargement gives 0 and skips the box step.
    const int factor = std::min(bitmap.Width() / size.width(), bitmap.Height() / size.height());
    QImage image = factor >= 2 ? BoxReduce(bitmap, factor) : WrapBitmap(bitmap);
    image =
        image.size() == size
            ? image.convertToFormat(QImage::Format_RGB32)
            : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) throw std::bad_alloc();
    // The result must own its pixels even when no conversion was needed.
    if (image.constBits() == bitmap.ScanLine(0)) image = image.copy();
    return image;
}

// For 24-bit and 8-bit bitmaps the image points into the bitmap, which must outlive it and keep
// its pixel buffer.
QImage WrapBitmap(const Bitmap& bitmap) {
    if (bitmap.Empty()) return {};
    // The stride is passed on because QImage would otherwise assume its own row alignment.
    const int stride = static_cast<int>(bitmap.Stride());
    switch (bitmap.GetPixelFormat()) {
        case PixelFormat::pf24bit:
            return QImage(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), stride, QImage::Format_BGR888);
        case PixelFormat::pf8bit: {
            QImage image(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), stride, QImage::Format_Indexed8);
            image.setColorTable(ColorTableOf(bitmap));
            return image;
        }
        case PixelFormat::pf32bit:
            // Copied because the unused fourth byte has to be set to 0xFF, which a view on a const
            // bitmap cannot do.
            return CopyOpaque32(bitmap);
    }
    return {};
}

QImage BitmapToQImage(const Bitmap& bitmap) {
    QImage image = WrapBitmap(bitmap);
    // copy() detaches the view from the bitmap; the 32-bit image already owns its pixels and is
    // not copied twice.
    if (bitmap.GetPixelFormat() != PixelFormat::pf32bit) image = image.copy();
    return image;
}

}  // namespace tamblor
