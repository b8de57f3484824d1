// TOleGraphic: the reader for files whose name gives no usable extension
// (such as "photo."). It recognises the picture by its first bytes, with the
// magic tests of the registered readers, and lets the matching reader decode
// it. A file that no reader recognises fails with a message that says so.
#pragma once

#include <string>

#include "formats/format_reader.h"

namespace tamblor {

extern const FormatDescriptor kRecognisingFormat;

class TOleGraphic : public ReaderOf<TOleGraphic, kRecognisingFormat> {
  public:
    // The class name of the reader that decoded the last file ("" before).
    const std::string& RecognisedAs() const { return recognisedAs_; }

  protected:
    // The picture of the recognised reader: its pixels (with its alpha) and
    // palette. Like every reader but the PNG, icon and metafile ones it never
    // reports transparency.
    DecodedPicture Decode(std::span<const uint8_t> bytes) override;
    void AssignExtra(const RasterImage& source) override {
        recognisedAs_ = static_cast<const TOleGraphic&>(source).recognisedAs_;
    }

  private:
    std::string recognisedAs_;
};

}  // namespace tamblor
