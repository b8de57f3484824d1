/*
 * Turns the two registration lists into the lookups that pick a graphic class by file extension,
 * by content or by class name, and into the masks for image files. Each table is built from the
 * lists on first use, kept in a function-local static and handed out by reference afterwards. List
 * order carries meaning throughout: where an extension is registered twice, the later line wins,
 * and the added formats are searched before the others.
 */
#include "imaging/format_table.h"

#include <algorithm>
#include <cstring>

#include "imaging/output_names.h"

namespace tamblor {
namespace {

// Only ASCII letters change; other bytes pass through, so the result does not depend on the
// locale.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameTextIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    // Equal only if both texts ended together: ".jp" against ".jpg" leaves the loop at i = 3 with
    // 'g' still unread, so it is no match.
    return i == a.size() && !b[i];
}

// The extensions a registration line registers.
std::span<const FormatExtension> ExtensionsOf(const FormatRegistration& line) {
    const std::span<const FormatExtension> all = line.Format->Extensions;
    // Clamping First before the subtraction keeps size() - first from wrapping round. With 3
    // extensions, First 1 and Count SIZE_MAX, the result is the last 2; a First past the end gives
    // an empty span.
    const size_t first = std::min(line.First, all.size());
    return all.subspan(first, std::min(line.Count, all.size() - first));
}

struct OwnTableEntry {
    std::string extension;  // with the dot
    TGraphicClass graphicClass;
};

const std::vector<OwnTableEntry>& OwnTable() {
    static const std::vector<OwnTableEntry> table = [] {
        std::vector<OwnTableEntry> entries;
        for (const FormatRegistration& line : FormatRegistrations())
            for (const FormatExtension& e : ExtensionsOf(line))
                if (e.InOwnTable) entries.push_back({std::string(".") + e.Extension, line.Format});
        return entries;
    }();
    return table;
}

}  // namespace

bool HasJpgExtension(const std::filesystem::path& path) {
    return SameTextIgnoringCase(ExtractFileExtension(path), ".jpg");
}

TGraphicClass GraphicClassForExtension(const std::filesystem::path& path) {
    const std::string extension = ExtractFileExtension(path);
    TGraphicClass result = nullptr;
    // No early exit on a match, so the last matching entry decides.
    for (const OwnTableEntry& entry : OwnTable())
        if (SameTextIgnoringCase(extension, entry.extension.c_str())) result = entry.graphicClass;
    return result;
}

std::vector<std::string> OwnTableExtensions() {
    std::vector<std::string> extensions;
    for (const OwnTableEntry& entry : OwnTable()) extensions.push_back(entry.extension);
    return extensions;
}

const std::vector<RegisteredFormat>& RegisteredFormats() {
    static const std::vector<RegisteredFormat> formats = [] {
        std::vector<RegisteredFormat> list;
        for (const FormatRegistration& line : FormatRegistrations())
            for (const FormatExtension& e : ExtensionsOf(line))
                list.push_back({e.Extension, e.Description, line.Format});
        return list;
    }();
    return formats;
}

const std::vector<RegisteredFormat>& AddedFormats() {
    static const std::vector<RegisteredFormat> formats = [] {
        std::vector<RegisteredFormat> list;
        for (const FormatRegistration& line : AddedFormatRegistrations())
            for (const FormatExtension& e : ExtensionsOf(line))
                list.push_back({e.Extension, e.Description, line.Format});
        return list;
    }();
    return formats;
}

const std::vector<TGraphicClass>& RegisteredReaders() {
    static const std::vector<TGraphicClass> readers = [] {
        std::vector<TGraphicClass> list;
        // Readers keep the place of their first registration, so one that is listed twice, or in
        // both lists, appears once.
        for (auto lines : {FormatRegistrations(), AddedFormatRegistrations()})
            for (const FormatRegistration& line : lines)
                if (std::find(list.begin(), list.end(), line.Format) == list.end()) list.push_back(line.Format);
        return list;
    }();
    return readers;
}

const std::vector<TGraphicClass>& ReadersByContent() {
    static const std::vector<TGraphicClass> readers = [] {
        std::vector<TGraphicClass> list;
        for (TGraphicClass reader : RegisteredReaders())
            if (reader->CanRead) list.push_back(reader);
        // The sort must be stable: readers of equal rank stay in registration order. Lower ranks
        // come first.
        std::stable_sort(list.begin(), list.end(),
                         [](TGraphicClass a, TGraphicClass b) { return a->RecognitionRank < b->RecognitionRank; });
        return list;
    }();
    return readers;
}

TGraphicClass GraphicClassOf(const Graphic& graphic) {
    const char* name = graphic.ClassName();
    for (TGraphicClass reader : RegisteredReaders())
        if (std::strcmp(reader->ClassName, name) == 0) return reader;
    return nullptr;
}

// Takes the extension without its dot. Only the argument is lowered, so a listed extension must be
// in lower case to be found here.
TGraphicClass FindRegisteredClass(const std::string& extension) {
    std::string wanted = extension;
    for (char& c : wanted) c = AsciiLower(c);
    for (const auto* formats : {&AddedFormats(), &RegisteredFormats()})
        for (auto it = formats->rbegin(); it != formats->rend(); ++it)
            if (wanted == it->Extension) return it->Class;
    return nullptr;
}

std::string RegisteredFormatMask() {
    std::string mask;
    const auto& formats = RegisteredFormats();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        // An empty extension would add a bare "*." to the mask.
        if (!*it->Extension) continue;
        if (!mask.empty()) mask += ';';
        mask += "*.";
        mask += it->Extension;
    }
    return mask;
}

std::string ImageFileMask() {
    std::string mask;
    const auto& added = AddedFormats();
    // Each added pattern brings its own ';', which joins it to the registered mask appended at the
    // end.
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
        if (!*it->Extension) continue;
        mask += "*.";
        mask += it->Extension;
        mask += ';';
    }
    return mask + RegisteredFormatMask();
}

bool IsImageFile(const std::filesystem::path& path) {
    std::string extension = ExtractFileExtension(path);
    // Needed before the search below, since find() reports an empty string at position 0 of
    // whatever mask it is given; it also keeps substr(1) within range.
    if (extension.empty()) return false;
    for (const RegisteredFormat& format : AddedFormats())
        if (*format.Extension && SameTextIgnoringCase(extension.substr(1), format.Extension)) return true;
    std::string mask = RegisteredFormatMask();
    // find() is case-sensitive, so both sides are raised to upper case first.
    for (char& c : extension) c = AsciiUpper(c);
    for (char& c : mask) c = AsciiUpper(c);
    return mask.find(extension) != std::string::npos;
}

}  // namespace tamblor
