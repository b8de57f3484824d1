// Windows metafiles (.wmf), with or without the placeable header, played onto
// a picture at 96 dots per inch.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "graphics/bitmap.h"

namespace tamblor::metafile {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

// Plays the file; fails with EInvalidGraphic when the header is missing or damaged,
// a record runs past the end of the file or the file holds absurd counts.
Bitmap PlayWmf(std::span<const uint8_t> bytes);

}  // namespace tamblor::metafile
