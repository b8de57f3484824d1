/*
 * Recognises both kinds of metafile and sends the bytes to the matching player. The enhanced
 * signature decides; everything else goes to the Windows player, which rejects a file without a
 * valid header itself.
 */
#include "formats/metafile/metafile_reader.h"

#include <utility>
#include <vector>

#include "formats/metafile/emf_player.h"
#include "formats/metafile/wmf_player.h"

namespace tamblor {
namespace {

constexpr FormatExtension kExtensions[] = {{"wmf", "Windows metafile", true}, {"emf", "Enhanced metafile", true}};

}  // namespace

const FormatDescriptor kMetafileFormat{.ClassName = "TMetafile",
                                       .FormatName = "Windows metafile",
                                       .Create = CreateGraphic<TMetafile>,
                                       .Extensions = kExtensions,
                                       .CanRead = TMetafile::CanRead,
                                       .RecognitionRank = 160};

bool TMetafile::CanRead(const uint8_t* bytes, size_t count) {
    if (count >= 4 && LoadU32LE(bytes) == metafile::kPlaceableKey) return true;
    // 18 bytes is the full length of the plain header, so a shorter file is not taken for one.
    if (count >= 18) {
        const uint16_t type = LoadU16LE(bytes), headerWords = LoadU16LE(bytes + 2);
        if ((type == 1 || type == 2) && headerWords == 9) return true;
    }
    return metafile::IsEmf(bytes, count);
}

DecodedPicture TMetafile::Decode(std::span<const uint8_t> bytes) {
    const bool enhanced = metafile::IsEmf(bytes.data(), bytes.size());
    Bitmap pixels = enhanced ? metafile::PlayEmf(bytes) : metafile::PlayWmf(bytes);
    // Set after the player returns, so a load that throws leaves the previous answer in place.
    enhanced_ = enhanced;
    return {std::move(pixels), false, nullptr};
}

}  // namespace tamblor
