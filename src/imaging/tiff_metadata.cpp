#include "imaging/tiff_metadata.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/exif_structure.h"

namespace tamblor {

namespace {

using exif::TiffBytes;

constexpr uint16_t kTagExifDirectory = 0x8769;
constexpr uint16_t kTagGpsDirectory = 0x8825;
constexpr uint16_t kTagInteroperabilityDirectory = 0xA005;
constexpr uint16_t kTagXmp = 700;
constexpr uint16_t kDescriptiveTags[] = {0x010E, 0x010F, 0x0110, 0x0112, 0x0131, 0x0132, 0x013B, 0x8298};
constexpr uint16_t kTypeIfd = 13;

// Bytes of one value of a TIFF field type; 0 for an unknown type.
size_t TypeSize(uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
        case 3:
        case 8:
            return 2;  // SHORT, SSHORT
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;  // LONG, SLONG, FLOAT, IFD
        case 5:
        case 10:
        case 12:
            return 8;  // RATIONAL, SRATIONAL, DOUBLE
        default:
            return 0;
    }
}

// A field of a directory: its value's bytes as stored (in the file's byte
// order), or the directory it points to.
struct Field {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> value;
    std::vector<Field> directory;
    bool pointer = false;
};

// Reads directories of the file, within a budget of value bytes (values may
// overlap, so the file's size alone does not bound what they add up to).
class DirectoryReader {
  public:
    DirectoryReader(std::span<const uint8_t> file, bool little) : file_(file), bytes_(file, little) {}

    // The entries of the directory at `at` whose tag `wanted` accepts; none
    // when the directory does not lie in the file.
    template <typename Wanted>
    std::vector<Field> Read(size_t at, Wanted wanted) {
        std::vector<Field> fields;
        if (at < 8 || at > file_.size() - 2) return fields;
        const size_t stated = bytes_.U16(at);
        const size_t count = std::min(stated, (file_.size() - at - 2) / exif::kEntrySize);
        for (size_t i = 0; i < count; ++i) {
            const size_t entry = at + 2 + exif::kEntrySize * i;
            const uint16_t tag = bytes_.U16(entry);
            if (!wanted(tag)) continue;
            if (std::optional<Field> field = ReadField(entry)) fields.push_back(std::move(*field));
        }
        return fields;
    }

    std::optional<Field> ReadField(size_t entry) {
        Field field;
        field.tag = bytes_.U16(entry);
        field.type = bytes_.U16(entry + 2);
        field.count = bytes_.U32(entry + 4);
        const size_t unit = TypeSize(field.type);
        if (unit == 0) return std::nullopt;
        const uint64_t size = uint64_t{field.count} * unit;
        if (size > budget_) return std::nullopt;
        size_t at = entry + 8;
        if (size > 4) {
            at = bytes_.U32(entry + 8);
            if (at > file_.size() || size > file_.size() - at) return std::nullopt;
        }
        budget_ -= static_cast<size_t>(size);
        field.value.assign(file_.begin() + static_cast<ptrdiff_t>(at),
                           file_.begin() + static_cast<ptrdiff_t>(at + size));
        return field;
    }

    // The directory a pointer field names, read with `wanted`; none when the
    // pointer is not one LONG or IFD.
    template <typename Wanted>
    std::optional<Field> Directory(const Field& pointer, Wanted wanted) {
        if ((pointer.type != exif::kTypeLong && pointer.type != kTypeIfd) || pointer.count != 1) return std::nullopt;
        const TiffBytes value(pointer.value, bytes_.Little());
        Field field = pointer;
        field.type = exif::kTypeLong;
        field.value.clear();
        field.pointer = true;
        field.directory = Read(value.U32(0), wanted);
        if (field.directory.empty()) return std::nullopt;
        return field;
    }

  private:
    std::span<const uint8_t> file_;
    TiffBytes bytes_;
    size_t budget_ = file_.size();
};

// Appends a directory of `fields` (sorted by tag), then its values, then the
// directories its pointers name; returns where it begins.
size_t AppendDirectory(std::vector<uint8_t>& out, bool little, std::vector<Field> fields) {
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
    if (out.size() & 1) out.push_back(0);
    const size_t at = out.size();
    out.resize(at + 2 + exif::kEntrySize * fields.size() + 4, 0);
    exif::PutU16(out.data() + at, static_cast<uint16_t>(fields.size()), little);
    for (size_t i = 0; i < fields.size(); ++i) {
        const size_t entry = at + 2 + exif::kEntrySize * i;
        const Field& field = fields[i];
        exif::PutU16(out.data() + entry, field.tag, little);
        exif::PutU16(out.data() + entry + 2, field.type, little);
        exif::PutU32(out.data() + entry + 4, field.count, little);
        if (field.pointer) continue;
        if (field.value.size() <= 4) {
            std::copy(field.value.begin(), field.value.end(), out.begin() + static_cast<ptrdiff_t>(entry + 8));
            continue;
        }
        if (out.size() & 1) out.push_back(0);
        exif::PutU32(out.data() + entry + 8, static_cast<uint32_t>(out.size()), little);
        out.insert(out.end(), field.value.begin(), field.value.end());
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i].pointer) continue;
        const size_t child = AppendDirectory(out, little, std::move(fields[i].directory));
        exif::PutU32(out.data() + at + 2 + exif::kEntrySize * i + 8, static_cast<uint32_t>(child), little);
    }
    return at;
}

bool IsDescriptiveTag(uint16_t tag) {
    return std::find(std::begin(kDescriptiveTags), std::end(kDescriptiveTags), tag) != std::end(kDescriptiveTags) ||
           tag == kTagExifDirectory || tag == kTagGpsDirectory || tag == kTagXmp;
}

// IFD0's fields for the output, its Exif and GPS pointers followed.
std::vector<Field> OutputFields(DirectoryReader& reader, std::vector<Field> ifd0) {
    std::vector<Field> fields;
    const auto any = [](uint16_t) { return true; };
    const auto exifTags = [](uint16_t tag) { return tag != kTagGpsDirectory && tag != kTagExifDirectory; };
    for (Field& field : ifd0) {
        if (field.tag == kTagXmp) continue;
        if (field.tag == kTagGpsDirectory) {
            if (std::optional<Field> gps = reader.Directory(field, any)) fields.push_back(std::move(*gps));
            continue;
        }
        if (field.tag != kTagExifDirectory) {
            fields.push_back(std::move(field));
            continue;
        }
        std::optional<Field> exifDirectory = reader.Directory(field, exifTags);
        if (!exifDirectory) continue;
        std::vector<Field> kept;
        for (Field& inner : exifDirectory->directory) {
            if (inner.tag != kTagInteroperabilityDirectory) {
                kept.push_back(std::move(inner));
            } else if (std::optional<Field> interoperability = reader.Directory(inner, any)) {
                kept.push_back(std::move(*interoperability));
            }
        }
        exifDirectory->directory = std::move(kept);
        fields.push_back(std::move(*exifDirectory));
    }
    return fields;
}

}  // namespace

bool IsTiffFile(std::span<const uint8_t> file) {
    if (file.size() < 8) return false;
    static constexpr uint8_t kLittle[] = {'I', 'I', 42, 0}, kBig[] = {'M', 'M', 0, 42};
    return std::equal(kLittle, kLittle + 4, file.begin()) || std::equal(kBig, kBig + 4, file.begin());
}

PictureMetadata TiffMetadata(std::span<const uint8_t> file) {
    PictureMetadata found;
    if (!IsTiffFile(file)) return found;
    const bool little = file[0] == 'I';
    DirectoryReader reader(file, little);
    std::vector<Field> ifd0 = reader.Read(TiffBytes(file, little).U32(4), IsDescriptiveTag);
    for (const Field& field : ifd0)
        if (field.tag == kTagXmp && (field.type == 1 || field.type == 7)) found.xmp = field.value;
    std::vector<Field> fields = OutputFields(reader, std::move(ifd0));
    if (fields.empty()) return found;
    found.exif = {static_cast<uint8_t>(little ? 'I' : 'M'), static_cast<uint8_t>(little ? 'I' : 'M'), 0, 0, 0, 0, 0, 0};
    exif::PutU16(found.exif.data() + 2, 42, little);
    exif::PutU32(found.exif.data() + 4, 8, little);
    AppendDirectory(found.exif, little, std::move(fields));
    return found;
}

}  // namespace tamblor
