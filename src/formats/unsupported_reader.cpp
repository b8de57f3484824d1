/*
 * Supplies descriptors for the superseded GIF and PNG registrations and the behaviour their
 * graphics share: loading throws without touching the stream, and assigning between two of the
 * same type does nothing.
 */
#include "formats/unsupported_reader.h"

#include <string>
#include <typeinfo>

#include "graphics/errors.h"

namespace tamblor {
namespace {

constexpr FormatExtension kGifExtensions[] = {{"gif", "GIF image"}};
constexpr FormatExtension kPngExtensions[] = {{"png", "PNG image"}};

}  // namespace

const FormatDescriptor kSupersededGifFormat{.ClassName = kSupersededGif.className,
                                            .FormatName = kSupersededGif.formatName,
                                            .Create = CreateGraphic<TGIFGraphic>,
                                            .Extensions = kGifExtensions};
const FormatDescriptor kSupersededPngFormat{.ClassName = kSupersededPng.className,
                                            .FormatName = kSupersededPng.formatName,
                                            .Create = CreateGraphic<TPNGGraphic>,
                                            .Extensions = kPngExtensions};

void UnsupportedGraphic::LoadFromStream(Stream&) {
    // The extensions text already has its dot, so the GIF message reads "GIF files (.gif) are not
    // readable yet".
    throw EInvalidGraphic(std::string(format_.formatName) + " files (" + format_.extensions + ") are not readable yet");
}

void UnsupportedGraphic::Assign(Graphic& source) {
    // Nothing to copy between two graphics of the same unreadable format.
    if (&source == this || typeid(source) == typeid(*this)) return;
    // Only a source of a different dynamic type gets here, and the base class decides what becomes
    // of it.
    Graphic::Assign(source);
}

}  // namespace tamblor
