/*
 * Registers AVIF as a picture format, recognising files by their brand and leaving the decoding to
 * the shared libheif code.
 */
#include "formats/avif_reader.h"

#include <string_view>

#include "formats/heif_decode.h"

namespace tamblor {
namespace {

constexpr char kFormat[] = "AVIF";
// Only these brands count here; a file naming just mif1 is not claimed.
constexpr std::string_view kBrands[] = {"avif", "avis"};

constexpr FormatExtension kExtensions[] = {{"avif", "AVIF image"}};

}  // namespace

// Tried before HEIF: an AVIF file names mif1 too.
const FormatDescriptor kAvifFormat{.ClassName = "TAVIFGraphic",
                                   .FormatName = kFormat,
                                   .Create = CreateGraphic<TAVIFGraphic>,
                                   .Extensions = kExtensions,
                                   .CanRead = TAVIFGraphic::CanRead,
                                   .RecognitionRank = 45};

bool TAVIFGraphic::CanRead(const uint8_t* bytes, size_t count) { return HasFileTypeBrand(bytes, count, kBrands); }

// The format name goes along so that errors from the shared decoder name AVIF.
DecodedPicture TAVIFGraphic::Decode(std::span<const uint8_t> bytes) { return DecodeWithLibheif(bytes, kFormat); }

}  // namespace tamblor
