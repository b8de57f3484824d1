// The two working values of the program, the longer side a picture is fitted
// to and the JPEG quality: their defaults and their ranges. The settings file
// clamps into these ranges, tamblor-batch refuses values outside them, and the
// window's fields offer them.
#pragma once

namespace tamblor {

// The longer side in pixels ("Resize to", a batch's --max, the settings' Max);
// 0 keeps the pixel size.
inline constexpr int kDefaultMaxSize = 500;
inline constexpr int kMaxSizeLimit = 4000;

// The JPEG quality ("Compress", a batch's --quality, the settings' Quality).
inline constexpr int kDefaultQuality = 90;
inline constexpr int kQualityLimit = 100;

}  // namespace tamblor
