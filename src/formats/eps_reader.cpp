/*
 * Shows an EPS file by way of the TIFF picture embedded in it. Decode reads the preview's offset
 * and length from the 30-byte binary header, checks that range against the file and passes a copy
 * of those bytes to a TTIFFGraphic. The pixels, alpha flag and palette of that graphic become the
 * result.
 */
#include "formats/eps_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include "graphics/stream.h"

#if __has_include("formats/tiff_reader.cpp")
#include "formats/tiff_reader.h"
#define TAMBLOR_HAVE_TIFF 1
#endif

namespace tamblor {
namespace {

constexpr const char* kFormat = "Encapsulated PostScript";
constexpr uint8_t kBinaryMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
constexpr size_t kHeaderSize = 30;

[[noreturn]] void ThrowNoPreview() {
    throw EInvalidGraphic(std::string(kFormat) +
                          " file: it has no TIFF preview, and PostScript is not run, so there is no picture to show");
}

constexpr FormatExtension kExtensions[] = {{"eps", "Encapsulated PostScript image"}};

}  // namespace

const FormatDescriptor kEpsFormat{.ClassName = "TEPSGraphic",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TEPSGraphic>,
                                  .Extensions = kExtensions,
                                  .CanRead = TEPSGraphic::CanRead,
                                  .RecognitionRank = 80};

// Plain PostScript is accepted although Decode cannot show it: the user then gets the message
// about the absent preview, not LoadFromStream's signature error.
bool TEPSGraphic::CanRead(const uint8_t* bytes, size_t count) {
    if (count >= 4 && std::memcmp(bytes, kBinaryMagic, 4) == 0) return true;
    return count >= 10 && std::memcmp(bytes, "%!PS-Adobe", 10) == 0;
}

DecodedPicture TEPSGraphic::Decode(std::span<const uint8_t> file) {
    // A plain EPS file: PostScript only.
    if (file.size() < 4 || std::memcmp(file.data(), kBinaryMagic, 4) != 0) ThrowNoPreview();
    ByteCursor c(file.data(), file.size(), kFormat);
    c.Skip(4, "header");
    // Leads to byte 20, where the TIFF offset stands; the length follows at 24 and the checksum at
    // 28, which ends the 30 bytes.
    c.Skip(16, "header");  // PostScript and metafile sections: not used
    const uint32_t tiffOffset = c.U32LE("header");
    const uint32_t tiffLength = c.U32LE("header");
    c.Skip(2, "header");  // checksum
    if (tiffOffset == 0 || tiffLength == 0) ThrowNoPreview();
    // The offset is tested before the subtraction, which therefore cannot wrap, as a 32-bit sum of
    // offset and length could. In a 120-byte file, offset 30 with length 100 is refused because
    // 100 > 90.
    if (tiffOffset < kHeaderSize || tiffOffset > file.size() || tiffLength > file.size() - tiffOffset)
        ThrowDamaged(kFormat, "the TIFF preview (" + std::to_string(tiffLength) + " bytes at " +
                                  std::to_string(tiffOffset) + ") lies outside the file");
#ifdef TAMBLOR_HAVE_TIFF
    MemoryStream preview(std::vector<uint8_t>(file.begin() + tiffOffset, file.begin() + tiffOffset + tiffLength));
    TTIFFGraphic tiff;
    try {
        tiff.LoadFromStream(preview);
    } catch (const EInvalidGraphic& e) {
        // Only EInvalidGraphic is reworded; other exceptions, such as std::bad_alloc, pass through
        // unchanged.
        throw EInvalidGraphic(std::string(kFormat) + " file: its TIFF preview cannot be read: " + e.what());
    }
    return {Bitmap(tiff.Pixels()), tiff.HasAlpha(), tiff.GetPalette()};
#else
    throw EInvalidGraphic(std::string(kFormat) + " file: TIFF previews cannot be read by this build");
#endif
}

}  // namespace tamblor
