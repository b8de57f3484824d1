/*
 * Decodes Targa files of mapped, true-colour and gray types into a 32-bit bitmap. Decode follows
 * the file's own order with one cursor: header, image ID, colour map, pixels, so each part must be
 * read or skipped before the next. StoredPixels first yields the pixels as plain bytes in file
 * order, whether raw or run-length coded; a single loop then converts each one and places it
 * according to the origin corner. AlphaOf looks at the end of the file, apart from the cursor, to
 * settle what the alpha bytes mean.
 */
#include "formats/targa_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/checked_size.h"

namespace tamblor {
namespace {

constexpr const char* kFormat = "Targa";
constexpr size_t kHeaderSize = 18;

enum class Kind { Mapped, TrueColour, Gray };

struct Header {
    uint8_t idLength, colourMapType, imageType;
    uint16_t mapFirst, mapLength;
    uint8_t mapEntryBits;
    uint16_t width, height;
    uint8_t bits, descriptor;

    // Run-length types are the raw types plus 8, so the low three bits give the kind: 10 & 7 = 2
    // is true colour. Whatever is neither 1 nor 2 counts as gray, so the answer means something
    // only once KnownType has accepted the type.
    Kind kind() const {
        return (imageType & 7) == 1 ? Kind::Mapped : (imageType & 7) == 2 ? Kind::TrueColour : Kind::Gray;
    }
    bool rle() const { return imageType >= 9; }
    bool topDown() const { return descriptor & 0x20; }
    bool rightToLeft() const { return descriptor & 0x10; }
    int attributeBits() const { return descriptor & 0x0F; }
    // Rounds up to whole bytes: 15 bits take (15 + 7) / 8 = 2.
    size_t bytesPerPixel() const { return (bits + 7u) / 8u; }
};

// The values are matched to the members of Header by position, so both orders must change
// together. Bytes 8 to 11 are not used.
Header ParseHeader(const uint8_t* p) {
    return Header{p[0],  p[1], p[2], LoadU16LE(p + 3), LoadU16LE(p + 5), p[7], LoadU16LE(p + 12), LoadU16LE(p + 14),
                  p[16], p[17]};
}

bool KnownType(uint8_t type) { return type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11; }

bool DepthFits(const Header& h) {
    switch (h.kind()) {
        case Kind::Mapped:
            return (h.bits == 8 || h.bits == 16) && h.colourMapType == 1;
        case Kind::TrueColour:
            return h.bits == 15 || h.bits == 16 || h.bits == 24 || h.bits == 32;
        case Kind::Gray:
            return h.bits == 8 || h.bits == 16;
    }
    return false;
}

bool MapEntryFits(uint8_t bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

void Validate(const Header& h) {
    if (h.imageType == 0) ThrowDamaged(kFormat, "it holds no picture (image type 0)");
    // Must precede DepthFits, whose kind() would take an unknown type such as 12 for gray.
    if (!KnownType(h.imageType)) ThrowDamaged(kFormat, "unknown image type " + std::to_string(h.imageType));
    if (h.colourMapType > 1) ThrowDamaged(kFormat, "unknown colour map type " + std::to_string(h.colourMapType));
    if (!DepthFits(h))
        ThrowDamaged(kFormat, std::to_string(h.bits) + " bits per pixel do not fit image type " +
                                  std::to_string(h.imageType) +
                                  (h.kind() == Kind::Mapped && h.colourMapType != 1 ? " without a colour map" : ""));
    if (h.colourMapType == 1 && !MapEntryFits(h.mapEntryBits))
        ThrowDamaged(kFormat, "colour map entries of " + std::to_string(h.mapEntryBits) + " bits");
    // Only mapped pictures need entries; for other types an empty map is simply skipped.
    if (h.kind() == Kind::Mapped && h.mapLength == 0) ThrowDamaged(kFormat, "the colour map is empty");
    ValidateImageDimensions(h.width, h.height, "the Targa file");
}

// Whether 32-bit pixels carry alpha: the attribute bits of the header say
// so, unless a Targa 2.0 extension area says the alpha is undefined (types
// 0 to 2). Type 4 is premultiplied alpha.
enum class Alpha { None, Straight, Premultiplied };

Alpha AlphaOf(const Header& h, std::span<const uint8_t> file) {
    if (h.attributeBits() == 0) return Alpha::None;
    static const char kSignature[] = "TRUEVISION-XFILE.";  // 18 bytes with its NUL
    // The footer is the last 26 bytes: the extension offset comes first and the signature fills
    // the final 18.
    if (file.size() >= kHeaderSize + 26 && std::memcmp(file.data() + file.size() - 18, kSignature, 18) == 0) {
        const size_t extension = LoadU32LE(file.data() + file.size() - 26);
        // The alpha type is byte 494 of the extension area, so 495 bytes must fit before the
        // footer. In a 1000-byte file the footer starts at 974, and the last offset accepted is
        // 479, with the type at 973. An offset that does not fit is ignored and the attribute bits
        // decide.
        if (extension != 0 && extension <= file.size() - 26 && file.size() - 26 - extension >= 495) {
            const uint8_t type = file[extension + 494];
            if (type <= 2) return Alpha::None;
            if (type == 4) return Alpha::Premultiplied;
        }
    }
    return Alpha::Straight;
}

// A 15/16-bit value as 5-5-5 (the top bit, an alpha or overlay bit, is not used).
void Put555(uint8_t* out, uint16_t v) {
    // Red is in the high bits: 0x7C00 has red 31, which scales to 255, and no green or blue.
    PutPixel(out, ScaleToByte((v >> 10) & 31, 31), ScaleToByte((v >> 5) & 31, 31), ScaleToByte(v & 31, 31));
}

// The colour map: colours through PaletteLookup, alpha alongside. An index
// outside the map (below its first entry or past its last) is opaque black.
struct ColourMap {
    PaletteLookup colours;
    std::vector<uint8_t> alpha;
    uint32_t first = 0;

    void Put(uint8_t* out, uint32_t index) const {
        // With first = 10, index 3 becomes 4294967289, which the size test below treats like any
        // index past the end.
        const uint32_t entry = index - first;  // wraps past the map below `first`
        PutPixel(out, colours[entry]);
        out[3] = entry < alpha.size() ? alpha[entry] : 255;
    }
};

// Keeps colours and alpha the same length, one of each per entry, since Put uses one index for
// both. Entries of 15 and 16 bits go through Put555 and ignore useAlpha.
ColourMap ReadColourMap(ByteCursor& cursor, const Header& h, bool useAlpha) {
    ColourMap map;
    map.first = h.mapFirst;
    const size_t entryBytes = (h.mapEntryBits + 7u) / 8u;
    const uint8_t* p = cursor.Take(entryBytes * h.mapLength, "colour map");
    uint8_t pixel[4];
    for (int i = 0; i < h.mapLength; ++i, p += entryBytes) {
        if (entryBytes == 2) {
            Put555(pixel, LoadU16LE(p));
        } else {
            PutPixel(pixel, p[2], p[1], p[0], entryBytes == 4 && useAlpha ? p[3] : 255);
        }
        map.colours.Add(pixel[2], pixel[1], pixel[0]);
        map.alpha.push_back(pixel[3]);
    }
    return map;
}

// The pixels as stored, one after another: copied from a raw file, or
// expanded from run-length packets. Runs may cross rows (many writers do
// this); a run past the last pixel is an error.
std::vector<uint8_t> StoredPixels(ByteCursor& cursor, const Header& h) {
    const size_t bpp = h.bytesPerPixel();
    const size_t count = static_cast<size_t>(h.width) * h.height;
    // Bounds the byte count before it is used to take or allocate anything.
    CheckedMul(count, bpp, kMaxImageBytes, "the Targa file");
    if (!h.rle()) {
        const uint8_t* p = cursor.Take(count * bpp, "pixels");
        return std::vector<uint8_t>(p, p + count * bpp);
    }
    // A packet codes at most 128 pixels in 1 + bpp bytes: refuse a file too
    // short to hold the picture before allocating it.
    if ((count + 127) / 128 * (1 + bpp) > cursor.Remaining()) cursor.EndsEarly("run-length data");
    std::vector<uint8_t> out(count * bpp);
    size_t done = 0;
    while (done < count) {
        const uint8_t packet = cursor.U8("run-length data");
        // The low seven bits hold the count less one: 0x84 repeats one pixel 5 times, 0x04 is
        // followed by 5 separate pixels.
        const size_t n = (packet & 0x7F) + 1u;
        // Covers both kinds of packet, so neither copy below can write past the end of out.
        if (n > count - done)
            ThrowDamaged(kFormat, "a run of " + std::to_string(n) + " pixels passes the end of the picture (" +
                                      std::to_string(count - done) + " pixels left)");
        if (packet & 0x80) {
            const uint8_t* value = cursor.Take(bpp, "run-length data");
            for (size_t i = 0; i < n; ++i) std::memcpy(out.data() + (done + i) * bpp, value, bpp);
        } else {
            std::memcpy(out.data() + done * bpp, cursor.Take(n * bpp, "run-length data"), n * bpp);
        }
        done += n;
    }
    return out;
}

void Unpremultiply(uint8_t* p) {
    // Alpha 0 would divide by zero, and 255 changes nothing.
    if (p[3] == 0 || p[3] == 255) return;
    // Rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A colour larger than its
    // alpha would exceed 255 and is capped.
    for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::min(255, (p[k] * 255 + p[3] / 2) / p[3]));
}

constexpr FormatExtension kExtensions[] = {{"tga", "Targa image", true},
                                           {"vst", "Targa image"},
                                           {"vda", "Targa image"},
                                           {"win", "Targa image"},
                                           {"icb", "Targa image"}};

}  // namespace

const FormatDescriptor kTargaFormat{.ClassName = "TTargaGraphic",
                                    .FormatName = kFormat,
                                    .Create = CreateGraphic<TTargaGraphic>,
                                    .Extensions = kExtensions};

DecodedPicture TTargaGraphic::Decode(std::span<const uint8_t> bytes) {
    ByteCursor cursor(bytes.data(), bytes.size(), kFormat);
    const Header h = ParseHeader(cursor.Take(kHeaderSize, "header"));
    Validate(h);
    // Only these layouts have a full alpha byte; 16-bit true colour is left out, as its top bit is
    // not used.
    const Alpha alpha =
        h.bits == 32 || (h.kind() == Kind::Gray && h.bits == 16) || (h.kind() == Kind::Mapped && h.mapEntryBits == 32)
            ? AlphaOf(h, bytes)
            : Alpha::None;
    const bool useAlpha = alpha != Alpha::None;
    cursor.Skip(h.idLength, "image ID");
    ColourMap map;
    if (h.colourMapType == 1) {
        // Even an unused map has to be passed over, or its entries would be read as pixels.
        if (h.kind() == Kind::Mapped)
            map = ReadColourMap(cursor, h, useAlpha);
        else
            cursor.Skip(h.mapLength * ((h.mapEntryBits + 7u) / 8u), "colour map");  // unused by this type
    }
    const std::vector<uint8_t> stored = StoredPixels(cursor, h);

    Bitmap pixels = NewReaderBitmap(h.width, h.height, kFormat);
    const size_t bpp = h.bytesPerPixel();
    const uint8_t* in = stored.data();
    // The input is read straight through; only the target position is mirrored. With the origin at
    // the bottom right, the first stored pixel goes to the last column of the last line.
    for (int r = 0; r < h.height; ++r) {
        uint8_t* row = pixels.ScanLine(h.topDown() ? r : h.height - 1 - r);
        for (int c = 0; c < h.width; ++c, in += bpp) {
            uint8_t* out = row + 4 * (h.rightToLeft() ? h.width - 1 - c : c);
            if (h.kind() == Kind::Mapped) {
                map.Put(out, bpp == 1 ? in[0] : LoadU16LE(in));
            } else if (h.kind() == Kind::Gray) {
                PutPixel(out, in[0], in[0], in[0], bpp == 2 && useAlpha ? in[1] : 255);
            } else if (bpp == 2) {
                Put555(out, LoadU16LE(in));
            } else {
                PutPixel(out, in[2], in[1], in[0], bpp == 4 && useAlpha ? in[3] : 255);
            }
            // Works on the finished pixel, so alpha from a colour map entry is handled like alpha
            // stored with the pixel.
            if (alpha == Alpha::Premultiplied) Unpremultiply(out);
        }
    }
    return {std::move(pixels), useAlpha, h.kind() == Kind::Mapped ? map.colours.Handle() : nullptr};
}

}  // namespace tamblor
