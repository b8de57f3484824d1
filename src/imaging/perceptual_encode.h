// The perceptual target applied to the output formats: the lowest quality of
// one format within a Butteraugli distance of the fitted picture, and the
// smallest passing file over several formats.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "imaging/perceptual_target.h"
#include "jpeg/jpeg_image.h"
#include "writers/output_format.h"

namespace tamblor {

// Everything but the quality, for every format a search may write.
struct PerceptualEncoding {
    // JPEG: the settings of the plain output (progressive, optimised coding,
    // gray); the quality is searched. The picture is encoded over white.
    JPEGSettings jpeg;
    // The other formats: effort, chroma subsampling, metadata; the quality is
    // searched and `lossless` is not used.
    EncodeSettings other;
    // Bytes the caller adds to a JPEG output (its metadata), counted against
    // the size limit.
    int64_t jpegExtraBytes = 0;
    // The picture the JPEG path encodes, when the caller has it (a picture
    // with alpha drawn over white before the fit, as the plain JPEG output
    // is made); else the fitted picture over white.
    const Bitmap* jpegPicture = nullptr;
};

// What a search for a perceptual target wrote down.
struct PerceptualEncode {
    const OutputFormat* format = nullptr;
    PerceptualResult result;
};

// The lowest quality of `format` whose output, read back as the format's
// reference decoder reads it, is within `maxDistance` of the fitted picture
// (see FindLowestPassingQuality); a format without a lossy mode (PNG) is its
// lossless encode. `fitted`: 32-bit, fourth byte straight alpha when
// `hasAlpha`; JPEG, which holds no alpha, is measured against the picture over
// white, the picture it encodes. With `maxBytes` > 0 the output must fit as
// well. Throws as FindLowestPassingQuality does, and the encoders' errors.
PerceptualEncode EncodeForPerceptualTarget(const OutputFormat& format, const Bitmap& fitted, bool hasAlpha,
                                           const PerceptualEncoding& encoding, double maxDistance,
                                           int64_t maxBytes = 0);

// The formats --format smallest tries for a picture: those of `candidates`
// that hold it (not JPEG when some pixel is not fully opaque), in order.
std::vector<const OutputFormat*> SmallestCandidates(std::span<const OutputFormat* const> candidates,
                                                    const Bitmap& fitted, bool hasAlpha);

// --format smallest: every format of SmallestCandidates is searched and the
// smallest passing output is kept (the earlier format on a tie), all against
// one reference. When none passes: a single format's own error, else
// std::runtime_error with each format's reason; EInvalidGraphicOperation when
// no candidate holds the picture.
PerceptualEncode EncodeSmallestForPerceptualTarget(std::span<const OutputFormat* const> candidates,
                                                   const Bitmap& fitted, bool hasAlpha,
                                                   const PerceptualEncoding& encoding, double maxDistance,
                                                   int64_t maxBytes = 0);

}  // namespace tamblor
