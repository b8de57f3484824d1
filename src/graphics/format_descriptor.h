// What a picture reader tells the rest of the program about itself. Every
// reader defines one descriptor beside its code; the format table, the
// registered-format list and its mask, content recognition, the loading rules
// and the fuzz targets are all read from these descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "graphics/graphic.h"
#include "graphics/types.h"

namespace tamblor {

// One file name extension a reader registers.
struct FormatExtension {
    const char* Extension;    // lower case, without the dot; may be empty
    const char* Description;  // for file dialogs
    bool InOwnTable = false;  // also in the program's own extension table
};

// How the loader turns a picture of the format into a 32-bit bitmap.
enum class DrawRule {
    Plain,  // a bitmap of the picture's size with the picture drawn over white
    Icon,   // drawn scaled to 64 x 64 with its mask onto white
};

struct FormatDescriptor {
    // The class name used in messages and lists ("TPNGObject").
    const char* ClassName;
    // The format as messages name it: "<FormatName> file: ...".
    const char* FormatName;
    // A new, empty graphic of the reader.
    std::unique_ptr<Graphic> (*Create)();
    // In the order the reader registers them.
    std::span<const FormatExtension> Extensions;
    // The magic test: cheap, allocates nothing. nullptr for a format that has
    // no signature (its files are then never recognised by their content).
    bool (*CanRead)(const uint8_t* bytes, size_t count) = nullptr;
    // Content recognition tries the readers in increasing rank: long fixed
    // signatures first, tests of plausible header fields last.
    int RecognitionRank = 0;
    // For a reader that reads files beside the picture: hands it the path the
    // picture is loaded from. nullptr when the reader needs no path.
    void (*GiveSourcePath)(Graphic& graphic, const std::filesystem::path& path) = nullptr;
    DrawRule Draw = DrawRule::Plain;
    // The colour the file itself marks transparent (0x00BBGGRR), 0 for none;
    // nullptr for a format that cannot mark one.
    TColor (*MarkedTransparentColor)(const Graphic& graphic) = nullptr;
};

// A factory for FormatDescriptor::Create.
template <typename Reader>
std::unique_ptr<Graphic> CreateGraphic() {
    return std::make_unique<Reader>();
}

}  // namespace tamblor
