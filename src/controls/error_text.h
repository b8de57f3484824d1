// The text shown to the user for a caught error.
#pragma once

#include <exception>
#include <QString>

namespace tamblor {

// The error's own message; an exhausted memory reads "Out of memory".
QString ErrorText(const std::exception& error);
// The same for the error being handled inside a catch block (any type).
QString CurrentErrorText();

}  // namespace tamblor
