/*
 * Plays a Windows metafile into a bitmap. PlayWmf reads the optional placeable header and the
 * plain one, settles the picture size and the starting window, then steps through the records with
 * NextWmfRecord and lets WmfPlayer turn them into canvas calls. Without a placeable header,
 * FindWindow first makes a separate pass over the records to learn the size. Objects are selected
 * by slot number, and records that create them do not name a slot, so creations and deletions must
 * be played in file order to keep the numbers right.
 */
#include "formats/metafile/wmf_player.h"

#include <cairo.h>

#include <optional>
#include <string>

#include "formats/reader_support.h"
#include "formats/metafile/canvas.h"
#include "formats/metafile/record_types.h"

namespace tamblor::metafile {
namespace {

constexpr const char* kWmfFormat = "Windows metafile";

// The parameters of one record, read by 16-bit word index; a record too short
// for what its function needs is skipped.
class WmfParams {
  public:
    // The bytes start after the record's own size and function, so word 0 is the first parameter.
    WmfParams(const uint8_t* p, size_t bytes) : p_(p), bytes_(bytes) {}
    size_t Bytes() const { return bytes_; }
    // Takes a byte offset, while the readers below take a word index and double it. Text and
    // bitmaps are fetched through here directly.
    const uint8_t* At(size_t byteOffset, size_t count) const {
        if (byteOffset > bytes_ || count > bytes_ - byteOffset) throw ShortRecord{};
        return p_ + byteOffset;
    }
    int16_t S(size_t word) const { return static_cast<int16_t>(LoadU16LE(At(2 * word, 2))); }
    uint16_t U(size_t word) const { return LoadU16LE(At(2 * word, 2)); }
    uint32_t U32(size_t word) const { return LoadU32LE(At(2 * word, 4)); }
    Pt P(size_t word) const { return Pt{double(S(word)), double(S(word + 1))}; }    // x, y
    // Most records store their parameters last to first, so y comes before x. P is for point
    // arrays and text rectangles, which keep x first.
    Pt PYX(size_t word) const { return Pt{double(S(word + 1)), double(S(word))}; }  // y, x

  private:
    const uint8_t* p_;
    size_t bytes_;
};

// Reads `count` points of two words each, starting at word index `word`.
Points WmfPoints(const WmfParams& params, size_t word, size_t count) {
    if (count > kMaxPoints) throw ShortRecord{};
    // Checks the whole array before allocating, so an exaggerated count throws without using
    // memory.
    params.At(2 * word, 4 * count);
    Points pts(count);
    for (size_t i = 0; i < count; ++i) pts[i] = params.P(word + 2 * i);
    return pts;
}

struct WmfHeader {
    bool placeable = false;
    // Filled from the placeable header and meaningless without one. `inch` is the number of
    // logical units per inch.
    int left = 0, top = 0, right = 0, bottom = 0, inch = 0;
    size_t recordsStart = 0;
};

WmfHeader ReadWmfHeader(ByteCursor& cursor) {
    WmfHeader h;
    // Looks at the key without moving the cursor, so a file without it is still at byte 0 when the
    // plain header is taken below.
    if (cursor.Size() >= 4 && LoadU32LE(cursor.Data()) == kPlaceableKey) {
        const uint8_t* p = cursor.Take(22, "placeable header");
        h.placeable = true;
        h.left = static_cast<int16_t>(LoadU16LE(p + 6));
        h.top = static_cast<int16_t>(LoadU16LE(p + 8));
        h.right = static_cast<int16_t>(LoadU16LE(p + 10));
        h.bottom = static_cast<int16_t>(LoadU16LE(p + 12));
        h.inch = LoadU16LE(p + 14);
        // PlayWmf divides by this value to get the picture size.
        if (h.inch == 0) ThrowDamaged(kWmfFormat, "the placeable header gives 0 units per inch");
    }
    const uint8_t* p = cursor.Take(18, "header");
    const uint16_t type = LoadU16LE(p), headerWords = LoadU16LE(p + 2);
    if ((type != MEMORYMETAFILE && type != DISKMETAFILE) || headerWords != 9)
        ThrowDamaged(kWmfFormat, "no metafile header (type " + std::to_string(type) + ", header size " +
                                     std::to_string(headerWords) + " words)");
    // Byte 18 for a plain file, or 22 + 18 = 40 after a placeable header.
    h.recordsStart = cursor.Position();
    return h;
}

// A record's size and function, checked against the end of the file.
struct WmfRecord {
    uint16_t function = 0;
    size_t start = 0, size = 0;  // bytes
};
// Reads the record at `pos` and moves `pos` past it. Returns false at the exact end of the file,
// so a missing end record is accepted, and throws when a size cannot be right. Neither `pos` nor
// `record` changes unless the checks pass.
bool NextWmfRecord(const ByteCursor& cursor, size_t& pos, WmfRecord& record) {
    const size_t total = cursor.Size();
    if (pos == total) return false;
    if (total - pos < 6) ThrowDamaged(kWmfFormat, "the file ends inside a record");
    const uint32_t words = LoadU32LE(cursor.Data() + pos);
    // The size counts itself (two words) and the function (one word), so 3 is the smallest
    // possible. The limit also keeps a size of 0 from holding the loop in place.
    if (words < 3) ThrowDamaged(kWmfFormat, "a record of " + std::to_string(words) + " words");
    // Compares in words so that doubling an untrusted 32-bit number cannot overflow. With 11 bytes
    // left, at most 5 words fit.
    if (words > (total - pos) / 2)
        ThrowDamaged(kWmfFormat, "a record of " + std::to_string(words) + " words passes the end of the file");
    record.function = LoadU16LE(cursor.Data() + pos + 4);
    record.start = pos;
    record.size = static_cast<size_t>(words) * 2;
    pos += record.size;
    return true;
}

// Without a placeable header the window set by the records gives the size.
void FindWindow(const ByteCursor& cursor, size_t pos, Pt& origin, Pt& extent) {
    WmfRecord r;
    bool haveOrigin = false, haveExtent = false;
    for (uint64_t n = 0; n < kMaxRecords && NextWmfRecord(cursor, pos, r) && r.function != META_EOF; ++n) {
        // 6 bytes of size and function plus two words of parameters make 10. Skipping shorter
        // records matters here because no handler in this function or around its call in PlayWmf
        // catches ShortRecord.
        if (r.size < 10) continue;
        const WmfParams params(cursor.Data() + r.start + 6, r.size - 6);
        if (r.function == META_SETWINDOWORG && !haveOrigin) origin = params.PYX(0), haveOrigin = true;
        if (r.function == META_SETWINDOWEXT && !haveExtent) extent = params.PYX(0), haveExtent = true;
        // Stops early, so in most files just the first few records are walked twice.
        if (haveExtent && haveOrigin) return;
    }
    if (!haveExtent) ThrowDamaged(kWmfFormat, "neither a placeable header nor a window extent gives the picture size");
}

// Carries the borrowed canvas and the object slots across the records of one file.
class WmfPlayer {
  public:
    explicit WmfPlayer(Canvas& canvas) : canvas_(canvas) {}

    void Play(uint16_t function, const WmfParams& a) {
        DcState& dc = canvas_.Dc();
        switch (function) {
            case META_SAVEDC:
                canvas_.SaveDc();
                break;
            case META_RESTOREDC:
                // Signed, since a negative number counts back from the latest saved state.
                canvas_.RestoreDc(a.S(0));
                break;
            case META_SETBKCOLOR:
                dc.bkColour = Colour{a.U32(0) & 0xFFFFFF};
                break;
            case META_SETBKMODE:
                dc.bkMode = a.U(0);
                break;
            case META_SETMAPMODE:
                canvas_.SetMapMode(a.U(0));
                break;
            case META_SETPOLYFILLMODE:
                dc.polyFill = a.U(0);
                break;
            case META_SETTEXTALIGN:
                dc.textAlign = a.U(0);
                break;
            case META_SETTEXTCOLOR:
                dc.textColour = Colour{a.U32(0) & 0xFFFFFF};
                break;
            case META_SETWINDOWORG:
                // The parameters run backwards, y in word 0 and x in word 1, as they do in the
                // extent, offset and scale records below.
                dc.map.wox = a.S(1), dc.map.woy = a.S(0);
                break;
            case META_SETWINDOWEXT:
                dc.map.wex = a.S(1), dc.map.wey = a.S(0);
                break;
            case META_SETVIEWPORTORG:
                dc.map.vox = a.S(1), dc.map.voy = a.S(0);
                break;
            case META_SETVIEWPORTEXT:
                dc.map.vex = a.S(1), dc.map.vey = a.S(0);
                break;
            case META_OFFSETWINDOWORG:
                // Adds to the current origin instead of replacing it, so the result depends on the
                // records played before.
                dc.map.wox += a.S(1), dc.map.woy += a.S(0);
                break;
            case META_OFFSETVIEWPORTORG:
                dc.map.vox += a.S(1), dc.map.voy += a.S(0);
                break;
            case META_SCALEWINDOWEXT:
                Scale(dc.map.wex, dc.map.wey, a);
                break;
            case META_SCALEVIEWPORTEXT:
                Scale(dc.map.vex, dc.map.vey, a);
                break;
            case META_LINETO:
                canvas_.LineTo(a.PYX(0));
                break;
            case META_MOVETO:
                canvas_.MoveTo(a.PYX(0));
                break;
            case META_ELLIPSE:
                // Words 0 to 3 hold bottom, right, top, left; reading them from 3 down gives the
                // usual left, top, right, bottom. The rectangle and rounded rectangle follow the
                // same pattern.
                canvas_.Ellipse(a.S(3), a.S(2), a.S(1), a.S(0));
                break;
            case META_RECTANGLE:
                canvas_.Rectangle(a.S(3), a.S(2), a.S(1), a.S(0));
                break;
            case META_ARC:
                Arc(a, Canvas::ArcKind::kArc);
                break;
            case META_CHORD:
                Arc(a, Canvas::ArcKind::kChord);
                break;
            case META_PIE:
                Arc(a, Canvas::ArcKind::kPie);
                break;
            case META_ROUNDRECT:
                canvas_.RoundRect(a.S(5), a.S(4), a.S(3), a.S(2), a.S(1), a.S(0));
                break;
            case META_PATBLT:
                canvas_.PatBlt(a.S(5), a.S(4), a.S(3), a.S(2), a.U32(0));
                break;
            case META_SETPIXEL:
                // The colour fills words 0 and 1, which puts the point at word 2. The mask drops
                // the byte that is not red, green or blue.
                canvas_.SetPixel(a.PYX(2), Colour{a.U32(0) & 0xFFFFFF});
                break;
            case META_POLYGON:
                // Word 0 holds the number of points and the points follow from word 1.
                canvas_.Polygon(WmfPoints(a, 1, a.U(0)));
                break;
            case META_POLYLINE:
                canvas_.Polyline(WmfPoints(a, 1, a.U(0)));
                break;
            case META_POLYPOLYGON:
                PolyPolygon(a);
                break;
            case META_TEXTOUT:
                TextOut(a);
                break;
            case META_EXTTEXTOUT:
                ExtTextOut(a);
                break;
            case META_SELECTOBJECT:
                Select(a.U(0));
                break;
            case META_DELETEOBJECT:
                objects_.Delete(a.U(0));
                break;
            case META_CREATEPENINDIRECT:
                CreatePen(a);
                break;
            case META_CREATEBRUSHINDIRECT:
                CreateBrush(a);
                break;
            case META_CREATEFONTINDIRECT:
                CreateFont(a);
                break;
            case META_DIBCREATEPATTERNBRUSH:
                CreateDibPatternBrush(a);
                break;
            case META_CREATEPALETTE:
            case META_CREATEPATTERNBRUSH:
            case META_CREATEREGION:  // palette, pattern brush, region: slot only
            {
                GdiObject other;
                other.kind = GdiObject::kOther;
                // These objects are not drawn with, but they must occupy a slot. Without the
                // placeholder the next pen or brush would land one slot too early, and later
                // selections would pick the wrong object.
                objects_.AddToFreeSlot(other);
                break;
            }
            case META_DIBBITBLT:
                DibBitBlt(function, a);
                break;
            case META_DIBSTRETCHBLT:
                DibStretchBlt(function, a);
                break;
            case META_STRETCHDIB:
                StretchDib(a);
                break;
            default:
                break;  // records that draw nothing we keep, or that we do not play
        }
    }

  private:
    static void Scale(double& x, double& y, const WmfParams& a) {
        const int yDenom = a.S(0), yNum = a.S(1), xDenom = a.S(2), xNum = a.S(3);
        // Leaves both axes alone if either denominator is zero. Otherwise an extent of 300 with 1
        // over 2 becomes 150, computed in double so no fraction is lost.
        if (xDenom == 0 || yDenom == 0) return;
        x = x * xNum / xDenom, y = y * yNum / yDenom;
    }
    void Arc(const WmfParams& a, Canvas::ArcKind kind) {
        // From the end of the record backwards: the box in words 7 to 4, the start point in words
        // 3 and 2, the end point in words 1 and 0.
        canvas_.Arc(a.S(7), a.S(6), a.S(5), a.S(4), a.PYX(2), a.PYX(0), kind);
    }
    void PolyPolygon(const WmfParams& a) {
        const size_t count = a.U(0);
        std::vector<Points> polys;
        // The points begin after the polygon count and the table of point counts. For two polygons
        // of 3 and 4 points, the first starts at word 3 and the second at word 3 + 2 * 3 = 9.
        size_t word = 1 + count;
        a.At(2, 2 * count);
        uint64_t total = 0;
        for (size_t i = 0; i < count; ++i) {
            const size_t n = a.U(1 + i);
            total += n;
            // Limits the sum over the polygons, since WmfPoints limits just a single one.
            if (total > kMaxPoints) throw ShortRecord{};
            polys.push_back(WmfPoints(a, word, n));
            word += 2 * n;
        }
        canvas_.PolyPolygon(polys);
    }
    void TextOut(const WmfParams& a) {
        const size_t length = a.U(0);
        // Text is padded to whole words, and the position follows the padding. Five characters
        // take 3 words, so y is in word 4 and x in word 5.
        const size_t padded = (length + 1) / 2;
        const std::string text = Latin1ToUtf8(a.At(2, length), length);
        canvas_.Text(a.PYX(1 + padded), text, 0, nullptr);
    }
    void ExtTextOut(const WmfParams& a) {
        const Pt at = a.PYX(0);
        const size_t length = a.U(2);
        const uint32_t options = a.U(3);
        // Four words come before the text: y, x, length and options.
        size_t offset = 8;
        Pt rect[2];
        // The rectangle is present just when one of these options is set. It then takes 8 more
        // bytes and pushes the text from byte 8 to byte 16; misjudging this would read coordinates
        // as characters.
        const bool hasRect = (options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
        if (hasRect) {
            rect[0] = a.P(4), rect[1] = a.P(6);
            offset += 8;
        }
        const std::string text = Latin1ToUtf8(a.At(offset, length), length);
        canvas_.Text(at, text, options, hasRect ? rect : nullptr);
    }
    void Select(uint16_t index) {
        // An empty slot leaves the current selection unchanged.
        if (const GdiObject* object = objects_.Get(index)) canvas_.Select(*object);
    }
    void CreatePen(const WmfParams& a) {
        GdiObject o;
        o.kind = GdiObject::kPen;
        // The width is stored as a point, so word 2 holds an unused y and the colour starts at
        // word 3.
        o.pen = MakePen(a.U(0), a.S(1), a.U32(3));
        // The slot is chosen by the table, not by the record, so the order of creations and
        // deletions decides the number later selections use.
        objects_.AddToFreeSlot(o);
    }
    void CreateBrush(const WmfParams& a) {
        GdiObject o;
        o.kind = GdiObject::kBrush;
        o.brush = MakeBrush(a.U(0), a.U32(1));
        objects_.AddToFreeSlot(o);
    }
    void CreateFont(const WmfParams& a) {
        GdiObject o;
        o.kind = GdiObject::kFont;
        o.font.height = a.S(0);
        o.font.escapement = a.S(2);
        o.font.bold = a.S(4) >= 600;
        // Italic is the single byte after five words of height, width, escapement, orientation and
        // weight.
        o.font.italic = a.At(10, 1)[0] != 0;
        objects_.AddToFreeSlot(o);
    }
    void CreateDibPatternBrush(const WmfParams& a) {
        GdiObject o;
        o.kind = GdiObject::kBrush;
        std::optional<Bitmap> pattern;
        // Word 0 is the brush style and word 1 the colour usage, with the bitmap from byte 4.
        // Other styles and palette colours leave `pattern` empty.
        if (a.U(0) == 5 && a.U(1) != kPalColors && a.Bytes() > 4)  // BS_DIBPATTERNPT with RGB colours
            pattern = DecodeDib(a.At(4, a.Bytes() - 4), a.Bytes() - 4, nullptr, 0, kWmfFormat, canvas_.Work());
        o.brush = PatternBrush(pattern);
        // Reached with or without a pattern, so that the brush keeps its slot and the numbering of
        // later objects holds.
        objects_.AddToFreeSlot(o);
    }
    // The DIB that fills the rest of a record from byte `offset`.
    std::optional<Bitmap> Dib(const WmfParams& a, size_t offset) {
        if (offset >= a.Bytes()) return std::nullopt;
        // There is no separate pointer to the bits, because header and bits form one block here.
        // In an enhanced metafile they are two ranges with their own offsets.
        return DecodeDib(a.At(offset, a.Bytes() - offset), a.Bytes() - offset, nullptr, 0, kWmfFormat, canvas_.Work());
    }
    // The high byte of a function is its parameter count in words without a bitmap.
    static bool HasBitmap(uint16_t function, const WmfParams& a) { return a.Bytes() / 2 != (function >> 8u); }
    void DibBitBlt(uint16_t function, const WmfParams& a) {
        if (!HasBitmap(function, a)) {
            // Without a bitmap there is an extra unused word after the source position. It moves
            // the rectangle up by one: x is in word 8 here and in word 7 below.
            canvas_.PatBlt(a.S(8), a.S(7), a.S(6), a.S(5), a.U32(0));
            return;
        }
        const uint32_t rop = a.U32(0);
        const double sy = a.S(2), sx = a.S(3), h = a.S(4), w = a.S(5), y = a.S(6), x = a.S(7);
        // The eight parameter words end at byte 16, where the bitmap starts. The source size
        // equals the destination size, as this record does not stretch.
        if (auto image = Dib(a, 16)) canvas_.Blit(x, y, w, h, *image, sx, sy, w, h, rop);
    }
    void DibStretchBlt(uint16_t function, const WmfParams& a) {
        if (!HasBitmap(function, a)) {
            // The same extra word as in DibBitBlt, so x is in word 10 here and in word 9 with a
            // bitmap.
            canvas_.PatBlt(a.S(10), a.S(9), a.S(8), a.S(7), a.U32(0));
            return;
        }
        const uint32_t rop = a.U32(0);
        const double sh = a.S(2), sw = a.S(3), sy = a.S(4), sx = a.S(5);
        const double h = a.S(6), w = a.S(7), y = a.S(8), x = a.S(9);
        // Ten parameter words come first, which puts the bitmap at byte 20.
        if (auto image = Dib(a, 20)) canvas_.Blit(x, y, w, h, *image, sx, sy, sw, sh, rop);
    }
    void StretchDib(const WmfParams& a) {
        const uint32_t rop = a.U32(0);
        // Word 2 is the colour usage, which this record has and the two above lack. It moves the
        // remaining parameters up by one and the bitmap to byte 22.
        if (a.U(2) == kPalColors) return;
        const double sh = a.S(3), sw = a.S(4), sy = a.S(5), sx = a.S(6);
        const double h = a.S(7), w = a.S(8), y = a.S(9), x = a.S(10);
        auto image = Dib(a, 22);
        if (!image) return;
        // The source y counts from the bottom row of the picture.
        canvas_.Blit(x, y, w, h, *image, sx, image->Height() - sy - sh, sw, sh, rop);
    }

    Canvas& canvas_;
    ObjectTable objects_;
};

}  // namespace

// Reads the header, fixes the size and plays the records until the end record, the end of the data
// or an error.
Bitmap PlayWmf(std::span<const uint8_t> bytes) {
    ByteCursor cursor(bytes.data(), bytes.size(), kWmfFormat);
    const WmfHeader header = ReadWmfHeader(cursor);
    Mapping map;
    // In this mode window and viewport extents both count and the axes scale independently, so the
    // window can be fitted to the picture.
    map.mode = MM_ANISOTROPIC;
    double width, height;
    if (header.placeable) {
        map.wox = header.left, map.woy = header.top;
        map.wex = header.right - header.left, map.wey = header.bottom - header.top;
        // Logical units divided by units per inch give inches. A window 2880 wide at 1440 units
        // per inch is 2 inches, or 192 pixels at 96 dots per inch.
        width = PixelsFor(map.wex * kOutputDpi / header.inch);
        height = PixelsFor(map.wey * kOutputDpi / header.inch);
    } else {
        Pt origin, extent;
        // Walks the records from the start without drawing, and throws if no window extent turns
        // up.
        FindWindow(cursor, header.recordsStart, origin, extent);
        map.wox = origin.x, map.woy = origin.y, map.wex = extent.x, map.wey = extent.y;
        // With no physical scale in the file, one logical unit is taken as one pixel.
        width = PixelsFor(extent.x), height = PixelsFor(extent.y);
    }
    CheckCanvas(width, height, bytes.size(), kWmfFormat, "the Windows metafile");
    // The viewport covers the whole picture, so the window set above fills it. A window record met
    // while playing replaces the window and keeps this viewport until a record changes that too.
    map.vex = width, map.vey = height;
    Target target(static_cast<int>(width), static_cast<int>(height), kWmfFormat);
    cairo_matrix_t identity;
    // The viewport is already in output pixels, so no further transform is needed. The enhanced
    // player needs one because its records aim at the recording device.
    cairo_matrix_init_identity(&identity);
    Canvas canvas(target.Context(), static_cast<int>(width), static_cast<int>(height), identity, kOutputPxPerMm,
                  kOutputPxPerMm, map);
    WmfPlayer player(canvas);
    size_t pos = header.recordsStart;
    WmfRecord record;
    for (uint64_t count = 0; NextWmfRecord(cursor, pos, record); ++count) {
        // Tested before the end record is looked at, so a file may hold at most kMaxRecords
        // records with the end record included.
        if (count >= kMaxRecords) ThrowDamaged(kWmfFormat, "more than " + std::to_string(kMaxRecords) + " records");
        if (record.function == META_EOF) break;
        if (canvas.OutOfWork()) continue;  // the rest is still checked, not drawn
        try {
            // Skips the 6 bytes of size and function. The subtraction cannot wrap, as
            // NextWmfRecord accepts no record under 3 words.
            player.Play(record.function, WmfParams(bytes.data() + record.start + 6, record.size - 6));
        } catch (const ShortRecord&) {
        }
    }
    return target.Finish();
}

}  // namespace tamblor::metafile
