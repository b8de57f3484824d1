#include "controls/image_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <memory>

#include "controls/bitmap_qimage.h"
#include "controls/error_text.h"
#include "graphics/bitmap.h"
#include "jpeg/jpeg_image.h"

namespace tamblor {

using tamblor::Rect;

tTNTImageRect::tTNTImageRect(QWidget* parent) : QWidget(parent) {}

tTNTImageRect::~tTNTImageRect() = default;

void tTNTImageRect::ShowPicture(tamblor::Picture* picture) {
    picture_ = picture ? picture : &ownPicture_;
    Invalidate();
}

void tTNTImageRect::ShowStandIn(tamblor::Picture* picture) {
    if (standIn_ == picture) return;
    standIn_ = picture;
    Invalidate();
}

void tTNTImageRect::SetStretch(bool value) {
    if (stretch_ == value) return;
    stretch_ = value;
    update();
}

void tTNTImageRect::SetProportional(bool value) {
    if (proportional_ == value) return;
    proportional_ = value;
    update();
}

void tTNTImageRect::SetCenter(bool value) {
    if (center_ == value) return;
    center_ = value;
    update();
}

void tTNTImageRect::SetEmptyText(const QString& text) {
    if (emptyText_ == text) return;
    emptyText_ = text;
    update();
}

Rect tTNTImageRect::ComputeViewRect(int w, int h, int cw, int ch, bool stretch, bool proportional, bool center) {
    if (stretch || (proportional && (w > cw || h > ch))) {
        if (proportional && w > 0 && h > 0) {
            // The aspect is a double; each product or quotient is formed in
            // extended precision and then truncated, so a result a hair below a
            // whole number stays below it (100 x 600 in 505 x 300 gives 49, not 50).
            const double aspect = static_cast<double>(w) / h;
            const long double a = aspect;
            if (w > h) {
                w = cw;
                h = static_cast<int>(static_cast<long double>(cw) / a);
                if (h > ch) {
                    h = ch;
                    w = static_cast<int>(static_cast<long double>(ch) * a);
                }
            } else {
                h = ch;
                w = static_cast<int>(static_cast<long double>(ch) * a);
                if (w > cw) {
                    w = cw;
                    h = static_cast<int>(static_cast<long double>(cw) / a);
                }
            }
        } else {
            w = cw;
            h = ch;
        }
    }
    Rect r{0, 0, w, h};
    if (center) {
        const int dx = (cw - w) / 2;  // C++ division truncates toward zero
        const int dy = (ch - h) / 2;
        r.Left += dx;
        r.Right += dx;
        r.Top += dy;
        r.Bottom += dy;
    }
    return r;
}

Rect tTNTImageRect::ViewRect() const {
    return ComputeViewRect(picture_->Width(), picture_->Height(), width(), height(), stretch_, proportional_, center_);
}

Rect tTNTImageRect::DrawnRect() const {
    const Rect view = ViewRect();
    if (!standIn_) return view;
    Rect inside = ComputeViewRect(standIn_->Width(), standIn_->Height(), view.Width(), view.Height(), true, true, true);
    inside.Left += view.Left;
    inside.Right += view.Left;
    inside.Top += view.Top;
    inside.Bottom += view.Top;
    return inside;
}

int tTNTImageRect::ViewWidth() const { return ViewRect().Width(); }

int tTNTImageRect::ViewHeight() const { return ViewRect().Height(); }

void tTNTImageRect::Invalidate() {
    frameValid_ = false;
    drawFailed_ = false;
    frame_ = QImage();
    update();
}

bool tTNTImageRect::FrameIsCurrent(const Rect& drawn) const {
    return frameValid_ && frameFor_ == QSize(drawn.Width(), drawn.Height());
}

namespace {

// The pixels of `graphic` as a bitmap: the JPEG object's decoded bitmap, a
// bitmap itself, or any other graphic drawn onto a new 32-bit bitmap (`scratch`).
const tamblor::Bitmap& PixelsOf(tamblor::Graphic& graphic, std::unique_ptr<tamblor::Bitmap>& scratch) {
    if (auto* jpeg = dynamic_cast<tamblor::TJPEGImage*>(&graphic)) return jpeg->EnsureBitmap();
    if (auto* bitmap = dynamic_cast<tamblor::Bitmap*>(&graphic)) return *bitmap;
    scratch = std::make_unique<tamblor::Bitmap>(graphic.Width(), graphic.Height(), tamblor::PixelFormat::pf32bit);
    scratch->DrawGraphic(0, 0, graphic);
    return *scratch;
}

}  // namespace

void tTNTImageRect::BuildFrame(const Rect& drawn) {
    frame_ = QImage();
    frameValid_ = false;
    frameFor_ = QSize(drawn.Width(), drawn.Height());
    tamblor::Graphic* graphic = (standIn_ ? standIn_ : picture_)->GetGraphic();
    if (graphic) {
        // The pixels are asked for even when the view has no area: a picture
        // that cannot be decoded reports it whenever it is to be drawn.
        std::unique_ptr<tamblor::Bitmap> scratch;
        const tamblor::Bitmap& pixels = PixelsOf(*graphic, scratch);
        // A copy that owns its pixels: the graphic may change or go away
        // before the next paint.
        if (drawn.Width() > 0 && drawn.Height() > 0)
            frame_ = tamblor::ScaleForView(pixels, QSize(drawn.Width(), drawn.Height()));
    }
    frameValid_ = true;
}

void tTNTImageRect::PrepareFrame() {
    const Rect drawn = DrawnRect();
    if (drawFailed_ || FrameIsCurrent(drawn)) return;
    try {
        BuildFrame(drawn);
    } catch (...) {
        drawFailed_ = true;
        frameValid_ = true;
        frame_ = QImage();
        throw;
    }
}

void tTNTImageRect::paintEvent(QPaintEvent*) {
    const Rect drawn = DrawnRect();
    if (!drawFailed_ && !FrameIsCurrent(drawn)) {
        try {
            BuildFrame(drawn);
        } catch (...) {
            // Never let an error out of the paint event, and never show a box from
            // inside it: report once, after the event, and draw nothing meanwhile.
            drawFailed_ = true;
            frameValid_ = true;
            frame_ = QImage();
            const QString message = tamblor::CurrentErrorText();
            QMetaObject::invokeMethod(
                this, [this, message] { emit DrawFailed(message); }, Qt::QueuedConnection);
        }
    }
    if (!picture_->GetGraphic()) {
        if (emptyText_.isEmpty()) return;
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, emptyText_);
        return;
    }
    if (frame_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(QPoint(drawn.Left, drawn.Top), frame_);
}

void tTNTImageRect::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit OnResize();
}

void tTNTImageRect::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget::mouseDoubleClickEvent(event);
    emit OnDblClick();
}

}  // namespace tamblor
