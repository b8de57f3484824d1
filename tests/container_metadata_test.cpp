// The metadata of HEIF/HEIC, AVIF, JPEG XL and TIFF files: EXIF and XMP found,
// taken out of the files a "never larger" rule keeps, and put into AVIF and
// JPEG XL files. exiftool reads what the outputs state, each format's own
// decoder shows the pixels unchanged, and malformed containers give nothing.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/iso_boxes.h"
#include "imaging/metadata.h"
#include "test_support.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::Quote;
using test::ReadFile;
using test::ScratchDir;
using test::Slurp;
using test::WriteFile;

using Bytes = std::vector<uint8_t>;

Bytes ContainerFixture(const std::string& name) { return ReadFile(Fixture("containers/" + name)); }

std::string Extension(const std::string& name) { return name.substr(name.rfind('.')); }

// What exiftool reads from the bytes: "Group:Tag" -> value (numbers as numbers).
std::map<std::string, std::string> Tags(const Bytes& bytes, const std::string& name) {
    const fs::path file = ScratchDir("container-tags") / name;
    WriteFile(file, bytes);
    return test::ExifToolTags(file);
}

void ExpectCameraTags(std::map<std::string, std::string> tags) {
    EXPECT_EQ(tags["IFD0:Make"], "Tamblor Cameras");
    EXPECT_EQ(tags["IFD0:Model"], "TC-1");
    EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], "2024:05:06 07:08:09");
    EXPECT_EQ(tags["GPS:GPSLatitude"], "48.8566");
    EXPECT_EQ(tags["GPS:GPSLongitude"], "2.3522");
    EXPECT_EQ(tags["XMP-dc:Title"], "A rose");
}

// The picture as the format's own tool decodes it (through PNG to netpbm).
test::Netpbm Decoded(const Bytes& bytes, const std::string& name) {
    static int serial = 0;
    const fs::path dir = ScratchDir("container-decoded-" + std::to_string(++serial));
    const fs::path file = dir / name, png = dir / "decoded.png", ppm = dir / "decoded.ppm";
    WriteFile(file, bytes);
    const std::string extension = Extension(name);
    const std::string decoder = extension == ".avif" ? "avifdec -j 1" : extension == ".heic" ? "heif-convert" : "djxl";
    const std::string command = decoder + " " + Quote(file.string()) + " " + Quote(png.string()) +
                                " >/dev/null 2>&1 && pngtopnm " + Quote(png.string()) + " > " + Quote(ppm.string());
    EXPECT_EQ(test::Run(command), 0) << command;
    return test::ReadNetpbm(ppm);
}

void ExpectSamePixels(const Bytes& a, const Bytes& b, const std::string& name) {
    const test::Netpbm first = Decoded(a, name), second = Decoded(b, name);
    EXPECT_EQ(first.width, second.width);
    EXPECT_EQ(first.height, second.height);
    EXPECT_GT(first.samples.size(), 0u);
    EXPECT_TRUE(first.samples == second.samples) << name << ": the pixels changed";
}

bool Contains(const Bytes& bytes, std::string_view text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The source photo's metadata, as its JPEG holds it.
PictureMetadata CameraMetadata() { return JpegMetadata(ContainerFixture("camera.jpg")); }

// A top-level box appended: a `moov` stands for the movie boxes whose
// absolute offsets forbid moving data.
Bytes WithBox(Bytes bytes, std::string_view type, const Bytes& payload = {}) {
    iso::AppendBox(bytes, iso::FourCc(type), payload);
    return bytes;
}

// --- finding ---------------------------------------------------------------------------------

// Each container's EXIF and XMP found; where the tools copied the JPEG's EXIF
// as it was, the very bytes. Put into a JPEG, exiftool reads the photo's facts.
TEST(ContainerMetadata, FoundInEachContainer) {
    const PictureMetadata camera = CameraMetadata();
    ASSERT_FALSE(camera.exif.empty());
    const Bytes plain = ReadFile(Fixture("processing/photo.jpg"));
    struct Case {
        const char* file;
        bool copiedAsItWas;
    } const cases[] = {{"camera.avif", true}, {"camera.heic", true},    {"camera-brob.jxl", true},
                       {"camera.jxl", false}, {"camera-ii.tif", false}, {"camera-mm.tif", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = ContainerFixture(c.file);
        const PictureMetadata found = FileMetadata(file);
        ASSERT_FALSE(found.exif.empty());
        ASSERT_FALSE(found.xmp.empty());
        if (c.copiedAsItWas) {
            EXPECT_TRUE(found.exif == camera.exif);
        }
        const std::optional<Bytes> jpeg = RewriteJpegMetadata(plain, found.exif, found.xmp);
        ASSERT_TRUE(jpeg.has_value());
        ExpectCameraTags(Tags(*jpeg, std::string(c.file) + ".jpg"));
    }
    // cjxl compressed the transcode's boxes: the EXIF above came out of Brotli.
    EXPECT_TRUE(Contains(ContainerFixture("camera-brob.jxl"), "brob"));
    EXPECT_FALSE(Contains(ContainerFixture("camera-brob.jxl"), "Tamblor Cameras"));
    for (const char* file : {"bare.jxl", "plain.avif"}) {
        const PictureMetadata none = FileMetadata(ContainerFixture(file));
        EXPECT_TRUE(none.exif.empty() && none.xmp.empty()) << file;
    }
}

// A TIFF's EXIF is built from its IFD0: the descriptive tags (orientation
// included), the Exif and GPS directories, in the file's byte order; never
// the strips or the picture's own layout tags.
TEST(ContainerMetadata, TiffExifHoldsTheDescriptionNotThePicture) {
    const Bytes plain = ReadFile(Fixture("processing/photo.jpg"));
    for (const char* name : {"camera-ii.tif", "camera-mm.tif"}) {
        SCOPED_TRACE(name);
        const Bytes file = ContainerFixture(name);
        const PictureMetadata found = FileMetadata(file);
        ASSERT_GE(found.exif.size(), 8u);
        EXPECT_EQ(found.exif[0], file[0]);
        EXPECT_LT(found.exif.size(), 1000u);
        EXPECT_EQ(ExifOrientation(found.exif), 6);
        auto tags = Tags(*RewriteJpegMetadata(plain, found.exif, {}), std::string(name) + ".jpg");
        EXPECT_EQ(tags["IFD0:Orientation"], "6");
        for (const char* picture : {"IFD0:StripOffsets", "IFD0:StripByteCounts", "IFD0:ImageWidth", "IFD0:Compression",
                                    "IFD0:BitsPerSample", "IFD0:PhotometricInterpretation"})
            EXPECT_EQ(tags.count(picture), 0u) << picture;
    }
}

// --- taking it out ---------------------------------------------------------------------------

// Stripped, a file states no EXIF, XMP or GPS (per exiftool and our walk),
// decodes to the same pixels, and strips again to the same bytes. Where data
// may move the file shrinks; behind a movie box a `free` box keeps the layout.
TEST(ContainerMetadata, StrippedFilesStateNothingAndDecodeTheSame) {
    struct Case {
        const char* name;
        Bytes file;
        bool sameSize;
    } const cases[] = {
        {"camera.avif", ContainerFixture("camera.avif"), false},
        {"camera.heic", ContainerFixture("camera.heic"), false},
        {"camera-brob.jxl", ContainerFixture("camera-brob.jxl"), false},
        {"camera.jxl", ContainerFixture("camera.jxl"), false},
        {"movie.heic", WithBox(ContainerFixture("camera.heic"), "moov"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Bytes> stripped = FileWithoutMetadata(c.file);
        ASSERT_TRUE(stripped.has_value());
        EXPECT_EQ(Tags(*stripped, c.name), (std::map<std::string, std::string>{}));
        const PictureMetadata left = FileMetadata(*stripped);
        EXPECT_TRUE(left.exif.empty() && left.xmp.empty());
        EXPECT_FALSE(Contains(*stripped, "Tamblor Cameras"));
        EXPECT_FALSE(Contains(*stripped, "A rose"));
        if (c.sameSize) {
            EXPECT_EQ(stripped->size(), c.file.size());
            EXPECT_TRUE(Contains(*stripped, "free"));
        } else {
            EXPECT_LT(stripped->size(), c.file.size());
        }
        ExpectSamePixels(c.file, *stripped, c.name);
        EXPECT_TRUE(FileWithoutMetadata(*stripped) == *stripped);
    }
    // The JPEG reconstruction data refers to the boxes taken out: it goes too.
    EXPECT_FALSE(Contains(*FileWithoutMetadata(ContainerFixture("camera-brob.jxl")), "jbrd"));
}

TEST(ContainerMetadata, FilesWithoutMetadataComeBackAsTheyAre) {
    for (const char* name : {"bare.jxl", "plain.avif"}) {
        const Bytes file = ContainerFixture(name);
        const std::optional<Bytes> stripped = FileWithoutMetadata(file);
        ASSERT_TRUE(stripped.has_value()) << name;
        EXPECT_TRUE(*stripped == file) << name;
    }
    // A TIFF is never kept as it is: re-encoded, it needs no stripping.
    EXPECT_FALSE(FileWithoutMetadata(ContainerFixture("camera-ii.tif")).has_value());
}

// --- putting it in ---------------------------------------------------------------------------

// The photo's EXIF and XMP put into AVIF, HEIC and JPEG XL files (a bare code
// stream gets a container): exiftool reads them, our walk finds exactly them,
// the pixels stay. A file that had metadata has only the new; putting the same
// in again gives the same bytes.
TEST(ContainerMetadata, InsertedMetadataReadsAndThePixelsStay) {
    const PictureMetadata camera = CameraMetadata();
    struct Case {
        const char* name;
        Bytes file;
    } const cases[] = {
        {"plain.avif", ContainerFixture("plain.avif")},   {"camera.avif", ContainerFixture("camera.avif")},
        {"camera.heic", ContainerFixture("camera.heic")}, {"bare.jxl", ContainerFixture("bare.jxl")},
        {"camera.jxl", ContainerFixture("camera.jxl")},
    };
    PictureMetadata other = camera;
    other.xmp.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Bytes> with = FileWithMetadata(c.file, camera);
        ASSERT_TRUE(with.has_value());
        ExpectCameraTags(Tags(*with, c.name));
        const PictureMetadata found = FileMetadata(*with);
        EXPECT_TRUE(found.exif == camera.exif);
        EXPECT_TRUE(found.xmp == camera.xmp);
        ExpectSamePixels(c.file, *with, c.name);
        // The same again: what went in before is taken out whole, no dead bytes stay.
        EXPECT_TRUE(FileWithMetadata(*with, camera) == *with);

        // Put in again without XMP: the XMP is gone, one EXIF is there.
        const std::optional<Bytes> again = FileWithMetadata(*with, other);
        ASSERT_TRUE(again.has_value());
        const PictureMetadata second = FileMetadata(*again);
        EXPECT_TRUE(second.exif == camera.exif);
        EXPECT_TRUE(second.xmp.empty());
        EXPECT_EQ(Tags(*again, c.name).count("XMP-dc:Title"), 0u);
        ExpectSamePixels(c.file, *again, c.name);
    }
    // Nothing to put in: the metadata is taken out, a bare code stream stays bare.
    const Bytes bare = ContainerFixture("bare.jxl");
    EXPECT_TRUE(FileWithMetadata(bare, {}) == bare);
    EXPECT_TRUE(FileWithMetadata(ContainerFixture("camera.jxl"), {}) ==
                FileWithoutMetadata(ContainerFixture("camera.jxl")));
}

// --- malformed input -------------------------------------------------------------------------

void PutU32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Where the first box of `type` begins (its size field).
size_t BoxAt(const Bytes& bytes, std::string_view type) {
    const auto at = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
    EXPECT_NE(at, bytes.end()) << type;
    return static_cast<size_t>(at - bytes.begin()) - 4;
}

// The position of the Exif item's extent offset in the `iloc` box (libavif's
// layout: 32-bit offsets, the data at the TIFF header less 4).
size_t ExifExtentField(const Bytes& avif) {
    const std::string_view tiff("MM\0*", 4);
    const size_t data =
        static_cast<size_t>(std::search(avif.begin(), avif.end(), tiff.begin(), tiff.end()) - avif.begin()) - 4;
    const uint8_t value[4] = {static_cast<uint8_t>(data >> 24), static_cast<uint8_t>(data >> 16),
                              static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data)};
    const size_t iloc = BoxAt(avif, "iloc");
    const auto at = std::search(avif.begin() + static_cast<ptrdiff_t>(iloc), avif.end(), value, value + 4);
    EXPECT_NE(at, avif.end());
    return static_cast<size_t>(at - avif.begin());
}

Bytes Brotli(const Bytes& data) {
    Bytes out(BrotliEncoderMaxCompressedSize(data.size()));
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

// A `brob` box holding `type`'s content compressed.
Bytes BrobPayload(std::string_view type, const Bytes& content) {
    Bytes payload(type.begin(), type.end());
    const Bytes compressed = Brotli(content);
    payload.insert(payload.end(), compressed.begin(), compressed.end());
    return payload;
}

// A JPEG XL container: the bare code stream in `jxlc` after `boxes`.
Bytes JxlWith(const Bytes& boxes) {
    const Bytes bare = ContainerFixture("bare.jxl");
    Bytes out = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    iso::AppendBox(out, iso::FourCc("ftyp"), Bytes{'j', 'x', 'l', ' ', 0, 0, 0, 0, 'j', 'x', 'l', ' '});
    out.insert(out.end(), boxes.begin(), boxes.end());
    iso::AppendBox(out, iso::FourCc("jxlc"), bare);
    return out;
}

Bytes Box(std::string_view type, const Bytes& payload) {
    Bytes out;
    iso::AppendBox(out, iso::FourCc(type), payload);
    return out;
}

// TIFF bytes (little endian): header, IFD0 at 8 with `entries`, then `tail`.
Bytes Tiff(const std::vector<std::array<uint32_t, 4>>& entries, const Bytes& tail = {}) {
    Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0, static_cast<uint8_t>(entries.size()), 0};
    const auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    for (const auto& [tag, type, count, value] : entries) {
        put(tag, 2);
        put(type, 2);
        put(count, 4);
        put(value, 4);
    }
    put(0, 4);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Damaged containers: what is found (EXIF or not) and whether the file can
// still be stripped; never a crash, never a read outside the bytes (the
// sanitizer build checks), never a huge allocation.
TEST(ContainerMetadata, MalformedContainersGiveNothing) {
    const Bytes avif = ContainerFixture("camera.avif");
    const Bytes heic = ContainerFixture("camera.heic");
    const Bytes jxl = ContainerFixture("camera.jxl");
    const Bytes tiffExif = CameraMetadata().exif;
    const auto changed = [](Bytes bytes, auto edit) {
        edit(bytes);
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes file;
        bool exifFound;
        bool strips;
    } const cases[] = {
        {"AVIF cut in half", Bytes(avif.begin(), avif.begin() + static_cast<ptrdiff_t>(avif.size() / 2)), false, false},
        {"AVIF cut inside its meta box", Bytes(avif.begin(), avif.begin() + 100), false, false},
        {"meta larger than the file", changed(avif, [](Bytes& b) { PutU32(b, BoxAt(b, "meta"), 0x7FFFFFF0); }), false,
         false},
        {"meta smaller than its header", changed(avif, [](Bytes& b) { PutU32(b, BoxAt(b, "meta"), 7); }), false, false},
        {"iloc larger than meta", changed(avif, [](Bytes& b) { PutU32(b, BoxAt(b, "iloc"), 0x10000); }), false, false},
        {"iloc of an unknown version", changed(avif, [](Bytes& b) { b[BoxAt(b, "iloc") + 8] = 3; }), false, false},
        {"iloc offsets of 3 bytes", changed(avif, [](Bytes& b) { b[BoxAt(b, "iloc") + 12] = 0x34; }), false, false},
        {"iloc claiming 65535 items",
         changed(avif, [](Bytes& b) { b[BoxAt(b, "iloc") + 14] = 0xFF, b[BoxAt(b, "iloc") + 15] = 0xFF; }), false,
         false},
        {"Exif extent beyond the file", changed(avif, [](Bytes& b) { PutU32(b, ExifExtentField(b), 0xFFFFFF00); }),
         false, false},
        {"Exif extent into the image data",
         changed(avif, [](Bytes& b) { PutU32(b, ExifExtentField(b), static_cast<uint32_t>(b.size() - 40)); }), false,
         false},
        {"infe beyond iinf", changed(avif, [](Bytes& b) { PutU32(b, BoxAt(b, "infe"), 0x1000); }), false, false},
        {"iref box beyond iref", changed(avif, [](Bytes& b) { PutU32(b, BoxAt(b, "cdsc"), 0x1000); }), false, false},
        {"items describing themselves",
         changed(heic,
                 [](Bytes& b) {
                     const size_t cdsc = BoxAt(b, "cdsc");
                     b[cdsc + 12] = b[cdsc + 8], b[cdsc + 13] = b[cdsc + 9];
                 }),
         true, true},
        {"the picture referring to its Exif item",
         changed(heic,
                 [](Bytes& b) {
                     const size_t cdsc = BoxAt(b, "cdsc");
                     std::swap(b[cdsc + 8], b[cdsc + 12]);
                     std::swap(b[cdsc + 9], b[cdsc + 13]);
                 }),
         true, false},
        {"ftyp without a HEIF brand",
         changed(avif,
                 [](Bytes& b) {
                     std::memcpy(&b[8], "isom", 4), std::memcpy(&b[16], "isom", 4), std::memcpy(&b[20], "isom", 4),
                         std::memcpy(&b[24], "isom", 4), std::memcpy(&b[28], "isom", 4);
                 }),
         false, false},
        {"JPEG XL cut short", Bytes(jxl.begin(), jxl.begin() + 30), false, false},
        {"JPEG XL box beyond the file", JxlWith(changed(Box("Exif", Bytes(8)), [](Bytes& b) { PutU32(b, 0, 1000); })),
         false, false},
        {"JPEG XL Exif offset beyond its box", JxlWith(Box("Exif", Bytes{0, 0, 1, 0, 'M', 'M', 0, 42})), false, true},
        {"brob of damaged Brotli", JxlWith(Box("brob", Bytes{'E', 'x', 'i', 'f', 1, 2, 3, 4, 5, 6})), false, true},
        {"brob of a Brotli bomb", JxlWith(Box("brob", BrobPayload("Exif", Bytes(size_t{20} << 20, 0)))), false, true},
        {"brob naming a codestream", JxlWith(Box("brob", BrobPayload("jxlc", tiffExif))), false, true},
        {"brob of a sound EXIF", JxlWith(Box("brob", BrobPayload("Exif", iso::ExifPayload(tiffExif)))), true, true},
        {"TIFF IFD0 beyond the file", changed(Tiff({}), [](Bytes& b) { b[4] = 0xF0; }), false, false},
        {"TIFF value beyond the file", Tiff({{0x10F, 2, 100, 0xFFFF}}), false, false},
        {"TIFF count times size overflowing", Tiff({{0x10F, 12, 0xFFFFFFFF, 30}}), false, false},
        {"TIFF entry count beyond the file", changed(Tiff({{0x10F, 2, 4, 0x41414141}}), [](Bytes& b) { b[8] = 0xFF; }),
         true, false},
        {"TIFF Exif directory pointing at IFD0", Tiff({{0x10F, 2, 4, 0x41414141}, {0x8769, 4, 1, 8}}), true, false},
        {"TIFF GPS directory beyond the file", Tiff({{0x8825, 4, 1, 0xFFFFFFF0}}), false, false},
    };
    const PictureMetadata inserted{OrientationOnlyExif(1), {}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(!FileMetadata(c.file).exif.empty(), c.exifFound);
        const std::optional<Bytes> stripped = FileWithoutMetadata(c.file);
        EXPECT_EQ(stripped.has_value(), c.strips);
        if (stripped) {
            EXPECT_TRUE(FileMetadata(*stripped).exif.empty());
        }
        const std::optional<Bytes> with = FileWithMetadata(c.file, inserted);
        if (with) {
            EXPECT_TRUE(FileMetadata(*with).exif == inserted.exif);
        }
    }
}

// The box walk: sizes of 32 and 64 bits, size 0 to the end; boxes that do not
// fit are refused.
TEST(ContainerMetadata, BoxWalkIsBounded) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<size_t> boxes;
    } const cases[] = {
        {"two boxes", {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 9, 'f', 'r', 'e', 'e', 7}, 2},
        {"size 0 to the end", {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 'f', 'r', 'e', 'e', 7, 7}, 2},
        {"64-bit size", {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 17, 7}, 1},
        {"64-bit size beyond", {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0x80, 0, 0, 0, 0, 0, 0, 17, 7}, std::nullopt},
        {"64-bit size inside its header", {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 8}, std::nullopt},
        {"size inside its header", {0, 0, 0, 7, 'f', 'r', 'e', 'e'}, std::nullopt},
        {"size beyond", {0, 0, 0, 9, 'f', 'r', 'e', 'e'}, std::nullopt},
        {"header cut short", {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0}, std::nullopt},
        {"nothing", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto boxes = iso::ReadBoxes(c.bytes);
        ASSERT_EQ(boxes.has_value(), c.boxes.has_value());
        if (boxes) {
            EXPECT_EQ(boxes->size(), *c.boxes);
        }
    }
}

}  // namespace
}  // namespace tamblor
