// The drawing side shared by Windows and enhanced metafiles: the drawing state
// (pens, brushes, fonts, mapping, world transform), the canvas that draws it
// through cairo, the picture drawn on and the object table.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graphics/bitmap.h"

namespace tamblor::metafile {

constexpr double kOutputDpi = 96.0;
constexpr double kOutputPxPerMm = kOutputDpi / 25.4;

// Limits that keep a hostile file from hanging the player.
constexpr uint64_t kMaxRecords = 1'000'000;
constexpr uint32_t kMaxPoints = 1'000'000;  // per record
constexpr size_t kMaxTextChars = 1024;
constexpr double kMaxPixelWork = 4.0e9;  // pixels touched by all drawing together

// Map modes, background modes, text options.
enum : int {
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
constexpr uint32_t ETO_OPAQUE = 2, ETO_CLIPPED = 4;
constexpr uint32_t kPalColors = 1;  // DIB colour table of palette indices

struct Pt {
    double x = 0, y = 0;
};
using Points = std::vector<Pt>;

// 0x00BBGGRR as in the files.
struct Colour {
    uint32_t value = 0;
};

struct Pen {
    bool null = false;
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
    double height = 0;      // logical units; negative: character height, positive: cell height
    double escapement = 0;  // tenths of a degree, anticlockwise
    bool bold = false, italic = false;
};

struct GdiObject {
    enum Kind { kEmpty, kPen, kBrush, kFont, kOther } kind = kEmpty;
    Pen pen;
    Brush brush;
    Font font;
};

struct Mapping {
    int mode = MM_TEXT;
    double wox = 0, woy = 0, wex = 1, wey = 1;
    double vox = 0, voy = 0, vex = 1, vey = 1;
};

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
    cairo_matrix_t world;
    Pt current;
};

// ---- cairo resources ----------------------------------------------------------

struct SurfaceDeleter {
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

// Latin-1 bytes (up to a NUL, at most kMaxTextChars) as UTF-8.
std::string Latin1ToUtf8(const uint8_t* p, size_t n);
// UTF-16LE code units (up to a NUL, at most kMaxTextChars) as UTF-8.
std::string Utf16ToUtf8(const uint8_t* p, size_t units);

// A DIB inside a record, decoded by the BMP reader's DIB layer; none when it
// cannot be decoded (the record is then skipped, the rest of the picture kept).
std::optional<Bitmap> DecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize,
                                const char* format, double& work);

// Thrown when a record is too short for what its function needs; the record is skipped.
struct ShortRecord {};

// ---- the drawing side, shared by both kinds of metafile -------------------------

class Canvas {
  public:
    // `deviceToOutput` maps the metafile's device pixels to the picture's pixels;
    // `pxPerMm` is the device resolution used by the metric map modes.
    Canvas(cairo_t* cr, int width, int height, const cairo_matrix_t& deviceToOutput, double pxPerMmX, double pxPerMmY,
           const Mapping& initial);

    DcState& Dc() { return dc_; }
    bool OutOfWork() const { return work_ > kMaxPixelWork; }
    double& Work() { return work_; }

    // ---- states and objects
    void SaveDc();
    // Negative: that many states back; positive: the n-th saved state.
    void RestoreDc(int64_t which);
    void Select(const GdiObject& object);

    // ---- mapping
    void SetMapMode(int mode);
    void SetWorld(const cairo_matrix_t& m);
    void ModifyWorld(const cairo_matrix_t& m, uint32_t how);

    // ---- shapes
    void MoveTo(Pt p);
    void LineTo(Pt p);
    void Polyline(const Points& pts);
    // Continues from the current position and moves it to the last point.
    void PolylineTo(const Points& pts);
    void PolyBezier(const Points& pts, bool fromCurrent);
    void Polygon(const Points& pts);
    void PolyPolygon(const std::vector<Points>& polys);
    void PolyPolyline(const std::vector<Points>& polys);
    void Rectangle(double l, double t, double r, double b);
    void RoundRect(double l, double t, double r, double b, double ew, double eh);
    void Ellipse(double l, double t, double r, double b);
    enum class ArcKind { kArc, kChord, kPie };
    // The part of the ellipse in (l, t, r, b) from the ray through `start` to the
    // ray through `end`, anticlockwise; a chord closes it with a line, a pie
    // with two lines to the centre. Equal rays give the whole ellipse.
    void Arc(double l, double t, double r, double b, Pt start, Pt end, ArcKind kind);
    void SetPixel(Pt p, Colour c);
    // A pattern fill of a rectangle: the brush, black or white by the operation.
    void PatBlt(double x, double y, double w, double h, uint32_t rop);

    // ---- paths (enhanced metafiles)
    void BeginPath();
    void EndPath();
    void AbortPath();
    void CloseFigure();
    void UsePath(bool fill, bool stroke);

    // ---- text
    void Text(Pt at, const std::string& utf8, uint32_t options, const Pt* rect);

    // ---- bitmaps: `src` drawn from its (sx, sy, sw, sh) part into the logical
    // rectangle (x, y, w, h).
    void Blit(double x, double y, double w, double h, const Bitmap& src, double sx, double sy, double sw, double sh,
              uint32_t rop);

  private:
    // Logical units to output pixels: world transform, then the page mapping,
    // then the device-to-output scale.
    bool TotalMatrix(cairo_matrix_t& out) const;
    // Sets the logical-to-output matrix. Coordinates are continuous, as in the
    // usual vector renderers: a one-pixel line on a whole coordinate straddles
    // two rows of half coverage.
    bool ApplyMatrix();

    // True when every point lands within kMaxReach pixels of the picture.
    bool WithinReach(const Points& pts) const;

    void AddPoly(const Points& pts, bool close);
    void Corner(double cx, double cy, double rx, double ry, double a0, double a1);
    // An elliptical arc around (cx, cy) with radii (rx, ry), from angle a0 to a1
    // (with `backwards`, in the direction of decreasing angles).
    void EllipseArc(double cx, double cy, double rx, double ry, double a0, double a1, bool backwards);

    void SetSource(Colour c);
    // Adds the area the current path covers to the work done; false once the budget is spent.
    bool Charge(bool stroke);
    bool ChargeFill() { return Charge(false); }
    void FillCurrent(Colour c, bool evenOdd);

    // Fills with the brush and outlines with the pen the path `build` makes; in
    // a path bracket the path is only collected.
    template <typename Build>
    void Draw(Build build, bool fill, bool stroke, bool evenOdd);
    void StrokeCurrent();

    cairo_t* cr_;
    int width_, height_;
    cairo_matrix_t deviceToOutput_;
    double pxPerMmX_, pxPerMmY_;
    DcState dc_;
    std::vector<DcState> saved_;
    bool inPath_ = false;
    PathPtr path_;
    double work_ = 0;
};

// The picture the records are drawn on: a white 32-bit bitmap that cairo draws into directly.
class Target {
  public:
    Target(int width, int height, const char* format);
    cairo_t* Context() { return context_.get(); }
    // Ends drawing and hands the picture over; the fourth byte of each pixel becomes 255.
    Bitmap Finish();

  private:
    Bitmap bitmap_;
    SurfacePtr surface_;
    ContextPtr context_;
};

// The picture size checks: sane sides, and a file large enough for the picture.
void CheckCanvas(double width, double height, size_t fileBytes, const char* format, const char* what);
// A length in output pixels, rounded, at most 10^9.
int PixelsFor(double units);

// The object table: a slot per created object; deleting frees the slot.
class ObjectTable {
  public:
    // Windows metafiles put a new object in the lowest free slot.
    void AddToFreeSlot(const GdiObject& object);
    // Enhanced metafiles name the slot.
    void Put(uint32_t index, const GdiObject& object);
    const GdiObject* Get(uint32_t index) const;
    void Delete(uint32_t index);

  private:
    std::vector<GdiObject> slots_;
    std::set<uint32_t> free_;  // emptied slots of a Windows metafile's table
};

Pen MakePen(uint32_t style, double width, uint32_t colour);
// Solid and hatched brushes fill with their colour; the null brush does not fill.
Brush MakeBrush(uint32_t style, uint32_t colour);
// Pattern brushes fill with the colour of the pattern's first pixel.
Brush PatternBrush(const std::optional<Bitmap>& pattern);

}  // namespace tamblor::metafile
