/*
 * Converts the description of the exception being handled from UTF-8 to QString.
 */
#include "controls/error_text.h"

#include "graphics/errors.h"

namespace tamblor {

QString CurrentErrorText() { return QString::fromStdString(DescribeCurrentException()); }

}  // namespace tamblor
