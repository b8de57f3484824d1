#include "imaging/process_file.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/errors.h"
#include "graphics/orientation.h"
#include "graphics/stream.h"
#include "imaging/format_table.h"
#include "imaging/resize_rotate.h"
#include "imaging/jpeg_helpers.h"
#include "imaging/metadata.h"
#include "imaging/output_marks.h"
#include "imaging/output_names.h"
#include "imaging/output_place.h"
#include "imaging/loading.h"
#include "imaging/output_encode.h"
#include "imaging/perceptual_encode.h"
#include "imaging/picture_save.h"
#include "imaging/target_size.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_transcode.h"
#include "writers/jxl_from_jpeg.h"
#include "writers/output_registry.h"

namespace tamblor {

namespace {

// The reduction M/8 (M = 1, 2, 4 or 8) for a JPEG decode whose picture is
// fitted into `target` right after: the largest that keeps both sides at least
// as large as the target. libjpeg rounds the reduced sides up.
int DecodeEighthsFor(int width, int height, const Rect& target) {
    const auto atLeast = [](int side, int eighths, int wanted) {
        return (static_cast<int64_t>(side) * eighths + 7) / 8 >= wanted;
    };
    for (int eighths : {1, 2, 4})
        if (atLeast(width, eighths, target.Right - target.Left) && atLeast(height, eighths, target.Bottom - target.Top))
            return eighths;
    return 8;
}

// The fast path's decode: the JPEG at a reduced size, resampled to exactly the
// size the full decode would have been fitted to.
Bitmap DecodeJpegFitted(TJPEGImage& jpeg, int maxSize) {
    Rect target;
    ScaledSize(jpeg, smLongerSide, maxSize, target);
    target.Right = std::max(target.Right, 1);
    target.Bottom = std::max(target.Bottom, 1);
    jpeg.Settings().DecodeScaleEighths = DecodeEighthsFor(jpeg.Width(), jpeg.Height(), target);
    Bitmap work = std::move(jpeg.EnsureBitmap());
    jpeg.Settings().DecodeScaleEighths = 8;
    work.SetTransparent(false);
    ResizeBitmapToRect(work, target, kHalftoneFilter);
    return work;
}

// What the rules that look at the source need to know of it.
struct SourceFacts {
    const std::filesystem::path& path;
    // A JPEG source's own stream (its file's bytes); nothing for other formats.
    std::shared_ptr<TJPEGData> jpegData;
    // Whether the pixel size changed on the way (a JPEG that needs no resize
    // may keep its own coefficients under neverLarger).
    bool resized = false;
    // The source's upright picture size.
    int width = 0, height = 0;
};

// --- the metadata rule (keepMetadata) ---------------------------------------------

MetadataChoice ChoiceOf(const CompressRules& rules) { return {.dropLocation = rules.dropLocation}; }

// A whole file's bytes.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    FileStream file(path, FileStream::Mode::OpenRead);
    std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
    file.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
}

// The source's EXIF and XMP made true for an output of upright pixels of
// `width` x `height` (orientation 1, that size, no thumbnail, no location
// under dropLocation); nothing when the rule is off, the source has none or
// it is malformed. A JPEG's are read from its stream in memory, any other
// source's from its file. Their bytes count against a target size.
PictureMetadata KeptMetadataFor(const SourceFacts& source, const CompressRules& rules, int width, int height) {
    if (!rules.keepMetadata) return {};
    const PictureMetadata found = source.jpegData && source.jpegData->Data
                                      ? JpegMetadata(source.jpegData->Data->Bytes())
                                      : FileMetadata(FileBytes(source.path));
    return MetadataForOutput(found, width, height, kOrientationAsStored, ChoiceOf(rules));
}

// The metadata of an output that keeps a source's own pixels (`file`, of
// `width` x `height` upright pixels): they are stored as the source stores
// them, so the output states the orientation the reader took from the
// source's EXIF, in a minimal EXIF or, under keepMetadata, in the source's
// made true for them (their stored size, no thumbnail, no location under
// dropLocation).
PictureMetadata MetadataForKeptPixels(std::span<const uint8_t> file, const CompressRules& rules, int width,
                                      int height) {
    const Orientation orientation = OrientationFromFileExif(file);
    if (OrientationSwapsSides(orientation)) std::swap(width, height);
    PictureMetadata kept;
    if (rules.keepMetadata) kept = MetadataForOutput(FileMetadata(file), width, height, orientation, ChoiceOf(rules));
    if (kept.exif.empty() && orientation != kOrientationAsStored) kept.exif = OrientationOnlyExif(orientation);
    return kept;
}

// Puts the EXIF and XMP segments into the encoded stream, after its SOI and
// JFIF segments.
void AddMetadata(std::vector<uint8_t>& jpeg, const PictureMetadata& metadata) {
    if (metadata.exif.empty() && metadata.xmp.empty()) return;
    if (auto with = RewriteJpegMetadata(jpeg, metadata.exif, metadata.xmp)) jpeg = std::move(*with);
}

// --- the never-larger rule (neverLarger) --------------------------------------------

// A JPEG source that needed no resize, whose new stream is not smaller than
// it: the output keeps the source's own pixels, as its coefficients re-coded
// with optimised tables or, when that is not smaller either, as its own bytes
// without the dropped segments. The output is then never larger than the
// source. Either opens as the same picture as the source.
void ApplyNeverLarger(const SourceFacts& source, const CompressRules& rules, FileResult& result) {
    if (!rules.neverLarger || !source.jpegData || !source.jpegData->Data || source.resized) return;
    const std::vector<uint8_t>& own = source.jpegData->Data->Bytes();
    if (result.encoded.size() < own.size()) return;
    const PictureMetadata metadata = MetadataForKeptPixels(own, rules, source.width, source.height);
    try {
        std::optional<std::vector<uint8_t>> recoded =
            RewriteJpegMetadata(TranscodeOptimized(own), metadata.exif, metadata.xmp);
        if (recoded && recoded->size() < own.size()) {
            result.encoded = std::move(*recoded);
            result.quality = 0;
            result.keptSource = true;
            return;
        }
    } catch (const EJPEG&) {
        // The codec cannot re-code it: its own bytes serve.
    }
    std::optional<std::vector<uint8_t>> stripped = RewriteJpegMetadata(own, metadata.exif, metadata.xmp);
    // A stream whose segments cannot be walked is kept as it is.
    result.encoded = stripped && stripped->size() <= own.size() ? std::move(*stripped) : own;
    result.quality = 0;
    result.keptSource = true;
}

// --- every output format but JPEG ---------------------------------------------------

// A source in a format the registry writes (PNG, WebP, AVIF, JPEG XL) kept
// as its own bytes for the never-larger rule: without its metadata, then
// with what MetadataForKeptPixels gives it. Nothing for another format or
// where the file cannot be walked (the re-encode is written then).
std::optional<std::vector<uint8_t>> OwnPixelsFile(const SourceFacts& source, const CompressRules& rules) {
    if (!OutputFormatOfExtension(ExtractFileExtension(source.path))) return std::nullopt;
    const std::vector<uint8_t> own = FileBytes(source.path);
    std::optional<std::vector<uint8_t>> clean = FileWithoutMetadata(own);
    const PictureMetadata metadata = MetadataForKeptPixels(own, rules, source.width, source.height);
    if (!clean || (metadata.exif.empty() && metadata.xmp.empty())) return clean;
    return FileWithMetadata(*clean, metadata);
}

// A JPEG source kept as JPEG XL with its own coefficients; nothing when
// libjxl cannot keep this JPEG (its decoded pixels are encoded instead). The
// output carries the metadata the rules give it, as a re-encode would.
std::optional<std::vector<uint8_t>> JxlOfOwnCoefficients(const SourceFacts& source, const CompressRules& rules) {
    const PictureMetadata metadata = KeptMetadataFor(source, rules, source.width, source.height);
    std::optional<std::vector<uint8_t>> kept =
        RewriteJpegMetadata(source.jpegData->Data->Bytes(), metadata.exif, metadata.xmp);
    if (!kept) return std::nullopt;
    try {
        return JxlFromJpeg(*kept, rules.effort);
    } catch (const EInvalidGraphic&) {
        return std::nullopt;
    }
}

// The JPEG encoding the quality searches use: the object's settings, baseline
// (progressive and optimised only under optimize): a progressive encode costs
// about four baseline ones, and a search makes up to eight.
JPEGSettings SearchEncoding(JPEGSettings settings, const CompressRules& rules) {
    settings.EncodeProgressive = false;
    settings.OptimizeCoding = rules.optimize;
    return settings;
}

bool IsJxl(const OutputFormat& format) { return format.Name == std::string_view("jxl"); }

// Recompress for an output format with its own writer, or for the search over
// several (kSmallestFormat: `chosen` is nullptr).
FileResult RecompressInFormat(const std::filesystem::path& path, int maxSize, int quality, const CompressRules& rules,
                              const OutputFormat* chosen) {
    FileResult result;
    const std::vector<const OutputFormat*> candidates =
        chosen ? std::vector<const OutputFormat*>{chosen} : SmallestFormatsFor(rules);
    // The settings of a format that is not searched; for the search, those of
    // every format (effort, metadata) with the quality searched.
    const OutputFormat& format = chosen ? *chosen : JpegOutput();
    result.format = chosen;
    result.extension = format.Extension;
    const bool perceptual = rules.targetDistance > 0;
    const bool jxlWanted = std::any_of(candidates.begin(), candidates.end(), [](auto* f) { return IsJxl(*f); });
    // JPEG XL of the source's own coefficients, when a target distance leaves
    // the choice to the bytes.
    std::optional<std::vector<uint8_t>> ownCoefficientsJxl;
    JPEGSettings jpegSettings = JPEGDefaults();
    const bool isJpeg = HasJpgExtension(path);
    SourceFacts source{path, nullptr};
    const auto fitFor = [&](int width, int height) {
        return rules.noEnlarge && std::max(width, height) <= maxSize ? 0 : maxSize;
    };
    Bitmap work;
    bool hasAlpha = false;
    int fit = maxSize;
    bool fitsFast = false;
    int sourceWidth = 0, sourceHeight = 0;
    if (isJpeg) {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(path);
        source.jpegData = jpeg.Data();
        sourceWidth = source.width = jpeg.Width();
        sourceHeight = source.height = jpeg.Height();
        fit = fitFor(sourceWidth, sourceHeight);
        const std::vector<uint8_t>& own = source.jpegData->Data->Bytes();
        const bool upright = ExifOrientation(JpegMetadata(own).exif) == kOrientationAsStored;
        jpegSettings = jpeg.Settings();
        // JPEG XL keeps a JPEG's own coefficients when its pixels would be
        // re-encoded unchanged: no resize, no turn. Under a target size the
        // quality search decides instead; under a target distance (which the
        // coefficients meet, at 0) the smaller of the two is taken.
        if (jxlWanted && upright && (perceptual || rules.targetSize == 0) &&
            (fit == 0 || std::max(sourceWidth, sourceHeight) == fit)) {
            ownCoefficientsJxl = JxlOfOwnCoefficients(source, rules);
            if (ownCoefficientsJxl && !perceptual) {
                result.encoded = std::move(*ownCoefficientsJxl);
                result.lossless = true;
                result.fromJpegCoefficients = true;
                return result;
            }
        }
        fitsFast = rules.fast && fit != 0;
        work = fitsFast ? DecodeJpegFitted(jpeg, fit) : std::move(jpeg.EnsureBitmap());
        result.damaged = jpeg.LastDecodeDamaged();
    } else {
        LoadNotes notes;
        LoadedPicture loaded = LoadPictureFromFile(path, ErrorPath::Omitted, &notes);
        result.toneMapped = notes.toneMapped;
        work = std::move(loaded.pixels);
        hasAlpha = loaded.hasAlpha;
        sourceWidth = source.width = work.Width();
        sourceHeight = source.height = work.Height();
        fit = fitFor(sourceWidth, sourceHeight);
    }
    work.SetTransparent(false);
    if (fit != 0 && !fitsFast) {
        if (hasAlpha)
            FitBitmapToSizeKeepingAlpha(work, fit);
        else
            FitBitmapToSize(work, fit);
    }
    source.resized = work.Width() != sourceWidth || work.Height() != sourceHeight;
    if (work.Width() == 0 || work.Height() == 0) throw EInvalidGraphic("The image has no pixels to write");

    const FittedPicture picture(work, hasAlpha);
    const PictureMetadata metadata = KeptMetadataFor(source, rules, work.Width(), work.Height());
    EncodeSettings settings = EncodeSettingsFor(format, quality, rules);
    settings.exif = metadata.exif;
    settings.xmp = metadata.xmp;
    result.lossless = settings.lossless || !format.HasLossy;
    if (perceptual) {
        PerceptualEncoding encoding;
        encoding.jpeg = SearchEncoding(jpegSettings, rules);
        encoding.other = settings;
        encoding.jpegExtraBytes = static_cast<int64_t>(JpegMetadataBytes(metadata.exif, metadata.xmp));
        PerceptualEncode found =
            chosen ? EncodeForPerceptualTarget(*chosen, picture.Pixels(), hasAlpha, encoding, rules.targetDistance,
                                               rules.targetSize)
                   : EncodeSmallestForPerceptualTarget(candidates, picture.Pixels(), hasAlpha, encoding,
                                                       rules.targetDistance, rules.targetSize);
        if (ownCoefficientsJxl && ownCoefficientsJxl->size() < found.result.bytes.size()) {
            result.format = FindOutputFormat("jxl");
            result.extension = result.format->Extension;
            result.encoded = std::move(*ownCoefficientsJxl);
            result.lossless = true;
            result.fromJpegCoefficients = true;
            result.distance = 0;
            return result;
        }
        result.format = found.format;
        result.extension = found.format->Extension;
        result.encoded = std::move(found.result.bytes);
        result.quality = found.result.quality;
        result.lossless = found.result.lossless;
        result.distance = found.result.distances.Worst();
        // The JPEG search's bytes are the bare stream, as under a target size.
        if (!found.format->Encode) AddMetadata(result.encoded, metadata);
    } else if (rules.targetSize > 0) {
        auto [found, bytes] = EncodeWithinSize(picture, format, settings, rules.targetSize);
        result.quality = found;
        result.encoded = std::move(bytes);
    } else {
        result.encoded = EncodeFitted(picture, format, settings);
        result.quality = result.lossless ? 0 : settings.quality;
    }

    if (rules.neverLarger && !source.resized) {
        if (source.jpegData) {
            // The JPEG rule: its coefficients re-coded or its own bytes, as a ".jpg".
            FileResult kept;
            kept.encoded = result.encoded;
            ApplyNeverLarger(source, rules, kept);
            if (kept.keptSource) {
                result.encoded = std::move(kept.encoded);
                result.keptSource = true;
            }
        } else if (auto own = OwnPixelsFile(source, rules); own && result.encoded.size() >= own->size()) {
            result.encoded = std::move(*own);
            result.keptSource = true;
        }
        if (result.keptSource) {
            result.format = OutputFormatOfExtension(ExtractFileExtension(path));
            result.extension = ExtractFileExtension(path);
            result.quality = 0;
            result.lossless = false;
            result.toneMapped = false;  // the source's own bytes, as it coded them
            // The source's own pixels are the fitted picture.
            if (result.distance) result.distance = 0;
        }
    }
    return result;
}

// Recompress for JPEG output: the program's own path.
FileResult RecompressAsJpeg(const std::filesystem::path& path, int maxSize, int quality, const CompressRules& rules,
                            const OutputFormat& format) {
    // What the JPEG helpers' load would give, without the work nobody sees: a
    // ".jpg" file keeps its bytes (and its progressive setting) and is decoded
    // once; any other file becomes the working bitmap directly instead of being
    // encoded at quality 90 and copied twice.
    auto jpeg = std::make_unique<TJPEGImage>();
    Bitmap work;
    FileResult result;
    result.format = &format;
    const bool isJpeg = HasJpgExtension(path);
    SourceFacts source{path, nullptr};
    // noEnlarge: a picture already within maxSize keeps its pixel size.
    const auto fitFor = [&](int width, int height) {
        return rules.noEnlarge && std::max(width, height) <= maxSize ? 0 : maxSize;
    };
    int fit = maxSize;
    bool fitsFast = false;
    int sourceWidth = 0, sourceHeight = 0;
    if (isJpeg) {
        jpeg->LoadFromFile(path);
        source.jpegData = jpeg->Data();
        sourceWidth = source.width = jpeg->Width();
        sourceHeight = source.height = jpeg->Height();
        fit = fitFor(sourceWidth, sourceHeight);
        fitsFast = rules.fast && fit != 0;
        if (fitsFast) {
            work = DecodeJpegFitted(*jpeg, fit);
        } else {
            // The object's decoded picture becomes the working bitmap; the object
            // gets the fitted picture back below, so nothing observes the move.
            work = std::move(jpeg->EnsureBitmap());
        }
        result.damaged = jpeg->LastDecodeDamaged();
    } else {
        LoadNotes notes;
        work = std::move(*LoadBitmapFromFile(path, ErrorPath::Omitted, &notes));
        result.toneMapped = notes.toneMapped;
        sourceWidth = source.width = work.Width();
        sourceHeight = source.height = work.Height();
        fit = fitFor(sourceWidth, sourceHeight);
    }

    // The loaders may mark a picture transparent after flattening it onto
    // white; fitting would then whiten every opaque pixel of the corner's colour.
    work.SetTransparent(false);
    if (fit != 0 && !fitsFast) FitBitmapToSize(work, fit);
    source.resized = work.Width() != sourceWidth || work.Height() != sourceHeight;
    if (work.Width() == 0 || work.Height() == 0) throw EInvalidGraphic("The image has no pixels to write");
    if (quality != 0) jpeg->SetJPEGQuality(static_cast<uint8_t>(quality));
    jpeg->Settings().OptimizeCoding = rules.optimize;

    const PictureMetadata metadata = KeptMetadataFor(source, rules, work.Width(), work.Height());
    if (rules.targetDistance > 0) {
        // The lowest quality within the distance (and the size, if any), on
        // the picture over white that the plain output encodes.
        PerceptualEncoding encoding;
        encoding.jpeg = SearchEncoding(jpeg->Settings(), rules);
        encoding.jpegExtraBytes = static_cast<int64_t>(JpegMetadataBytes(metadata.exif, metadata.xmp));
        PerceptualEncode found =
            EncodeForPerceptualTarget(format, work, false, encoding, rules.targetDistance, rules.targetSize);
        result.encoded = std::move(found.result.bytes);
        result.quality = found.result.quality;
        result.distance = found.result.distances.Worst();
    } else if (rules.targetSize > 0) {
        const auto metadataBytes = static_cast<int64_t>(JpegMetadataBytes(metadata.exif, metadata.xmp));
        // The search encodes baseline (progressive and optimised only under
        // optimize), whatever the source was: a progressive encode costs about
        // four baseline ones, and the search makes up to seven.
        JPEGSettings encoding = jpeg->Settings();
        encoding.EncodeProgressive = false;
        TargetEncode found = EncodeForTargetSize(work, rules.targetSize, encoding, metadataBytes);
        result.encoded = std::move(found.jpeg);
        result.quality = found.quality;
    } else {
        jpeg->Assign(work);
        jpeg->CompressBitmap();
        const auto& data = jpeg->Data();
        if (!data->Data || data->Data->Size() == 0) throw EInvalidGraphic("The image has no pixels to write");
        result.encoded = data->Data->TakeBytes();
        // The codec counts 0 as 1 and above 100 as 100.
        result.quality = std::clamp<int>(jpeg->JPEGQuality(), 1, 100);
    }
    AddMetadata(result.encoded, metadata);
    ApplyNeverLarger(source, rules, result);
    // The source's own pixels are the fitted picture.
    if (result.keptSource && result.distance) result.distance = 0;
    return result;
}

}  // namespace

FileResult Recompress(const std::filesystem::path& path, int maxSize, int quality, const CompressRules& rules) {
    // Before the source is read, which may set its access time.
    std::optional<FileDates> sourceDates;
    if (rules.keepDates) sourceDates = DatesOf(path);
    FileResult result;
    if (rules.format == kSmallestFormat) {
        if (const std::string problem = OutputChoiceProblem(rules); !problem.empty())
            throw EInvalidGraphicOperation(problem);
        result = RecompressInFormat(path, maxSize, quality, rules, nullptr);
    } else {
        const OutputFormat& format = OutputFormatFor(path, rules);
        result = format.Encode ? RecompressInFormat(path, maxSize, quality, rules, &format)
                               : RecompressAsJpeg(path, maxSize, quality, rules, format);
    }
    result.source = path;
    result.bytesIn = static_cast<uint64_t>(std::max<int64_t>(0, FileSizeOf(path)));
    result.bytesOut = result.encoded.size();
    result.sourceDates = sourceDates;
    return result;
}

void WriteEncodedFile(FileResult& result, const std::filesystem::path& base) {
    const WrittenOutput output = WriteNewOutput(result.encoded, ChangeFileExtension(base, result.extension),
                                                OutputStamp{result.source, result.sourceDates});
    result.written = output.path;
    if (!output.datesRefused.empty()) result.warnings.push_back(kDatesNotKeptWarning + output.datesRefused);
}

std::optional<FileResult> SkippedAsConverted(const std::filesystem::path& path, const std::filesystem::path& outputBase,
                                             const CompressRules& rules) {
    if (!rules.skipConverted) return std::nullopt;
    std::optional<std::filesystem::path> earlier = EarlierOutputOf(path, outputBase);
    if (!earlier) return std::nullopt;
    FileResult result;
    result.source = path;
    result.skipped = kAlreadyConvertedText;
    result.earlierOutput = std::move(*earlier);
    return result;
}

std::string FailureReason(const std::filesystem::path& source) {
    try {
        throw;
    } catch (const EFOpenError& e) {
        // "Cannot open file "<source>". <reason>": the source's name once is enough.
        if (e.Path() == source.string()) return e.TextWithoutPath();
        return e.what();
    } catch (...) {
        std::string reason = DescribeCurrentException();
        return reason.empty() ? "Unknown error" : reason;
    }
}

FileResult ProcessFile(const std::filesystem::path& path, int maxSize, int quality, const CompressRules& rules) {
    return ProcessFile(path, maxSize, quality, rules, OutputPlace{});
}

FileResult ProcessFile(const std::filesystem::path& path, int maxSize, int quality, const CompressRules& rules,
                       const OutputPlace& place) {
    FileResult result;
    try {
        const std::filesystem::path& inPlace = place.folder ? place.mirrored : path;
        if (std::optional<FileResult> skipped = SkippedAsConverted(path, OutputBasePath(inPlace, place.folder), rules))
            return std::move(*skipped);
        result = Recompress(path, maxSize, quality, rules);
        WriteEncodedFile(result, OutputBaseFor(inPlace, place.folder));
    } catch (...) {
        result.written.clear();
        result.error = FailureReason(path);
    }
    result.source = path;
    return result;
}

}  // namespace tamblor
