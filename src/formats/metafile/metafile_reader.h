// TMetafile: Windows metafiles (.wmf, with or without the placeable header)
// and enhanced metafiles (.emf). The records that carry pictures and shapes
// are played through cairo onto a white picture of the size the header gives
// at 96 dots per inch: device-independent bitmaps, lines, polylines, polygons,
// Bezier curves, rectangles, rounded rectangles, ellipses, arcs, chords and
// pies, pens, brushes, fonts and text (in the system sans face), the object
// table, saved states, the window/viewport mapping, the enhanced world
// transform and enhanced paths. Every other record is skipped. Metafiles always report themselves transparent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kMetafileFormat;

class TMetafile : public ReaderOf<TMetafile, kMetafileFormat> {
  public:
    bool Transparent() const override { return true; }
    void SetTransparent(bool) override {}  // a metafile always is
    // The placeable header key, a plain metafile header (type 1 or 2, header
    // size 9 words) or an enhanced header record with its " EMF" signature.
    static bool CanRead(const uint8_t* bytes, size_t count);
    // True when the last file loaded was an enhanced metafile.
    bool Enhanced() const { return enhanced_; }

  protected:
    // Fails with EInvalidGraphic when the header is missing or damaged, a
    // record runs past the end of the file or the file holds absurd counts.
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
    void AssignExtra(const RasterImage& source) override {
        enhanced_ = static_cast<const TMetafile&>(source).enhanced_;
    }

  private:
    bool enhanced_ = false;
};

}  // namespace tamblor
