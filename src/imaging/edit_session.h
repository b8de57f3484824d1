// EditSession: the picture the window edits, and the window's commands on it,
// without Qt. It holds the current picture (a TJPEGImage: its JPEG stream and
// its decoded pixels), the picture as it was opened or pasted (what "Reset"
// returns to, and what a compare view shows), and the name of the file the
// picture came from. The window reads its controls, calls one command and shows
// the EditResult; views show Current() and Original() without owning them.
//
// Compress ends in one place: the encoded bytes become the current picture,
// which decodes them, so that the view shows the loss (TakeEncoded in
// edit_session.cpp). JPEG bytes become the picture's own stream; the bytes of
// another output format (writers/) are decoded by the program's reader for it
// and kept beside the decoded pixels, for the size and for Save, until a
// command changes the picture. A picture with transparency keeps its straight
// alpha beside its pixels over white, for the formats that hold alpha.
// Both Compress paths encode the current pixels; starting from the pixels
// before the first Compress instead is a choice of those pixels alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/picture.h"
#include "imaging/metadata.h"
#include "imaging/picture_save.h"
#include "writers/output_format.h"

namespace tamblor {

class TJPEGImage;

// The name a pasted picture has instead of a file name.
inline constexpr const char* kPastedPictureName = "Not a file";

enum class EditOutcome {
    NothingToDo,        // no picture, or a size of 0: nothing changed
    Done,               // the command ran
    Failed,             // an error stopped it; `reason` is the error's text
    Cancelled,          // a progress listener cancelled it (EAbort)
    TargetUnreachable,  // CompressToSize: even quality 1 is too large; nothing changed
};

// What one command did.
struct EditResult {
    EditOutcome outcome = EditOutcome::NothingToDo;
    // The current picture's JPEG stream in bytes afterwards, for the commands
    // that measure it (all but the turns and Save).
    std::optional<int64_t> size;
    // Compress: the quality the picture was encoded at (CompressToSize: the
    // one found).
    int quality = 0;
    std::string reason;  // Failed, TargetUnreachable: why
    // Done with a warning (Save: the dates could not be kept); empty otherwise.
    std::string warning;

    bool Done() const { return outcome == EditOutcome::Done; }
};

// How Compress encodes, beyond the quality.
struct CompressOptions {
    bool optimize = false;  // optimised Huffman tables and progressive scans
    // Each Compress of a run of them (no other command between) encodes the
    // picture as it was before the first, so that its losses do not stack;
    // off, each encodes the picture the last one left.
    bool fromBeforeCompression = false;
    // The output format (nullptr: JPEG), its effort (0: the format's default)
    // and lossless output where the format has it.
    const OutputFormat* format = nullptr;
    int effort = 0;
    bool lossless = false;
};

// What Save keeps of the source file a picture was opened from (a pasted
// picture has none). Everything off: the new file carries nothing personal.
struct SaveOptions {
    bool keepMetadata = false;  // its EXIF and XMP, made true for the picture saved
    bool dropLocation = false;  // with keepMetadata: no GPS, no XMP location
    bool keepDates = false;     // its modification and access times
};

class EditSession {
  public:
    EditSession() = default;
    EditSession(const EditSession&) = delete;
    EditSession& operator=(const EditSession&) = delete;

    // The picture being edited and the picture as opened or pasted: empty
    // until a picture comes in. They stay the same objects for the session's
    // life, so a view may show them.
    Picture& Current() { return current_; }
    Picture& Original() { return original_; }
    bool HasPicture() const { return current_.GetGraphic() != nullptr; }
    int Width() const { return current_.Width(); }
    int Height() const { return current_.Height(); }
    // The current pixels, decoded on first use. Throws without a picture.
    const Bitmap& Pixels();

    // The file the picture came from; kPastedPictureName after a paste; empty
    // at first.
    const std::filesystem::path& FileName() const { return fileName_; }
    // Whether the name is a file's: neither empty nor a paste's.
    bool NamesAFile() const;
    // Names the picture without opening anything (a pasted file list names it
    // after its first entry).
    void SetFileName(std::filesystem::path name) { fileName_ = std::move(name); }
    // The original's size in bytes: the opened file's (-1 when it is gone),
    // a pasted picture's JPEG stream.
    int64_t OriginalBytes() const { return originalBytes_; }

    // Opens an image file as a JPEG image: a ".jpg" file keeps its bytes,
    // decoded once here; any other is loaded and encoded at quality 90. On
    // failure nothing changes, the name included.
    EditResult Open(const std::filesystem::path& path);
    // Takes the picture `read` gives (from the clipboard) as a new original,
    // encoded at quality 90. The name is kPastedPictureName from the start:
    // when `read` fails, the name stays so and the picture as it was.
    EditResult Paste(const std::function<Bitmap()>& read);

    // Fits the picture so that its longer side is `longerSide` pixels
    // (enlarging too); 0 does nothing.
    EditResult ResizeTo(int longerSide);
    // The same to the longer side of the view the picture is shown in; a view
    // without area does nothing.
    EditResult ResizeToView(int viewWidth, int viewHeight);
    // Encodes the pixels at `quality` (0..100; the codec counts 0 as 1) in
    // the options' format; the picture becomes the decoded encode. See
    // CompressOptions for which pixels.
    EditResult Compress(int quality, const CompressOptions& options = {});
    // The same at the highest quality whose encode is at most `targetSize`
    // bytes (JPEG: baseline, progressive under optimize, as the picture's own
    // settings say). TargetUnreachable leaves the picture as it was.
    EditResult CompressToSize(int64_t targetSize, const CompressOptions& options = {});
    // The original again, as a new JPEG image object (default quality 90).
    EditResult Reset();
    // Quarter turns ("<" turns clockwise, ">" counter-clockwise).
    EditResult TurnClockwise();
    EditResult TurnCounterClockwise();

    // The format Save writes: that of the last Compress while nothing changed
    // the picture since, else JPEG.
    const OutputFormat& SaveFormat() const;
    // The name "Save" proposes: the first free name for the file's name with
    // the extension of SaveFormat() (".jpg"), which becomes the picture's
    // name. None for a pasted picture (nor without a picture).
    std::optional<std::filesystem::path> ProposeSaveName();
    // Writes the picture to `target`, replacing a file there: the bytes of the
    // last Compress in another format than JPEG while they are the picture,
    // else its JPEG stream; in either, only the metadata the options keep (an
    // opened JPEG's own stream loses its EXIF, XMP and comments by default,
    // keeping the orientation it states).
    EditResult Save(const std::filesystem::path& target, const SaveOptions& options = {});

    // The file the picture was opened from, while the picture comes from one
    // (a paste forgets it; the name Save proposes does not change it).
    const std::filesystem::path& SourceFile() const { return sourceFile_; }

  private:
    // A picture's pixels: over white (what the JPEG image holds) and, with
    // transparency, straight alpha.
    struct PicturePixels {
        Bitmap overWhite;
        std::optional<Bitmap> straight;
    };
    // The pixels a Compress starts from when they are not the picture's own:
    // those kept from before an earlier Compress of the run (see
    // CompressOptions). Keeps or forgets them as the options say.
    const PicturePixels* KeptBeforeCompression(TJPEGImage& jpeg, const CompressOptions& options);
    // Compress in another format than JPEG.
    EditResult CompressInFormat(int quality, int64_t targetSize, const CompressOptions& options);
    // The picture changed other than by a Compress in another format.
    void ForgetEncoded() { encoded_.reset(); }
    // The bytes Save writes under the options.
    std::vector<uint8_t> BytesToSave(const SaveOptions& options);

    Picture current_;
    Picture original_;
    std::filesystem::path fileName_;
    // The opened file (which Save's mark names), the EXIF and XMP it carried
    // and its dates as they were before it was read.
    std::filesystem::path sourceFile_;
    PictureMetadata sourceMetadata_;
    std::optional<FileDates> sourceDates_;
    int64_t originalBytes_ = 0;
    // The straight-alpha pixels of the current picture and of the original,
    // when they have transparency.
    std::optional<Bitmap> straight_;
    std::optional<Bitmap> originalStraight_;
    // The bytes of the last Compress in another format, while the current
    // picture is their decode.
    struct FormatBytes {
        const OutputFormat* format;
        std::vector<uint8_t> bytes;
    };
    std::optional<FormatBytes> encoded_;
    // The pixels before the current run of Compress commands, while
    // fromBeforeCompression keeps them; any other command forgets them.
    std::optional<PicturePixels> beforeCompression_;
};

}  // namespace tamblor
