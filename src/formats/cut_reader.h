// TCUTGraphic: CUT files (.cut): 8-bit colour indices in run-length coded
// lines. The colours come from the palette file of the same name with the
// extension .pal beside the picture when there is one; without it (or when it
// cannot be read) the indices the picture uses are spread over a gray ramp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "graphics/raster_image.h"

namespace tamblor {

class TCUTGraphic : public RasterReader<TCUTGraphic> {
  public:
    TCUTGraphic() = default;
    const char* ClassName() const override { return "TCUTGraphic"; }
    // The path the stream was opened from, so that the palette beside it can be found.
    void SetSourcePath(const std::filesystem::path& path) { sourcePath_ = path; }
    void LoadFromStream(Stream& stream) override;
    // Width and height not 0, the reserved word 0. A weak test: the format has no magic.
    static bool CanRead(const uint8_t* bytes, size_t count);

  protected:
    void AssignExtra(const RasterImage& source) override {
        sourcePath_ = static_cast<const TCUTGraphic&>(source).sourcePath_;
    }

  private:
    std::filesystem::path sourcePath_;
};

}  // namespace tamblor
