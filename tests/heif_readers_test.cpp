// The HEIF and AVIF readers (libheif). Pixels are compared with the formats'
// own decoders (heif-convert, avifdec) flattened over white: reference PPMs
// made by tests/fixtures/parts/heif_avif.sh. Then the magic tests, the
// extensions and damaged files, through the loader and through tamblor-batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/avif_reader.h"
#include "formats/heif_reader.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "imaging/format_table.h"
#include "imaging/loading.h"
#include "imaging/recognising_reader.h"
#include "test_support.h"

using namespace tamblor;
using tamblor::test::Compare;
using tamblor::test::Difference;
using tamblor::test::Fixture;
using tamblor::test::Netpbm;

namespace fs = std::filesystem;
using test::Quote;
using test::Slurp;

namespace {

fs::path HeifFixture(const std::string& name) { return Fixture("heif/" + name); }

struct FixtureCase {
    const char* file;
    const char* className;
    bool exact;  // else PSNR >= 50 dB
};

std::ostream& operator<<(std::ostream& out, const FixtureCase& c) { return out << c.file; }

class HeifAvifFixture : public testing::TestWithParam<FixtureCase> {};

// Through the normal path (the loader draws alpha over white). 8-bit files
// go through the same libheif conversion as heif-convert and come out equal;
// 10/12-bit ones differ where the decoders' 16-bit output rounds otherwise,
// AVIF ones where avifdec's own YUV to RGB conversion rounds otherwise. The
// 4:2:0 AVIF's reference is heif-convert's decode (see the next test).
TEST_P(HeifAvifFixture, MatchesTheFormatsOwnDecoderOverWhite) {
    const FixtureCase& c = GetParam();
    const fs::path file = HeifFixture(c.file);
    const Netpbm ref = test::ReadNetpbm(fs::path(file).replace_extension(".ref.ppm"));
    std::unique_ptr<Bitmap> picture = LoadBitmapFromFile(file);
    ASSERT_EQ(picture->Width(), ref.width);
    ASSERT_EQ(picture->Height(), ref.height);
    const Difference d = Compare(*picture, ref);
    if (c.exact)
        EXPECT_EQ(d.largest, 0) << "PSNR " << d.psnr;
    else
        EXPECT_GE(d.psnr, 50.0) << "largest difference " << d.largest;

    TTNTPicture direct;
    direct.LoadFromFile(file);
    EXPECT_STREQ(direct.GetGraphic()->ClassName(), c.className);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, HeifAvifFixture,
    testing::Values(
        FixtureCase{"heic-8bit.heic", "THEIFGraphic", true}, FixtureCase{"heic-odd.heic", "THEIFGraphic", true},
        FixtureCase{"heic-10bit.heic", "THEIFGraphic", false}, FixtureCase{"heic-12bit.heic", "THEIFGraphic", false},
        FixtureCase{"heic-alpha.heic", "THEIFGraphic", false}, FixtureCase{"heic-lossless.heic", "THEIFGraphic", true},
        FixtureCase{"avif-8bit.avif", "TAVIFGraphic", false}, FixtureCase{"avif-odd.avif", "TAVIFGraphic", false},
        FixtureCase{"avif-10bit.avif", "TAVIFGraphic", false}, FixtureCase{"avif-12bit.avif", "TAVIFGraphic", false},
        FixtureCase{"avif-alpha.avif", "TAVIFGraphic", false}, FixtureCase{"avif-lossless.avif", "TAVIFGraphic", true},
        FixtureCase{"avif-420.avif", "TAVIFGraphic", true}),
    [](const testing::TestParamInfo<FixtureCase>& info) {
        std::string name = info.param.file;
        std::replace(name.begin(), name.end(), '-', '_');
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// Sub-sampled chroma is filled in by libheif's filter, which is not
// avifdec's: the two decodes of a 4:2:0 file differ by more than rounding
// (about 34 dB), but stay the same picture.
TEST(HeifAvifChroma, A420FileStaysCloseToAvifdec) {
    const Netpbm avifdec = test::ReadNetpbm(HeifFixture("avif-420.avifdec.ppm"));
    std::unique_ptr<Bitmap> picture = LoadBitmapFromFile(HeifFixture("avif-420.avif"));
    EXPECT_GE(Compare(*picture, avifdec).psnr, 30.0);
}

// An Adobe RGB profile in the colr box: converted to sRGB (within 40 dB of
// ImageMagick's relative colorimetric conversion with black point
// compensation), far from the unconverted numbers.
TEST(HeifAvifProfile, AnEmbeddedProfileIsConvertedToSrgb) {
    for (const char* file : {"heic-adobe.heic", "avif-adobe.avif"}) {
        SCOPED_TRACE(file);
        const Netpbm ref = test::ReadNetpbm(HeifFixture(fs::path(file).replace_extension(".ref.ppm").string()));
        std::unique_ptr<Bitmap> picture = LoadBitmapFromFile(HeifFixture(file));
        EXPECT_GE(Compare(*picture, ref).psnr, 40.0);
    }
}

// 10- and 12-bit samples to 8 by (v * 255 + max / 2) / max. heif-convert's
// 16-bit samples are the same libheif samples with their bits repeated, so
// their top bits give back the coded value: rounding it gives every byte,
// truncation (v >> 2, v >> 4) would miss many.
TEST(HeifAvifDepth, DeepSamplesAreRoundedNotTruncated) {
    for (const auto& [file, bits] : {std::pair{"heic-10bit.heic", 10u}, std::pair{"heic-12bit.heic", 12u}}) {
        SCOPED_TRACE(file);
        const Netpbm ref = test::ReadNetpbm(HeifFixture(fs::path(file).replace_extension(".ref.ppm").string()));
        std::unique_ptr<Bitmap> picture = LoadBitmapFromFile(HeifFixture(file));
        const unsigned max = (1u << bits) - 1;
        size_t rounded = 0, truncated = 0, total = 0;
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x, ++total) {
                const unsigned v = ref.Sample(x, y, 0) >> (16 - bits);
                const unsigned got = picture->ScanLine(y)[4 * x + 2];
                rounded += got == (v * 255 + max / 2) / max;
                truncated += got == v >> (bits - 8);
            }
        EXPECT_EQ(rounded, total);
        EXPECT_LT(truncated, total * 9 / 10);
    }
}

// ---- magic tests

std::vector<uint8_t> FileType(const char* major, std::vector<const char*> compatible, uint32_t declaredSize = 0) {
    std::vector<uint8_t> box;
    const uint32_t size = declaredSize ? declaredSize : static_cast<uint32_t>(16 + 4 * compatible.size());
    for (int shift = 24; shift >= 0; shift -= 8) box.push_back(static_cast<uint8_t>(size >> shift));
    for (const char* part : {"ftyp", major, "\0\0\0\0"}) box.insert(box.end(), part, part + 4);
    for (const char* brand : compatible) box.insert(box.end(), brand, brand + 4);
    return box;
}

TEST(HeifAvifMagic, MajorAndCompatibleBrands) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool heif, avif;
    };
    std::vector<uint8_t> beyondTheBox = FileType("isom", {"iso8"}, 20);
    for (const char* brand : {"heic", "avif"}) beyondTheBox.insert(beyondTheBox.end(), brand, brand + 4);
    std::vector<uint8_t> notFtyp = FileType("heic", {"mif1"});
    std::memcpy(notFtyp.data() + 4, "moov", 4);
    const std::vector<uint8_t> wholeFtyp = FileType("heic", {"mif1", "heic"});
    const Case cases[] = {
        {"major heic", FileType("heic", {}), true, false},
        {"major heix", FileType("heix", {"mif1"}), true, false},
        {"major mif1", FileType("mif1", {}), true, false},
        {"major msf1", FileType("msf1", {"iso8"}), true, false},
        {"compatible hevc", FileType("isom", {"iso8", "hevc"}), true, false},
        {"major avif, compatible mif1", FileType("avif", {"mif1", "miaf"}), true, true},
        {"major avis only", FileType("avis", {}), false, true},
        {"compatible avif", FileType("isom", {"avif"}), false, true},
        {"an MP4", FileType("isom", {"iso2", "mp41"}), false, false},
        {"brands past the box's end", beyondTheBox, false, false},
        {"box shorter than its header", FileType("heic", {}, 12), false, false},
        {"not an ftyp box", notFtyp, false, false},
        {"cut inside the major brand", {wholeFtyp.begin(), wholeFtyp.begin() + 10}, false, false},
        {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}, false, false},
        {"no bytes", {}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(THEIFGraphic::CanRead(c.bytes.data(), c.bytes.size()), c.heif) << c.name;
        EXPECT_EQ(TAVIFGraphic::CanRead(c.bytes.data(), c.bytes.size()), c.avif) << c.name;
    }
}

// Without a usable extension, content recognition picks the reader: an AVIF
// file (which names mif1 too) as AVIF, not HEIF.
TEST(HeifAvifMagic, ContentRecognitionTellsThemApart) {
    for (const auto& [file, className] :
         {std::pair{"heic-8bit.heic", "THEIFGraphic"}, std::pair{"avif-8bit.avif", "TAVIFGraphic"}}) {
        TOleGraphic graphic;
        MemoryStream stream(test::ReadFile(HeifFixture(file)));
        graphic.LoadFromStream(stream);
        EXPECT_EQ(graphic.RecognisedAs(), className) << file;
        EXPECT_EQ(graphic.Width(), 70);
    }
}

// ---- extensions: image files everywhere, the original list left alone

TEST(HeifAvifExtensions, AcceptedAsImageFilesBesideTheOriginalList) {
    const std::pair<const char*, const char*> readers[] = {
        {"heic", "THEIFGraphic"}, {"HEIC", "THEIFGraphic"}, {"heif", "THEIFGraphic"},
        {"hif", "THEIFGraphic"},  {"avif", "TAVIFGraphic"}, {"Avif", "TAVIFGraphic"},
    };
    for (const auto& [extension, className] : readers) {
        EXPECT_TRUE(IsImageFile(std::string("/p/photo.") + extension)) << extension;
        ASSERT_TRUE(FindRegisteredClass(extension)) << extension;
        EXPECT_STREQ(FindRegisteredClass(extension)->ClassName, className) << extension;
        EXPECT_EQ(GraphicClassForExtension(std::string("photo.") + extension), nullptr) << "not in the own table";
    }
    // The added extensions match whole: the original mask's substring rule is not widened.
    for (const char* path : {"a.h", "a.he", "a.hei", "a.av", "a.avi", "a.if", "a.heicx", "a.avif2"})
        EXPECT_FALSE(IsImageFile(path)) << path;

    EXPECT_EQ(RegisteredFormats().size(), 50u);
    for (const RegisteredFormat& format : RegisteredFormats())
        for (const char* extension : {"heic", "heif", "hif", "avif"}) EXPECT_STRNE(format.Extension, extension);
    // Every extension read, the original mask last.
    const std::string mask = ImageFileMask(), original = RegisteredFormatMask();
    EXPECT_NE(mask.find("*.avif;*.hif;*.heif;*.heic;"), std::string::npos) << mask;
    ASSERT_GT(mask.size(), original.size());
    EXPECT_EQ(mask.substr(mask.size() - original.size()), original);
}

// ---- damaged files: a clear error naming the format, no picture

struct BadInput {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string expected;  // a part of the error text
};

std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Every 'ispe' box (the coded size of each item) set to width x height.
std::vector<uint8_t> WithCodedSize(std::vector<uint8_t> file, uint32_t width, uint32_t height) {
    int patched = 0;
    for (size_t at = 4; at + 16 <= file.size(); ++at) {
        if (std::memcmp(file.data() + at, "ispe", 4) != 0) continue;
        for (int i = 0; i < 4; ++i) {
            file[at + 8 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
            file[at + 12 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
        }
        ++patched;
    }
    EXPECT_GT(patched, 0);
    return file;
}

std::vector<BadInput> BadInputs(const std::string& file, const std::string& format) {
    const std::vector<uint8_t> good = test::ReadFile(HeifFixture(file));
    std::vector<BadInput> cases;
    for (size_t cut : {size_t{8}, size_t{30}, size_t{200}, good.size() / 2, good.size() - 20, good.size() - 1})
        cases.push_back({"cut at " + std::to_string(cut), {good.begin(), good.begin() + cut}, format + " file: "});
    cases.push_back({"zero bytes", {}, format + " file: the file is empty"});
    cases.push_back({"random bytes", RandomBytes(3000, 11), "does not start with the " + format + " signature"});
    std::vector<uint8_t> noise = RandomBytes(3000, 12);
    std::copy(good.begin(), good.begin() + 32, noise.begin());  // the ftyp box, then noise
    cases.push_back({"random bytes after the ftyp box", noise, format + " file: "});
    cases.push_back({"100000 x 100000", WithCodedSize(good, 100000, 100000), "too large"});
    cases.push_back({"16000 x 16000 from a small file", WithCodedSize(good, 16000, 16000), "cannot come from"});
    return cases;
}

void ExpectClearErrors(const std::vector<BadInput>& cases, const std::string& format, const char* extension) {
    const fs::path dir = test::ScratchDir(std::string("heif-bad-") + extension);
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string("bad.") + extension);
        test::WriteFile(path, c.bytes);
        try {
            LoadBitmapFromFile(path);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(format), std::string::npos) << text;
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        }
    }
}

// Scrambled coded data is not always detectable (the codecs decode what they
// are given): it gives a picture of the file's size or a clear error.
TEST(HeifAvifBadInput, ScrambledCodedDataGivesAPictureOrAClearError) {
    for (const auto& [file, format] : {std::pair{"heic-8bit.heic", "HEIF"}, std::pair{"avif-8bit.avif", "AVIF"}}) {
        std::vector<uint8_t> bytes = test::ReadFile(HeifFixture(file));
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::mt19937 random(seed);
            for (int i = 0; i < 8; ++i) bytes[bytes.size() - 1 - random() % 600] ^= static_cast<uint8_t>(random());
            const fs::path path = test::ScratchDir("heif-scrambled") / (std::to_string(seed) + "." + file);
            test::WriteFile(path, bytes);
            try {
                std::unique_ptr<Bitmap> picture = LoadBitmapFromFile(path);
                EXPECT_EQ(picture->Width(), 70);
            } catch (const EInvalidGraphic& e) {
                EXPECT_NE(std::string(e.what()).find(std::string(format) + " file: "), std::string::npos) << e.what();
            }
        }
    }
}

TEST(HeifAvifBadInput, Heif) { ExpectClearErrors(BadInputs("heic-8bit.heic", "HEIF"), "HEIF", "heic"); }
TEST(HeifAvifBadInput, HeifWithAlpha) { ExpectClearErrors(BadInputs("heic-alpha.heic", "HEIF"), "HEIF", "heif"); }
TEST(HeifAvifBadInput, Avif) { ExpectClearErrors(BadInputs("avif-10bit.avif", "AVIF"), "AVIF", "avif"); }

// ---- tamblor-batch: the good files written, the bad ones named with their
// reason and nothing written for them.

TEST(HeifAvifBatch, GoodFilesWrittenBadOnesNamed) {
    const fs::path dir = test::ScratchDir("heif-batch");
    fs::copy_file(HeifFixture("heic-alpha.heic"), dir / "photo.heic");
    fs::copy_file(HeifFixture("avif-odd.avif"), dir / "small.AVIF");
    const std::vector<uint8_t> good = test::ReadFile(HeifFixture("heic-8bit.heic"));
    test::WriteFile(dir / "cut.hif", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)});
    test::WriteFile(dir / "huge.avif", WithCodedSize(test::ReadFile(HeifFixture("avif-8bit.avif")), 100000, 100000));
    const fs::path out = fs::path(dir).concat(".out"), err = fs::path(dir).concat(".err");
    const int status = test::Run("cd " + Quote(dir.string()) + " && " + Quote(TAMBLOR_BINARY_DIR "/tamblor-batch") +
                                 " --max 0 photo.heic cut.hif small.AVIF huge.avif >" + Quote(out.string()) + " 2>" +
                                 Quote(err.string()));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Slurp(out), "photo.jpg\nsmall.jpg\n");
    std::istringstream lines(Slurp(err));
    std::string cut, huge, extra;
    std::getline(lines, cut);
    std::getline(lines, huge);
    EXPECT_FALSE(std::getline(lines, extra)) << extra;
    EXPECT_EQ(cut.rfind("cut.hif: failed: ", 0), 0u) << cut;
    EXPECT_NE(cut.find("HEIF file: "), std::string::npos) << cut;
    EXPECT_EQ(huge.rfind("huge.avif: failed: ", 0), 0u) << huge;
    EXPECT_NE(huge.find("the AVIF file"), std::string::npos) << huge;
    EXPECT_NE(huge.find("too large"), std::string::npos) << huge;

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"cut.hif", "huge.avif", "photo.heic", "photo.jpg", "small.AVIF", "small.jpg"}));
    std::unique_ptr<Bitmap> written = LoadBitmapFromFile(dir / "small.jpg");
    EXPECT_EQ(written->Width(), 33);
    EXPECT_EQ(written->Height(), 17);
}

}  // namespace
