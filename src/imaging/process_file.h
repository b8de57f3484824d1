// Batch processing of one file: load, fit to a maximum size, recompress as
// JPEG and write the result as a new file beside the source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "graphics/errors.h"  // the errors thrown, and DescribeCurrentException for the callers
#include "imaging/compress_rules.h"
#include "writers/output_format.h"

namespace tamblor {

// Processes `path`: maxSize 0 keeps the pixel size, quality 0 keeps the default
// 90 (otherwise its low 8 bits are used). The output is the source path with the
// extension ".jpg", made unique; nothing is ever overwritten. Returns true when
// the output was written. Every error is caught: its text goes to `error` and
// no output is left. `output` receives the written path.
// `rules`: see Recompress; the defaults give the plain output.
bool ProcessFile(const std::filesystem::path& path, int maxSize, int quality, std::string* error = nullptr,
                 std::filesystem::path* output = nullptr, const CompressRules& rules = {});

// What Recompress made of one file.
struct RecompressResult {
    std::vector<uint8_t> jpeg;  // the output stream
    // The quality it was encoded at, 1..100; 0 when the never-larger rule kept
    // the source's own pixels instead.
    int quality = 0;
    // The source is a JPEG whose data is damaged or cut short: the codec
    // filled what it could not read with gray.
    bool damaged = false;
    // The output's format (the output registry's descriptor) and the
    // extension it is named with, dot included: the format's own, or the
    // source's when the never-larger rule kept the source's bytes.
    const OutputFormat* format = nullptr;
    std::string extension = ".jpg";
    // Lossless output (quality is then 0): a lossless encode, or a JPEG XL
    // that keeps a JPEG source's own coefficients (fromJpegCoefficients).
    bool lossless = false;
    bool fromJpegCoefficients = false;
};

// Loads, fits and encodes under the user's rules (all off: the plain output,
// byte for byte):
// - noEnlarge: a picture whose longer side is at most maxSize keeps its size
//   (it is still re-encoded);
// - targetSize: the highest quality whose output fits, searched on the fitted
//   bitmap (`quality` is then not used); the output is then baseline, also for
//   a progressive source (progressive under optimize); throws
//   ETargetUnreachable when even quality 1 is too big;
// - optimize: optimised Huffman tables and a progressive scan script;
// - neverLarger, keepMetadata: see CompressRules;
// - fast: see RecompressFile;
// - format, effort, lossless: the output format (OutputFormatFor). JPEG is the
//   path above, byte for byte. Other formats take the picture with its alpha
//   (premultiplied when resized) through EncodeFitted; the target size
//   bisects that format's quality; never-larger keeps a source the registry
//   writes (or a JPEG, as above) under its own extension when it needs no
//   resize and the new file would not be smaller. JPEG XL of a JPEG source
//   that needs no resize and no turn keeps its coefficients (JxlFromJpeg).
// Throws on failure.
RecompressResult Recompress(const std::filesystem::path& path, int maxSize, int quality, const CompressRules& rules);

// The two halves of ProcessFile, for callers that run the first in parallel.
//
// Loads, fits and encodes: returns the output's JPEG stream. A ".jpg" source is
// decoded once from its own bytes and keeps its progressive setting. Throws on
// failure.
// `fast`: a ".jpg" source that is fitted (maxSize not 0) is decoded at the
// largest DCT reduction (1/8, 1/4 or 1/2) that keeps it at least as large as its
// fitted size, then resampled to that size: a close look-alike of the exact
// output for a fraction of the decode. Other sources take the exact path.
std::vector<uint8_t> RecompressFile(const std::filesystem::path& path, int maxSize, int quality, bool fast = false);
// Writes the stream as a new file under the first free name for the source
// path with `extension` (the result's); returns that name. Throws on failure.
std::filesystem::path WriteProcessedFile(const std::filesystem::path& source, std::span<const uint8_t> jpeg,
                                         const std::string& extension = ".jpg");

}  // namespace tamblor
