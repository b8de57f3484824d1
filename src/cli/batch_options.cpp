/*
 * Turns the command line into a BatchOptions. One pass from left to right stores each option as it
 * is met, so a repeated option with a value replaces the earlier one, while file names add up.
 * Checks that depend on several options wait until the pass is over, which lets options come in
 * any order. Wrong usage does not return to the caller: it prints one message and ends the process
 * with status 2, and help and version end it with status 0.
 */
#include "cli/batch_options.h"

#include "imaging/output_encode.h"
#include "imaging/perceptual_target.h"
#include "writers/output_registry.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tamblor {

namespace {

constexpr const char* kProgram = "tamblor-batch";
// Used both for checking --jobs and in the help text, so the two agree when it changes.
constexpr int kLimitJobs = 256;
// Bounds both numbers of K/N. Its seven digits stay below the nine that ParseCount accepts; a
// limit with more digits than that could never be reached.
constexpr int kLimitShards = 1000000;

// The values after the text must follow its % markers in number, order and type, because fprintf
// cannot check them and a mismatch is undefined behaviour. Each example line takes one more
// kProgram at the end of the list. A literal percent sign in the text would have to be written as
// %%. The limits and defaults are passed in rather than typed, so the help follows the constants.
void PrintUsage(std::FILE* out, const BatchOptions& defaults) {
    std::fprintf(out,
                 "Usage: %s [OPTION]... FILE|FOLDER...\n"
                 "       %s [OPTION]... --files-from LIST [FILE|FOLDER]...\n"
                 "Resizes each image FILE so that its longer side is N pixels and writes it\n"
                 "as a new JPEG file beside it (FILE with the extension .jpg, or the first\n"
                 "free name FILE[1].jpg, FILE[2].jpg, ...), or in the format --format names\n"
                 "with that format's extension. No file is ever overwritten.\n"
                 "Files that are not image files (by extension) are skipped. A FOLDER stands\n"
                 "for the image files in it and its subfolders, sorted by path; hidden files\n"
                 "and folders, folder links and the program's own outputs are left out.\n"
                 "Each output is marked as the output of its source (an extended attribute\n"
                 "user.tamblor.source, or a line in a hidden .tamblor-outputs file in its\n"
                 "folder where the file system has no such attributes); a file named on its\n"
                 "own is converted even when it is an output.\n"
                 "\n"
                 "Options:\n"
                 "  --max N            longer side in pixels, 0..%d (default %d; 0 keeps the size)\n"
                 "  --quality Q        quality, 0..%d (default %d; 0 means %d); the same 1..100\n"
                 "                     scale for every lossy format\n"
                 "  --format F         output format: %s (default jpeg);\n"
                 "                     'same' keeps each file's own format where it is one of\n"
                 "                     these, else JPEG; transparency is kept except in JPEG;\n"
                 "                     'smallest' (with --target-quality) writes each file in\n"
                 "                     the format whose passing output is the smallest (JPEG\n"
                 "                     only for pictures without transparency)\n"
                 "  --formats LIST     the formats 'smallest' tries, a comma list of\n"
                 "                     %s (default: all of them)\n"
                 "  --target-quality L the lowest quality whose output still looks like the\n"
                 "                     resized picture: a Butteraugli distance of at most\n"
                 "                     lossless-looking (1.0), high (1.5), web (2.5) or a\n"
                 "                     number 0.3..10 (smaller is closer); --quality is not used\n"
                 "  --effort E         encoder effort 1 (fastest) .. 9 (smallest file) for WebP,\n"
                 "                     AVIF, JPEG XL and PNG (default: each format's own)\n"
                 "  --lossless         lossless WebP or JPEG XL (PNG always is; not for AVIF\n"
                 "                     or JPEG)\n"
                 "  --jobs J           files processed at once, 1..%d (default: number of cores);\n"
                 "                     the outputs are those of a run with --jobs 1\n"
                 "  --files-from LIST  also process the files and folders named in LIST, one per\n"
                 "                     line (LIST '-' is standard input), after the arguments\n"
                 "  --null             names in LIST end with a NUL byte (find -print0)\n"
                 "  --output-dir DIR   write the outputs into DIR (which must exist) instead of\n"
                 "                     beside the sources; a relative source path keeps its\n"
                 "                     folders under DIR, a FOLDER's files the subfolders\n"
                 "                     below the FOLDER\n"
                 "  --shard K/N        process only the inputs whose 0-based position modulo N\n"
                 "                     is K (0 <= K < N), for splitting one list over N runs\n"
                 "  --fast             decode JPEG files at a reduced size (1/2, 1/4 or 1/8) that is\n"
                 "                     still at least the output size, then resample: much less\n"
                 "                     work, outputs that look the same, not the same bytes\n"
                 "  --target-size SIZE the highest quality whose file fits SIZE bytes (200k, 2m)\n"
                 "  --no-enlarge       leave pictures whose longer side is at most N at their size\n"
                 "  --never-larger     a JPEG, PNG, WebP, AVIF or JPEG XL that needs no resize\n"
                 "                     never comes out larger: its own pixels are kept instead\n"
                 "  --optimize         optimised tables, progressive: same pixels, fewer bytes\n"
                 "  --keep-metadata    copy the source's EXIF (upright, no thumbnail) and XMP\n"
                 "                     into the output, in any format\n"
                 "  --drop-location    with --keep-metadata: leave out every GPS tag and XMP\n"
                 "                     location, keep the rest (alone it does nothing: no\n"
                 "                     metadata is kept without --keep-metadata)\n"
                 "  --keep-dates       give each output its source's modification and access\n"
                 "                     times; where the file system refuses, the output is\n"
                 "                     written with a warning line\n"
                 "  --skip-converted   skip a source whose earlier output (a marked file named\n"
                 "                     like its outputs where its output would go) still\n"
                 "                     exists: a second run writes only what is missing\n"
                 "  --strict           a damaged or incomplete JPEG fails instead of a warning\n"
                 "  --verbose          a line per written file with its format, quality and size\n"
                 "                     (and whether an HDR picture was tone-mapped); with a\n"
                 "                     target quality also the distance reached and the time\n"
                 "                     taken, and a closing summary with the median distance\n"
                 "  --quiet            do not print the written paths\n"
                 "  --help             show this help and exit\n"
                 "  --version          show the version and exit\n"
                 "  --                 end of options (for file names that begin with '-')\n"
                 "\n"
                 "Each written path is printed on standard output; each skipped or failed\n"
                 "file gets one line with the reason on standard error. When standard error\n"
                 "is a terminal, a progress line and a closing summary are shown there; the\n"
                 "summary counts the outputs larger than their source.\n"
                 "A JPEG whose data is damaged or cut short is written with a warning line\n"
                 "there (its missing part grey), or fails under --strict.\n"
                 "Exit status: 0 when every image file was written or skipped, 1 when any\n"
                 "failed (a folder that cannot be read too), 2 on bad usage.\n"
                 "\n"
                 "Examples:\n"
                 "  %s --max 1000 --quality 80 *.jpg\n"
                 "  %s --skip-converted --keep-dates --output-dir small photos/\n"
                 "  %s --max 1600 --target-size 200k --no-enlarge --verbose *.jpg\n"
                 "  %s --max 1600 --format webp --quality 80 *.jpg\n"
                 "  %s --max 0 --format jxl photo.jpg   (the JPEG kept losslessly)\n"
                 "  %s --max 800 --format png --effort 9 --lossless screenshot.png\n"
                 "  %s --max 1600 --format avif --target-quality high --verbose *.jpg\n"
                 "  %s --format smallest --formats jpeg,webp --target-quality web *.png\n"
                 "  find photos -name '*.jpg' -print0 | %s --files-from - --null --output-dir small\n",
                 kProgram, kProgram, kMaxSizeLimit, defaults.maxSize, kQualityLimit, defaults.quality, defaults.quality,
                 OutputFormatChoices().c_str(), OutputFormatNames(",").c_str(), kLimitJobs, kProgram, kProgram,
                 kProgram, kProgram, kProgram, kProgram, kProgram, kProgram, kProgram);
}

// Because this never returns, callers can use a value right after the check that reports it as
// bad, with no further branch. It leaves through std::exit, which flushes the standard streams but
// does not run the destructors of the callers' local objects.
[[noreturn]] void UsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(), kProgram);
    std::exit(2);
}

// A decimal number within 0..limit, digits only.
std::optional<int> ParseCount(const std::string& text, int limit) {
    // Nine digits give at most 999999999, which fits a 32-bit int, so the loop below cannot
    // overflow; ten digits could. Leading zeros count as digits too, so "0000000005" is refused
    // although its value is small.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        // Signs, spaces, points and unit letters are all refused here, so "-1", "+5" and "1.5"
        // give no value instead of being read in part.
        if (c < '0' || c > '9') return std::nullopt;
        // "250" builds up as 2, 25, 250.
        value = value * 10 + (c - '0');
    }
    if (value > limit) return std::nullopt;
    return value;
}

int ParseNumber(const std::string& option, const std::string& text, int minimum, int limit) {
    const auto value = ParseCount(text, limit);
    // ParseCount knows only an upper limit, so the lower one is checked here. The message is made
    // from the same bounds: --jobs 0 gives "invalid value '0' for --jobs (expected 1..256)".
    if (!value || *value < minimum)
        UsageError("invalid value '" + text + "' for " + option + " (expected " + std::to_string(minimum) + ".." +
                   std::to_string(limit) + ")");
    return *value;
}

void ParseShard(const std::string& text, BatchOptions& options) {
    const size_t slash = text.find('/');
    // Without a slash both numbers stay empty, so one test below covers every malformed form.
    // "1/2/3" fails as well, because the part after the first slash is "2/3", which is not all
    // digits.
    const auto index = slash == std::string::npos ? std::nullopt : ParseCount(text.substr(0, slash), kLimitShards);
    const auto count = slash == std::string::npos ? std::nullopt : ParseCount(text.substr(slash + 1), kLimitShards);
    // The tests for a missing number come first, so the later ones read only values that exist.
    // "2/5" passes and "0/1" selects the whole list, but "5/5" fails because K counts from 0. A
    // count of 0 is refused, as positions are taken modulo N.
    if (!index || !count || *count < 1 || *index >= *count)
        UsageError("invalid value '" + text + "' for --shard (expected K/N with 0 <= K < N)");
    options.shardIndex = *index;
    options.shardCount = *count;
}

void CheckOutputDir(const std::filesystem::path& dir) {
    std::error_code error;
    // With the error_code argument a path that cannot be examined gives false instead of an
    // exception, so it is reported in the same way as a missing folder.
    if (!std::filesystem::is_directory(dir, error))
        UsageError("the output folder '" + dir.string() + "' does not exist or is not a folder");
}

}  // namespace

BatchOptions ParseBatchArguments(int argc, char** argv) {
    BatchOptions options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument are too short to be options and are taken as file
        // names. After "--" everything is a file name, including a second "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            // The help is printed from a fresh BatchOptions, not from `options`, so "--max 500
            // --help" still shows the built-in default. Arguments are handled in order, so a
            // mistake before --help ends the program with status 2 first.
            PrintUsage(stdout, BatchOptions{});
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("%s (The Image Tamblor) %s\n", kProgram, TAMBLOR_VERSION);
            std::exit(0);
        } else if (arg == "--null") {
            options.nullSeparated = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--fast") {
            options.rules.fast = true;
        } else if (arg == "--no-enlarge") {
            options.rules.noEnlarge = true;
        } else if (arg == "--never-larger") {
            options.rules.neverLarger = true;
        } else if (arg == "--optimize") {
            options.rules.optimize = true;
        } else if (arg == "--keep-metadata") {
            options.rules.keepMetadata = true;
        } else if (arg == "--drop-location") {
            options.rules.dropLocation = true;
        } else if (arg == "--keep-dates") {
            options.rules.keepDates = true;
        } else if (arg == "--skip-converted") {
            options.rules.skipConverted = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--strict") {
            options.strict = true;
        } else if (arg == "--lossless") {
            options.rules.lossless = true;
        } else {
            // For "--max=800" the name is "--max". Without "=" find gives npos and substr returns
            // the whole argument. Flags were compared as a whole above, so "--quiet=1" arrives
            // here and is reported as an unknown option.
            const size_t eq = arg.find('=');
            const std::string name = arg.substr(0, eq);
            // This list and the assignments below must be kept in step. A name listed only here
            // would be accepted and its value dropped; one handled only below would be refused
            // before it gets there.
            const bool takesValue = name == "--max" || name == "--quality" || name == "--jobs" ||
                                    name == "--files-from" || name == "--output-dir" || name == "--shard" ||
                                    name == "--target-size" || name == "--format" || name == "--effort" ||
                                    name == "--target-quality" || name == "--formats";
            if (!takesValue) UsageError("unknown option '" + arg + "'");
            std::string value;
            if (eq != std::string::npos) {
                // Only the first "=" separates, so "--output-dir=a=b" gives the folder "a=b".
                // "--max=" gives an empty value, which does not fall back to the next argument.
                value = arg.substr(eq + 1);
            } else if (i + 1 < argc) {
                // The index moves on so that the value is not read again as a file or option. The
                // next argument is taken even when it begins with "-", which "--files-from -"
                // relies on; "--max --quiet" therefore fails with "--quiet" as an invalid number.
                value = argv[++i];
            } else {
                UsageError("option " + name + " needs a value");
            }
            if (name == "--max") options.maxSize = ParseNumber(name, value, 0, kMaxSizeLimit);
            if (name == "--quality") options.quality = ParseNumber(name, value, 0, kQualityLimit);
            // The minimum of 1 keeps 0 free: when jobs is 0 after the loop, it was not set on the
            // command line.
            if (name == "--jobs") options.jobs = ParseNumber(name, value, 1, kLimitJobs);
            if (name == "--shard") ParseShard(value, options);
            if (name == "--effort") options.rules.effort = ParseNumber(name, value, 1, 9);
            // Stored as typed. The output rules are examined together after the loop, when options
            // further along the line are known too.
            if (name == "--format") options.rules.format = value;
            if (name == "--formats") options.rules.smallestFormats = SplitFormatList(value);
            if (name == "--target-quality") {
                // An invalid_argument that left this function would bypass the usage message and
                // exit status 2, so it is caught here and its text is passed on.
                try {
                    options.rules.targetDistance = ParsePerceptualLevel(value).distance;
                } catch (const std::invalid_argument& e) {
                    UsageError(std::string("--target-quality: ") + e.what());
                }
            }
            if (name == "--target-size") {
                // An empty result means the text is not a size. It is tested before the value is
                // read, and only a parsed size reaches the rules.
                const auto size = ParseByteSize(value);
                if (!size)
                    UsageError("invalid value '" + value +
                               "' for --target-size (expected bytes, or a number with k or m: 200k)");
                options.rules.targetSize = *size;
            }
            if (name == "--output-dir") {
                // An empty value comes from "--output-dir=" or from an empty shell variable in
                // quotes. The checks after the loop ask only whether the option was set, so the
                // empty case is handled here with a message of its own.
                if (value.empty()) UsageError("option --output-dir needs a folder");
                options.outputDir = value;
            }
            if (name == "--files-from") {
                if (value.empty()) UsageError("option --files-from needs a file");
                options.filesFrom = value;
            }
        }
    }
    // These checks run once the whole line is read, and the first that fails decides the message.
    // A list given with --files-from is enough without any file argument, even when it stands last
    // on the line.
    if (options.files.empty() && !options.filesFrom) UsageError("no files given");
    if (options.nullSeparated && !options.filesFrom) UsageError("--null needs --files-from");
    // Checked after the loop, so with a repeated --output-dir only the last folder has to exist.
    if (options.outputDir) CheckOutputDir(*options.outputDir);
    if (const std::string problem = OutputChoiceProblem(options.rules); !problem.empty()) UsageError(problem);
    // An empty list counts as --formats not given. The comparison has to wait until here because
    // --format may come after --formats.
    if (!options.rules.smallestFormats.empty() && options.rules.format != kSmallestFormat)
        UsageError("--formats needs --format smallest");
    // hardware_concurrency may return 0 when the number of cores is unknown, and max turns that
    // into one job. The 1u matches its unsigned result, as std::max needs both arguments to have
    // the same type.
    if (options.jobs == 0) options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return options;
}

}  // namespace tamblor
