/*
 * Builds the new copy completely before replacing the held graphic, so a copy that throws leaves
 * the old one.
 */
#include "graphics/picture.h"

namespace tamblor {

void Picture::Assign(Graphic* graphic) {
    if (!graphic) {
        graphic_.reset();
        return;
    }
    if (graphic == graphic_.get()) return;
    std::unique_ptr<Graphic> copy = graphic->NewInstance();
    copy->Assign(*graphic);
    graphic_ = std::move(copy);
}

}  // namespace tamblor
