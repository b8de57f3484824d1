// TCUTGraphic: CUT files (.cut): 8-bit colour indices in run-length coded
// lines. The colours come from the palette file of the same name with the
// extension .pal beside the picture when there is one; without it (or when it
// cannot be read) the indices the picture uses are spread over a gray ramp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "formats/format_reader.h"

namespace tamblor {

// CUT files have no signature: the descriptor has no magic test, so they are
// read by their extension only. It asks for the source path.
extern const FormatDescriptor kCutFormat;

class TCUTGraphic : public ReaderOf<TCUTGraphic, kCutFormat> {
  public:
    // The path the stream was opened from, so that the palette beside it can be found.
    void SetSourcePath(const std::filesystem::path& path) { sourcePath_ = path; }

  protected:
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
    void AssignExtra(const RasterImage& source) override {
        sourcePath_ = static_cast<const TCUTGraphic&>(source).sourcePath_;
    }

  private:
    std::filesystem::path sourcePath_;
};

}  // namespace tamblor
