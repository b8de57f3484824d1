/*
 * Carries out metafile drawing calls on a cairo context, keeping the pen, brush, font, text
 * settings and mapping in one drawing state that can be saved and restored. Shape methods hand a
 * path builder to Draw, which sets the logical-to-output matrix, then fills and strokes, or only
 * collects the path between BeginPath and EndPath. Text and bitmaps take their own route with the
 * same matrix. Charge and the text code add to one running pixel count, and Draw stops once it
 * passes the budget. The rest decodes embedded bitmaps, owns the picture's pixels and keeps the
 * table of pens, brushes and fonts.
 */
#include "formats/metafile/canvas.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "formats/bmp_reader.h"
#include "formats/reader_support.h"
#include "graphics/checked_size.h"
#include "graphics/errors.h"
#include "graphics/utf16.h"

namespace tamblor::metafile {
namespace {

constexpr double kMaxFontPixels = 4096;
// Bounds the object table, so that an index read from a file cannot make Put resize it without
// limit.
constexpr uint32_t kMaxObjects = 65535;
constexpr size_t kMaxSavedStates = 1024;
// Curves and ellipses reaching further outside the picture than this many
// pixels are not drawn: cairo would flatten them into millions of segments.
constexpr double kMaxReach = 1 << 22;

// Fill modes, text alignment, raster operations.
constexpr int kWinding = 2;
// The alignments are values of two bit fields, not independent flags: TA_CENTER (6) contains the
// bit of TA_RIGHT (2), and TA_BASELINE (24) that of TA_BOTTOM (8). Mask first, then compare for
// equality.
constexpr uint32_t TA_UPDATECP = 1, TA_HMASK = 6, TA_RIGHT = 2, TA_CENTER = 6, TA_VMASK = 24, TA_BOTTOM = 8,
                   TA_BASELINE = 24;
constexpr uint32_t kSrcPaint = 0x00EE0086, kSrcAnd = 0x008800C6, kSrcInvert = 0x00660046, kPatCopy = 0x00F00021,
                   kBlackness = 0x00000042, kWhiteness = 0x00FF0062;

// Works on a copy because cairo_matrix_invert overwrites its argument. Matrices are tested here
// before they reach cairo_set_matrix, since a singular one puts the context into an error state
// that sticks and silences all later drawing.
bool Invertible(const cairo_matrix_t& m) {
    cairo_matrix_t copy = m;
    return std::isfinite(m.xx) && std::isfinite(m.yx) && std::isfinite(m.xy) && std::isfinite(m.yy) &&
           std::isfinite(m.x0) && std::isfinite(m.y0) && cairo_matrix_invert(&copy) == CAIRO_STATUS_SUCCESS;
}

// A metafile's size is only declared, so a file of a few bytes could ask for a
// canvas of a gigabyte and seconds of drawing. Above 16 Mi pixels the file
// must hold a byte per 4096 pixels (a 64 x 64 block), as JPEG 2000 must.
constexpr uint64_t kMaxPixelsPerByte = 4096;

}  // namespace

// Bytes from 0x80 up become two: 0xE9 gives 0xC3 0xA9. The limit counts input bytes, so the result
// can be up to twice kMaxTextChars long.
std::string Latin1ToUtf8(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n && i < kMaxTextChars && p[i]; ++i) {
        if (p[i] < 0x80) {
            out += static_cast<char>(p[i]);
        } else {
            out += static_cast<char>(0xC0 | (p[i] >> 6));
            out += static_cast<char>(0x80 | (p[i] & 0x3F));
        }
    }
    return out;
}

std::string Utf16ToUtf8(const uint8_t* p, size_t units) {
    return Utf16LeToUtf8(p, std::min(units, kMaxTextChars), true);
}

std::optional<Bitmap> DecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize,
                                const char* format, double& work) {
    try {
        ByteCursor header(info, infoSize, format);
        const dib::Header h = dib::ReadHeader(header, nullptr);
        // Charged before the palette is read or the bitmap allocated, so a header declaring a huge
        // picture is refused while it is still cheap. The charge stays even if decoding fails
        // later.
        work += static_cast<double>(h.width) * h.height;
        if (work > kMaxPixelWork) return std::nullopt;
        const PaletteLookup palette = dib::ReadPalette(header, h);
        Bitmap out = NewReaderBitmap(h.width, h.height, format);
        // Without a separate bits block the pixels follow the header and colour table directly, so
        // this cursor must be made after ReadPalette has advanced the header's position.
        ByteCursor pixels(bits ? bits : info + header.Position(), bits ? bitsSize : infoSize - header.Position(),
                          format);
        dib::DecodePixels(pixels, h, palette, out, false);
        return out;
    } catch (const EInvalidGraphic&) {
        return std::nullopt;
    }
}

// The context is borrowed and must outlive the canvas. The width and height do not clip; they
// bound the work estimate, the reach test and the widest pen.
Canvas::Canvas(cairo_t* cr, int width, int height, const cairo_matrix_t& deviceToOutput, double pxPerMmX,
               double pxPerMmY, const Mapping& initial)
    : cr_(cr),
      width_(width),
      height_(height),
      deviceToOutput_(deviceToOutput),
      pxPerMmX_(pxPerMmX),
      pxPerMmY_(pxPerMmY) {
    dc_.map = initial;
    cairo_matrix_init_identity(&dc_.world);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
}

void Canvas::SaveDc() {
    // At the limit a save is dropped silently, so a following RestoreDc(-1) returns to the last
    // state that was kept.
    if (saved_.size() < kMaxSavedStates) saved_.push_back(dc_);
}

void Canvas::RestoreDc(int64_t which) {
    const int64_t count = static_cast<int64_t>(saved_.size());
    // With three saved states, -1 gives index 2 (the newest) and 1 gives index 0 (the oldest).
    // Zero gives -1 and is ignored, like any number out of range.
    const int64_t index = which < 0 ? count + which : which - 1;
    if (index < 0 || index >= count) return;
    dc_ = saved_[static_cast<size_t>(index)];
    // Drops the restored state and those saved after it, so a state can be restored only once. The
    // copy above has to come first.
    saved_.resize(static_cast<size_t>(index));
}

// Copies the attributes into the drawing state, so deleting the object from its table later does
// not affect what is selected. Objects of other kinds change nothing.
void Canvas::Select(const GdiObject& object) {
    if (object.kind == GdiObject::kPen) dc_.pen = object.pen;
    if (object.kind == GdiObject::kBrush) dc_.brush = object.brush;
    if (object.kind == GdiObject::kFont) dc_.font = object.font;
}

void Canvas::SetMapMode(int mode) {
    if (mode >= MM_TEXT && mode <= MM_ANISOTROPIC) dc_.map.mode = mode;
}

// A singular or non-finite transform is ignored and the previous one stays in force.
void Canvas::SetWorld(const cairo_matrix_t& m) {
    if (Invertible(m)) dc_.world = m;
}

void Canvas::ModifyWorld(const cairo_matrix_t& m, uint32_t how) {
    cairo_matrix_t result;
    if (how == 1) {
        cairo_matrix_init_identity(&result);
    } else if (how == 2) {
        // cairo_matrix_multiply applies its first operand first. If the world doubles and m shifts
        // by 10, this mode takes 0 to 20 (shift, then double), while mode 3 takes 0 to 10.
        cairo_matrix_multiply(&result, &m, &dc_.world);
    } else if (how == 3) {
        cairo_matrix_multiply(&result, &dc_.world, &m);
    } else if (how == 4) {
        result = m;
    } else {
        return;
    }
    SetWorld(result);
}

// The position is kept in logical units, so a later change of mapping changes where it falls in
// the picture.
void Canvas::MoveTo(Pt p) {
    dc_.current = p;
    if (inPath_ && ApplyMatrix()) cairo_move_to(cr_, p.x, p.y);
}

void Canvas::LineTo(Pt p) {
    const Pt from = dc_.current;
    dc_.current = p;
    // Inside a path bracket the line extends cairo's current subpath. A move here would start a
    // new figure and break joins and closing.
    if (inPath_) {
        if (ApplyMatrix()) cairo_line_to(cr_, p.x, p.y);
        return;
    }
    Draw([&] { cairo_move_to(cr_, from.x, from.y), cairo_line_to(cr_, p.x, p.y); }, false, true, false);
}

void Canvas::Polyline(const Points& pts) {
    if (pts.size() < 2 && !inPath_) return;
    Draw([&] { AddPoly(pts, false); }, false, true, false);
}

void Canvas::PolylineTo(const Points& pts) {
    if (pts.empty()) return;
    Points all{dc_.current};
    all.insert(all.end(), pts.begin(), pts.end());
    dc_.current = pts.back();
    // Only the new points are added, since the open path already has its own current point;
    // outside a bracket the list with the start prepended is drawn as a fresh polyline.
    if (inPath_) {
        if (ApplyMatrix())
            for (const Pt& p : pts) cairo_line_to(cr_, p.x, p.y);
        return;
    }
    Polyline(all);
}

void Canvas::PolyBezier(const Points& pts, bool fromCurrent) {
    Points all;
    if (fromCurrent) all.push_back(dc_.current);
    all.insert(all.end(), pts.begin(), pts.end());
    // A start point and at least one group of three are needed. Seven points give two curves; with
    // eight, the last one is left undrawn by the loop below.
    if (all.size() < 4) return;
    // Moved before the reach test, so that a curve too far away to draw still leaves the position
    // where the next record expects it.
    if (fromCurrent) dc_.current = all.back();
    if (!WithinReach(all)) return;
    const bool continuing = fromCurrent && inPath_;
    Draw(
        [&] {
            if (!continuing) cairo_move_to(cr_, all[0].x, all[0].y);
            for (size_t i = 1; i + 2 < all.size(); i += 3)
                cairo_curve_to(cr_, all[i].x, all[i].y, all[i + 1].x, all[i + 1].y, all[i + 2].x, all[i + 2].y);
        },
        false, true, false);
}

void Canvas::Polygon(const Points& pts) {
    if (pts.size() < 2 && !inPath_) return;
    Draw([&] { AddPoly(pts, true); }, true, true, dc_.polyFill != kWinding);
}

// All polygons share one path and are filled together, so under the even-odd rule an inner polygon
// cuts a hole in an outer one.
void Canvas::PolyPolygon(const std::vector<Points>& polys) {
    Draw(
        [&] {
            for (const Points& pts : polys) AddPoly(pts, true);
        },
        true, true, dc_.polyFill != kWinding);
}

void Canvas::PolyPolyline(const std::vector<Points>& polys) {
    Draw(
        [&] {
            for (const Points& pts : polys) AddPoly(pts, false);
        },
        false, true, false);
}

void Canvas::Rectangle(double l, double t, double r, double b) {
    Draw([&] { cairo_rectangle(cr_, l, t, r - l, b - t); }, true, true, false);
}

void Canvas::RoundRect(double l, double t, double r, double b, double ew, double eh) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    // ew and eh are the full axes of the corner ellipse, cut to the box before halving. In a box
    // 100 by 40 with both at 60, rx is 30 and ry is 20. The swaps above keep the sides from being
    // negative.
    const double rx = std::min(std::fabs(ew), r - l) / 2, ry = std::min(std::fabs(eh), b - t) / 2;
    if (rx <= 0 || ry <= 0) return Rectangle(l, t, r, b);
    if (!WithinReach({{l, t}, {r, b}})) return;
    Draw(
        [&] {
            // Forgets the current point, so that no line runs from an earlier figure to the first
            // corner. The straight sides come from cairo_arc itself, which joins each corner to
            // the end of the previous one; the corners must therefore follow each other round the
            // box.
            cairo_new_sub_path(cr_);
            Corner(r - rx, t + ry, rx, ry, -M_PI / 2, 0);
            Corner(r - rx, b - ry, rx, ry, 0, M_PI / 2);
            Corner(l + rx, b - ry, rx, ry, M_PI / 2, M_PI);
            Corner(l + rx, t + ry, rx, ry, M_PI, 3 * M_PI / 2);
            cairo_close_path(cr_);
        },
        true, true, false);
}

void Canvas::Ellipse(double l, double t, double r, double b) {
    if (l == r || t == b || !WithinReach({{l, t}, {r, b}})) return;
    Draw(
        [&] {
            cairo_new_sub_path(cr_);
            Corner((l + r) / 2, (t + b) / 2, std::fabs(r - l) / 2, std::fabs(b - t) / 2, 0, 2 * M_PI);
            cairo_close_path(cr_);
        },
        true, true, false);
}

void Canvas::Arc(double l, double t, double r, double b, Pt start, Pt end, ArcKind kind) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    if (rx <= 0 || ry <= 0 || !WithinReach({{l, t}, {r, b}})) return;
    // Dividing by the radii turns the ellipse into a unit circle, the space in which EllipseArc
    // takes its angles. The start and end points need not lie on the curve, as only their
    // direction counts.
    const double a0 = std::atan2((start.y - cy) / ry, (start.x - cx) / rx);
    double a1 = std::atan2((end.y - cy) / ry, (end.x - cx) / rx);
    // The arc runs through decreasing angles, so the end must lie below the start. From 0 to pi/2
    // becomes 0 to -3*pi/2, three quarters of a turn; equal angles become a full turn instead of
    // nothing.
    if (a1 >= a0) a1 -= 2 * M_PI;
    Draw(
        [&] {
            cairo_new_sub_path(cr_);
            // Starting at the centre makes cairo draw the first radius up to the arc, and closing
            // the path draws the second.
            if (kind == ArcKind::kPie) cairo_move_to(cr_, cx, cy);
            EllipseArc(cx, cy, rx, ry, a0, a1, true);
            if (kind != ArcKind::kArc) cairo_close_path(cr_);
        },
        kind != ArcKind::kArc, true, false);
}

void Canvas::SetPixel(Pt p, Colour c) {
    if (!ApplyMatrix()) return;
    double x = p.x, y = p.y;
    cairo_user_to_device(cr_, &x, &y);
    // The rectangle is laid out in output pixels, so one whole pixel is set whatever the mapping:
    // a point landing at (2.7, 3.2) colours pixel (2, 3).
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, std::floor(x), std::floor(y), 1, 1);
    SetSource(c);
    cairo_fill(cr_);
}

void Canvas::PatBlt(double x, double y, double w, double h, uint32_t rop) {
    Brush fill = dc_.brush;
    if (rop == kBlackness)
        fill = Brush{false, Colour{0}};
    else if (rop == kWhiteness)
        fill = Brush{false, Colour{0xFFFFFF}};
    else if (rop != kPatCopy)
        return;
    // Only the brush copy can be stopped by a null brush; black and white were given brushes of
    // their own above.
    if (fill.null || !ApplyMatrix()) return;
    cairo_new_path(cr_);
    cairo_rectangle(cr_, x, y, w, h);
    FillCurrent(fill.colour, false);
}

// Starting a bracket discards a finished path that was never used. Until EndPath, Draw adds shapes
// to cairo's current path and paints nothing.
void Canvas::BeginPath() {
    cairo_new_path(cr_);
    inPath_ = true;
    path_.reset();
}

void Canvas::EndPath() {
    if (!inPath_) return;
    inPath_ = false;
    cairo_identity_matrix(cr_);  // the path is kept in output pixels
    // cairo_copy_path reports coordinates in the current user space, hence the identity matrix.
    // Mapping changes between EndPath and UsePath then leave the finished path where it was.
    path_.reset(cairo_copy_path(cr_));
    cairo_new_path(cr_);
}

void Canvas::AbortPath() {
    inPath_ = false;
    path_.reset();
    cairo_new_path(cr_);
}

void Canvas::CloseFigure() {
    if (inPath_) cairo_close_path(cr_);
}

void Canvas::UsePath(bool fill, bool stroke) {
    if (!path_ || inPath_) return;
    // Takes the path out of the member, so it is drawn at most once. The local keeps it alive
    // while Draw runs the builder, possibly twice, for fill and for stroke.
    const PathPtr path = std::move(path_);
    auto build = [&] {
        // The stored points need the identity matrix, but the stroke that follows needs the
        // logical one to scale the pen. cairo_restore brings the matrix back without dropping the
        // appended path, which is not part of the saved state.
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        cairo_append_path(cr_, path.get());
        cairo_restore(cr_);
    };
    Draw(build, fill, stroke, dc_.polyFill != kWinding);
}

void Canvas::Text(Pt at, const std::string& utf8, uint32_t options, const Pt* rect) {
    if (!ApplyMatrix()) return;
    if (rect && (options & ETO_OPAQUE)) {
        cairo_new_path(cr_);
        cairo_rectangle(cr_, rect[0].x, rect[0].y, rect[1].x - rect[0].x, rect[1].y - rect[0].y);
        FillCurrent(dc_.bkColour, false);
        if (!ApplyMatrix()) return;
    }
    if (utf8.empty()) return;
    if (dc_.textAlign & TA_UPDATECP) at = dc_.current;
    double x = at.x, y = at.y, hx = 0, hy = dc_.font.height;
    cairo_user_to_device(cr_, &x, &y);
    cairo_user_to_device_distance(cr_, &hx, &hy);
    // The size is the length of the font's height vector in output pixels, so neither its sign nor
    // a flipped y axis turns the glyphs over: a height of -12 at scale 2 gives 24. The position is
    // converted too, before the matrix is reset below.
    double size = std::hypot(hx, hy);
    if (dc_.font.height == 0) size = 12;
    if (!std::isfinite(size) || size < 1 || size > kMaxFontPixels) return;
    cairo_identity_matrix(cr_);
    cairo_select_font_face(cr_, "sans-serif", dc_.font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           dc_.font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
    cairo_font_extents_t font;
    cairo_font_extents(cr_, &font);
    if (dc_.font.height > 0 && font.ascent + font.descent > 0) {  // a cell height
        // A positive height covers ascent plus descent, so the size is scaled to make the two fit.
        // If size 20 measures 25 in all, 20 * 20 / 25 gives 16. The extents are then measured
        // again for the alignment below.
        size = size * size / (font.ascent + font.descent);
        if (!std::isfinite(size) || size < 1 || size > kMaxFontPixels) return;
        cairo_set_font_size(cr_, size);
        cairo_font_extents(cr_, &font);
    }
    cairo_text_extents_t text;
    cairo_text_extents(cr_, utf8.c_str(), &text);
    const double area = (text.x_advance + size) * (font.height + size);
    work_ += std::isfinite(area) ? std::fabs(area) : kMaxPixelWork;
    if (OutOfWork()) return;
    cairo_translate(cr_, x, y);
    // Negated because positive angles turn clockwise with y pointing down, while escapement is
    // anticlockwise. 900 tenths of a degree become -pi/2, and the text reads upwards.
    cairo_rotate(cr_, -dc_.font.escapement * M_PI / 1800);
    double dx = 0, dy = 0;
    // dx and dy place the start of the baseline relative to the reference point, in the rotated
    // frame. With neither vertical value matched, the point marks the top, so the baseline lies
    // one ascent below it.
    const uint32_t h = dc_.textAlign & TA_HMASK, v = dc_.textAlign & TA_VMASK;
    if (h == TA_CENTER)
        dx = -text.x_advance / 2;
    else if (h == TA_RIGHT)
        dx = -text.x_advance;
    if (v == TA_BASELINE)
        dy = 0;
    else if (v == TA_BOTTOM)
        dy = -font.descent;
    else
        dy = font.ascent;
    if (dc_.bkMode == kOpaque) {
        cairo_new_path(cr_);
        cairo_rectangle(cr_, dx, dy - font.ascent, text.x_advance, font.ascent + font.descent);
        SetSource(dc_.bkColour);
        cairo_fill(cr_);
    }
    cairo_move_to(cr_, dx, dy);
    SetSource(dc_.textColour);
    cairo_show_text(cr_, utf8.c_str());
    cairo_new_path(cr_);
    if (dc_.textAlign & TA_UPDATECP) {
        double ax = text.x_advance, ay = 0;
        // The advance has to leave the rotated text frame before ApplyMatrix replaces that matrix;
        // it is then turned into logical units, so that the next string continues along the same
        // slanted line.
        cairo_user_to_device_distance(cr_, &ax, &ay);
        if (ApplyMatrix()) {
            cairo_device_to_user_distance(cr_, &ax, &ay);
            dc_.current.x += ax, dc_.current.y += ay;
        }
    }
}

void Canvas::Blit(double x, double y, double w, double h, const Bitmap& src, double sx, double sy, double sw, double sh,
                  uint32_t rop) {
    if (w == 0 || h == 0 || sw <= 0 || sh <= 0 || !ApplyMatrix()) return;
    // cairo reads the pixels in place and requires its own row length, so a bitmap laid out
    // otherwise is skipped.
    if (src.Stride() != static_cast<size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, src.Width()))) return;
    SurfacePtr image(cairo_image_surface_create_for_data(const_cast<uint8_t*>(src.ScanLine(0)), CAIRO_FORMAT_RGB24,
                                                         src.Width(), src.Height(), static_cast<int>(src.Stride())));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image.get());
    cairo_matrix_t m;
    // A pattern matrix runs from the drawing to the source, and the last step added applies first.
    // With x = 50, w = 200, sx = 10 and sw = 100, position 150 reads source column (150 - 50) *
    // 0.5 + 10 = 60. A negative w or h mirrors the picture.
    cairo_matrix_init_translate(&m, sx, sy);
    cairo_matrix_scale(&m, sw / w, sh / h);
    cairo_matrix_translate(&m, -x, -y);
    cairo_pattern_set_matrix(pattern, &m);
    // Repeats the edge pixels outwards, so that filtering at the border does not blend in
    // transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    double dw = w, dh = h;
    cairo_user_to_device_distance(cr_, &dw, &dh);
    // Enlarged pixels stay sharp squares; if either side shrinks, smooth filtering is used so that
    // fine lines do not drop out.
    const bool enlarging = std::fabs(dw) >= sw && std::fabs(dh) >= sh;
    cairo_pattern_set_filter(pattern, enlarging ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, x, y, w, h);
    if (ChargeFill()) {
        // Lighten, darken and difference approximate bitwise OR, AND and XOR per channel, and
        // match them exactly where the source is black or white, as in masks. Any other operation
        // is drawn as a plain copy. The operator is put back afterwards because the other methods
        // rely on OVER.
        cairo_set_operator(cr_, rop == kSrcPaint    ? CAIRO_OPERATOR_LIGHTEN
                                : rop == kSrcAnd    ? CAIRO_OPERATOR_DARKEN
                                : rop == kSrcInvert ? CAIRO_OPERATOR_DIFFERENCE
                                                    : CAIRO_OPERATOR_OVER);
        cairo_set_source(cr_, pattern);
        cairo_fill(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    }
    cairo_new_path(cr_);
    cairo_pattern_destroy(pattern);
    cairo_set_source_rgb(cr_, 0, 0, 0);  // drops the pattern's hold on the picture
}

// `out` is written even when the result is false, so callers must test the result before using it.
bool Canvas::TotalMatrix(cairo_matrix_t& out) const {
    const Mapping& m = dc_.map;
    double sx = 1, sy = 1;
    switch (m.mode) {
        case MM_TEXT:
            break;
        // The fixed modes give the size of one unit in millimetres, converted to device pixels
        // after the switch. Their y scale is negative because y points up in them.
        case MM_LOMETRIC:
            sx = 0.1, sy = -0.1;
            break;
        case MM_HIMETRIC:
            sx = 0.01, sy = -0.01;
            break;
        case MM_LOENGLISH:
            sx = 0.254, sy = -0.254;
            break;
        case MM_HIENGLISH:
            sx = 0.0254, sy = -0.0254;
            break;
        case MM_TWIPS:
            sx = 25.4 / 1440, sy = -25.4 / 1440;
            break;
        default:
            // A zero window extent gives a zero scale, which fails the final test, so nothing is
            // drawn rather than dividing by zero.
            sx = m.wex != 0 ? m.vex / m.wex : 0;
            sy = m.wey != 0 ? m.vey / m.wey : 0;
            if (m.mode == MM_ISOTROPIC) {
                // Both axes take the smaller magnitude but keep their own direction: scales of 2
                // and -3 become 2 and -2.
                const double s = std::min(std::fabs(sx), std::fabs(sy));
                sx = std::copysign(s, sx), sy = std::copysign(s, sy);
            }
    }
    if (m.mode >= MM_LOMETRIC && m.mode <= MM_TWIPS) sx *= pxPerMmX_, sy *= pxPerMmY_;
    cairo_matrix_t page;
    // Sends the window origin to the viewport origin. With wox = 10, vox = 5 and sx = 2 the offset
    // is -15, so 30 lands on 45, the same as (30 - 10) * 2 + 5.
    cairo_matrix_init(&page, sx, 0, 0, sy, m.vox - m.wox * sx, m.voy - m.woy * sy);
    cairo_matrix_t worldPage;
    cairo_matrix_multiply(&worldPage, &dc_.world, &page);
    cairo_matrix_multiply(&out, &worldPage, &deviceToOutput_);
    return Invertible(out);
}

// Called anew before drawing because the state may have changed through Dc(), and because text,
// pixels and thin pens leave another matrix set on the context. On failure the context keeps its
// old matrix.
bool Canvas::ApplyMatrix() {
    cairo_matrix_t m;
    if (!TotalMatrix(m)) return false;
    cairo_set_matrix(cr_, &m);
    return true;
}

bool Canvas::WithinReach(const Points& pts) const {
    cairo_matrix_t m;
    if (!TotalMatrix(m)) return false;
    for (Pt p : pts) {
        cairo_matrix_transform_point(&m, &p.x, &p.y);
        // Written as a negated "within" test so that NaN coordinates fail it too.
        if (!(std::fabs(p.x) <= kMaxReach + width_ && std::fabs(p.y) <= kMaxReach + height_)) return false;
    }
    return true;
}

void Canvas::AddPoly(const Points& pts, bool close) {
    if (pts.empty()) return;
    cairo_move_to(cr_, pts[0].x, pts[0].y);
    for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
    if (close) cairo_close_path(cr_);
}

void Canvas::Corner(double cx, double cy, double rx, double ry, double a0, double a1) {
    EllipseArc(cx, cy, rx, ry, a0, a1, false);
}

void Canvas::EllipseArc(double cx, double cy, double rx, double ry, double a0, double a1, bool backwards) {
    if (rx <= 0 || ry <= 0) return;
    cairo_matrix_t saved, circle;
    cairo_get_matrix(cr_, &saved);
    // Draws a unit circle under a stretched matrix. cairo converts points as they are added, so
    // putting the old matrix back keeps the ellipse and leaves the pen unstretched when the
    // outline is stroked.
    circle = saved;
    cairo_matrix_translate(&circle, cx, cy);
    cairo_matrix_scale(&circle, rx, ry);
    if (!Invertible(circle)) return;
    cairo_set_matrix(cr_, &circle);
    if (backwards)
        cairo_arc_negative(cr_, 0, 0, 1, a0, a1);
    else
        cairo_arc(cr_, 0, 0, 1, a0, a1);
    cairo_set_matrix(cr_, &saved);
}

void Canvas::SetSource(Colour c) {
    // Red is the lowest byte: 0x00FF8000 has no red, 0x80 green and full blue.
    cairo_set_source_rgb(cr_, (c.value & 0xFF) / 255.0, ((c.value >> 8) & 0xFF) / 255.0,
                         ((c.value >> 16) & 0xFF) / 255.0);
}

// Must run while the path is still current and, for a stroke, after the line width, cap and join
// are set, since the extents depend on them. False means the shape must not be painted.
bool Canvas::Charge(bool stroke) {
    double x1, y1, x2, y2;
    if (stroke)
        cairo_stroke_extents(cr_, &x1, &y1, &x2, &y2);
    else
        cairo_fill_extents(cr_, &x1, &y1, &x2, &y2);
    double corners[4][2] = {{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}};
    double minX = width_, minY = height_, maxX = 0, maxY = 0;
    for (auto& c : corners) {
        // cairo gives the extents in user units, and a rotation can make any corner the outermost,
        // so all four are converted before the bounds are taken.
        cairo_user_to_device(cr_, &c[0], &c[1]);
        minX = std::min(minX, c[0]), maxX = std::max(maxX, c[0]);
        minY = std::min(minY, c[1]), maxY = std::max(maxY, c[1]);
    }
    // Only the part over the picture counts: on a picture 100 wide, a path from -20 to 30 is
    // charged for 30 columns, and one wholly outside for none.
    const double w = std::clamp(maxX, 0.0, double(width_)) - std::clamp(minX, 0.0, double(width_));
    const double h = std::clamp(maxY, 0.0, double(height_)) - std::clamp(minY, 0.0, double(height_));
    // The fixed 64 makes empty and off-picture shapes cost something too, so that a long run of
    // them still uses up the budget.
    work_ += 64 + (std::isfinite(w * h) ? std::max(0.0, w * h) : kMaxPixelWork);
    return !OutOfWork();
}

void Canvas::FillCurrent(Colour c, bool evenOdd) {
    cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    if (ChargeFill()) {
        SetSource(c);
        cairo_fill(cr_);
    }
    // Clears the path when the budget refused the fill; otherwise it would leak into the next
    // shape.
    cairo_new_path(cr_);
}

// `build` may run twice, as painting the fill uses up the path, so it must give the same path each
// time and leave the drawing state alone. The outline goes on last and covers the edge of the
// fill.
template <typename Build>
void Canvas::Draw(Build build, bool fill, bool stroke, bool evenOdd) {
    if (inPath_) {
        if (ApplyMatrix()) build();
        return;
    }
    if (OutOfWork()) return;
    if (fill && !dc_.brush.null && ApplyMatrix()) {
        cairo_new_path(cr_);
        build();
        FillCurrent(dc_.brush.colour, evenOdd);
    }
    if (stroke && !dc_.pen.null && ApplyMatrix()) {
        cairo_new_path(cr_);
        build();
        StrokeCurrent();
    }
}

void Canvas::StrokeCurrent() {
    double wx = dc_.pen.width, wy = 0;
    cairo_user_to_device_distance(cr_, &wx, &wy);
    const double deviceWidth = std::hypot(wx, wy);
    // The width is measured along the logical x axis. A pen of 1 at scale 1.2 comes to 1.2 and is
    // drawn one pixel wide; the negated test sends a NaN width here as well. Resetting the matrix
    // does not move the path already built.
    if (!(deviceWidth >= 1.5)) {  // thin and cosmetic pens: one device pixel
        cairo_identity_matrix(cr_);
        cairo_set_line_width(cr_, 1);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    } else {
        // A pen wider than the picture covers it anyway; wider still only costs time.
        const double limit = 2.0 * (width_ + height_);
        // For a picture of 100 by 50 the limit is 300, so a pen of 600 output pixels gets a scale
        // of 0.5.
        const double scale = deviceWidth > limit ? limit / deviceWidth : 1.0;
        cairo_set_line_width(cr_, std::fabs(dc_.pen.width) * scale);
        cairo_set_line_cap(cr_, dc_.pen.cap);
        cairo_set_line_join(cr_, dc_.pen.join);
    }
    if (Charge(true)) {
        SetSource(dc_.pen.colour);
        cairo_stroke(cr_);
    }
    cairo_new_path(cr_);
}
Target::Target(int width, int height, const char* format) : bitmap_(NewReaderBitmap(width, height, format)) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    // cairo will draw straight into the bitmap's memory, so both must agree on the row length. A
    // negative stride means cairo cannot handle the width.
    if (stride < 0 || static_cast<size_t>(stride) != bitmap_.Stride())
        ThrowTooLarge(std::to_string(width) + " pixels wide in the " + format + " file (more than cairo draws)");
    surface_.reset(cairo_image_surface_create_for_data(bitmap_.ScanLine(0), CAIRO_FORMAT_RGB24, width, height, stride));
    context_.reset(cairo_create(surface_.get()));
    // A context made on a failed surface carries that surface's error, so this one test covers
    // both.
    if (cairo_status(context_.get()) != CAIRO_STATUS_SUCCESS)
        throw EInvalidGraphic(std::string(format) + " file: no drawing surface for the picture");
    cairo_set_source_rgb(context_.get(), 1, 1, 1);
    cairo_paint(context_.get());
}

Bitmap Target::Finish() {
    // The context goes first, then pending drawing is flushed and the surface released, all before
    // the pixels are touched. cairo leaves the fourth byte of this format undefined, hence the
    // loop. The bitmap is moved out, so the target cannot be drawn on afterwards.
    context_.reset();
    cairo_surface_flush(surface_.get());
    surface_.reset();
    for (int y = 0; y < bitmap_.Height(); ++y) {
        uint8_t* row = bitmap_.ScanLine(y);
        for (int x = 0; x < bitmap_.Width(); ++x) row[4 * x + 3] = 255;
    }
    return std::move(bitmap_);
}

void CheckCanvas(double width, double height, size_t fileBytes, const char* format, const char* what) {
    ValidateImageDimensions(static_cast<int64_t>(width), static_cast<int64_t>(height), what);
    CheckPlausibleSize(static_cast<uint64_t>(width) * static_cast<uint64_t>(height), fileBytes, kMaxPixelsPerByte,
                       format);
}

// Capped before the cast, since converting a double too large for int is undefined. The sign is
// dropped: -10.6 gives 11.
int PixelsFor(double units) { return static_cast<int>(std::min(std::round(std::fabs(units)), 1e9)); }

void ObjectTable::AddToFreeSlot(const GdiObject& object) {
    if (!free_.empty()) {
        // The set is ordered, so its first entry is the lowest free slot: after deleting 1 and
        // then 0, the next object goes to 0. With no free slot the table grows, and once full it
        // drops new objects.
        slots_[*free_.begin()] = object;
        free_.erase(free_.begin());
    } else if (slots_.size() < kMaxObjects) {
        slots_.push_back(object);
    }
}

// Slot 0 is refused. Growing leaves empty slots in between, which Get reports as null. Put does
// not take the index out of free_, so one table should not mix it with AddToFreeSlot.
void ObjectTable::Put(uint32_t index, const GdiObject& object) {
    if (index == 0 || index >= kMaxObjects) return;
    if (index >= slots_.size()) slots_.resize(index + 1);
    slots_[index] = object;
}

// The pointer refers into the vector and may dangle once an object is added, so use it before
// changing the table.
const GdiObject* ObjectTable::Get(uint32_t index) const {
    return index < slots_.size() && slots_[index].kind != GdiObject::kEmpty ? &slots_[index] : nullptr;
}

void ObjectTable::Delete(uint32_t index) {
    if (index >= slots_.size() || slots_[index].kind == GdiObject::kEmpty) return;
    slots_[index] = GdiObject{};
    free_.insert(index);
}

// `style` packs three fields: the low digit for the line style, then cap and join. 0x2100 gives a
// visible pen with square caps and mitred joins. Low digits other than 5 make no difference here.
Pen MakePen(uint32_t style, double width, uint32_t colour) {
    Pen pen;
    pen.null = (style & 0x0F) == 5;  // PS_NULL
    pen.width = width;
    pen.colour = Colour{colour & 0xFFFFFF};
    switch (style & 0x0F00) {  // PS_ENDCAP_ROUND, _SQUARE, _FLAT
        case 0x0100:
            pen.cap = CAIRO_LINE_CAP_SQUARE;
            break;
        case 0x0200:
            pen.cap = CAIRO_LINE_CAP_BUTT;
            break;
        default:
            pen.cap = CAIRO_LINE_CAP_ROUND;
    }
    switch (style & 0xF000) {  // PS_JOIN_ROUND, _BEVEL, _MITER
        case 0x1000:
            pen.join = CAIRO_LINE_JOIN_BEVEL;
            break;
        case 0x2000:
            pen.join = CAIRO_LINE_JOIN_MITER;
            break;
        default:
            pen.join = CAIRO_LINE_JOIN_ROUND;
    }
    return pen;
}

Brush MakeBrush(uint32_t style, uint32_t colour) {
    Brush brush;
    brush.null = style == 1;
    brush.colour = Colour{colour & 0xFFFFFF};
    return brush;
}

Brush PatternBrush(const std::optional<Bitmap>& pattern) {
    // A pattern that could not be decoded fills with mid grey, so the shape still appears.
    if (!pattern || pattern->Empty()) return Brush{false, Colour{0x808080}};
    return Brush{false, Colour{static_cast<uint32_t>(pattern->Pixel(0, 0))}};
}

}  // namespace tamblor::metafile
