/*
 * Composes the messages of the picture errors and turns the exception being handled back into text
 * for the user.
 */
#include "graphics/errors.h"

#include <exception>
#include <new>

namespace tamblor {

EJPEG::EJPEG(int code) : EInvalidGraphic("JPEG error #" + std::to_string(code)), code_(code) {}

EFOpenError::EFOpenError(const std::string& action, const std::string& path, const std::string& reason)
    : EStreamError(action + " \"" + path + "\". " + reason), path_(path), withoutPath_(action + ". " + reason) {}

void ThrowCannotAssign(const char* sourceClass, const char* destClass) {
    throw EConvertError(std::string("Cannot assign a ") + sourceClass + " to a " + destClass);
}

std::string DescribeCurrentException() {
    try {
        // Rethrowing recovers the type for the handlers below; with no exception being handled it
        // would call std::terminate.
        throw;
    } catch (const std::bad_alloc&) {
        // Tested ahead of std::exception, its base class, whose handler would otherwise take it.
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace tamblor
