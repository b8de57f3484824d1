#include "formats/png_reader.h"

#include <png.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "graphics/checked_size.h"
#include "graphics/colour_profile.h"
#include "graphics/orientation.h"

namespace tamblor {
namespace {

constexpr char kFormat[] = "PNG";
// Deflate expands one byte to at most 1032; a pixel takes at least one bit.
constexpr uint64_t kMaxPixelsPerByte = 1032 * 8;
// Ancillary chunks (text, profiles) are skipped above this size.
constexpr size_t kMaxChunkBytes = 8u << 20;

// Plain data shared with libpng's callbacks; it lives across the setjmp
// frames below, so it holds nothing with a destructor.
struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;  // libpng is shown the bytes up to here (see OverlongChunk)
    size_t position = 0;
    char message[200] = "";
    char overlong[120] = "";  // what is wrong with the chunk at `size`, if anything
};

void OnPngError(png_structp png, png_const_charp message) {
    auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
    std::snprintf(session->message, sizeof session->message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngRead(png_structp png, png_bytep out, size_t count) {
    auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
    if (count > session->size - session->position)
        png_error(png, session->overlong[0] ? session->overlong : "the file ends early");
    std::memcpy(out, session->data + session->position, count);
    session->position += count;
}

// libpng allocates (and clears) a text or eXIf chunk's declared length before
// it reads the data, up to 2 GiB for a chunk length in a file of a few
// hundred bytes. The first chunk other than IDAT (read piecewise) that claims
// more bytes than the file has left is where libpng's view of the file ends:
// the offset of that chunk, or the file's size if there is none, and the
// message for it in `message`.
size_t OverlongChunk(std::span<const uint8_t> bytes, char (&message)[120]) {
    if (bytes.size() < sizeof kPngSignature) return bytes.size();
    size_t position = sizeof kPngSignature;
    while (bytes.size() - position >= 8) {
        const uint8_t* header = bytes.data() + position;
        const uint32_t length =
            uint32_t{header[0]} << 24 | uint32_t{header[1]} << 16 | uint32_t{header[2]} << 8 | header[3];
        if (length > PNG_UINT_31_MAX) break;  // libpng refuses that length itself
        if (uint64_t{length} + 12 <= bytes.size() - position) {
            position += 12 + size_t{length};
            continue;
        }
        if (std::memcmp(header + 4, "IDAT", 4) == 0) break;
        char type[5] = "";
        for (int i = 0; i < 4; ++i) type[i] = std::isalpha(header[4 + i]) ? static_cast<char>(header[4 + i]) : '?';
        std::snprintf(message, sizeof message, "the %s chunk claims %u bytes, more than the file holds", type,
                      static_cast<unsigned>(length));
        return position;
    }
    return bytes.size();
}

// Destroys libpng's structures on every path out of LoadFromStream.
class PngSessionOwner {
  public:
    explicit PngSessionOwner(PngSession& session) : session_(session) {}
    ~PngSessionOwner() { png_destroy_read_struct(&session_.png, &session_.info, nullptr); }
    PngSessionOwner(const PngSessionOwner&) = delete;
    PngSessionOwner& operator=(const PngSessionOwner&) = delete;

  private:
    PngSession& session_;
};

// The three libpng phases. Each function that calls setjmp holds only plain
// data, so the longjmp of an error skips no destructor.
bool ReadPngHeader(PngSession& s) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_read_fn(s.png, &s, OnPngRead);
    png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
    png_read_info(s.png, s.info);
    return true;
}

// Asks libpng for 8-bit B,G,R,A rows whatever the file holds. Sixteen-bit
// samples go through png_set_scale_16: v8 = (v16 * 255 + 32767) / 65535.
// Palette images come as one index byte per pixel: ExpandPaletteRows checks
// each index against the palette, which libpng would quietly turn black.
bool SetBgraTransforms(PngSession& s, bool hasAlpha) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    const int colorType = png_get_color_type(s.png, s.info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(s.png);
        png_set_interlace_handling(s.png);
        png_read_update_info(s.png, s.info);
        return true;
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(s.png, s.info) < 8) png_set_expand_gray_1_2_4_to_8(s.png);
    if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
    png_set_scale_16(s.png);
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(s.png);
    png_set_bgr(s.png);
    if (!hasAlpha) png_set_filler(s.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    return true;
}

bool ReadPngRows(PngSession& s, png_bytepp rows) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_read_image(s.png, rows);
    return true;
}

// The chunks after the pixels, for an eXIf placed there. The picture is
// complete by now: a damaged tail changes nothing.
void ReadPngTail(PngSession& s) {
    if (setjmp(png_jmpbuf(s.png))) return;
    png_read_end(s.png, s.info);
}

// The facts the file states about its picture: the embedded colour profile
// (iCCP; libpng drops one it finds inconsistent) and the EXIF orientation (eXIf).
std::vector<uint8_t> PngProfile(const PngSession& s) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (!png_get_iCCP(s.png, s.info, &name, &compression, &profile, &length) || !profile) return {};
    return std::vector<uint8_t>(profile, profile + length);
}

Orientation PngOrientation(const PngSession& s) {
    png_uint_32 length = 0;
    png_bytep exif = nullptr;
    if (!png_get_eXIf_1(s.png, s.info, &length, &exif) || !exif) return kOrientationAsStored;
    return ExifOrientation(std::span<const uint8_t>(exif, length));
}

// The colours from the file's profile to sRGB, one transform for all: the
// palette's (the pixels take them when the indices are expanded) or else the
// pixels', and the colour tRNS marks.
void ConvertToSrgb(std::span<const uint8_t> profile, PaletteHandle& palette, Bitmap& pixels, TColor& transparentColor) {
    const auto converter = SrgbConverter::ForProfile(profile, ProfileInput::Bgrx);
    if (!converter) return;
    auto convert = [&](uint8_t blue, uint8_t green, uint8_t red) {
        uint8_t bgrx[4] = {blue, green, red, 0};
        converter->Convert(bgrx, bgrx, 1);
        return PaletteEntry{bgrx[0], bgrx[1], bgrx[2], 0};
    };
    if (palette) {
        auto converted = std::make_shared<Palette>(*palette);
        for (PaletteEntry& e : converted->Entries) e = convert(e.Blue, e.Green, e.Red);
        palette = std::move(converted);
    } else {
        for (int y = 0; y < pixels.Height(); ++y)
            converter->Convert(pixels.ScanLine(y), pixels.ScanLine(y), static_cast<size_t>(pixels.Width()));
    }
    if (transparentColor == 0) return;  // none marked (or black, which stays black)
    const PaletteEntry marked =
        convert(GetBValue(transparentColor), GetGValue(transparentColor), GetRValue(transparentColor));
    transparentColor = RGB(marked.Red, marked.Green, marked.Blue);
}

// A sample of `bitDepth` bits scaled to 0..255 (16 bits as png_set_scale_16 does).
uint8_t ScaleSample(unsigned value, int bitDepth) {
    switch (bitDepth) {
        case 1:
            return static_cast<uint8_t>((value & 1) * 255);
        case 2:
            return static_cast<uint8_t>((value & 3) * 85);
        case 4:
            return static_cast<uint8_t>((value & 15) * 17);
        case 16:
            return static_cast<uint8_t>((value * 255u + 32767u) / 65535u);
        default:
            return static_cast<uint8_t>(value);
    }
}

TColor TrnsColor(const PngSession& s) {
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p color = nullptr;
    if (!png_get_tRNS(s.png, s.info, &alphas, &alphaCount, &color)) return 0;
    const int colorType = png_get_color_type(s.png, s.info);
    const int depth = png_get_bit_depth(s.png, s.info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int paletteCount = 0;
        if (!alphas || !png_get_PLTE(s.png, s.info, &palette, &paletteCount)) return 0;
        for (int i = 0; i < alphaCount && i < paletteCount; ++i)
            if (alphas[i] == 0) return RGB(palette[i].red, palette[i].green, palette[i].blue);
        return 0;
    }
    if (!color) return 0;
    if (colorType == PNG_COLOR_TYPE_GRAY) {
        const uint8_t gray = ScaleSample(color->gray, depth);
        return RGB(gray, gray, gray);
    }
    return RGB(ScaleSample(color->red, depth), ScaleSample(color->green, depth), ScaleSample(color->blue, depth));
}

PaletteHandle PngPalette(const PngSession& s) {
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_color_type(s.png, s.info) != PNG_COLOR_TYPE_PALETTE || !png_get_PLTE(s.png, s.info, &entries, &count))
        return nullptr;
    auto palette = std::make_shared<Palette>();
    for (int i = 0; i < count; ++i)
        palette->Entries.push_back(PaletteEntry{entries[i].blue, entries[i].green, entries[i].red, 0});
    return palette;
}

// Turns rows of palette indices (one byte per pixel at the start of each
// row) into B,G,R,A in place, back to front; tRNS gives the entries' alpha.
// libpng hands the indices over unchecked.
void ExpandPaletteRows(const PngSession& s, const Palette& palette, Bitmap& pixels) {
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p unused = nullptr;
    if (!png_get_tRNS(s.png, s.info, &alphas, &alphaCount, &unused)) alphaCount = 0;
    const size_t count = palette.Entries.size();
    // Indices past the palette give opaque black, as for every reader.
    uint8_t lookup[256][4];
    for (auto& entry : lookup) entry[0] = entry[1] = entry[2] = 0, entry[3] = 255;
    for (size_t i = 0; i < count && i < 256; ++i) {
        const PaletteEntry& e = palette.Entries[i];
        const uint8_t alpha = static_cast<int>(i) < alphaCount && alphas ? alphas[i] : 255;
        lookup[i][0] = e.Blue, lookup[i][1] = e.Green, lookup[i][2] = e.Red, lookup[i][3] = alpha;
    }
    for (int y = 0; y < pixels.Height(); ++y) {
        uint8_t* row = pixels.ScanLine(y);
        for (int x = pixels.Width() - 1; x >= 0; --x) {
            std::memcpy(row + 4 * x, lookup[row[x]], 4);
        }
    }
}

[[noreturn]] void ThrowPngError(const PngSession& s) {
    ThrowDamaged(kFormat, s.message[0] ? s.message : "libpng failed");
}

constexpr FormatExtension kExtensions[] = {{"png", "Portable Network Graphics", true}};

TColor MarkedTransparentColor(const Graphic& graphic) {
    return static_cast<const TPNGObject&>(graphic).TransparentColor();
}

}  // namespace

const FormatDescriptor kPngFormat{.ClassName = "TPNGObject",
                                  .FormatName = kFormat,
                                  .Create = CreateGraphic<TPNGObject>,
                                  .Extensions = kExtensions,
                                  .CanRead = TPNGObject::CanRead,
                                  .RecognitionRank = 10,
                                  .MarkedTransparentColor = MarkedTransparentColor};

bool TPNGObject::CanRead(const uint8_t* bytes, size_t count) {
    return count >= sizeof kPngSignature && std::memcmp(bytes, kPngSignature, sizeof kPngSignature) == 0;
}

DecodedPicture TPNGObject::Decode(std::span<const uint8_t> bytes) {
    PngSession s;
    s.data = bytes.data();
    s.size = OverlongChunk(bytes, s.overlong);
    PngSessionOwner owner(s);
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnPngError, OnPngWarning);
    if (s.png) s.info = png_create_info_struct(s.png);
    if (!s.png || !s.info) throw std::bad_alloc();

    if (!ReadPngHeader(s)) ThrowPngError(s);
    const png_uint_32 width = png_get_image_width(s.png, s.info);
    const png_uint_32 height = png_get_image_height(s.png, s.info);
    ValidateImageDimensions(width, height, "the PNG image");
    const int bitsPerPixel = png_get_bit_depth(s.png, s.info) * png_get_channels(s.png, s.info);
    CheckPlausibleSize(uint64_t{width} * height, bytes.size(), kMaxPixelsPerByte / static_cast<uint64_t>(bitsPerPixel),
                       kFormat);

    // Read before the transforms: png_read_update_info turns the info into
    // that of the transformed rows (RGB, no tRNS).
    TColor transparentColor = TrnsColor(s);
    PaletteHandle palette = PngPalette(s);
    const std::vector<uint8_t> profile = PngProfile(s);
    Orientation orientation = PngOrientation(s);
    const bool hasAlpha =
        (png_get_color_type(s.png, s.info) & PNG_COLOR_MASK_ALPHA) || png_get_valid(s.png, s.info, PNG_INFO_tRNS);
    if (!SetBgraTransforms(s, hasAlpha)) ThrowPngError(s);
    const size_t pixelBytes = palette ? 1 : 4;
    if (png_get_rowbytes(s.png, s.info) != static_cast<size_t>(width) * pixelBytes)
        ThrowDamaged(kFormat, "unsupported combination of colour type and bit depth");

    Bitmap pixels = NewReaderBitmap(static_cast<int>(width), static_cast<int>(height), kFormat, 0);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.ScanLine(static_cast<int>(y));
    if (!ReadPngRows(s, rows.data())) ThrowPngError(s);
    if (orientation == kOrientationAsStored) {
        ReadPngTail(s);
        orientation = PngOrientation(s);
    }
    ConvertToSrgb(profile, palette, pixels, transparentColor);
    if (palette) ExpandPaletteRows(s, *palette, pixels);
    OrientBitmap(pixels, orientation);

    SetTransparent(hasAlpha);
    transparentColor_ = transparentColor;
    return {std::move(pixels), hasAlpha, std::move(palette)};
}

}  // namespace tamblor
