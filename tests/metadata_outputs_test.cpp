// The metadata of every output as exiftool reads it, for each source
// container x output format x {default, keepMetadata, keepMetadata with
// dropLocation}: nothing by default; under keepMetadata the camera, the date
// and the position, the output's own pixel size and orientation, no
// thumbnail; under dropLocation no GPS directory and no XMP location. The
// bytes the never-larger rule keeps obey the same rules. Sources are made
// by tests/fixtures/parts/metadata_outputs.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "imaging/compress_rules.h"
#include "imaging/loading.h"
#include "imaging/metadata.h"
#include "imaging/process_file.h"
#include "test_support.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::Quote;

fs::path Source(const std::string& name) { return test::Fixture("metadata-outputs/" + name); }

// "Group:Tag" -> value as exiftool's JSON states it (strings unquoted).
using Tags = std::map<std::string, std::string>;

// What exiftool reads from every file of a folder, by file name: the EXIF,
// XMP and IPTC tags, each with its group (-G1), numbers as numbers.
std::map<std::string, Tags> TagsOfFolder(const fs::path& dir) {
    const fs::path listing = dir.parent_path() / (dir.filename().string() + ".json");
    const std::string command = "exiftool -q -q -j -n -G1 -a -EXIF:all -XMP:all -IPTC:all " + Quote(dir.string()) +
                                " > " + Quote(listing.string());
    EXPECT_EQ(test::Run(command), 0) << command;
    // One "key": value pair a line; a file's object begins with its SourceFile.
    std::map<std::string, Tags> files;
    Tags* current = nullptr;
    std::istringstream lines(test::Slurp(listing));
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('"'), close = line.find("\": ", open + 1);
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string key = line.substr(open + 1, close - open - 1);
        std::string value = line.substr(close + 3);
        if (!value.empty() && value.back() == ',') value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (key == "SourceFile") {
            current = &files[fs::path(value).filename().string()];
        } else if (current && key.rfind("ExifTool:", 0) != 0) {
            (*current)[key] = value;
        }
    }
    return files;
}

bool HasGroup(const Tags& tags, const std::string& prefix) {
    for (const auto& [key, value] : tags)
        if (key.rfind(prefix, 0) == 0) return true;
    return false;
}

enum class Mode { Default, Keep, KeepWithoutLocation };
constexpr Mode kModes[] = {Mode::Default, Mode::Keep, Mode::KeepWithoutLocation};

const char* NameOf(Mode mode) {
    switch (mode) {
        case Mode::Default:
            return "default";
        case Mode::Keep:
            return "keep";
        case Mode::KeepWithoutLocation:
            return "drop-location";
    }
    return "";
}

CompressRules RulesFor(Mode mode, const std::string& format) {
    CompressRules rules;
    rules.format = format;
    rules.keepMetadata = mode != Mode::Default;
    rules.dropLocation = mode == Mode::KeepWithoutLocation;
    return rules;
}

// An output written for the table, with what its tags must say.
struct Written {
    std::string name;  // in the folder
    Mode mode = Mode::Default;
    int width = 0, height = 0;  // the EXIF and XMP pixel size expected
    std::string orientation;    // the stated turn expected ("": none or 1)
};

// The checks of one output's tags for its mode.
void ExpectTagsFor(const Written& out, const Tags& tags) {
    SCOPED_TRACE(out.name);
    if (out.mode == Mode::Default) {
        for (const auto& [key, value] : tags)
            EXPECT_TRUE(key == "IFD0:Orientation" && value == out.orientation) << key << " = " << value;
        EXPECT_EQ(tags.count("IFD0:Orientation") != 0, !out.orientation.empty());
        return;
    }
    EXPECT_EQ(tags.count("IFD0:Make") ? tags.at("IFD0:Make") : "", "Tamblor Cameras");
    EXPECT_EQ(tags.count("ExifIFD:DateTimeOriginal") ? tags.at("ExifIFD:DateTimeOriginal") : "", "2024:05:06 07:08:09");
    EXPECT_EQ(tags.count("XMP-dc:Title") ? tags.at("XMP-dc:Title") : "", "A rose");
    const auto number = [&](const std::string& key) { return tags.count(key) ? std::stoi(tags.at(key)) : -1; };
    EXPECT_EQ(number("ExifIFD:ExifImageWidth"), out.width);
    EXPECT_EQ(number("ExifIFD:ExifImageHeight"), out.height);
    EXPECT_EQ(number("XMP-exif:ExifImageWidth"), out.width);
    EXPECT_EQ(number("XMP-exif:ExifImageHeight"), out.height);
    const std::string stated = out.orientation.empty() ? "1" : out.orientation;
    for (const char* key : {"IFD0:Orientation", "XMP-tiff:Orientation"})
        if (tags.count(key)) {
            EXPECT_EQ(tags.at(key), stated) << key;
        }
    EXPECT_FALSE(HasGroup(tags, "IFD1:"));
    const bool located = out.mode == Mode::Keep;
    EXPECT_EQ(tags.count("GPS:GPSLatitude") ? tags.at("GPS:GPSLatitude") : "", located ? "48.8566" : "");
    EXPECT_EQ(HasGroup(tags, "GPS:"), located);
    EXPECT_EQ(HasGroup(tags, "XMP-exif:GPS"), located);
    EXPECT_EQ(tags.count("XMP-photoshop:City") ? tags.at("XMP-photoshop:City") : "", located ? "Paris" : "");
}

// Every source container in every output format and mode, fitted to 200
// pixels: the outputs are re-encoded, upright, 200 x 150 or 150 x 200.
TEST(MetadataOutputs, EverySourceInEveryFormat) {
    const char* const sources[] = {"source.jpg",  "source.png", "source.webp", "source.heic",
                                   "source.avif", "source.jxl", "source.tif"};
    const char* const formats[] = {"jpeg", "webp", "avif", "jxl", "png"};
    const fs::path dir = test::ScratchDir("metadata-outputs");
    std::vector<Written> written;
    for (const char* source : sources) {
        for (const char* format : formats) {
            for (Mode mode : kModes) {
                SCOPED_TRACE(std::string(source) + " as " + format + ", " + NameOf(mode));
                const FileResult result = Recompress(Source(source), 200, 0, RulesFor(mode, format));
                ASSERT_FALSE(result.keptSource);
                Written out;
                out.name = fs::path(source).stem().string() + "-" + fs::path(source).extension().string().substr(1) +
                           "-" + NameOf(mode) + result.extension;
                out.mode = mode;
                test::WriteFile(dir / out.name, result.encoded);
                // The program's reader turns by a stated orientation: 1 gives the stored size.
                const std::unique_ptr<Bitmap> decoded = LoadBitmapFromFile(dir / out.name);
                out.width = decoded->Width();
                out.height = decoded->Height();
                EXPECT_EQ(std::max(out.width, out.height), 200);
                written.push_back(out);
            }
        }
    }
    const std::map<std::string, Tags> tags = TagsOfFolder(dir);
    for (const Written& out : written) ExpectTagsFor(out, tags.count(out.name) ? tags.at(out.name) : Tags{});
}

// The never-larger rule on small sources whose re-encode is larger: their
// own bytes are kept, with no metadata by default (but the turn the reader
// takes from a PNG's or WebP's EXIF), and under keepMetadata with the
// source's metadata made true for the kept pixels (their stored size, their
// stated turn); the picture is the source's.
TEST(MetadataOutputs, NeverLargerKeepsCleanOrTrueBytes) {
    struct Case {
        const char* source;
        const char* orientation;  // the turn the kept pixels need stated
    } const cases[] = {{"small.png", "6"}, {"small.webp", "6"}, {"small.avif", ""}, {"small.jxl", ""}};
    const fs::path dir = test::ScratchDir("metadata-never-larger");
    std::vector<Written> written;
    for (const Case& c : cases) {
        for (Mode mode : kModes) {
            SCOPED_TRACE(std::string(c.source) + ", " + NameOf(mode));
            CompressRules rules = RulesFor(mode, kSameFormat);
            rules.neverLarger = true;
            const FileResult result = Recompress(Source(c.source), 0, 95, rules);
            EXPECT_TRUE(result.keptSource);
            EXPECT_EQ(result.extension, fs::path(c.source).extension().string());
            const Written out{NameOf(mode) + ("-" + std::string(c.source)), mode, 48, 32, c.orientation};
            test::WriteFile(dir / out.name, result.encoded);
            EXPECT_LE(result.encoded.size(), fs::file_size(Source(c.source)));
            EXPECT_EQ(test::PixelHash(*LoadBitmapFromFile(dir / out.name)),
                      test::PixelHash(*LoadBitmapFromFile(Source(c.source))));
            written.push_back(out);
        }
    }
    const std::map<std::string, Tags> tags = TagsOfFolder(dir);
    for (const Written& out : written) ExpectTagsFor(out, tags.count(out.name) ? tags.at(out.name) : Tags{});
}

// A JPEG kept as JPEG XL with its own coefficients (no resize, no turn)
// carries what a re-encode would: nothing by default, the camera and the
// date under keepMetadata, the position too unless dropLocation. libjxl
// keeps the EXIF Brotli-compressed (a "brob" box), which exiftool 12.57 does
// not open: it is read back by the program and shown to exiftool in a JPEG.
TEST(MetadataOutputs, JpegXlOfAJpegsOwnCoefficients) {
    const std::vector<uint8_t> plain = test::ReadFile(test::Fixture("processing/photo.jpg"));
    const fs::path dir = test::ScratchDir("metadata-jxl-coefficients");
    for (Mode mode : kModes) {
        SCOPED_TRACE(NameOf(mode));
        const FileResult result = Recompress(test::Fixture("metadata/large.jpg"), 0, 0, RulesFor(mode, "jxl"));
        ASSERT_TRUE(result.fromJpegCoefficients);
        const PictureMetadata stated = FileMetadata(result.encoded);
        EXPECT_EQ(stated.exif.empty(), mode == Mode::Default);
        const std::optional<std::vector<uint8_t>> shown = RewriteJpegMetadata(plain, stated.exif, stated.xmp);
        ASSERT_TRUE(shown.has_value());
        test::WriteFile(dir / (std::string(NameOf(mode)) + ".jpg"), *shown);
    }
    std::map<std::string, Tags> tags = TagsOfFolder(dir);
    EXPECT_TRUE(tags["default.jpg"].empty());
    for (const char* kept : {"keep.jpg", "drop-location.jpg"}) {
        EXPECT_EQ(tags[kept]["IFD0:Make"], "Tamblor Cameras") << kept;
        EXPECT_EQ(tags[kept]["ExifIFD:DateTimeOriginal"], "2024:05:06 07:08:09") << kept;
    }
    EXPECT_EQ(tags["keep.jpg"]["GPS:GPSLatitude"], "48.8566");
    EXPECT_FALSE(HasGroup(tags["drop-location.jpg"], "GPS:"));
}

}  // namespace
}  // namespace tamblor
