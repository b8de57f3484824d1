// Which files are images, and which reader reads each of them: the program's
// own extension table and the registered-format list with its mask, all read
// from the readers' descriptors in the format registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "graphics/format_descriptor.h"

namespace tamblor {

// A reader class (its descriptor: class name, factory, extensions, magic test
// and loading rules), or nullptr for none.
using TGraphicClass = const FormatDescriptor*;

// One line of the format registry: a reader and the part of its extensions
// it registers there (all of them unless `First` and `Count` say otherwise).
struct FormatRegistration {
    TGraphicClass Format;
    size_t First = 0;
    size_t Count = SIZE_MAX;
};

// The format registry, in registration order (format_registry.cpp).
std::span<const FormatRegistration> FormatRegistrations();

// The registrations of formats read beyond the original list, after it
// (format_registry.cpp). Their extensions are image files (IsImageFile,
// FindRegisteredClass, ImageFileMask) and their readers take part in content
// recognition, but RegisteredFormats() and RegisteredFormatMask() stay the
// original list and mask.
std::span<const FormatRegistration> AddedFormatRegistrations();

// One entry of the registered-format list.
struct RegisteredFormat {
    const char* Extension;    // lower case, without the dot; may be empty
    const char* Description;  // for file dialogs
    TGraphicClass Class;
};

// True when the path's extension (ExtractFileExtension) is ".jpg" in any case:
// the files whose bytes are kept as the JPEG stream.
bool HasJpgExtension(const std::filesystem::path& path);

// The reader of the program's own extension table for the path's extension
// (letters compared without regard to case), or nullptr.
TGraphicClass GraphicClassForExtension(const std::filesystem::path& path);

// The extensions of the program's own table, with the dot, in registry order.
std::vector<std::string> OwnTableExtensions();

// The registered-format list, in registration order (50 entries).
const std::vector<RegisteredFormat>& RegisteredFormats();

// The formats read beyond the original list, in registration order.
const std::vector<RegisteredFormat>& AddedFormats();

// Every registered reader once, in the order of its first registration (the
// original list, then the added formats).
const std::vector<TGraphicClass>& RegisteredReaders();

// The readers that recognise their files by content, in the order content
// recognition tries them (their RecognitionRank).
const std::vector<TGraphicClass>& ReadersByContent();

// The registered reader whose class name the graphic has, or nullptr.
TGraphicClass GraphicClassOf(const Graphic& graphic);

// The reader for an extension (without the dot) from the registered-format
// list and the added formats: compared in lower case, the last registration
// wins. nullptr when none.
TGraphicClass FindRegisteredClass(const std::string& extension);

// "*.png;*.gif;...;*.bmp": the registered extensions from the last entry to the
// first, entries without an extension left out.
std::string RegisteredFormatMask();

// RegisteredFormatMask() with the added formats' extensions before it, last
// first ("*.avif;*.hif;...;*.png;...;*.bmp"): every extension read.
std::string ImageFileMask();

// True when the path's extension, upper-cased, occurs anywhere inside the
// upper-cased RegisteredFormatMask() (a plain substring test: ".jp" and ".g"
// count too), or is one of the added formats' extensions (a whole match).
bool IsImageFile(const std::filesystem::path& path);

}  // namespace tamblor
