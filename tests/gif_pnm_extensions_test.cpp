// GIFs without a colour table (the default table), damaged GIFs with a
// message that says what is wrong, PAM files of every tuple type read, and
// the extensions .pnm, .pam, .jpx and .j2c read beyond the original list.
// Fixtures: tests/fixtures/parts/gif_pnm_extensions.sh; the independent
// decoder is ImageMagick.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "formats/gif_reader.h"
#include "formats/jpeg2000_reader.h"
#include "formats/pnm_reader.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "imaging/format_table.h"
#include "imaging/loading.h"
#include "imaging/recognising_reader.h"
#include "test_support.h"

using namespace tamblor;
namespace fs = std::filesystem;
using tamblor::test::LoadBytes;

namespace {

using test::Netpbm;

fs::path Part(const std::string& name) { return test::Fixture("gifpnm/" + name); }

// The copy goes by the string's length, so zero bytes inside it survive. A char such as "\xC8"
// becomes 200 even where char is signed, since the conversion is modulo 256.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The error text of loading the file through the normal path, the path in
// front of it removed ("" when it loads).
std::string LoadError(const fs::path& path) {
    // Taking the path away lets the same damage be compared between copies with different names.
    // Only EInvalidGraphic is turned into text; any other exception leaves the helper and fails
    // the test that called it.
    try {
        LoadBitmapFromFile(path);
    } catch (const EInvalidGraphic& e) {
        const std::string text = e.what(), prefix = path.string() + ": ";
        // Searching backwards from position 0 can match only at the start, so this is a "starts
        // with" test. A message without the path in front is returned whole.
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
    }
    return "";
}

// ---- GIF without a colour table ------------------------------------------------

// The default table as the reader documents it, for 2^size entries: 0 black,
// 1 white, entry i of the others round(255 * (i - 1) / (N - 1)).
uint8_t DefaultGray(unsigned index, unsigned size) {
    // Adding half the divisor turns the integer division into rounding. With size 2 the divisor is
    // 3: index 2 gives (255 + 1) / 3 = 85 and index 3 gives (510 + 1) / 3 = 170. The index must be
    // below the count.
    const unsigned count = 1u << size;
    if (index == 0) return 0;
    if (index == 1) return 255;
    return static_cast<uint8_t>((255 * (index - 1) + (count - 1) / 2) / (count - 1));
}

// The tests below take their expected colours from DefaultGray, so the helper itself is held to
// written-out numbers first. For size 3, index 4 gives (765 + 3) / 7 = 109.
TEST(GifDefaultTable, TheRampPinnedForSmallTables) {
    const std::vector<uint8_t> four = {0, 255, 85, 170};
    const std::vector<uint8_t> eight = {0, 255, 36, 73, 109, 146, 182, 219};
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(DefaultGray(i, 2), four[i]) << i;
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(DefaultGray(i, 3), eight[i]) << i;
    // With 256 entries the divisor is 255 and cancels out, leaving i - 1. The first two indices
    // are outside the ramp, so the loop starts at 2.
    for (unsigned i = 2; i < 256; ++i) EXPECT_EQ(DefaultGray(i, 8), i - 1) << i;
}

// The name picks both fixtures, gif-<name>.gif and gif-<name>.index.pam. The code size sets the
// length of the default table, 2 to that power, and so the gray each index stands for.
struct NoTableCase {
    const char* name;
    unsigned codeSize;
};

class GifWithoutColourTable : public testing::TestWithParam<NoTableCase> {};

// Every pixel over white equals the default table's colour of the index
// ImageMagick decodes (white where the frame is transparent or absent).
TEST_P(GifWithoutColourTable, DefaultTableOverWhite) {
    const NoTableCase& c = GetParam();
    const Netpbm indices = test::ReadNetpbm(Part(std::string("gif-") + c.name + ".index.pam"));
    // The file with the decoded indices has four samples per pixel: sample 0 is read as the colour
    // index and sample 3 as opacity. With fewer samples the reads below would be wrong, so the
    // test stops here.
    ASSERT_EQ(indices.depth, 4);
    const auto bitmap = LoadBitmapFromFile(Part(std::string("gif-") + c.name + ".gif"));
    ASSERT_EQ(bitmap->Width(), indices.width);
    ASSERT_EQ(bitmap->Height(), indices.height);
    for (int y = 0; y < indices.height; ++y)
        for (int x = 0; x < indices.width; ++x) {
            // A transparent pixel must come out white, whatever index it carries. Without this the
            // index of a transparent pixel would be looked up and could give black or gray.
            const uint8_t v = indices.Sample(x, y, 3) == 0 ? 255 : DefaultGray(indices.Sample(x, y, 0), c.codeSize);
            // The gray goes into all three colour bytes. The first wrong pixel ends the test, as
            // one shifted code would otherwise report nearly every pixel after it.
            ASSERT_EQ(bitmap->Pixel(x, y), TColor(v | v << 8 | v << 16)) << "at " << x << "," << y;
        }
    // The reader's palette is the default table.
    auto gif = LoadBytes<TGIFImage>(test::ReadFile(Part(std::string("gif-") + c.name + ".gif")));
    ASSERT_TRUE(gif->GetPalette());
    const auto& entries = gif->GetPalette()->Entries;
    // The palette must have exactly as many entries as the code size allows, 4, 8 or 256 for these
    // fixtures, and not be filled up to a fixed length.
    ASSERT_EQ(entries.size(), size_t{1} << c.codeSize);
    for (unsigned i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].Red, DefaultGray(i, c.codeSize)) << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GifWithoutColourTable,
                         testing::Values(NoTableCase{"no-table-size2", 2}, NoTableCase{"no-table-size3", 3},
                                         NoTableCase{"no-table-size8", 8}, NoTableCase{"no-table-interlaced", 2},
                                         NoTableCase{"no-table-transparent", 2}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so "no-table-size2" becomes "no_table_size2".
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// Whichever way a GIF is reached, the one GIF reader reads it: the program's
// own table, the registered list (where the superseded TGIFGraphic line comes
// first) and content recognition of a file without an extension.
TEST(GifWithoutColourTable, EveryRoadReadsItAlike) {
    // Comparing addresses proves that both lookups end at the same descriptor, where equal class
    // names alone would not.
    EXPECT_EQ(GraphicClassForExtension("a.gif"), &kGifFormat);
    EXPECT_EQ(FindRegisteredClass("gif"), &kGifFormat);
    EXPECT_EQ(FindRegisteredClass("GIF"), &kGifFormat);
    const fs::path dir = test::ScratchDir("gif-roads");
    const fs::path source = Part("gif-no-table-size8.gif");
    const std::string expected = test::PixelHash(*LoadBitmapFromFile(source));
    // The first name is routed by its upper-case extension, the second has none and must be
    // recognised by content. Both must give the pixels of the original file.
    for (const char* name : {"upper.GIF", "picture"}) {
        SCOPED_TRACE(name);
        // By default copy_file throws when the target exists, so the scratch directory must not
        // already hold these names.
        fs::copy_file(source, dir / name);
        EXPECT_EQ(test::PixelHash(*LoadBitmapFromFile(dir / name)), expected);
    }
    TTNTPicture picture;
    picture.LoadFromFile(dir / "picture");
    // A file without an extension leaves a TOleGraphic in the picture, which tells by name which
    // reader it passed the content to. A null cast would mean another road was taken, so it is
    // checked before use.
    const auto* recognising = dynamic_cast<const TOleGraphic*>(picture.GetGraphic());
    ASSERT_NE(recognising, nullptr);
    EXPECT_EQ(recognising->RecognisedAs(), "TGIFImage");
    // A damaged file fails with the same text on every road.
    fs::copy_file(Part("gif-bad-lzw-size-11.gif"), dir / "damaged");
    // The two paths differ, and the texts are equal only because LoadError removes them. The
    // wording itself is pinned in EachSaysWhatIsWrong.
    EXPECT_EQ(LoadError(dir / "damaged"), LoadError(Part("gif-bad-lzw-size-11.gif")));
}

// A frame that reaches past the screen's edge widens the picture, as before;
// only a frame wholly outside the screen is refused.
TEST(GifWithoutColourTable, FramePastTheScreenEdgeWidensThePicture) {
    // The picture is as wide as the frame's right edge, 6, and the part the frame leaves uncovered
    // is white, not the black of index 0. Index 2 of a four-entry default table is 85, which is
    // 0x55.
    const auto bitmap = LoadBitmapFromFile(Part("gif-past-screen-edge.gif"));
    EXPECT_EQ(bitmap->Width(), 6);
    EXPECT_EQ(bitmap->Height(), 2);
    EXPECT_EQ(bitmap->Pixel(0, 0), TColor(0xFFFFFF));  // outside the frame
    EXPECT_EQ(bitmap->Pixel(2, 0), TColor(0x000000));  // index 0
    EXPECT_EQ(bitmap->Pixel(4, 0), TColor(0x555555));  // index 2
}

// ---- damaged GIFs --------------------------------------------------------------

TEST(GifDamaged, EachSaysWhatIsWrong) {
    // The positions can be worked out from the GIF layout: 6 bytes of signature and 7 of screen
    // descriptor put the first block at byte 13 when there is no global table. A file of 18 bytes
    // therefore stops 5 bytes into the image descriptor. The image at 10,0 is refused because its
    // left edge is beyond a screen 4 wide, so no column of it overlaps.
    const std::pair<const char*, const char*> cases[] = {
        {"gif-bad-lzw-size-0.gif", "the LZW minimum code size 0 is out of range (1 to 8)"},
        {"gif-bad-lzw-size-9.gif", "the LZW minimum code size 9 is out of range (1 to 8)"},
        {"gif-bad-lzw-size-11.gif", "the LZW minimum code size 11 is out of range (1 to 8)"},
        {"gif-outside-screen.gif", "the image at 10,0 (4 x 2) lies outside the 4 x 2 screen"},
        {"gif-unknown-block.gif", "a block of unknown type 0x58 at byte 13"},
        {"gif-lzw-end-too-soon.gif", "the image data ends before the last pixel (after 0 of 2 rows)"},
        {"gif-lzw-data-runs-out.gif", "the image data ends before the last pixel (after 0 of 2 rows)"},
        {"gif-lzw-invalid-code.gif", "the image data holds an invalid LZW code (after 0 of 2 rows)"},
        {"gif-cut-in-table.gif", "the file ends early, in the global colour table (100 bytes in all)"},
        {"gif-cut-in-extension.gif", "the file ends early, in the extension block (16 bytes in all)"},
        {"gif-cut-in-descriptor.gif", "the file ends early, in the image descriptor (18 bytes in all)"},
        {"gif-cut-in-data.gif", "the file ends early, in the image data (200 bytes in all)"},
    };
    for (const auto& [name, what] : cases)
        EXPECT_EQ(LoadError(Part(name)), std::string("GIF file: ") + what + "; the file may be damaged") << name;
}

// Through tamblor-batch: every damaged GIF is named with its reason and
// nothing is written for it; the good one beside them is converted.
TEST(GifDamaged, BatchToolWritesNothingForThem) {
    const fs::path dir = test::ScratchDir("gif-damaged-batch");
    const char* damaged[] = {"gif-bad-lzw-size-11.gif", "gif-outside-screen.gif", "gif-lzw-end-too-soon.gif",
                             "gif-cut-in-data.gif"};
    // The tool runs inside the scratch directory, so file names can be given without a path and
    // its output lists them the same way. The full paths are quoted for the shell.
    std::string command = "cd " + test::Quote(dir.string()) + " && " +
                          test::Quote(TAMBLOR_BINARY_DIR "/tamblor-batch") + " gif-no-table-size8.gif";
    fs::copy_file(Part("gif-no-table-size8.gif"), dir / "gif-no-table-size8.gif");
    for (const char* name : damaged) {
        fs::copy_file(Part(name), dir / name);
        command += std::string(" ") + name;
    }
    // One failed file is enough for exit status 1, even though the good file was converted.
    EXPECT_EQ(test::Run(command + " >out.txt 2>err.txt"), 1);
    EXPECT_EQ(test::Slurp(dir / "out.txt"), "gif-no-table-size8.jpg\n");
    const std::string err = test::Slurp(dir / "err.txt");
    for (const char* name : damaged) {
        const std::string line = std::string(name) + ": failed: ";
        EXPECT_NE(err.find(line), std::string::npos) << err;
        // The tool must pass on the same reason that loading the file directly gives, so the
        // expected text is taken from LoadError and not written out again.
        EXPECT_NE(err.find(LoadError(Part(name))), std::string::npos) << err;
    }
    size_t jpegs = 0;
    // Adding the comparison's result counts the matching files. A total of one means that no JPEG,
    // not even an empty one, was left behind for a damaged file.
    for (const auto& entry : fs::directory_iterator(dir)) jpegs += entry.path().extension() == ".jpg";
    EXPECT_EQ(jpegs, 1u);
}

// ---- PAM -------------------------------------------------------------------------

struct PamCase {
    // The name selects pam-<name>.pam and its reference pictures. The tuple type and maximum value
    // are checked against the fixture first, so a wrongly made file cannot pass for the wrong
    // case.
    const char* name;
    const char* tupleType;
    unsigned maxval;
};

class PamFile : public testing::TestWithParam<PamCase> {};

// round(v * 255 / maxval), for 65535 the PNG reader's (v * 255 + 32767) / 65535.
uint8_t To8(unsigned v, unsigned maxval) { return static_cast<uint8_t>((v * 255u + maxval / 2) / maxval); }

TEST_P(PamFile, SamplesAndOverWhite) {
    const PamCase& c = GetParam();
    const fs::path file = Part(std::string("pam-") + c.name + ".pam");
    const Netpbm samples = test::ReadNetpbm(file);
    ASSERT_EQ(samples.tupleType, c.tupleType);
    ASSERT_EQ(samples.maxval, c.maxval);
    // Depths 2 and 4 are gray or RGB with opacity added as the last sample, which is why opacity
    // is read at depth - 1 below.
    const bool alpha = samples.depth == 2 || samples.depth == 4;

    // The decoded picture: each sample scaled to 8 bits, opacity kept.
    auto pam = LoadBytes<TPPMGraphic>(test::ReadFile(file));
    ASSERT_EQ(pam->Width(), samples.width);
    ASSERT_EQ(pam->Height(), samples.height);
    EXPECT_EQ(pam->HasAlpha(), alpha);
    for (int y = 0; y < samples.height; ++y)
        for (int x = 0; x < samples.width; ++x) {
            // A pixel takes four bytes in the order blue, green, red, opacity. Counting down from
            // p[2] therefore matches the file's red, green, blue order.
            const uint8_t* p = pam->Pixels().ScanLine(y) + 4 * x;
            const unsigned colour = samples.depth >= 3 ? 3 : 1;
            // A gray file has one colour sample, and it must appear in all three colour bytes.
            for (int rgb = 0; rgb < 3; ++rgb)
                ASSERT_EQ(p[2 - rgb], To8(samples.Sample(x, y, colour == 3 ? rgb : 0), c.maxval))
                    << "at " << x << "," << y;
            // Without an opacity sample every pixel must be fully opaque, not left at zero.
            ASSERT_EQ(p[3], alpha ? To8(samples.Sample(x, y, samples.depth - 1), c.maxval) : 255);
        }

    // Loaded as a .pam file: drawn over white like ImageMagick's flattening,
    // exact for 8 bits without alpha, within 50 dB where its rounding differs
    // (its 16-bit to 8-bit step and its blending are up to one level off);
    // without alpha equal to netpbm's 8-bit form, which rounds exactly.
    const auto bitmap = LoadBitmapFromFile(file);
    // Identical pictures have no error and give an infinite value, so comparing with infinity is a
    // test for equality.
    const double psnr = test::Psnr(*bitmap, test::ReadNetpbm(Part(std::string("pam-") + c.name + ".white.ppm")));
    RecordProperty("psnr_imagemagick", std::to_string(psnr));
    if (!alpha && c.maxval <= 255)
        EXPECT_EQ(psnr, std::numeric_limits<double>::infinity());
    else
        EXPECT_GE(psnr, 50.0);
    // This second reference exists for the cases without alpha only. It holds the 16-bit ones,
    // gray16 and rgb16, to exact rounding, where the comparison above allows 50 dB.
    if (!alpha) {
        EXPECT_EQ(test::Psnr(*bitmap, test::ReadNetpbm(Part(std::string("pam-") + c.name + ".exact.ppm"))),
                  std::numeric_limits<double>::infinity());
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PamFile,
                         testing::Values(PamCase{"bw", "BLACKANDWHITE", 1}, PamCase{"gray8", "GRAYSCALE", 255},
                                         PamCase{"gray16", "GRAYSCALE", 65535},
                                         PamCase{"graya8", "GRAYSCALE_ALPHA", 255},
                                         PamCase{"graya16", "GRAYSCALE_ALPHA", 65535}, PamCase{"rgb8", "RGB", 255},
                                         PamCase{"rgb16", "RGB", 65535}, PamCase{"rgba8", "RGB_ALPHA", 255},
                                         PamCase{"rgba16", "RGB_ALPHA", 65535}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each line passed in must end with its own newline, or ENDHDR would be joined to the last one.
// Pixel bytes are appended directly after the returned text.
std::string PamHeader(const std::string& lines) { return "P7\n" + lines + "ENDHDR\n"; }

// Header forms beside ImageMagick's: comments, blank lines, no tuple type
// (the depth decides), BLACKANDWHITE with alpha.
TEST(PamHeader, OtherWritersForms) {
    // The first colour has red in the lowest byte, so file bytes 10 20 30 give 0x302010. With
    // maxval 15, the sample 5 scales to 85, which is 0x55 in each channel. The last case passes a
    // length of 2 to std::string, because the literal would otherwise end at its zero byte and
    // lose the opacity sample.
    const struct {
        const char* name;
        std::string bytes;
        bool alpha;
        TColor first;  // the first pixel's colour, 0x00BBGGRR
        uint8_t firstAlpha;
    } cases[] = {
        {"comments and blank lines",
         "P7 # a comment\n# another\n\n  WIDTH 2\nHEIGHT 1 \nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"
         "\x10\x20\x30\x40\x50\x60",
         false, 0x302010, 255},
        {"no tuple type, depth 1", PamHeader("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 15\n") + "\x05", false, 0x555555, 255},
        {"no tuple type, depth 2", PamHeader("WIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\n") + "\x40\x80", true, 0x404040,
         128},
        {"no tuple type, depth 4", PamHeader("WIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n") + "\x01\x02\x03\x04", true,
         0x030201, 4},
        {"BLACKANDWHITE_ALPHA",
         PamHeader("WIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\n") + std::string("\x01\x00", 2),
         true, 0xFFFFFF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pam = LoadBytes<TPPMGraphic>(Bytes(c.bytes));
        EXPECT_EQ(pam->HasAlpha(), c.alpha);
        const uint8_t* p = pam->Pixels().ScanLine(0);
        // The scan line stores blue first, so the bytes are put back in TColor order, red lowest,
        // before comparing.
        EXPECT_EQ(TColor(p[2] | p[1] << 8 | p[0] << 16), c.first);
        EXPECT_EQ(p[3], c.firstAlpha);
    }
}

// Only the telling part of each message is compared, plus the word PNM, so the text around it may
// change.
TEST(PamHeader, DamagedOrUnreadableSaysWhy) {
    const std::string rgb = "WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n";
    // Each input is built to reach one particular check. The CMYK case has all 8 pixel bytes it
    // needs, so the tuple type is what fails, and \xC8 is 200 against a maximum of 100. The 100000
    // x 100000 picture would need 30 billion bytes and must be refused for its size, not for the
    // pixels it lacks.
    const std::pair<std::string, std::string> cases[] = {
        {PamHeader("WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\n") + "12345678",
         "the tuple type \"CMYK\" is not readable (BLACKANDWHITE, GRAYSCALE or RGB, each also with _ALPHA)"},
        {PamHeader("WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\n") + "12345678",
         "the tuple type RGB has 3 samples per pixel, the depth is 4"},
        {PamHeader("WIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\n") + "12345",
         "a depth of 5 without a tuple type (1 to 4 are readable)"},
        {PamHeader("WIDTH 2\nHEIGHT 1\nDEPTH 3\nTUPLTYPE RGB\n") + "123456", "the header has no MAXVAL line"},
        {PamHeader("WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 0\nTUPLTYPE RGB\n") + "123456",
         "the maximum value 0 is out of range (1 to 65535)"},
        {PamHeader("WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 70000\nTUPLTYPE RGB\n") + "123456",
         "the maximum value 70000 is out of range (1 to 65535)"},
        {PamHeader("WIDTH two\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n") + "123456",
         "the width \"two\" is not a number"},
        {PamHeader("WIDTH 2\nHEIGHT 1\nCOLOURS 3\n"), "unknown header line \"COLOURS 3\""},
        {"P7 332\n#XVVERSION:Version 2.28\n", "\"P7 332\" starts an XV thumbnail, not a PAM file"},
        {"P7\n" + rgb, "the file ends early, in the header"},
        {PamHeader(rgb) + "12345", "the file ends early: the pixels need 6 bytes, 5 are present"},
        {PamHeader("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 100\nTUPLTYPE GRAYSCALE\n") + "\xC8",
         "the sample 200 is above the maximum value 100"},
        {PamHeader("WIDTH 100000\nHEIGHT 100000\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n") + "123", "too large"},
    };
    for (const auto& [bytes, what] : cases) {
        SCOPED_TRACE(what);
        try {
            LoadBytes<TPPMGraphic>(Bytes(bytes));
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(what), std::string::npos) << text;
            EXPECT_NE(text.find("PNM"), std::string::npos) << text;
        }
    }
}

// ---- the added extensions ------------------------------------------------------

TEST(AddedExtensions, ImageFilesOutsideTheOriginalList) {
    // Each extension is tied to the address of an existing descriptor: the added names lead to
    // readers that already serve other extensions.
    const std::pair<const char*, const FormatDescriptor*> added[] = {
        {"pnm", &kPnmFormat}, {"pam", &kPnmFormat}, {"jpx", &kJpeg2000Format}, {"j2c", &kJpeg2000Format}};
    for (const auto& [extension, format] : added) {
        SCOPED_TRACE(extension);
        std::string upper = extension;
        // Only ASCII letters are raised, so the digit in "j2c" stays and the result is "J2C".
        for (char& ch : upper)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        EXPECT_TRUE(IsImageFile(std::string("/p/photo.") + extension));
        EXPECT_TRUE(IsImageFile("photo." + upper));
        EXPECT_EQ(FindRegisteredClass(extension), format);
        EXPECT_EQ(FindRegisteredClass(upper), format);
        EXPECT_EQ(GraphicClassForExtension(std::string("photo.") + extension), nullptr) << "not in the own table";
        // The added extensions must be found by lookup and yet stay out of the registered list,
        // whose order and length other tests pin.
        for (const RegisteredFormat& registered : RegisteredFormats()) EXPECT_STRNE(registered.Extension, extension);
    }
    // Matched whole, as the other added formats are.
    for (const char* path : {"a.pnmx", "a.pamm", "a.jpxx", "a.j2cc", "a.pa", "a.jx"})
        EXPECT_FALSE(IsImageFile(path)) << path;
    EXPECT_EQ(RegisteredFormats().size(), 50u);
    const std::string mask = ImageFileMask(), original = RegisteredFormatMask();
    // The added patterns go in front and the original mask follows unchanged as the tail.
    // Searching backwards from position 0 checks the beginning only.
    EXPECT_EQ(mask.rfind("*.j2c;*.jpx;*.pam;*.pnm;", 0), 0u) << mask;
    // This guards the unsigned subtraction below and also proves that something was added.
    ASSERT_GT(mask.size(), original.size());
    EXPECT_EQ(mask.substr(mask.size() - original.size()), original);
}

// Both names are files among the fixtures. Several pictures may share one reference: the .j2c and
// the .jpx case are compared with the same one.
struct ExtensionCase {
    const char* file;
    const char* reference;
    bool exact;  // otherwise within 50 dB (alpha blended in another order)
};

class AddedExtensionFile : public testing::TestWithParam<ExtensionCase> {};

TEST_P(AddedExtensionFile, LoadsLikeImageMagickOverWhite) {
    const ExtensionCase& c = GetParam();
    // Checked first, so that a failure of the extension rule is not mistaken for a decoding fault.
    ASSERT_TRUE(IsImageFile(Part(c.file)));
    const auto bitmap = LoadBitmapFromFile(Part(c.file));
    const double psnr = test::Psnr(*bitmap, test::ReadNetpbm(Part(c.reference)));
    if (c.exact)
        EXPECT_EQ(psnr, std::numeric_limits<double>::infinity());
    else
        EXPECT_GE(psnr, 50.0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AddedExtensionFile,
                         testing::Values(ExtensionCase{"ext-photo.pnm", "ext-photo.white.ppm", true},
                                         ExtensionCase{"ext-gray.pnm", "ext-gray.white.ppm", true},
                                         ExtensionCase{"ext-photo.pam", "ext-photo-pam.white.ppm", false},
                                         ExtensionCase{"ext-photo.j2c", "ext-photo-jp2.white.ppm", true},
                                         ExtensionCase{"ext-photo.jpx", "ext-photo-jp2.white.ppm", true}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             // Dots are replaced as well as dashes, since both are barred from
                             // test names. The extension has to stay in the name to tell
                             // ext_photo_pnm from ext_photo_pam.
                             for (char& ch : name)
                                 if (ch == '-' || ch == '.') ch = '_';
                             return name;
                         });

// A PAM file without an extension is recognised by its content.
TEST(AddedExtensions, PamRecognisedByContent) {
    const fs::path dir = test::ScratchDir("pam-content");
    // The copy has no extension, so the choice of TPPMGraphic can come from the content alone.
    fs::copy_file(Part("pam-rgb8.pam"), dir / "picture");
    TTNTPicture picture;
    picture.LoadFromFile(dir / "picture");
    const auto* recognising = dynamic_cast<const TOleGraphic*>(picture.GetGraphic());
    ASSERT_NE(recognising, nullptr);
    EXPECT_EQ(recognising->RecognisedAs(), "TPPMGraphic");
}

// tamblor-batch takes the four extensions as image files and converts them.
TEST(AddedExtensions, BatchToolConvertsThem) {
    const fs::path dir = test::ScratchDir("added-extensions-batch");
    std::string command = "cd " + test::Quote(dir.string()) + " && " + test::Quote(TAMBLOR_BINARY_DIR "/tamblor-batch");
    for (const char* extension : {"pnm", "pam", "jpx", "j2c"}) {
        // Each file is named after its extension, "pnm.pnm" and so on. With one common stem all
        // four would be converted to the same .jpg name.
        const std::string name = std::string(extension) + "." + extension;
        fs::copy_file(Part(std::string("ext-photo.") + extension), dir / name);
        command += " " + name;
    }
    EXPECT_EQ(test::Run(command + " >out.txt 2>err.txt"), 0) << test::Slurp(dir / "err.txt");
    // The results must be listed in the order of the command line, one name to a line, and the
    // error output must stay empty.
    EXPECT_EQ(test::Slurp(dir / "out.txt"), "pnm.jpg\npam.jpg\njpx.jpg\nj2c.jpg\n");
    EXPECT_EQ(test::Slurp(dir / "err.txt"), "");
}

}  // namespace
