#include "formats/ged_reader.h"

namespace tamblor {

void TGEDGraphic::LoadFromStream(Stream&) {
    throw EInvalidGraphic(
        "Arts & Letters GED files (.ged) cannot be read by this program: the layout of the format is not "
        "publicly described");
}

}  // namespace tamblor
