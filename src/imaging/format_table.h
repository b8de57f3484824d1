// Which files are images, and which reader reads each of them: the program's
// own extension table and the registered-format list with its mask.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "graphics/graphic.h"

namespace tamblor {

// A reader class: its class name and a factory for a new, empty graphic of it.
struct GraphicClassInfo {
    const char* ClassName;
    std::unique_ptr<Graphic> (*Create)();
};
// A reader class, or nullptr for none.
using TGraphicClass = const GraphicClassInfo*;

// One entry of the registered-format list.
struct RegisteredFormat {
    const char* Extension;    // lower case, without the dot; may be empty
    const char* Description;  // for file dialogs
    TGraphicClass Class;
};

// The text from the last dot of the path to its end, dot included, when no '/'
// follows that dot; otherwise empty. "/a.b/photo.JPG" gives ".JPG".
std::string ExtensionOfPath(const std::filesystem::path& path);

// The reader of the program's own extension table for the path's extension
// (letters compared without regard to case), or nullptr.
TGraphicClass GraphicClassForExtension(const std::filesystem::path& path);

// The registered-format list, in registration order (50 entries).
const std::vector<RegisteredFormat>& RegisteredFormats();

// The reader for an extension (without the dot) from the registered-format
// list: compared in lower case, the last registration wins. nullptr when none.
TGraphicClass FindRegisteredClass(const std::string& extension);

// "*.png;*.gif;...;*.bmp": the registered extensions from the last entry to the
// first, entries without an extension left out.
std::string RegisteredFormatMask();

// True when the path's extension, upper-cased, occurs anywhere inside the
// upper-cased mask (a plain substring test: ".jp" and ".g" count too).
bool IsImageFile(const std::filesystem::path& path);

}  // namespace tamblor
