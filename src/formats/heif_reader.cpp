#include "formats/heif_reader.h"

#include <string_view>

#include "formats/heif_decode.h"

namespace tamblor {
namespace {

constexpr char kFormat[] = "HEIF";
// HEVC image and sequence brands, and the general image and sequence brands
// (mif1, msf1) every HEIF file of any codec names.
constexpr std::string_view kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"};

constexpr FormatExtension kExtensions[] = {{"heic", "HEIC image"}, {"heif", "HEIF image"}, {"hif", "HEIF image"}};

}  // namespace

const FormatDescriptor kHeifFormat{.ClassName = "THEIFGraphic",
                                   .FormatName = kFormat,
                                   .Create = CreateGraphic<THEIFGraphic>,
                                   .Extensions = kExtensions,
                                   .CanRead = THEIFGraphic::CanRead,
                                   .RecognitionRank = 46};

bool THEIFGraphic::CanRead(const uint8_t* bytes, size_t count) { return HasFileTypeBrand(bytes, count, kBrands); }

DecodedPicture THEIFGraphic::Decode(std::span<const uint8_t> bytes) { return DecodeWithLibheif(bytes, kFormat); }

}  // namespace tamblor
