// Batch processing of one file: load, fit to a maximum size, recompress (as
// JPEG, or in the output format the rules name) and write the result as a new
// file, and what became of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graphics/errors.h"  // the errors thrown, and DescribeCurrentException for the callers
#include "imaging/compress_rules.h"
#include "imaging/picture_save.h"
#include "writers/output_format.h"

namespace tamblor {

// A JPEG source whose data is damaged or cut short: the codec filled what it
// could not read with grey. The front ends' words for it, as a failure and as
// the warning beside a written output.
inline constexpr const char* kDamagedSourceText = "the JPEG data is damaged or incomplete";
inline constexpr const char* kDamagedSourceWarning = "the JPEG data is damaged or incomplete; the missing part is grey";
// Why a source is skipped under CompressRules::skipConverted.
inline constexpr const char* kAlreadyConvertedText = "already converted";
// The warning beside an output that could not get its source's dates, before the reason.
inline constexpr const char* kDatesNotKeptWarning = "dates not kept: ";

// What became of one file: the output made of it and where it went, or why
// there is none.
struct FileResult {
    std::filesystem::path source;
    // The new file; empty until it is written.
    std::filesystem::path written;
    // The source file's size and the output's.
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    // The output's format (the output registry's descriptor; none until it is
    // encoded) and the extension it is named with, dot included: the format's
    // own, or the source's when the never-larger rule kept the source's bytes.
    const OutputFormat* format = nullptr;
    std::string extension = ".jpg";
    // The quality it was encoded at, 1..100; 0 when lossless or keptSource.
    int quality = 0;
    // The source is a JPEG whose data is damaged or cut short (kDamagedSourceWarning).
    bool damaged = false;
    // The source is a high dynamic range picture (PQ or HLG) that was
    // tone-mapped to SDR.
    bool toneMapped = false;
    // The never-larger rule kept the source's own pixels: its own bytes, or a
    // JPEG's coefficients re-coded, not a new encode.
    bool keptSource = false;
    // Lossless output: a lossless encode, or a JPEG XL that keeps a JPEG
    // source's own coefficients (fromJpegCoefficients).
    bool lossless = false;
    bool fromJpegCoefficients = false;
    // Under a target distance: the Butteraugli distance the output reached
    // (the worse of over white and over black; 0 for lossless pixels).
    std::optional<double> distance;
    // Why it failed, without the source's name (the front ends put it in
    // front); empty when it did not fail.
    std::string error;
    // The output's bytes, from the encode until they are written.
    std::vector<uint8_t> encoded;
    // Why it was skipped without an output and without failing
    // (kAlreadyConvertedText); empty otherwise.
    std::string skipped;
    // An earlier output of the source, for a result skipped as already converted.
    std::filesystem::path earlierOutput;
    // Under keepDates: the source's dates, read before it was opened, which
    // the output gets.
    std::optional<FileDates> sourceDates;
    // What went wrong beside a written output, without the source's name
    // ("dates not kept: Operation not permitted"); kDamagedSourceWarning is
    // the `damaged` flag's.
    std::vector<std::string> warnings;

    bool Failed() const { return !error.empty(); }
    bool Skipped() const { return !skipped.empty(); }
    // The output was written and has more bytes than its source.
    bool Larger() const { return !written.empty() && bytesOut > bytesIn; }
};

// Processes `path` and writes the output beside it, marked as an output of
// `path` (imaging/output_marks.h): maxSize 0 keeps the pixel
// size, quality 0 keeps the default 90 (otherwise its low 8 bits are used). The
// output is the source path with the output's extension, made unique; nothing
// is ever overwritten. Every error is caught: it fails with the reason in the
// result's `error` and no output is left.
// `rules`: see Recompress; the defaults give the plain JPEG output.
FileResult ProcessFile(const std::filesystem::path& path, int maxSize, int quality, const CompressRules& rules = {});

// Where ProcessFile writes: beside the source (no folder, the default), or in
// `folder` under `mirrored`, the source's path relative to the folder a batch
// was given (OutputBaseFor: its folders are made there).
struct OutputPlace {
    std::optional<std::filesystem::path> folder;
    std::filesystem::path mirrored;
};
// ProcessFile with the output put in `place`; a folder that cannot be made
// fails the file like any other error.
FileResult ProcessFile(const std::filesystem::path& path, int maxSize, int quality, const CompressRules& rules,
                       const OutputPlace& place);

// The two halves of ProcessFile, for callers that run the first in parallel or
// write elsewhere. Both throw on failure; FailureReason gives the text for the
// result.
//
// Loads, fits and encodes under the user's rules (all off: the plain output,
// byte for byte); the result holds the encoded bytes, nothing is written. A
// ".jpg" source is decoded once from its own bytes and keeps its progressive
// setting. A reader's error text does not name the file.
// - noEnlarge: a picture whose longer side is at most maxSize keeps its size
//   (it is still re-encoded);
// - targetSize: the highest quality whose output fits, searched on the fitted
//   bitmap (`quality` is then not used); the output is then baseline, also for
//   a progressive source (progressive under optimize); throws
//   ETargetUnreachable when even quality 1 is too big;
// - optimize: optimised Huffman tables and a progressive scan script;
// - neverLarger, keepMetadata: see CompressRules;
// - fast: a ".jpg" source that is fitted (maxSize not 0) is decoded at the
//   largest DCT reduction (1/8, 1/4 or 1/2) that keeps it at least as large as
//   its fitted size, then resampled to that size: a close look-alike of the
//   exact output for a fraction of the decode. Other sources take the exact path.
// - format, effort, lossless: the output format (OutputFormatFor). JPEG is the
//   path above, byte for byte. Other formats take the picture with its alpha
//   (premultiplied when resized) through EncodeFitted; the target size
//   bisects that format's quality; never-larger keeps a source the registry
//   writes (or a JPEG, as above) under its own extension when it needs no
//   resize and the new file would not be smaller. JPEG XL of a JPEG source
//   that needs no resize and no turn keeps its coefficients (JxlFromJpeg).
// - targetDistance: the format's lowest quality whose output, read back as
//   its reference decoder reads it, is within the Butteraugli distance of the
//   fitted picture (EncodeForPerceptualTarget; `quality` is then not used;
//   JPEG baseline as under targetSize); with targetSize both must hold, else
//   EPerceptualOverSize. JPEG XL of a JPEG's own coefficients (distance 0) is
//   taken when it is smaller than the search's output. Format kSmallestFormat:
//   the smallest passing output of SmallestFormatsFor, under its extension.
FileResult Recompress(const std::filesystem::path& path, int maxSize, int quality, const CompressRules& rules);
// Writes the encoded bytes as a new file under the first free name for `base`
// with the result's extension (`base` is the source path for an output beside
// it) and sets `written`. The file is marked as an output of the result's
// source and, when Recompress read `sourceDates`, gets those dates; where the
// file system refuses them a warning is added and the file is still written.
void WriteEncodedFile(FileResult& result, const std::filesystem::path& base);

// Under rules.skipConverted, a result skipped as kAlreadyConvertedText when an
// earlier output of `path` exists where its output would go (`outputBase`,
// see WriteEncodedFile; EarlierOutputOf). Cheap: nothing is decoded.
std::optional<FileResult> SkippedAsConverted(const std::filesystem::path& path, const std::filesystem::path& outputBase,
                                             const CompressRules& rules);

// The reason for the error being handled, for use inside a catch block around
// either half: the error's text (DescribeCurrentException), without the name of
// `source` where the text would repeat it.
std::string FailureReason(const std::filesystem::path& source);

}  // namespace tamblor
