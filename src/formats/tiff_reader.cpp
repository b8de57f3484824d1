#include "formats/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/tiff_samples.h"
#include "graphics/checked_size.h"
#include "graphics/colour_profile.h"
#include "graphics/orientation.h"

namespace tamblor {
namespace {

constexpr char kFormat[] = "TIFF";
// The largest single allocation libtiff may make on its own (strip buffers,
// tag arrays); the picture itself is our buffer.
constexpr tmsize_t kMaxLibraryAllocation = 256 << 20;

// The name libtiff puts in its messages; taken out again before we show them.
constexpr char kTiffName[] = "tiff";

// The file in memory, the first error libtiff reported about it, and whether
// a read asked for bytes past the end.
struct TiffSource {
    const uint8_t* data;
    toff_t size;
    toff_t position;
    std::string error;
    bool readPastEnd = false;
};

tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t count) {
    auto* s = static_cast<TiffSource*>(handle);
    if (count <= 0) return 0;
    const toff_t available = s->position >= s->size ? 0 : s->size - s->position;
    const toff_t n = std::min<toff_t>(static_cast<toff_t>(count), available);
    if (n < static_cast<toff_t>(count)) s->readPastEnd = true;
    std::memcpy(out, s->data + s->position, static_cast<size_t>(n));
    s->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<TiffSource*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = s->position;
    else if (whence == SEEK_END)
        base = s->size;
    // Offsets past the end are allowed, as for a file; reads there return nothing.
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    s->position = base + offset;
    return s->position;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff's errors are kept (the first one explains best) and never printed;
// warnings are dropped.
int OnTiffError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* s = static_cast<TiffSource*>(user);
    if (s->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        s->error = text;
        const std::string namePrefix = std::string(kTiffName) + ": ";
        if (s->error.rfind(namePrefix, 0) == 0) s->error.erase(0, namePrefix.size());
        if (s->error.empty()) s->error = "libtiff failed";
    }
    return 1;
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct RgbaImageEnder {
    void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

[[noreturn]] void ThrowTiffError(const TiffSource& source, const std::string& fallback) {
    const std::string detail = source.error.empty() ? fallback : source.error;
    if (source.readPastEnd) ThrowEndsEarly(kFormat, " (" + detail + ")");
    ThrowDamaged(kFormat, detail);
}

// Best compression a format can reach, for the decompression bomb check:
// CCITT codes a blank line in one bit, so fax pages rely on the size limits alone.
uint64_t MaxPixelsPerByte(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 8;
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
            return 0;
        default:
            return 32768;
    }
}

PaletteHandle TiffPalette(TIFF* tif) {
    uint16_t photometric = 0, bitsPerSample = 1;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_PALETTE ||
        !TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample) || bitsPerSample > 8 ||
        !TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
        return nullptr;
    auto palette = std::make_shared<Palette>();
    for (int i = 0; i < (1 << bitsPerSample); ++i)
        palette->Entries.push_back(PaletteEntry{static_cast<uint8_t>(blue[i] >> 8), static_cast<uint8_t>(green[i] >> 8),
                                                static_cast<uint8_t>(red[i] >> 8), 0});
    return palette;
}

// The conversions libtiff makes for us: 16-bit colour samples v8 = (v16 + 128) / 257,
// which equals (v16 * 255 + 32767) / 65535 for every v16; CMYK ink to light
// r = (255 - k) * (255 - c) / 255 (likewise g from m, b from y), truncated.
// libtiff premultiplies unassociated alpha through this table; an identity
// table keeps the colours as stored, since our drawing blends straight alpha.
void KeepUnassociatedAlpha(TIFFRGBAImage& image) {
    if (image.alpha != EXTRASAMPLE_UNASSALPHA || !image.UaToAa) return;
    for (int alpha = 0; alpha < 256; ++alpha)
        for (int value = 0; value < 256; ++value) image.UaToAa[alpha * 256 + value] = static_cast<uint8_t>(value);
}

// Sixteen-bit gray through the same rounding as every other 16-bit sample
// (libtiff's own routine keeps only the high byte): v8 = (v16 * 255 + 32767) / 65535.
// Same stepping as libtiff's put routines: `pp` advances in bytes, `fromskew` too.
void PutGray16Rounded(TIFFRGBAImage* image, uint32_t* out, uint32_t, uint32_t, uint32_t width, uint32_t height,
                      int32_t fromskew, int32_t toskew, unsigned char* pp) {
    const bool inverted = image->photometric == PHOTOMETRIC_MINISWHITE;
    for (; height > 0; --height) {
        for (uint32_t x = width; x > 0; --x) {
            uint16_t sample;
            std::memcpy(&sample, pp, sizeof sample);
            const unsigned v = inverted ? 65535u - sample : sample;
            const uint32_t gray = (v * 255u + 32767u) / 65535u;
            *out++ = gray | gray << 8 | gray << 16 | 0xFF000000u;
            pp += 2;
        }
        out += toskew;
        pp += fromskew;
    }
}

void UseRoundedGray16(TIFFRGBAImage& image) {
    const bool gray = image.photometric == PHOTOMETRIC_MINISBLACK || image.photometric == PHOTOMETRIC_MINISWHITE;
    if (gray && image.bitspersample == 16 && image.samplesperpixel == 1 && image.isContig)
        image.put.contig = PutGray16Rounded;
}

// Copies 8-bit samples as stored, three (CIELab) or four (CMYK) a pixel, into
// the 32-bit pixels, for our own conversion to sRGB after the read (libtiff
// would take CIELab's D50 white for D65 and ignore a CMYK profile). Steps as
// libtiff's 8-bit put routines: `fromskew` counts pixels.
void PutStoredSamples8(TIFFRGBAImage* image, uint32_t* out, uint32_t, uint32_t, uint32_t width, uint32_t height,
                       int32_t fromskew, int32_t toskew, unsigned char* pp) {
    const int samples = image->samplesperpixel;
    for (; height > 0; --height) {
        auto* to = reinterpret_cast<uint8_t*>(out);
        for (uint32_t x = width; x > 0; --x, pp += samples, to += 4) {
            to[0] = pp[0], to[1] = pp[1], to[2] = pp[2];
            to[3] = samples > 3 ? pp[3] : 255;
        }
        out += width + toskew;
        pp += fromskew * samples;
    }
}

// The conversion to sRGB we make ourselves instead of libtiff's: CIELab (D50)
// through Little CMS, and CMYK through its embedded profile. Both for 8-bit
// samples, one plane, no extra samples; nullptr leaves the pixels to libtiff.
std::unique_ptr<SrgbConverter> StoredSampleConverter(TIFF* tif, const TIFFRGBAImage& image,
                                                     std::span<const uint8_t> profile) {
    if (image.bitspersample != 8 || !image.isContig) return nullptr;
    if (image.photometric == PHOTOMETRIC_CIELAB && image.samplesperpixel == 3) return SrgbConverter::FromLab();
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    if (image.photometric == PHOTOMETRIC_SEPARATED && image.samplesperpixel == 4 && inkSet == INKSET_CMYK)
        return SrgbConverter::ForProfile(profile, ProfileInput::Cmyk);
    return nullptr;
}

// The stored samples PutStoredSamples8 left in each pixel to opaque B,G,R,A.
void ConvertStoredSamples(Bitmap& pixels, const SrgbConverter& converter) {
    const size_t width = static_cast<size_t>(pixels.Width());
    const bool lab = converter.Input() == ProfileInput::Lab;
    std::vector<uint8_t> packed(lab ? width * 3 : 0), bgr(width * 3);
    for (int y = 0; y < pixels.Height(); ++y) {
        uint8_t* row = pixels.ScanLine(y);
        if (lab)
            for (size_t x = 0; x < width; ++x) std::memcpy(&packed[3 * x], row + 4 * x, 3);
        converter.Convert(lab ? packed.data() : row, bgr.data(), width);
        for (size_t x = 0; x < width; ++x) {
            std::memcpy(row + 4 * x, &bgr[3 * x], 3);
            row[4 * x + 3] = 255;
        }
    }
}

// The embedded ICC profile; the bytes live as long as the TIFF is open.
std::span<const uint8_t> TiffProfile(TIFF* tif) {
    uint32_t length = 0;
    void* data = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &data) || !data) return {};
    return {static_cast<const uint8_t*>(data), length};
}

// libtiff gives R,G,B,A bytes; we keep B,G,R,A. Associated (premultiplied)
// alpha is undone: c = min(255, (c * 255 + a / 2) / a).
void ToBgra(Bitmap& pixels, bool associatedAlpha) {
    for (int y = 0; y < pixels.Height(); ++y) {
        uint8_t* p = pixels.ScanLine(y);
        for (int x = 0; x < pixels.Width(); ++x, p += 4) {
            std::swap(p[0], p[2]);
            if (!associatedAlpha || p[3] == 255) continue;
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
        }
    }
}

constexpr FormatExtension kExtensions[] = {
    {"tif", "TIFF image", true}, {"tiff", "TIFF image", true}, {"fax", "TIFF fax image"}};

}  // namespace

const FormatDescriptor kTiffFormat{.ClassName = "TTIFFGraphic",
                                   .FormatName = kFormat,
                                   .Create = CreateGraphic<TTIFFGraphic>,
                                   .Extensions = kExtensions,
                                   .CanRead = TTIFFGraphic::CanRead,
                                   .RecognitionRank = 40};

bool TTIFFGraphic::CanRead(const uint8_t* bytes, size_t count) {
    if (count < 4) return false;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0;
    const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
    return little || big;
}

DecodedPicture TTIFFGraphic::Decode(std::span<const uint8_t> bytes) {
    TiffSource source{bytes.data(), bytes.size(), 0, {}};
    std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxLibraryAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnTiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnTiffWarning, &source);
    // "m": no memory mapping; the reads go through ReadProc.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt(kTiffName, "rm", &source, ReadProc, WriteProc, SeekProc,
                                                            CloseProc, SizeProc, MapProc, UnmapProc, options.get()));
    if (!tif) ThrowTiffError(source, "cannot read the header");

    uint32_t width = 0, height = 0;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    ValidateImageDimensions(width, height, "the TIFF image");
    if (const uint64_t ratio = MaxPixelsPerByte(compression))
        CheckPlausibleSize(uint64_t{width} * height, bytes.size(), ratio, kFormat);

    // The layouts libtiff's RGBA interface refuses or reads wrong go to our
    // own sample reader; the rest keeps libtiff's decode.
    if (ReadsTiffSamples(tif.get())) {
        Bitmap pixels = NewReaderBitmap(static_cast<int>(width), static_cast<int>(height), kFormat);
        bool hasAlpha = false;
        if (!ReadTiffSamples(tif.get(), TiffProfile(tif.get()), pixels, hasAlpha))
            ThrowTiffError(source, "cannot decode the pixels");
        uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
        OrientBitmap(pixels, ValidOrientation(orientation));
        return {std::move(pixels), hasAlpha, TiffPalette(tif.get())};
    }

    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tif.get(), reason)) ThrowDamaged(kFormat, reason);
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, tif.get(), 1, reason)) ThrowDamaged(kFormat, reason);
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnder> imageOwner(&image);
    KeepUnassociatedAlpha(image);
    UseRoundedGray16(image);
    const std::span<const uint8_t> profile = TiffProfile(tif.get());
    const std::unique_ptr<SrgbConverter> storedSamples = StoredSampleConverter(tif.get(), image, profile);
    if (storedSamples) image.put.contig = PutStoredSamples8;
    // Rows in the order they are stored (libtiff would only flip them); the
    // stated orientation is applied once, after the colours.
    const Orientation orientation = ValidOrientation(image.orientation);
    image.orientation = image.req_orientation = ORIENTATION_TOPLEFT;

    // libtiff writes packed pixels row after row: our 32-bit rows have no padding.
    Bitmap pixels = NewReaderBitmap(static_cast<int>(width), static_cast<int>(height), kFormat, 0);
    if (!TIFFRGBAImageGet(&image, reinterpret_cast<uint32_t*>(pixels.ScanLine(0)), width, height))
        ThrowTiffError(source, "cannot decode the pixels");
    // libtiff names an alpha for CMYK in separate planes that has none (the
    // fourth plane is black ink); its pixels come out opaque.
    const bool hasAlpha =
        image.alpha != 0 && !(image.photometric == PHOTOMETRIC_SEPARATED && image.samplesperpixel <= 4);
    if (storedSamples) {
        ConvertStoredSamples(pixels, *storedSamples);
    } else {
        ToBgra(pixels, image.alpha == EXTRASAMPLE_ASSOCALPHA);
        ConvertBitmapToSrgb(pixels, profile);
    }
    OrientBitmap(pixels, orientation);

    return {std::move(pixels), hasAlpha, TiffPalette(tif.get())};
}

}  // namespace tamblor
