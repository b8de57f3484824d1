// DragPan: moves a scroll area's picture with the mouse. While the area can
// scroll, a left-button drag on the watched widget scrolls it by the distance
// the pointer moved, so the point under the pointer follows it; the cursor is
// an open hand over a picture that can be moved and a closed one while moving.
#pragma once

#include <QObject>
#include <QPoint>

class QScrollArea;
class QWidget;

namespace tamblor {

class DragPan : public QObject {
    Q_OBJECT

  public:
    // Watches `widget` (the area's widget) for drags; both live longer than
    // this object or are its parents.
    DragPan(QScrollArea* area, QWidget* widget);

    // Whether the area can scroll now, in either direction.
    bool CanPan() const;
    bool Dragging() const { return dragging_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void UpdateCursor();

    QScrollArea* area_;
    QWidget* widget_;
    bool dragging_ = false;
    QPoint last_;  // the pointer's last position, in global coordinates
};

}  // namespace tamblor
