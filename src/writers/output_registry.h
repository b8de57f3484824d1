// The output registry: every format the program writes, JPEG first (the
// default). --format, the settings key, the naming rule's extension, the
// window's format choice and the writer fuzz targets are read from it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "writers/output_format.h"

namespace tamblor {

// Every output format, in the order they are offered; JPEG first.
std::span<const OutputFormat* const> OutputFormats();

// The format with this --format name (compared without regard to ASCII case);
// nullptr when there is none.
const OutputFormat* FindOutputFormat(std::string_view name);

// The format a source file with this extension (with or without the dot, any
// ASCII case) is already in; nullptr when the program does not write it.
const OutputFormat* OutputFormatOfExtension(std::string_view extension);

// JPEG: the default output, written by TJPEGImage (its Encode is nullptr).
const OutputFormat& JpegOutput();

// The --format names joined by `separator` ("jpeg|webp|avif|jxl|png").
std::string OutputFormatNames(std::string_view separator);

}  // namespace tamblor
