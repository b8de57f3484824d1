#include "controls/bitmap_qimage.h"

#include <cstring>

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
    if (image.isNull()) throw std::bad_alloc();
    const size_t rowBytes = static_cast<size_t>(bitmap.Width()) * 4;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* src = bitmap.ScanLine(y);
        uint8_t* dst = image.scanLine(y);
        std::memcpy(dst, src, rowBytes);
        // Blue, green, red, x in memory is 0xxxRRGGBB on little-endian hosts.
        for (size_t i = 3; i < rowBytes; i += 4) dst[i] = 0xFF;
    }
    return image;
}

}  // namespace

QImage WrapBitmap(const Bitmap& bitmap) {
    if (bitmap.Empty()) return {};
    const int stride = static_cast<int>(bitmap.Stride());
    switch (bitmap.GetPixelFormat()) {
    case PixelFormat::pf24bit:
        return QImage(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), stride,
                      QImage::Format_BGR888);
    case PixelFormat::pf8bit: {
        QImage image(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), stride,
                     QImage::Format_Indexed8);
        image.setColorTable(ColorTableOf(bitmap));
        return image;
    }
    case PixelFormat::pf32bit:
        return CopyOpaque32(bitmap);
    }
    return {};
}

QImage BitmapToQImage(const Bitmap& bitmap) {
    QImage image = WrapBitmap(bitmap);
    if (bitmap.GetPixelFormat() != PixelFormat::pf32bit) image = image.copy();
    return image;
}

}  // namespace tamblor
