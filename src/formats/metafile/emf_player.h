// Enhanced metafiles (.emf) played onto a picture of the size their frame gives at
// 96 dots per inch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "graphics/bitmap.h"

namespace tamblor::metafile {

// An enhanced header record with its " EMF" signature.
bool IsEmf(const uint8_t* bytes, size_t count);
// Plays the file; fails with EInvalidGraphic when the header is missing or damaged,
// a record runs past the end of the file or the file holds absurd counts.
Bitmap PlayEmf(std::span<const uint8_t> bytes);

}  // namespace tamblor::metafile
