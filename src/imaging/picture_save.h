// Safe saving: a file is written to a temporary file in the target's folder and
// only then put in place, so a target name never holds a partly written file and
// the temporary never survives (it is removed on every path out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "graphics/graphic.h"
#include "graphics/picture.h"

namespace tamblor {

// Writes the picture's graphic (for a JPEG image object: its JPEG stream) to
// `target`, replacing a file that is there. On failure the old file is untouched.
void SavePicture(const Picture& picture, const std::filesystem::path& target);
void SaveGraphic(Graphic& graphic, const std::filesystem::path& target);

// Writes the picture's graphic as a new file and never replaces anything, not
// even a file that appears while it is being written: the name is the first free
// one of UniqueFileName's sequence for `base`. Returns the name written.
std::filesystem::path SavePictureAsNew(const Picture& picture, const std::filesystem::path& base);
std::filesystem::path SaveGraphicAsNew(Graphic& graphic, const std::filesystem::path& base);

// The same for bytes already in memory.
void WriteFileReplacing(std::span<const uint8_t> bytes, const std::filesystem::path& target);
std::filesystem::path WriteNewFile(std::span<const uint8_t> bytes, const std::filesystem::path& base);

// Makes SIGINT, SIGTERM and SIGHUP (unless ignored) remove the temporary files
// being written before the signal ends the process as it would have.
void RemoveTemporaryFilesOnSignals();

}  // namespace tamblor
