/*
 * Turns mouse events caught by an event filter on the picture widget into scroll bar positions. A
 * left press starts a drag if either bar has room to scroll, moves shift both bars by the
 * pointer's step since the previous event, and the left release ends it. Press, release and a
 * changed scroll range all refresh the cursor.
 */
#include "controls/drag_pan.h"

#include <QEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace tamblor {

DragPan::DragPan(QScrollArea* area, QWidget* widget) : QObject(widget), area_(area), widget_(widget) {
    widget_->installEventFilter(this);
    // The scroll ranges change when the picture or the view mode does.
    for (QScrollBar* bar : {area_->horizontalScrollBar(), area_->verticalScrollBar()})
        connect(bar, &QScrollBar::rangeChanged, this, [this] { UpdateCursor(); });
}

bool DragPan::CanPan() const {
    return area_->horizontalScrollBar()->maximum() > 0 || area_->verticalScrollBar()->maximum() > 0;
}

void DragPan::UpdateCursor() {
    if (dragging_)
        widget_->setCursor(Qt::ClosedHandCursor);
    else if (CanPan())
        widget_->setCursor(Qt::OpenHandCursor);
    else
        widget_->unsetCursor();
}

bool DragPan::eventFilter(QObject* watched, QEvent* event) {
    if (watched != widget_) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !CanPan()) break;
            dragging_ = true;
            // Global, because scrolling moves the widget itself and would shift positions local to
            // it.
            last_ = mouse->globalPosition().toPoint();
            UpdateCursor();
            break;
        }
        case QEvent::MouseMove: {
            if (!dragging_) break;
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint now = mouse->globalPosition().toPoint();
            const QPoint moved = now - last_;
            last_ = now;
            QScrollBar* h = area_->horizontalScrollBar();
            QScrollBar* v = area_->verticalScrollBar();
            // Subtracted because the picture moves against the bar: a pointer going from x 200 to
            // 190 gives -10, so a value of 50 becomes 60 and the picture shifts 10 pixels left.
            // QScrollBar clamps the value to its range.
            h->setValue(h->value() - moved.x());
            v->setValue(v->value() - moved.y());
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton || !dragging_) break;
            dragging_ = false;
            UpdateCursor();
            break;
        default:
            break;
    }
    // Presses and releases go on to the widget: a double-click still reaches it.
    return false;
}

}  // namespace tamblor
