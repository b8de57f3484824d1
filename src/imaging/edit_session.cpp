#include "imaging/edit_session.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "graphics/errors.h"
#include "graphics/orientation.h"
#include "graphics/stream.h"
#include "imaging/compress_rules.h"
#include "imaging/format_table.h"
#include "imaging/jpeg_helpers.h"
#include "imaging/loading.h"
#include "imaging/metadata.h"
#include "imaging/output_encode.h"
#include "imaging/output_names.h"
#include "imaging/picture_save.h"
#include "imaging/process_file.h"
#include "imaging/resize_rotate.h"
#include "imaging/target_size.h"
#include "jpeg/jpeg_image.h"
#include "writers/output_registry.h"

namespace tamblor {

namespace {

// Runs a command; an error becomes the result's outcome and reason.
template <typename Command>
EditResult Run(Command&& command) {
    EditResult failed;
    try {
        return command();
    } catch (const ETargetUnreachable& e) {
        failed.outcome = EditOutcome::TargetUnreachable;
        failed.reason = e.what();
    } catch (const EAbort&) {
        failed.outcome = EditOutcome::Cancelled;
    } catch (...) {
        failed.outcome = EditOutcome::Failed;
        failed.reason = DescribeCurrentException();
    }
    return failed;
}

// Runs a command that measures nothing; without a picture it does nothing.
template <typename Command>
EditResult RunUnmeasured(bool hasPicture, Command&& command) {
    return Run([&] {
        EditResult result;
        if (!hasPicture) return result;
        command();
        result.outcome = EditOutcome::Done;
        return result;
    });
}

EditResult DoneMeasuring(Graphic& picture) {
    EditResult result;
    result.outcome = EditOutcome::Done;
    result.size = GraphicStreamSize(picture);
    return result;
}

TJPEGImage& JpegOf(Picture& picture) {
    auto* jpeg = dynamic_cast<TJPEGImage*>(picture.GetGraphic());
    if (!jpeg) throw EInvalidGraphicOperation("The picture being edited is not a JPEG image");
    return *jpeg;
}

// One encode of the current picture: the bytes and the quality they were made at.
struct Encoded {
    std::vector<uint8_t> bytes;
    int quality = 0;
};

// The picture's own encoder at `quality`, with the object's settings.
Encoded EncodeAt(TJPEGImage& jpeg, int quality) {
    jpeg.SetJPEGQuality(static_cast<uint8_t>(quality));
    jpeg.CompressBitmap();
    MemoryStream stream;
    jpeg.SaveToStream(stream);
    return {stream.TakeBytes(), quality};
}

// The picture becomes what the encoded bytes decode to, so it shows their loss.
EditResult TakeEncoded(TJPEGImage& jpeg, Encoded encoded) {
    EditResult result;
    result.outcome = EditOutcome::Done;
    result.size = static_cast<int64_t>(encoded.bytes.size());
    result.quality = encoded.quality;
    jpeg.SetJPEGQuality(static_cast<uint8_t>(encoded.quality));
    MemoryStream stream(std::move(encoded.bytes));
    jpeg.LoadFromStream(stream);
    return result;
}

// LoadAsJPEG's picture, and the straight-alpha pixels of a file with
// transparency, from one read of the file.
std::unique_ptr<TJPEGImage> LoadKeepingAlpha(const std::filesystem::path& path, std::optional<Bitmap>& straight) {
    if (HasJpgExtension(path)) return LoadAsJPEG(path);
    BitmapAndAlpha loaded = LoadBitmapAndAlphaFromFile(path);
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->Assign(*loaded.overWhite);
    jpeg->EnsureJPEG();
    straight = std::move(loaded.straight);
    return jpeg;
}

// The EXIF and XMP of the file a picture is opened from: a JPEG's from the
// stream already read, any other file read again for them.
PictureMetadata MetadataOfOpenedFile(const std::filesystem::path& path, const TJPEGImage& loaded) {
    if (HasJpgExtension(path) && loaded.Data() && loaded.Data()->Data)
        return FileMetadata(loaded.Data()->Data->Bytes());
    FileStream file(path, FileStream::Mode::OpenRead);
    std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
    file.ReadBuffer(bytes.data(), bytes.size());
    return FileMetadata(bytes);
}

// Whether the options ask for another format than JPEG.
bool InOtherFormat(const CompressOptions& options) { return options.format && options.format->Encode; }

}  // namespace

const Bitmap& EditSession::Pixels() { return JpegOf(current_).EnsureBitmap(); }

bool EditSession::NamesAFile() const { return !fileName_.empty() && fileName_.native() != kPastedPictureName; }

EditResult EditSession::Open(const std::filesystem::path& path) {
    return Run([&] {
        // Before the file is read, which may set its access time.
        const std::optional<FileDates> dates = DatesOf(path);
        std::optional<Bitmap> straight;
        const std::unique_ptr<TJPEGImage> loaded = LoadKeepingAlpha(path, straight);
        // A stream that cannot be decoded at all (empty, not JPEG, too large)
        // fails here, before anything changes; a stream cut short decodes, its
        // missing part grey. The current picture shares the stream and keeps
        // the pixels decoded here, so the file is decoded once.
        auto decoded = std::make_unique<TJPEGImage>();
        decoded->Assign(*loaded);
        decoded->EnsureBitmap();
        PictureMetadata metadata = MetadataOfOpenedFile(path, *loaded);
        fileName_ = path;
        sourceFile_ = path;
        sourceMetadata_ = std::move(metadata);
        sourceDates_ = dates;
        beforeCompression_.reset();
        ForgetEncoded();
        originalStraight_ = straight;
        straight_ = std::move(straight);
        current_.SetGraphic(std::move(decoded));
        // The original keeps the stream only, as the picture before it was drawn.
        original_.Assign(loaded.get());
        originalBytes_ = FileSizeOf(path);
        return DoneMeasuring(*current_.GetGraphic());
    });
}

EditResult EditSession::Paste(const std::function<Bitmap()>& read) {
    return Run([&] {
        fileName_ = kPastedPictureName;
        sourceFile_.clear();
        sourceMetadata_ = {};
        sourceDates_.reset();
        Bitmap pasted = read();
        beforeCompression_.reset();
        ForgetEncoded();
        straight_.reset();
        originalStraight_.reset();
        {
            TJPEGImage taken;
            taken.Assign(pasted);
            current_.Assign(&taken);
        }
        // The original is a JPEG image object equal to the current one.
        original_.Assign(current_.GetGraphic());
        EditResult result = DoneMeasuring(*current_.GetGraphic());
        originalBytes_ = *result.size;
        return result;
    });
}

EditResult EditSession::ResizeTo(int longerSide) {
    return Run([&] {
        // 0 would leave a picture without pixels; the batch skips 0 as well.
        if (!HasPicture() || longerSide <= 0) return EditResult{};
        beforeCompression_.reset();
        ForgetEncoded();
        TJPEGImage& jpeg = JpegOf(current_);
        Bitmap working;
        working.Assign(jpeg);
        // Readers may mark a flattened picture transparent in automatic mode;
        // the fit would then whiten every pixel of the corner's colour. The
        // pixels are opaque by now, so the flag goes before the fit.
        working.SetTransparent(false);
        FitBitmapToSize(working, longerSide);
        if (straight_) FitBitmapToSizeKeepingAlpha(*straight_, longerSide);
        jpeg.Assign(working);
        return DoneMeasuring(jpeg);
    });
}

EditResult EditSession::ResizeToView(int viewWidth, int viewHeight) {
    return ResizeTo(std::max(viewWidth, viewHeight));
}

const EditSession::PicturePixels* EditSession::KeptBeforeCompression(TJPEGImage& jpeg, const CompressOptions& options) {
    if (!options.fromBeforeCompression) {
        beforeCompression_.reset();
        return nullptr;
    }
    if (beforeCompression_) return &*beforeCompression_;
    // The first of a run encodes the picture itself, and keeps its pixels.
    beforeCompression_ = PicturePixels{jpeg.EnsureBitmap(), straight_};
    return nullptr;
}

EditResult EditSession::Compress(int quality, const CompressOptions& options) {
    if (InOtherFormat(options)) return CompressInFormat(quality, 0, options);
    return Run([&] {
        if (!HasPicture()) return EditResult{};
        TJPEGImage& jpeg = JpegOf(current_);
        if (const PicturePixels* before = KeptBeforeCompression(jpeg, options)) {
            Bitmap pixels = before->overWhite;
            jpeg.Assign(pixels);
        }
        jpeg.Settings().OptimizeCoding = options.optimize;
        Encoded encoded = EncodeAt(jpeg, quality);
        // A JPEG holds no transparency.
        ForgetEncoded();
        straight_.reset();
        return TakeEncoded(jpeg, std::move(encoded));
    });
}

EditResult EditSession::CompressToSize(int64_t targetSize, const CompressOptions& options) {
    if (InOtherFormat(options)) return CompressInFormat(0, targetSize, options);
    return Run([&] {
        if (!HasPicture()) return EditResult{};
        TJPEGImage& jpeg = JpegOf(current_);
        // Found or not, the picture stays as it is until the encode is taken.
        const PicturePixels* before = KeptBeforeCompression(jpeg, options);
        // The object's own encoding settings, as a plain Compress would use them.
        JPEGSettings settings = jpeg.Settings();
        settings.OptimizeCoding = options.optimize;
        TargetEncode found =
            EncodeForTargetSize(before ? before->overWhite : jpeg.EnsureBitmap(), targetSize, settings);
        // Found: from here on as a plain Compress at that quality.
        ForgetEncoded();
        straight_.reset();
        jpeg.Settings().OptimizeCoding = options.optimize;
        return TakeEncoded(jpeg, {std::move(found.jpeg), found.quality});
    });
}

EditResult EditSession::CompressInFormat(int quality, int64_t targetSize, const CompressOptions& options) {
    return Run([&] {
        if (!HasPicture()) return EditResult{};
        const OutputFormat& format = *options.format;
        TJPEGImage& jpeg = JpegOf(current_);
        const PicturePixels* before = KeptBeforeCompression(jpeg, options);
        const std::optional<Bitmap>& straight = before ? before->straight : straight_;
        const FittedPicture picture(straight ? *straight
                                    : before ? before->overWhite
                                             : jpeg.EnsureBitmap(),
                                    straight.has_value());
        EncodeSettings settings;
        settings.quality = std::clamp(quality, 1, 100);
        settings.effort = options.effort;
        settings.lossless = options.lossless && format.HasLossless && format.HasLossy;
        EditResult result;
        std::vector<uint8_t> bytes;
        if (targetSize > 0) {
            std::tie(result.quality, bytes) = EncodeWithinSize(picture, format, settings, targetSize);
        } else {
            bytes = EncodeFitted(picture, format, settings);
            result.quality = settings.lossless || !format.HasLossy ? 0 : settings.quality;
        }
        // The picture becomes what the format's reader makes of the bytes.
        LoadedPicture decoded = DecodeEncoded(format, bytes);
        if (decoded.hasAlpha) {
            const FittedPicture shown(decoded.pixels, true);
            Bitmap overWhite = shown.OverWhite();
            jpeg.Assign(overWhite);
            straight_ = std::move(decoded.pixels);
        } else {
            jpeg.Assign(decoded.pixels);
            straight_.reset();
        }
        if (result.quality > 0) jpeg.SetJPEGQuality(static_cast<uint8_t>(result.quality));
        result.outcome = EditOutcome::Done;
        result.size = static_cast<int64_t>(bytes.size());
        encoded_ = FormatBytes{&format, std::move(bytes)};
        return result;
    });
}

EditResult EditSession::Reset() {
    return Run([&] {
        if (!original_.GetGraphic()) return EditResult{};
        beforeCompression_.reset();
        ForgetEncoded();
        straight_ = originalStraight_;
        current_.Assign(original_.GetGraphic());
        return DoneMeasuring(*current_.GetGraphic());
    });
}

EditResult EditSession::TurnClockwise() {
    return RunUnmeasured(HasPicture(), [&] {
        beforeCompression_.reset();
        ForgetEncoded();
        RotateGraphicCW(JpegOf(current_));
        if (straight_) RotateBitmapCW(*straight_);
    });
}

EditResult EditSession::TurnCounterClockwise() {
    return RunUnmeasured(HasPicture(), [&] {
        beforeCompression_.reset();
        ForgetEncoded();
        RotateGraphicCCW(JpegOf(current_));
        if (straight_) RotateBitmapCCW(*straight_);
    });
}

const OutputFormat& EditSession::SaveFormat() const { return encoded_ ? *encoded_->format : JpegOutput(); }

std::optional<std::filesystem::path> EditSession::ProposeSaveName() {
    if (!HasPicture() || fileName_.native() == kPastedPictureName) return std::nullopt;
    fileName_ = UniqueFileName(ChangeFileExtension(fileName_, SaveFormat().Extension));
    return fileName_;
}

std::vector<uint8_t> EditSession::BytesToSave(const SaveOptions& options) {
    std::vector<uint8_t> bytes;
    if (encoded_) {
        bytes = encoded_->bytes;
    } else {
        MemoryStream stream;
        JpegOf(current_).SaveToStream(stream);
        bytes = stream.TakeBytes();
    }
    // Only an opened JPEG's own stream carries anything, and it may be stored
    // turned: the orientation it states stays, with the stored pixel size.
    const PictureMetadata carried = FileMetadata(bytes);
    const Orientation stated = ExifOrientation(carried.exif);
    PictureMetadata metadata;
    if (options.keepMetadata) {
        const bool sideways = OrientationSwapsSides(stated);
        metadata = MetadataForOutput(sourceMetadata_, sideways ? Height() : Width(), sideways ? Width() : Height(),
                                     stated, MetadataChoice{options.dropLocation});
    } else if (stated != kOrientationAsStored) {
        metadata.exif = OrientationOnlyExif(stated);
    }
    // Our own encodes in other formats carry nothing unless asked.
    const bool nothingToChange =
        encoded_ && metadata.exif.empty() && metadata.xmp.empty() && carried.exif.empty() && carried.xmp.empty();
    if (nothingToChange) return bytes;
    if (std::optional<std::vector<uint8_t>> with = FileWithMetadata(bytes, metadata)) return std::move(*with);
    return bytes;
}

EditResult EditSession::Save(const std::filesystem::path& target, const SaveOptions& options) {
    std::string datesRefused;
    EditResult result = RunUnmeasured(HasPicture(), [&] {
        // Marked as an output of the opened file (a pasted picture has none),
        // with its dates when asked.
        const OutputStamp stamp{sourceFile_, options.keepDates ? sourceDates_ : std::nullopt};
        datesRefused = WriteFileReplacing(BytesToSave(options), target, stamp);
    });
    if (result.Done() && !datesRefused.empty()) result.warning = kDatesNotKeptWarning + datesRefused;
    return result;
}

}  // namespace tamblor
