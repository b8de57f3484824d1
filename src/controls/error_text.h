// The text shown to the user for a caught error.
#pragma once

#include <QString>

namespace tamblor {

// DescribeCurrentException (graphics/errors.h) as a QString, for use inside a
// catch block: the error's own message, "Out of memory", or "Unknown error".
QString CurrentErrorText();

}  // namespace tamblor
