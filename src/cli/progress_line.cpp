/*
 * Two pure functions build the texts, and ProgressLine decides when the progress text reaches the
 * terminal. `shown_` records whether a line is on the screen: Draw sets it, Clear erases the line
 * and resets it. Other output to the same terminal should go through Print or follow Clear, or it
 * would run into the line.
 */
#include "cli/progress_line.h"

#include <algorithm>
#include <cinttypes>

#include "imaging/perceptual_target.h"

namespace tamblor {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

std::string Format(const char* format, auto... values) {
    char text[160];
    // Text beyond 159 characters is cut off, so names of any length should not be formatted here.
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string Megabytes(uint64_t bytes) { return Format("%.1f MB", static_cast<double>(bytes) / 1e6); }

}  // namespace

std::string SummaryText(const BatchTotals& totals) {
    std::string text = Format("%zu written, %zu skipped, %zu failed", totals.written, totals.skipped, totals.failed);
    if (totals.written == 0) return text;
    text += "; " + Megabytes(totals.bytesIn) + " in, " + Megabytes(totals.bytesOut) + " out";
    if (totals.bytesIn > 0) {
        const double saving =
            100.0 * (1.0 - static_cast<double>(totals.bytesOut) / static_cast<double>(totals.bytesIn));
        // 200 bytes in and 250 out give a saving of -25, shown as "25.0 % larger".
        text += saving >= 0 ? Format(" (%.1f %% smaller)", saving) : Format(" (%.1f %% larger)", -saving);
    }
    if (totals.larger > 0)
        text += Format("; %zu larger than %s source", totals.larger, totals.larger == 1 ? "its" : "their");
    if (!totals.distances.empty()) {
        // The middle one; of an even count the mean of the two middle ones.
        std::vector<double> sorted = totals.distances;
        std::sort(sorted.begin(), sorted.end());
        const size_t half = sorted.size() / 2;
        // Of 1.0, 1.2, 1.6 and 3.0, `half` is 2, so the median is (1.2 + 1.6) / 2 = 1.4.
        const double median = sorted.size() % 2 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
        text += "; median distance " + FormatDistance(median);
    }
    return text;
}

std::string ProgressText(size_t done, std::optional<size_t> total, double seconds) {
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    if (!total) return Format("%zu files, %.1f files/s", done, rate);
    std::string text = Format("%zu/%zu files, %.1f files/s", done, *total, rate);
    if (rate > 0 && done <= *total) {
        // 30 of 300 files in 12 s is 2.5 files/s; the other 270 take 108 s, shown as "1:48 left".
        // The check above avoids a division by zero and an unsigned wrap when `done` exceeds the
        // total.
        const auto left = static_cast<uint64_t>(static_cast<double>(*total - done) / rate + 0.5);
        text += Format(", %" PRIu64 ":%02" PRIu64 " left", left / 60, left % 60);
    }
    return text;
}

ProgressLine::ProgressLine(std::FILE* out, bool enabled, std::optional<size_t> total)
    : out_(out), enabled_(enabled), total_(total) {}

void ProgressLine::Advance() {
    ++done_;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call draws at once, as does one after Clear, because no line is shown then.
    if (shown_ && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    Draw();
}

void ProgressLine::Print(const std::string& line) {
    Clear();
    std::fprintf(out_, "%s\n", line.c_str());
    // Messages are printed even when the line is disabled; before the first finished input there
    // is no line to restore.
    if (enabled_ && done_ > 0) Draw();
    std::fflush(out_);
}

void ProgressLine::Clear() {
    if (!shown_) return;
    // The carriage return goes to the first column and the escape sequence erases from there to
    // the end of the line.
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    shown_ = false;
}

void ProgressLine::Draw() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(out_, "\r\033[K%s", ProgressText(done_, total_, seconds).c_str());
    std::fflush(out_);
    shown_ = true;
}

}  // namespace tamblor
