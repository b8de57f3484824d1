/*
 * Finds the Exif and XMP items of a HEIF or AVIF file, and makes copies of the file with them
 * taken out or replaced. ReadMeta walks the top-level boxes and parses `meta` into a HeifMeta,
 * from which both the item lookup and the rewriting work. The two writing functions describe their
 * change as an Edit and hand it to Rewrite, which refuses edits that would harm kept items, sizes
 * the new `meta` in a first pass and writes the final offsets in a second. Positions in a HeifMeta
 * count from the start of the bytes it was read from, so it has to be read again after a rewrite.
 * A structure the parsers cannot follow gives an empty result, not a partly edited file.
 */
#include "imaging/heif_metadata.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "imaging/iso_boxes.h"

namespace tamblor {

namespace {

using iso::Box;
using iso::FourCc;

constexpr uint32_t kFtyp = FourCc("ftyp");
constexpr uint32_t kMeta = FourCc("meta");
constexpr uint32_t kMoov = FourCc("moov");
constexpr uint32_t kMdat = FourCc("mdat");
constexpr uint32_t kFree = FourCc("free");
constexpr uint32_t kIinf = FourCc("iinf");
constexpr uint32_t kInfe = FourCc("infe");
constexpr uint32_t kIloc = FourCc("iloc");
constexpr uint32_t kIref = FourCc("iref");
constexpr uint32_t kIprp = FourCc("iprp");
constexpr uint32_t kIpma = FourCc("ipma");
constexpr uint32_t kPitm = FourCc("pitm");
constexpr uint32_t kIdat = FourCc("idat");
constexpr uint32_t kExif = FourCc("Exif");
constexpr uint32_t kMime = FourCc("mime");
// The reference type of an item that describes another one; new metadata items are tied to the
// primary picture with it.
constexpr uint32_t kCdsc = FourCc("cdsc");

// Compared exactly, case included, so a `mime` item with another content type is kept as ordinary
// data.
constexpr std::string_view kXmpContentType = "application/rdf+xml";
// Far more extents than any still image has (a 256-tile grid has 256); a
// location table with more is refused rather than walked.
constexpr size_t kMaxExtents = 1 << 16;

// One of these anywhere in `ftyp`, as the major or a compatible brand, is enough for IsHeifFile.
constexpr uint32_t kHeifBrands[] = {FourCc("heic"), FourCc("heix"), FourCc("heim"), FourCc("heis"),
                                    FourCc("hevc"), FourCc("hevx"), FourCc("mif1"), FourCc("msf1"),
                                    FourCc("mif2"), FourCc("miaf"), FourCc("avif"), FourCc("avis")};

// --- the item structure ------------------------------------------------------------

struct ItemInfo {
    // Holds 16-bit and 32-bit identifiers alike; the box versions decide how wide it is in the
    // file.
    uint32_t id = 0;
    uint32_t type = 0;  // 0 for the old entry versions, which name none
    // Filled for `mime` items alone, and left empty when the entry ends before it.
    std::string contentType;
    // Kept so that a rewrite can copy the entry byte for byte, fields not parsed here included.
    Box box;  // the `infe` box as the file has it
};

// One piece of an item's data. The offset counts from the item's base offset, and a length of 0
// means "up to the end" of the file or of the `idat` payload.
struct Extent {
    uint64_t index = 0, offset = 0, length = 0;
};

struct ItemLocation {
    uint32_t id = 0;
    uint8_t method = 0;  // 0: file offset, 1: inside `idat`, 2: another item
    // 0 is this file; any other value names an outside source, whose offsets must not be followed
    // or moved here.
    uint16_t dataReference = 0;
    uint64_t baseOffset = 0;
    std::vector<Extent> extents;
};

// The location table with its field widths in bytes (0, 4 or 8). A rewrite keeps these widths, so
// a new value has to fit the old field or the edit is refused.
struct ItemLocations {
    uint8_t version = 0;
    uint32_t flags = 0;
    uint8_t offsetSize = 0, lengthSize = 0, baseOffsetSize = 0, indexSize = 0;
    std::vector<ItemLocation> items;
};

// One item pointing at others of one kind; the direction matters, since taking out a target may
// harm the item at `from`.
struct Reference {
    uint32_t type = 0, from = 0;
    std::vector<uint32_t> to;
};

struct References {
    uint8_t version = 0;
    uint32_t flags = 0;
    std::vector<Reference> list;
};

struct Association {
    uint32_t id = 0;
    std::vector<uint16_t> properties;  // each entry as stored (essential bit included)
};

// One `ipma` box. Several may exist, each with its own version and flags, so they are kept apart
// and written back one for one.
struct Associations {
    uint8_t version = 0;
    uint32_t flags = 0;
    std::vector<Association> items;
    // Bit 0 of the flags makes each property entry two bytes wide instead of one.
    bool WideEntries() const { return (flags & 1) != 0; }
};

// The top-level `meta` box, walked.
struct HeifMeta {
    Box box;
    // Written back unchanged at the head of the new `meta` box.
    uint32_t versionAndFlags = 0;
    std::vector<Box> children;
    uint8_t infoVersion = 0;
    uint32_t infoFlags = 0;
    std::vector<ItemInfo> items;
    ItemLocations locations;
    References references;
    // All children in file order; the `ipma` boxes among them pair up with `associations` by
    // position.
    std::vector<Box> propertyChildren;  // of `iprp`
    std::vector<Associations> associations;
    // The item shown as the picture: it can't be removed, and new metadata items refer to it.
    std::optional<uint32_t> primary;
    std::optional<Box> idat;
    bool movie = false;    // a top-level `moov`: its sample tables hold absolute offsets too
    std::vector<Box> top;  // the file's boxes
};

// A full box starts with 32 bits: the version in the top byte, the flags in the lower 24.
// 0x02000001 gives version 2, with flags 1.
uint32_t VersionOf(uint32_t versionAndFlags) { return versionAndFlags >> 24; }

// Reads one `infe` entry. Versions 2 and up carry a type; for older ones only the identifier is
// taken and the type stays 0, so they do not count as metadata items.
std::optional<ItemInfo> ReadItemInfo(std::span<const uint8_t> file, const Box& box) {
    // The span is cut at the box's end but still starts at the file's beginning: a read past the
    // box fails instead of running into the next one, and positions stay file positions.
    iso::Reader reader(file.first(box.end), box.payload);
    const uint32_t version = VersionOf(reader.U32());
    ItemInfo info;
    info.box = box;
    if (version >= 2) {
        info.id = version == 2 ? reader.U16() : reader.U32();
        reader.U16();  // protection index
        info.type = reader.U32();
        // Checked before the name is read, because an unterminated name may fail the reader and
        // must not cost the item its identifier and type.
        if (!reader.Ok()) return std::nullopt;
        reader.String();  // the item's name; some writers leave out its terminator
        if (info.type == kMime && reader.Ok()) info.contentType = reader.String();
        return info;
    }
    info.id = reader.U16();
    if (!reader.Ok()) return std::nullopt;
    return info;
}

// Fills the item list from `iinf`. The stated count is skipped over, its width depending on the
// version, and the boxes up to the end of `iinf` are taken instead.
bool ReadItemInfos(std::span<const uint8_t> file, const Box& iinf, HeifMeta& meta) {
    iso::Reader reader(file.first(iinf.end), iinf.payload);
    const uint32_t versionAndFlags = reader.U32();
    meta.infoVersion = static_cast<uint8_t>(VersionOf(versionAndFlags));
    meta.infoFlags = versionAndFlags & 0xFFFFFF;
    reader.Skip(meta.infoVersion == 0 ? 2 : 4);  // the entry count: the boxes themselves are counted
    if (!reader.Ok()) return false;
    const auto entries = iso::ReadBoxes(file, reader.At(), iinf.end);
    if (!entries) return false;
    for (const Box& entry : *entries) {
        // WriteItemInfos writes back nothing but `infe` entries, so another kind of box here would
        // be lost in a rewrite; the file is refused instead.
        if (entry.type != kInfe) return false;
        std::optional<ItemInfo> info = ReadItemInfo(file, entry);
        if (!info) return false;
        meta.items.push_back(std::move(*info));
    }
    return true;
}

bool ValidFieldSize(uint8_t size) { return size == 0 || size == 4 || size == 8; }

// Reads the whole `iloc` table or nothing. Every identifier, count and offset after the two size
// bytes has a width set by the version or by those bytes, so one wrong width would shift all that
// follows.
std::optional<ItemLocations> ReadLocations(std::span<const uint8_t> file, const Box& iloc) {
    iso::Reader reader(file.first(iloc.end), iloc.payload);
    const uint32_t versionAndFlags = reader.U32();
    ItemLocations locations;
    locations.version = static_cast<uint8_t>(VersionOf(versionAndFlags));
    locations.flags = versionAndFlags & 0xFFFFFF;
    if (locations.version > 2) return std::nullopt;
    // Two widths per byte, the high half first: 0x48 means 4-byte offsets and 8-byte lengths.
    const uint8_t sizes = reader.U8(), moreSizes = reader.U8();
    locations.offsetSize = sizes >> 4;
    locations.lengthSize = sizes & 15;
    locations.baseOffsetSize = moreSizes >> 4;
    // Version 0 has no index field, so its half byte is ignored and the width is 0.
    locations.indexSize = locations.version >= 1 ? moreSizes & 15 : 0;
    if (!ValidFieldSize(locations.offsetSize) || !ValidFieldSize(locations.lengthSize) ||
        !ValidFieldSize(locations.baseOffsetSize) || !ValidFieldSize(locations.indexSize))
        return std::nullopt;
    const uint32_t count = locations.version < 2 ? reader.U16() : reader.U32();
    size_t extents = 0;
    // Each entry takes at least four bytes, so the box's size bounds the loop.
    for (uint32_t i = 0; i < count && reader.Ok(); ++i) {
        ItemLocation item;
        item.id = locations.version < 2 ? reader.U16() : reader.U32();
        // The method is in the low four bits; version 0 has no such field and leaves it at 0, a
        // file offset.
        if (locations.version >= 1) item.method = reader.U16() & 15;
        item.dataReference = reader.U16();
        item.baseOffset = reader.Unsigned(locations.baseOffsetSize);
        const uint16_t extentCount = reader.U16();
        // Summed over all items and tested before the extents are read. With all widths 0 an
        // extent takes no bytes, so the box's size alone would not bound the inner loop.
        extents += extentCount;
        if (extents > kMaxExtents) return std::nullopt;
        for (uint16_t e = 0; e < extentCount && reader.Ok(); ++e) {
            Extent extent;
            extent.index = reader.Unsigned(locations.indexSize);
            extent.offset = reader.Unsigned(locations.offsetSize);
            extent.length = reader.Unsigned(locations.lengthSize);
            item.extents.push_back(extent);
        }
        locations.items.push_back(std::move(item));
    }
    // The loops stop quietly when the data runs out; this turns a table cut short into a refusal.
    if (!reader.Ok()) return std::nullopt;
    return locations;
}

// Reads `iref`, whose children are boxes that have the reference type as their box type and hold
// the source item, a count and the targets.
std::optional<References> ReadReferences(std::span<const uint8_t> file, const Box& iref) {
    iso::Reader reader(file.first(iref.end), iref.payload);
    const uint32_t versionAndFlags = reader.U32();
    References references;
    references.version = static_cast<uint8_t>(VersionOf(versionAndFlags));
    references.flags = versionAndFlags & 0xFFFFFF;
    if (references.version > 1 || !reader.Ok()) return std::nullopt;
    // Version 0 has 16-bit identifiers, version 1 has 32-bit ones, for sources and targets alike.
    const size_t idSize = references.version == 0 ? 2 : 4;
    const auto boxes = iso::ReadBoxes(file, reader.At(), iref.end);
    if (!boxes) return std::nullopt;
    for (const Box& box : *boxes) {
        iso::Reader fields(file.first(box.end), box.payload);
        Reference reference;
        reference.type = box.type;
        reference.from = static_cast<uint32_t>(fields.Unsigned(idSize));
        const uint16_t count = fields.U16();
        for (uint16_t i = 0; i < count && fields.Ok(); ++i)
            reference.to.push_back(static_cast<uint32_t>(fields.Unsigned(idSize)));
        if (!fields.Ok()) return std::nullopt;
        references.list.push_back(std::move(reference));
    }
    return references;
}

// Reads one `ipma` box: for each item its identifier, an 8-bit count and that many entries. The
// version sets the identifier's width and the flags set the entries' width, independently of each
// other.
std::optional<Associations> ReadAssociations(std::span<const uint8_t> file, const Box& ipma) {
    iso::Reader reader(file.first(ipma.end), ipma.payload);
    const uint32_t versionAndFlags = reader.U32();
    Associations associations;
    associations.version = static_cast<uint8_t>(VersionOf(versionAndFlags));
    associations.flags = versionAndFlags & 0xFFFFFF;
    const uint32_t count = reader.U32();
    // Each entry takes at least three bytes, so the box's size bounds the loop.
    for (uint32_t i = 0; i < count && reader.Ok(); ++i) {
        Association item;
        item.id = associations.version < 1 ? reader.U16() : reader.U32();
        const uint8_t entries = reader.U8();
        for (uint8_t e = 0; e < entries && reader.Ok(); ++e)
            item.properties.push_back(associations.WideEntries() ? reader.U16() : reader.U8());
        associations.items.push_back(std::move(item));
    }
    if (!reader.Ok()) return std::nullopt;
    return associations;
}

// Keeps every child of `iprp` and parses the `ipma` ones in order. WriteProperties relies on there
// being one parsed entry for each `ipma` child.
bool ReadProperties(std::span<const uint8_t> file, const Box& iprp, HeifMeta& meta) {
    const auto children = iso::ReadChildren(file, iprp);
    if (!children) return false;
    meta.propertyChildren = *children;
    for (const Box& child : *children) {
        if (child.type != kIpma) continue;
        std::optional<Associations> associations = ReadAssociations(file, child);
        if (!associations) return false;
        meta.associations.push_back(std::move(*associations));
    }
    return true;
}

std::optional<uint32_t> ReadPrimary(std::span<const uint8_t> file, const Box& pitm) {
    iso::Reader reader(file.first(pitm.end), pitm.payload);
    const uint32_t version = VersionOf(reader.U32());
    const uint32_t id = version == 0 ? reader.U16() : reader.U32();
    if (!reader.Ok()) return std::nullopt;
    return id;
}

// One box of `type` among `boxes`: nothing when there are several.
std::optional<const Box*> Single(const std::vector<Box>& boxes, uint32_t type) {
    // The result has three states: nothing for several boxes, a null pointer for none, and
    // otherwise a pointer into `boxes`, valid while that vector is unchanged.
    const auto count = std::count_if(boxes.begin(), boxes.end(), [type](const Box& box) { return box.type == type; });
    if (count > 1) return std::nullopt;
    return iso::Find(boxes, type);
}

// Parses the known children of `meta` into its fields. A missing box is accepted and leaves its
// field empty; a repeated or unreadable one fails the whole read, since a rewrite could not tell
// which to follow.
bool ReadItemBoxes(std::span<const uint8_t> file, HeifMeta& meta) {
    const auto iinf = Single(meta.children, kIinf), iloc = Single(meta.children, kIloc);
    const auto iref = Single(meta.children, kIref), iprp = Single(meta.children, kIprp);
    const auto pitm = Single(meta.children, kPitm), idat = Single(meta.children, kIdat);
    if (!iinf || !iloc || !iref || !iprp || !pitm || !idat) return false;
    if (*iinf && !ReadItemInfos(file, **iinf, meta)) return false;
    if (*iloc) {
        std::optional<ItemLocations> locations = ReadLocations(file, **iloc);
        if (!locations) return false;
        meta.locations = std::move(*locations);
    }
    if (*iref) {
        std::optional<References> references = ReadReferences(file, **iref);
        if (!references) return false;
        meta.references = std::move(*references);
    }
    if (*iprp && !ReadProperties(file, **iprp, meta)) return false;
    if (*pitm) {
        meta.primary = ReadPrimary(file, **pitm);
        // An unreadable `pitm` must not pass for a missing one, or the check that protects the
        // primary item would be skipped.
        if (!meta.primary) return false;
    }
    // Nothing is copied from it: the box's position is enough to place items stored inside it.
    if (*idat) meta.idat = **idat;
    return true;
}

// Reads the structure that everything else works from. It needs a HEIF brand, top-level boxes that
// can be walked and exactly one top-level `meta`.
std::optional<HeifMeta> ReadMeta(std::span<const uint8_t> file) {
    if (!IsHeifFile(file)) return std::nullopt;
    const auto top = iso::ReadBoxes(file);
    if (!top) return std::nullopt;
    const auto box = Single(*top, kMeta);
    if (!box || !*box) return std::nullopt;
    HeifMeta meta;
    meta.box = **box;
    meta.movie = iso::Find(*top, kMoov) != nullptr;
    meta.top = *top;
    iso::Reader header(file.first(meta.box.end), meta.box.payload);
    meta.versionAndFlags = header.U32();
    // The 4 skips the version and flags, which come before the child boxes.
    auto children = iso::ReadChildren(file, meta.box, 4);
    if (!header.Ok() || !children) return std::nullopt;
    meta.children = std::move(*children);
    if (!ReadItemBoxes(file, meta)) return std::nullopt;
    return meta;
}

// --- item data -------------------------------------------------------------------------

struct Range {
    // Half open: `end` is the first byte after the range, so [10, 20) and [20, 30) touch without
    // overlapping.
    size_t begin = 0, end = 0;
    bool Overlaps(const Range& other) const { return begin < other.end && other.begin < end; }
};

// Where an item's extents lie in the file; nothing when they cannot be placed
// in it (another file, another item's data, outside the file or the `idat`).
std::optional<std::vector<Range>> ItemRanges(const HeifMeta& meta, const ItemLocation& item, size_t fileSize) {
    // Method 2 takes its data from another item and higher methods are unknown here, so neither
    // has a place in the file.
    if (item.dataReference != 0 || item.method > 1) return std::nullopt;
    if (item.method == 1 && !meta.idat) return std::nullopt;
    // With method 1, offsets count from the payload of `idat` and must stay inside it; with method
    // 0 they count from the file's start.
    const uint64_t origin = item.method == 1 ? meta.idat->payload : 0;
    const uint64_t limit = item.method == 1 ? meta.idat->end : fileSize;
    std::vector<Range> ranges;
    for (const Extent& extent : item.extents) {
        const uint64_t relative = item.baseOffset + extent.offset;
        // The first test catches a sum that wrapped past 64 bits. The second keeps the start
        // inside the limit, so the subtractions below cannot go under zero.
        if (relative < item.baseOffset || relative > limit - origin) return std::nullopt;
        const uint64_t begin = origin + relative;
        // A length of 0 runs to the limit. With an `idat` payload at 100 ending at 150 and an
        // offset of 10, the range is [110, 150).
        const uint64_t length = extent.length == 0 ? limit - begin : extent.length;
        if (length > limit - begin) return std::nullopt;
        ranges.push_back({static_cast<size_t>(begin), static_cast<size_t>(begin + length)});
    }
    return ranges;
}

// The first entry with this identifier, or null; the pointer is into `meta` and lives as long as
// its location list.
const ItemLocation* LocationOf(const HeifMeta& meta, uint32_t id) {
    for (const ItemLocation& item : meta.locations.items)
        if (item.id == id) return &item;
    return nullptr;
}

// The item's bytes, its extents one after the other; at most the file's size.
std::optional<std::vector<uint8_t>> ItemData(std::span<const uint8_t> file, const HeifMeta& meta, uint32_t id) {
    const ItemLocation* item = LocationOf(meta, id);
    if (!item) return std::nullopt;
    const std::optional<std::vector<Range>> ranges = ItemRanges(meta, *item, file.size());
    if (!ranges) return std::nullopt;
    std::vector<uint8_t> data;
    for (const Range& range : *ranges) {
        // Extents may overlap and name the same bytes again, so thousands of them could ask for
        // far more than the file holds. The sum is capped before each copy.
        if (range.end - range.begin > file.size() - data.size()) return std::nullopt;
        data.insert(data.end(), file.begin() + static_cast<ptrdiff_t>(range.begin),
                    file.begin() + static_cast<ptrdiff_t>(range.end));
    }
    return data;
}

bool IsXmpItem(const ItemInfo& item) { return item.type == kMime && item.contentType == kXmpContentType; }
// Decides what HeifWithoutMetadata takes out. Other `mime` items stay, whatever they hold.
bool IsMetadataItem(const ItemInfo& item) { return item.type == kExif || IsXmpItem(item); }

// --- rewriting the `meta` box -----------------------------------------------------------

// What a rewrite does: items taken out, items put in (their data in a new
// `mdat` at the file's end), and how far the data after `meta` moves.
struct NewItem {
    uint32_t id = 0;
    uint32_t type = 0;
    // Views, not copies: the text must outlive the edit, as the literals and the constant used
    // here do.
    std::string_view name, contentType;
    std::vector<uint8_t> data;
    // Stays 0 during the first, sizing pass; Rewrite sets it before the second.
    uint64_t offset = 0;  // in the output file
};

struct Edit {
    std::vector<uint32_t> removed;
    std::vector<NewItem> added;
    // How the bytes outside `meta` move (unless the layout is kept): the
    // ranges cut out of `mdat` boxes (sorted, apart) and the change of the
    // `meta` box's size.
    bool relocate = false;
    // Positions in the input file. They must not overlap, or NewPosition would subtract the shared
    // bytes twice.
    std::vector<Range> cuts;
    // The end of `meta` in the input file: bytes from here on shift by `growth`, earlier ones do
    // not.
    size_t metaEnd = 0;
    // New size less old size, so negative when `meta` shrinks.
    int64_t growth = 0;

    // Where a byte outside the cuts and `meta` goes.
    uint64_t NewPosition(uint64_t old) const {
        // With a cut of [1000, 1100), `meta` ending at 500 and a growth of -40, byte 1200 goes to
        // 1200 - 100 - 40 = 1060, while byte 300 stays where it is.
        uint64_t cut = 0;
        for (const Range& range : cuts)
            if (range.end <= old) cut += range.end - range.begin;
        const uint64_t moved = old - cut;
        // A negative growth becomes a huge unsigned number, and the addition wraps round to the
        // intended subtraction.
        return old >= metaEnd ? moved + static_cast<uint64_t>(growth) : moved;
    }
};

bool Removed(const Edit& edit, uint32_t id) {
    return std::find(edit.removed.begin(), edit.removed.end(), id) != edit.removed.end();
}

// Writes `iinf` in its old version: kept entries are copied as they stand, then new ones are built
// with the field order that ReadItemInfo expects.
void WriteItemInfos(std::span<const uint8_t> file, const HeifMeta& meta, const Edit& edit, iso::Writer& writer) {
    const size_t begin = writer.BeginFullBox(kIinf, meta.infoVersion, meta.infoFlags);
    const auto kept = std::count_if(meta.items.begin(), meta.items.end(),
                                    [&](const ItemInfo& item) { return !Removed(edit, item.id); });
    // Counted before writing, because the count comes first. It leaves out the removed entries and
    // so may differ from the count the file stated.
    const size_t count = static_cast<size_t>(kept) + edit.added.size();
    writer.Unsigned(count, meta.infoVersion == 0 ? 2 : 4);
    for (const ItemInfo& item : meta.items)
        if (!Removed(edit, item.id)) writer.Bytes(file.subspan(item.box.begin, item.box.Size()));
    for (const NewItem& item : edit.added) {
        // Version 2 entries have room for 16-bit identifiers; 65536 and above need version 3 with
        // 32 bits.
        const bool wide = item.id > 0xFFFF;
        const size_t entry = writer.BeginFullBox(kInfe, wide ? 3 : 2, 0);
        writer.Unsigned(item.id, wide ? 4 : 2);
        writer.U16(0);  // no protection
        writer.U32(item.type);
        writer.String(item.name);
        // The content type belongs to `mime` entries; an `Exif` entry ends after its name.
        if (item.type == kMime) writer.String(item.contentType);
        writer.EndBox(entry);
    }
    writer.EndBox(begin);
}

// Places an item's data where the edit moves it: the base offset stays
// unless some extent moved before it (then it is the first moved extent),
// the extents' offsets count from it. Values that do not fit their fields
// are refused when the table is written.
void RelocateItem(ItemLocation& item, const Edit& edit, const ItemLocations& locations) {
    std::vector<uint64_t> moved;
    // All new positions are found before the base changes, since the old base is needed to work
    // out each of them. Each extent is moved by itself, as a cut may lie between two of them.
    for (const Extent& extent : item.extents) moved.push_back(edit.NewPosition(item.baseOffset + extent.offset));
    if (moved.empty()) return;
    const uint64_t first = *std::min_element(moved.begin(), moved.end());
    // With base 1000 and extents at 0 and 200 that move to 900 and 1100, the base becomes 900 and
    // the offsets stay 0 and 200. If they move to 1050 and 1250, the base stays and the offsets
    // become 50 and 250.
    if (first < item.baseOffset) item.baseOffset = locations.baseOffsetSize > 0 ? first : 0;
    for (size_t i = 0; i < moved.size(); ++i) item.extents[i].offset = moved[i] - item.baseOffset;
}

// Mirrors the entry layout read by ReadLocations, field for field; the two have to change
// together.
void WriteLocation(const ItemLocations& locations, const ItemLocation& item, iso::Writer& writer) {
    writer.Unsigned(item.id, locations.version < 2 ? 2 : 4);
    if (locations.version >= 1) writer.U16(item.method);
    writer.U16(item.dataReference);
    writer.Unsigned(item.baseOffset, locations.baseOffsetSize);
    writer.U16(static_cast<uint16_t>(item.extents.size()));
    for (const Extent& extent : item.extents) {
        writer.Unsigned(extent.index, locations.indexSize);
        writer.Unsigned(extent.offset, locations.offsetSize);
        writer.Unsigned(extent.length, locations.lengthSize);
    }
}

// The locations after the edit: taken-out items gone, moved data's offsets
// followed, new items appended.
ItemLocations EditedLocations(const HeifMeta& meta, const Edit& edit) {
    ItemLocations edited = meta.locations;
    // The copy is made for the version, flags and field widths; the entries are then added again
    // one by one.
    edited.items.clear();
    for (ItemLocation item : meta.locations.items) {
        if (Removed(edit, item.id)) continue;
        // Offsets into `idat` count from its payload, which is copied whole, and offsets into
        // another file are not touched by this edit. Neither may be shifted.
        const bool inFile = item.method == 0 && item.dataReference == 0;
        if (edit.relocate && inFile) RelocateItem(item, edit, edited);
        edited.items.push_back(std::move(item));
    }
    for (const NewItem& added : edit.added) {
        ItemLocation item;
        item.id = added.id;
        // A table with no offset field can still place a one-extent item through its base offset,
        // so the position goes there instead.
        if (edited.offsetSize > 0) {
            item.extents.push_back({0, added.offset, added.data.size()});
        } else {
            item.baseOffset = added.offset;
            item.extents.push_back({0, 0, added.data.size()});
        }
        edited.items.push_back(std::move(item));
    }
    return edited;
}

// Whether every value fits its field (a shifted offset may not, nor may a
// new item's identifier in a 16-bit table).
bool FitsFields(const ItemLocations& locations) {
    // Extent indexes are not tested: kept ones are unchanged from fields of the same width, and
    // new ones are 0.
    for (const ItemLocation& item : locations.items) {
        if (locations.version < 2 && item.id > 0xFFFF) return false;
        if (!iso::FitsWidth(item.baseOffset, locations.baseOffsetSize)) return false;
        for (const Extent& extent : item.extents)
            if (!iso::FitsWidth(extent.offset, locations.offsetSize) ||
                !iso::FitsWidth(extent.length, locations.lengthSize))
                return false;
    }
    return true;
}

// Writes the edited `iloc`. The widths are tested before the box is begun; false makes the whole
// edit fail, as a shortened offset would point at the wrong bytes.
bool WriteLocations(const HeifMeta& meta, const Edit& edit, iso::Writer& writer) {
    const ItemLocations locations = EditedLocations(meta, edit);
    if (!FitsFields(locations)) return false;
    const size_t begin = writer.BeginFullBox(kIloc, locations.version, locations.flags);
    writer.U8(static_cast<uint8_t>(locations.offsetSize << 4 | locations.lengthSize));
    writer.U8(static_cast<uint8_t>(locations.baseOffsetSize << 4 | locations.indexSize));
    writer.Unsigned(locations.items.size(), locations.version < 2 ? 2 : 4);
    for (const ItemLocation& item : locations.items) WriteLocation(locations, item, writer);
    return writer.EndBox(begin);
}

// Drops references that come from removed items and any left without targets, then ties each new
// item to the primary one. Adding items therefore requires `meta.primary` to be set, which
// HeifWithMetadata checks first.
References EditedReferences(const HeifMeta& meta, const Edit& edit) {
    References edited = meta.references;
    edited.list.clear();
    for (Reference reference : meta.references.list) {
        if (Removed(edit, reference.from)) continue;
        std::erase_if(reference.to, [&](uint32_t id) { return Removed(edit, id); });
        if (!reference.to.empty()) edited.list.push_back(std::move(reference));
    }
    for (const NewItem& added : edit.added) edited.list.push_back({kCdsc, added.id, {*meta.primary}});
    return edited;
}

bool HasReferences(const HeifMeta& meta, const Edit& edit) { return !EditedReferences(meta, edit).list.empty(); }

// Writes `iref` with one identifier width for the whole box. The version is raised to 1 when a
// single source or target is above 65535, and a box already in version 1 stays so.
void WriteReferences(const HeifMeta& meta, const Edit& edit, iso::Writer& writer) {
    References references = EditedReferences(meta, edit);
    for (const Reference& reference : references.list) {
        if (reference.from > 0xFFFF) references.version = 1;
        for (uint32_t id : reference.to)
            if (id > 0xFFFF) references.version = 1;
    }
    const size_t idSize = references.version == 0 ? 2 : 4;
    const size_t begin = writer.BeginFullBox(kIref, references.version, references.flags);
    for (const Reference& reference : references.list) {
        const size_t box = writer.BeginBox(reference.type);
        writer.Unsigned(reference.from, idSize);
        writer.U16(static_cast<uint16_t>(reference.to.size()));
        for (uint32_t id : reference.to) writer.Unsigned(id, idSize);
        writer.EndBox(box);
    }
    writer.EndBox(begin);
}

// Rewrites `iprp`, leaving removed items out of the `ipma` boxes. The other children are copied
// unchanged, so the property numbers in the kept entries still point at the same properties.
void WriteProperties(std::span<const uint8_t> file, const HeifMeta& meta, const Edit& edit, iso::Writer& writer) {
    const size_t begin = writer.BeginBox(kIprp);
    size_t next = 0;  // the `ipma` boxes in their order
    for (const Box& child : meta.propertyChildren) {
        if (child.type != kIpma) {
            writer.Bytes(file.subspan(child.begin, child.Size()));
            continue;
        }
        // Advances once for each `ipma` child, in the order in which ReadProperties stored them.
        const Associations& associations = meta.associations[next++];
        const size_t box = writer.BeginFullBox(kIpma, associations.version, associations.flags);
        const auto kept = std::count_if(associations.items.begin(), associations.items.end(),
                                        [&](const Association& item) { return !Removed(edit, item.id); });
        writer.U32(static_cast<uint32_t>(kept));
        for (const Association& item : associations.items) {
            if (Removed(edit, item.id)) continue;
            writer.Unsigned(item.id, associations.version < 1 ? 2 : 4);
            writer.U8(static_cast<uint8_t>(item.properties.size()));
            for (uint16_t property : item.properties) writer.Unsigned(property, associations.WideEntries() ? 2 : 1);
        }
        writer.EndBox(box);
    }
    writer.EndBox(begin);
}

// The `meta` box after the edit; its other children as `file` has them.
std::optional<std::vector<uint8_t>> EditedMeta(std::span<const uint8_t> file, const HeifMeta& meta, const Edit& edit) {
    // Children keep their order. `file` supplies the copied boxes, so the caller passes its zeroed
    // copy here and removed data inside `idat` comes out blank.
    std::vector<uint8_t> out;
    iso::Writer writer(out);
    const size_t begin = writer.BeginBox(kMeta);
    writer.U32(meta.versionAndFlags);
    bool referencesWritten = false;
    for (const Box& child : meta.children) {
        if (child.type == kIinf) {
            WriteItemInfos(file, meta, edit, writer);
            // New references go right after the item information when there was no `iref`.
            if (!iso::Find(meta.children, kIref) && HasReferences(meta, edit)) {
                WriteReferences(meta, edit, writer);
                referencesWritten = true;
            }
        } else if (child.type == kIloc) {
            if (!WriteLocations(meta, edit, writer)) return std::nullopt;
        } else if (child.type == kIref) {
            if (HasReferences(meta, edit)) WriteReferences(meta, edit, writer);
            referencesWritten = true;
        } else if (child.type == kIprp) {
            WriteProperties(file, meta, edit, writer);
        } else {
            writer.Bytes(file.subspan(child.begin, child.Size()));
        }
    }
    // References that found no place, because the box has neither `iref` nor `iinf`, would leave
    // the new items unconnected; the edit is refused.
    if (!referencesWritten && HasReferences(meta, edit)) return std::nullopt;
    if (!writer.EndBox(begin)) return std::nullopt;
    return out;
}

// Whether kept data would be damaged: it shares bytes with a taken-out item,
// or lies inside `meta`, whose bytes are rewritten.
bool KeptDataIsSafe(const HeifMeta& meta, const Edit& edit, const std::vector<Range>& zeroed, size_t fileSize) {
    // Returns true when every kept item in this file can be placed and stays clear of the removed
    // bytes and of `meta`. False makes Rewrite give up.
    const Range metaRange{meta.box.begin, meta.box.end};
    for (const ItemLocation& item : meta.locations.items) {
        // These have no bytes of their own in this file: they are going away, lie in another file
        // or are built from another item.
        if (Removed(edit, item.id) || item.dataReference != 0 || item.method == 2) continue;
        // Data "to the end of the file" would take in an `mdat` added there.
        if (!edit.added.empty() && item.method == 0 &&
            std::any_of(item.extents.begin(), item.extents.end(), [](const Extent& e) { return e.length == 0; }))
            return false;
        const std::optional<std::vector<Range>> ranges = ItemRanges(meta, item, fileSize);
        if (!ranges) return false;
        for (const Range& range : *ranges) {
            // Tested for file offsets alone: an `idat` item always lies inside `meta`, and its
            // payload is carried over.
            if (item.method == 0 && range.Overlaps(metaRange)) return false;
            for (const Range& gone : zeroed)
                if (range.Overlaps(gone)) return false;
        }
    }
    return true;
}

// Whether a kept item refers to one taken out (a grid's tile, an alpha
// plane): taking it out would damage the picture.
bool KeptItemsNeedRemoved(const HeifMeta& meta, const Edit& edit) {
    // A reference from a removed item to a kept one is harmless and is the usual case: the
    // metadata describes the picture.
    return std::any_of(meta.references.list.begin(), meta.references.list.end(), [&](const Reference& reference) {
        return !Removed(edit, reference.from) &&
               std::any_of(reference.to.begin(), reference.to.end(), [&](uint32_t id) { return Removed(edit, id); });
    });
}

// The byte ranges of the items taken out; nothing when one cannot be placed.
std::optional<std::vector<Range>> RemovedRanges(const HeifMeta& meta, const Edit& edit, size_t fileSize) {
    // Covers data in `idat` as well as in the file, since both are to be zeroed, even where the
    // bytes can't be cut out.
    std::vector<Range> zeroed;
    for (uint32_t id : edit.removed) {
        const ItemLocation* item = LocationOf(meta, id);
        // An item listed without a location has no data to clear; its entries elsewhere are still
        // removed.
        if (!item) continue;
        const std::optional<std::vector<Range>> ranges = ItemRanges(meta, *item, fileSize);
        if (!ranges) return std::nullopt;
        zeroed.insert(zeroed.end(), ranges->begin(), ranges->end());
    }
    return zeroed;
}

// The taken-out data that can go from the file: its ranges lying wholly in a
// top-level `mdat` box's payload, sorted and merged.
std::vector<Range> CutRanges(const HeifMeta& meta, const std::vector<Range>& removed) {
    std::vector<Range> cuts;
    for (const Range& range : removed) {
        const bool inMdat = std::any_of(meta.top.begin(), meta.top.end(), [&](const Box& box) {
            // The payload is the lower bound, so a range that reaches into the box's header is not
            // cut and is zeroed instead.
            return box.type == kMdat && box.payload <= range.begin && range.end <= box.end;
        });
        if (inMdat && range.begin < range.end) cuts.push_back(range);
    }
    // Merging looks at the last range alone, so the ranges must come in order of their start.
    std::sort(cuts.begin(), cuts.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::vector<Range> merged;
    for (const Range& range : cuts) {
        // [100, 200), [150, 250) and [250, 300) become [100, 300). Cuts from two `mdat` boxes
        // can't merge, as the second box's header lies between the payloads.
        if (!merged.empty() && range.begin <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, range.end);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

// The removed data placed by file offset. Data in `idat` is left out because `meta` is rebuilt
// separately and keeps its `idat` whole.
std::vector<Range> MethodZeroRanges(const HeifMeta& meta, const Edit& edit, size_t fileSize) {
    std::vector<Range> ranges;
    for (uint32_t id : edit.removed) {
        const ItemLocation* item = LocationOf(meta, id);
        if (!item || item->method != 0) continue;
        if (const std::optional<std::vector<Range>> found = ItemRanges(meta, *item, fileSize))
            ranges.insert(ranges.end(), found->begin(), found->end());
    }
    return ranges;
}

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes, size_t begin, size_t end) {
    out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(begin), bytes.begin() + static_cast<ptrdiff_t>(end));
}

// A top-level box without the cut ranges inside it, its size field following.
void AppendWithoutCuts(std::vector<uint8_t>& out, std::span<const uint8_t> file, const Box& box,
                       const std::vector<Range>& cuts) {
    // Remembered because the header is copied with its old size, which is corrected once the
    // removed bytes have been counted.
    const size_t header = out.size();
    Append(out, file, box.begin, box.payload);
    size_t at = box.payload, removed = 0;
    for (const Range& range : cuts) {
        // Each merged cut lies in a single `mdat`, so one that is not wholly inside this box
        // belongs to another.
        if (range.begin < box.payload || range.end > box.end) continue;
        Append(out, file, at, range.begin);
        at = range.end;
        removed += range.end - range.begin;
    }
    Append(out, file, at, box.end);
    const uint64_t size = box.Size() - removed;
    std::vector<uint8_t> field;
    iso::Writer writer(field);
    const uint32_t stated = static_cast<uint32_t>(iso::Reader(file, box.begin).U32());
    // A stated size of 1 means that the real one is a 64-bit number after the size and type, 8
    // bytes into the box. The header keeps its form even if the new size would fit 32 bits.
    if (stated == 1) {
        writer.Unsigned(size, 8);
        // A size of 0 means "to the end of the file" and stays true after the cuts, so it is left
        // alone.
        std::copy(field.begin(), field.end(), out.begin() + static_cast<ptrdiff_t>(header + 8));
    } else if (stated != 0) {
        writer.Unsigned(size, 4);
        std::copy(field.begin(), field.end(), out.begin() + static_cast<ptrdiff_t>(header));
    }
}

// The file's boxes again, `meta` replaced (and followed by `padding`), the
// cuts taken out of the `mdat` boxes.
std::vector<uint8_t> Assembled(std::span<const uint8_t> file, const HeifMeta& meta, const Edit& edit,
                               const std::vector<uint8_t>& newMeta, const std::vector<uint8_t>& padding) {
    std::vector<uint8_t> out;
    out.reserve(file.size() + newMeta.size() + padding.size());
    for (const Box& box : meta.top) {
        // Boxes are told apart by where they begin. The padding goes directly after `meta`, so
        // that the boxes behind it keep their old positions.
        if (box.begin == meta.box.begin) {
            out.insert(out.end(), newMeta.begin(), newMeta.end());
            out.insert(out.end(), padding.begin(), padding.end());
        } else if (box.type == kMdat) {
            AppendWithoutCuts(out, file, box, edit.cuts);
        } else {
            Append(out, file, box.begin, box.end);
        }
    }
    return out;
}

// The size after the edit of the file's last box when it is an `mdat` that
// can grow by `bytes` (its size field, unless it runs to the end, holds the
// new size): new items' data goes there rather than into a box of its own.
std::optional<size_t> GrowableLastMdat(std::span<const uint8_t> file, const HeifMeta& meta, const Edit& edit,
                                       size_t bytes) {
    if (meta.top.empty() || meta.top.back().type != kMdat) return std::nullopt;
    const Box& last = meta.top.back();
    const uint32_t stated = static_cast<uint32_t>(iso::Reader(file, last.begin).U32());
    // A box with a 64-bit size is turned down because GrowSizeField changes the 32-bit field. The
    // fit is tested with the size before the cuts, which can only be too strict.
    if (stated == 1 || (stated != 0 && !iso::FitsWidth(uint64_t{last.Size()} + bytes, 4))) return std::nullopt;
    size_t size = last.Size();
    // The caller subtracts this size from the output's length to find where the box starts, so it
    // must count the box as it is after the cuts and before the new data.
    for (const Range& range : edit.cuts)
        if (range.begin >= last.payload && range.end <= last.end) size -= range.end - range.begin;
    return size;
}

// Adds `bytes` to the size field of the box at `at` (nothing for size 0).
void GrowSizeField(std::vector<uint8_t>& out, size_t at, size_t bytes) {
    const uint64_t stated = iso::Reader(out, at).U32();
    if (stated == 0) return;
    std::vector<uint8_t> field;
    // The sum fits 32 bits because GrowableLastMdat tested a size at least as large.
    iso::Writer(field).U32(static_cast<uint32_t>(stated + bytes));
    std::copy(field.begin(), field.end(), out.begin() + static_cast<ptrdiff_t>(at));
}

// The file with `edit` made: the meta box rewritten, taken-out data cut out
// of `mdat` (or zeroed where it cannot go), every kept item's data found where
// it moved; where nothing may move (a movie's offsets), taken-out data zeroed
// and a `free` box keeping the layout. New items' data goes into an `mdat`
// at the end.
std::optional<std::vector<uint8_t>> Rewrite(std::span<const uint8_t> file, const HeifMeta& meta, Edit edit) {
    // All refusals that depend on the items come first, before any bytes are copied or changed.
    if (meta.primary && Removed(edit, *meta.primary)) return std::nullopt;
    if (KeptItemsNeedRemoved(meta, edit)) return std::nullopt;
    const std::optional<std::vector<Range>> zeroed = RemovedRanges(meta, edit, file.size());
    if (!zeroed || !KeptDataIsSafe(meta, edit, *zeroed, file.size())) return std::nullopt;
    // The copy has the same length as the input, so every position in `meta` holds for it too.
    // Zeroing here covers removed data that is not cut out later.
    std::vector<uint8_t> work(file.begin(), file.end());
    for (const Range& range : *zeroed)
        std::fill(work.begin() + static_cast<ptrdiff_t>(range.begin), work.begin() + static_cast<ptrdiff_t>(range.end),
                  uint8_t{0});
    // A movie's sample tables hold file offsets that this code does not rewrite, so with a `moov`
    // present nothing outside `meta` may move and no cuts are made.
    edit.relocate = !meta.movie;
    if (edit.relocate) edit.cuts = CutRanges(meta, MethodZeroRanges(meta, edit, file.size()));
    edit.metaEnd = meta.box.end;

    // The fields' widths do not depend on their values: a first pass gives the size.
    const std::optional<std::vector<uint8_t>> sized = EditedMeta(work, meta, edit);
    if (!sized) return std::nullopt;
    // Signed, since `meta` shrinks when items go and grows when they are added.
    const int64_t growth = static_cast<int64_t>(sized->size()) - static_cast<int64_t>(meta.box.Size());
    std::vector<uint8_t> padding;
    if (edit.relocate) {
        edit.growth = growth;
    } else if (growth != 0) {
        // The space left over is filled by a `free` box, whose header takes 8 bytes. A growth of
        // -40 gives 32 payload bytes, while -5 leaves too little room and a larger `meta` can't be
        // absorbed at all.
        if (growth > -8 || !edit.added.empty()) return std::nullopt;
        iso::AppendBox(padding, kFree, std::vector<uint8_t>(static_cast<size_t>(-growth) - 8));
    }

    size_t cut = 0;
    for (const Range& range : edit.cuts) cut += range.end - range.begin;
    std::vector<uint8_t> payload;
    for (const NewItem& item : edit.added) payload.insert(payload.end(), item.data.begin(), item.data.end());
    const std::optional<size_t> lastMdat =
        payload.empty() ? std::nullopt : GrowableLastMdat(work, meta, edit, payload.size());
    // The output's length before any new data. With 10000 bytes, 500 cut and a growth of 60, this
    // is 9560.
    uint64_t at = work.size() - cut + static_cast<uint64_t>(edit.growth);
    // The first item then starts after the new box's header, at 9568 in that example; in a grown
    // last `mdat` it starts at 9560 itself. The header size has to agree with what AppendBox
    // writes.
    if (!lastMdat) at += iso::FitsWidth(payload.size() + 8, 4) ? 8 : 16;  // a new `mdat`'s header
    // The offsets follow the order in which `payload` was joined, one item straight after the
    // other.
    for (NewItem& item : edit.added) {
        item.offset = at;
        at += item.data.size();
    }
    const std::optional<std::vector<uint8_t>> edited = EditedMeta(work, meta, edit);
    // All positions were worked out from the first pass's size; a different size now would make
    // every shifted offset wrong.
    if (!edited || edited->size() != sized->size()) return std::nullopt;

    std::vector<uint8_t> out = Assembled(work, meta, edit, *edited, padding);
    if (lastMdat) {
        // Done before the payload is appended, while the box is still the last thing in `out` and
        // its start can be counted back from the end.
        GrowSizeField(out, out.size() - *lastMdat, payload.size());
        out.insert(out.end(), payload.begin(), payload.end());
    } else if (!payload.empty()) {
        iso::AppendBox(out, kMdat, payload);
    }
    return out;
}

// Each identifier once, even if the item list repeats it, so that its data is not gathered twice.
std::vector<uint32_t> MetadataItemIds(const HeifMeta& meta) {
    std::vector<uint32_t> ids;
    for (const ItemInfo& item : meta.items)
        if (IsMetadataItem(item) && std::find(ids.begin(), ids.end(), item.id) == ids.end()) ids.push_back(item.id);
    return ids;
}

// Looks through the locations too: an identifier there may have no item entry, and a new item
// using it would be given that data.
uint32_t LargestItemId(const HeifMeta& meta) {
    uint32_t largest = 0;
    for (const ItemInfo& item : meta.items) largest = std::max(largest, item.id);
    for (const ItemLocation& item : meta.locations.items) largest = std::max(largest, item.id);
    return largest;
}

}  // namespace

// Needs `ftyp` as the first box, lying wholly in the file. The minimum of 16 bytes covers size,
// type, major brand and minor version, and also rules out the special sizes 0 and 1.
bool IsHeifFile(std::span<const uint8_t> file) {
    iso::Reader reader(file);
    const uint32_t size = reader.U32();
    if (reader.U32() != kFtyp || !reader.Ok() || size < 16 || size > file.size()) return false;
    const auto heif = [](uint32_t brand) { return std::find(std::begin(kHeifBrands), std::end(kHeifBrands), brand); };
    if (heif(reader.U32()) != std::end(kHeifBrands)) return true;
    reader.U32();  // minor version
    // Compatible brands fill the rest of the box: one of 24 bytes has two, at 16 and 20.
    while (reader.At() + 4 <= size)
        if (heif(reader.U32()) != std::end(kHeifBrands)) return true;
    return false;
}

// Returns the first non-empty Exif and XMP data. An item whose data can't be placed is passed over
// and a later one may still serve; an unreadable file gives empty fields.
PictureMetadata HeifMetadata(std::span<const uint8_t> file) {
    PictureMetadata found;
    const std::optional<HeifMeta> meta = ReadMeta(file);
    if (!meta) return found;
    for (const ItemInfo& item : meta->items) {
        const bool exifItem = item.type == kExif && found.exif.empty();
        const bool xmpItem = IsXmpItem(item) && found.xmp.empty();
        if (!exifItem && !xmpItem) continue;
        std::optional<std::vector<uint8_t>> data = ItemData(file, *meta, item.id);
        if (!data) continue;
        if (exifItem) found.exif = iso::TiffOfExifPayload(*data);
        if (xmpItem) found.xmp = std::move(*data);
    }
    return found;
}

// Nothing means that the file could not be read or edited without harm. A file without metadata
// items comes back as an unchanged copy, so callers can tell "nothing to do" from failure.
std::optional<std::vector<uint8_t>> HeifWithoutMetadata(std::span<const uint8_t> file) {
    const std::optional<HeifMeta> meta = ReadMeta(file);
    if (!meta) return std::nullopt;
    Edit edit;
    edit.removed = MetadataItemIds(*meta);
    if (edit.removed.empty()) return std::vector<uint8_t>(file.begin(), file.end());
    return Rewrite(file, *meta, std::move(edit));
}

// Replaces the metadata as a whole: the old items go first, even if only one kind is given, and
// the new ones are added in a second rewrite.
std::optional<std::vector<uint8_t>> HeifWithMetadata(std::span<const uint8_t> file, const PictureMetadata& metadata) {
    const std::optional<std::vector<uint8_t>> stripped = HeifWithoutMetadata(file);
    if (!stripped) return std::nullopt;
    if (metadata.exif.empty() && metadata.xmp.empty()) return stripped;
    // Read again because the first rewrite may have moved the boxes and changed the tables.
    const std::optional<HeifMeta> meta = ReadMeta(*stripped);
    // New items need a primary item to refer to and tables to be listed in; these are not created
    // here.
    if (!meta || !meta->primary || !iso::Find(meta->children, kIinf) || !iso::Find(meta->children, kIloc))
        return std::nullopt;
    Edit edit;
    uint32_t id = LargestItemId(*meta);
    if (!metadata.exif.empty()) {
        // One more would wrap round to 0. With 49 as the largest identifier, Exif gets 50 and XMP
        // 51.
        if (id == UINT32_MAX) return std::nullopt;
        edit.added.push_back({++id, kExif, "", "", iso::ExifPayload(metadata.exif), 0});
    }
    if (!metadata.xmp.empty()) {
        if (id == UINT32_MAX) return std::nullopt;
        edit.added.push_back({++id, kMime, "", kXmpContentType, metadata.xmp, 0});
    }
    return Rewrite(*stripped, *meta, std::move(edit));
}

}  // namespace tamblor
