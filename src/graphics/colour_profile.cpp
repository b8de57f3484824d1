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
