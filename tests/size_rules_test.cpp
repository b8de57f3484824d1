// The size rules: byte sizes as the user writes them, the target-size search,
// the settings keys, and the rules through the engine and tamblor-batch.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "imaging/compress_rules.h"
#include "imaging/settings_file.h"
#include "imaging/target_size.h"
#include "jpeg/jpeg_image.h"
#include "test_support.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

std::vector<uint8_t> Utf16File(const std::string& ascii) {
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    for (char c : ascii) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// A photo-like test card: smooth gradients under a little deterministic noise,
// so that the JPEG size grows steadily with the quality.
Bitmap TestCard(int width, int height, PixelFormat format) {
    Bitmap bitmap(width, height, format);
    const int bytesPerPixel = format == PixelFormat::pf32bit ? 4 : 3;
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 27) - 16;
            for (int c = 0; c < 3; ++c) {
                const int base = (x * (c + 1) * 255 / width + y * (3 - c) * 255 / height) / 2;
                row[x * bytesPerPixel + c] = static_cast<uint8_t>(std::clamp(base + noise, 0, 255));
            }
        }
    }
    return bitmap;
}

std::vector<uint8_t> EncodeAt(const Bitmap& bitmap, int quality, bool optimize = false) {
    JPEGSettings settings = JPEGDefaults();
    settings.JPEGQuality = static_cast<uint8_t>(quality);
    settings.OptimizeCoding = optimize;
    return EncodeJPEG(bitmap, settings);
}

// ---- byte sizes and the unreachable-target message

TEST(ByteSizeTest, ParseTable) {
    struct Case {
        const char* text;
        std::optional<int64_t> bytes;
    } cases[] = {
        {"1", 1},
        {"200000", 200000},
        {"200k", 204800},
        {"200K", 204800},
        {"3m", 3145728},
        {"3M", 3145728},
        {"007k", 7168},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},  // beyond 64 bits
        {"9007199254740992k", std::nullopt},    // 2^53 KB overflows
        {"0", std::nullopt},
        {"0k", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"", std::nullopt},
        {"k", std::nullopt},
        {"20 k", std::nullopt},
        {"20kb", std::nullopt},
        {"1.5m", std::nullopt},
        {"20g", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseByteSize(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(ByteSizeTest, FormatAndUnreachableText) {
    EXPECT_EQ(FormatByteSize(20480), "20 KB");
    EXPECT_EQ(FormatByteSize(1048576), "1 MB");
    EXPECT_EQ(FormatByteSize(1536 * 1024), "1536 KB");
    EXPECT_EQ(FormatByteSize(20000), "20000 bytes");
    struct Case {
        int64_t target;
        int side;
        int64_t smallest;
        const char* text;
    } cases[] = {
        {20480, 1000, 31 * 1024, "cannot reach 20 KB at 1000 px: 31 KB at quality 1"},
        // The smallest size is rounded up: 20481 bytes never reads as "20 KB".
        {20480, 1000, 20481, "cannot reach 20 KB at 1000 px: 21 KB at quality 1"},
        {20000, 640, 20001, "cannot reach 20000 bytes at 640 px: 20 KB at quality 1"},
        {2 * 1048576, 4000, 3000000, "cannot reach 2 MB at 4000 px: 2930 KB at quality 1"},
    };
    for (const Case& c : cases) {
        const ETargetUnreachable error(c.target, c.side, c.smallest);
        EXPECT_STREQ(error.what(), c.text);
        EXPECT_EQ(error.TargetSize(), c.target);
        EXPECT_EQ(error.LongerSide(), c.side);
        EXPECT_EQ(error.SmallestSize(), c.smallest);
    }
}

// ---- the target-size search on one bitmap

TEST(TargetSizeTest, HighestQualityThatFits) {
    for (const PixelFormat format : {PixelFormat::pf24bit, PixelFormat::pf32bit}) {
        const Bitmap card = TestCard(320, 240, format);
        const int64_t q1 = static_cast<int64_t>(EncodeAt(card, 1).size());
        const int64_t q100 = static_cast<int64_t>(EncodeAt(card, 100).size());
        for (const bool optimize : {false, true}) {
            for (const int64_t extra : {int64_t{0}, int64_t{3000}}) {
                for (const int64_t target : {q1 + extra, (q1 + q100) / 3 + extra, q100 / 2, q100 + extra}) {
                    const TargetEncode found = EncodeForTargetSize(card, target, optimize, extra);
                    ASSERT_GE(found.quality, 1);
                    ASSERT_LE(found.quality, 100);
                    EXPECT_EQ(found.jpeg, EncodeAt(card, found.quality, optimize));
                    EXPECT_LE(static_cast<int64_t>(found.jpeg.size()) + extra, target);
                    if (found.quality < 100) {
                        EXPECT_GT(static_cast<int64_t>(EncodeAt(card, found.quality + 1, optimize).size()) + extra,
                                  target)
                            << "quality " << found.quality << " is not the highest that fits " << target;
                    }
                }
            }
        }
        EXPECT_EQ(EncodeForTargetSize(card, q100, false).quality, 100);
    }
}

TEST(TargetSizeTest, BelowQualityOneIsUnreachable) {
    const Bitmap card = TestCard(300, 200, PixelFormat::pf24bit);
    const int64_t q1 = static_cast<int64_t>(EncodeAt(card, 1).size());
    for (const int64_t extra : {int64_t{0}, int64_t{500}}) {
        try {
            EncodeForTargetSize(card, q1 - 1, false, extra);
            ADD_FAILURE() << "a target below quality 1 was reached";
        } catch (const ETargetUnreachable& e) {
            EXPECT_EQ(e.TargetSize(), q1 - 1);
            EXPECT_EQ(e.LongerSide(), 300);
            EXPECT_EQ(e.SmallestSize(), q1 + extra);
        }
    }
}

// ---- settings keys

TEST(SizeRulesSettingsTest, DefaultsRoundTripAndClamping) {
    const fs::path dir = ScratchDir("size-rules-settings");
    {
        const fs::path path = dir / "empty.dat";
        SettingsFile settings(path);
        EXPECT_EQ(settings.Rules(), CompressRules{});
    }
    {
        const fs::path path = dir / "round.dat";
        CompressRules rules;
        rules.targetSize = 204800;
        rules.noEnlarge = rules.neverLarger = rules.optimize = rules.keepMetadata = rules.fast = true;
        {
            SettingsFile settings(path);
            settings.WriteRules(rules);
        }
        SettingsFile reread(path);
        EXPECT_EQ(reread.Rules(), rules);
        EXPECT_EQ(reread.ReadString(kSettingsSection, "TargetSize"), "204800");
        EXPECT_EQ(reread.ReadString(kSettingsSection, "KeepMetadata"), "1");
        rules = CompressRules{};
        rules.targetSize = int64_t{1} << 40;  // beyond what the file holds
        reread.WriteRules(rules);
        EXPECT_EQ(reread.Rules().targetSize, INT_MAX);
    }
    struct Case {
        const char* text;
        CompressRules rules;
    } cases[] = {
        {"TargetSize=-5\r\nNoEnlarge=7\r\nNeverLarger=-1\r\nOptimize=0x1\r\nKeepMetadata=abc\r\n",
         {.targetSize = 0, .noEnlarge = true, .optimize = true}},
        {"targetsize=$7FFFFFFF\r\nneverlarger=1\r\nkeepmetadata=2\r\nfast=1\r\n",
         {.targetSize = INT_MAX, .neverLarger = true, .keepMetadata = true, .fast = true}},
        {"TargetSize=200k\r\nOptimize=\r\n", {}},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / "t.dat";
        WriteFile(path, Utf16File(std::string("[Settings]\r\n") + c.text));
        SettingsFile settings(path);
        EXPECT_EQ(settings.Rules(), c.rules) << c.text;
    }
}

}  // namespace
}  // namespace tamblor
