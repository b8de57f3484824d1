// The JPEG image object against libjpeg-turbo's own tools: encoded bytes equal
// cjpeg's, decoded pixels equal djpeg's; codec errors, damaged and hostile
// streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "graphics/errors.h"
#include "jpeg/jpeg_image.h"
#include "jpeg_test_util.h"

namespace tamblor {
namespace {

using namespace tamblor::test;

// --- encoding ------------------------------------------------------------------------------

struct EncodeCase {
    int width, height;
    int quality;      // what the object is given
    int toolQuality;  // the clamped quality given to cjpeg
};

// Each parameter runs the test body once, and inside it the three modes share that case's size,
// pattern and scratch directory.
class EncodeMatchesCjpeg : public ::testing::TestWithParam<EncodeCase> {};

// Encodes one pattern through TJPEGImage and through cjpeg with the same options, then compares
// the whole files. Byte equality covers headers, tables and entropy coding as well as the pixels,
// so a change to any encoder default shows up here.
TEST_P(EncodeMatchesCjpeg, BaselineGrayAndProgressive) {
    const EncodeCase c = GetParam();
    const auto dir = ScratchDir("encode");
    const Bitmap pixels = MakePattern(c.width, c.height);
    struct Mode {
        const char* options;
        bool gray, progressive;
    } modes[] = {{"", false, false}, {"-grayscale", true, false}, {"-progressive", false, true}};
    // A fresh image per mode keeps settings and cached data from leaking from one mode into the
    // next.
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.options);
        TJPEGImage image;
        image.Assign(const_cast<Bitmap&>(pixels));
        // The quality passes through a uint8_t, so a case can hold 0 to 255. Values outside 1 to
        // 100 go to the object unclamped, while cjpeg gets the clamped number.
        image.SetJPEGQuality(static_cast<uint8_t>(c.quality));
        image.Settings().GrayMode = m.gray;
        image.Settings().EncodeProgressive = m.progressive;
        image.CompressBitmap();
        const std::vector<uint8_t> ours = SavedBytes(image);
        const std::vector<uint8_t> ref = ReferenceEncode(
            pixels, "-baseline -dct float -quality " + std::to_string(c.toolQuality) + " " + m.options, dir);
        // Stops here when the tool gave no output, since the comparisons below would then say
        // nothing about the encoder.
        ASSERT_FALSE(ref.empty());
        EXPECT_EQ(ours.size(), ref.size());
        // The size check above prints both numbers on failure; this one reports only true or false
        // instead of listing the bytes.
        EXPECT_TRUE(ours == ref);
    }
}

// The pairs pin the clamping at both ends: 0 becomes 1, while 101 and 255 become 100. 17 x 9 is
// not a multiple of the 8 x 8 block in either direction, so the padding of partial edge blocks is
// compared too, and 1 x 1 is almost all padding.
INSTANTIATE_TEST_SUITE_P(SizesAndQualities, EncodeMatchesCjpeg,
                         ::testing::Values(EncodeCase{1, 1, 90, 90}, EncodeCase{17, 9, 0, 1}, EncodeCase{17, 9, 1, 1},
                                           EncodeCase{17, 9, 50, 50}, EncodeCase{17, 9, 75, 75},
                                           EncodeCase{17, 9, 90, 90}, EncodeCase{17, 9, 100, 100},
                                           EncodeCase{17, 9, 101, 100}, EncodeCase{17, 9, 255, 100},
                                           EncodeCase{640, 480, 0, 1}, EncodeCase{640, 480, 50, 50},
                                           EncodeCase{640, 480, 90, 90}, EncodeCase{640, 480, 255, 100}),
                         [](const auto& info) {
                             // Gives names such as 17x9_q255. The clamped quality is not part of
                             // the name, so two cases may not share size and given quality: gtest
                             // needs unique names.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_q" +
                                    std::to_string(info.param.quality);
                         });

TEST(JPEGEncode, WhitePixelStreamShapeAndBlueStaysBlue) {
    Bitmap white(1, 1, PixelFormat::pf24bit);
    TJPEGImage image;
    image.Assign(white);
    const std::vector<uint8_t> bytes = SavedBytes(image);
    // The checks below read the first four and the last two bytes, so a shorter stream must stop
    // the test first.
    ASSERT_GE(bytes.size(), 6u);
    // FF D8 is the start-of-image marker and FF E0 the APP0 segment that opens a JFIF file; the
    // closing FF D9 is the end-of-image marker.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0}));
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes.back(), 0xD9);

    Bitmap blue(16, 16, PixelFormat::pf24bit);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) blue.SetPixel(x, y, RGB(0, 0, 255));  // bytes FF 00 00
    // A round trip through the encoder and the decoder. If just one of them took the bytes in RGB
    // order, the blue would come back red; the limits of 240 and 15 leave room for JPEG's
    // rounding.
    TJPEGImage encoded;
    encoded.Assign(blue);
    TJPEGImage decoded;
    LoadBytes(decoded, SavedBytes(encoded));
    const TColor c = decoded.EnsureBitmap().Pixel(8, 8);
    EXPECT_GE(GetBValue(c), 240);
    EXPECT_LE(GetRValue(c), 15);
}

TEST(JPEGEncode, EightAndThirtyTwoBitBitmapsEncodeAsTheir24BitForm) {
    const Bitmap pixels = MakePattern(33, 21);
    Bitmap as32 = pixels;
    as32.SetPixelFormat(PixelFormat::pf32bit);
    TJPEGImage a, b;
    a.Assign(const_cast<Bitmap&>(pixels));
    b.Assign(as32);
    // Saving both images encodes them, so the check of the cached bitmap's format below must come
    // after this line.
    EXPECT_EQ(SavedBytes(a), SavedBytes(b));
    EXPECT_EQ(b.CachedBitmap()->GetPixelFormat(), PixelFormat::pf32bit);  // the cached bitmap is untouched
}

// --- decoding ------------------------------------------------------------------------------

// djpeg's picture as 0x00BBGGRR per pixel, from PPM/PGM output.
std::vector<TColor> ToolPixels(const std::string& options, const std::filesystem::path& jpg,
                               const std::filesystem::path& dir) {
    const auto out = dir / "ref.pnm";
    EXPECT_EQ(Run("djpeg " + options + " -pnm " + jpg.string() + " > " + out.string()), 0);
    const PNM pnm = ReadPNM(out);
    std::vector<TColor> colors;
    // Three samples make a pixel in a PPM, one in a PGM, where the gray value is repeated for all
    // three channels. The bound drops an incomplete last pixel: 7 samples at 3 channels give 2
    // colours.
    for (size_t i = 0; i + pnm.channels <= pnm.samples.size(); i += pnm.channels)
        colors.push_back(pnm.channels == 3 ? RGB(pnm.samples[i], pnm.samples[i + 1], pnm.samples[i + 2])
                                           : RGB(pnm.samples[i], pnm.samples[i], pnm.samples[i]));
    return colors;
}

// Rows from the top, each from the left, the order of a PNM file: pixel (x, y) lands at y * width
// + x, so the result can be compared index by index with ToolPixels.
std::vector<TColor> BitmapPixels(const Bitmap& b) {
    std::vector<TColor> colors;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) colors.push_back(b.Pixel(x, y));
    return colors;
}

struct DecodeCase {
    const char* fixture;
    JPEGPixelFormat depth;
    JPEGPerformance speed;
    bool showProgressive;
    const char* djpeg;  // options of the equivalent djpeg run
    bool indexed;       // compare palette and indices through an 8-bit BMP
};

class DecodeMatchesDjpeg : public ::testing::TestWithParam<DecodeCase> {};

// True-colour cases compare colours with djpeg's PNM output and return early. Indexed cases
// compare djpeg's 8-bit BMP entry by entry and index by index, which also catches a palette in a
// different order that would still show the same picture.
TEST_P(DecodeMatchesDjpeg, PixelsAndPalette) {
    const DecodeCase c = GetParam();
    const auto dir = ScratchDir("decode");
    TJPEGImage image;
    image.Settings().OutputDepth = c.depth;
    image.Settings().SpeedMode = c.speed;
    image.Settings().ShowProgressive = c.showProgressive;
    image.LoadFromFile(Fixture(c.fixture));
    const Bitmap& b = image.EnsureBitmap();
    if (!c.indexed) {
        EXPECT_EQ(b.GetPixelFormat(), PixelFormat::pf24bit);
        const std::vector<TColor> ref = ToolPixels(c.djpeg, Fixture(c.fixture), dir);
        ASSERT_EQ(ref.size(), static_cast<size_t>(b.Width()) * b.Height());
        EXPECT_TRUE(BitmapPixels(b) == ref);
        return;
    }
    ASSERT_EQ(b.GetPixelFormat(), PixelFormat::pf8bit);
    const auto bmpPath = dir / "ref.bmp";
    ASSERT_EQ(
        test::Run(std::string("djpeg ") + c.djpeg + " -bmp " + Fixture(c.fixture).string() + " > " + bmpPath.string()),
        0);
    const IndexedBMP ref = ReadBMP8(bmpPath);
    ASSERT_EQ(ref.width, b.Width());
    ASSERT_EQ(ref.height, b.Height());
    ASSERT_TRUE(b.Palette());
    const std::vector<PaletteEntry>& ours = b.Palette()->Entries;
    EXPECT_LE(ours.size(), 236u);
    // std::equal below walks the reference palette for as many entries as ours has, so a shorter
    // reference would be read past its end.
    ASSERT_LE(ours.size(), ref.palette.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), ref.palette.begin()));
    std::vector<uint8_t> indices;
    // Copies Width() bytes from each row, so alignment bytes after the pixels stay out of the
    // comparison.
    for (int y = 0; y < b.Height(); ++y) indices.insert(indices.end(), b.ScanLine(y), b.ScanLine(y) + b.Width());
    EXPECT_TRUE(indices == ref.indices);
}

constexpr auto k24 = JPEGPixelFormat::jf24Bit;
constexpr auto k8 = JPEGPixelFormat::jf8Bit;
constexpr auto kQuality = JPEGPerformance::jpBestQuality;
constexpr auto kSpeed = JPEGPerformance::jpBestSpeed;

// The jpeg-gray.jpg cases ask for 24 bits and are still marked indexed: a gray stream decodes to
// an 8-bit bitmap whatever the depth setting. Fixtures repeat, so the tests are named by position
// (case9 is the gray file at best quality), and a case inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeMatchesDjpeg,
    ::testing::Values(
        DecodeCase{"jpeg-photo.jpg", k24, kQuality, false, "-dct float", false},
        DecodeCase{"jpeg-444.jpg", k24, kQuality, false, "-dct float", false},
        DecodeCase{"jpeg-restart.jpg", k24, kQuality, false, "-dct float", false},
        DecodeCase{"jpeg-progressive.jpg", k24, kQuality, false, "-dct float", false},
        // Pass by pass: the final pass is decoded with the requested quality.
        DecodeCase{"jpeg-progressive.jpg", k24, kQuality, true, "-dct float", false},
        // Adobe CMYK: djpeg's PPM writer uses the same inverted-ink conversion.
        DecodeCase{"jpeg-cmyk-adobe.jpg", k24, kQuality, false, "-dct float", false},
        DecodeCase{"jpeg-photo.jpg", k8, kQuality, false, "-dct float -colors 236", true},
        DecodeCase{"jpeg-progressive.jpg", k8, kQuality, false, "-dct float -colors 236", true},
        DecodeCase{"jpeg-progressive.jpg", k8, kQuality, true, "-dct float -colors 236", true},
        DecodeCase{"jpeg-gray.jpg", k24, kQuality, false, "-dct float -colors 236", true},
        // Best speed: fast DCT; with colour quantisation one pass and ordered dither.
        DecodeCase{"jpeg-photo.jpg", k24, kSpeed, false, "-dct fast", false},
        DecodeCase{"jpeg-photo.jpg", k8, kSpeed, false, "-dct fast -dither ordered -onepass -colors 236", true},
        DecodeCase{"jpeg-gray.jpg", k24, kSpeed, false, "-dct fast -dither ordered -onepass -colors 236", true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(JPEGDecode, GrayModeDecodesAColourStreamToGrays) {
    TJPEGImage image;
    image.Settings().GrayMode = true;
    image.LoadFromFile(Fixture("jpeg-photo.jpg"));
    const Bitmap& b = image.EnsureBitmap();
    ASSERT_EQ(b.GetPixelFormat(), PixelFormat::pf8bit);
    // Each pixel is an index into this palette, so equal channels in every entry prove the whole
    // picture gray without reading the pixels.
    for (const PaletteEntry& e : b.Palette()->Entries) {
        EXPECT_EQ(e.Red, e.Green);
        EXPECT_EQ(e.Green, e.Blue);
    }
}

TEST(JPEGDecode, CmykIsCloseToTheColourPicture) {
    TJPEGImage cmyk, rgb;
    cmyk.LoadFromFile(Fixture("jpeg-cmyk-adobe.jpg"));
    rgb.LoadFromFile(Fixture("jpeg-444.jpg"));
    const Bitmap& a = cmyk.EnsureBitmap();
    const Bitmap& b = rgb.EnsureBitmap();
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    // Sums the absolute difference over every colour byte and divides by their number. Two
    // separate lossy files cannot match exactly, so the mean may reach just under 6 of 255 levels;
    // inverted inks would land far above that.
    double total = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width() * 3; ++x) total += std::abs(a.ScanLine(y)[x] - b.ScanLine(y)[x]);
    EXPECT_LT(total / (a.Width() * a.Height() * 3), 6.0);
}

// --- errors and damaged streams --------------------------------------------------------------

int CodeOf(const std::function<void()>& f) {
    // Returns the code of the EJPEG that f throws, or -1 when it throws nothing. Any other
    // exception type passes through and fails the calling test.
    try {
        f();
    } catch (const EJPEG& e) {
        return e.Code();
    }
    return -1;
}

// Returns the index of the FF byte, or npos when the marker is absent. It scans raw bytes and does
// not step over segments. In entropy-coded data a literal FF is followed by a stuffed 00, so scan
// data does not produce false hits for the markers looked for here.
size_t FindMarker(const std::vector<uint8_t>& bytes, uint8_t marker, size_t from = 0) {
    for (size_t i = from; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == marker) return i;
    return std::string::npos;
}

TEST(JPEGErrors, EmptyRandomAndCutHeader) {
    // An empty stream loads (no header to read) and fails when decoded.
    TJPEGImage empty;
    LoadBytes(empty, {});
    EXPECT_FALSE(empty.Empty());
    EXPECT_EQ(empty.Width(), 0);
    Bitmap canvas(4, 4, PixelFormat::pf24bit);
    try {
        empty.Draw(canvas, Rect{0, 0, 4, 4});
        ADD_FAILURE() << "no error";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Code(), 42);
        EXPECT_STREQ(e.what(), "JPEG error #42");
    }
    EXPECT_NO_THROW(empty.Draw(canvas, Rect{0, 0, 4, 4}));  // the empty cached bitmap draws nothing

    std::vector<uint8_t> noise(3000);
    // A fixed seed and wrapping 32-bit arithmetic give the same noise on every run. The shift
    // takes bits 16 to 23 of each state.
    uint32_t s = 12345;
    for (auto& v : noise) v = static_cast<uint8_t>((s = s * 1103515245 + 12345) >> 16);
    // Whatever the generator gave, the stream must not begin with FF, the first byte of the
    // start-of-image marker.
    noise[0] = 0x47;
    TJPEGImage random;
    EXPECT_EQ(CodeOf([&] { LoadBytes(random, noise); }), 53);
    EXPECT_EQ(random.Data()->Data->Size(), 3000);  // the bytes are kept

    const std::vector<uint8_t> photo = ReadFile(Fixture("jpeg-photo.jpg"));
    // The cut below keeps 12 bytes from this marker: 2 of marker, 2 of length, 1 of table class
    // and number, and 7 of the 16 code-length counts.
    const size_t dht = FindMarker(photo, 0xC4);
    ASSERT_NE(dht, std::string::npos);
    TJPEGImage cut;
    // Cut inside the first Huffman table: the inserted end-of-image marker
    // leaves the table incomplete.
    const int code = CodeOf([&] { LoadBytes(cut, std::vector<uint8_t>(photo.begin(), photo.begin() + dht + 12)); });
    EXPECT_EQ(code, 8);  // JERR_BAD_HUFF_TABLE
}

TEST(JPEGErrors, StreamsCutInTheirScanDataDecodeFullSize) {
    const std::vector<uint8_t> photo = ReadFile(Fixture("jpeg-photo.jpg"));
    TJPEGImage whole;
    LoadBytes(whole, photo);
    const Bitmap& full = whole.EnsureBitmap();
    const size_t sos = FindMarker(photo, 0xDA);
    for (double part : {0.5, 0.99}) {
        SCOPED_TRACE(part);
        // Measured from the scan header, not from the start of the file, so all the tables and the
        // frame header survive: 0.5 keeps half of the bytes from the marker to the file's end.
        const size_t end = sos + static_cast<size_t>((photo.size() - sos) * part);
        TJPEGImage cut;
        LoadBytes(cut, std::vector<uint8_t>(photo.begin(), photo.begin() + end));
        const Bitmap* b = nullptr;
        ASSERT_NO_THROW(b = &cut.EnsureBitmap());
        EXPECT_EQ(b->Width(), full.Width());
        EXPECT_EQ(b->Height(), full.Height());
        // The first MCU row came through intact.
        EXPECT_EQ(std::memcmp(b->ScanLine(0), full.ScanLine(0), full.Width() * 3), 0);
    }

    const std::vector<uint8_t> progressive = ReadFile(Fixture("jpeg-progressive.jpg"));
    size_t lastScan = 0;
    // The search resumes 2 bytes on, past the marker just found; from the same index it would find
    // that marker forever. The stream built from the result ends just before the last scan header,
    // so the earlier scans are complete.
    for (size_t at = FindMarker(progressive, 0xDA); at != std::string::npos; at = FindMarker(progressive, 0xDA, at + 2))
        lastScan = at;
    TJPEGImage between;
    LoadBytes(between, std::vector<uint8_t>(progressive.begin(), progressive.begin() + lastScan));
    // Loading sets this from the stream's own header; the test never assigns it.
    EXPECT_TRUE(between.Settings().EncodeProgressive);
    const Bitmap* b = nullptr;
    ASSERT_NO_THROW(b = &between.EnsureBitmap());
    EXPECT_EQ(b->Width(), 97);
    EXPECT_EQ(b->Height(), 61);
}

// A 1 x 1 stream whose frame header claims `width` x `height`.
std::vector<uint8_t> StreamClaiming(int width, int height, bool progressive) {
    TJPEGImage tiny;
    Bitmap one(1, 1, PixelFormat::pf24bit);
    tiny.Assign(one);
    tiny.Settings().EncodeProgressive = progressive;
    std::vector<uint8_t> bytes = SavedBytes(tiny);
    // The frame header's marker differs by coding: C0 for baseline, C2 for progressive.
    const size_t sof = FindMarker(bytes, progressive ? 0xC2 : 0xC0);
    // After the FF byte come the marker code, two length bytes and the precision, so the height
    // sits at offsets 5 and 6 and the width at 7 and 8, high byte first. 65500 is written as FF
    // DC. The scan data still holds a single pixel.
    bytes[sof + 5] = static_cast<uint8_t>(height >> 8);
    bytes[sof + 6] = static_cast<uint8_t>(height);
    bytes[sof + 7] = static_cast<uint8_t>(width >> 8);
    bytes[sof + 8] = static_cast<uint8_t>(width);
    return bytes;
}

TEST(JPEGErrors, DecompressionBombsAreRefusedBeforeAllocating) {
    for (bool progressive : {false, true}) {
        for (JPEGPixelFormat depth : {k24, k8}) {
            TJPEGImage bomb;
            bomb.Settings().OutputDepth = depth;
            LoadBytes(bomb, StreamClaiming(65500, 65500, progressive));
            // Loading reads the header and reports the claimed size; the refusal comes when the
            // bitmap is asked for. At 24 bits it would need about 12.9 GB.
            EXPECT_EQ(bomb.Width(), 65500);
            try {
                bomb.EnsureBitmap();
                ADD_FAILURE() << "no error";
            } catch (const EJPEG& e) {
                EXPECT_EQ(e.Code(), 41);
                EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("65500 x 65500"), std::string::npos) << e.what();
            }
            EXPECT_EQ(bomb.CachedBitmap()->Width(), 0);
        }
    }
    // Beyond the codec's own limit the header is refused.
    TJPEGImage tooWide;
    EXPECT_EQ(CodeOf([&] { LoadBytes(tooWide, StreamClaiming(65535, 8, false)); }), 41);
}

// A progressive stream written by libjpeg with the given scan script.
std::vector<uint8_t> EncodeWithScript(const Bitmap& pixels, const std::vector<jpeg_scan_info>& scans) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The standard handler prints the message and exits the process on a fatal error, so a scan
    // script that libjpeg rejects ends the whole test program.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null pointer and size 0 the library allocates the buffer itself and hands it to the
    // caller, who must free it. Both variables are final only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(pixels.Width());
    c.image_height = static_cast<JDIMENSION>(pixels.Height());
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    // Needs in_color_space set beforehand, since it derives the stream's colour space from it. It
    // also resets sampling factors and scan script, so both are set afterwards.
    jpeg_set_defaults(&c);
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    // The library keeps this pointer rather than a copy, so the caller's vector must outlive the
    // compression.
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.ScanLine(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return bytes;
}

TEST(JPEGErrors, ProgressiveStreamWithTooManyScansIsRefused) {
    // DC first, then every AC coefficient of every component in three
    // successive-approximation scans: 1 + 3 * 63 * 3 = 568 scans.
    std::vector<jpeg_scan_info> scans;
    // The fields are the component count, the component indices, the first and last coefficient,
    // then the previous and current bit shift. DC may interleave all three components; AC scans
    // must hold one each.
    scans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int comp = 0; comp < 3; ++comp)
        for (int k = 1; k < 64; ++k) {
            // The first scan sends the coefficient without its two low bits, and the next two add
            // one bit each: 13 arrives as 3, then 6, then 13.
            scans.push_back(jpeg_scan_info{1, {comp, 0, 0, 0}, k, k, 0, 2});
            scans.push_back(jpeg_scan_info{1, {comp, 0, 0, 0}, k, k, 2, 1});
            scans.push_back(jpeg_scan_info{1, {comp, 0, 0, 0}, k, k, 1, 0});
        }
    const std::vector<uint8_t> bytes = EncodeWithScript(MakePattern(16, 16), scans);
    TJPEGImage image;
    LoadBytes(image, bytes);
    EXPECT_TRUE(image.Settings().EncodeProgressive);
    // The limit must hold both when decoding straight to the final picture and when showing each
    // pass.
    for (bool passByPass : {false, true}) {
        TJPEGImage many;
        many.Settings().ShowProgressive = passByPass;
        LoadBytes(many, bytes);
        try {
            many.EnsureBitmap();
            ADD_FAILURE() << "no error";
        } catch (const EJPEG& e) {
            EXPECT_NE(std::string(e.what()).find("more than 500 scans"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tamblor
