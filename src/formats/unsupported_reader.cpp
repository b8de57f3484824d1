#include "formats/unsupported_reader.h"

#include <string>
#include <typeinfo>

#include "graphics/errors.h"

namespace tamblor {

void UnsupportedGraphic::LoadFromStream(Stream&) {
    throw EInvalidGraphic(std::string(format_.formatName) + " files (" + format_.extensions + ") are not readable yet");
}

void UnsupportedGraphic::Assign(Graphic& source) {
    // Nothing to copy between two graphics of the same unreadable format.
    if (&source == this || typeid(source) == typeid(*this)) return;
    Graphic::Assign(source);
}

}  // namespace tamblor
