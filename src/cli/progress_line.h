// The progress line and closing summary tamblor-batch shows on a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tamblor {

struct BatchTotals {
    size_t written = 0, skipped = 0, failed = 0;
    // Outputs written with more bytes than their source.
    size_t larger = 0;
    uint64_t bytesIn = 0, bytesOut = 0;  // of the sources written and their outputs
    // The Butteraugli distances the written outputs reached under a target quality.
    std::vector<double> distances;
};

// "12 written, 1 skipped, 0 failed; 48.2 MB in, 3.1 MB out (93.6 % smaller)",
// then "; 2 larger than their source" when some outputs grew, and "; median
// distance 1.42" when outputs were written under a target quality.
std::string SummaryText(const BatchTotals& totals);

// "done/total files, rate files/s, m:ss left", or without the total and the time
// left when the total is not known.
std::string ProgressText(size_t done, std::optional<size_t> total, double seconds);

// One line on `out` that is rewritten in place while the run goes on. It is
// shown only when `enabled` (standard error is a terminal); a message printed
// through it appears above the line.
class ProgressLine {
  public:
    ProgressLine(std::FILE* out, bool enabled, std::optional<size_t> total);
    // Counts one input as done and redraws the line at most a few times a second.
    void Advance();
    // Prints a whole line of text, keeping the progress line below it.
    void Print(const std::string& line);
    // Removes the line.
    void Clear();

  private:
    void Draw();

    std::FILE* out_;
    bool enabled_;
    std::optional<size_t> total_;
    size_t done_ = 0;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace tamblor
