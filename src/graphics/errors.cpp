#include "graphics/errors.h"

namespace tamblor {

EJPEG::EJPEG(int code) : EInvalidGraphic("JPEG error #" + std::to_string(code)), code_(code) {}

void ThrowCannotAssign(const char* sourceClass, const char* destClass) {
    throw EConvertError(std::string("Cannot assign a ") + sourceClass + " to a " + destClass);
}

}  // namespace tamblor
