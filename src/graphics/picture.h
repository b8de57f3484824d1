// Picture: a container of at most one graphic. Assigning a graphic makes a new
// graphic of the same class, with that class's default settings, and assigns
// the source to it.
#pragma once

#include <memory>

#include "graphics/graphic.h"

namespace tamblor {

class Picture {
  public:
    Picture() = default;
    virtual ~Picture() = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    Graphic* GetGraphic() const { return graphic_.get(); }
    // Holds a copy of `graphic` (nullptr clears the picture).
    void Assign(Graphic* graphic);
    // Takes `graphic` as it is.
    void SetGraphic(std::unique_ptr<Graphic> graphic) { graphic_ = std::move(graphic); }
    std::unique_ptr<Graphic> TakeGraphic() { return std::move(graphic_); }
    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }

  private:
    std::unique_ptr<Graphic> graphic_;
};

}  // namespace tamblor
