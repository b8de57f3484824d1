#include "formats/heif_decode.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/checked_size.h"
#include "graphics/colour_profile.h"
#include "graphics/hdr_tone_map.h"

namespace tamblor {
namespace {

// HEVC and AV1 describe a flat picture in very few bytes, and a grid may
// name the same tile many times; this bounds what a small file may ask for.
constexpr uint64_t kMaxPixelsPerByte = 4096;

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// libheif's text is "<category>: <kind>: <detail>\n"; the most specific
// part stays, on one line, its first letter in lower case.
std::string Detail(const heif_error& error) {
    std::string text = error.message ? error.message : "";
    text = text.substr(0, text.find('\n'));
    constexpr std::string_view kNothingMore = ": Unspecified";
    if (text.ends_with(kNothingMore)) text.erase(text.size() - kNothingMore.size());
    const size_t colon = text.rfind(": ");
    if (colon != std::string::npos) text.erase(0, colon + 2);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text.empty() ? std::string("libheif error ") + std::to_string(error.code) : text;
}

void Check(const heif_error& error, const char* format) {
    if (error.code == heif_error_Ok) return;
    if (error.code == heif_error_Memory_allocation_error && error.subcode == heif_suberror_Security_limit_exceeded) {
        // "image size 100000x100000 exceeds the maximum image size ...": the
        // size found stays, the limit is ours.
        std::string detail = Detail(error);
        detail = detail.substr(0, detail.find(" exceeds"));
        ThrowTooLarge(detail + " in the " + format + " file (at most " + std::to_string(kMaxImageSide) + " per side, " +
                      std::to_string(kMaxImageBytes >> 20) + " MiB a picture)");
    }
    if (error.code == heif_error_Memory_allocation_error) throw std::bad_alloc();
    if (error.code == heif_error_Invalid_input && error.subcode == heif_suberror_End_of_data)
        ThrowEndsEarly(format, " (" + Detail(error) + ")");
    if (error.code == heif_error_Decoder_plugin_error)
        ThrowDamaged(format, "the coded picture cannot be decoded (" + Detail(error) + ")");
    if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype)
        throw EInvalidGraphic(std::string(format) + " file: not supported: " + Detail(error));
    ThrowDamaged(format, Detail(error));
}

void InitialiseOnce() {
    // Reference counted by libheif; the program keeps it for its lifetime.
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)initialised;
}

// Samples of `bits` bits (16-bit little-endian words) to 8 bits, rounded:
// (v * 255 + max / 2) / max. Values above max (a damaged stream) clamp.
std::vector<uint8_t> ScaleTable(int bits) {
    const uint32_t max = (uint32_t{1} << bits) - 1;
    std::vector<uint8_t> table(65536, 255);
    for (uint32_t v = 0; v <= max; ++v) table[v] = static_cast<uint8_t>((v * 255 + max / 2) / max);
    return table;
}

void CopyRows8(const uint8_t* plane, int stride, int channels, Bitmap& pixels) {
    for (int y = 0; y < pixels.Height(); ++y) {
        const uint8_t* in = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
        uint8_t* out = pixels.ScanLine(y);
        for (int x = 0; x < pixels.Width(); ++x, in += channels, out += 4)
            PutPixel(out, in[0], in[1], in[2], channels == 4 ? in[3] : 255);
    }
}

void CopyRowsHdr(const uint8_t* plane, int stride, int channels, int bits, Bitmap& pixels) {
    const std::vector<uint8_t> table = ScaleTable(bits);
    for (int y = 0; y < pixels.Height(); ++y) {
        const uint8_t* in = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
        uint8_t* out = pixels.ScanLine(y);
        for (int x = 0; x < pixels.Width(); ++x, in += 2 * channels, out += 4) {
            auto sample = [&](int c) { return table[LoadU16LE(in + 2 * c)]; };
            PutPixel(out, sample(0), sample(1), sample(2), channels == 4 ? sample(3) : 255);
        }
    }
}

struct NclxFree {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};
using Nclx = std::unique_ptr<heif_color_profile_nclx, NclxFree>;

// What the file says of its colours: an ICC profile (which wins, as the
// format says) or an nclx description (H.273 code points and the range).
struct ColourFacts {
    std::vector<uint8_t> icc;
    bool hasNclx = false;
    CodingPoints points;
    bool fullRange = true;
};

ColourFacts ReadColourFacts(const heif_image_handle* handle) {
    ColourFacts facts;
    if (const size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle); iccSize > 0) {
        facts.icc.resize(iccSize);
        if (heif_image_handle_get_raw_color_profile(handle, facts.icc.data()).code != heif_error_Ok) facts.icc.clear();
    }
    heif_color_profile_nclx* raw = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &raw).code == heif_error_Ok && raw) {
        const Nclx nclx(raw);
        facts.hasNclx = true;
        facts.points = {static_cast<int>(nclx->color_primaries), static_cast<int>(nclx->transfer_characteristics)};
        facts.fullRange = nclx->full_range_flag != 0;
    }
    return facts;
}

// The decoded interleaved samples: 8 bits, or 16-bit little-endian words
// holding `bits` bits; 3 or 4 (alpha last) a pixel.
struct Samples {
    uint8_t* plane;
    int stride, width, height, channels, bits;
    bool deep;
    uint32_t At(int x, int y, int c) const {
        const uint8_t* row = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
        return deep ? LoadU16LE(row + 2 * (x * channels + c)) : row[x * channels + c];
    }
    void Set(int x, int y, int c, uint32_t v) {
        uint8_t* at =
            plane + static_cast<size_t>(y) * static_cast<size_t>(stride) + (deep ? 2 : 1) * (x * channels + c);
        if (deep) {
            at[0] = static_cast<uint8_t>(v), at[1] = static_cast<uint8_t>(v >> 8);
        } else {
            at[0] = static_cast<uint8_t>(v);
        }
    }
    uint32_t Max() const { return (uint32_t{1} << bits) - 1; }
};

bool AllGrey(const Samples& s) {
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const uint32_t r = s.At(x, y, 0);
            if (s.At(x, y, 1) != r || s.At(x, y, 2) != r) return false;
        }
    return true;
}

// Whether the picture is coded monochrome in limited range: libheif (1.15)
// copies a monochrome picture's grey levels into R, G and B as they are,
// where for colour pictures it expands limited range. Known only from a
// decode in the coded colour space, so asked only for pictures that came out
// grey and whose range is limited or not stated by a colr box.
bool IsLimitedRangeMonochrome(const heif_image_handle* handle, const ColourFacts& facts, const char* format) {
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options) throw std::bad_alloc();
    options->convert_hdr_to_8bit = 0;
    heif_image* raw = nullptr;
    Check(heif_decode_image(handle, &raw, heif_colorspace_undefined, heif_chroma_undefined, options.get()), format);
    std::unique_ptr<heif_image, ImageRelease> coded(raw);
    if (heif_image_get_colorspace(coded.get()) != heif_colorspace_monochrome) return false;
    if (facts.hasNclx) return !facts.fullRange;
    // No colr box: the range the decoder found in the coded stream.
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_get_nclx_color_profile(coded.get(), &nclx).code != heif_error_Ok || !nclx) return false;
    return Nclx(nclx)->full_range_flag == 0;
}

// Limited range (black 16, white 235, times 2^(bits - 8)) expanded to full:
// v' = (v - 16k) * max / (219k), rounded and clamped, in R, G and B.
void ExpandLimitedRange(Samples& s) {
    const int64_t k = int64_t{1} << (s.bits - 8), max = s.Max();
    const int64_t black = 16 * k, span = 219 * k;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const int64_t v = std::clamp<int64_t>(s.At(x, y, 0), black, black + span) - black;
            const auto full = static_cast<uint32_t>((v * max * 2 + span) / (2 * span));
            for (int c = 0; c < 3; ++c) s.Set(x, y, c, full);
        }
}

uint8_t Alpha8(const Samples& s, int x, int y) {
    if (s.channels < 4) return 255;
    const uint32_t a = s.At(x, y, 3);
    return s.deep ? static_cast<uint8_t>((a * 255 + s.Max() / 2) / s.Max()) : static_cast<uint8_t>(a);
}

// The samples through a Little CMS transform from the description to sRGB
// (16 bits a sample in, so that deep samples keep their precision).
void ConvertCodingPoints(const Samples& s, const CodingPoints& points, Bitmap& pixels) {
    const auto converter = SrgbConverter::ForCodingPoints(points, ProfileInput::Rgb16);
    if (!converter) throw std::bad_alloc();
    const uint32_t max = s.Max();
    std::vector<uint16_t> in(static_cast<size_t>(s.width) * 3);
    std::vector<uint8_t> out(static_cast<size_t>(s.width) * 3);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < 3; ++c)
                in[3 * x + c] = static_cast<uint16_t>((std::min(s.At(x, y, c), max) * 65535u + max / 2) / max);
        converter->Convert(reinterpret_cast<const uint8_t*>(in.data()), out.data(), static_cast<size_t>(s.width));
        uint8_t* row = pixels.ScanLine(y);
        for (int x = 0; x < s.width; ++x)
            PutPixel(row + 4 * x, out[3 * x + 2], out[3 * x + 1], out[3 * x], Alpha8(s, x, y));
    }
}

// The peak luminance the file states for its PQ picture: the smaller of its
// mastering display's peak and its content light level, where given; else
// the usual 1000 cd/m2.
double StatedPeak(const heif_image* image) {
    double peak = 0;
    const auto take = [&](double value) {
        if (value > 0) peak = peak > 0 ? std::min(peak, value) : value;
    };
    if (heif_image_has_mastering_display_colour_volume(image)) {
        heif_mastering_display_colour_volume coded{};
        heif_decoded_mastering_display_colour_volume decoded{};
        heif_image_get_mastering_display_colour_volume(image, &coded);
        if (heif_mastering_display_colour_volume_decode(&coded, &decoded).code == heif_error_Ok)
            take(decoded.max_display_mastering_luminance);
    }
    if (heif_image_has_content_light_level(image)) {
        heif_content_light_level level{};
        heif_image_get_content_light_level(image, &level);
        take(level.max_content_light_level);
    }
    return peak > 0 ? peak : kDefaultHdrPeak;
}

// PQ or HLG samples tone-mapped to SDR (see graphics/hdr_tone_map.h), then
// from their primaries to sRGB through Little CMS.
void ToneMapToSrgb(const Samples& s, const CodingPoints& points, double peak, Bitmap& pixels) {
    const HdrToSdr toneMap(points.transfer, s.Max(), peak);
    const auto converter = SrgbConverter::ForCodingPoints(points, ProfileInput::RgbLinear);
    if (!converter) throw std::bad_alloc();
    std::vector<float> in(static_cast<size_t>(s.width) * 3);
    std::vector<uint8_t> out(static_cast<size_t>(s.width) * 3);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const uint32_t code[3] = {s.At(x, y, 0), s.At(x, y, 1), s.At(x, y, 2)};
            toneMap.Map(code, &in[3 * static_cast<size_t>(x)]);
        }
        converter->Convert(reinterpret_cast<const uint8_t*>(in.data()), out.data(), static_cast<size_t>(s.width));
        uint8_t* row = pixels.ScanLine(y);
        for (int x = 0; x < s.width; ++x)
            PutPixel(row + 4 * x, out[3 * x + 2], out[3 * x + 1], out[3 * x], Alpha8(s, x, y));
    }
}

}  // namespace

bool HasFileTypeBrand(const uint8_t* bytes, size_t count, std::span<const std::string_view> brands) {
    if (count < 16 || std::memcmp(bytes + 4, "ftyp", 4) != 0) return false;
    uint64_t boxSize = LoadU32BE(bytes);
    size_t header = 8;
    if (boxSize == 1) {  // a 64-bit size follows the type
        if (count < 24) return false;
        boxSize = (uint64_t{LoadU32BE(bytes + 8)} << 32) | LoadU32BE(bytes + 12);
        header = 16;
    } else if (boxSize == 0) {  // the box runs to the end of the file
        boxSize = count;
    }
    if (boxSize < header + 8) return false;
    const size_t end = static_cast<size_t>(std::min<uint64_t>(boxSize, count));
    auto known = [&](size_t at) {
        const std::string_view brand(reinterpret_cast<const char*>(bytes + at), 4);
        return std::find(brands.begin(), brands.end(), brand) != brands.end();
    };
    if (end >= header + 4 && known(header)) return true;  // major brand
    for (size_t at = header + 8; at + 4 <= end; at += 4)  // after the minor version
        if (known(at)) return true;
    return false;
}

DecodedPicture DecodeWithLibheif(std::span<const uint8_t> bytes, const char* format) {
    InitialiseOnce();
    const std::string what = std::string("the ") + format + " image";
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) throw std::bad_alloc();
    // libheif's own limit (a side must stay below it) refuses larger items
    // while it reads the boxes, before any of our checks can run.
    heif_context_set_maximum_image_size_limit(context.get(), static_cast<int>(kMaxImageSide) + 1);
    Check(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr), format);

    heif_image_handle* rawHandle = nullptr;
    Check(heif_context_get_primary_image_handle(context.get(), &rawHandle), format);
    std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = bits > 8;
    const int channels = alpha ? 4 : 3;

    // The shown picture and the coded one (before rotation and crop) both
    // within the limits, and so the decoder's interleaved picture of up to
    // 8 bytes a pixel (16-bit R, G, B, A).
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    ValidateImageDimensions(width, height, what);
    const int codedWidth = heif_image_handle_get_ispe_width(handle.get());
    const int codedHeight = heif_image_handle_get_ispe_height(handle.get());
    if (codedWidth > 0 && codedHeight > 0) ValidateImageDimensions(codedWidth, codedHeight, what);
    const uint64_t codedPixels = uint64_t(std::max(width, codedWidth)) * uint64_t(std::max(height, codedHeight));
    CheckPlausibleSize(codedPixels, bytes.size(), kMaxPixelsPerByte, format);
    CheckedMul(codedPixels, uint64_t(channels) * (deep ? 2 : 1), kMaxImageBytes, what);

    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options) throw std::bad_alloc();
    options->convert_hdr_to_8bit = 0;  // rounded here, not truncated

    heif_image* rawImage = nullptr;
    Check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get()), format);
    std::unique_ptr<heif_image, ImageRelease> image(rawImage);

    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const int decodedWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int decodedHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || decodedWidth != width || decodedHeight != height)
        ThrowDamaged(format, "the decoder gave no picture of the announced size");
    const int sampleBits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
    if (deep && (sampleBits <= 8 || sampleBits > 16))
        ThrowDamaged(format, "samples of " + std::to_string(sampleBits) + " bits");
    if (stride < width * channels * (deep ? 2 : 1)) ThrowDamaged(format, "the decoder gave rows too short");
    Samples samples{plane, stride, width, height, channels, deep ? sampleBits : 8, deep};

    const ColourFacts facts = ReadColourFacts(handle.get());
    if ((!facts.hasNclx || !facts.fullRange) && AllGrey(samples) &&
        IsLimitedRangeMonochrome(handle.get(), facts, format))
        ExpandLimitedRange(samples);

    // An ICC profile in the colr box ('prof' or 'rICC') wins; else the nclx
    // description, when it is not sRGB's; else the samples are sRGB.
    const bool described = facts.icc.empty() && facts.hasNclx && NeedsConversion(facts.points);
    const bool hdr = described && (facts.points.transfer == kTransferPq || facts.points.transfer == kTransferHlg);
    Bitmap pixels = NewReaderBitmap(width, height, format);
    if (hdr)
        ToneMapToSrgb(samples, facts.points, StatedPeak(image.get()), pixels);
    else if (described)
        ConvertCodingPoints(samples, facts.points, pixels);
    else if (deep)
        CopyRowsHdr(plane, stride, channels, sampleBits, pixels);
    else
        CopyRows8(plane, stride, channels, pixels);
    image.reset();

    if (!facts.icc.empty()) ConvertBitmapToSrgb(pixels, facts.icc);
    return {std::move(pixels), alpha, nullptr, hdr};
}

}  // namespace tamblor
