/*
 * Ties the .ged extension to a reader whose Decode ignores its bytes and throws, so loading ends
 * in an explanation.
 */
#include "formats/ged_reader.h"

namespace tamblor {
namespace {

constexpr FormatExtension kExtensions[] = {{"ged", "Arts & Letters GED image"}};

}  // namespace

// With no CanRead set, a file that is not empty reaches the throw in Decode.
const FormatDescriptor kGedFormat{.ClassName = "TGEDGraphic",
                                  .FormatName = "Arts & Letters GED",
                                  .Create = CreateGraphic<TGEDGraphic>,
                                  .Extensions = kExtensions};

DecodedPicture TGEDGraphic::Decode(std::span<const uint8_t>) {
    throw EInvalidGraphic(
        "Arts & Letters GED files (.ged) cannot be read by this program: the layout of the format is not "
        "publicly described");
}

}  // namespace tamblor
