// The photo corpus made by shared/bench/make-corpus.sh: $TAMBLOR_CORPUS, by
// default /work/corpus, with one folder per set (jpeg, png).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

inline std::filesystem::path CorpusSet(const std::string& set) {
    const char* env = std::getenv("TAMBLOR_CORPUS");
    return std::filesystem::path(env && *env ? env : "/work/corpus") / set;
}

// The JPEG of the corpus with the most bytes; empty when there is none.
inline std::filesystem::path LargestCorpusJpeg() {
    std::filesystem::path best;
    std::uintmax_t bestSize = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusSet("jpeg"), ec)) {
        const auto ext = entry.path().extension().string();
        if (ext != ".jpg" && ext != ".jpeg" && ext != ".JPG") continue;
        if (entry.file_size() > bestSize) bestSize = entry.file_size(), best = entry.path();
    }
    return best;
}

}  // namespace bench
