#include "graphics/colour_profile.h"

#include <lcms2.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace tamblor {

namespace {

constexpr cmsUInt32Number kIntent = INTENT_RELATIVE_COLORIMETRIC;
constexpr cmsUInt32Number kFlags = cmsFLAGS_BLACKPOINTCOMPENSATION;
// A profile whose colours land within this many levels of sRGB's is sRGB for us:
// converting through it would only add rounding noise.
constexpr int kSrgbTolerance = 2;

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

// Broken profiles are common and harmless here: keep Little CMS quiet.
void SilenceLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler([](cmsContext, cmsUInt32Number, const char*) {}); });
}

cmsUInt32Number InputType(ProfileInput input) {
    switch (input) {
        case ProfileInput::Bgr:
            return TYPE_BGR_8;
        case ProfileInput::Bgrx:
            return TYPE_BGRA_8;
        case ProfileInput::Cmyk:
            return TYPE_CMYK_8;
        case ProfileInput::CmykInverted:
            return TYPE_CMYK_8_REV;
        case ProfileInput::Lab:
            return TYPE_Lab_8;
        case ProfileInput::Rgb16:
            return TYPE_RGB_16;
        case ProfileInput::RgbLinear:
            return TYPE_RGB_FLT;
    }
    return TYPE_BGR_8;
}

cmsUInt32Number OutputType(ProfileInput input) { return input == ProfileInput::Bgrx ? TYPE_BGRA_8 : TYPE_BGR_8; }

cmsColorSpaceSignature SpaceFor(ProfileInput input) {
    switch (input) {
        case ProfileInput::Cmyk:
        case ProfileInput::CmykInverted:
            return cmsSigCmykData;
        case ProfileInput::Lab:
            return cmsSigLabData;
        default:
            return cmsSigRgbData;
    }
}

// ---- H.273 colour descriptions

// Colour primaries (H.273 table 2) as CIE 1931 xy: red, green, blue, white.
struct Chromaticities {
    int code;
    double red[2], green[2], blue[2], white[2];
};
constexpr double kD65[2] = {0.3127, 0.3290};
constexpr Chromaticities kPrimaries[] = {
    {1, {0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}, {kD65[0], kD65[1]}},   // BT.709, sRGB
    {4, {0.67, 0.33}, {0.21, 0.71}, {0.14, 0.08}, {0.310, 0.316}},             // BT.470 System M (illuminant C)
    {5, {0.64, 0.33}, {0.29, 0.60}, {0.15, 0.06}, {kD65[0], kD65[1]}},         // BT.470 System B, G; BT.601 625
    {6, {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}, {kD65[0], kD65[1]}},   // BT.601 525, SMPTE 170M
    {7, {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}, {kD65[0], kD65[1]}},   // SMPTE 240M
    {8, {0.681, 0.319}, {0.243, 0.692}, {0.145, 0.049}, {0.310, 0.316}},       // generic film (illuminant C)
    {9, {0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, {kD65[0], kD65[1]}},   // BT.2020, BT.2100
    {11, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.314, 0.351}},      // SMPTE RP 431-2 (DCI-P3)
    {12, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {kD65[0], kD65[1]}},  // SMPTE EG 432-1 (Display P3)
    {22, {0.630, 0.340}, {0.295, 0.605}, {0.155, 0.077}, {kD65[0], kD65[1]}},  // EBU Tech. 3213-E
};

const Chromaticities* FindPrimaries(int code) {
    for (const Chromaticities& entry : kPrimaries)
        if (entry.code == code) return &entry;
    return nullptr;
}

// The inverse of the transfer function (signal V to linear light L, both
// 0..1) as Little CMS's parametric curve type 4: L = (a V + b)^g for V >= d,
// L = c V below; or type 1 with one parameter: L = V^g.
//   1, 6, 11, 12, 14, 15 (BT.709, BT.601, BT.2020: V = A L^0.45 - (A - 1) for
//   L >= B, else 4.5 L, A = 1.09929682680944, B = 0.018053968510807):
//       L = ((V + A - 1) / A)^(1 / 0.45) for V >= 4.5 B, else V / 4.5
//   7 (SMPTE 240M: A = 1.1115, B = 0.0228, slope 4): likewise
//   13 (sRGB): L = ((V + 0.055) / 1.055)^2.4 for V >= 0.04045, else V / 12.92
//   4, 5: L = V^2.2, L = V^2.8;   8: L = V
// false for the others: unspecified, the logarithmic ones, PQ and HLG (tone
// mapped by the HDR path), and unknown values.
bool TransferCurve(int transfer, std::vector<double>& params, int& type) {
    const auto power = [](double alpha, double beta, double slope) {
        return std::vector<double>{1 / 0.45, 1 / alpha, (alpha - 1) / alpha, 1 / slope, slope * beta};
    };
    type = 4;
    switch (transfer) {
        case 1:
        case 6:
        case 11:
        case 12:
        case 14:
        case 15:
            params = power(1.09929682680944, 0.018053968510807, 4.5);
            return true;
        case 7:
            params = power(1.1115, 0.0228, 4.0);
            return true;
        case 13:
            params = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
            return true;
        case 4:
            type = 1, params = {2.2};
            return true;
        case 5:
            type = 1, params = {2.8};
            return true;
        case 8:
            type = 1, params = {1.0};
            return true;
        default:
            return false;
    }
}

// An RGB profile for the description: its primaries (BT.709's when they are
// unspecified or unknown) and the inverse of its transfer (sRGB's when
// unspecified or unknown), or a linear curve for `linear`.
Profile CodingPointsProfile(const CodingPoints& points, bool linear) {
    const Chromaticities* chroma = FindPrimaries(points.primaries);
    if (!chroma) chroma = FindPrimaries(1);
    std::vector<double> params;
    int type = 1;
    if (linear)
        params = {1.0};
    else if (!TransferCurve(points.transfer, params, type))
        TransferCurve(13, params, type);
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, type, params.data());
    if (!curve) return nullptr;
    const cmsCIExyY white{chroma->white[0], chroma->white[1], 1.0};
    const cmsCIExyYTRIPLE primaries{{chroma->red[0], chroma->red[1], 1.0},
                                    {chroma->green[0], chroma->green[1], 1.0},
                                    {chroma->blue[0], chroma->blue[1], 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return profile;
}

// Whether an RGB profile maps a grid of colours onto sRGB within the tolerance.
bool MatchesSrgb(cmsHPROFILE profile, cmsHPROFILE srgb) {
    const Transform probe(
        cmsCreateTransform(profile, TYPE_RGB_8, srgb, TYPE_RGB_8, kIntent, kFlags | cmsFLAGS_NOCACHE));
    if (!probe) return false;
    std::vector<uint8_t> in, out;
    for (int r = 0; r <= 255; r += 51)
        for (int g = 0; g <= 255; g += 51)
            for (int b = 0; b <= 255; b += 51) in.insert(in.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    out.resize(in.size());
    cmsDoTransform(probe.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / 3));
    for (size_t i = 0; i < in.size(); ++i)
        if (std::abs(int(in[i]) - int(out[i])) > kSrgbTolerance) return false;
    return true;
}

}  // namespace

bool NeedsConversion(const CodingPoints& points) {
    std::vector<double> params;
    int type = 0;
    const bool primaries = points.primaries != 1 && FindPrimaries(points.primaries);
    const bool transfer = points.transfer == kTransferPq || points.transfer == kTransferHlg ||
                          (points.transfer != 13 && TransferCurve(points.transfer, params, type));
    return primaries || transfer;
}

SrgbConverter::~SrgbConverter() { cmsDeleteTransform(transform_); }

std::unique_ptr<SrgbConverter> SrgbConverter::ForProfile(std::span<const uint8_t> icc, ProfileInput input) {
    if (icc.empty() || input == ProfileInput::Lab) return nullptr;
    SilenceLibrary();
    const Profile profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!profile || cmsGetColorSpace(profile.get()) != SpaceFor(input)) return nullptr;
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return nullptr;
    if (SpaceFor(input) == cmsSigRgbData && MatchesSrgb(profile.get(), srgb.get())) return nullptr;
    cmsUInt32Number flags = kFlags | (input == ProfileInput::Bgrx ? cmsFLAGS_COPY_ALPHA : 0);
    // Four inks through the default 8-bit table lose up to 5 levels; a finer table keeps them.
    if (SpaceFor(input) == cmsSigCmykData) flags |= cmsFLAGS_HIGHRESPRECALC;
    void* transform =
        cmsCreateTransform(profile.get(), InputType(input), srgb.get(), OutputType(input), kIntent, flags);
    if (!transform) return nullptr;
    return std::unique_ptr<SrgbConverter>(new SrgbConverter(transform, input));
}

std::unique_ptr<SrgbConverter> SrgbConverter::FromLab() {
    SilenceLibrary();
    const Profile lab(cmsCreateLab4Profile(nullptr));  // D50
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!lab || !srgb) return nullptr;
    // Unoptimised: the 8-bit Lab pipeline's interpolation would leave white at 254.
    void* transform =
        cmsCreateTransform(lab.get(), TYPE_Lab_8, srgb.get(), TYPE_BGR_8, kIntent, kFlags | cmsFLAGS_NOOPTIMIZE);
    if (!transform) return nullptr;
    return std::unique_ptr<SrgbConverter>(new SrgbConverter(transform, ProfileInput::Lab));
}

std::unique_ptr<SrgbConverter> SrgbConverter::ForCodingPoints(const CodingPoints& points, ProfileInput input) {
    if (input != ProfileInput::Rgb16 && input != ProfileInput::RgbLinear) return nullptr;
    SilenceLibrary();
    const Profile source = CodingPointsProfile(points, input == ProfileInput::RgbLinear);
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!source || !srgb) return nullptr;
    void* transform = cmsCreateTransform(source.get(), InputType(input), srgb.get(), TYPE_BGR_8, kIntent, kFlags);
    if (!transform) return nullptr;
    return std::unique_ptr<SrgbConverter>(new SrgbConverter(transform, input));
}

void SrgbConverter::Convert(const uint8_t* in, uint8_t* out, size_t pixels) const {
    if (input_ != ProfileInput::Lab) {
        cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(pixels));
        return;
    }
    // Little CMS takes a* and b* offset by 128; the files store them signed.
    std::vector<uint8_t> lab(in, in + pixels * 3);
    for (size_t i = 0; i < lab.size(); i += 3) {
        lab[i + 1] ^= 0x80;
        lab[i + 2] ^= 0x80;
    }
    cmsDoTransform(transform_, lab.data(), out, static_cast<cmsUInt32Number>(pixels));
}

void ConvertBitmapToSrgb(Bitmap& bitmap, std::span<const uint8_t> icc) {
    const PixelFormat format = bitmap.GetPixelFormat();
    if (icc.empty() || bitmap.Empty() || format == PixelFormat::pf8bit) return;
    const auto converter =
        SrgbConverter::ForProfile(icc, format == PixelFormat::pf32bit ? ProfileInput::Bgrx : ProfileInput::Bgr);
    if (!converter) return;
    for (int y = 0; y < bitmap.Height(); ++y)
        converter->Convert(bitmap.ScanLine(y), bitmap.ScanLine(y), static_cast<size_t>(bitmap.Width()));
}

}  // namespace tamblor
