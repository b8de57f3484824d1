/*
 * Supplies the default behaviour of a picture class: resizing, saving and assigning fail unless a
 * subclass overrides them, and the file methods open a stream and hand it to the virtual stream
 * methods.
 */
#include "graphics/graphic.h"

#include "graphics/errors.h"
#include "graphics/stream.h"

namespace tamblor {

void Graphic::SetWidth(int) {
    throw EInvalidGraphicOperation(std::string("Cannot change the size of a ") + ClassName());
}

void Graphic::SetHeight(int) {
    throw EInvalidGraphicOperation(std::string("Cannot change the size of a ") + ClassName());
}

void Graphic::SaveToStream(Stream&) {
    throw EInvalidGraphicOperation(std::string("A ") + ClassName() + " cannot be saved");
}

void Graphic::LoadFromFile(const std::filesystem::path& path) {
    FileStream stream(path, FileStream::Mode::OpenRead);
    LoadFromStream(stream);
}

void Graphic::SaveToFile(const std::filesystem::path& path) {
    FileStream stream(path, FileStream::Mode::Create);
    SaveToStream(stream);
    stream.Flush();
}

void Graphic::Assign(Graphic& source) {
    // Self-assignment must stop here, or the default AssignTo would throw.
    if (&source == this) return;
    source.AssignTo(*this);
}

void Graphic::AssignTo(Graphic& dest) { ThrowCannotAssign(ClassName(), dest.ClassName()); }

void Graphic::Changed() {
    // Set before the call, so the listener already sees Modified() as true.
    modified_ = true;
    if (onChange_) onChange_(*this);
}

void Graphic::Progress(ProgressStage stage, int percent, bool redraw, const Rect& rect, const std::string& message) {
    // An exception from the listener passes through to the caller, which lets EAbort cancel the
    // work.
    if (onProgress_) onProgress_(*this, stage, percent, redraw, rect, message);
}

}  // namespace tamblor
