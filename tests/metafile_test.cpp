// The Windows metafile and enhanced metafile player: small files built here
// from the published record layouts, record by record, and Inkscape's
// metafiles of two drawings. Shapes are anti-aliased, so the probes sit
// inside or just outside edges; text is checked loosely.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/metafile/metafile_reader.h"
#include "graphics/errors.h"
#include "graphics/stream.h"
#include "imaging/format_table.h"
#include "imaging/loading.h"
#include "test_support.h"

// Text goes through cairo and fontconfig, whose caches live until the process
// ends; the leak checker is told not to count them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

using namespace tamblor;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kBlack = 0, kWhite = 0xFFFFFF;

void Put16(Bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void Put32(Bytes& b, int64_t v) {
    Put16(b, static_cast<int>(v & 0xFFFF));
    Put16(b, static_cast<int>((v >> 16) & 0xFFFF));
}

// A 2 x 2, 24-bit bottom-up DIB: red, green on top; blue, black below.
Bytes Dib2x2() {
    Bytes b;
    Put32(b, 40), Put32(b, 2), Put32(b, 2), Put16(b, 1), Put16(b, 24);
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    const Bytes rows = {0xFF, 0, 0,    0, 0,    0, 0, 0,   // bottom row: blue, black, padding
                        0,    0, 0xFF, 0, 0xFF, 0, 0, 0};  // top row: red, green, padding
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

// ---- Windows metafile records: a size in words, a function, 16-bit parameters.
class Wmf {
  public:
    Wmf& Rec(uint16_t function, std::initializer_list<int> words, const Bytes& tail = {}) {
        Bytes params;
        for (int w : words) Put16(params, w);
        params.insert(params.end(), tail.begin(), tail.end());
        if (params.size() % 2) params.push_back(0);
        Put32(records_, 3 + static_cast<int64_t>(params.size() / 2));
        Put16(records_, function);
        records_.insert(records_.end(), params.begin(), params.end());
        return *this;
    }
    Wmf& Colour(uint16_t function, TColor c, std::initializer_list<int> more = {}) {
        std::vector<int> words = {static_cast<int>(c & 0xFFFF), static_cast<int>(c >> 16)};
        words.insert(words.end(), more.begin(), more.end());
        Bytes params;
        for (int w : words) Put16(params, w);
        return Raw(function, params);
    }
    Wmf& Raw(uint16_t function, const Bytes& params) { return Rec(function, {}, params); }
    Wmf& Brush(int style, TColor c) { return Raw(0x02FC, Words({style, int(c & 0xFFFF), int(c >> 16), 0})); }
    Wmf& Pen(int style, int width, TColor c) {
        return Raw(0x02FA, Words({style, width, 0, int(c & 0xFFFF), int(c >> 16)}));
    }
    Wmf& Select(int index) { return Rec(0x012D, {index}); }
    Wmf& Rectangle(int l, int t, int r, int b) { return Rec(0x041B, {b, r, t, l}); }

    Bytes Placeable(int left, int top, int right, int bottom, int inch) const {
        Bytes b;
        Put32(b, 0x9AC6CDD7), Put16(b, 0), Put16(b, left), Put16(b, top), Put16(b, right), Put16(b, bottom);
        Put16(b, inch), Put32(b, 0);
        int checksum = 0;
        for (size_t i = 0; i < 20; i += 2) checksum ^= b[i] | (b[i + 1] << 8);
        Put16(b, checksum);
        const Bytes rest = Plain();
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    }
    Bytes Plain() const {
        Bytes b;
        const int64_t words = 9 + static_cast<int64_t>(records_.size() / 2) + 3;
        Put16(b, 1), Put16(b, 9), Put16(b, 0x0300), Put32(b, words), Put16(b, 8), Put32(b, 64), Put16(b, 0);
        b.insert(b.end(), records_.begin(), records_.end());
        Put32(b, 3), Put16(b, 0);  // META_EOF
        return b;
    }
    static Bytes Words(std::initializer_list<int> words) {
        Bytes b;
        for (int w : words) Put16(b, w);
        return b;
    }

  private:
    Bytes records_;
};

// ---- enhanced metafile records: type, size in bytes, 32-bit parameters.
class Emf {
  public:
    Emf& Rec(uint32_t type, std::initializer_list<int64_t> values, const Bytes& tail = {}) {
        Bytes params;
        for (int64_t v : values) Put32(params, v);
        params.insert(params.end(), tail.begin(), tail.end());
        while (params.size() % 4) params.push_back(0);
        Put32(records_, type), Put32(records_, 8 + static_cast<int64_t>(params.size()));
        records_.insert(records_.end(), params.begin(), params.end());
        ++count_;
        return *this;
    }
    Emf& Brush(int index, TColor c) { return Rec(39, {index, 0, c, 0}); }
    Emf& Pen(int index, int width, TColor c) { return Rec(38, {index, 0, width, 0, c}); }
    Emf& Select(int64_t index) { return Rec(37, {index}); }

    // Frame in 0.01 mm, both edges included (0..2645 is 100 pixels); a
    // reference device of 96 dots per inch.
    Bytes Build(int frameRight, int frameBottom) const {
        Bytes b;
        Put32(b, 1), Put32(b, 88);
        for (int64_t v : {0, 0, 0, 0}) Put32(b, v);  // bounds
        for (int64_t v : {0, 0, frameRight, frameBottom}) Put32(b, v);
        Put32(b, 0x464D4520), Put32(b, 0x10000);
        const int64_t total = 88 + static_cast<int64_t>(records_.size()) + 20;
        Put32(b, total), Put32(b, count_ + 2), Put16(b, 8), Put16(b, 0);
        Put32(b, 0), Put32(b, 0), Put32(b, 0);  // description, palette
        Put32(b, 1920), Put32(b, 960), Put32(b, 508), Put32(b, 254);
        b.insert(b.end(), records_.begin(), records_.end());
        Put32(b, 14), Put32(b, 20), Put32(b, 0), Put32(b, 16), Put32(b, 20);  // EMR_EOF
        return b;
    }

  private:
    Bytes records_;
    int64_t count_ = 0;
};

Bytes Points16(std::initializer_list<int> coords) {
    Bytes b;
    for (int c : coords) Put16(b, c);
    return b;
}

struct Probe {
    int x, y;
    TColor colour;
};

// Probes sit wholly inside or outside shapes; a few levels allow for the
// anti-aliasing of edges that lie a hair off whole pixels.
void ExpectPixels(const TMetafile& metafile, const std::vector<Probe>& probes, const std::string& name) {
    for (const Probe& p : probes) {
        const TColor got = metafile.Pixels().Pixel(p.x, p.y);
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((got >> shift) & 0xFF), int((p.colour >> shift) & 0xFF), 3)
                << name << " at " << p.x << "," << p.y << ": " << std::hex << got << " for " << p.colour;
    }
}

// A placeable metafile of 96 x 64 pixels (1440 units per inch, so 15 units a pixel):
// a red rectangle, a green triangle, a 2 x 2 picture stretched to 20 x 20, a blue
// line and a word of text.
Bytes PlaceableDrawing() {
    Wmf w;
    w.Rec(0x0103, {8}).Rec(0x020B, {0, 0}).Rec(0x020C, {960, 1440});  // anisotropic, window org and ext
    w.Brush(0, kRed).Pen(5, 0, 0).Select(0).Select(1);                // slots 0 and 1
    w.Rectangle(150, 150, 600, 450);                                  // 10,10 - 40,30
    w.Brush(0, kGreen).Select(2);
    w.Raw(0x0324, Wmf::Words({3, 900, 150, 1350, 150, 900, 600}));  // 60,10 90,10 60,40
    Bytes stretch = Wmf::Words({0x0020, 0x00CC, 0, 2, 2, 0, 0, 300, 300, 600, 150});
    const Bytes dib = Dib2x2();
    stretch.insert(stretch.end(), dib.begin(), dib.end());
    w.Raw(0x0F43, stretch);                            // 10,40 - 30,60
    w.Pen(0, 30, kBlue).Select(3);                     // 2 pixels wide
    w.Rec(0x0214, {930, 0}).Rec(0x0213, {930, 1440});  // rows 61 and 62
    w.Rec(0x0102, {1}).Rec(0x02FB, {-240, 0, 0, 0, 700, 0, 0, 0}).Select(4);
    w.Rec(0x0521, {2}, Bytes{'H', 'i', 0x58, 0x02, 0xE8, 0x03});  // "Hi" at y 600, x 1000: 66,40
    return w.Placeable(0, 0, 1440, 960, 1440);
}

}  // namespace

TEST(Metafile, RecognisesTheThreeHeaders) {
    const Bytes placeable = Wmf().Placeable(0, 0, 10, 10, 96);
    const Bytes plain = Wmf().Rec(0x020C, {10, 10}).Plain();
    const Bytes emf = Emf().Build(100, 100);
    for (const Bytes* b : {&placeable, &plain, &emf}) EXPECT_TRUE(TMetafile::CanRead(b->data(), b->size()));
    const Bytes notOne = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(TMetafile::CanRead(notOne.data(), notOne.size()));
    Bytes emfWithoutSignature = emf;
    emfWithoutSignature[40] = 'X';
    EXPECT_FALSE(TMetafile::CanRead(emfWithoutSignature.data(), emfWithoutSignature.size()));
    EXPECT_FALSE(TMetafile::CanRead(emf.data(), 3));
}

TEST(Metafile, PlaceableDrawingAtItsSizeAt96Dpi) {
    const auto loaded = test::LoadBytes<TMetafile>(PlaceableDrawing());
    const TMetafile& m = *loaded;
    EXPECT_EQ(m.Width(), 96);
    EXPECT_EQ(m.Height(), 64);
    EXPECT_TRUE(m.Transparent());
    EXPECT_FALSE(m.Enhanced());
    ExpectPixels(m,
                 {{10, 10, kRed},
                  {39, 29, kRed},
                  {40, 29, kWhite},
                  {39, 30, kWhite},
                  {9, 10, kWhite},
                  {61, 11, kGreen},
                  {87, 11, kGreen},
                  {60, 38, kGreen},
                  {88, 38, kWhite},
                  {10, 40, kRed},
                  {29, 40, kGreen},
                  {10, 59, kBlue},
                  {29, 59, kBlack},
                  {19, 49, kRed},
                  {20, 50, kBlack},
                  {5, 61, kBlue},
                  {95, 62, kBlue},
                  {5, 60, kWhite},
                  {5, 63, kWhite}},
                 "placeable");
    // The text: dark pixels right of and below its position, none left of it.
    int dark = 0, darkLeft = 0;
    for (int y = 41; y < 60; ++y)
        for (int x = 0; x < 96; ++x) {
            const TColor p = m.Pixels().Pixel(x, y);
            if ((p & 0xFF) >= 128 || ((p >> 8) & 0xFF) >= 128 || ((p >> 16) & 0xFF) >= 128) continue;
            if (x >= 66)
                ++dark;
            else if (x > 45)
                ++darkLeft;
        }
    EXPECT_GT(dark, 10);
    EXPECT_EQ(darkLeft, 0);
}

TEST(Metafile, EnhancedShapesAndMappings) {
    struct Case {
        const char* name;
        Bytes bytes;
        int width, height;
        std::vector<Probe> probes;
    };
    Emf shapes;
    shapes.Brush(1, kRed).Select(1).Select(0x80000008);         // red brush, stock null pen
    shapes.Rec(43, {10, 10, 40, 30});                           // rectangle
    shapes.Brush(2, kBlue).Select(2).Rec(42, {50, 5, 90, 45});  // ellipse
    shapes.Pen(3, 2, kGreen).Select(3);
    shapes.Rec(87, {0, 0, 99, 49, 2}, Points16({0, 47, 99, 47}));  // polyline16: rows 46 and 47
    Emf mapped;                                                    // 1000 x 1000 logical onto 100 x 50
    mapped.Rec(17, {8}).Rec(9, {1000, 1000}).Rec(11, {100, 50});
    mapped.Select(0x80000004).Select(0x80000008).Rec(43, {0, 0, 500, 500});
    Emf metric;  // 0.1 mm, y up: 10 mm = 37.8 px
    metric.Rec(17, {2}).Rec(12, {0, 50}).Select(0x80000004).Select(0x80000008).Rec(43, {0, 100, 100, 0});
    Emf world;  // scale 2, moved 1 right
    const Bytes xform = {0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0x80, 0x3F, 0, 0, 0, 0};
    world.Rec(35, {}, xform).Select(0x80000004).Select(0x80000008).Rec(43, {5, 5, 10, 10});
    Emf path;  // a filled path, then saved state
    path.Brush(1, kGreen).Select(1).Rec(33, {}).Select(0x80000000);
    path.Rec(34, {-1}).Rec(59, {}).Rec(27, {20, 10}).Rec(54, {40, 10}).Rec(54, {40, 30}).Rec(61, {});
    path.Rec(60, {}).Rec(62, {0, 0, 0, 0});
    Emf pie;  // anticlockwise from right to top
    pie.Select(0x80000004).Select(0x80000008).Rec(47, {0, 0, 40, 40, 40, 20, 20, 0});
    Emf stretch;  // the 2 x 2 picture at 50,10, 20 x 20
    stretch.Rec(81, {0, 0, 0, 0, 50, 10, 0, 0, 2, 2, 80, 40, 120, 16, 0, 0x00CC0020, 20, 20}, Dib2x2());
    Wmf reuse;  // a deleted slot is taken again
    reuse.Rec(0x020C, {20, 40}).Brush(0, kRed).Pen(5, 0, 0).Rec(0x01F0, {0}).Brush(0, kBlue).Select(0).Select(1);
    reuse.Rectangle(0, 0, 10, 10);
    Wmf plain;  // no placeable header
    plain.Rec(0x020B, {-10, -10}).Rec(0x020C, {20, 40}).Brush(0, kBlack).Pen(5, 0, 0).Select(0).Select(1);
    plain.Rectangle(-10, -10, 0, 0);
    const Case cases[] = {
        {"shapes",
         shapes.Build(2645, 1322),
         100,
         50,
         {{10, 10, kRed},
          {39, 29, kRed},
          {40, 30, kWhite},
          {9, 9, kWhite},
          {70, 25, kBlue},
          {51, 6, kWhite},
          {70, 6, kBlue},
          {20, 46, kGreen},
          {20, 47, kGreen},
          {20, 45, kWhite},
          {20, 48, kWhite}}},
        {"anisotropic",
         mapped.Build(2645, 1322),
         100,
         50,
         {{0, 0, kBlack}, {49, 24, kBlack}, {50, 24, kWhite}, {49, 25, kWhite}}},
        {"lometric",
         metric.Build(2645, 1322),
         100,
         50,
         {{0, 13, kBlack}, {36, 49, kBlack}, {39, 49, kWhite}, {0, 11, kWhite}}},
        {"world transform",
         world.Build(2645, 1322),
         100,
         50,
         {{11, 10, kBlack}, {20, 19, kBlack}, {10, 10, kWhite}, {21, 19, kWhite}}},
        {"path",
         path.Build(2645, 1322),
         100,
         50,
         {{38, 12, kGreen}, {39, 27, kGreen}, {21, 28, kWhite}, {41, 20, kWhite}}},
        {"pie", pie.Build(2645, 1322), 100, 50, {{30, 10, kBlack}, {10, 10, kWhite}, {30, 30, kWhite}}},
        {"stretchdibits",
         stretch.Build(2645, 1322),
         100,
         50,
         {{52, 12, kRed}, {68, 12, kGreen}, {52, 28, kBlue}, {68, 28, kBlack}, {49, 9, kWhite}, {70, 30, kWhite}}},
        {"slot reuse", reuse.Plain(), 40, 20, {{5, 5, kBlue}, {10, 10, kWhite}}},
        {"plain wmf", plain.Plain(), 40, 20, {{0, 0, kBlack}, {9, 9, kBlack}, {10, 10, kWhite}}},
    };
    for (const Case& c : cases) {
        const auto loaded = test::LoadBytes<TMetafile>(c.bytes);
        const TMetafile& m = *loaded;
        ASSERT_EQ(m.Width(), c.width) << c.name;
        ASSERT_EQ(m.Height(), c.height) << c.name;
        ExpectPixels(m, c.probes, c.name);
    }
}

// Inkscape's WMF and EMF of two drawings (shapes; a stretched picture, a curve,
// a turned square, a ring and a word) against Inkscape's own rendering of the
// same files at 96 dpi: the same size, and at least 30 dB peak signal to noise
// (edges are anti-aliased differently and the word is set by another engine).
TEST(Metafile, InkscapeMetafilesMatchItsRendering) {
    for (const char* name : {"shapes.wmf", "shapes.emf", "rich.wmf", "rich.emf"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string("metafiles/") + name;
        const auto bitmap = LoadBitmapFromFile(test::Fixture(file));
        const test::Netpbm ref = test::ReadNetpbm(test::Fixture(file + ".ref.pam"));
        ASSERT_EQ(bitmap->Width(), ref.width);
        ASSERT_EQ(bitmap->Height(), ref.height);
        EXPECT_GE(test::Psnr(*bitmap, ref), 30.0);
    }
}

TEST(Metafile, LoadsAsTransparentBitmapInAutomaticMode) {
    const auto dir = test::ScratchDir("metafile-loading");
    const Bytes wmf = PlaceableDrawing();
    test::WriteFile(dir / "drawing.wmf", wmf);
    test::WriteFile(dir / "drawing.emf", Emf().Brush(1, kRed).Select(1).Rec(43, {10, 10, 40, 30}).Build(2645, 1322));
    const std::pair<const char*, std::pair<int, int>> files[] = {{"drawing.wmf", {96, 64}}, {"drawing.emf", {100, 50}}};
    for (const auto& [name, size] : files) {
        const auto bitmap = LoadBitmapFromFile(dir / name);
        EXPECT_EQ(bitmap->Width(), size.first) << name;
        EXPECT_EQ(bitmap->Height(), size.second) << name;
        EXPECT_TRUE(bitmap->Transparent()) << name;
        EXPECT_EQ(bitmap->GetTransparentMode(), TransparentMode::tmAuto) << name;
        EXPECT_EQ(bitmap->Pixel(20, 20), kRed) << name;
        EXPECT_EQ(bitmap->Pixel(0, 0), kWhite) << name;
    }
    EXPECT_STREQ(GraphicClassForExtension("a.emf")->ClassName, "TMetafile");

    // A name ending in a dot reaches the content-recognising reader, which knows metafiles too.
    test::WriteFile(dir / "drawing.", wmf);
    const auto byContent = LoadBitmapFromFile(dir / "drawing.");
    EXPECT_EQ(byContent->Width(), 96);
    EXPECT_EQ(byContent->Pixel(20, 20), kRed);
}

TEST(Metafile, BadInputFailsClearly) {
    const Bytes good = PlaceableDrawing();
    Bytes recordPastEnd = Wmf().Rec(0x041B, {1, 1, 0, 0}).Placeable(0, 0, 10, 10, 96);
    recordPastEnd[40] = 0xFF;  // the rectangle record's size
    Bytes absurdCount = Emf().Build(100, 100);
    absurdCount[52] = absurdCount[53] = absurdCount[54] = 0xFF;
    Bytes emfRecordPastEnd = Emf().Rec(43, {0, 0, 5, 5}).Build(2645, 1322);
    emfRecordPastEnd[92] = 0xF0;
    Bytes shortHeader = Emf().Build(100, 100);
    shortHeader[4] = 40;
    std::mt19937 random(7);
    Bytes noise(3000);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    const std::pair<Bytes, std::string> cases[] = {
        {{}, "Windows metafile file: the file is empty; the file may be damaged"},
        {Bytes(good.begin(), good.begin() + 70),
         "Windows metafile file: the file ends inside a record; the file may be damaged"},
        {Bytes(good.begin(), good.begin() + 104), "passes the end of the file"},
        {recordPastEnd,
         "Windows metafile file: a record of 255 words passes the end of the file; the file may be damaged"},
        {Wmf().Placeable(0, 0, 32767, 10, 1), "too large"},
        {Wmf().Placeable(0, 0, 10, 10, 0),
         "Windows metafile file: the placeable header gives 0 units per inch; the file may be damaged"},
        {Wmf().Rec(0x041B, {1, 1, 0, 0}).Plain(),
         "Windows metafile file: neither a placeable header nor a window extent gives the picture size; the file may "
         "be damaged"},
        {absurdCount, "Enhanced metafile file: the header claims 16777215 records; the file may be damaged"},
        {emfRecordPastEnd, "passes the end of the file"},
        {shortHeader, "Enhanced metafile file: a header record of 40 bytes; the file may be damaged"},
        {noise, "Windows metafile file: the file does not start with the Windows metafile signature"},
        // 40-odd bytes asking for 23316 x 8232 pixels (the fuzzer's 48-byte file took 48 s)
        {Wmf().Rec(0x020C, {8232, 23316}).Rec(0x041B, {8232, 23316, 0, 0}).Plain(),
         "a picture of 191937312 pixels cannot come from"},
        {Emf().Build(2645 * 60, 1322 * 60), "cannot come from"},
    };
    for (const auto& [bytes, expected] : cases) {
        try {
            test::LoadBytes<TMetafile>(bytes);
            ADD_FAILURE() << "no error for " << expected;
        } catch (const EInvalidGraphic& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
}
