// The settings file: INI text in UTF-16LE with a byte-order mark, beside the
// executable (its path with the extension ".dat"), or, where the executable's
// folder is not writable, $XDG_CONFIG_HOME/the-image-tamblor/<name>.dat.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/compress_rules.h"
#include "imaging/working_limits.h"

namespace tamblor {

constexpr const char* kSettingsSection = "Settings";
constexpr const char* kQualityKey = "Quality";
constexpr const char* kMaxKey = "Max";
// 1: batches of dropped files take the fast JPEG path (see Recompress); 0 (default): the exact one.
constexpr const char* kFastKey = "Fast";
// The size rules (see CompressRules): bytes (0, the default: none), and 0/1 switches (default 0).
constexpr const char* kTargetSizeKey = "TargetSize";
constexpr const char* kNoEnlargeKey = "NoEnlarge";
constexpr const char* kNeverLargerKey = "NeverLarger";
constexpr const char* kOptimizeKey = "Optimize";
constexpr const char* kKeepMetadataKey = "KeepMetadata";
// 0/1 switches (default 0): see CompressRules::dropLocation, keepDates, skipConverted.
constexpr const char* kDropLocationKey = "DropLocation";
constexpr const char* kKeepDatesKey = "KeepDates";
constexpr const char* kSkipConvertedKey = "SkipConverted";
// The output format (see CompressRules::format): a --format name, "jpeg" by
// default and for a value that names none; the effort 0..9; lossless 0/1.
constexpr const char* kFormatKey = "Format";
constexpr const char* kEffortKey = "Effort";
constexpr const char* kLosslessKey = "Lossless";
// 1: the window's "Compress" starts from the picture before compression (see
// CompressOptions); 0 (default): from the picture as the last command left it.
constexpr const char* kCompressFromBeforeKey = "CompressFromBefore";
// The folder AUTO writes into (its path; empty, the default: beside each source).
constexpr const char* kOutputDirKey = "OutputDir";
// The perceptual target (see CompressRules::targetDistance): a --target-quality
// level ("high", "1.2"); empty by default and for a value that is none. The
// formats Format=smallest tries: a --formats list ("jpeg,webp"); empty (the
// default, and for a list naming something else): all of them.
constexpr const char* kTargetQualityKey = "TargetQuality";
constexpr const char* kFormatsKey = "Formats";

// The settings path for an executable: beside it when that file exists and is
// writable or can be created there, else the per-user fallback. Creates the
// file (BOM and one empty line) when it is missing, as far as it can.
std::filesystem::path SettingsPathFor(const std::filesystem::path& executable);
// The per-user fallback for an executable: $XDG_CONFIG_HOME (default
// ~/.config) / "the-image-tamblor" / <executable name>.dat.
std::filesystem::path FallbackSettingsPath(const std::filesystem::path& executable);
// This process's executable (from /proc/self/exe).
std::filesystem::path CurrentExecutablePath();

// An integer as the settings file writes it: decimal with an optional sign;
// hexadecimal after "0x"/"0X" (only when more text follows) or "$". Anything
// else, or a value outside 32 bits, is no integer.
std::optional<int> ParseIniInteger(const std::string& text);

// The INI file. Opening never fails: a file that cannot be read or created
// leaves the object working in memory with LastError() telling why.
class SettingsFile {
  public:
    // Opens the file, creating it at once (bytes FF FE 0D 00 0A 00) when missing.
    explicit SettingsFile(std::filesystem::path path);
    // Writes pending changes; errors are swallowed here (call UpdateFile to see them).
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    const std::string& LastError() const { return lastError_; }

    // Section and key names compare without regard to ASCII case.
    std::optional<std::string> ReadString(const std::string& section, const std::string& key) const;
    int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);

    // Writes the file if anything changed. Returns false and sets LastError() on failure.
    bool UpdateFile();

    // The two working values, clamped into their ranges (imaging/working_limits.h).
    int Quality() const;
    int MaxSize() const;
    void WriteValues(int quality, int maxSize);
    // Whether batches take the fast JPEG path (the key clamped into 0..1).
    bool FastBatch() const;
    // The size rules with the fast path (each key clamped: the target size into
    // 0..INT_MAX, the switches into 0..1), and their writing.
    CompressRules Rules() const;
    void WriteRules(const CompressRules& rules);
    // Whether the window's "Compress" starts from the picture before
    // compression (kCompressFromBeforeKey).
    bool CompressFromBefore() const;
    void WriteCompressFromBefore(bool on);
    // The output folder of AUTO batches, or none (beside each source).
    std::optional<std::filesystem::path> OutputFolder() const;
    void WriteOutputFolder(const std::optional<std::filesystem::path>& folder);

  private:
    void Load();
    std::vector<std::string>::iterator FindSection(const std::string& section);

    std::filesystem::path path_;
    std::vector<std::string> lines_;  // UTF-8, without line ends
    bool dirty_ = false;
    std::string lastError_;
};

// Clamps into 0..maximum.
int ClampSetting(int value, int maximum);

}  // namespace tamblor
