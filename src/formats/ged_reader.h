// TGEDGraphic: Arts & Letters GED files (.ged). Their layout is not publicly
// described, so this program cannot draw them: loading fails with a message
// that says so.
#pragma once

#include "graphics/raster_image.h"

namespace tamblor {

class TGEDGraphic : public RasterReader<TGEDGraphic> {
  public:
    TGEDGraphic() = default;
    const char* ClassName() const override { return "TGEDGraphic"; }
    // Always throws EInvalidGraphic "Arts & Letters GED files (.ged) cannot be read ...".
    void LoadFromStream(Stream& stream) override;
};

}  // namespace tamblor
