// The orientation a file states (EXIF parser, upright turn) and the conversion
// of embedded colour profiles to sRGB.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/colour_profile.h"
#include "graphics/orientation.h"

namespace tamblor {
namespace {

// ---- EXIF orientation

// A TIFF structure with IFD0 holding the given 12-byte entries.
std::vector<uint8_t> Exif(bool little, std::vector<std::vector<uint8_t>> entries, bool exifMark = false) {
    auto u16 = [&](std::vector<uint8_t>& out, unsigned v) {
        if (little)
            out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
        else
            out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
    };
    // The two halves follow the byte order as well as the bytes inside them: 8 becomes 08 00 00 00
    // in little-endian order and 00 00 00 08 in big-endian.
    auto u32 = [&](std::vector<uint8_t>& out, unsigned v) {
        if (little) {
            u16(out, v & 0xFFFF);
            u16(out, v >> 16);
        } else {
            u16(out, v >> 16);
            u16(out, v & 0xFFFF);
        }
    };
    // The TIFF part is built on its own and appended last, because its offsets count from the
    // byte-order mark. The offset 8 thus stays right when the six bytes of the Exif mark stand in
    // front.
    std::vector<uint8_t> out;
    if (exifMark) out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
    std::vector<uint8_t> tiff = little ? std::vector<uint8_t>{'I', 'I'} : std::vector<uint8_t>{'M', 'M'};
    u16(tiff, 42);
    // IFD0 follows the header directly: two bytes of order mark, two for 42 and four for this
    // offset make 8.
    u32(tiff, 8);
    u16(tiff, static_cast<unsigned>(entries.size()));
    for (const auto& entry : entries) tiff.insert(tiff.end(), entry.begin(), entry.end());
    // A next-directory offset of 0 ends the chain after IFD0.
    u32(tiff, 0);
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

// Gives the 12 bytes of one directory entry: tag 2, type 2, count 4, value 4. `little` must match
// the one passed to Exif, which copies entries unchanged.
std::vector<uint8_t> Entry(bool little, unsigned tag, unsigned type, unsigned count, unsigned value) {
    std::vector<uint8_t> e;
    auto u16 = [&](unsigned v) {
        if (little)
            e.insert(e.end(), {uint8_t(v), uint8_t(v >> 8)});
        else
            e.insert(e.end(), {uint8_t(v >> 8), uint8_t(v)});
    };
    auto u32 = [&](unsigned v) {
        if (little) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    u16(tag);
    u16(type);
    u32(count);
    // A SHORT sits in the first two bytes of the four-byte value field. In big-endian order 8 must
    // give 00 08 00 00; written as a 32-bit number it would give 00 00 00 08, and a reader of the
    // first two bytes would see 0.
    if (type == 3) {
        u16(value);
        u16(0);
    } else
        u32(value);
    return e;
}

TEST(ExifOrientationTest, ReadsTheTagAndTreatsEverythingOddAsStored) {
    // The other tag comes first, so the parser has to step over a whole entry to reach the
    // orientation.
    const auto le6 = Exif(true, {Entry(true, 0x010F, 2, 4, 0), Entry(true, 0x0112, 3, 1, 6)});
    std::vector<uint8_t> truncated = le6;
    // le6 has 8 + 2 + 2 * 12 + 4 = 38 bytes, so 26 remain. The directory still announces two
    // entries, but the second starts at byte 22 and keeps just its tag and type.
    truncated.resize(le6.size() - 12);  // the orientation entry cut in half
    std::vector<uint8_t> badOffset = le6;
    // This is the low byte of the little-endian offset, which goes from 8 to 240 in a block of 38
    // bytes.
    badOffset[4] = 0xF0;  // IFD0 far beyond the end
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Orientation expected;
    } cases[] = {
        {"little-endian SHORT after another tag", le6, 6},
        {"big-endian SHORT", Exif(false, {Entry(false, 0x0112, 3, 1, 8)}), 8},
        {"behind the Exif mark", Exif(true, {Entry(true, 0x0112, 3, 1, 3)}, true), 3},
        {"LONG value", Exif(false, {Entry(false, 0x0112, 4, 1, 5)}), 5},
        {"value 0", Exif(true, {Entry(true, 0x0112, 3, 1, 0)}), 1},
        {"value 9", Exif(true, {Entry(true, 0x0112, 3, 1, 9)}), 1},
        {"count 2", Exif(true, {Entry(true, 0x0112, 3, 2, 6)}), 1},
        {"ASCII type", Exif(true, {Entry(true, 0x0112, 2, 1, 6)}), 1},
        {"no orientation tag", Exif(true, {Entry(true, 0x010F, 2, 4, 0)}), 1},
        {"entry cut short", truncated, 1},
        {"directory beyond the end", badOffset, 1},
        {"directory of nine bytes (fuzzer)", {'M', 'M', 0, 42, 0, 0, 0, 3, 0}, 1},
        {"not TIFF", {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, 1},
        {"empty", {}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ExifOrientation(c.bytes), c.expected) << c.name;
}

// ---- upright turn

// A 3 x 2 picture whose pixels are numbered 1..6 row by row (in the blue byte).
Bitmap Numbered(PixelFormat format) {
    Bitmap bitmap(3, 2, format);
    // The number goes into the first byte of a pixel, so one loop serves each pixel size used
    // here. The last pixel gets 1 + 1 * 3 + 2 = 6.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) bitmap.ScanLine(y)[x * bitmap.BytesPerPixel()] = uint8_t(1 + y * 3 + x);
    return bitmap;
}

// Reads back the byte that Numbered set, one digit a pixel, which works for values 0 to 9. The
// slash between rows makes the shape part of the comparison: 3 x 2 gives "123/456", 2 x 3 gives
// "14/25/36".
std::string Rows(const Bitmap& bitmap) {
    std::string text;
    for (int y = 0; y < bitmap.Height(); ++y) {
        if (y) text += '/';
        for (int x = 0; x < bitmap.Width(); ++x) text += char('0' + bitmap.ScanLine(y)[x * bitmap.BytesPerPixel()]);
    }
    return text;
}

TEST(OrientBitmapTest, EveryOrientationMakesTheStoredPictureUpright) {
    // Stored:  1 2 3
    //          4 5 6
    const char* expected[] = {
        "123/456",   // 1 as stored
        "321/654",   // 2 mirrored left-right
        "654/321",   // 3 turned 180°
        "456/123",   // 4 mirrored top-bottom
        "14/25/36",  // 5 transposed
        "41/52/63",  // 6 turned 90° clockwise
        "63/52/41",  // 7 transversed
        "36/25/14",  // 8 turned 90° counter-clockwise
    };
    // The three formats differ in bytes per pixel, so a turn that moves pixels by a fixed size
    // would fail in one of them.
    for (PixelFormat format : {PixelFormat::pf8bit, PixelFormat::pf24bit, PixelFormat::pf32bit}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            Bitmap bitmap = Numbered(format);
            OrientBitmap(bitmap, orientation);
            EXPECT_EQ(Rows(bitmap), expected[orientation - 1])
                << "orientation " << orientation << ", " << static_cast<int>(format) << " bits";
            EXPECT_EQ(bitmap.GetPixelFormat(), format);
        }
    }
    // Values outside 1 to 8 must leave the picture untouched; both calls work on the same bitmap,
    // so a change by either shows.
    Bitmap bitmap = Numbered(PixelFormat::pf24bit);
    OrientBitmap(bitmap, 0);
    OrientBitmap(bitmap, 9);
    EXPECT_EQ(Rows(bitmap), "123/456");
}

// ---- colour profiles

std::vector<uint8_t> Saved(cmsHPROFILE profile) {
    // The first call, without a buffer, just reports the size needed; the second fills the buffer.
    // The profile is closed here, so the caller must not use its handle afterwards.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

std::vector<uint8_t> AdobeRgbLike() {
    // Red and blue have the same chromaticities as in sRGB and green alone lies further out, which
    // is why the pixel test below looks at a green.
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    auto bytes = Saved(cmsCreateRGBProfile(&white, &primaries, curves));
    // All three channels share one curve, so it is freed once, after the profile has been saved.
    cmsFreeToneCurve(gamma);
    return bytes;
}

TEST(ColourProfileTest, OnlyProfilesThatChangeColoursConvert) {
    // A null converter means that the pixels stay as they are. The last expectation keeps the test
    // from passing with a function that returns null for everything.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    const auto gray = Saved(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    cmsFreeToneCurve(gamma);
    const std::vector<uint8_t> broken = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'I', 'C', 'C'};
    EXPECT_EQ(SrgbConverter::ForProfile(Saved(cmsCreate_sRGBProfile()), ProfileInput::Bgr), nullptr);
    EXPECT_EQ(SrgbConverter::ForProfile(gray, ProfileInput::Bgr), nullptr);
    EXPECT_EQ(SrgbConverter::ForProfile(broken, ProfileInput::Bgr), nullptr);
    EXPECT_EQ(SrgbConverter::ForProfile(AdobeRgbLike(), ProfileInput::Cmyk), nullptr);  // wrong colour space
    EXPECT_NE(SrgbConverter::ForProfile(AdobeRgbLike(), ProfileInput::Bgr), nullptr);
}

TEST(ColourProfileTest, WideGamutPixelsBecomeSrgbWithWhiteAndBlackKept) {
    Bitmap bitmap(3, 1, PixelFormat::pf32bit);
    bitmap.SetPixel(0, 0, 0xFFFFFF);
    bitmap.SetPixel(1, 0, 0x000000);
    // The red and blue bytes are equal, so the value reads the same in either channel order.
    bitmap.SetPixel(2, 0, 0x28C828);  // a saturated Adobe RGB green (R 40, G 200, B 40)
    bitmap.ScanLine(0)[3] = 77;       // the fourth byte is carried, not converted
    ConvertBitmapToSrgb(bitmap, AdobeRgbLike());
    EXPECT_EQ(bitmap.Pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(bitmap.Pixel(1, 0), 0x000000u);
    const TColor green = bitmap.Pixel(2, 0);
    EXPECT_LT(green & 0xFF, 40u);          // red falls: sRGB's green primary is less pure
    EXPECT_GT((green >> 8) & 0xFF, 200u);  // green rises
    EXPECT_EQ(bitmap.ScanLine(0)[3], 77);

    // CIELab: L* 100, a* = b* = 0 is white; L* 0 black.
    const auto lab = SrgbConverter::FromLab();
    ASSERT_NE(lab, nullptr);
    // Neutral a* and b* are stored as 0 here, not as the 128 of ICC's eight-bit Lab encoding. The
    // count passed to Convert is in pixels: 2 for these six bytes.
    const uint8_t in[6] = {255, 0, 0, 0, 0, 0};
    uint8_t out[6];
    lab->Convert(in, out, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
}

}  // namespace
}  // namespace tamblor
