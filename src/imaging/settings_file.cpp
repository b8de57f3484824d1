/*
 * Keeps program settings as the text lines of an INI-style file, so that lines it does not
 * understand survive a save. Constructing a SettingsFile creates the file or loads its lines;
 * reads search those lines afresh, and writes edit them in memory and mark them as changed.
 * Nothing reaches the disk until UpdateFile runs, which the destructor also calls. The typed
 * getters sit on top of ReadString and ReadInteger and turn missing or out-of-range text into
 * usable values. SettingsPathFor picks the location beforehand: beside the executable where that
 * works, otherwise in the user's configuration folder.
 */
#include "imaging/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <unistd.h>

#include "graphics/errors.h"
#include "graphics/stream.h"
#include "graphics/utf16.h"
#include "imaging/jpeg_helpers.h"
#include "imaging/output_encode.h"
#include "imaging/output_names.h"
#include "imaging/perceptual_target.h"
#include "imaging/picture_save.h"
#include "writers/output_registry.h"

namespace tamblor {

namespace {

constexpr uint8_t kBom[] = {0xFF, 0xFE};
// What a new settings file holds: the byte-order mark and one empty line.
constexpr uint8_t kNewFileBytes[] = {0xFF, 0xFE, 0x0D, 0x00, 0x0A, 0x00};

// Strips spaces and tabs only. Text made of nothing else comes back empty, which WriteString uses
// to recognise blank lines.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Folds only the letters A to Z, so the result does not depend on the locale and bytes of
// non-ASCII characters must match exactly.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The section name of a "[name]" line, if the line is one.
std::optional<std::string> SectionName(const std::string& line) {
    const std::string trimmed = Trim(line);
    // Text after the first closing bracket is ignored: "[a] x" names section "a". "[]" is still a
    // section line, with an empty name, so it ends the section before it.
    if (trimmed.size() < 2 || trimmed.front() != '[') return std::nullopt;
    const size_t close = trimmed.find(']');
    if (close == std::string::npos) return std::nullopt;
    return Trim(trimmed.substr(1, close - 1));
}

// Key and value of a "key=value" line.
std::optional<std::pair<std::string, std::string>> KeyValue(const std::string& line) {
    // The first equals sign splits the line, so "a=b=c" has key "a" and value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string value = Trim(line.substr(eq + 1));
    // One matching pair of quotes is removed after trimming, so blanks inside the quotes are kept.
    // The size test stops a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::make_pair(Trim(line.substr(0, eq)), value);
}

// CR, LF and CR LF each end one line. A final line break adds no extra empty line, so loading and
// saving repeatedly does not make the file grow; the bytes of a new file give exactly one empty
// line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += c;
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits as a 32-bit pattern (so "$FFFFFFFF" is -1).
std::optional<int> ParseHex(const std::string& digits) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(d);
        // Testing after each digit keeps the 64-bit value from overflowing however long the text
        // is, while leading zeros remain allowed.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

std::optional<int> ParseDecimal(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Empty text and a sign without digits are refused here, since the loop below would otherwise
    // return 0 for them.
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // The bound is one above INT_MAX so that the digits of "-2147483648" get through; the
        // range test after the sign is applied then refuses 2147483648 without a minus. Checking
        // inside the loop also keeps the 64-bit value from overflowing.
        if (value > static_cast<int64_t>(INT_MAX) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// Creates the file with its initial bytes unless something is there already.
// Returns 0, or the errno of the failure (EEXIST when there is a file).
int CreateNewSettingsFile(const std::filesystem::path& path) {
    // O_EXCL makes the existence test and the creation one step, so a file that is already there
    // is neither opened nor truncated.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    const bool ok = ::write(fd, kNewFileBytes, sizeof kNewFileBytes) == static_cast<ssize_t>(sizeof kNewFileBytes);
    // A short write may leave errno at 0, so EIO stands in to keep the failure from looking like
    // success. The value is taken before close and unlink, which can change errno.
    const int err = ok ? 0 : errno ? errno : EIO;
    ::close(fd);
    // A partly written file is removed so that the next start does not take it for existing
    // settings.
    if (!ok) ::unlink(path.c_str());
    return err;
}

}  // namespace

// "$1F" and "0x1F" both give 31. A bare "0x" is too short for the hexadecimal branch and is
// refused as a decimal, and a sign is accepted only before decimal digits.
std::optional<int> ParseIniInteger(const std::string& text) {
    if (!text.empty() && text[0] == '$') return ParseHex(text.substr(1));
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return ParseHex(text.substr(2));
    return ParseDecimal(text);
}

bool SettingsFile::FastBatch() const { return ClampSetting(ReadInteger(kSettingsSection, kFastKey, 0), 1) == 1; }

namespace {

std::string Lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Any positive number means on: 5 is clamped to 1. Zero, negative numbers, a missing key and text
// that is not a number mean off.
bool ReadSwitch(const SettingsFile& file, const char* key) {
    return ClampSetting(file.ReadInteger(kSettingsSection, key, 0), 1) == 1;
}

}  // namespace

// Reads each rule leniently first and checks the combination of format and lossless last, because
// those two depend on other fields that must already be filled in.
CompressRules SettingsFile::Rules() const {
    CompressRules rules;
    rules.targetSize = ClampSetting(ReadInteger(kSettingsSection, kTargetSizeKey, 0), INT_MAX);
    rules.noEnlarge = ReadSwitch(*this, kNoEnlargeKey);
    rules.neverLarger = ReadSwitch(*this, kNeverLargerKey);
    rules.optimize = ReadSwitch(*this, kOptimizeKey);
    rules.keepMetadata = ReadSwitch(*this, kKeepMetadataKey);
    rules.dropLocation = ReadSwitch(*this, kDropLocationKey);
    rules.keepDates = ReadSwitch(*this, kKeepDatesKey);
    rules.skipConverted = ReadSwitch(*this, kSkipConvertedKey);
    rules.fast = FastBatch();
    rules.format = Lowercase(ReadString(kSettingsSection, kFormatKey).value_or(rules.format));
    rules.effort = ClampSetting(ReadInteger(kSettingsSection, kEffortKey, 0), 9);
    rules.lossless = ReadSwitch(*this, kLosslessKey);
    if (const auto level = ReadString(kSettingsSection, kTargetQualityKey); level && !level->empty()) {
        try {
            // A level that cannot be parsed counts as no target quality, the same 0 that
            // WriteRules stores as an empty value.
            rules.targetDistance = ParsePerceptualLevel(*level).distance;
        } catch (const std::invalid_argument&) {
            rules.targetDistance = 0;
        }
    }
    if (const auto list = ReadString(kSettingsSection, kFormatsKey); list && !list->empty()) {
        rules.smallestFormats = SplitFormatList(Lowercase(*list));
        const auto known = [](const std::string& name) { return FindOutputFormat(name) != nullptr; };
        // One unknown name discards the whole list instead of shortening it.
        if (!std::all_of(rules.smallestFormats.begin(), rules.smallestFormats.end(), known))
            rules.smallestFormats.clear();
    }
    // A choice the engine refuses falls back to its default: an unknown
    // format, or smallest without a target quality, to JPEG; lossless to lossy
    // where the format has no lossless or a target quality is set.
    CompressRules checked = rules;
    // The format is judged with lossless switched off, so that an unsuitable lossless setting does
    // not cost the user a valid format. The second check then runs against the format that was
    // finally chosen.
    checked.lossless = false;
    if (!OutputChoiceProblem(checked).empty()) rules.format = "jpeg";
    if (!OutputChoiceProblem(rules).empty()) rules.lossless = false;
    return rules;
}

// Changes only the lines in memory; UpdateFile has to follow for them to reach the disk.
void SettingsFile::WriteRules(const CompressRules& rules) {
    const int64_t target = std::clamp<int64_t>(rules.targetSize, 0, INT_MAX);
    WriteInteger(kSettingsSection, kTargetSizeKey, static_cast<int>(target));
    WriteInteger(kSettingsSection, kNoEnlargeKey, rules.noEnlarge ? 1 : 0);
    WriteInteger(kSettingsSection, kNeverLargerKey, rules.neverLarger ? 1 : 0);
    WriteInteger(kSettingsSection, kOptimizeKey, rules.optimize ? 1 : 0);
    WriteInteger(kSettingsSection, kKeepMetadataKey, rules.keepMetadata ? 1 : 0);
    WriteInteger(kSettingsSection, kDropLocationKey, rules.dropLocation ? 1 : 0);
    WriteInteger(kSettingsSection, kKeepDatesKey, rules.keepDates ? 1 : 0);
    WriteInteger(kSettingsSection, kSkipConvertedKey, rules.skipConverted ? 1 : 0);
    WriteInteger(kSettingsSection, kFastKey, rules.fast ? 1 : 0);
    WriteString(kSettingsSection, kFormatKey, rules.format);
    WriteInteger(kSettingsSection, kEffortKey, std::clamp(rules.effort, 0, 9));
    WriteInteger(kSettingsSection, kLosslessKey, rules.lossless ? 1 : 0);
    std::string level;
    // A distance that exactly equals a named level is stored by its name, another positive one as
    // a number. Without a target the value stays empty, which Rules skips when reading.
    if (rules.targetDistance > 0) {
        level = FormatDistance(rules.targetDistance);
        for (const NamedPerceptualLevel& named : kPerceptualLevels)
            if (named.distance == rules.targetDistance) level = named.name;
    }
    WriteString(kSettingsSection, kTargetQualityKey, level);
    WriteString(kSettingsSection, kFormatsKey, JoinFormatList(rules.smallestFormats));
}

bool SettingsFile::CompressFromBefore() const { return ReadSwitch(*this, kCompressFromBeforeKey); }

void SettingsFile::WriteCompressFromBefore(bool on) {
    WriteInteger(kSettingsSection, kCompressFromBeforeKey, on ? 1 : 0);
}

// An empty value means no folder, which is how WriteOutputFolder records the absence of one.
std::optional<std::filesystem::path> SettingsFile::OutputFolder() const {
    std::optional<std::string> folder = ReadString(kSettingsSection, kOutputDirKey);
    if (!folder || folder->empty()) return std::nullopt;
    return std::filesystem::path(std::move(*folder));
}

void SettingsFile::WriteOutputFolder(const std::optional<std::filesystem::path>& folder) {
    WriteString(kSettingsSection, kOutputDirKey, folder ? folder->string() : std::string());
}

int ClampSetting(int value, int maximum) { return value < 0 ? 0 : value > maximum ? maximum : value; }

std::filesystem::path CurrentExecutablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the bare name makes the settings path relative to the working
    // directory.
    return ec ? std::filesystem::path("tamblor") : path;
}

std::filesystem::path FallbackSettingsPath(const std::filesystem::path& executable) {
    std::filesystem::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path is accepted here; a relative or empty one falls through to ".config"
    // under HOME, or under the root when HOME is unset or empty.
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/") / ".config";
    }
    return base / "the-image-tamblor" / ChangeFileExtension(executable.filename(), ".dat");
}

// Tests whether the folder is writable by really creating the file. On success the file therefore
// already exists, and the SettingsFile constructor goes on to load it rather than create it.
std::filesystem::path SettingsPathFor(const std::filesystem::path& executable) {
    const std::filesystem::path beside = ChangeFileExtension(executable, ".dat");
    // A bare file name has an empty parent path, which access would reject, so "." stands for the
    // working directory.
    const std::filesystem::path folder = beside.has_parent_path() ? beside.parent_path() : ".";
    const int created = CreateNewSettingsFile(beside);
    if (created == 0) return beside;
    // An existing file is used where it can be replaced (the folder takes new files).
    if (created == EEXIST && FileEntryExists(beside) && ::access(folder.c_str(), W_OK) == 0 &&
        ::access(beside.c_str(), R_OK | W_OK) == 0)
        return beside;
    const std::filesystem::path fallback = FallbackSettingsPath(executable);
    std::error_code ec;
    // The error is dropped on purpose here: if the folder is missing, creating the file in the
    // SettingsFile constructor fails and records the message.
    std::filesystem::create_directories(fallback.parent_path(), ec);
    return fallback;
}

SettingsFile::SettingsFile(std::filesystem::path path) : path_(std::move(path)) {
    const int created = CreateNewSettingsFile(path_);
    if (created == 0) {
        lines_ = {std::string()};
        return;
    }
    if (created != EEXIST) {
        // The object stays usable after this failure: reads give their defaults and writes are
        // kept in memory.
        lastError_ = "Cannot create file \"" + path_.string() + "\". " + std::strerror(created);
        lines_ = {std::string()};
        return;
    }
    Load();
}

// Saves pending changes as a last resort. The result is lost and exceptions are swallowed, since
// one leaving a destructor would end the program; call UpdateFile directly to learn of a failure.
SettingsFile::~SettingsFile() {
    try {
        UpdateFile();
    } catch (...) {
    }
}

void SettingsFile::Load() {
    try {
        const std::vector<uint8_t> bytes = ReadWholeFile(path_);
        std::string text;
        if (bytes.size() >= 2 && bytes[0] == kBom[0] && bytes[1] == kBom[1]) {
            // The length is in 16-bit units after the mark, so an odd last byte is dropped: 7
            // bytes give 2 units.
            text = Utf16LeToUtf8(bytes.data() + 2, (bytes.size() - 2) / 2);
        } else {
            // Without the UTF-16 mark the bytes are taken as UTF-8, minus its own mark if present.
            // UpdateFile writes UTF-16 regardless, so such a file changes encoding at its first
            // save.
            size_t skip = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
            text.assign(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
        }
        lines_ = SplitLines(text);
    } catch (const Exception& e) {
        lastError_ = e.what();
        lines_.clear();
    }
}

std::vector<std::string>::iterator SettingsFile::FindSection(const std::string& section) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        const auto name = SectionName(*it);
        if (name && SameName(*name, section)) return it;
    }
    return lines_.end();
}

// The first match wins, and sections that repeat a name are read as if joined. Lines before the
// first section header are ignored.
std::optional<std::string> SettingsFile::ReadString(const std::string& section, const std::string& key) const {
    bool inSection = false;
    for (const std::string& line : lines_) {
        if (const auto name = SectionName(line)) {
            inSection = SameName(*name, section);
            continue;
        }
        if (!inSection) continue;
        const auto kv = KeyValue(line);
        if (kv && SameName(kv->first, key)) return kv->second;
    }
    return std::nullopt;
}

int SettingsFile::ReadInteger(const std::string& section, const std::string& key, int defaultValue) const {
    const auto text = ReadString(section, key);
    if (!text) return defaultValue;
    return ParseIniInteger(*text).value_or(defaultValue);
}

// Searches only the first section of that name. If the key exists solely in a later duplicate, the
// new line lands in the first one, where ReadString meets it first.
void SettingsFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    const std::string line = key + "=" + value;
    dirty_ = true;
    auto sectionLine = FindSection(section);
    if (sectionLine == lines_.end()) {
        lines_.push_back("[" + section + "]");
        lines_.push_back(line);
        return;
    }
    auto insertAt = sectionLine + 1;
    for (auto it = sectionLine + 1; it != lines_.end() && !SectionName(*it); ++it) {
        const auto kv = KeyValue(*it);
        if (kv && SameName(kv->first, key)) {
            *it = line;
            return;
        }
        // Remembers the place after the last line with content, so a new key goes before the blank
        // lines that separate sections: in "[A]", "x=1", "", "[B]" it is inserted right after
        // "x=1".
        if (!Trim(*it).empty()) insertAt = it + 1;
    }
    lines_.insert(insertAt, line);
}

void SettingsFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

// The changed mark is cleared only after a successful write, so a failed save can be tried again
// by a later call or by the destructor.
bool SettingsFile::UpdateFile() {
    if (!dirty_) return true;
    std::vector<uint8_t> bytes(std::begin(kBom), std::end(kBom));
    for (const std::string& line : lines_) {
        AppendUtf8AsUtf16Le(bytes, line);
        AppendUtf8AsUtf16Le(bytes, "\r\n");
    }
    try {
        WriteFileReplacing(bytes, path_);
    } catch (const Exception& e) {
        lastError_ = e.what();
        return false;
    }
    dirty_ = false;
    return true;
}

int SettingsFile::Quality() const {
    return ClampSetting(ReadInteger(kSettingsSection, kQualityKey, kDefaultQuality), kQualityLimit);
}

int SettingsFile::MaxSize() const {
    return ClampSetting(ReadInteger(kSettingsSection, kMaxKey, kDefaultMaxSize), kMaxSizeLimit);
}

// Stores the numbers as given; Quality and MaxSize apply the limits when reading, which also
// covers values edited by hand.
void SettingsFile::WriteValues(int quality, int maxSize) {
    WriteInteger(kSettingsSection, kQualityKey, quality);
    WriteInteger(kSettingsSection, kMaxKey, maxSize);
}

}  // namespace tamblor
