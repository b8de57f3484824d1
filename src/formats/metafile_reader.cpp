/*
 * Turns Windows and enhanced metafiles into bitmaps by replaying their drawing records with cairo.
 * LoadFromStream picks the kind from the first bytes; PlayWmf or PlayEmf then reads the header,
 * works out the picture size and makes a Target that owns the pixels and a Canvas that draws on
 * them. A player decodes record after record into Canvas calls and keeps created pens, brushes and
 * fonts in an ObjectTable. Canvas holds the drawing state, its saved copies and the pixel budget.
 * A damaged header or record chain throws, while a record too short for its parameters is skipped.
 */
#include "formats/metafile_reader.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats/bmp_reader.h"
#include "formats/byte_reader.h"
#include "formats/library_reader_support.h"
#include "graphics/checked_size.h"
#include "graphics/stream.h"

namespace tamblor {
namespace {

constexpr const char* kWmfFormat = "Windows metafile";
constexpr const char* kEmfFormat = "Enhanced metafile";

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr double kOutputDpi = 96.0;
// 96 / 25.4 is about 3.78 pixels per millimetre, so 25.4 mm of picture come out as 96 pixels.
constexpr double kOutputPxPerMm = kOutputDpi / 25.4;

// Limits that keep a hostile file from hanging the player.
constexpr uint64_t kMaxRecords = 1'000'000;
constexpr uint32_t kMaxPoints = 1'000'000;  // per record
constexpr size_t kMaxTextChars = 1024;
constexpr double kMaxFontPixels = 4096;
constexpr uint32_t kMaxObjects = 65535;
constexpr size_t kMaxSavedStates = 1024;
// Canvas::work_ is compared with this. Once it is exceeded the players go on checking record sizes
// but draw nothing more, so such a picture comes out partly drawn instead of failing.
constexpr double kMaxPixelWork = 4.0e9;  // pixels touched by all drawing together
// Curves and ellipses reaching further outside the picture than this many
// pixels are not drawn: cairo would flatten them into millions of segments.
constexpr double kMaxReach = 1 << 22;

// Map modes, background modes, fill modes, text alignment, raster operations.
enum : int {
    // The numbering and order matter: SetMapMode takes the number straight from the record and
    // checks it as a range, and TotalMatrix treats MM_LOMETRIC to MM_TWIPS as the modes with a
    // fixed physical unit.
    MM_TEXT = 1,
    MM_LOMETRIC,
    MM_HIMETRIC,
    MM_LOENGLISH,
    MM_HIENGLISH,
    MM_TWIPS,
    MM_ISOTROPIC,
    MM_ANISOTROPIC
};
constexpr int kOpaque = 2;
constexpr int kWinding = 2;
// The alignments are values within a mask, not single flags. TA_CENTER (6) contains the bit of
// TA_RIGHT (2), and TA_BASELINE (24) that of TA_BOTTOM (8), so mask first and then compare for
// equality.
constexpr uint32_t TA_UPDATECP = 1, TA_HMASK = 6, TA_RIGHT = 2, TA_CENTER = 6, TA_VMASK = 24, TA_BOTTOM = 8,
                   TA_BASELINE = 24;
constexpr uint32_t ETO_OPAQUE = 2, ETO_CLIPPED = 4;
// The raster operations told apart here. Blit draws an operation it does not know as a plain copy,
// while PatBlt ignores one it does not know.
constexpr uint32_t kSrcPaint = 0x00EE0086, kSrcAnd = 0x008800C6, kSrcInvert = 0x00660046, kPatCopy = 0x00F00021,
                   kBlackness = 0x00000042, kWhiteness = 0x00FF0062;
constexpr uint32_t kPalColors = 1;  // DIB colour table of palette indices

struct Pt {
    double x = 0, y = 0;
};
using Points = std::vector<Pt>;

// 0x00BBGGRR as in the files.
struct Colour {
    // Red is the low byte: 0x0000FF is pure red and 0xFF0000 pure blue. SetSource unpacks it in
    // that order and ignores the top byte.
    uint32_t value = 0;
};

// A plain value. Selecting a pen copies it into the drawing state, so deleting the table's object
// later does not change what is being drawn with.
struct Pen {
    bool null = false;
    // StrokeCurrent scales this by the matrix in force at drawing time, so the same pen becomes
    // thicker or thinner when the mapping changes.
    double width = 0;  // logical units; 0 is one device pixel
    Colour colour;
    cairo_line_cap_t cap = CAIRO_LINE_CAP_ROUND;     // of wide pens
    cairo_line_join_t join = CAIRO_LINE_JOIN_ROUND;  // of wide pens
};
struct Brush {
    bool null = false;
    Colour colour{0xFFFFFF};
};
struct Font {
    // Text turns a positive height into a font size by measuring the font first. Zero means that
    // no height was given and yields 12 output pixels.
    double height = 0;      // logical units; negative: character height, positive: cell height
    double escapement = 0;  // tenths of a degree, anticlockwise
    bool bold = false, italic = false;
};

// `kind` says which one of the three members counts. kEmpty marks an unused slot, and kOther an
// object that only occupies its slot and changes nothing when selected.
struct GdiObject {
    enum Kind { kEmpty, kPen, kBrush, kFont, kOther } kind = kEmpty;
    Pen pen;
    Brush brush;
    Font font;
};

// A window (logical units) and the viewport (device pixels) it is laid onto: device = (logical -
// window origin) * scale + viewport origin. The extents matter to the isotropic and anisotropic
// modes alone; the other modes use just the origins.
struct Mapping {
    int mode = MM_TEXT;
    // A window extent of 0 may be stored here. TotalMatrix then finds no usable matrix, and
    // drawing is skipped until a record sets another extent.
    double wox = 0, woy = 0, wex = 1, wey = 1;
    double vox = 0, voy = 0, vex = 1, vey = 1;
};

// What SaveDc and RestoreDc copy as a whole. The open path, the finished path and the work counter
// live in Canvas instead, so restoring a state neither brings back a path nor refunds any work.
struct DcState {
    Pen pen;
    Brush brush;
    Font font;
    Colour textColour{0};
    Colour bkColour{0xFFFFFF};
    int bkMode = kOpaque;
    int polyFill = 1;
    uint32_t textAlign = 0;
    Mapping map;
    // Has no initial value of its own: the Canvas constructor sets it to the identity before
    // anything reads it.
    cairo_matrix_t world;
    // In logical units, so a later change of the mapping moves the place on the picture where the
    // next LineTo starts.
    Pt current;
};

// ---- cairo resources ----------------------------------------------------------

struct SurfaceDeleter {
    // Gives up one reference only. Cairo keeps the surface alive while a context or a pattern
    // still refers to it, which is why Blit and Target::Finish take care of the order in which
    // they let go.
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PathDeleter {
    void operator()(cairo_path_t* p) const { cairo_path_destroy(p); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;
using PathPtr = std::unique_ptr<cairo_path_t, PathDeleter>;

// Guards the matrices handed to cairo. Setting a singular matrix puts a cairo context into an
// error state that it never leaves, after which every later drawing call on it would be ignored.
bool Invertible(const cairo_matrix_t& m) {
    // cairo_matrix_invert overwrites its argument, so the test runs on a copy.
    cairo_matrix_t copy = m;
    return std::isfinite(m.xx) && std::isfinite(m.yx) && std::isfinite(m.xy) && std::isfinite(m.yy) &&
           std::isfinite(m.x0) && std::isfinite(m.y0) && cairo_matrix_invert(&copy) == CAIRO_STATUS_SUCCESS;
}

// Latin-1 bytes (up to a NUL) as UTF-8.
std::string Latin1ToUtf8(const uint8_t* p, size_t n) {
    // Latin-1 codes equal Unicode code points, so two UTF-8 bytes are enough for the upper half:
    // 0xE9 becomes 0xC3 0xA9. The caller must have checked that n bytes can be read; at most
    // kMaxTextChars of them are used.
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

// Picks the sequence length from the size of the code point and spreads its bits in groups of six
// from the low end: 0x20AC becomes E2 82 AC. It does not look for surrogates; Utf16ToUtf8 replaces
// those beforehand.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16LE code units (up to a NUL) as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const uint8_t* p, size_t units) {
    std::string out;
    units = std::min(units, kMaxTextChars);
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = LoadU16LE(p + 2 * i);
        if (c == 0) break;
        // `i + 1 < units` keeps the look at the second half inside the string. A high surrogate in
        // the last unit falls to the branch below and becomes U+FFFD.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            const uint32_t low = LoadU16LE(p + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins the two halves: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                // The extra ++i skips the low half, which has been used up.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                // Just the high half is replaced. `i` stays where it is, so the unit after it is
                // decoded in its own right on the next round.
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// A DIB inside a record, decoded by the BMP reader's DIB layer; none when it
// cannot be decoded (the record is then skipped, the rest of the picture kept).
std::optional<Bitmap> DecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize,
                                const char* format, double& work) {
    try {
        ByteCursor header(info, infoSize, format);
        const dib::Header h = dib::ReadHeader(header, nullptr);
        // Charged before the bitmap is allocated and decoded, so many small records that each
        // declare a huge picture run into the budget too. `work` is the canvas's own counter, so
        // exceeding it here also stops the records that follow. One factor is made a double first,
        // which keeps the product from overflowing an int.
        work += static_cast<double>(h.width) * h.height;
        if (work > kMaxPixelWork) return std::nullopt;
        const PaletteLookup palette = dib::ReadPalette(header, h);
        Bitmap out = NewReaderBitmap(h.width, h.height, format);
        // With `bits` null the pixels follow the header and palette in the same block, so they
        // start where the header cursor stopped. Reading the palette must therefore come first.
        // Otherwise the pixels come from their own block.
        ByteCursor pixels(bits ? bits : info + header.Position(), bits ? bitsSize : infoSize - header.Position(),
                          format);
        dib::DecodePixels(pixels, h, palette, out, false);
        return out;
    } catch (const EInvalidGraphic&) {
        return std::nullopt;
    }
}

// ---- the drawing side, shared by both kinds of metafile -------------------------

class Canvas {
  public:
    // `deviceToOutput` maps the metafile's device pixels to the picture's pixels;
    // `pxPerMm` is the device resolution used by the metric map modes.
    Canvas(cairo_t* cr, int width, int height, const cairo_matrix_t& deviceToOutput, double pxPerMmX, double pxPerMmY,
           const Mapping& initial)
        : cr_(cr),
          width_(width),
          height_(height),
          deviceToOutput_(deviceToOutput),
          pxPerMmX_(pxPerMmX),
          pxPerMmY_(pxPerMmY) {
        // `initial` lets a Windows metafile start with its window laid over the whole picture,
        // while an enhanced one starts with one logical unit per device pixel.
        dc_.map = initial;
        cairo_matrix_init_identity(&dc_.world);
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
    }

    // The players write simple settings such as colours and extents straight through this
    // reference. It stays valid across RestoreDc, which assigns into the same object.
    DcState& Dc() { return dc_; }
    bool OutOfWork() const { return work_ > kMaxPixelWork; }
    double& Work() { return work_; }

    // ---- states and objects
    void SaveDc() {
        // Past the limit the state is simply not pushed, so a later RestoreDc counts the states
        // that were really kept.
        if (saved_.size() < kMaxSavedStates) saved_.push_back(dc_);
    }
    // Negative: that many states back; positive: the n-th saved state.
    void RestoreDc(int64_t which) {
        const int64_t count = static_cast<int64_t>(saved_.size());
        const int64_t index = which < 0 ? count + which : which - 1;
        if (index < 0 || index >= count) return;
        dc_ = saved_[static_cast<size_t>(index)];
        // Drops the restored state and those saved after it, so the same state cannot be restored
        // twice.
        saved_.resize(static_cast<size_t>(index));
    }
    // Copies the object's values into the state. An object of kind kEmpty or kOther matches none
    // of the tests and leaves everything as it was.
    void Select(const GdiObject& object) {
        if (object.kind == GdiObject::kPen) dc_.pen = object.pen;
        if (object.kind == GdiObject::kBrush) dc_.brush = object.brush;
        if (object.kind == GdiObject::kFont) dc_.font = object.font;
    }

    // ---- mapping
    void SetMapMode(int mode) {
        if (mode >= MM_TEXT && mode <= MM_ANISOTROPIC) dc_.map.mode = mode;
    }
    void SetWorld(const cairo_matrix_t& m) {
        // A singular or non-finite matrix is ignored and the previous world transform stays in
        // force.
        if (Invertible(m)) dc_.world = m;
    }
    // cairo_matrix_multiply(r, a, b) applies a first and b second. So 2 puts the new matrix before
    // the present transform, 3 puts it after, 4 replaces the transform and 1 resets it; other
    // values change nothing. With a doubling in force, a new shift by 10 moves the output by 20
    // under 2 and by 10 under 3.
    void ModifyWorld(const cairo_matrix_t& m, uint32_t how) {
        cairo_matrix_t result;
        if (how == 1) {
            cairo_matrix_init_identity(&result);
        } else if (how == 2) {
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

    // ---- shapes
    void MoveTo(Pt p) {
        dc_.current = p;
        // Outside a path the new position is only remembered. Inside one cairo must hear of it
        // too, so that a new figure starts there.
        if (inPath_ && ApplyMatrix()) cairo_move_to(cr_, p.x, p.y);
    }
    void LineTo(Pt p) {
        // Read before the position is overwritten, as the line drawn outside a path needs both
        // ends.
        const Pt from = dc_.current;
        dc_.current = p;
        if (inPath_) {
            if (ApplyMatrix()) cairo_line_to(cr_, p.x, p.y);
            return;
        }
        Draw([&] { cairo_move_to(cr_, from.x, from.y), cairo_line_to(cr_, p.x, p.y); }, false, true, false);
    }
    void Polyline(const Points& pts) {
        // A single point makes no line. Inside a path it is let through, since its move still
        // starts a figure there.
        if (pts.size() < 2 && !inPath_) return;
        Draw([&] { AddPoly(pts, false); }, false, true, false);
    }
    // Continues from the current position and moves it to the last point.
    void PolylineTo(const Points& pts) {
        if (pts.empty()) return;
        Points all{dc_.current};
        all.insert(all.end(), pts.begin(), pts.end());
        dc_.current = pts.back();
        // In a path the points extend the open figure. Going through Polyline would begin a new
        // one with its cairo_move_to, and closing or filling would then see two separate figures.
        if (inPath_) {
            if (ApplyMatrix())
                for (const Pt& p : pts) cairo_line_to(cr_, p.x, p.y);
            return;
        }
        Polyline(all);
    }
    void PolyBezier(const Points& pts, bool fromCurrent) {
        Points all;
        if (fromCurrent) all.push_back(dc_.current);
        all.insert(all.end(), pts.begin(), pts.end());
        // A start point and three more make the shortest curve. With `fromCurrent` the start is
        // the current position, so three points from the record are enough.
        if (all.size() < 4) return;
        // Done before the reach test, so a curve that is not drawn still leaves the position where
        // the next record expects it.
        if (fromCurrent) dc_.current = all.back();
        if (!WithinReach(all)) return;
        const bool continuing = fromCurrent && inPath_;
        Draw(
            [&] {
                if (!continuing) cairo_move_to(cr_, all[0].x, all[0].y);
                // Takes the points in threes, two controls and an end, which is also the start of
                // the next curve. With 7 points i is 1 and 4, giving two curves; points left over
                // at the end that do not make a full three are ignored.
                for (size_t i = 1; i + 2 < all.size(); i += 3)
                    cairo_curve_to(cr_, all[i].x, all[i].y, all[i + 1].x, all[i + 1].y, all[i + 2].x, all[i + 2].y);
            },
            false, true, false);
    }
    void Polygon(const Points& pts) {
        if (pts.size() < 2 && !inPath_) return;
        // Alternate filling is used unless the state says winding. The two differ where an outline
        // crosses itself: the middle of a five-pointed star stays empty with alternate and is
        // filled with winding.
        Draw([&] { AddPoly(pts, true); }, true, true, dc_.polyFill != kWinding);
    }
    // The polygons go into one path before it is filled, so under alternate filling one lying
    // inside another cuts a hole. Filling them one by one would paint the hole over.
    void PolyPolygon(const std::vector<Points>& polys) {
        Draw(
            [&] {
                for (const Points& pts : polys) AddPoly(pts, true);
            },
            true, true, dc_.polyFill != kWinding);
    }
    void PolyPolyline(const std::vector<Points>& polys) {
        Draw(
            [&] {
                for (const Points& pts : polys) AddPoly(pts, false);
            },
            false, true, false);
    }
    void Rectangle(double l, double t, double r, double b) {
        Draw([&] { cairo_rectangle(cr_, l, t, r - l, b - t); }, true, true, false);
    }
    void RoundRect(double l, double t, double r, double b, double ew, double eh) {
        if (l > r) std::swap(l, r);
        if (t > b) std::swap(t, b);
        // `ew` and `eh` are the full width and height of the corner ellipse, cut down to the sides
        // of the rectangle. A 100 x 20 box with a 40 x 40 corner gets radii of 20 and 10, so
        // opposite corners meet but never overlap.
        const double rx = std::min(std::fabs(ew), r - l) / 2, ry = std::min(std::fabs(eh), b - t) / 2;
        if (rx <= 0 || ry <= 0) return Rectangle(l, t, r, b);
        if (!WithinReach({{l, t}, {r, b}})) return;
        Draw(
            [&] {
                // Four quarter ellipses, clockwise from the top right with y pointing down. Cairo
                // joins each arc to the end of the one before with a straight line, and those
                // lines are the sides. cairo_new_sub_path keeps an earlier point from being joined
                // to the first corner.
                cairo_new_sub_path(cr_);
                Corner(r - rx, t + ry, rx, ry, -M_PI / 2, 0);
                Corner(r - rx, b - ry, rx, ry, 0, M_PI / 2);
                Corner(l + rx, b - ry, rx, ry, M_PI / 2, M_PI);
                Corner(l + rx, t + ry, rx, ry, M_PI, 3 * M_PI / 2);
                cairo_close_path(cr_);
            },
            true, true, false);
    }
    void Ellipse(double l, double t, double r, double b) {
        // A box without width or height encloses nothing and would give the arc a scale of 0.
        if (l == r || t == b || !WithinReach({{l, t}, {r, b}})) return;
        Draw(
            [&] {
                cairo_new_sub_path(cr_);
                Corner((l + r) / 2, (t + b) / 2, std::fabs(r - l) / 2, std::fabs(b - t) / 2, 0, 2 * M_PI);
                cairo_close_path(cr_);
            },
            true, true, false);
    }
    enum class ArcKind { kArc, kChord, kPie };
    // The part of the ellipse in (l, t, r, b) from the ray through `start` to the
    // ray through `end`, anticlockwise; a chord closes it with a line, a pie
    // with two lines to the centre. Equal rays give the whole ellipse.
    void Arc(double l, double t, double r, double b, Pt start, Pt end, ArcKind kind) {
        if (l > r) std::swap(l, r);
        if (t > b) std::swap(t, b);
        const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
        if (rx <= 0 || ry <= 0 || !WithinReach({{l, t}, {r, b}})) return;
        // Dividing by the radii turns each ray into an angle on the unit circle that EllipseArc
        // draws, so the arc ends where the ray crosses the ellipse even when the two radii differ.
        const double a0 = std::atan2((start.y - cy) / ry, (start.x - cx) / rx);
        double a1 = std::atan2((end.y - cy) / ry, (end.x - cx) / rx);
        // With y pointing down, anticlockwise means falling angles, so the end has to lie below
        // the start. From the top (-pi/2) to the right (0), the end becomes -2 pi and the arc
        // covers three quarters of the ellipse. From the right to the top nothing changes and it
        // covers one quarter.
        if (a1 >= a0) a1 -= 2 * M_PI;
        Draw(
            [&] {
                cairo_new_sub_path(cr_);
                // Starting at the centre makes cairo draw the first side of the pie on its way to
                // the arc; closing the path draws the second.
                if (kind == ArcKind::kPie) cairo_move_to(cr_, cx, cy);
                EllipseArc(cx, cy, rx, ry, a0, a1, true);
                if (kind != ArcKind::kArc) cairo_close_path(cr_);
            },
            kind != ArcKind::kArc, true, false);
    }
    // Maps the point to the picture and fills the one output pixel that holds it, whatever the
    // scale. floor puts the square on the pixel grid, so smoothing does not spread it over its
    // neighbours.
    void SetPixel(Pt p, Colour c) {
        if (!ApplyMatrix()) return;
        double x = p.x, y = p.y;
        cairo_user_to_device(cr_, &x, &y);
        cairo_identity_matrix(cr_);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, std::floor(x), std::floor(y), 1, 1);
        SetSource(c);
        cairo_fill(cr_);
    }
    // A pattern fill of a rectangle: the brush, black or white by the operation.
    void PatBlt(double x, double y, double w, double h, uint32_t rop) {
        Brush fill = dc_.brush;
        if (rop == kBlackness)
            fill = Brush{false, Colour{0}};
        else if (rop == kWhiteness)
            fill = Brush{false, Colour{0xFFFFFF}};
        else if (rop != kPatCopy)
            return;
        if (fill.null || !ApplyMatrix()) return;
        cairo_new_path(cr_);
        cairo_rectangle(cr_, x, y, w, h);
        FillCurrent(fill.colour, false);
    }

    // ---- paths (enhanced metafiles)
    void BeginPath() {
        // Cairo's own current path collects the figures of the bracket, so it must start empty. A
        // path finished earlier but not yet used is given up.
        cairo_new_path(cr_);
        inPath_ = true;
        path_.reset();
    }
    void EndPath() {
        if (!inPath_) return;
        inPath_ = false;
        // cairo_copy_path reports points in the units of the matrix in force. With the identity
        // these are output pixels, so later changes to the mapping cannot move the finished path.
        cairo_identity_matrix(cr_);  // the path is kept in output pixels
        path_.reset(cairo_copy_path(cr_));
        cairo_new_path(cr_);
    }
    void AbortPath() {
        inPath_ = false;
        path_.reset();
        cairo_new_path(cr_);
    }
    void CloseFigure() {
        if (inPath_) cairo_close_path(cr_);
    }
    void UsePath(bool fill, bool stroke) {
        // There must be a finished path and no open bracket, otherwise nothing happens.
        if (!path_ || inPath_) return;
        // Takes the path out of the member, so a path is used once. The local keeps it alive
        // through Draw, which calls `build` a second time when it both fills and outlines.
        const PathPtr path = std::move(path_);
        auto build = [&] {
            // The stored points are output pixels and need the identity, whereas the pen width
            // needs the logical matrix that Draw has set. cairo_save covers the matrix but not the
            // current path, so after the restore the appended path is still there.
            cairo_save(cr_);
            cairo_identity_matrix(cr_);
            cairo_append_path(cr_, path.get());
            cairo_restore(cr_);
        };
        Draw(build, fill, stroke, dc_.polyFill != kWinding);
    }

    // ---- text
    void Text(Pt at, const std::string& utf8, uint32_t options, const Pt* rect) {
        if (!ApplyMatrix()) return;
        if (rect && (options & ETO_OPAQUE)) {
            cairo_new_path(cr_);
            cairo_rectangle(cr_, rect[0].x, rect[0].y, rect[1].x - rect[0].x, rect[1].y - rect[0].y);
            FillCurrent(dc_.bkColour, false);
            // The background rectangle counts even for an empty string, so it is painted before
            // the test for text.
            if (!ApplyMatrix()) return;
        }
        if (utf8.empty()) return;
        // With this flag the position in the record is ignored and the text starts at the current
        // position, which is moved past it at the end.
        if (dc_.textAlign & TA_UPDATECP) at = dc_.current;
        double x = at.x, y = at.y, hx = 0, hy = dc_.font.height;
        cairo_user_to_device(cr_, &x, &y);
        // Sends the upright vector (0, height) through the matrix and takes its length as the size
        // in output pixels. The sign drops out, so mappings with y up and negative heights come
        // out right. A height of -24 at half scale gives 12.
        cairo_user_to_device_distance(cr_, &hx, &hy);
        double size = std::hypot(hx, hy);
        if (dc_.font.height == 0) size = 12;
        if (!std::isfinite(size) || size < 1 || size > kMaxFontPixels) return;
        // From here on the work is in output pixels, so glyphs are neither mirrored nor stretched
        // by the mapping. That is why the position and size were converted first.
        cairo_identity_matrix(cr_);
        cairo_select_font_face(cr_, "sans-serif", dc_.font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                               dc_.font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        cairo_font_extents_t font;
        cairo_font_extents(cr_, &font);
        if (dc_.font.height > 0 && font.ascent + font.descent > 0) {  // a cell height
            // The first measurement used the cell height as the font size, so the result is scaled
            // by the ratio. If a font of size 20 measures 25 from ascent to descent, 20 * 20 / 25
            // gives 16, whose cell is about 20. The extents are read again because the vertical
            // alignment below depends on them.
            size = size * size / (font.ascent + font.descent);
            if (!std::isfinite(size) || size < 1 || size > kMaxFontPixels) return;
            cairo_set_font_size(cr_, size);
            cairo_font_extents(cr_, &font);
        }
        cairo_text_extents_t text;
        cairo_text_extents(cr_, utf8.c_str(), &text);
        // Text does not pass through Charge, so its cost is estimated from its advance and line
        // height, with a margin of one font size in both directions.
        const double area = (text.x_advance + size) * (font.height + size);
        work_ += std::isfinite(area) ? std::fabs(area) : kMaxPixelWork;
        if (OutOfWork()) return;
        cairo_translate(cr_, x, y);
        // Escapement counts tenths of a degree, so 900 gives -pi/2. Cairo turns clockwise for
        // positive angles when y points down, hence the minus sign. Translating first makes the
        // text turn about its reference point.
        cairo_rotate(cr_, -dc_.font.escapement * M_PI / 1800);
        double dx = 0, dy = 0;
        // Moves the drawing origin, which lies on the baseline at the left, relative to the
        // reference point. For top alignment the baseline goes one ascent below the point; for
        // bottom alignment it goes one descent above it.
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
            // The advance lies along the turned baseline. It is converted to output pixels while
            // the rotation is still set, and back to logical units once ApplyMatrix has put the
            // logical matrix back. Changing this order would move the position the wrong way for
            // turned or scaled text.
            double ax = text.x_advance, ay = 0;
            cairo_user_to_device_distance(cr_, &ax, &ay);
            if (ApplyMatrix()) {
                cairo_device_to_user_distance(cr_, &ax, &ay);
                dc_.current.x += ax, dc_.current.y += ay;
            }
        }
    }

    // ---- bitmaps: `src` drawn from its (sx, sy, sw, sh) part into the logical
    // rectangle (x, y, w, h).
    void Blit(double x, double y, double w, double h, const Bitmap& src, double sx, double sy, double sw, double sh,
              uint32_t rop) {
        if (w == 0 || h == 0 || sw <= 0 || sh <= 0 || !ApplyMatrix()) return;
        // Cairo reads the bitmap's memory in place, which works only if the rows are laid out as
        // it expects.
        if (src.Stride() != static_cast<size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, src.Width()))) return;
        // The surface borrows the pixels of `src`, so the bitmap must outlive it. The const_cast
        // is there because cairo's function takes a writable pointer; the surface serves as a
        // source only.
        SurfacePtr image(cairo_image_surface_create_for_data(const_cast<uint8_t*>(src.ScanLine(0)), CAIRO_FORMAT_RGB24,
                                                             src.Width(), src.Height(),
                                                             static_cast<int>(src.Stride())));
        if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return;
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image.get());
        cairo_matrix_t m;
        // A pattern matrix runs from logical units to source pixels, the reverse of a drawing
        // matrix. The last call is applied first: shift to the corner, scale, then add the source
        // offset. With x = 10, w = 20, sx = 4 and sw = 5, logical 20 reads source column (20 - 10)
        // * 5 / 20 + 4 = 6.5. A negative w or h mirrors the picture.
        cairo_matrix_init_translate(&m, sx, sy);
        cairo_matrix_scale(&m, sw / w, sh / h);
        cairo_matrix_translate(&m, -x, -y);
        cairo_pattern_set_matrix(pattern, &m);
        // Repeats the border pixels outwards, so that filtering at the edge does not mix in
        // transparency.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        double dw = w, dh = h;
        cairo_user_to_device_distance(cr_, &dw, &dh);
        // Enlarged pictures keep hard pixel edges; once either side shrinks, the smoothing filter
        // averages the source pixels instead of dropping some.
        const bool enlarging = std::fabs(dw) >= sw && std::fabs(dh) >= sh;
        cairo_pattern_set_filter(pattern, enlarging ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, x, y, w, h);
        if (ChargeFill()) {
            // Cairo has no bitwise operators, so OR, AND and XOR become the lighter, the darker
            // and the difference of the two colours. For channels of 0 or 255, as in masks, the
            // results agree; in between they can differ: 0x0F OR 0xF0 is 0xFF, whereas the lighter
            // is 0xF0.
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
        // The context would otherwise keep a reference to a surface whose pixels belong to the
        // caller's bitmap, which may soon be gone.
        cairo_set_source_rgb(cr_, 0, 0, 0);  // drops the pattern's hold on the picture
    }

  private:
    // Logical units to output pixels: world transform, then the page mapping,
    // then the device-to-output scale.
    bool TotalMatrix(cairo_matrix_t& out) const {
        const Mapping& m = dc_.map;
        double sx = 1, sy = 1;
        switch (m.mode) {
            case MM_TEXT:
                break;
            case MM_LOMETRIC:
                // Millimetres per logical unit, turned into device pixels below the switch. The y
                // scale is negative because y points up in these modes. In MM_LOMETRIC at 96 dots
                // per inch, 254 units are 25.4 mm and so 96 pixels.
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
                // Viewport over window: a window of 1000 units on a viewport of 500 pixels gives
                // 0.5. An extent of 0 gives a scale of 0, which the final test rejects.
                sx = m.wex != 0 ? m.vex / m.wex : 0;
                sy = m.wey != 0 ? m.vey / m.wey : 0;
                if (m.mode == MM_ISOTROPIC) {
                    // Both axes take the smaller scale so that shapes keep their proportions, but
                    // each keeps its own direction: 2 and -3 become 2 and -2.
                    const double s = std::min(std::fabs(sx), std::fabs(sy));
                    sx = std::copysign(s, sx), sy = std::copysign(s, sy);
                }
        }
        if (m.mode >= MM_LOMETRIC && m.mode <= MM_TWIPS) sx *= pxPerMmX_, sy *= pxPerMmY_;
        cairo_matrix_t page;
        // The offset sends the window origin to the viewport origin, since wox * sx + vox - wox *
        // sx leaves vox.
        cairo_matrix_init(&page, sx, 0, 0, sy, m.vox - m.wox * sx, m.voy - m.woy * sy);
        cairo_matrix_t worldPage;
        cairo_matrix_multiply(&worldPage, &dc_.world, &page);
        cairo_matrix_multiply(&out, &worldPage, &deviceToOutput_);
        return Invertible(out);
    }
    // Sets the logical-to-output matrix. Coordinates are continuous, as in the
    // usual vector renderers: a one-pixel line on a whole coordinate straddles
    // two rows of half coverage.
    bool ApplyMatrix() {
        // Called anew for each drawing step instead of when the mapping changes, because text,
        // thin pens and single pixels leave the identity or another matrix in the context.
        cairo_matrix_t m;
        if (!TotalMatrix(m)) return false;
        cairo_set_matrix(cr_, &m);
        return true;
    }

    // True when every point lands within kMaxReach pixels of the picture.
    bool WithinReach(const Points& pts) const {
        cairo_matrix_t m;
        if (!TotalMatrix(m)) return false;
        // `p` is a copy, so the caller's points stay in logical units. The test is written as a
        // negated <= so that a coordinate that is not a number fails as well.
        for (Pt p : pts) {
            cairo_matrix_transform_point(&m, &p.x, &p.y);
            if (!(std::fabs(p.x) <= kMaxReach + width_ && std::fabs(p.y) <= kMaxReach + height_)) return false;
        }
        return true;
    }

    void AddPoly(const Points& pts, bool close) {
        if (pts.empty()) return;
        cairo_move_to(cr_, pts[0].x, pts[0].y);
        for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
        if (close) cairo_close_path(cr_);
    }
    void Corner(double cx, double cy, double rx, double ry, double a0, double a1) {
        EllipseArc(cx, cy, rx, ry, a0, a1, false);
    }
    // An elliptical arc around (cx, cy) with radii (rx, ry), from angle a0 to a1
    // (with `backwards`, in the direction of decreasing angles).
    void EllipseArc(double cx, double cy, double rx, double ry, double a0, double a1, bool backwards) {
        if (rx <= 0 || ry <= 0) return;
        // Draws a unit circle under a matrix that is moved to the centre and scaled by the radii.
        // Cairo transforms points as they join the path, so putting the old matrix back keeps the
        // shape, and a later stroke has an even width rather than one stretched like the ellipse.
        cairo_matrix_t saved, circle;
        cairo_get_matrix(cr_, &saved);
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

    void SetSource(Colour c) {
        // Spreads 0 to 255 over cairo's 0.0 to 1.0, taking red from the lowest byte.
        cairo_set_source_rgb(cr_, (c.value & 0xFF) / 255.0, ((c.value >> 8) & 0xFF) / 255.0,
                             ((c.value >> 16) & 0xFF) / 255.0);
    }
    // Adds the area the current path covers to the work done; false once the budget is spent.
    bool Charge(bool stroke) {
        double x1, y1, x2, y2;
        if (stroke)
            cairo_stroke_extents(cr_, &x1, &y1, &x2, &y2);
        else
            cairo_fill_extents(cr_, &x1, &y1, &x2, &y2);
        // All four corners are converted, as under a rotation any of them may be the outermost.
        double corners[4][2] = {{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}};
        double minX = width_, minY = height_, maxX = 0, maxY = 0;
        for (auto& c : corners) {
            cairo_user_to_device(cr_, &c[0], &c[1]);
            minX = std::min(minX, c[0]), maxX = std::max(maxX, c[0]);
            minY = std::min(minY, c[1]), maxY = std::max(maxY, c[1]);
        }
        // Just the part inside the picture counts, and a shape wholly outside comes to 0.
        const double w = std::clamp(maxX, 0.0, double(width_)) - std::clamp(minX, 0.0, double(width_));
        const double h = std::clamp(maxY, 0.0, double(height_)) - std::clamp(minY, 0.0, double(height_));
        // The fixed 64 makes shapes outside the picture cost something too. A box of 100 x 50
        // visible pixels costs 5064, and an area that is not finite costs a whole budget.
        work_ += 64 + (std::isfinite(w * h) ? std::max(0.0, w * h) : kMaxPixelWork);
        return !OutOfWork();
    }
    bool ChargeFill() { return Charge(false); }
    // Uses up the current path: it is cleared even when the budget is spent and nothing was
    // filled, so the next shape cannot inherit it.
    void FillCurrent(Colour c, bool evenOdd) {
        cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        if (ChargeFill()) {
            SetSource(c);
            cairo_fill(cr_);
        }
        cairo_new_path(cr_);
    }

    // Fills with the brush and outlines with the pen the path `build` makes; in
    // a path bracket the path is only collected.
    template <typename Build>
    void Draw(Build build, bool fill, bool stroke, bool evenOdd) {
        // The state's brush and pen are not looked at here. The ones selected when UsePath runs
        // decide how the collected path is painted.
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
    void StrokeCurrent() {
        // Measures a horizontal pen width in output pixels. Under a mapping with different x and y
        // scales, the x scale decides whether the pen counts as thin.
        double wx = dc_.pen.width, wy = 0;
        cairo_user_to_device_distance(cr_, &wx, &wy);
        const double deviceWidth = std::hypot(wx, wy);
        // Written as a negated comparison so that a width that is not a number also ends up as a
        // thin pen. The path already holds transformed points, so switching to the identity
        // affects the line width alone.
        if (!(deviceWidth >= 1.5)) {  // thin and cosmetic pens: one device pixel
            cairo_identity_matrix(cr_);
            cairo_set_line_width(cr_, 1);
            cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
        } else {
            // A pen wider than the picture covers it anyway; wider still only costs time.
            const double limit = 2.0 * (width_ + height_);
            // In an 800 x 600 picture the limit is 2800 pixels, so a pen of 5600 is drawn at half
            // its width.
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

    // Borrowed from Target, which must outlive the canvas's use of it: after Target::Finish no
    // drawing method may be called.
    cairo_t* cr_;
    int width_, height_;
    cairo_matrix_t deviceToOutput_;
    double pxPerMmX_, pxPerMmY_;
    DcState dc_;
    std::vector<DcState> saved_;
    // Set between BeginPath and the end of the bracket. While it is set, shapes are added to
    // cairo's current path instead of being painted.
    bool inPath_ = false;
    // The finished path in output pixels, from EndPath until UsePath takes it or another bracket
    // begins.
    PathPtr path_;
    // Grows and never shrinks. DecodeDib adds to it through Work() as well.
    double work_ = 0;
};

// The picture the records are drawn on: a white 32-bit bitmap that cairo draws into directly.
class Target {
  public:
    // Cairo draws straight into the bitmap's memory, so the constructor insists that both agree on
    // the row length. Testing the context's status is enough: a context made for a surface in
    // error is in error itself.
    Target(int width, int height, const char* format) : bitmap_(NewReaderBitmap(width, height, format)) {
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
        if (stride < 0 || static_cast<size_t>(stride) != bitmap_.Stride())
            throw EInvalidGraphic(std::string(format) + " file: the picture is too large");
        surface_.reset(
            cairo_image_surface_create_for_data(bitmap_.ScanLine(0), CAIRO_FORMAT_RGB24, width, height, stride));
        context_.reset(cairo_create(surface_.get()));
        if (cairo_status(context_.get()) != CAIRO_STATUS_SUCCESS)
            throw EInvalidGraphic(std::string(format) + " file: no drawing surface for the picture");
        cairo_set_source_rgb(context_.get(), 1, 1, 1);
        cairo_paint(context_.get());
    }
    cairo_t* Context() { return context_.get(); }
    // Ends drawing and hands the picture over; the fourth byte of each pixel becomes 255.
    Bitmap Finish() {
        // The order matters: the context lets go of the surface, the flush completes pending
        // drawing, and only then are the pixels written directly.
        context_.reset();
        cairo_surface_flush(surface_.get());
        surface_.reset();
        for (int y = 0; y < bitmap_.Height(); ++y) {
            uint8_t* row = bitmap_.ScanLine(y);
            // Cairo leaves the fourth byte of this pixel format undefined, so it is set here
            // rather than relied upon.
            for (int x = 0; x < bitmap_.Width(); ++x) row[4 * x + 3] = 255;
        }
        return std::move(bitmap_);
    }

  private:
    // Declared before the surface and the context, and therefore destroyed after them, because
    // both refer to its memory.
    Bitmap bitmap_;
    SurfacePtr surface_;
    ContextPtr context_;
};

// The extent of an inclusive rectangle side from `from` to `to`, keeping its direction.
double InclusiveSpan(int32_t from, int32_t to) {
    // Converted to double before subtracting, so the full 32-bit range cannot overflow. 0 to 99
    // gives 100, 99 to 0 gives -100, and equal edges give 1.
    const double d = double(to) - from;
    return d >= 0 ? d + 1 : d - 1;
}
// A metafile's size is only declared, so a file of a few bytes could ask for a
// canvas of a gigabyte and seconds of drawing. Above 16 Mi pixels the file
// must hold a byte per 4096 pixels (a 64 x 64 block), as JPEG 2000 must.
constexpr uint64_t kMaxPixelsPerByte = 4096;

// Runs before Target allocates anything. Width and height come from PixelsFor and so are whole
// numbers up to 1e9, whose product fits in 64 bits.
void CheckCanvas(double width, double height, size_t fileBytes, const char* format, const char* what) {
    ValidateImageDimensions(static_cast<int64_t>(width), static_cast<int64_t>(height), what);
    formats::CheckPlausibleSize(static_cast<uint64_t>(width) * static_cast<uint64_t>(height), fileBytes,
                                kMaxPixelsPerByte, format);
}

// The sign is dropped because a reversed extent mirrors the picture but does not change its size.
// The cap keeps the conversion to int in range.
int PixelsFor(double units) { return static_cast<int>(std::min(std::round(std::fabs(units)), 1e9)); }

// The object table: a slot per created object; deleting frees the slot.
class ObjectTable {
  public:
    // Windows metafiles put a new object in the lowest free slot.
    void AddToFreeSlot(const GdiObject& object) {
        // Later records refer to objects by slot number, so the choice of slot must follow the
        // rule exactly. With slots 0 to 3 in use and 1 and 3 deleted, the next object goes to 1,
        // the one after to 3 and the next to 4.
        if (!free_.empty()) {
            slots_[*free_.begin()] = object;
            free_.erase(free_.begin());
        } else if (slots_.size() < kMaxObjects) {
            slots_.push_back(object);
        }
    }
    // Enhanced metafiles name the slot.
    void Put(uint32_t index, const GdiObject& object) {
        // Slot 0 is reserved in enhanced metafiles. Growing the table fills the gap with kEmpty
        // slots, which Get reports as absent.
        if (index == 0 || index >= kMaxObjects) return;
        if (index >= slots_.size()) slots_.resize(index + 1);
        // Overwrites whatever the slot held and does not consult `free_`, so one table must not
        // mix Put with AddToFreeSlot.
        slots_[index] = object;
    }
    const GdiObject* Get(uint32_t index) const {
        // The pointer leads into a vector and is good only until the next object is added; the
        // players copy the values out at once.
        return index < slots_.size() && slots_[index].kind != GdiObject::kEmpty ? &slots_[index] : nullptr;
    }
    void Delete(uint32_t index) {
        // A second deletion of the same slot, or one of an unknown slot, changes nothing.
        if (index >= slots_.size() || slots_[index].kind == GdiObject::kEmpty) return;
        slots_[index] = GdiObject{};
        free_.insert(index);
    }

  private:
    std::vector<GdiObject> slots_;
    std::set<uint32_t> free_;  // emptied slots of a Windows metafile's table
};

// Shared by the pen records of both formats. Cap and join are read from separate bit groups of the
// style, and values without a case of their own become round. Dashed and dotted styles are drawn
// as solid lines.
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
// Solid and hatched brushes fill with their colour; the null brush does not fill.
Brush MakeBrush(uint32_t style, uint32_t colour) {
    Brush brush;
    brush.null = style == 1;
    brush.colour = Colour{colour & 0xFFFFFF};
    return brush;
}
// Pattern brushes fill with the colour of the pattern's first pixel.
Brush PatternBrush(const std::optional<Bitmap>& pattern) {
    // A pattern that could not be decoded gives mid-grey, so shapes filled with it still show.
    if (!pattern || pattern->Empty()) return Brush{false, Colour{0x808080}};
    return Brush{false, Colour{static_cast<uint32_t>(pattern->Pixel(0, 0))}};
}

// ---- Windows metafiles ---------------------------------------------------------

// The parameters of one record, read by 16-bit word index; a record too short
// for what its function needs is skipped.
struct ShortRecord {};
class WmfParams {
  public:
    WmfParams(const uint8_t* p, size_t bytes) : p_(p), bytes_(bytes) {}
    size_t Bytes() const { return bytes_; }
    const uint8_t* At(size_t byteOffset, size_t count) const {
        // Compares with the bytes left rather than adding offset and count, which could wrap
        // around. The exception unwinds to the record loop, which drops this record and goes on
        // with the next.
        if (byteOffset > bytes_ || count > bytes_ - byteOffset) throw ShortRecord{};
        return p_ + byteOffset;
    }
    int16_t S(size_t word) const { return static_cast<int16_t>(LoadU16LE(At(2 * word, 2))); }
    uint16_t U(size_t word) const { return LoadU16LE(At(2 * word, 2)); }
    uint32_t U32(size_t word) const { return LoadU32LE(At(2 * word, 4)); }
    Pt P(size_t word) const { return Pt{double(S(word)), double(S(word + 1))}; }    // x, y
    // Points that are single arguments are stored y first, whereas point lists and rectangles of
    // text records are stored x first and use P.
    Pt PYX(size_t word) const { return Pt{double(S(word + 1)), double(S(word))}; }  // y, x

  private:
    const uint8_t* p_;
    size_t bytes_;
};

Points WmfPoints(const WmfParams& params, size_t word, size_t count) {
    if (count > kMaxPoints) throw ShortRecord{};
    // Checks the whole list before allocating, so a large count in a short record costs nothing.
    params.At(2 * word, 4 * count);
    Points pts(count);
    for (size_t i = 0; i < count; ++i) pts[i] = params.P(word + 2 * i);
    return pts;
}

struct WmfHeader {
    bool placeable = false;
    int left = 0, top = 0, right = 0, bottom = 0, inch = 0;
    size_t recordsStart = 0;
};

WmfHeader ReadWmfHeader(ByteCursor& cursor) {
    WmfHeader h;
    if (cursor.Size() >= 4 && LoadU32LE(cursor.Data()) == kPlaceableKey) {
        // The rectangle and the units per inch are 16-bit values from byte 6 on. The ordinary
        // header follows directly, so the records start at byte 40 with this header and at byte 18
        // without it.
        const uint8_t* p = cursor.Take(22, "placeable header");
        h.placeable = true;
        h.left = static_cast<int16_t>(LoadU16LE(p + 6));
        h.top = static_cast<int16_t>(LoadU16LE(p + 8));
        h.right = static_cast<int16_t>(LoadU16LE(p + 10));
        h.bottom = static_cast<int16_t>(LoadU16LE(p + 12));
        h.inch = LoadU16LE(p + 14);
        // PlayWmf divides by this value.
        if (h.inch == 0) ThrowDamaged(kWmfFormat, "the placeable header gives 0 units per inch");
    }
    const uint8_t* p = cursor.Take(18, "header");
    const uint16_t type = LoadU16LE(p), headerWords = LoadU16LE(p + 2);
    // The header states its own size as 9 words, which are the 18 bytes just taken.
    if ((type != 1 && type != 2) || headerWords != 9)
        ThrowDamaged(kWmfFormat, "no metafile header (type " + std::to_string(type) + ", header size " +
                                     std::to_string(headerWords) + " words)");
    h.recordsStart = cursor.Position();
    return h;
}

constexpr uint16_t META_SETWINDOWORG = 0x020B, META_SETWINDOWEXT = 0x020C;

// A record's size and function, checked against the end of the file.
struct WmfRecord {
    uint16_t function = 0;
    size_t start = 0, size = 0;  // bytes
};
// Returns false at the exact end of the file, so a file without an end record is accepted.
// Otherwise it fills `record` and moves `pos` to the next one.
bool NextWmfRecord(const ByteCursor& cursor, size_t& pos, WmfRecord& record) {
    const size_t total = cursor.Size();
    if (pos == total) return false;
    if (total - pos < 6) ThrowDamaged(kWmfFormat, "the file ends inside a record");
    const uint32_t words = LoadU32LE(cursor.Data() + pos);
    // The size field takes two words and the function one, so 3 is the least possible. It also
    // guarantees that `pos` advances and the loops end.
    if (words < 3) ThrowDamaged(kWmfFormat, "a record of " + std::to_string(words) + " words");
    // Halves the remaining bytes instead of doubling the word count, so a huge count cannot wrap
    // around.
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
    for (uint64_t n = 0; n < kMaxRecords && NextWmfRecord(cursor, pos, r) && r.function != 0; ++n) {
        // Less than the 6 bytes of size and function plus two 16-bit parameters, so PYX could not
        // be read.
        if (r.size < 10) continue;
        const WmfParams params(cursor.Data() + r.start + 6, r.size - 6);
        if (r.function == META_SETWINDOWORG && !haveOrigin) origin = params.PYX(0), haveOrigin = true;
        if (r.function == META_SETWINDOWEXT && !haveExtent) extent = params.PYX(0), haveExtent = true;
        if (haveExtent && haveOrigin) return;
    }
    if (!haveExtent) ThrowDamaged(kWmfFormat, "neither a placeable header nor a window extent gives the picture size");
}

// Turns records into canvas calls. Parameters are mostly stored in reverse, the last argument of
// the drawing call first, so a rectangle's words are bottom, right, top, left, and the calls below
// read word 3 down to word 0.
class WmfPlayer {
  public:
    explicit WmfPlayer(Canvas& canvas) : canvas_(canvas) {}

    void Play(uint16_t function, const WmfParams& a) {
        DcState& dc = canvas_.Dc();
        switch (function) {
            case 0x001E:
                canvas_.SaveDc();
                break;
            case 0x0127:
                canvas_.RestoreDc(a.S(0));
                break;
            case 0x0201:
                dc.bkColour = Colour{a.U32(0) & 0xFFFFFF};
                break;
            case 0x0102:
                dc.bkMode = a.U(0);
                break;
            case 0x0103:
                canvas_.SetMapMode(a.U(0));
                break;
            case 0x0106:
                dc.polyFill = a.U(0);
                break;
            case 0x012E:
                dc.textAlign = a.U(0);
                break;
            case 0x0209:
                dc.textColour = Colour{a.U32(0) & 0xFFFFFF};
                break;
            case META_SETWINDOWORG:
                // The higher word is read first. If the record is too short, this throws before
                // either value has changed.
                dc.map.wox = a.S(1), dc.map.woy = a.S(0);
                break;
            case META_SETWINDOWEXT:
                dc.map.wex = a.S(1), dc.map.wey = a.S(0);
                break;
            case 0x020D:
                dc.map.vox = a.S(1), dc.map.voy = a.S(0);
                break;
            case 0x020E:
                dc.map.vex = a.S(1), dc.map.vey = a.S(0);
                break;
            case 0x020F:
                dc.map.wox += a.S(1), dc.map.woy += a.S(0);
                break;
            case 0x0211:
                dc.map.vox += a.S(1), dc.map.voy += a.S(0);
                break;
            case 0x0410:
                Scale(dc.map.wex, dc.map.wey, a);
                break;
            case 0x0412:
                Scale(dc.map.vex, dc.map.vey, a);
                break;
            case 0x0213:
                canvas_.LineTo(a.PYX(0));
                break;
            case 0x0214:
                canvas_.MoveTo(a.PYX(0));
                break;
            case 0x0418:
                canvas_.Ellipse(a.S(3), a.S(2), a.S(1), a.S(0));
                break;
            case 0x041B:
                canvas_.Rectangle(a.S(3), a.S(2), a.S(1), a.S(0));
                break;
            case 0x0817:
                Arc(a, Canvas::ArcKind::kArc);
                break;
            case 0x0830:
                Arc(a, Canvas::ArcKind::kChord);
                break;
            case 0x081A:
                Arc(a, Canvas::ArcKind::kPie);
                break;
            case 0x061C:
                canvas_.RoundRect(a.S(5), a.S(4), a.S(3), a.S(2), a.S(1), a.S(0));
                break;
            case 0x061D:
                canvas_.PatBlt(a.S(5), a.S(4), a.S(3), a.S(2), a.U32(0));
                break;
            case 0x041F:
                canvas_.SetPixel(a.PYX(2), Colour{a.U32(0) & 0xFFFFFF});
                break;
            case 0x0324:
                canvas_.Polygon(WmfPoints(a, 1, a.U(0)));
                break;
            case 0x0325:
                canvas_.Polyline(WmfPoints(a, 1, a.U(0)));
                break;
            case 0x0538:
                PolyPolygon(a);
                break;
            case 0x0521:
                TextOut(a);
                break;
            case 0x0A32:
                ExtTextOut(a);
                break;
            case 0x012D:
                Select(a.U(0));
                break;
            case 0x01F0:
                objects_.Delete(a.U(0));
                break;
            case 0x02FA:
                CreatePen(a);
                break;
            case 0x02FC:
                CreateBrush(a);
                break;
            case 0x02FB:
                CreateFont(a);
                break;
            case 0x0142:
                CreateDibPatternBrush(a);
                break;
            case 0x00F7:
            case 0x01F9:
            // These records must still take a slot, or later objects would land one slot too low
            // and the wrong ones would be selected.
            case 0x06FF:  // palette, pattern brush, region: slot only
            {
                GdiObject other;
                other.kind = GdiObject::kOther;
                objects_.AddToFreeSlot(other);
                break;
            }
            case 0x0940:
                DibBitBlt(function, a);
                break;
            case 0x0B41:
                DibStretchBlt(function, a);
                break;
            case 0x0F43:
                StretchDib(a);
                break;
            default:
                break;  // records that draw nothing we keep, or that we do not play
        }
    }

  private:
    // The factors are stored as y denominator, y numerator, x denominator, x numerator. An extent
    // of 1000 with 3 / 2 becomes 1500; fractions are kept, as the extents are doubles. A zero
    // denominator leaves both axes alone.
    static void Scale(double& x, double& y, const WmfParams& a) {
        const int yDenom = a.S(0), yNum = a.S(1), xDenom = a.S(2), xNum = a.S(3);
        if (xDenom == 0 || yDenom == 0) return;
        x = x * xNum / xDenom, y = y * yNum / yDenom;
    }
    void Arc(const WmfParams& a, Canvas::ArcKind kind) {
        canvas_.Arc(a.S(7), a.S(6), a.S(5), a.S(4), a.PYX(2), a.PYX(0), kind);
    }
    void PolyPolygon(const WmfParams& a) {
        const size_t count = a.U(0);
        std::vector<Points> polys;
        // Word 0 holds the number of polygons, then come their point counts, then the points one
        // polygon after another. With 2 polygons the points start at word 3.
        size_t word = 1 + count;
        a.At(2, 2 * count);
        // The limit applies to the sum, since many lists could each stay below it.
        uint64_t total = 0;
        for (size_t i = 0; i < count; ++i) {
            const size_t n = a.U(1 + i);
            total += n;
            if (total > kMaxPoints) throw ShortRecord{};
            polys.push_back(WmfPoints(a, word, n));
            word += 2 * n;
        }
        canvas_.PolyPolygon(polys);
    }
    void TextOut(const WmfParams& a) {
        const size_t length = a.U(0);
        // The string is padded to a whole word and the position stands behind it. A length of 5
        // takes 3 words, so y is in word 4 and x in word 5.
        const size_t padded = (length + 1) / 2;
        const std::string text = Latin1ToUtf8(a.At(2, length), length);
        canvas_.Text(a.PYX(1 + padded), text, 0, nullptr);
    }
    void ExtTextOut(const WmfParams& a) {
        const Pt at = a.PYX(0);
        const size_t length = a.U(2);
        const uint32_t options = a.U(3);
        size_t offset = 8;
        Pt rect[2];
        // The rectangle is stored only when one of these options is set; it pushes the string from
        // byte 8 to byte 16.
        const bool hasRect = (options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
        if (hasRect) {
            rect[0] = a.P(4), rect[1] = a.P(6);
            offset += 8;
        }
        const std::string text = Latin1ToUtf8(a.At(offset, length), length);
        canvas_.Text(at, text, options, hasRect ? rect : nullptr);
    }
    void Select(uint16_t index) {
        if (const GdiObject* object = objects_.Get(index)) canvas_.Select(*object);
    }
    void CreatePen(const WmfParams& a) {
        GdiObject o;
        o.kind = GdiObject::kPen;
        o.pen = MakePen(a.U(0), a.S(1), a.U32(3));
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
        // A weight of 400 is normal and 700 bold; the fonts drawn here know just these two, so 600
        // and above count as bold.
        o.font.bold = a.S(4) >= 600;
        o.font.italic = a.At(10, 1)[0] != 0;
        objects_.AddToFreeSlot(o);
    }
    void CreateDibPatternBrush(const WmfParams& a) {
        GdiObject o;
        o.kind = GdiObject::kBrush;
        std::optional<Bitmap> pattern;
        // A pattern of any other style, or one using palette indices, is not decoded. PatternBrush
        // then supplies its fallback, and the brush still takes its slot.
        if (a.U(0) == 5 && a.U(1) != kPalColors && a.Bytes() > 4)  // BS_DIBPATTERNPT with RGB colours
            pattern = DecodeDib(a.At(4, a.Bytes() - 4), a.Bytes() - 4, nullptr, 0, kWmfFormat, canvas_.Work());
        o.brush = PatternBrush(pattern);
        objects_.AddToFreeSlot(o);
    }
    // The DIB that fills the rest of a record from byte `offset`.
    std::optional<Bitmap> Dib(const WmfParams& a, size_t offset) {
        if (offset >= a.Bytes()) return std::nullopt;
        return DecodeDib(a.At(offset, a.Bytes() - offset), a.Bytes() - offset, nullptr, 0, kWmfFormat, canvas_.Work());
    }
    // The high byte of a function is its parameter count in words without a bitmap.
    static bool HasBitmap(uint16_t function, const WmfParams& a) { return a.Bytes() / 2 != (function >> 8u); }
    void DibBitBlt(uint16_t function, const WmfParams& a) {
        if (!HasBitmap(function, a)) {
            // Without a bitmap the record has one unused word before the height, so the target
            // rectangle lies one word further on than in the form with a bitmap below. The same
            // holds for DibStretchBlt.
            canvas_.PatBlt(a.S(8), a.S(7), a.S(6), a.S(5), a.U32(0));
            return;
        }
        const uint32_t rop = a.U32(0);
        const double sy = a.S(2), sx = a.S(3), h = a.S(4), w = a.S(5), y = a.S(6), x = a.S(7);
        // 16 bytes are the 8 words read above; the DIB starts right behind them.
        if (auto image = Dib(a, 16)) canvas_.Blit(x, y, w, h, *image, sx, sy, w, h, rop);
    }
    void DibStretchBlt(uint16_t function, const WmfParams& a) {
        if (!HasBitmap(function, a)) {
            canvas_.PatBlt(a.S(10), a.S(9), a.S(8), a.S(7), a.U32(0));
            return;
        }
        const uint32_t rop = a.U32(0);
        const double sh = a.S(2), sw = a.S(3), sy = a.S(4), sx = a.S(5);
        const double h = a.S(6), w = a.S(7), y = a.S(8), x = a.S(9);
        if (auto image = Dib(a, 20)) canvas_.Blit(x, y, w, h, *image, sx, sy, sw, sh, rop);
    }
    void StretchDib(const WmfParams& a) {
        const uint32_t rop = a.U32(0);
        // Colours given as indices into a selected palette cannot be resolved, as no palettes are
        // kept, so the record draws nothing.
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

// Lays the window over the whole picture by giving the viewport the picture's size, then plays the
// records. Window records in the file may change the extent afterwards, while the viewport stays
// as set unless a record alters it.
Bitmap PlayWmf(const std::vector<uint8_t>& bytes) {
    ByteCursor cursor(bytes.data(), bytes.size(), kWmfFormat);
    const WmfHeader header = ReadWmfHeader(cursor);
    Mapping map;
    map.mode = MM_ANISOTROPIC;
    double width, height;
    if (header.placeable) {
        map.wox = header.left, map.woy = header.top;
        map.wex = header.right - header.left, map.wey = header.bottom - header.top;
        // 1440 units at 1440 per inch come out as 96 pixels. A reversed rectangle keeps its
        // negative extent in `map`, which mirrors the drawing as intended.
        width = PixelsFor(map.wex * kOutputDpi / header.inch);
        height = PixelsFor(map.wey * kOutputDpi / header.inch);
    } else {
        Pt origin, extent;
        FindWindow(cursor, header.recordsStart, origin, extent);
        map.wox = origin.x, map.woy = origin.y, map.wex = extent.x, map.wey = extent.y;
        // No physical size is known here, so one window unit becomes one pixel.
        width = PixelsFor(extent.x), height = PixelsFor(extent.y);
    }
    CheckCanvas(width, height, bytes.size(), kWmfFormat, "the Windows metafile");
    map.vex = width, map.vey = height;
    Target target(static_cast<int>(width), static_cast<int>(height), kWmfFormat);
    // The canvas size is already in output pixels, so no further scale is needed.
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    Canvas canvas(target.Context(), static_cast<int>(width), static_cast<int>(height), identity, kOutputPxPerMm,
                  kOutputPxPerMm, map);
    WmfPlayer player(canvas);
    size_t pos = header.recordsStart;
    WmfRecord record;
    for (uint64_t count = 0; NextWmfRecord(cursor, pos, record); ++count) {
        if (count >= kMaxRecords) ThrowDamaged(kWmfFormat, "more than " + std::to_string(kMaxRecords) + " records");
        if (record.function == 0) break;   // META_EOF
        // Going on instead of stopping means that a damaged record later in the file is still
        // reported.
        if (canvas.OutOfWork()) continue;  // the rest is still checked, not drawn
        try {
            player.Play(record.function, WmfParams(bytes.data() + record.start + 6, record.size - 6));
        } catch (const ShortRecord&) {
        }
    }
    return target.Finish();
}

// ---- enhanced metafiles ------------------------------------------------------

class EmfParams {
  public:
    EmfParams(const uint8_t* p, size_t bytes) : p_(p), bytes_(bytes) {}
    size_t Bytes() const { return bytes_; }
    const uint8_t* At(size_t offset, size_t count) const {
        if (offset > bytes_ || count > bytes_ - offset) throw ShortRecord{};
        return p_ + offset;
    }
    uint32_t U(size_t offset) const { return LoadU32LE(At(offset, 4)); }
    int32_t I(size_t offset) const { return static_cast<int32_t>(U(offset)); }
    int16_t S(size_t offset) const { return static_cast<int16_t>(LoadU16LE(At(offset, 2))); }
    float F(size_t offset) const {
        const uint32_t bits = U(offset);
        float f;
        // Copies the bits, as reading an integer through a float pointer is not allowed. The
        // result may be infinite or not a number; SetWorld turns such matrices away.
        std::memcpy(&f, &bits, 4);
        return f;
    }
    Pt P(size_t offset) const { return Pt{double(I(offset)), double(I(offset + 4))}; }
    Pt P16(size_t offset) const { return Pt{double(S(offset)), double(S(offset + 2))}; }
    cairo_matrix_t Xform(size_t offset) const {
        cairo_matrix_t m;
        // The six values are stored in the order in which cairo_matrix_init takes them: x scale, y
        // shear, x shear, y scale, then the two shifts.
        cairo_matrix_init(&m, F(offset), F(offset + 4), F(offset + 8), F(offset + 12), F(offset + 16), F(offset + 20));
        return m;
    }

  private:
    const uint8_t* p_;
    size_t bytes_;
};

Points EmfPoints(const EmfParams& a, size_t offset, uint64_t count, bool small) {
    if (count > kMaxPoints) throw ShortRecord{};
    // The 16-bit form of a record stores a point in 4 bytes, the 32-bit form in 8. The range is
    // checked as a whole before anything is allocated.
    const size_t each = small ? 4 : 8;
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
    a.At(32, static_cast<size_t>(polys) * 4);
    // With 2 polygons the counts are at bytes 32 and 36 and the points start at byte 40.
    size_t offset = 32 + static_cast<size_t>(polys) * 4;
    uint64_t used = 0;
    std::vector<Points> out;
    for (uint32_t i = 0; i < polys; ++i) {
        const uint32_t n = a.U(32 + 4 * i);
        used += n;
        // Holds the counts to the declared total, which was itself limited above, so their sum
        // cannot exceed kMaxPoints.
        if (used > total) throw ShortRecord{};
        out.push_back(EmfPoints(a, offset, n, small));
        offset += static_cast<size_t>(n) * (small ? 4 : 8);
    }
    return out;
}

class EmfPlayer {
  public:
    explicit EmfPlayer(Canvas& canvas) : canvas_(canvas) {}

    // `a` covers the whole record, its type and size included.
    void Play(uint32_t type, const EmfParams& a) {
        DcState& dc = canvas_.Dc();
        switch (type) {
            case 2:
            case 85:
                canvas_.PolyBezier(EmfPoints(a, 28, a.U(24), type == 85), false);
                break;
            case 3:
            case 86:
                canvas_.Polygon(EmfPoints(a, 28, a.U(24), type == 86));
                break;
            case 4:
            case 87:
                canvas_.Polyline(EmfPoints(a, 28, a.U(24), type == 87));
                break;
            case 5:
            case 88:
                canvas_.PolyBezier(EmfPoints(a, 28, a.U(24), type == 88), true);
                break;
            case 6:
            case 89:
                canvas_.PolylineTo(EmfPoints(a, 28, a.U(24), type == 89));
                break;
            case 7:
            case 90:
                canvas_.PolyPolyline(EmfPolys(a, type == 90));
                break;
            case 8:
            case 91:
                canvas_.PolyPolygon(EmfPolys(a, type == 91));
                break;
            case 9:
                dc.map.wex = a.I(8), dc.map.wey = a.I(12);
                break;
            case 10:
                dc.map.wox = a.I(8), dc.map.woy = a.I(12);
                break;
            case 11:
                dc.map.vex = a.I(8), dc.map.vey = a.I(12);
                break;
            case 12:
                dc.map.vox = a.I(8), dc.map.voy = a.I(12);
                break;
            case 15:
                canvas_.SetPixel(a.P(8), Colour{a.U(16) & 0xFFFFFF});
                break;
            case 17:
                canvas_.SetMapMode(a.I(8));
                break;
            case 18:
                dc.bkMode = a.I(8);
                break;
            case 19:
                dc.polyFill = a.I(8);
                break;
            case 22:
                dc.textAlign = a.U(8);
                break;
            case 24:
                dc.textColour = Colour{a.U(8) & 0xFFFFFF};
                break;
            case 25:
                dc.bkColour = Colour{a.U(8) & 0xFFFFFF};
                break;
            case 27:
                canvas_.MoveTo(a.P(8));
                break;
            case 31:
                Scale(dc.map.vex, dc.map.vey, a);
                break;
            case 32:
                Scale(dc.map.wex, dc.map.wey, a);
                break;
            case 33:
                canvas_.SaveDc();
                break;
            case 34:
                canvas_.RestoreDc(a.I(8));
                break;
            case 35:
                canvas_.SetWorld(a.Xform(8));
                break;
            case 36:
                canvas_.ModifyWorld(a.Xform(8), a.U(32));
                break;
            case 37:
                Select(a.U(8));
                break;
            case 38:
                CreatePen(a.U(8), a.U(12), a.I(16), a.U(24));
                break;
            case 39:
                CreateBrush(a);
                break;
            case 40:
                objects_.Delete(a.U(8));
                break;
            case 42:
                canvas_.Ellipse(a.I(8), a.I(12), a.I(16), a.I(20));
                break;
            case 43:
                canvas_.Rectangle(a.I(8), a.I(12), a.I(16), a.I(20));
                break;
            case 44:
                canvas_.RoundRect(a.I(8), a.I(12), a.I(16), a.I(20), a.I(24), a.I(28));
                break;
            case 45:
            case 46:
            case 47:
                canvas_.Arc(a.I(8), a.I(12), a.I(16), a.I(20), a.P(24), a.P(32),
                            type == 45   ? Canvas::ArcKind::kArc
                            : type == 46 ? Canvas::ArcKind::kChord
                                         : Canvas::ArcKind::kPie);
                break;
            case 54:
                canvas_.LineTo(a.P(8));
                break;
            case 59:
                canvas_.BeginPath();
                break;
            case 60:
                canvas_.EndPath();
                break;
            case 61:
                canvas_.CloseFigure();
                break;
            case 62:
                // The two flags are fill and outline: this type only fills, the next does both and
                // the one after only outlines.
                canvas_.UsePath(true, false);
                break;
            case 63:
                canvas_.UsePath(true, true);
                break;
            case 64:
                canvas_.UsePath(false, true);
                break;
            case 68:
                canvas_.AbortPath();
                break;
            case 76:
                BitBlt(a, false);
                break;
            case 77:
                BitBlt(a, true);
                break;
            case 81:
                StretchDiBits(a);
                break;
            case 82:
                CreateFont(a);
                break;
            case 83:
            case 84:
                ExtTextOut(a, type == 84);
                break;
            case 93:
            case 94:
                CreateDibPatternBrush(a);
                break;
            case 95:
                ExtCreatePen(a);
                break;
            default:
                break;  // not played
        }
    }

  private:
    static void Scale(double& x, double& y, const EmfParams& a) {
        // Stored numerator first and x before y, unlike the same record in a Windows metafile.
        const int32_t xNum = a.I(8), xDenom = a.I(12), yNum = a.I(16), yDenom = a.I(20);
        if (xDenom == 0 || yDenom == 0) return;
        x = x * xNum / xDenom, y = y * yNum / yDenom;
    }
    // Stock objects have the top bit set.
    void Select(uint32_t index) {
        // Stock objects are never in the table, so the number without its top bit goes to
        // SelectStock. An index whose slot is empty keeps the current selection.
        if (index & 0x80000000u) return SelectStock(index & 0x7FFFFFFFu);
        if (const GdiObject* object = objects_.Get(index)) canvas_.Select(*object);
    }
    void SelectStock(uint32_t which) {
        static constexpr uint32_t kBrushColours[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
        GdiObject o;
        if (which <= 4) {
            o.kind = GdiObject::kBrush, o.brush = Brush{false, Colour{kBrushColours[which]}};
        } else if (which == 5) {
            o.kind = GdiObject::kBrush, o.brush = Brush{true, Colour{0}};
        } else if (which == 6 || which == 7) {
            // Width 0 goes through the thin branch of StrokeCurrent and gives a line one pixel
            // wide at any scale.
            o.kind = GdiObject::kPen, o.pen = Pen{false, 0, Colour{which == 6 ? 0xFFFFFFu : 0u}};
        } else if (which == 8) {
            o.kind = GdiObject::kPen, o.pen = Pen{true, 0, Colour{0}};
        } else if (which >= 10 && which <= 17 && which != 15) {
            // The stock fonts are not told apart: all get the default Font, whose height of 0
            // makes Text use 12 pixels. Numbers without a branch leave `kind` at kEmpty, so
            // selecting them changes nothing.
            o.kind = GdiObject::kFont;
        }
        canvas_.Select(o);
    }
    void CreatePen(uint32_t index, uint32_t style, double width, uint32_t colour) {
        GdiObject o;
        o.kind = GdiObject::kPen;
        o.pen = MakePen(style, width, colour);
        objects_.Put(index, o);
    }
    void ExtCreatePen(const EmfParams& a) {
        GdiObject o;
        o.kind = GdiObject::kPen;
        // Style, width, brush style and colour lie at bytes 28, 32, 36 and 40.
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
        o.font.bold = a.I(28) >= 600;
        o.font.italic = a.At(32, 1)[0] != 0;
        objects_.Put(a.U(8), o);
    }
    void CreateDibPatternBrush(const EmfParams& a) {
        GdiObject o;
        o.kind = GdiObject::kBrush;
        // An undecodable pattern or one with palette indices still gets a brush in its slot, in
        // the fallback colour. Leaving the slot empty would keep whatever brush was selected
        // before.
        o.brush = PatternBrush(a.U(12) == kPalColors ? std::nullopt : Dib(a, 16));
        objects_.Put(a.U(8), o);
    }
    // The DIB whose header and bits lie at the offsets (and sizes) stored at `at`.
    std::optional<Bitmap> Dib(const EmfParams& a, size_t at) {
        const uint32_t offInfo = a.U(at), infoSize = a.U(at + 4), offBits = a.U(at + 8), bitsSize = a.U(at + 12);
        // A size of 0 means that the record has no bitmap. Otherwise both ranges must lie inside
        // the record; if not, At throws and the whole record is skipped.
        if (infoSize == 0) return std::nullopt;
        return DecodeDib(a.At(offInfo, infoSize), infoSize, a.At(offBits, bitsSize), bitsSize, kEmfFormat,
                         canvas_.Work());
    }
    void BitBlt(const EmfParams& a, bool stretch) {
        const double x = a.I(24), y = a.I(28), w = a.I(32), h = a.I(36);
        const uint32_t rop = a.U(40);
        const double sx = a.I(44), sy = a.I(48);
        if (a.U(88) == 0 || a.Bytes() < 100) {  // no source bitmap: a pattern fill
            canvas_.PatBlt(x, y, w, h, rop);
            return;
        }
        if (a.U(80) == kPalColors) return;
        // The stretching form adds the source size at bytes 100 and 104. The plain form has none
        // and copies at the size of the target.
        const double sw = stretch ? a.I(100) : w, sh = stretch ? a.I(104) : h;
        if (auto image = Dib(a, 84)) canvas_.Blit(x, y, w, h, *image, sx, sy, sw, sh, rop);
    }
    void StretchDiBits(const EmfParams& a) {
        const double x = a.I(24), y = a.I(28), sx = a.I(32), sy = a.I(36), sw = a.I(40), sh = a.I(44);
        const uint32_t rop = a.U(68);
        const double w = a.I(72), h = a.I(76);
        if (a.U(64) == kPalColors) return;
        auto image = Dib(a, 48);
        if (!image) return;
        // The source y counts from the bottom row of the picture.
        canvas_.Blit(x, y, w, h, *image, sx, image->Height() - sy - sh, sw, sh, rop);
    }
    void ExtTextOut(const EmfParams& a, bool wide) {
        const Pt at = a.P(36);
        const uint32_t chars = a.U(44), offString = a.U(48), options = a.U(52);
        // The rectangle is present in every record of this type, unlike in Windows metafiles. Text
        // looks at it only when ETO_OPAQUE is set.
        Pt rect[2] = {a.P(56), a.P(64)};
        // The count is cut before the range is checked, so a long string is shortened rather than
        // refused. 5000 wide characters need 1024 * 2 = 2048 readable bytes.
        const size_t bytes = static_cast<size_t>(std::min<uint32_t>(chars, kMaxTextChars)) * (wide ? 2 : 1);
        const uint8_t* p = a.At(offString, bytes);
        const std::string text = wide ? Utf16ToUtf8(p, bytes / 2) : Latin1ToUtf8(p, bytes);
        canvas_.Text(at, text, options, rect);
    }

    Canvas& canvas_;
    ObjectTable objects_;
};

// `bounds` is in device pixels and `frame` in 0.01 mm, both as left, top, right, bottom. The
// device size in pixels and millimetres links the two.
struct EmfHeader {
    int32_t bounds[4];
    int32_t frame[4];
    double devicePx[2], deviceMm[2];
};

EmfHeader ReadEmfHeader(ByteCursor& cursor) {
    const uint8_t* p = cursor.Take(88, "header");
    if (LoadU32LE(p) != 1 || LoadU32LE(p + 40) != kEmfSignature) ThrowDamaged(kEmfFormat, "no EMF header record");
    const uint32_t headerSize = LoadU32LE(p + 4);
    // Newer headers are longer than 88 bytes; the declared size is used at the end to step over
    // the extra fields.
    if (headerSize < 88 || headerSize % 4 != 0 || headerSize > cursor.Size())
        ThrowDamaged(kEmfFormat, "a header record of " + std::to_string(headerSize) + " bytes");
    const uint32_t records = LoadU32LE(p + 52);
    // A record takes at least 8 bytes, so a file of 800 bytes cannot hold more than 100.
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
        // A device size that cannot be divided by is replaced by 96 pixels on 25.4 mm, the
        // resolution of the output. Each axis is treated on its own.
        if (h.devicePx[i] <= 0 || h.deviceMm[i] <= 0) h.devicePx[i] = kOutputDpi, h.deviceMm[i] = 25.4;
    }
    cursor.Seek(headerSize, "header");
    return h;
}

Bitmap PlayEmf(const std::vector<uint8_t>& bytes) {
    ByteCursor cursor(bytes.data(), bytes.size(), kEmfFormat);
    const EmfHeader header = ReadEmfHeader(cursor);
    const double pxPerMmX = header.devicePx[0] / header.deviceMm[0], pxPerMmY = header.devicePx[1] / header.deviceMm[1];
    // The frame (0.01 mm, both edges included) gives the size; an empty frame
    // falls back to the bounds (device pixels).
    const double frameUnitsX = InclusiveSpan(header.frame[0], header.frame[2]);
    const double frameUnitsY = InclusiveSpan(header.frame[1], header.frame[3]);
    double frameLeft = header.frame[0] / 100.0 * pxPerMmX, frameTop = header.frame[1] / 100.0 * pxPerMmY;
    double frameWidth = frameUnitsX / 100.0 * pxPerMmX;
    double frameHeight = frameUnitsY / 100.0 * pxPerMmY;
    // A frame from 0 to 2539 spans 2540 units, which are 25.4 mm and give 96 pixels.
    double width = PixelsFor(frameUnitsX * kOutputPxPerMm / 100.0);
    double height = PixelsFor(frameUnitsY * kOutputPxPerMm / 100.0);
    // Reached when the frame rounds to nothing. The bounds are turned into millimetres through the
    // device resolution and then into output pixels.
    if (width <= 0 || height <= 0) {
        frameLeft = header.bounds[0], frameTop = header.bounds[1];
        frameWidth = double(header.bounds[2]) - header.bounds[0] + 1;
        frameHeight = double(header.bounds[3]) - header.bounds[1] + 1;
        width = PixelsFor(frameWidth / pxPerMmX * kOutputPxPerMm);
        height = PixelsFor(frameHeight / pxPerMmY * kOutputPxPerMm);
    }
    CheckCanvas(width, height, bytes.size(), kEmfFormat, "the enhanced metafile");
    Target target(static_cast<int>(width), static_cast<int>(height), kEmfFormat);
    cairo_matrix_t deviceToOutput;
    // The shift is applied before the scale, so the upper left corner of the frame lands on (0,
    // 0). With a left edge at 96, a width of 192 and a picture 96 wide, the scale is 0.5: 96 goes
    // to 0 and 288 to 96. std::min finds the true left and top edges when the frame is stored
    // reversed.
    cairo_matrix_init_scale(&deviceToOutput, width / std::fabs(frameWidth), height / std::fabs(frameHeight));
    cairo_matrix_translate(&deviceToOutput, -std::min(frameLeft, frameLeft + frameWidth),
                           -std::min(frameTop, frameTop + frameHeight));
    Canvas canvas(target.Context(), static_cast<int>(width), static_cast<int>(height), deviceToOutput, pxPerMmX,
                  pxPerMmY, Mapping{});
    EmfPlayer player(canvas);
    size_t pos = cursor.Position();
    for (uint64_t count = 0; pos < bytes.size(); ++count) {
        if (count >= kMaxRecords) ThrowDamaged(kEmfFormat, "more than " + std::to_string(kMaxRecords) + " records");
        if (bytes.size() - pos < 8) ThrowDamaged(kEmfFormat, "the file ends inside a record");
        const uint32_t type = LoadU32LE(bytes.data() + pos), size = LoadU32LE(bytes.data() + pos + 4);
        // The least size of 8 also makes sure that `pos` moves on.
        if (size < 8 || size % 4 != 0) ThrowDamaged(kEmfFormat, "a record of " + std::to_string(size) + " bytes");
        if (size > bytes.size() - pos)
            ThrowDamaged(kEmfFormat, "a record of " + std::to_string(size) + " bytes passes the end of the file");
        if (type == 14) break;  // EMR_EOF
        if (!canvas.OutOfWork()) {
            try {
                player.Play(type, EmfParams(bytes.data() + pos, size));
            } catch (const ShortRecord&) {
            }
        }
        // Done whether the record was played, cut short or left out for lack of budget.
        pos += size;
    }
    return target.Finish();
}

// Both tests are needed: the first record must be of type 1 and carry the signature at byte 40.
bool IsEmf(const uint8_t* bytes, size_t count) {
    return count >= 44 && LoadU32LE(bytes) == 1 && LoadU32LE(bytes + 40) == kEmfSignature;
}

}  // namespace

// Looks at the start of the data without playing it. An enhanced metafile also begins with the
// 16-bit value 1, but the next one, the upper half of its 32-bit type, is 0 rather than 9, so the
// middle test does not take it for a Windows metafile.
bool TMetafile::CanRead(const uint8_t* bytes, size_t count) {
    if (count >= 4 && LoadU32LE(bytes) == kPlaceableKey) return true;
    if (count >= 18) {
        const uint16_t type = LoadU16LE(bytes), headerWords = LoadU16LE(bytes + 2);
        if ((type == 1 || type == 2) && headerWords == 9) return true;
    }
    return IsEmf(bytes, count);
}

void TMetafile::LoadFromStream(Stream& stream) {
    const std::vector<uint8_t> bytes = ReadRestOfStream(stream);
    // Whatever is not an enhanced metafile goes to PlayWmf, whose header check throws if it is not
    // a Windows metafile either.
    const bool enhanced = IsEmf(bytes.data(), bytes.size());
    Bitmap pixels = enhanced ? PlayEmf(bytes) : PlayWmf(bytes);
    // Members are changed only after playing has succeeded, so a damaged file that throws leaves
    // the earlier kind and picture in place.
    enhanced_ = enhanced;
    SetPixels(std::move(pixels), false);
    Changed();
}

}  // namespace tamblor
