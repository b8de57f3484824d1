// What every output writer takes and what it tells about itself. A writer
// turns the fitted picture (8-bit sRGB, optional straight alpha) into the
// bytes of one file in memory; its descriptor says what the format can hold.
// The list of descriptors is writers/output_registry.h.
//
// One quality scale for every lossy format: 1..100, mapped inside each writer
// the way the format's reference tool maps its own 0..100 quality (the
// mappings are written down in each writer's header). One effort scale: 0 is
// the reference tool's default, 1 is the fastest and 9 the smallest output.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "graphics/bitmap.h"

namespace tamblor {

// The picture to encode: a 32-bit bitmap (B,G,R,x per pixel, top-down, 8-bit
// sRGB) and whether its fourth byte is straight (not premultiplied) alpha.
// Without alpha the fourth byte is ignored.
struct EncoderInput {
    const Bitmap& pixels;
    bool hasAlpha = false;
};

struct EncodeSettings {
    // The lossy quality, 1..100. Lossless output does not use it.
    int quality = 90;
    // 0: the reference tool's default; 1 (fastest) .. 9 (smallest output).
    int effort = 0;
    // Lossless output, for a format that has it (OutputFormat::HasLossless).
    bool lossless = false;
    // AVIF only: YUV 4:2:0 (on the corpus photos 3-7 % fewer bytes than 4:4:4
    // at equal SSIMULACRA); false keeps full chroma, 4:4:4 (avifenc's default
    // for RGB input; sharper colour edges, for screenshots and drawings).
    // Other formats have no such choice (lossy WebP is always 4:2:0).
    bool subsampleChroma = true;
    // Metadata put into the container as it is (the caller cleans it first):
    // EXIF as a TIFF structure (starting "II*\0" or "MM\0*", without the
    // "Exif\0\0" mark), XMP as the packet's text. Empty: none written.
    std::span<const uint8_t> exif = {};
    std::span<const uint8_t> xmp = {};
};

// Encodes the picture; throws EInvalidGraphic for a picture the format cannot
// hold or an encoder failure, EInvalidGraphicOperation for settings out of
// range or not offered by the format, each with a message that names the
// format and the value.
using EncodeFunction = std::vector<uint8_t> (*)(const EncoderInput& picture, const EncodeSettings& settings);

// One output format. Adding a format is a writer file defining one of these
// and one line in writers/output_registry.cpp.
struct OutputFormat {
    // The name used by --format and the settings file ("webp").
    const char* Name;
    // The format as messages name it ("WebP").
    const char* DisplayName;
    // The output file's extension, with the dot (".webp").
    const char* Extension;
    const char* MimeType;
    // Source extensions (lower case, without the dot) whose files are of this
    // format: for writing a file in its own format.
    std::span<const char* const> SourceExtensions;
    // The format keeps an alpha channel.
    bool HoldsAlpha = false;
    // The format can be written losslessly / lossily.
    bool HasLossless = false;
    bool HasLossy = false;
    // EncodeSettings::quality / effort change the output.
    bool QualityApplies = false;
    bool EffortApplies = false;
    // nullptr for JPEG, which is written by TJPEGImage's own path (imaging/).
    EncodeFunction Encode = nullptr;
};

}  // namespace tamblor
