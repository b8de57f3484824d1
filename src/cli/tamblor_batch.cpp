// tamblor-batch: shrinks and recompresses image files from the command line,
// as the window does for files dropped with "AUTO" checked. Each image file
// becomes a new JPEG file beside it; nothing is ever overwritten.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/format_table.h"
#include "imaging/batch_heap.h"
#include "imaging/picture_save.h"
#include "imaging/process_file.h"

namespace {

using tamblor::DescribeCurrentException;

constexpr const char* kProgram = "tamblor-batch";
constexpr int kDefaultMax = 500;
constexpr int kDefaultQuality = 90;
constexpr int kLimitMax = 4000;
constexpr int kLimitQuality = 100;
constexpr int kLimitJobs = 256;

struct Options {
    int maxSize = kDefaultMax;
    int quality = kDefaultQuality;
    int jobs = 0;  // 0: one per core
    std::vector<std::filesystem::path> files;
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s [--max N] [--quality Q] [--jobs J] FILE...\n"
                 "Resizes each image FILE so that its longer side is N pixels and writes it\n"
                 "as a new JPEG file beside it (FILE with the extension .jpg, or the first\n"
                 "free name FILE[1].jpg, FILE[2].jpg, ...). No file is ever overwritten.\n"
                 "Files that are not image files (by extension) are skipped.\n"
                 "\n"
                 "Options:\n"
                 "  --max N       longer side in pixels, 0..%d (default %d; 0 keeps the size)\n"
                 "  --quality Q   JPEG quality, 0..%d (default %d; 0 means %d)\n"
                 "  --jobs J      files processed at once, 1..%d (default: number of cores);\n"
                 "                the outputs are those of a run with --jobs 1\n"
                 "  --help        show this help and exit\n"
                 "  --version     show the version and exit\n"
                 "  --            end of options (for file names that begin with '-')\n"
                 "\n"
                 "Each written path is printed on standard output; each skipped or failed\n"
                 "file gets one line with the reason on standard error.\n"
                 "Exit status: 0 when every image file was written, 1 when any failed,\n"
                 "2 on bad usage.\n",
                 kProgram, kLimitMax, kDefaultMax, kLimitQuality, kDefaultQuality, kDefaultQuality, kLimitJobs);
}

[[noreturn]] void UsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(), kProgram);
    std::exit(2);
}

// A decimal number within 0..limit, digits only.
std::optional<int> ParseCount(const std::string& text, int limit) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > limit) return std::nullopt;
    return value;
}

int ParseOptionValue(const std::string& option, const std::string& text, int minimum, int limit) {
    const auto value = ParseCount(text, limit);
    if (!value || *value < minimum)
        UsageError("invalid value '" + text + "' for " + option + " (expected " + std::to_string(minimum) + ".." +
                   std::to_string(limit) + ")");
    return *value;
}

Options ParseArguments(int argc, char** argv) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            std::exit(0);
        }
        if (arg == "--version") {
            std::printf("%s (The Image Tamblor) %s\n", kProgram, TAMBLOR_VERSION);
            std::exit(0);
        }
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        struct ValueOption {
            const char* name;
            int* target;
            int minimum;
            int limit;
        } valueOptions[] = {{"--max", &options.maxSize, 0, kLimitMax},
                            {"--quality", &options.quality, 0, kLimitQuality},
                            {"--jobs", &options.jobs, 1, kLimitJobs}};
        bool known = false;
        for (const ValueOption& option : valueOptions) {
            if (name != option.name) continue;
            known = true;
            std::string value;
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                UsageError("option " + name + " needs a value");
            }
            *option.target = ParseOptionValue(name, value, option.minimum, option.limit);
        }
        if (!known) UsageError("unknown option '" + arg + "'");
    }
    if (options.files.empty()) UsageError("no files given");
    if (options.jobs == 0) options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return options;
}

// Outcome of the parallel part for one image file.
struct Encoded {
    bool done = false;
    bool failed = false;
    std::vector<uint8_t> jpeg;
    std::string error;
};

// Decodes, fits and encodes the image files on `jobs` threads, at most a few
// files ahead of the writer, and hands the results over in argument order.
class Pipeline {
  public:
    Pipeline(const std::vector<std::filesystem::path>& images, const Options& options)
        : images_(images), options_(options), results_(images.size()), window_(static_cast<size_t>(options.jobs) * 2) {
        const int threads = std::min<int>(options.jobs, static_cast<int>(images.size()));
        for (int t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
    }
    ~Pipeline() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    // Waits for image `index` (taken in order) and moves its result out.
    Encoded Take(size_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return results_[index].done; });
        Encoded result = std::move(results_[index]);
        results_[index] = Encoded{};
        taken_ = index + 1;
        changed_.notify_all();
        return result;
    }

  private:
    void Work() {
        for (;;) {
            size_t index;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || next_ < std::min(images_.size(), taken_ + window_); });
                if (stopping_ || next_ >= images_.size()) return;
                index = next_++;
            }
            Encoded result;
            try {
                result.jpeg = tamblor::RecompressFile(images_[index], options_.maxSize, options_.quality);
            } catch (...) {
                result.failed = true;
                result.error = DescribeCurrentException();
            }
            result.done = true;
            {
                std::lock_guard lock(mutex_);
                results_[index] = std::move(result);
            }
            changed_.notify_all();
        }
    }

    const std::vector<std::filesystem::path>& images_;
    const Options& options_;
    std::vector<Encoded> results_;
    const size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;
    size_t taken_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

void ReportFailure(const std::filesystem::path& path, const std::string& reason) {
    std::fprintf(stderr, "%s: failed: %s\n", path.c_str(), reason.c_str());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseArguments(argc, argv);
    // Ctrl+C in the middle of a write leaves no temporary file beside the outputs.
    tamblor::RemoveTemporaryFilesOnSignals();

    // The large pixel buffers stay in the heap between files, for the whole run.
    tamblor::TuneHeapForBatch(tamblor::BatchThreads::Several);

    std::vector<std::filesystem::path> images;
    std::vector<bool> isImage(options.files.size());
    for (size_t i = 0; i < options.files.size(); ++i) {
        isImage[i] = tamblor::IsImageFile(options.files[i]);
        if (isImage[i]) images.push_back(options.files[i]);
    }

    bool anyFailed = false;
    Pipeline pipeline(images, options);
    size_t imageIndex = 0;
    for (size_t i = 0; i < options.files.size(); ++i) {
        const std::filesystem::path& path = options.files[i];
        if (!isImage[i]) {
            std::fprintf(stderr, "%s: skipped: not an image file\n", path.c_str());
            std::fflush(stderr);
            continue;
        }
        Encoded encoded = pipeline.Take(imageIndex++);
        if (encoded.failed) {
            ReportFailure(path, encoded.error);
            anyFailed = true;
            continue;
        }
        try {
            const std::filesystem::path written = tamblor::WriteProcessedFile(path, encoded.jpeg);
            std::printf("%s\n", written.c_str());
            std::fflush(stdout);
        } catch (...) {
            ReportFailure(path, DescribeCurrentException());
            anyFailed = true;
        }
    }
    return anyFailed ? 1 : 0;
}
