#include "controls/error_text.h"

#include <new>

namespace tamblor {

QString ErrorText(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error)) return QStringLiteral("Out of memory");
    return QString::fromUtf8(error.what());
}

QString CurrentErrorText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return ErrorText(error);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace tamblor
