// TOleGraphic: the reader for files whose name gives no usable extension
// (such as "photo."). It recognises the picture by its first bytes, with the
// magic tests of the other readers, and lets the matching reader decode it.
// A file that no reader recognises fails with a message that says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "graphics/raster_image.h"

namespace tamblor {

class TOleGraphic : public RasterReader<TOleGraphic> {
  public:
    TOleGraphic() = default;
    const char* ClassName() const override { return "TOleGraphic"; }
    // The picture of the recognised reader: its pixels (with its alpha) and palette.
    // Like every reader but the PNG, icon and metafile ones it never reports transparency.
    void LoadFromStream(Stream& stream) override;
    // The class name of the reader that decoded the last file ("" before).
    const std::string& RecognisedAs() const { return recognisedAs_; }

  protected:
    void AssignExtra(const RasterImage& source) override {
        recognisedAs_ = static_cast<const TOleGraphic&>(source).recognisedAs_;
    }

  private:
    std::string recognisedAs_;
};

}  // namespace tamblor
