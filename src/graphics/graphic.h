// Graphic: the abstract picture kind that bitmaps, every format reader and the
// JPEG image object are. Change and progress notifications go to listeners; a
// progress listener may cancel the work by throwing EAbort.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "graphics/types.h"

namespace tamblor {

class Bitmap;
class Stream;

enum class ProgressStage { psStarting, psRunning, psEnding };

class Graphic;
using ChangeListener = std::function<void(Graphic& sender)>;
using ProgressListener = std::function<void(Graphic& sender, ProgressStage stage, int percent, bool redraw,
                                            const Rect& rect, const std::string& message)>;

class Graphic {
  public:
    Graphic() = default;
    Graphic(const Graphic&) = delete;
    Graphic& operator=(const Graphic&) = delete;
    virtual ~Graphic() = default;

    // The class name used in messages ("TBitmap", "TJPEGImage", "TPNGObject", ...).
    virtual const char* ClassName() const = 0;
    // A new, empty graphic of the same class with that class's default settings.
    virtual std::unique_ptr<Graphic> NewInstance() const = 0;

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetWidth(int width);
    virtual void SetHeight(int height);
    virtual bool Empty() const = 0;

    virtual bool Transparent() const { return transparent_; }
    virtual void SetTransparent(bool value) { transparent_ = value; }

    virtual PaletteHandle GetPalette() { return nullptr; }
    virtual void SetPalette(PaletteHandle) {}

    // Draws the graphic stretched into `rect` of `canvas`, honouring its own
    // transparency: transparent pixels leave the canvas as it is, partly
    // transparent ones are blended over it.
    virtual void Draw(Bitmap& canvas, const Rect& rect) = 0;

    virtual void LoadFromStream(Stream& stream) = 0;
    virtual void SaveToStream(Stream& stream);
    void LoadFromFile(const std::filesystem::path& path);
    void SaveToFile(const std::filesystem::path& path);

    // Takes the content of `source`. The generic form asks the source to
    // assign itself to this graphic and fails with "Cannot assign a %s to a %s".
    virtual void Assign(Graphic& source);
    // Gives this graphic's content to `dest`; the generic form fails.
    virtual void AssignTo(Graphic& dest);

    void SetOnChange(ChangeListener listener) { onChange_ = std::move(listener); }
    void SetOnProgress(ProgressListener listener) { onProgress_ = std::move(listener); }
    bool Modified() const { return modified_; }
    void SetModified(bool value) { modified_ = value; }
    bool PaletteModified() const { return paletteModified_; }
    void SetPaletteModified(bool value) { paletteModified_ = value; }

    // The change notification: sets the modified flag and tells the listener.
    virtual void Changed();
    // Sends a progress notification (a listener may throw EAbort).
    void Progress(ProgressStage stage, int percent, bool redraw, const Rect& rect, const std::string& message);

  private:
    bool transparent_ = false;
    bool modified_ = false;
    bool paletteModified_ = false;
    ChangeListener onChange_;
    ProgressListener onProgress_;
};

// Helper for concrete classes: the class name and a fresh instance.
template <typename Derived>
class GraphicClass : public Graphic {
  public:
    std::unique_ptr<Graphic> NewInstance() const override { return std::make_unique<Derived>(); }
};

}  // namespace tamblor
