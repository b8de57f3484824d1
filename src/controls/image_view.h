// tTNTImageRect: the image view. Shows a picture placed by the usual image
// control rules (Stretch, Proportional, Center) and reports the rectangle the
// picture is drawn in (ViewRect) and its size (ViewWidth, ViewHeight). A
// stand-in picture may be drawn in that rectangle instead, for comparing.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "graphics/picture.h"
#include "graphics/types.h"

namespace tamblor {

class tTNTImageRect : public QWidget {
    Q_OBJECT

  public:
    explicit tTNTImageRect(QWidget* parent = nullptr);
    ~tTNTImageRect() override;

    // The picture shown: the view's own, or the one given to ShowPicture.
    tamblor::Picture& GetPicture() { return *picture_; }
    const tamblor::Picture& GetPicture() const { return *picture_; }
    // Shows a picture held elsewhere (its holder keeps it alive while it is
    // shown); nullptr shows the view's own again.
    void ShowPicture(tamblor::Picture* picture);

    // Draws `picture` instead of the picture shown, fitted into the rectangle
    // that one is drawn in (same place and zoom; a picture of another shape,
    // a turned one, fitted inside it). ViewRect and the sizes stay those of
    // the picture shown. nullptr draws the picture shown again.
    void ShowStandIn(tamblor::Picture* picture);
    bool ShowsStandIn() const { return standIn_ != nullptr; }
    // Where the picture drawn now (the stand-in or the picture shown) lies.
    tamblor::Rect DrawnRect() const;

    bool Stretch() const { return stretch_; }
    void SetStretch(bool value);
    bool Proportional() const { return proportional_; }
    void SetProportional(bool value);
    bool Center() const { return center_; }
    void SetCenter(bool value);

    // A line drawn centred while the picture is empty (none when empty).
    const QString& EmptyText() const { return emptyText_; }
    void SetEmptyText(const QString& text);

    // The rectangle, in client coordinates, into which the picture is drawn.
    tamblor::Rect ViewRect() const;
    int ViewWidth() const;
    int ViewHeight() const;

    // The placement rule on plain numbers: a w x h picture in a cw x ch client area.
    static tamblor::Rect ComputeViewRect(int w, int h, int cw, int ch, bool stretch, bool proportional, bool center);

    // Marks the view for repainting after its picture changed: the drawn frame
    // is made again from the picture, and a drawing error may show once more.
    void Invalidate();
    // Decodes and scales the picture for drawing now, so that an error shows up
    // in the command that caused it rather than inside a paint event. Throws the
    // picture's error once per Invalidate; afterwards the view stays blank.
    void PrepareFrame();

  signals:
    void OnResize();
    void OnDblClick();
    // A picture could not be drawn during painting; emitted once per Invalidate,
    // queued, so the message box never opens inside the paint event.
    void DrawFailed(const QString& message);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    bool FrameIsCurrent(const tamblor::Rect& drawn) const;
    void BuildFrame(const tamblor::Rect& drawn);

    tamblor::Picture ownPicture_;
    tamblor::Picture* picture_ = &ownPicture_;
    tamblor::Picture* standIn_ = nullptr;
    bool stretch_ = false;
    bool proportional_ = false;
    bool center_ = false;
    QString emptyText_;

    // The picture drawn scaled to the size of the rectangle it was made for.
    QImage frame_;
    QSize frameFor_;  // the size the frame was made for
    bool frameValid_ = false;
    bool drawFailed_ = false;
};

}  // namespace tamblor
