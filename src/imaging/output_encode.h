// One fitted picture in any output format: the encode every caller shares
// (tamblor-batch and AUTO through Recompress, the window's session, the
// quality searches), and the decode of such an encode with our own readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "graphics/bitmap.h"
#include "imaging/compress_rules.h"
#include "imaging/loading.h"
#include "jpeg/jpeg_image.h"
#include "writers/output_format.h"

namespace tamblor {

// The fitted picture ready for repeated encodes: 32-bit for the writers
// (one conversion, not one per encode), alpha straight when hasAlpha.
class FittedPicture {
  public:
    FittedPicture(const Bitmap& fitted, bool hasAlpha);

    const Bitmap& Pixels() const { return pixels_; }
    bool HasAlpha() const { return hasAlpha_; }
    // The picture over white, 24-bit: what a JPEG holds. Made once, on first use.
    const Bitmap& OverWhite() const;

  private:
    Bitmap pixels_;
    bool hasAlpha_;
    mutable Bitmap overWhite_;
    mutable bool overWhiteMade_ = false;
};

// Encodes the picture in `format` at settings.quality (1..100), effort and
// lossless choice; settings.exif and settings.xmp go into the file.
// JPEG goes through TJPEGImage's codec (EncodeJPEG) with `jpeg`'s other
// choices (progressive, optimised coding), over white, the metadata as
// APP1 segments; its bytes are those of the program's JPEG output. Every
// other format goes through its writer, alpha kept. Throws the writer's
// errors (EInvalidGraphicOperation for a setting the format refuses).
std::vector<uint8_t> EncodeFitted(const FittedPicture& picture, const OutputFormat& format,
                                  const EncodeSettings& settings, const JPEGSettings& jpeg = JPEGDefaults());

// Encodes the picture in `format` at the highest quality whose bytes are at
// most `targetSize`, by bisection over 1..100 as EncodeForTargetSize does for
// JPEG (at most 7 encodes): the quality found (0 for a format or setting
// without a quality, encoded once) and the bytes. Throws ETargetUnreachable
// when even the lowest quality is too big.
std::pair<int, std::vector<uint8_t>> EncodeWithinSize(const FittedPicture& picture, const OutputFormat& format,
                                                      EncodeSettings settings, int64_t targetSize);

// The format a source is written in under the rules: rules.format, or for
// kSameFormat the source's own format where the program writes it (by its
// extension), JPEG otherwise. Throws EInvalidGraphicOperation for a choice
// OutputChoiceProblem refuses.
const OutputFormat& OutputFormatFor(const std::filesystem::path& source, const CompressRules& rules);

// What is wrong with the rules' format, effort and lossless choice, the
// target distance and, for kSmallestFormat, the formats list, as a front end
// says it ("--lossless is not available for AVIF; ..."); empty when nothing is.
std::string OutputChoiceProblem(const CompressRules& rules);

// The formats kSmallestFormat tries under the rules: rules.smallestFormats in
// their order (each once), or every format the program writes. Names that
// are no format are left out (OutputChoiceProblem reports them).
std::vector<const OutputFormat*> SmallestFormatsFor(const CompressRules& rules);

// A formats list as --formats and the settings file write it ("jpeg,webp"):
// the names between commas, as they are; and the list written back.
std::vector<std::string> SplitFormatList(std::string_view list);
std::string JoinFormatList(const std::vector<std::string>& names);

// The names --format takes: the registry's and kSameFormat ("jpeg|...|same").
std::string OutputFormatChoices();

// The encoder settings for the format under the rules: the quality as the
// JPEG path counts it (0 is 90, above 100 is 100, its low 8 bits otherwise,
// at least 1), the effort, and lossless only where the format has it.
EncodeSettings EncodeSettingsFor(const OutputFormat& format, int quality, const CompressRules& rules);

// Decodes an encode of `format` with the program's reader for its extension:
// the picture with its straight alpha when it has transparency.
LoadedPicture DecodeEncoded(const OutputFormat& format, std::span<const uint8_t> bytes);

}  // namespace tamblor
