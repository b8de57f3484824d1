#include "formats/metafile/metafile_reader.h"

#include <utility>
#include <vector>

#include "formats/byte_reader.h"
#include "formats/metafile/emf_player.h"
#include "formats/metafile/wmf_player.h"
#include "graphics/stream.h"

namespace tamblor {

bool TMetafile::CanRead(const uint8_t* bytes, size_t count) {
    if (count >= 4 && LoadU32LE(bytes) == metafile::kPlaceableKey) return true;
    if (count >= 18) {
        const uint16_t type = LoadU16LE(bytes), headerWords = LoadU16LE(bytes + 2);
        if ((type == 1 || type == 2) && headerWords == 9) return true;
    }
    return metafile::IsEmf(bytes, count);
}

void TMetafile::LoadFromStream(Stream& stream) {
    const std::vector<uint8_t> bytes = ReadRestOfStream(stream);
    const bool enhanced = metafile::IsEmf(bytes.data(), bytes.size());
    Bitmap pixels = enhanced ? metafile::PlayEmf(bytes) : metafile::PlayWmf(bytes);
    enhanced_ = enhanced;
    SetPixels(std::move(pixels), false);
    Changed();
}

}  // namespace tamblor
