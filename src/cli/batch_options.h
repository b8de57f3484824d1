// The command line of tamblor-batch: its options, their limits and the help text.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/compress_rules.h"
#include "imaging/working_limits.h"

namespace tamblor {

struct BatchOptions {
    int maxSize = kDefaultMaxSize;
    int quality = kDefaultQuality;
    int jobs = 0;  // 0: one per core
    std::vector<std::filesystem::path> files;
    // Where more file names come from ("-": standard input), after `files`.
    std::optional<std::string> filesFrom;
    bool nullSeparated = false;  // the list's names end with NUL instead of a newline
    std::optional<std::filesystem::path> outputDir;
    bool quiet = false;  // do not print the written paths
    // The size rules; rules.fast: JPEG sources decoded at a reduced size before fitting.
    CompressRules rules;
    bool verbose = false;  // a line per written file with its quality and size
    bool strict = false;   // a damaged JPEG source is a failure, not a warning
    // Keep only the inputs whose 0-based index modulo shardCount is shardIndex.
    int shardIndex = 0;
    int shardCount = 1;
};

// Parses the arguments. Prints the help or the version and exits 0 when asked;
// prints the reason and exits 2 on bad usage.
BatchOptions ParseBatchArguments(int argc, char** argv);

}  // namespace tamblor
