/*
 * Turns the records of an enhanced metafile into canvas calls and returns the finished picture.
 * PlayEmf checks the header, derives the output size and the device-to-output matrix from it, then
 * walks the records and hands them one by one to EmfPlayer. State carries over between records in
 * two places, the canvas's drawing context and the player's object table, so records must be
 * played in file order. A damaged header or record size ends the load, while a record whose
 * contents do not fit its size throws ShortRecord and is skipped.
 */
#include "formats/metafile/emf_player.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "formats/reader_support.h"
#include "formats/metafile/canvas.h"
#include "formats/metafile/record_types.h"

namespace tamblor::metafile {
namespace {

constexpr const char* kEmfFormat = "Enhanced metafile";
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"

// The extent of an inclusive rectangle side from `from` to `to`, keeping its direction.
double InclusiveSpan(int32_t from, int32_t to) {
    // Widened before subtracting, because two int32_t ends can lie further apart than an int32_t
    // holds. Both edges count: 0 to 9 gives 10, 9 to 0 gives -10, and equal ends give 1.
    const double d = double(to) - from;
    return d >= 0 ? d + 1 : d - 1;
}

// A bounds-checked view of one record. Offsets are bytes from the start of the record, which is
// also the base of the offsets stored inside it. The bytes are borrowed, so the view must not
// outlive the file buffer.
class EmfParams {
  public:
    EmfParams(const uint8_t* p, size_t bytes) : p_(p), bytes_(bytes) {}
    size_t Bytes() const { return bytes_; }
    const uint8_t* At(size_t offset, size_t count) const {
        // Subtracting avoids forming offset + count, which could wrap for an offset taken from the
        // file. In a record of 100 bytes, offset 96 with count 4 passes and offset 97 with count 4
        // throws.
        if (offset > bytes_ || count > bytes_ - offset) throw ShortRecord{};
        return p_ + offset;
    }
    uint32_t U(size_t offset) const { return LoadU32LE(At(offset, 4)); }
    int32_t I(size_t offset) const { return static_cast<int32_t>(U(offset)); }
    int16_t S(size_t offset) const { return static_cast<int16_t>(LoadU16LE(At(offset, 2))); }
    float F(size_t offset) const {
        const uint32_t bits = U(offset);
        float f;
        // Copies the bit pattern, as reading the integer through a float pointer would break the
        // aliasing rules.
        std::memcpy(&f, &bits, 4);
        return f;
    }
    Pt P(size_t offset) const { return Pt{double(I(offset)), double(I(offset + 4))}; }
    // The compact form of a point: two signed 16-bit values in 4 bytes, against 8 bytes for P.
    Pt P16(size_t offset) const { return Pt{double(S(offset)), double(S(offset + 2))}; }
    cairo_matrix_t Xform(size_t offset) const {
        cairo_matrix_t m;
        // The six floats are stored in the order cairo takes them: xx, yx, xy, yy, then the
        // translation x0, y0.
        cairo_matrix_init(&m, F(offset), F(offset + 4), F(offset + 8), F(offset + 12), F(offset + 16), F(offset + 20));
        return m;
    }

  private:
    const uint8_t* p_;
    size_t bytes_;
};

// Reads `count` points from `offset`, as 16-bit pairs when `small` is set and 32-bit pairs
// otherwise. A count of 0 gives an empty list.
Points EmfPoints(const EmfParams& a, size_t offset, uint64_t count, bool small) {
    // Tested while still 64 bits wide, so the cast and the multiplication below work on a bounded
    // number.
    if (count > kMaxPoints) throw ShortRecord{};
    const size_t each = small ? 4 : 8;
    // Checks the whole array before the vector is allocated, so a record that claims more points
    // than it holds costs no memory.
    a.At(offset, static_cast<size_t>(count) * each);
    Points pts(static_cast<size_t>(count));
    for (size_t i = 0; i < pts.size(); ++i) pts[i] = small ? a.P16(offset + 4 * i) : a.P(offset + 8 * i);
    return pts;
}

// After the bounds: the number of polygons, the number of points, the points per polygon, the points.
std::vector<Points> EmfPolys(const EmfParams& a, bool small) {
    const uint32_t polys = a.U(24);
    const uint32_t total = a.U(28);
    if (polys > kMaxPoints || total > kMaxPoints) throw ShortRecord{};
    // The table of point counts has to fit before the loop reads it.
    a.At(32, static_cast<size_t>(polys) * 4);
    // The points start right after the table. For two polygons of 3 and 4 small points, the first
    // starts at 32 + 8 = 40 and the second at 40 + 3 * 4 = 52.
    size_t offset = 32 + static_cast<size_t>(polys) * 4;
    uint64_t used = 0;
    std::vector<Points> out;
    for (uint32_t i = 0; i < polys; ++i) {
        const uint32_t n = a.U(32 + 4 * i);
        used += n;
        // The counts may add up to less than the stated total but not to more, which keeps the
        // whole record within kMaxPoints and not just one polygon. The sum is 64 bits wide, so it
        // cannot wrap back under the limit.
        if (used > total) throw ShortRecord{};
        out.push_back(EmfPoints(a, offset, n, small));
        offset += static_cast<size_t>(n) * (small ? 4 : 8);
    }
    return out;
}

// Holds what must survive from one record to the next: a borrowed canvas and the objects created
// so far. One player serves one file.
class EmfPlayer {
  public:
    explicit EmfPlayer(Canvas& canvas) : canvas_(canvas) {}

    // `a` covers the whole record, its type and size included.
    void Play(uint32_t type, const EmfParams& a) {
        // Fetched again for each record instead of being kept in the player. The cases that save
        // or restore the context do not touch this reference afterwards.
        DcState& dc = canvas_.Dc();
        switch (type) {
            case EMR_POLYBEZIER:
            case EMR_POLYBEZIER16:
                // The shape records share one layout: type and size in bytes 0 to 7, bounds in 8
                // to 23, the point count at 24 and the points from 28. The bounds are not used.
                // The last argument tells whether the curve continues from the current position.
                canvas_.PolyBezier(EmfPoints(a, 28, a.U(24), type == EMR_POLYBEZIER16), false);
                break;
            case EMR_POLYGON:
            case EMR_POLYGON16:
                canvas_.Polygon(EmfPoints(a, 28, a.U(24), type == EMR_POLYGON16));
                break;
            case EMR_POLYLINE:
            case EMR_POLYLINE16:
                canvas_.Polyline(EmfPoints(a, 28, a.U(24), type == EMR_POLYLINE16));
                break;
            case EMR_POLYBEZIERTO:
            case EMR_POLYBEZIERTO16:
                canvas_.PolyBezier(EmfPoints(a, 28, a.U(24), type == EMR_POLYBEZIERTO16), true);
                break;
            case EMR_POLYLINETO:
            case EMR_POLYLINETO16:
                canvas_.PolylineTo(EmfPoints(a, 28, a.U(24), type == EMR_POLYLINETO16));
                break;
            case EMR_POLYPOLYLINE:
            case EMR_POLYPOLYLINE16:
                canvas_.PolyPolyline(EmfPolys(a, type == EMR_POLYPOLYLINE16));
                break;
            case EMR_POLYPOLYGON:
            case EMR_POLYPOLYGON16:
                canvas_.PolyPolygon(EmfPolys(a, type == EMR_POLYPOLYGON16));
                break;
            case EMR_SETWINDOWEXTEX:
                dc.map.wex = a.I(8), dc.map.wey = a.I(12);
                break;
            case EMR_SETWINDOWORGEX:
                dc.map.wox = a.I(8), dc.map.woy = a.I(12);
                break;
            case EMR_SETVIEWPORTEXTEX:
                dc.map.vex = a.I(8), dc.map.vey = a.I(12);
                break;
            case EMR_SETVIEWPORTORGEX:
                dc.map.vox = a.I(8), dc.map.voy = a.I(12);
                break;
            case EMR_SETPIXELV:
                // The top byte of a stored colour is not part of its red, green and blue values,
                // so it is masked off here and in the other colour records.
                canvas_.SetPixel(a.P(8), Colour{a.U(16) & 0xFFFFFF});
                break;
            case EMR_SETMAPMODE:
                canvas_.SetMapMode(a.I(8));
                break;
            case EMR_SETBKMODE:
                dc.bkMode = a.I(8);
                break;
            case EMR_SETPOLYFILLMODE:
                dc.polyFill = a.I(8);
                break;
            case EMR_SETTEXTALIGN:
                dc.textAlign = a.U(8);
                break;
            case EMR_SETTEXTCOLOR:
                dc.textColour = Colour{a.U(8) & 0xFFFFFF};
                break;
            case EMR_SETBKCOLOR:
                dc.bkColour = Colour{a.U(8) & 0xFFFFFF};
                break;
            case EMR_MOVETOEX:
                canvas_.MoveTo(a.P(8));
                break;
            case EMR_SCALEVIEWPORTEXTEX:
                Scale(dc.map.vex, dc.map.vey, a);
                break;
            case EMR_SCALEWINDOWEXTEX:
                Scale(dc.map.wex, dc.map.wey, a);
                break;
            case EMR_SAVEDC:
                canvas_.SaveDc();
                break;
            case EMR_RESTOREDC:
                canvas_.RestoreDc(a.I(8));
                break;
            case EMR_SETWORLDTRANSFORM:
                canvas_.SetWorld(a.Xform(8));
                break;
            case EMR_MODIFYWORLDTRANSFORM:
                canvas_.ModifyWorld(a.Xform(8), a.U(32));
                break;
            case EMR_SELECTOBJECT:
                Select(a.U(8));
                break;
            case EMR_CREATEPEN:
                CreatePen(a.U(8), a.U(12), a.I(16), a.U(24));
                break;
            case EMR_CREATEBRUSHINDIRECT:
                CreateBrush(a);
                break;
            case EMR_DELETEOBJECT:
                objects_.Delete(a.U(8));
                break;
            case EMR_ELLIPSE:
                canvas_.Ellipse(a.I(8), a.I(12), a.I(16), a.I(20));
                break;
            case EMR_RECTANGLE:
                canvas_.Rectangle(a.I(8), a.I(12), a.I(16), a.I(20));
                break;
            case EMR_ROUNDRECT:
                canvas_.RoundRect(a.I(8), a.I(12), a.I(16), a.I(20), a.I(24), a.I(28));
                break;
            case EMR_ARC:
            case EMR_CHORD:
            case EMR_PIE:
                // The box comes first, then the two points at 24 and 32 that mark where the curve
                // starts and ends.
                canvas_.Arc(a.I(8), a.I(12), a.I(16), a.I(20), a.P(24), a.P(32),
                            type == EMR_ARC     ? Canvas::ArcKind::kArc
                            : type == EMR_CHORD ? Canvas::ArcKind::kChord
                                                : Canvas::ArcKind::kPie);
                break;
            case EMR_LINETO:
                canvas_.LineTo(a.P(8));
                break;
            case EMR_BEGINPATH:
                canvas_.BeginPath();
                break;
            case EMR_ENDPATH:
                canvas_.EndPath();
                break;
            case EMR_CLOSEFIGURE:
                canvas_.CloseFigure();
                break;
            case EMR_FILLPATH:
                // The flags are fill, then stroke; the next two cases differ from this one in
                // nothing else.
                canvas_.UsePath(true, false);
                break;
            case EMR_STROKEANDFILLPATH:
                canvas_.UsePath(true, true);
                break;
            case EMR_STROKEPATH:
                canvas_.UsePath(false, true);
                break;
            case EMR_ABORTPATH:
                canvas_.AbortPath();
                break;
            case EMR_BITBLT:
                BitBlt(a, false);
                break;
            case EMR_STRETCHBLT:
                BitBlt(a, true);
                break;
            case EMR_STRETCHDIBITS:
                StretchDiBits(a);
                break;
            case EMR_EXTCREATEFONTINDIRECTW:
                CreateFont(a);
                break;
            case EMR_EXTTEXTOUTA:
            case EMR_EXTTEXTOUTW:
                ExtTextOut(a, type == EMR_EXTTEXTOUTW);
                break;
            case EMR_CREATEMONOBRUSH:
            case EMR_CREATEDIBPATTERNBRUSHPT:
                CreateDibPatternBrush(a);
                break;
            case EMR_EXTCREATEPEN:
                ExtCreatePen(a);
                break;
            default:
                break;  // not played
        }
    }

  private:
    static void Scale(double& x, double& y, const EmfParams& a) {
        const int32_t xNum = a.I(8), xDenom = a.I(12), yNum = a.I(16), yDenom = a.I(20);
        // A zero denominator leaves both extents as they were, even if the other axis could be
        // scaled.
        if (xDenom == 0 || yDenom == 0) return;
        // Multiplies before dividing, in double, so fractions survive: an extent of 100 scaled by
        // 1/3 becomes 33.33 and not 33.
        x = x * xNum / xDenom, y = y * yNum / yDenom;
    }
    // Stock objects have the top bit set.
    void Select(uint32_t index) {
        // An index of 0x80000007 means stock object 7, the black pen. Stock objects are built on
        // demand and take no place in the object table.
        if (index & 0x80000000u) return SelectStock(index & 0x7FFFFFFFu);
        // An index with no object behind it leaves the current selection alone.
        if (const GdiObject* object = objects_.Get(index)) canvas_.Select(*object);
    }
    void SelectStock(uint32_t which) {
        // Stock brushes 0 to 4, from white through three greys to black. The red, green and blue
        // bytes of these values are equal, so byte order does not matter.
        static constexpr uint32_t kBrushColours[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
        GdiObject o;
        if (which <= 4) {
            o.kind = GdiObject::kBrush, o.brush = Brush{false, Colour{kBrushColours[which]}};
        } else if (which == 5) {
            o.kind = GdiObject::kBrush, o.brush = Brush{true, Colour{0}};
        } else if (which == 6 || which == 7) {
            o.kind = GdiObject::kPen, o.pen = Pen{false, 0, Colour{which == 6 ? 0xFFFFFFu : 0u}};
        } else if (which == 8) {
            o.kind = GdiObject::kPen, o.pen = Pen{true, 0, Colour{0}};
        } else if (which >= 10 && which <= 17 && which != 15) {
            // Sets just the kind, so these stock fonts share the default font fields. Number 15 is
            // left out of the range because it is the stock palette.
            o.kind = GdiObject::kFont;
        }
        canvas_.Select(o);
    }
    void CreatePen(uint32_t index, uint32_t style, double width, uint32_t colour) {
        GdiObject o;
        o.kind = GdiObject::kPen;
        o.pen = MakePen(style, width, colour);
        // The record names its own slot, unlike in a Windows metafile, where a new object goes to
        // a free one. The object is stored as the last step, so a record that turns out too short
        // leaves the table untouched.
        objects_.Put(index, o);
    }
    void ExtCreatePen(const EmfParams& a) {
        GdiObject o;
        o.kind = GdiObject::kPen;
        // The fields at 28, 32 and 40 are style, width and colour. Bytes 12 to 27 describe an
        // optional bitmap for the pen, which is not read.
        o.pen = MakePen(a.U(28), a.U(32), a.U(40));
        if (a.U(36) == 1) o.pen.null = true;  // a null brush draws nothing
        objects_.Put(a.U(8), o);
    }
    void CreateBrush(const EmfParams& a) {
        GdiObject o;
        o.kind = GdiObject::kBrush;
        o.brush = MakeBrush(a.U(12), a.U(16));
        objects_.Put(a.U(8), o);
    }
    void CreateFont(const EmfParams& a) {
        GdiObject o;
        o.kind = GdiObject::kFont;
        o.font.height = a.I(12);
        o.font.escapement = a.I(20);
        // Weights run from 0 to 1000, with 400 for normal and 700 for bold. Anything from 600 up
        // is drawn bold, since the font keeps a flag and not a weight.
        o.font.bold = a.I(28) >= 600;
        // Italic is a single byte here, so a wider read would mix in the flags that follow it.
        o.font.italic = a.At(32, 1)[0] != 0;
        objects_.Put(a.U(8), o);
    }
    void CreateDibPatternBrush(const EmfParams& a) {
        GdiObject o;
        o.kind = GdiObject::kBrush;
        // Palette indexes cannot be turned into colours here, so such a brush is made without a
        // pattern. It still takes its slot, so later records that select it find a brush.
        o.brush = PatternBrush(a.U(12) == kPalColors ? std::nullopt : Dib(a, 16));
        objects_.Put(a.U(8), o);
    }
    // The DIB whose header and bits lie at the offsets (and sizes) stored at `at`.
    std::optional<Bitmap> Dib(const EmfParams& a, size_t at) {
        // Four consecutive fields: the offset and size of the header, then the offset and size of
        // the bits. At(), called below, checks both ranges against this record, so a bitmap cannot
        // reach into its neighbours.
        const uint32_t offInfo = a.U(at), infoSize = a.U(at + 4), offBits = a.U(at + 8), bitsSize = a.U(at + 12);
        if (infoSize == 0) return std::nullopt;
        return DecodeDib(a.At(offInfo, infoSize), infoSize, a.At(offBits, bitsSize), bitsSize, kEmfFormat,
                         canvas_.Work());
    }
    // Handles both blits. They share the layout up to byte 100, where the stretching form adds the
    // width and height of the source.
    void BitBlt(const EmfParams& a, bool stretch) {
        const double x = a.I(24), y = a.I(28), w = a.I(32), h = a.I(36);
        const uint32_t rop = a.U(40);
        const double sx = a.I(44), sy = a.I(48);
        if (a.U(88) == 0 || a.Bytes() < 100) {  // no source bitmap: a pattern fill
            canvas_.PatBlt(x, y, w, h, rop);
            return;
        }
        if (a.U(80) == kPalColors) return;
        // A plain blit copies at its own size, so the source takes the destination's width and
        // height. Bytes 100 to 107 are read for the stretching form alone.
        const double sw = stretch ? a.I(100) : w, sh = stretch ? a.I(104) : h;
        if (auto image = Dib(a, 84)) canvas_.Blit(x, y, w, h, *image, sx, sy, sw, sh, rop);
    }
    void StretchDiBits(const EmfParams& a) {
        const double x = a.I(24), y = a.I(28), sx = a.I(32), sy = a.I(36), sw = a.I(40), sh = a.I(44);
        const uint32_t rop = a.U(68);
        const double w = a.I(72), h = a.I(76);
        if (a.U(64) == kPalColors) return;
        // The bitmap's offsets and sizes start at 48 here and at 84 in the blit records, hence the
        // parameter of Dib.
        auto image = Dib(a, 48);
        if (!image) return;
        // The source y counts from the bottom row of the picture.
        canvas_.Blit(x, y, w, h, *image, sx, image->Height() - sy - sh, sw, sh, rop);
    }
    void ExtTextOut(const EmfParams& a, bool wide) {
        const Pt at = a.P(36);
        const uint32_t chars = a.U(44), offString = a.U(48), options = a.U(52);
        // Read and passed on whatever the options say, as the rectangle has a fixed place in this
        // record. The Windows metafile form stores it just when the options call for it.
        Pt rect[2] = {a.P(56), a.P(64)};
        // The count is capped before it is multiplied, so longer text is cut to kMaxTextChars
        // characters and the byte size stays small. Five wide characters take 10 bytes.
        const size_t bytes = static_cast<size_t>(std::min<uint32_t>(chars, kMaxTextChars)) * (wide ? 2 : 1);
        const uint8_t* p = a.At(offString, bytes);
        const std::string text = wide ? Utf16ToUtf8(p, bytes / 2) : Latin1ToUtf8(p, bytes);
        canvas_.Text(at, text, options, rect);
    }

    Canvas& canvas_;
    ObjectTable objects_;
};

// The header fields needed to size the picture. Both rectangles are left, top, right, bottom with
// inclusive edges: `bounds` in device pixels, `frame` in hundredths of a millimetre.
struct EmfHeader {
    int32_t bounds[4];
    int32_t frame[4];
    double devicePx[2], deviceMm[2];
};

// Validates the first record and leaves the cursor at the second. Throws when the file is no
// enhanced metafile or its header cannot be believed.
EmfHeader ReadEmfHeader(ByteCursor& cursor) {
    const uint8_t* p = cursor.Take(88, "header");
    if (LoadU32LE(p) != EMR_HEADER || LoadU32LE(p + 40) != kEmfSignature)
        ThrowDamaged(kEmfFormat, "no EMF header record");
    const uint32_t headerSize = LoadU32LE(p + 4);
    // The header may be longer than the 88 bytes read here, as later forms of it add fields. It
    // must still be a multiple of 4, like other records, and end within the file.
    if (headerSize < 88 || headerSize % 4 != 0 || headerSize > cursor.Size())
        ThrowDamaged(kEmfFormat, "a header record of " + std::to_string(headerSize) + " bytes");
    const uint32_t records = LoadU32LE(p + 52);
    // A record takes at least 8 bytes, so a file of 800 bytes cannot hold more than 100. The count
    // serves just this check; PlayEmf counts for itself.
    if (records > cursor.Size() / 8 || records > kMaxRecords)
        ThrowDamaged(kEmfFormat, "the header claims " + std::to_string(records) + " records");
    EmfHeader h;
    for (int i = 0; i < 4; ++i) {
        h.bounds[i] = static_cast<int32_t>(LoadU32LE(p + 8 + 4 * i));
        h.frame[i] = static_cast<int32_t>(LoadU32LE(p + 24 + 4 * i));
    }
    for (int i = 0; i < 2; ++i) {
        h.devicePx[i] = static_cast<int32_t>(LoadU32LE(p + 72 + 4 * i));
        h.deviceMm[i] = static_cast<int32_t>(LoadU32LE(p + 80 + 4 * i));
        // Both values are used as divisors later, so a zero or negative one cannot stay. The pair
        // is replaced together, which makes the device as dense as the output on that axis.
        if (h.devicePx[i] <= 0 || h.deviceMm[i] <= 0) h.devicePx[i] = kOutputDpi, h.deviceMm[i] = 25.4;
    }
    // Moves by the stated size and not by the 88 bytes taken, so that header extensions are not
    // played as records.
    cursor.Seek(headerSize, "header");
    return h;
}

}  // namespace

Bitmap PlayEmf(std::span<const uint8_t> bytes) {
    ByteCursor cursor(bytes.data(), bytes.size(), kEmfFormat);
    const EmfHeader header = ReadEmfHeader(cursor);
    // The density of the recording device, which may differ per axis. A device 1600 pixels and 400
    // mm wide gives 4 pixels per mm.
    const double pxPerMmX = header.devicePx[0] / header.deviceMm[0], pxPerMmY = header.devicePx[1] / header.deviceMm[1];
    // The frame (0.01 mm, both edges included) gives the size; an empty frame
    // falls back to the bounds (device pixels).
    const double frameUnitsX = InclusiveSpan(header.frame[0], header.frame[2]);
    const double frameUnitsY = InclusiveSpan(header.frame[1], header.frame[3]);
    // The frame is converted to device pixels, the space the drawing records end up in. At 4
    // pixels per mm, a frame from 0 to 9999 spans 10000 units, or 100 mm, or 400 device pixels.
    double frameLeft = header.frame[0] / 100.0 * pxPerMmX, frameTop = header.frame[1] / 100.0 * pxPerMmY;
    double frameWidth = frameUnitsX / 100.0 * pxPerMmX;
    double frameHeight = frameUnitsY / 100.0 * pxPerMmY;
    double width = PixelsFor(frameUnitsX * kOutputPxPerMm / 100.0);
    double height = PixelsFor(frameUnitsY * kOutputPxPerMm / 100.0);
    // Both axes switch to the bounds together, even if just one of them came out empty, so
    // position and size stay from the same rectangle.
    if (width <= 0 || height <= 0) {
        frameLeft = header.bounds[0], frameTop = header.bounds[1];
        // Converted to double first, so that extreme bounds cannot overflow the subtraction.
        frameWidth = double(header.bounds[2]) - header.bounds[0] + 1;
        frameHeight = double(header.bounds[3]) - header.bounds[1] + 1;
        width = PixelsFor(frameWidth / pxPerMmX * kOutputPxPerMm);
        height = PixelsFor(frameHeight / pxPerMmY * kOutputPxPerMm);
    }
    // Has to come before the casts to int and the allocation below, while the sizes are still
    // doubles.
    CheckCanvas(width, height, bytes.size(), kEmfFormat, "the enhanced metafile");
    Target target(static_cast<int>(width), static_cast<int>(height), kEmfFormat);
    cairo_matrix_t deviceToOutput;
    // The matrix first moves the frame's corner to the origin and then scales, since cairo applies
    // a later translate before the existing scale. The absolute values and minima handle a frame
    // stored right to left: left 100 with width -50 starts at 50.
    cairo_matrix_init_scale(&deviceToOutput, width / std::fabs(frameWidth), height / std::fabs(frameHeight));
    cairo_matrix_translate(&deviceToOutput, -std::min(frameLeft, frameLeft + frameWidth),
                           -std::min(frameTop, frameTop + frameHeight));
    Canvas canvas(target.Context(), static_cast<int>(width), static_cast<int>(height), deviceToOutput, pxPerMmX,
                  pxPerMmY, Mapping{});
    EmfPlayer player(canvas);
    size_t pos = cursor.Position();
    for (uint64_t count = 0; pos < bytes.size(); ++count) {
        if (count >= kMaxRecords) ThrowDamaged(kEmfFormat, "more than " + std::to_string(kMaxRecords) + " records");
        // Type and size take 8 bytes, so fewer cannot be read as a record. The subtraction is
        // sound because the loop condition keeps pos below the size.
        if (bytes.size() - pos < 8) ThrowDamaged(kEmfFormat, "the file ends inside a record");
        const uint32_t type = LoadU32LE(bytes.data() + pos), size = LoadU32LE(bytes.data() + pos + 4);
        // The lower limit also guarantees progress: a size of 0 would leave pos in place.
        if (size < 8 || size % 4 != 0) ThrowDamaged(kEmfFormat, "a record of " + std::to_string(size) + " bytes");
        if (size > bytes.size() - pos)
            ThrowDamaged(kEmfFormat, "a record of " + std::to_string(size) + " bytes passes the end of the file");
        // Comes after the size checks, so the end record has to be well formed too. Whatever
        // follows it is ignored, and a file without one simply plays to its last byte.
        if (type == EMR_EOF) break;
        // Once the canvas has used up its work allowance nothing more is drawn, but the remaining
        // record sizes are still checked.
        if (!canvas.OutOfWork()) {
            try {
                // The view starts at the record's type field, as the offsets inside the record
                // count from there.
                player.Play(type, EmfParams(bytes.data() + pos, size));
            } catch (const ShortRecord&) {
            }
        }
        pos += size;
    }
    return target.Finish();
}

bool IsEmf(const uint8_t* bytes, size_t count) {
    // 44 bytes are just enough to reach the signature at 40. ReadEmfHeader asks for more, so a
    // file accepted here can still fail to load.
    return count >= 44 && LoadU32LE(bytes) == EMR_HEADER && LoadU32LE(bytes + 40) == kEmfSignature;
}

}  // namespace tamblor::metafile
