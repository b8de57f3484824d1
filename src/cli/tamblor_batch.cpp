// tamblor-batch: shrinks and recompresses image files from the command line,
// as the window does for files dropped with "AUTO" checked. Each image file
// becomes a new JPEG file beside it (or in the output folder); nothing is ever
// overwritten.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/batch_options.h"
#include "cli/batch_pipeline.h"
#include "cli/input_list.h"
#include "imaging/output_place.h"
#include "cli/progress_line.h"
#include "imaging/batch_heap.h"
#include "imaging/perceptual_target.h"
#include "imaging/picture_save.h"
#include "imaging/process_file.h"
#include "writers/output_registry.h"

namespace {

using namespace tamblor;

// Kilobytes rounded up, so that a size within a target never reads as above it.
std::string Kilobytes(uint64_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KB"; }

// What --verbose says of a written output: "quality 83, 197 KB" for the
// plain JPEG output, with the format in front for the others ("WebP,
// quality 80, 12 KB"), how the pixels were kept where no quality applies, and
// after the size ", larger than its source (1901 bytes)" for an output that
// grew and ", tone-mapped from HDR to SDR" for a PQ or HLG source.
// Under a target quality the format always, the distance reached and the
// time the file took: "AVIF, quality 61, distance 1.43, 38 KB, 2.4 s".
std::string VerboseText(const BatchItem& item, const BatchOptions& options) {
    const FileResult& result = item.result;
    std::string how;
    if (result.fromJpegCoefficients)
        how = "the JPEG's own coefficients kept losslessly";
    else if (result.keptSource)
        how = "the source's own pixels";
    else if (result.lossless)
        how = "lossless";
    else
        how = "quality " + std::to_string(result.quality);
    const bool plainJpeg = options.rules.format == JpegOutput().Name && !result.distance;
    if (!plainJpeg && result.format) how = std::string(result.format->DisplayName) + ", " + how;
    if (result.distance) how += ", distance " + FormatDistance(*result.distance);
    how += ", " + Kilobytes(result.bytesOut);
    if (result.distance) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, ", %.1f s", item.seconds);
        how += seconds;
    }
    if (result.Larger()) how += ", larger than its source (" + std::to_string(result.bytesIn) + " bytes)";
    if (result.toneMapped) how += ", tone-mapped from HDR to SDR";
    return how;
}

// The path the output's name is made from: the source, or under the output
// folder the source's path as given or, for a file of a folder given, its
// path below that folder. `makeFolders`: the output folder's subfolders are made.
std::filesystem::path OutputBase(const std::filesystem::path& source, const std::filesystem::path& belowFolder,
                                 const BatchOptions& options, bool makeFolders) {
    if (!options.outputDir) return source;
    const std::filesystem::path& mirrored = belowFolder.empty() ? source : belowFolder;
    return makeFolders ? OutputBaseFor(mirrored, options.outputDir) : OutputBasePath(mirrored, options.outputDir);
}

// Writes one finished item and counts it; returns false when it failed.
bool Deliver(BatchItem& item, const BatchOptions& options, ProgressLine& progress, BatchTotals& totals) {
    FileResult& result = item.result;
    const std::string name = result.source.string();
    if (!item.isImage || result.Skipped()) {
        ++totals.skipped;
        progress.Print(name + ": skipped: " + (item.isImage ? result.skipped : "not an image file"));
        return true;
    }
    if (!result.Failed() && result.damaged && options.strict) {
        result.error = kDamagedSourceText;
    } else if (!result.Failed()) {
        if (result.damaged) progress.Print(name + ": warning: " + kDamagedSourceWarning);
        try {
            WriteEncodedFile(result, OutputBase(result.source, item.belowFolder, options, true));
            for (const std::string& warning : result.warnings) progress.Print(name + ": warning: " + warning);
            ++totals.written;
            if (result.Larger()) ++totals.larger;
            totals.bytesIn += result.bytesIn;
            totals.bytesOut += result.bytesOut;
            if (result.distance) totals.distances.push_back(*result.distance);
            if (!options.quiet) {
                std::printf("%s\n", result.written.c_str());
                std::fflush(stdout);
            }
            if (options.verbose) progress.Print(name + ": " + VerboseText(item, options));
            return true;
        } catch (...) {
            result.error = FailureReason(result.source);
        }
    }
    ++totals.failed;
    progress.Print(name + ": failed: " + result.error);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const BatchOptions options = ParseBatchArguments(argc, argv);
    // Ctrl+C in the middle of a write leaves no temporary file beside the outputs.
    RemoveTemporaryFilesOnSignals();

    // The large pixel buffers stay in the heap between files, for the whole run.
    tamblor::TuneHeapForBatch(tamblor::BatchThreads::Several);

    std::unique_ptr<InputList> inputs;
    try {
        inputs = std::make_unique<InputList>(options.files, options.filesFrom.value_or(""), options.nullSeparated,
                                             options.shardIndex, options.shardCount);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tamblor-batch: %s\n", e.what());
        return 2;
    }

    const bool onTerminal = isatty(STDERR_FILENO) == 1;
    ProgressLine progress(stderr, onTerminal, inputs->KnownTotal());
    BatchTotals totals;
    bool anyFailed = false;
    {
        BatchPipeline pipeline(*inputs, options.jobs, [&options](const BatchInput& input) {
            const std::filesystem::path& path = input.source;
            if (std::optional<FileResult> skipped =
                    SkippedAsConverted(path, OutputBase(path, input.belowFolder, options, false), options.rules))
                return std::move(*skipped);
            try {
                return Recompress(path, options.maxSize, options.quality, options.rules);
            } catch (const ETargetUnreachable& e) {
                throw std::runtime_error(std::string(e.what()) + "; try a smaller --max");
            } catch (const EPerceptualOverSize& e) {
                throw std::runtime_error(std::string(e.what()) +
                                         "; try a smaller --max, a larger --target-size or a looser --target-quality");
            }
        });
        try {
            while (std::optional<BatchItem> item = pipeline.Take()) {
                if (!Deliver(*item, options, progress, totals)) anyFailed = true;
                progress.Advance();
            }
        } catch (const std::exception& e) {
            progress.Print(std::string("tamblor-batch: ") + e.what());
            anyFailed = true;
        }
    }
    progress.Clear();
    // Under a target quality --verbose ends with the summary and its median
    // distance in a log too.
    const bool verboseTarget = options.verbose && options.rules.targetDistance > 0;
    if (onTerminal || verboseTarget) std::fprintf(stderr, "%s\n", SummaryText(totals).c_str());
    return anyFailed ? 1 : 0;
}
