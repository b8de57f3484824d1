// The EXIF edits of imaging/metadata.h, made in place so that every offset
// the structure holds (a maker note's own included) stays valid: values are
// overwritten, an entry is taken out of IFD0 by shifting the ones after it,
// and bytes nothing links any more are cut off the end or zeroed.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "graphics/exif_structure.h"
#include "imaging/metadata.h"

namespace tamblor {

namespace {

using exif::TiffBytes;

constexpr uint16_t kTagImageWidth = 0x0100;
constexpr uint16_t kTagImageLength = 0x0101;
constexpr uint16_t kTagStripOffsets = 0x0111;
constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagStripByteCounts = 0x0117;
constexpr uint16_t kTagThumbnailOffset = 0x0201;
constexpr uint16_t kTagThumbnailLength = 0x0202;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagGpsIfd = 0x8825;
constexpr uint16_t kTagPixelXDimension = 0xA002;
constexpr uint16_t kTagPixelYDimension = 0xA003;
constexpr uint16_t kTagInteropIfd = 0xA005;
constexpr size_t kMaxDirectories = 8;

// Bytes per value of a TIFF field type; 0 for types this parser does not know.
size_t TypeSize(uint16_t type) {
    static constexpr std::array<uint8_t, 14> kSizes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < kSizes.size() ? kSizes[type] : 0;
}

// Bytes [begin, end) of the structure.
struct ByteRange {
    size_t begin = 0, end = 0;
};

// What a directory occupies and links: its table (count, entries and
// next-directory field) and every value stored outside it; the directories
// it links; for a thumbnail directory, where the thumbnail's bytes are.
struct Directory {
    std::vector<ByteRange> ranges;  // the table first
    std::vector<size_t> subDirectories;
    std::vector<size_t> gpsDirectories;
    uint32_t thumbnailOffset = 0, thumbnailLength = 0;
    bool severalStrips = false;
    ByteRange Hull() const {
        ByteRange hull = ranges.front();
        for (const ByteRange& r : ranges) {
            hull.begin = std::min(hull.begin, r.begin);
            hull.end = std::max(hull.end, r.end);
        }
        return hull;
    }
};

// The table of the directory at `at` as far as it lies inside (the layout
// IFD0 gets from exif::ReadLayout); nothing when not even its count does.
std::optional<exif::Layout> TableAt(const TiffBytes& tiff, size_t at) {
    if (at < 8 || tiff.Size() < 2 || at > tiff.Size() - 2) return std::nullopt;
    exif::Layout table;
    table.little = tiff.Little();
    table.directory = at;
    const size_t stated = tiff.U16(at);
    const size_t room = (tiff.Size() - at - 2) / exif::kEntrySize;
    table.entries = std::min(stated, room);
    table.complete = stated <= room && table.NextField() + 4 <= tiff.Size();
    return table;
}

// The value of a single 4-byte entry (a link or a LONG), or of a single SHORT.
std::optional<uint32_t> SingleNumber(const TiffBytes& tiff, size_t entry) {
    const uint16_t type = tiff.U16(entry + 2);
    if (tiff.U32(entry + 4) != 1 || TypeSize(type) == 0 || TypeSize(type) > 4) return std::nullopt;
    return type == exif::kTypeShort ? tiff.U16(entry + 8) : tiff.U32(entry + 8);
}

// Reads the directory at `at`; nothing when its table or one of its values
// lies outside the structure or has a type of unknown size.
std::optional<Directory> ReadDirectory(const TiffBytes& tiff, size_t at) {
    const std::optional<exif::Layout> table = TableAt(tiff, at);
    if (!table || !table->complete) return std::nullopt;
    const size_t size = tiff.Size();
    Directory directory;
    directory.ranges.push_back({at, table->NextField() + 4});
    for (size_t i = 0; i < table->entries; ++i) {
        const size_t entry = table->Entry(i);
        const uint16_t tag = tiff.U16(entry);
        const uint32_t values = tiff.U32(entry + 4);
        const size_t unit = TypeSize(tiff.U16(entry + 2));
        if (unit == 0 || values > size / unit) return std::nullopt;
        const size_t bytes = unit * values;
        if (bytes > 4) {
            const uint32_t offset = tiff.U32(entry + 8);
            if (offset < 8 || offset > size - bytes) return std::nullopt;
            directory.ranges.push_back({offset, offset + bytes});
        }
        const std::optional<uint32_t> single = SingleNumber(tiff, entry);
        if ((tag == kTagExifIfd || tag == kTagInteropIfd) && single) directory.subDirectories.push_back(*single);
        if (tag == kTagGpsIfd && single) directory.gpsDirectories.push_back(*single);
        if ((tag == kTagThumbnailOffset || tag == kTagStripOffsets) && single) directory.thumbnailOffset = *single;
        if ((tag == kTagThumbnailLength || tag == kTagStripByteCounts) && single) directory.thumbnailLength = *single;
        if (tag == kTagStripOffsets && !single) directory.severalStrips = true;
    }
    return directory;
}

// IFD0 and the directories it links (the GPS directory only `withGps`);
// nothing when one of them cannot be bounded.
std::optional<std::vector<Directory>> LinkedDirectories(const TiffBytes& tiff, size_t ifd0, bool withGps) {
    std::vector<size_t> pending{ifd0}, seen;
    std::vector<Directory> found;
    while (!pending.empty()) {
        const size_t at = pending.back();
        pending.pop_back();
        if (std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
        if (seen.size() == kMaxDirectories) return std::nullopt;
        seen.push_back(at);
        std::optional<Directory> directory = ReadDirectory(tiff, at);
        if (!directory) return std::nullopt;
        pending.insert(pending.end(), directory->subDirectories.begin(), directory->subDirectories.end());
        if (withGps) pending.insert(pending.end(), directory->gpsDirectories.begin(), directory->gpsDirectories.end());
        found.push_back(std::move(*directory));
    }
    return found;
}

std::vector<ByteRange> RangesOf(const std::vector<Directory>& directories) {
    std::vector<ByteRange> ranges;
    for (const Directory& d : directories) ranges.insert(ranges.end(), d.ranges.begin(), d.ranges.end());
    return ranges;
}

// The thumbnail directory's bytes and, where they lie inside, the thumbnail's.
std::vector<ByteRange> ThumbnailRanges(const Directory& thumb, size_t size) {
    std::vector<ByteRange> ranges = thumb.ranges;
    if (thumb.thumbnailLength > 0 && thumb.thumbnailOffset >= 8 && thumb.thumbnailOffset <= size &&
        thumb.thumbnailLength <= size - thumb.thumbnailOffset)
        ranges.push_back({thumb.thumbnailOffset, size_t{thumb.thumbnailOffset} + thumb.thumbnailLength});
    return ranges;
}

// Where the thumbnail directory and its data begin, when they end the
// structure and lie after everything else IFD0 links: the length to cut to.
std::optional<size_t> ThumbnailCut(const TiffBytes& tiff, size_t ifd0, size_t ifd1) {
    const std::optional<std::vector<Directory>> kept = LinkedDirectories(tiff, ifd0, true);
    const std::optional<Directory> thumb = ReadDirectory(tiff, ifd1);
    if (!kept || !thumb || thumb->severalStrips) return std::nullopt;
    size_t keptEnd = 0;
    for (const Directory& d : *kept) keptEnd = std::max(keptEnd, d.Hull().end);
    ByteRange cut = thumb->Hull();
    if (thumb->thumbnailLength > 0) {
        const std::vector<ByteRange> ranges = ThumbnailRanges(*thumb, tiff.Size());
        if (ranges.size() == thumb->ranges.size()) return std::nullopt;  // the thumbnail lies outside
        cut.begin = std::min(cut.begin, ranges.back().begin);
        cut.end = std::max(cut.end, ranges.back().end);
    }
    // One byte of padding after the thumbnail is common (even offsets).
    if (cut.begin < keptEnd || cut.end + 1 < tiff.Size()) return std::nullopt;
    return cut.begin;
}

// Zeroes the bytes of `ranges` that lie in none of `kept`.
void ZeroUnshared(std::vector<uint8_t>& out, const std::vector<ByteRange>& ranges, std::vector<ByteRange> kept) {
    std::sort(kept.begin(), kept.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    std::vector<ByteRange> merged;
    for (const ByteRange& r : kept) {
        if (!merged.empty() && r.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    for (const ByteRange& r : ranges) {
        size_t at = std::min(r.begin, out.size());
        const size_t end = std::min(r.end, out.size());
        auto next = std::upper_bound(merged.begin(), merged.end(), at,
                                     [](size_t value, const ByteRange& k) { return value < k.end; });
        while (at < end) {
            if (next != merged.end() && next->begin <= at) {
                at = next->end;
                ++next;
                continue;
            }
            const size_t stop = next == merged.end() ? end : std::min(next->begin, end);
            std::fill(out.begin() + static_cast<ptrdiff_t>(at), out.begin() + static_cast<ptrdiff_t>(stop), 0);
            at = stop;
        }
    }
}

// The first entry of `tag` in a table.
std::optional<size_t> FindEntry(const TiffBytes& tiff, const exif::Layout& table, uint16_t tag) {
    for (size_t i = 0; i < table.entries; ++i)
        if (tiff.U16(table.Entry(i)) == tag) return table.Entry(i);
    return std::nullopt;
}

// Rewrites an entry whole as one inline value: a SHORT where the source had
// one and the value fits, a LONG otherwise.
void SetNumber(std::vector<uint8_t>& out, const TiffBytes& tiff, size_t entry, uint32_t value) {
    const bool little = tiff.Little();
    const bool asShort = tiff.U16(entry + 2) == exif::kTypeShort && value <= 0xFFFF;
    exif::PutU16(&out[entry + 2], asShort ? exif::kTypeShort : exif::kTypeLong, little);
    exif::PutU32(&out[entry + 4], 1, little);
    exif::PutU32(&out[entry + 8], 0, little);
    if (asShort)
        exif::PutU16(&out[entry + 8], static_cast<uint16_t>(value), little);
    else
        exif::PutU32(&out[entry + 8], value, little);
}

void SetNumberIfPresent(std::vector<uint8_t>& out, const TiffBytes& tiff, const exif::Layout& table, uint16_t tag,
                        uint32_t value) {
    if (const std::optional<size_t> entry = FindEntry(tiff, table, tag)) SetNumber(out, tiff, *entry, value);
}

// The pixel size in IFD0 (ImageWidth, ImageLength) and in the Exif
// directory (PixelXDimension, PixelYDimension), where they are stated.
void StatePixelSize(std::vector<uint8_t>& out, const TiffBytes& tiff, const exif::Layout& ifd0, int width, int height) {
    const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    SetNumberIfPresent(out, tiff, ifd0, kTagImageWidth, w);
    SetNumberIfPresent(out, tiff, ifd0, kTagImageLength, h);
    const std::optional<size_t> link = FindEntry(tiff, ifd0, kTagExifIfd);
    const std::optional<uint32_t> at = link ? SingleNumber(tiff, *link) : std::nullopt;
    const std::optional<exif::Layout> exifIfd = at ? TableAt(tiff, *at) : std::nullopt;
    if (!exifIfd) return;
    SetNumberIfPresent(out, tiff, *exifIfd, kTagPixelXDimension, w);
    SetNumberIfPresent(out, tiff, *exifIfd, kTagPixelYDimension, h);
}

// Takes every GPSInfo entry out of IFD0 (the entries after it and the
// next-directory field move up, the freed bytes are zeroed) and zeroes the
// GPS directories' bytes that nothing kept shares. False when a GPS directory
// or a kept one cannot be bounded: the location could not be removed.
bool DropGps(std::vector<uint8_t>& out, const TiffBytes& tiff, exif::Layout& ifd0) {
    std::vector<size_t> gps;
    for (size_t i = 0; i < ifd0.entries; ++i)
        if (tiff.U16(ifd0.Entry(i)) == kTagGpsIfd) gps.push_back(i);
    if (gps.empty()) return true;
    const std::optional<std::vector<Directory>> kept = LinkedDirectories(tiff, ifd0.directory, false);
    if (!kept) return false;
    std::vector<ByteRange> location;
    for (size_t i : gps) {
        const std::optional<uint32_t> at = SingleNumber(tiff, ifd0.Entry(i));
        const std::optional<Directory> directory = at ? ReadDirectory(tiff, *at) : std::nullopt;
        if (!directory) return false;
        location.insert(location.end(), directory->ranges.begin(), directory->ranges.end());
    }
    ZeroUnshared(out, location, RangesOf(*kept));
    // From the last one back, so that the earlier indices stay put.
    for (auto i = gps.rbegin(); i != gps.rend(); ++i) {
        const size_t entry = ifd0.Entry(*i), tableEnd = ifd0.NextField() + 4;
        std::copy(out.begin() + static_cast<ptrdiff_t>(entry + exif::kEntrySize),
                  out.begin() + static_cast<ptrdiff_t>(tableEnd), out.begin() + static_cast<ptrdiff_t>(entry));
        std::fill(out.begin() + static_cast<ptrdiff_t>(tableEnd - exif::kEntrySize),
                  out.begin() + static_cast<ptrdiff_t>(tableEnd), 0);
        --ifd0.entries;
    }
    exif::PutU16(&out[ifd0.directory], static_cast<uint16_t>(ifd0.entries), tiff.Little());
    return true;
}

// Unlinks the thumbnail directory (IFD1) at `ifd1`; its bytes are cut off
// when they end the structure, else zeroed where nothing kept shares them.
void DropThumbnail(std::vector<uint8_t>& out, const TiffBytes& tiff, const exif::Layout& ifd0, size_t ifd1,
                   bool withGps) {
    exif::PutU32(&out[ifd0.NextField()], 0, tiff.Little());
    if (const std::optional<size_t> cut = ThumbnailCut(tiff, ifd0.directory, ifd1)) {
        out.resize(*cut);
        return;
    }
    const std::optional<std::vector<Directory>> kept = LinkedDirectories(tiff, ifd0.directory, withGps);
    const std::optional<Directory> thumb = ReadDirectory(tiff, ifd1);
    if (kept && thumb) ZeroUnshared(out, ThumbnailRanges(*thumb, tiff.Size()), RangesOf(*kept));
}

// Sets the orientation entry of IFD0 (one SHORT); false when there is none.
bool StateOrientation(std::vector<uint8_t>& out, const TiffBytes& tiff, const exif::Layout& ifd0,
                      Orientation orientation) {
    const std::optional<size_t> entry = FindEntry(tiff, ifd0, kTagOrientation);
    if (!entry) return false;
    const bool little = tiff.Little();
    exif::PutU16(&out[*entry + 2], exif::kTypeShort, little);
    exif::PutU32(&out[*entry + 4], 1, little);
    exif::PutU32(&out[*entry + 8], 0, little);
    exif::PutU16(&out[*entry + 8], static_cast<uint16_t>(ValidOrientation(orientation)), little);
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> ExifForOutput(std::span<const uint8_t> source, int width, int height,
                                                  Orientation orientation, const MetadataChoice& choice) {
    const std::span<const uint8_t> tiff = exif::WithoutMark(source);
    std::optional<exif::Layout> ifd0 = exif::ReadLayout(tiff);
    if (!ifd0 || !ifd0->complete) return std::nullopt;
    const TiffBytes bytes(tiff, ifd0->little);
    std::vector<uint8_t> out(tiff.begin(), tiff.end());

    if (!StateOrientation(out, bytes, *ifd0, orientation) && ValidOrientation(orientation) != kOrientationAsStored)
        return std::nullopt;
    if (width > 0 && height > 0) StatePixelSize(out, bytes, *ifd0, width, height);
    const size_t ifd1 = bytes.U32(ifd0->NextField());
    // Taking entries out moves the next-directory field up with them.
    if (choice.dropLocation && !DropGps(out, bytes, *ifd0)) return std::nullopt;
    if (ifd1 != 0) DropThumbnail(out, bytes, *ifd0, ifd1, !choice.dropLocation);
    return out;
}

std::optional<std::vector<uint8_t>> CleanExif(std::span<const uint8_t> source, Orientation orientation) {
    return ExifForOutput(source, 0, 0, orientation, {});
}

std::vector<uint8_t> OrientationOnlyExif(Orientation orientation) {
    const auto value = static_cast<uint8_t>(ValidOrientation(orientation));
    // clang-format off
    return {'M', 'M', 0, 42, 0, 0, 0, 8,                                   // header, IFD0 at 8
            0, 1,                                                          // one entry
            0x01, 0x12, 0, exif::kTypeShort, 0, 0, 0, 1, 0, value, 0, 0,   // Orientation
            0, 0, 0, 0};                                                   // no next directory
    // clang-format on
}

PictureMetadata MetadataForOutput(const PictureMetadata& source, int width, int height, Orientation orientation,
                                  const MetadataChoice& choice) {
    PictureMetadata kept;
    if (auto exif = ExifForOutput(source.exif, width, height, orientation, choice)) kept.exif = std::move(*exif);
    if (auto xmp = XmpForOutput(source.xmp, width, height, orientation, choice)) kept.xmp = std::move(*xmp);
    return kept;
}

}  // namespace tamblor
