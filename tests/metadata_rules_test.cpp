// The metadata rules and "never larger": EXIF and XMP found in JPEG, PNG and
// WebP files, cleaned (orientation 1, no thumbnail) and put into or taken out
// of JPEG streams; the lossless transcode with optimised tables. exiftool
// reads what the outputs state.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/errors.h"
#include "graphics/orientation.h"
#include "graphics/stream.h"
#include "imaging/compress_rules.h"
#include "imaging/loading.h"
#include "imaging/metadata.h"
#include "imaging/process_file.h"
#include "jpeg/jpeg_image.h"
#include "jpeg/jpeg_transcode.h"
#include "test_support.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::DecodedJpeg;
using test::Fixture;
using test::PixelHash;
using test::Quote;
using test::ReadFile;
using test::ScratchDir;
using test::Slurp;
using test::WriteFile;

std::vector<uint8_t> MetadataFixture(const std::string& name) { return ReadFile(Fixture("metadata/" + name)); }

void ExpectSamePicture(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const Bitmap first = DecodedJpeg(a), second = DecodedJpeg(b);
    EXPECT_EQ(first.Width(), second.Width());
    EXPECT_EQ(first.Height(), second.Height());
    EXPECT_EQ(PixelHash(first), PixelHash(second));
}

// What exiftool reads from a file: "Group:Tag" -> value (numbers as numbers).
std::map<std::string, std::string> Tags(const fs::path& file) { return test::ExifToolTags(file); }

std::map<std::string, std::string> TagsOf(const std::vector<uint8_t>& bytes, const std::string& name) {
    const fs::path file = ScratchDir("metadata-tags") / name;
    WriteFile(file, bytes);
    return Tags(file);
}

// Markers of the segments before the first scan.
std::vector<uint8_t> SegmentMarkers(const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> markers;
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        const uint8_t marker = jpeg[at + 1];
        markers.push_back(marker);
        if (marker == 0xDA) break;
        at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return markers;
}

bool Has(const std::vector<uint8_t>& markers, uint8_t marker) {
    return std::find(markers.begin(), markers.end(), marker) != markers.end();
}

// --- finding and cleaning ------------------------------------------------------------------

TEST(Metadata, FoundInJpegPngAndWebp) {
    struct Case {
        const char* file;
        bool xmp;
    } const cases[] = {{"camera.jpg", true}, {"camera-ii.jpg", false}, {"camera.png", false}, {"camera.webp", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PictureMetadata found = FileMetadata(MetadataFixture(c.file));
        EXPECT_EQ(ExifOrientation(found.exif), 6);
        ASSERT_GE(found.exif.size(), 8u);
        EXPECT_TRUE(found.exif[0] == 'M' || found.exif[0] == 'I');  // the mark is taken off
        EXPECT_EQ(found.xmp.empty(), !c.xmp);
    }
    EXPECT_EQ(FileMetadata(MetadataFixture("camera-ii.jpg")).exif[0], 'I');
    EXPECT_TRUE(FileMetadata(ReadFile(Fixture("processing/photo.jpg"))).exif.empty());
}

// The cleaned EXIF in a JPEG, as exiftool reads it: camera, date and position
// kept, orientation 1, no thumbnail; both byte orders.
TEST(Metadata, CleanExifKeepsTheFactsAndDropsTheThumbnail) {
    const std::vector<uint8_t> plain = ReadFile(Fixture("processing/photo.jpg"));
    for (const char* file : {"camera.jpg", "camera-ii.jpg", "camera.png", "camera.webp"}) {
        SCOPED_TRACE(file);
        const PictureMetadata found = FileMetadata(MetadataFixture(file));
        const std::optional<std::vector<uint8_t>> clean = CleanExif(found.exif);
        ASSERT_TRUE(clean.has_value());
        EXPECT_EQ(ExifOrientation(*clean), 1);
        const auto jpeg = RewriteJpegMetadata(plain, *clean, UprightXmp(found.xmp));
        ASSERT_TRUE(jpeg.has_value());
        auto tags = TagsOf(*jpeg, std::string(file) + ".jpg");
        EXPECT_EQ(tags["IFD0:Make"], "Tamblor Cameras");
        EXPECT_EQ(tags["IFD0:Model"], "TC-1");
        EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], "2024:05:06 07:08:09");
        EXPECT_EQ(tags["GPS:GPSLatitude"], "48.8566");
        EXPECT_EQ(tags["GPS:GPSLongitude"], "2.3522");
        EXPECT_EQ(tags["IFD0:Orientation"], "1");
        EXPECT_EQ(tags.count("IFD1:ThumbnailImage"), 0u);
        EXPECT_EQ(tags.count("IFD1:Compression"), 0u);
        if (!found.xmp.empty()) {
            EXPECT_EQ(tags["XMP-tiff:Orientation"], "1");
            EXPECT_EQ(tags["XMP-dc:Title"], "A rose");
        }
        ExpectSamePicture(*jpeg, plain);
    }
    // The thumbnail ends the structure in exiftool's layout: its bytes go too.
    const PictureMetadata camera = FileMetadata(MetadataFixture("camera.jpg"));
    EXPECT_LT(CleanExif(camera.exif)->size() + 1500, camera.exif.size());
}

TEST(Metadata, CleanExifStatesTheOrientationAsked) {
    const PictureMetadata camera = FileMetadata(MetadataFixture("camera-ii.jpg"));
    for (Orientation o = 1; o <= 8; ++o) {
        const auto clean = CleanExif(camera.exif, o);
        ASSERT_TRUE(clean.has_value());
        EXPECT_EQ(ExifOrientation(*clean), o);
        EXPECT_EQ(ExifOrientation(OrientationOnlyExif(o)), o);
    }
    // No orientation tag to set: only "as stored" can be had.
    const std::vector<uint8_t> none = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(CleanExif(none, 1).has_value());
    EXPECT_FALSE(CleanExif(none, 6).has_value());
}

TEST(Metadata, MalformedExifIsDropped) {
    const std::vector<std::vector<uint8_t>> malformed = {
        FileMetadata(MetadataFixture("bad-exif.jpg")).exif,
        FileMetadata(MetadataFixture("short-exif.jpg")).exif,
        {},
        {'I', 'I', 42, 0},
        {'M', 'M', 0, 43, 0, 0, 0, 8, 0, 0},
        {'I', 'I', 42, 0, 8, 0, 0, 0, 5, 0},        // five entries announced, none there
        {'M', 'M', 0, 42, 0, 0, 0, 5, 0, 0xff, 0},  // IFD0 inside the header
    };
    for (size_t i = 0; i < malformed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(CleanExif(malformed[i]).has_value());
    }
}

TEST(Metadata, XmpOrientationSetToOne) {
    struct Case {
        std::string in, out;
    } const cases[] = {
        {R"(<rdf:Description tiff:Orientation="6" x="1"/>)", R"(<rdf:Description tiff:Orientation="1" x="1"/>)"},
        {R"(<d tiff:Orientation = '8'/>)", R"(<d tiff:Orientation = '1'/>)"},
        {"<tiff:Orientation>3</tiff:Orientation>", "<tiff:Orientation>1</tiff:Orientation>"},
        {"<tiff:Orientation> 6 </tiff:Orientation>", "<tiff:Orientation>1</tiff:Orientation>"},
        {R"(<d tiff:OrientationX="6"/><e exif:Orientation="6"/>)",
         R"(<d tiff:OrientationX="6"/><e exif:Orientation="6"/>)"},
        {R"(<d tiff:Orientation="6)", R"(<d tiff:Orientation="6)"},
        {"<tiff:Orientation><rdf:li>6</rdf:li></tiff:Orientation>",
         "<tiff:Orientation><rdf:li>6</rdf:li></tiff:Orientation>"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> out = UprightXmp(std::vector<uint8_t>(c.in.begin(), c.in.end()));
        EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
    }
}

// --- the edits that make metadata true for an output ----------------------------------------

// Offsets in HandMadeExif: IFD0, Make's text, the thumbnail directory and its
// 4 bytes (before the Exif directory, so they cannot be cut off the end), the
// Exif directory, its date, the GPS directory and its latitude.
constexpr size_t kIfd0 = 8, kMake = 74, kIfd1 = 82, kThumb = 112, kExifIfd = 116, kDate = 158, kGps = 178,
                 kLatitude = 208, kExifEnd = 232;

// Big-endian EXIF: IFD0 (ImageWidth 640 as a SHORT, Make, Orientation 6, the
// Exif and GPS links, IFD1 next), IFD1 (a 4-byte thumbnail), the Exif
// directory (date, PixelXDimension 640 as a SHORT, PixelYDimension 480 as a
// LONG), the GPS directory (latitude reference inline, latitude out of line).
std::vector<uint8_t> HandMadeExif() {
    std::vector<uint8_t> b(kExifEnd, 0);
    const auto u16 = [&](size_t at, uint32_t v) {
        b[at] = static_cast<uint8_t>(v >> 8);
        b[at + 1] = static_cast<uint8_t>(v);
    };
    const auto u32 = [&](size_t at, uint32_t v) {
        u16(at, v >> 16);
        u16(at + 2, v & 0xFFFF);
    };
    const auto entry = [&](size_t at, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(at, tag);
        u16(at + 2, type);
        u32(at + 4, count);
        if (type == 3 && count == 1)
            u16(at + 8, value);
        else
            u32(at + 8, value);
    };
    const auto text = [&](size_t at, const std::string& t) { std::copy(t.begin(), t.end(), b.begin() + at); };
    text(0, "MM");
    u16(2, 42);
    u32(4, kIfd0);
    u16(kIfd0, 5);
    entry(kIfd0 + 2, 0x0100, 3, 1, 640);
    entry(kIfd0 + 14, 0x010F, 2, 8, kMake);
    entry(kIfd0 + 26, 0x0112, 3, 1, 6);
    entry(kIfd0 + 38, 0x8769, 4, 1, kExifIfd);
    entry(kIfd0 + 50, 0x8825, 4, 1, kGps);
    u32(kIfd0 + 62, kIfd1);
    text(kMake, "Camera");
    u16(kIfd1, 2);
    entry(kIfd1 + 2, 0x0201, 4, 1, kThumb);
    entry(kIfd1 + 14, 0x0202, 4, 1, 4);
    text(kThumb, "THMB");
    u16(kExifIfd, 3);
    entry(kExifIfd + 2, 0x9003, 2, 20, kDate);
    entry(kExifIfd + 14, 0xA002, 3, 1, 640);
    entry(kExifIfd + 26, 0xA003, 4, 1, 480);
    text(kDate, "2024:05:06 07:08:09");
    u16(kGps, 2);
    entry(kGps + 2, 0x0001, 2, 2, 0x4E000000);  // "N"
    entry(kGps + 14, 0x0002, 5, 3, kLatitude);
    const uint32_t latitude[] = {48, 1, 51, 1, 2376, 100};  // rationals
    for (size_t i = 0; i < 6; ++i) u32(kLatitude + 4 * i, latitude[i]);
    return b;
}

bool AllZero(const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
    return std::all_of(bytes.begin() + begin, bytes.begin() + end, [](uint8_t b) { return b == 0; });
}

// The pixel size stated where the source states it (a SHORT becomes a LONG
// for a value beyond 65535), the orientation set, the thumbnail unlinked and
// zeroed, under dropLocation the GPS link taken out of IFD0 and its directory
// zeroed; everything else where it was. exiftool reads it so.
TEST(ExifForOutput, EditedInPlace) {
    const std::vector<uint8_t> plain = ReadFile(Fixture("processing/photo.jpg"));
    const std::vector<uint8_t> source = HandMadeExif();
    struct Case {
        int width, height;
        bool dropLocation;
    } const cases[] = {{320, 240, false}, {70000, 480, false}, {200, 150, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.dropLocation ? " without location" : ""));
        const auto out = ExifForOutput(source, c.width, c.height, 1, {.dropLocation = c.dropLocation});
        ASSERT_TRUE(out.has_value());
        ASSERT_EQ(out->size(), source.size());
        EXPECT_EQ(ExifOrientation(*out), 1);
        auto tags = TagsOf(*RewriteJpegMetadata(plain, *out, {}), "edited.jpg");
        EXPECT_EQ(tags["IFD0:Make"], "Camera");
        EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], "2024:05:06 07:08:09");
        EXPECT_EQ(tags["IFD0:ImageWidth"], std::to_string(c.width));
        EXPECT_EQ(tags["ExifIFD:ExifImageWidth"], std::to_string(c.width));
        EXPECT_EQ(tags["ExifIFD:ExifImageHeight"], std::to_string(c.height));
        EXPECT_EQ(tags["IFD0:Orientation"], "1");
        EXPECT_EQ(tags["GPS:GPSLatitudeRef"], c.dropLocation ? "" : "N");
        EXPECT_EQ(tags.count("IFD1:ThumbnailImage") + tags.count("IFD1:ThumbnailOffset"), 0u);
        // PixelXDimension's type: SHORT while the value fits.
        EXPECT_EQ((*out)[kExifIfd + 14 + 3], c.width > 0xFFFF ? 4 : 3);
        EXPECT_TRUE(AllZero(*out, kIfd1, kExifIfd));
        EXPECT_EQ(AllZero(*out, kGps, kExifEnd), c.dropLocation);
        EXPECT_TRUE(std::equal(source.begin() + kMake, source.begin() + kIfd1, out->begin() + kMake));
        EXPECT_TRUE(std::equal(source.begin() + kDate, source.begin() + kGps, out->begin() + kDate));
        EXPECT_EQ((*out)[kIfd0 + 1], c.dropLocation ? 4 : 5);  // IFD0's entry count
    }
}

// Malformed EXIF never makes the edit read or write outside it. Where the
// location, or what is kept beside it, cannot be bounded, dropLocation drops
// the whole EXIF: its zeroing could not tell what to spare.
TEST(ExifForOutput, MalformedDirectories) {
    const auto patched = [](std::vector<std::pair<size_t, std::vector<uint8_t>>> patches, size_t size = kExifEnd) {
        std::vector<uint8_t> b = HandMadeExif();
        for (const auto& [at, bytes] : patches) std::copy(bytes.begin(), bytes.end(), b.begin() + at);
        b.resize(size);
        return b;
    };
    const std::vector<uint8_t> outside = {0, 0, 0xFF, 0xFF};
    struct Case {
        const char* what;
        std::vector<uint8_t> exif;
        bool kept, keptWithoutLocation;
    } const cases[] = {
        {"GPS link outside", patched({{kIfd0 + 58, outside}}), true, false},
        {"GPS latitude outside", patched({{kGps + 22, outside}}), true, false},
        {"GPS directory of unknown type", patched({{kGps + 16, {0, 99}}}), true, false},
        {"GPS link to IFD0", patched({{kIfd0 + 58, {0, 0, 0, kIfd0}}}), true, true},
        {"Exif link outside", patched({{kIfd0 + 46, outside}}), true, false},
        {"Exif link to itself", patched({{kExifIfd + 2, {0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, kExifIfd}}}), true,
         true},
        {"thumbnail link outside", patched({{kIfd0 + 62, outside}}), true, true},
        {"thumbnail bytes outside", patched({{kIfd1 + 10, outside}}), true, true},
        {"cut after IFD0", patched({}, kMake), true, false},
        {"cut inside IFD0", patched({}, kIfd0 + 40), false, false},
        {"IFD0 count beyond the data", patched({{kIfd0, {0x40, 0}}}), false, false},
        {"header", patched({{0, {'M', 'X'}}}), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool drop : {false, true}) {
            for (int width : {0, 70000}) {
                const auto out = ExifForOutput(c.exif, width, 100, 1, {.dropLocation = drop});
                ASSERT_EQ(out.has_value(), drop ? c.keptWithoutLocation : c.kept);
                if (!out) continue;
                EXPECT_LE(out->size(), c.exif.size());
                EXPECT_EQ(ExifOrientation(*out), 1);
                // Edited again: the same bytes (nothing left to unlink or drop).
                EXPECT_EQ(ExifForOutput(*out, width, 100, 1, {.dropLocation = drop}), out);
            }
        }
    }
}

TEST(XmpForOutput, LocationPropertiesRemoved) {
    struct Case {
        std::string in, out;
    } const cases[] = {
        {R"(<d exif:GPSLatitude="48,51.4N" dc:format="image/jpeg" photoshop:City='Paris'/>)",
         R"(<d dc:format="image/jpeg"/>)"},
        {"<d>\n <exif:GPSLatitude>48,51.4N</exif:GPSLatitude>\n <dc:title>t</dc:title>\n</d>",
         "<d>\n <dc:title>t</dc:title>\n</d>"},
        {R"(<d><Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li Iptc4xmpExt:City="Paris"/></rdf:Bag>)"
         R"(</Iptc4xmpExt:LocationShown><x/></d>)",
         "<d><x/></d>"},
        {"<d><photoshop:City><photoshop:City>a</photoshop:City></photoshop:City>b</d>", "<d>b</d>"},
        {R"(<d a="x>y" exif:GPSAltitude="5"/>)", R"(<d a="x>y"/>)"},
        {R"(<exif:GPSAltitude rdf:resource="x"/><y/>)", "<y/>"},
        {R"(<d drone-dji:GpsLatitude="1" Iptc4xmpCore:CountryCode="FR" photoshop:State="IDF" b="2"/>)",
         R"(<d b="2"/>)"},
        {R"(<d xmlns:exif="ns" myexif:Altitude="2" Iptc4xmpCore:Location='Rive'/>)",
         R"(<d xmlns:exif="ns" myexif:Altitude="2"/>)"},
        {"<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><!-- <exif:GPSLatitude> "
         "--><![CDATA[<photoshop:City>]]><d/>",
         "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><!-- <exif:GPSLatitude> "
         "--><![CDATA[<photoshop:City>]]><d/>"},
        {"no markup", "no markup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const auto out = XmpWithoutLocation(std::vector<uint8_t>(c.in.begin(), c.in.end()));
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(std::string(out->begin(), out->end()), c.out);
    }
    // Markup that cannot be followed to its end: nothing (the caller drops the XMP).
    for (std::string bad : {R"(<d exif:GPSLatitude="1/>)", "<d><exif:GPSLatitude>1</d>", "<!-- x", R"(<d a="1")",
                            "<d a=1/>", "<d a=\"1\"b=\"2\"/>"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(XmpWithoutLocation(std::vector<uint8_t>(bad.begin(), bad.end())).has_value());
    }
}

TEST(XmpForOutput, OrientationAndPixelSizeStated) {
    const std::string in = R"(<d tiff:Orientation="1" tiff:ImageWidth="640" exif:PixelXDimension="640" )"
                           R"(exif:GPSLatitude="1"><exif:PixelYDimension> 480 </exif:PixelYDimension>)"
                           R"(<tiff:ImageLength>x</tiff:ImageLength></d>)";
    const std::vector<uint8_t> xmp(in.begin(), in.end());
    const auto kept = XmpForOutput(xmp, 200, 150, 6, {});
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(std::string(kept->begin(), kept->end()),
              R"(<d tiff:Orientation="6" tiff:ImageWidth="200" exif:PixelXDimension="200" )"
              R"(exif:GPSLatitude="1"><exif:PixelYDimension>150</exif:PixelYDimension>)"
              R"(<tiff:ImageLength>x</tiff:ImageLength></d>)");
    const auto dropped = XmpForOutput(xmp, 0, 0, 1, {.dropLocation = true});
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(std::string(dropped->begin(), dropped->end()),
              R"(<d tiff:Orientation="1" tiff:ImageWidth="640" exif:PixelXDimension="640">)"
              R"(<exif:PixelYDimension> 480 </exif:PixelYDimension><tiff:ImageLength>x</tiff:ImageLength></d>)");
    EXPECT_FALSE(XmpForOutput({}, 200, 150, 1, {}).has_value());
    EXPECT_FALSE(XmpForOutput(std::vector<uint8_t>{'<', 'd'}, 200, 150, 1, {.dropLocation = true}).has_value());
}

// --- PNG chunks and WebP chunks ----------------------------------------------------------------

// One PNG chunk: length, type, data and CRC.
std::vector<uint8_t> PngChunk(const std::string& type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunk(12 + data.size());
    const auto put32 = [&](size_t at, uint32_t value) {
        for (size_t i = 0; i < 4; ++i) chunk[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    };
    put32(0, static_cast<uint32_t>(data.size()));
    std::copy(type.begin(), type.end(), chunk.begin() + 4);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    put32(8 + data.size(), static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(4 + data.size()))));
    return chunk;
}

// The picture the program opens from a file's bytes.
std::unique_ptr<Bitmap> Opened(const std::vector<uint8_t>& bytes, const std::string& name) {
    const fs::path file = ScratchDir("metadata-opened") / name;
    WriteFile(file, bytes);
    return LoadBitmapFromFile(file);
}

std::string OpenedPicture(const std::vector<uint8_t>& bytes, const std::string& name) {
    return PixelHash(*Opened(bytes, name));
}

// Taking the metadata out of a PNG or WebP leaves every other chunk and the
// picture (its turn aside, which goes with the EXIF); putting it in gives
// back what went in, where exiftool and the program's reader find it. A
// simple WebP becomes an extended one with its canvas size.
TEST(PngAndWebpMetadata, TakenOutAndPutIn) {
    CompressRules webp, lossless, png;
    webp.format = "webp";
    lossless.format = "webp";
    lossless.lossless = true;
    png.format = "png";
    const fs::path photo = Fixture("processing/photo.jpg");
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {"camera.png", MetadataFixture("camera.png")},
        {"camera.webp", MetadataFixture("camera.webp")},
        {"source.png", ReadFile(Fixture("metadata-outputs/source.png"))},
        {"source.webp", ReadFile(Fixture("metadata-outputs/source.webp"))},
        {"vp8.webp", Recompress(photo, 64, 0, webp).encoded},
        {"vp8l.webp", Recompress(photo, 64, 0, lossless).encoded},
        {"written.png", Recompress(photo, 64, 0, png).encoded},
    };
    const PictureMetadata camera = FileMetadata(ReadFile(Fixture("metadata-outputs/source.jpg")));
    ASSERT_FALSE(camera.exif.empty());
    ASSERT_FALSE(camera.xmp.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::vector<uint8_t>> stripped = FileWithoutMetadata(c.bytes);
        ASSERT_TRUE(stripped.has_value());
        EXPECT_LE(stripped->size(), c.bytes.size());
        EXPECT_EQ(FileWithoutMetadata(*stripped), stripped);
        const PictureMetadata left = FileMetadata(*stripped);
        EXPECT_TRUE(left.exif.empty() && left.xmp.empty());
        EXPECT_TRUE(TagsOf(*stripped, "stripped-" + c.name).empty());
        const PictureMetadata had = FileMetadata(c.bytes);
        if (had.exif.empty() && had.xmp.empty()) {
            EXPECT_EQ(*stripped, c.bytes);
        }
        // The source's turn put back: the source's picture.
        const auto turned = FileWithMetadata(*stripped, {OrientationOnlyExif(OrientationFromFileExif(c.bytes)), {}});
        ASSERT_TRUE(turned.has_value());
        EXPECT_EQ(OpenedPicture(*turned, "turned-" + c.name), OpenedPicture(c.bytes, c.name));

        const auto with = FileWithMetadata(*stripped, camera);
        ASSERT_TRUE(with.has_value());
        const PictureMetadata back = FileMetadata(*with);
        EXPECT_EQ(back.exif, camera.exif);
        EXPECT_EQ(back.xmp, camera.xmp);
        EXPECT_EQ(FileWithMetadata(*with, camera), with);
        auto tags = TagsOf(*with, "with-" + c.name);
        EXPECT_EQ(tags["IFD0:Make"], "Tamblor Cameras");
        EXPECT_EQ(tags["XMP-photoshop:City"], "Paris");
        EXPECT_EQ(tags["IFD0:Orientation"], "6");
        EXPECT_EQ(OrientationFromFileExif(*with), 6);
        EXPECT_EQ(Opened(*with, c.name)->Width(), Opened(*stripped, c.name)->Height());
    }
}

// An XMP chunk compressed with zlib is read (up to its cap); PNG and WebP
// files whose chunks cannot be walked give nothing to write.
TEST(PngAndWebpMetadata, CompressedXmpAndMalformedFiles) {
    const std::vector<uint8_t> png = *FileWithoutMetadata(MetadataFixture("camera.png"));
    const std::string xmpText = "<x:xmpmeta><d photoshop:City='Paris'/></x:xmpmeta>";
    std::vector<uint8_t> packed(compressBound(xmpText.size()));
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(xmpText.data()), xmpText.size()),
              Z_OK);
    packed.resize(packedSize);
    const std::string keyword = "XML:com.adobe.xmp";
    std::vector<uint8_t> itxt(keyword.begin(), keyword.end());
    const uint8_t fields[] = {0, 1, 0, 'e', 'n', 0, 0};  // compressed with zlib, language "en"
    itxt.insert(itxt.end(), std::begin(fields), std::end(fields));
    itxt.insert(itxt.end(), packed.begin(), packed.end());
    std::vector<uint8_t> withPacked = png;
    const std::vector<uint8_t> chunk = PngChunk("iTXt", itxt);
    withPacked.insert(withPacked.begin() + 33, chunk.begin(), chunk.end());  // after IHDR
    EXPECT_EQ(FileMetadata(withPacked).xmp, std::vector<uint8_t>(xmpText.begin(), xmpText.end()));
    itxt.resize(itxt.size() - 3);  // the compressed text cut short
    std::vector<uint8_t> cut = png;
    const std::vector<uint8_t> cutChunk = PngChunk("iTXt", itxt);
    cut.insert(cut.begin() + 33, cutChunk.begin(), cutChunk.end());
    EXPECT_TRUE(FileMetadata(cut).xmp.empty());
    EXPECT_EQ(FileWithoutMetadata(cut), png);

    const std::vector<uint8_t> webp = MetadataFixture("camera.webp");
    const auto patched = [](std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> with) {
        std::copy(with.begin(), with.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
        return bytes;
    };
    const std::vector<uint8_t> noIdat = {png.begin(), png.begin() + 33};
    const std::vector<std::vector<uint8_t>> malformed = {
        {png.begin(), png.end() - 12},                // no IEND
        patched(png, 33, {0x7F, 0xFF, 0xFF, 0xFF}),   // a chunk longer than the file
        patched(png, 33, {0xFF, 0xFF, 0xFF, 0xFF}),   // a length beyond PNG's
        {webp.begin(), webp.end() - 10},              // shorter than its RIFF size
        patched(webp, 16, {0xFF, 0xFF, 0xFF, 0x7F}),  // a chunk beyond the RIFF
        patched(webp, 4, {2, 0, 0, 0}),               // a RIFF size shorter than its header
    };
    for (size_t i = 0; i < malformed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(FileWithoutMetadata(malformed[i]).has_value());
        EXPECT_FALSE(FileWithMetadata(malformed[i], {OrientationOnlyExif(6), {}}).has_value());
    }
    // Nowhere to put the chunks: no IDAT; a simple WebP whose frame header is damaged.
    std::vector<uint8_t> headerOnly = noIdat;
    const std::vector<uint8_t> iend = PngChunk("IEND", {});
    headerOnly.insert(headerOnly.end(), iend.begin(), iend.end());
    EXPECT_EQ(FileWithoutMetadata(headerOnly), headerOnly);
    EXPECT_FALSE(FileWithMetadata(headerOnly, {OrientationOnlyExif(6), {}}).has_value());
    CompressRules rules;
    rules.format = "webp";
    std::vector<uint8_t> simple = Recompress(Fixture("processing/photo.jpg"), 64, 0, rules).encoded;
    ASSERT_EQ(std::string(simple.begin() + 12, simple.begin() + 16), "VP8 ");
    simple[20 + 3] = 0;  // the start code after the frame tag
    EXPECT_TRUE(FileWithoutMetadata(simple).has_value());
    EXPECT_FALSE(FileWithMetadata(simple, {OrientationOnlyExif(6), {}}).has_value());
}

// --- JPEG segments -------------------------------------------------------------------------

TEST(Metadata, RewriteDropsWhatTheDefaultDropsAndKeepsWhatColourNeeds) {
    const std::vector<uint8_t> camera = MetadataFixture("camera.jpg");
    const auto stripped = RewriteJpegMetadata(camera, {}, {});
    ASSERT_TRUE(stripped.has_value());
    const std::vector<uint8_t> markers = SegmentMarkers(*stripped);
    EXPECT_TRUE(Has(markers, 0xE0));  // JFIF
    for (uint8_t dropped : {0xE1, 0xED, 0xFE}) EXPECT_FALSE(Has(markers, dropped)) << int(dropped);
    EXPECT_TRUE(TagsOf(*stripped, "stripped.jpg").empty());
    EXPECT_LT(stripped->size(), camera.size());

    // Profile chunks (APP2) and the Adobe marker (APP14) stay: the same picture.
    for (const char* file : {"phone/profile-AdobeRGB1998.jpg", "jpeg-cmyk-adobe.jpg", "jpeg-restart.jpg",
                             "jpeg-progressive.jpg", "phone/orient-6.jpg"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> source = ReadFile(Fixture(file));
        const auto kept = RewriteJpegMetadata(source, {}, {});
        ASSERT_TRUE(kept.has_value());
        const std::vector<uint8_t> before = SegmentMarkers(source), after = SegmentMarkers(*kept);
        EXPECT_EQ(Has(before, 0xE2), Has(after, 0xE2));
        EXPECT_EQ(Has(before, 0xEE), Has(after, 0xEE));
        // The EXIF turn goes with the EXIF unless it is put back.
        const auto turned =
            RewriteJpegMetadata(source, OrientationOnlyExif(ExifOrientation(FileMetadata(source).exif)), {});
        ExpectSamePicture(*turned, source);
    }
}

TEST(Metadata, InsertedAfterTheJfifSegmentOrTooLargeLeftOut) {
    const std::vector<uint8_t> plain = ReadFile(Fixture("processing/photo.jpg"));
    const std::vector<uint8_t> exif = OrientationOnlyExif(1);
    const std::string xmpText = "<x:xmpmeta/>";
    const std::vector<uint8_t> xmp(xmpText.begin(), xmpText.end());
    const auto with = RewriteJpegMetadata(plain, exif, xmp);
    ASSERT_TRUE(with.has_value());
    const std::vector<uint8_t> markers = SegmentMarkers(*with);
    ASSERT_GE(markers.size(), 3u);
    EXPECT_EQ(markers[0], 0xE0);
    EXPECT_EQ(markers[1], 0xE1);
    EXPECT_EQ(markers[2], 0xE1);
    EXPECT_EQ(with->size(), plain.size() + 4 + 6 + exif.size() + 4 + 29 + xmp.size());
    EXPECT_EQ(with->size(), plain.size() + JpegMetadataBytes(exif, xmp));
    const PictureMetadata back = JpegMetadata(*with);
    EXPECT_EQ(back.exif, exif);
    EXPECT_EQ(back.xmp, xmp);

    // 65533 bytes fill a segment; one more does not fit.
    const std::vector<uint8_t> fits(kMaxJpegSegmentPayload - 29, ' '), over(kMaxJpegSegmentPayload - 28, ' ');
    EXPECT_EQ(RewriteJpegMetadata(plain, {}, fits)->size(), plain.size() + 4 + kMaxJpegSegmentPayload);
    EXPECT_EQ(RewriteJpegMetadata(plain, {}, over)->size(), plain.size());
}

TEST(Metadata, RewriteWalksAsTheDecoderReads) {
    const std::vector<uint8_t> plain = ReadFile(Fixture("processing/photo.jpg"));
    std::vector<uint8_t> cutInSegment(plain.begin(), plain.begin() + 30);
    std::vector<uint8_t> junkBetween = plain;
    junkBetween.insert(junkBetween.begin() + 2, 'x');
    for (const std::vector<uint8_t>& bad :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{0xFF}, cutInSegment, std::vector<uint8_t>{'G', 'I', 'F', '8'}})
        EXPECT_FALSE(RewriteJpegMetadata(bad, {}, {}).has_value());
    // Bytes where a marker belongs are skipped, as the decoder skips them.
    EXPECT_EQ(RewriteJpegMetadata(junkBetween, {}, {}), plain);
    // Cut inside the scan: kept as the decoder reads it.
    std::vector<uint8_t> cutInScan(plain.begin(), plain.end() - 100);
    const auto kept = RewriteJpegMetadata(cutInScan, {}, {});
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, cutInScan);
}

// --- lossless transcode ----------------------------------------------------------------------

TEST(TranscodeOptimized, SamePictureFewerBytes) {
    struct Case {
        const char* file;
        bool smaller;  // false: already optimised (progressive streams are)
    } const cases[] = {
        {"metadata/small-plain.jpg", true}, {"metadata/large.jpg", true},
        {"jpeg-photo.jpg", true},           {"jpeg-gray.jpg", true},
        {"jpeg-restart.jpg", true},         {"jpeg-444.jpg", true},
        {"jpeg-cmyk-adobe.jpg", false},     {"phone/profile-AdobeRGB1998.jpg", false},  // ImageMagick optimises
        {"jpeg-progressive.jpg", false},    {"metadata/small-progressive.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> source = ReadFile(Fixture(c.file));
        const std::vector<uint8_t> out = TranscodeOptimized(source);
        if (c.smaller) {
            EXPECT_LT(out.size(), source.size());
        }
        ExpectSamePicture(out, *RewriteJpegMetadata(source, {}, {}));
        const std::vector<uint8_t> before = SegmentMarkers(source), after = SegmentMarkers(out);
        EXPECT_EQ(Has(before, 0xE2), Has(after, 0xE2));
        EXPECT_EQ(Has(before, 0xEE), Has(after, 0xEE));
        EXPECT_FALSE(Has(after, 0xE1));
        EXPECT_FALSE(Has(after, 0xFE));
    }
}

TEST(TranscodeOptimized, CodecErrorsAsTheDecoderThrowsThem) {
    const std::vector<uint8_t> plain = ReadFile(Fixture("processing/photo.jpg"));
    const std::vector<std::vector<uint8_t>> bad = {{},
                                                   {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'},
                                                   std::vector<uint8_t>(plain.begin(), plain.begin() + 20)};
    for (const std::vector<uint8_t>& bytes : bad) {
        EXPECT_THROW(TranscodeOptimized(bytes), EJPEG);
    }
}

// --- the rules in the engine ------------------------------------------------------------------

FileResult RecompressFixture(const std::string& name, int maxSize, const CompressRules& rules, int quality = 0) {
    return Recompress(Fixture("metadata/" + name), maxSize, quality, rules);
}

CompressRules Rules(bool neverLarger, bool keepMetadata) {
    CompressRules rules;
    rules.neverLarger = neverLarger;
    rules.keepMetadata = keepMetadata;
    return rules;
}

// keepMetadata: the EXIF facts and the XMP in the output, orientation 1 and no
// thumbnail, the picture and the coded stream otherwise the default output's.
TEST(KeepMetadata, CameraDatePositionKeptUprightWithoutThumbnail) {
    for (const char* file : {"camera.jpg", "camera-ii.jpg", "camera.png", "camera.webp"}) {
        for (int maxSize : {0, 200}) {
            SCOPED_TRACE(std::string(file) + " at " + std::to_string(maxSize));
            const std::vector<uint8_t> plain = RecompressFixture(file, maxSize, {}).encoded;
            const std::vector<uint8_t> kept = RecompressFixture(file, maxSize, Rules(false, true)).encoded;
            EXPECT_TRUE(TagsOf(plain, "plain.jpg").empty());
            auto tags = TagsOf(kept, "kept.jpg");
            EXPECT_EQ(tags["IFD0:Make"], "Tamblor Cameras");
            EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], "2024:05:06 07:08:09");
            EXPECT_EQ(tags["GPS:GPSLatitude"], "48.8566");
            EXPECT_EQ(tags["IFD0:Orientation"], "1");
            EXPECT_EQ(tags.count("IFD1:ThumbnailImage"), 0u);
            if (std::string(file) == "camera.jpg") {
                EXPECT_EQ(tags["XMP-tiff:Orientation"], "1");
            }
            EXPECT_EQ(RewriteJpegMetadata(kept, {}, {}), plain);
        }
    }
}

TEST(KeepMetadata, MalformedExifDroppedWithoutError) {
    for (const char* file : {"bad-exif.jpg", "short-exif.jpg"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> kept = RecompressFixture(file, 0, Rules(false, true)).encoded;
        EXPECT_EQ(kept, RecompressFixture(file, 0, {}).encoded);
        EXPECT_TRUE(JpegMetadata(kept).exif.empty());
    }
}

TEST(KeepMetadata, CountedByTheTargetSize) {
    CompressRules rules = Rules(false, true);
    rules.targetSize = 12000;
    const FileResult kept = RecompressFixture("camera.jpg", 0, rules);
    EXPECT_LE(kept.encoded.size(), 12000u);
    EXPECT_FALSE(JpegMetadata(kept.encoded).exif.empty());
    rules.keepMetadata = false;
    const FileResult plain = RecompressFixture("camera.jpg", 0, rules);
    EXPECT_LE(kept.quality, plain.quality);
}

// neverLarger on JPEGs whose re-encode is larger: the output opens as the
// source does and is no larger; its own coefficients re-coded (plain coding)
// or its own bytes without the dropped segments (already optimised coding).
// A turn the source states goes with its pixels.
TEST(NeverLarger, SmallSourcesKeepTheirPixels) {
    struct Case {
        const char* file;
        int maxSize;
        bool noEnlarge;
        const char* orientation;  // the output's stated turn ("": none)
    } const cases[] = {
        {"small-plain.jpg", 0, false, ""},
        {"small-plain.jpg", 96, false, ""},
        {"small-plain.jpg", 1000, true, ""},
        {"small-progressive.jpg", 0, false, ""},
        {"small-turned.jpg", 0, false, "6"},
        {"small-turned-progressive.jpg", 0, false, "6"},
        {"small-turned.jpg", 1000, true, "6"},
        {"logo-progressive.jpg", 0, false, ""},
        {"logo-turned-progressive.jpg", 0, false, "6"},
    };
    int recodedCount = 0, ownBytesCount = 0;
    for (const Case& c : cases) {
        for (bool keepMetadata : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.maxSize) + (keepMetadata ? ", kept" : ""));
            const std::vector<uint8_t> source = MetadataFixture(c.file);
            CompressRules rules = Rules(false, keepMetadata);
            rules.noEnlarge = c.noEnlarge;
            ASSERT_GE(RecompressFixture(c.file, c.maxSize, rules).encoded.size(), source.size());
            rules.neverLarger = true;
            const FileResult result = RecompressFixture(c.file, c.maxSize, rules);
            const std::vector<uint8_t>& out = result.encoded;
            EXPECT_TRUE(result.keptSource);
            EXPECT_EQ(result.quality, 0);  // no quality: the source's own pixels
            EXPECT_LE(out.size(), source.size());
            ExpectSamePicture(out, source);
            // The re-coded coefficients when they are smaller than the source,
            // else the source's own bytes; both with the same metadata.
            const PictureMetadata stated = JpegMetadata(out);
            const std::vector<uint8_t> recoded =
                *RewriteJpegMetadata(TranscodeOptimized(source), stated.exif, stated.xmp);
            const bool recode = recoded.size() < source.size();
            EXPECT_EQ(out, recode ? recoded : *RewriteJpegMetadata(source, stated.exif, stated.xmp));
            ++(recode ? recodedCount : ownBytesCount);
            auto tags = TagsOf(out, "never-larger.jpg");
            EXPECT_EQ(tags["IFD0:Orientation"], c.orientation);
            auto sourceTags = TagsOf(source, "source.jpg");
            for (const char* fact : {"GPS:GPSLatitude", "IFD0:Make", "ExifIFD:DateTimeOriginal"})
                EXPECT_EQ(tags[fact], keepMetadata ? sourceTags[fact] : "") << fact;
            EXPECT_EQ(tags.count("File:Comment"), 0u);
            EXPECT_EQ(tags.count("IFD1:ThumbnailImage"), 0u);
        }
    }
    EXPECT_GT(recodedCount, 0);
    EXPECT_GT(ownBytesCount, 0);
}

// Where the re-encode is smaller, or the picture is resized, the output is
// the usual one.
TEST(NeverLarger, OthersReEncodedAsUsual) {
    struct Case {
        const char* file;
        int maxSize;
    } const cases[] = {{"large.jpg", 0}, {"large.jpg", 320}, {"small-plain.jpg", 50}, {"small-plain.jpg", 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.maxSize));
        const FileResult neverLarger = RecompressFixture(c.file, c.maxSize, Rules(true, false));
        EXPECT_EQ(neverLarger.encoded, RecompressFixture(c.file, c.maxSize, {}).encoded);
        EXPECT_FALSE(neverLarger.keptSource);
    }
    EXPECT_LT(RecompressFixture("large.jpg", 0, {}).encoded.size(), MetadataFixture("large.jpg").size());
}

// tamblor-batch --never-larger --keep-metadata writes what the engine makes;
// without the options the outputs carry no metadata. --verbose tells for each
// file the quality, or that the source's own pixels were kept.
TEST(MetadataRulesBatch, OptionsReachTheEngine) {
    const char* const files[] = {"camera.jpg", "small-turned-progressive.jpg", "large.jpg", "bad-exif.jpg",
                                 "camera.png"};
    struct Run {
        std::vector<std::string> options;
        CompressRules rules;
    } const runs[] = {{{"--never-larger", "--keep-metadata"}, Rules(true, true)}, {{}, {}}};
    for (const Run& run : runs) {
        const fs::path dir = ScratchDir(run.options.empty() ? "batch-default" : "batch-rules");
        std::string command =
            "cd " + Quote(dir.string()) + " && " + Quote(TAMBLOR_BINARY_DIR "/tamblor-batch") + " --max 0 --verbose";
        for (const std::string& option : run.options) command += " " + option;
        for (const char* file : files) {
            fs::copy_file(Fixture(std::string("metadata/") + file), dir / file);
            command += " " + Quote(file);
        }
        ASSERT_EQ(test::Run(command + " >written 2>told"), 0) << command;
        // The written paths, in the order of the sources.
        std::istringstream written(Slurp(dir / "written"));
        std::istringstream told(Slurp(dir / "told"));
        int keptCount = 0;
        for (const char* file : files) {
            SCOPED_TRACE(file);
            std::string output, line;
            ASSERT_TRUE(std::getline(written, output));
            const std::vector<uint8_t> bytes = ReadFile(dir / output);
            const FileResult made = Recompress(dir / file, 0, 0, run.rules);
            EXPECT_EQ(bytes, made.encoded);
            ASSERT_TRUE(std::getline(told, line));
            EXPECT_EQ(line,
                      std::string(file) + ": " +
                          (made.keptSource ? "the source's own pixels" : "quality " + std::to_string(made.quality)) +
                          ", " + std::to_string((bytes.size() + 1023) / 1024) + " KB" +
                          (made.bytesOut > made.bytesIn
                               ? ", larger than its source (" + std::to_string(made.bytesIn) + " bytes)"
                               : ""));
            keptCount += made.keptSource;
            const PictureMetadata stated = JpegMetadata(bytes);
            if (run.options.empty()) {
                EXPECT_TRUE(stated.exif.empty());
                EXPECT_TRUE(stated.xmp.empty());
            }
        }
        EXPECT_EQ(keptCount > 0, !run.options.empty());
    }
}

// --keep-metadata in every output format: exiftool finds the camera, date and
// position in the WebP chunks, AVIF items, JPEG XL boxes and PNG chunks,
// cleaned as for a JPEG (orientation 1, no thumbnail), and the XMP of the
// source that has one; without the option the outputs carry none.
TEST(MetadataRulesBatch, KeptInEveryFormatsContainer) {
    const std::vector<std::string> files = {"camera.jpg", "camera.png", "camera.webp"};
    for (const char* format : {"webp", "avif", "jxl", "png"}) {
        for (bool keep : {false, true}) {
            SCOPED_TRACE(std::string(format) + (keep ? " --keep-metadata" : ""));
            const fs::path dir = ScratchDir(std::string("batch-keep-") + format + (keep ? "-kept" : ""));
            std::vector<std::string> args = {"--max", "64", "--format", format};
            if (keep) args.push_back("--keep-metadata");
            for (const std::string& file : files) {
                fs::copy_file(Fixture("metadata/" + file), dir / file);
                args.push_back(file);
            }
            const test::RunResult run = test::RunBatch(dir, args);
            ASSERT_EQ(run.status, 0) << run.err;
            std::istringstream written(run.out);
            for (const std::string& file : files) {
                SCOPED_TRACE(file);
                std::string output;
                ASSERT_TRUE(std::getline(written, output));
                EXPECT_EQ(fs::path(output).extension(), std::string(".") + format);
                auto tags = Tags(dir / output);
                if (!keep) {
                    EXPECT_TRUE(tags.empty()) << tags.begin()->first;
                    continue;
                }
                EXPECT_EQ(tags["IFD0:Make"], "Tamblor Cameras");
                EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], "2024:05:06 07:08:09");
                EXPECT_EQ(tags["GPS:GPSLatitude"], "48.8566");
                EXPECT_EQ(tags["IFD0:Orientation"], "1");
                EXPECT_EQ(tags.count("IFD1:ThumbnailImage"), 0u);
                EXPECT_EQ(tags["XMP-tiff:Orientation"], file == "camera.jpg" ? "1" : "");
            }
        }
    }
}

}  // namespace
}  // namespace tamblor
