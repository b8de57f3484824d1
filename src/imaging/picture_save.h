// Safe saving: a file is written to a temporary file in the target's folder and
// only then put in place, so a target name never holds a partly written file and
// the temporary never survives (it is removed on every path out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "graphics/graphic.h"
#include "graphics/picture.h"

namespace tamblor {

// A file's last access and last modification, to the nanosecond.
struct FileDates {
    timespec access{}, modification{};
};
// The dates of `file` (links followed); nothing when it cannot be read.
std::optional<FileDates> DatesOf(const std::filesystem::path& file);

// What an output carries beside its bytes, given to the temporary file before
// it is put in place, so that the output is never seen without them.
struct OutputStamp {
    // The source its mark names (imaging/output_marks.h); empty: no mark. A
    // file written over its own source is not marked.
    std::filesystem::path source;
    // The dates it gets; nothing: the time it was written.
    std::optional<FileDates> dates;
};

// Writes the picture's graphic (for a JPEG image object: its JPEG stream) to
// `target`, replacing a file that is there. On failure the old file is untouched.
void SavePicture(const Picture& picture, const std::filesystem::path& target, const OutputStamp& stamp = {});
void SaveGraphic(Graphic& graphic, const std::filesystem::path& target, const OutputStamp& stamp = {});

// Writes the picture's graphic as a new file and never replaces anything, not
// even a file that appears while it is being written: the name is the first free
// one of UniqueFileName's sequence for `base`. Returns the name written.
std::filesystem::path SavePictureAsNew(const Picture& picture, const std::filesystem::path& base);
std::filesystem::path SaveGraphicAsNew(Graphic& graphic, const std::filesystem::path& base);

// The same for bytes already in memory. Returns why the file system refused
// the stamp's dates (the file is written all the same), or nothing.
std::string WriteFileReplacing(std::span<const uint8_t> bytes, const std::filesystem::path& target,
                               const OutputStamp& stamp = {});
std::filesystem::path WriteNewFile(std::span<const uint8_t> bytes, const std::filesystem::path& base);

// A new output file: WriteNewFile with the stamp's mark and dates.
struct WrittenOutput {
    std::filesystem::path path;
    // Why the file system refused the stamp's dates ("Operation not
    // permitted"): the file is written with the time of writing. Empty when
    // the dates were given or none were asked for.
    std::string datesRefused;
};
WrittenOutput WriteNewOutput(std::span<const uint8_t> bytes, const std::filesystem::path& base,
                             const OutputStamp& stamp);

// Makes SIGINT, SIGTERM and SIGHUP (unless ignored) remove the temporary files
// being written before the signal ends the process as it would have.
void RemoveTemporaryFilesOnSignals();

}  // namespace tamblor
