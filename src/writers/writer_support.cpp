/*
 * Stands between the program's bitmaps and the encoders: it rejects unsuitable settings and
 * pictures, decides whether alpha matters, and reorders pixels for codecs that want red first. The
 * two checks belong before the pixel helpers, since PackRgb reads four bytes per pixel without
 * testing the format. Bitmap rows hold blue, green, red, alpha in that order, which the helpers
 * count on. Bad settings throw EInvalidGraphicOperation and bad pictures EInvalidGraphic, with the
 * format's name at the front of the message.
 */
#include "writers/writer_support.h"

#include "graphics/checked_size.h"
#include "graphics/errors.h"

namespace tamblor {
namespace {

std::string Prefix(const OutputFormat& format) { return std::string(format.DisplayName) + " output: "; }

}  // namespace

void CheckEncodeSettings(const OutputFormat& format, const EncodeSettings& settings) {
    if (settings.effort < 0 || settings.effort > 9)
        throw EInvalidGraphicOperation(Prefix(format) + "effort " + std::to_string(settings.effort) +
                                       " is out of range (1 to 9, or 0 for the default)");
    if (settings.lossless && !format.HasLossless)
        throw EInvalidGraphicOperation(Prefix(format) + "lossless is not offered; " + format.DisplayName +
                                       " is written lossy only");
    // Quality is tested only where it will be used: with a lossless encode, or a format that has
    // no lossy mode, quality 0 passes.
    const bool lossy = format.HasLossy && !settings.lossless;
    if (lossy && (settings.quality < 1 || settings.quality > 100))
        throw EInvalidGraphicOperation(Prefix(format) + "quality " + std::to_string(settings.quality) +
                                       " is out of range (1 to 100)");
}

// The format is tested first, then emptiness, then the format's own limit per side, so the message
// names the most basic problem.
void CheckEncoderInput(const OutputFormat& format, const EncoderInput& picture, int64_t maxSide) {
    const Bitmap& pixels = picture.pixels;
    if (pixels.GetPixelFormat() != PixelFormat::pf32bit)
        throw EInvalidGraphic(Prefix(format) + "the picture must be 32-bit, not " +
                              std::to_string(static_cast<int>(pixels.GetPixelFormat())) + "-bit");
    const int width = pixels.Width(), height = pixels.Height();
    if (width < 1 || height < 1)
        throw EInvalidGraphic(Prefix(format) + "the picture is empty (" + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels)");
    if (width > maxSide || height > maxSide)
        ThrowTooLarge(std::to_string(width) + " x " + std::to_string(height) + " pixels for the " + format.DisplayName +
                      " output (" + format.DisplayName + " holds at most " + std::to_string(maxSide) + " per side)");
    ValidateImageDimensions(width, height, std::string("the ") + format.DisplayName + " output");
}

// Stops at the first pixel that is not opaque; an opaque picture is scanned to its end. The format
// test comes first because the index assumes four bytes: the alpha of x = 2 is byte 11.
bool WritesAlpha(const EncoderInput& picture) {
    if (!picture.hasAlpha || picture.pixels.GetPixelFormat() != PixelFormat::pf32bit) return false;
    const Bitmap& pixels = picture.pixels;
    for (int y = 0; y < pixels.Height(); ++y) {
        const uint8_t* row = pixels.ScanLine(y);
        for (int x = 0; x < pixels.Width(); ++x)
            if (row[4 * x + 3] != 255) return true;
    }
    return false;
}

// Alpha is ignored, as the step skips a fourth byte. Bitmaps with fewer than three bytes per pixel
// give false whatever their colours are.
bool IsGrey(const Bitmap& pixels) {
    const int bytes = pixels.BytesPerPixel();
    if (bytes < 3) return false;
    for (int y = 0; y < pixels.Height(); ++y) {
        const uint8_t* p = pixels.ScanLine(y);
        for (int x = 0; x < pixels.Width(); ++x, p += bytes)
            if (p[0] != p[1] || p[1] != p[2]) return false;
    }
    return true;
}

std::vector<uint8_t> PackRgb(const Bitmap& pixels, RgbLayout layout) {
    const size_t channels = layout == RgbLayout::Rgb ? 3 : 4;
    const size_t width = static_cast<size_t>(pixels.Width());
    // Sized without row padding: 5 x 2 pixels as Rgb take 5 * 3 * 2 = 30 bytes. CheckedMul holds
    // the product to kMaxImageBytes.
    std::vector<uint8_t> packed(
        CheckedMul(width * channels, static_cast<uint64_t>(pixels.Height()), kMaxImageBytes, "the packed picture"));
    uint8_t* out = packed.data();
    for (int y = 0; y < pixels.Height(); ++y) {
        const uint8_t* in = pixels.ScanLine(y);
        for (size_t x = 0; x < width; ++x, in += 4, out += channels) {
            // Swaps blue and red: B,G,R,A of 10,20,30,40 is packed as 30,20,10, followed by 40 for
            // Rgba or 255 for RgbaOpaque.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (layout == RgbLayout::Rgba) out[3] = in[3];
            if (layout == RgbLayout::RgbaOpaque) out[3] = 255;
        }
    }
    return packed;
}

void ThrowEncodeFailed(const OutputFormat& format, const std::string& reason) {
    throw EInvalidGraphic(Prefix(format) + reason);
}

}  // namespace tamblor
