// The output registry: one line per output format. A new format is its
// writer's two files (defining k<Name>Output) and one line below; the build
// gives every writer file's descriptor a fuzz target of its own.
#include "writers/output_registry.h"

#include <array>

#include "writers/avif_writer.h"
#include "writers/jxl_writer.h"
#include "writers/png_writer.h"
#include "writers/webp_writer.h"

namespace tamblor {
namespace {

constexpr const char* kJpegExtensions[] = {"jpg", "jpeg", "jpe", "jfif"};

// JPEG output is the program's original path: TJPEGImage encodes the fitted
// picture over white (imaging/), so this descriptor has no encoder.
const OutputFormat kJpegOutput{.Name = "jpeg",
                               .DisplayName = "JPEG",
                               .Extension = ".jpg",
                               .MimeType = "image/jpeg",
                               .SourceExtensions = kJpegExtensions,
                               .HoldsAlpha = false,
                               .HasLossless = false,
                               .HasLossy = true,
                               .QualityApplies = true,
                               .EffortApplies = false,
                               .Encode = nullptr};

constexpr std::array kOutputs = {
    &kJpegOutput, &kWebpOutput, &kAvifOutput, &kJxlOutput, &kPngOutput,
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

}  // namespace

std::span<const OutputFormat* const> OutputFormats() { return kOutputs; }

const OutputFormat* FindOutputFormat(std::string_view name) {
    for (const OutputFormat* format : kOutputs)
        if (SameText(name, format->Name)) return format;
    return nullptr;
}

const OutputFormat* OutputFormatOfExtension(std::string_view extension) {
    if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    if (extension.empty()) return nullptr;
    for (const OutputFormat* format : kOutputs)
        for (const char* known : format->SourceExtensions)
            if (SameText(extension, known)) return format;
    return nullptr;
}

const OutputFormat& JpegOutput() { return kJpegOutput; }

std::string OutputFormatNames(std::string_view separator) {
    std::string names;
    for (const OutputFormat* format : kOutputs) {
        if (!names.empty()) names += separator;
        names += format->Name;
    }
    return names;
}

}  // namespace tamblor
