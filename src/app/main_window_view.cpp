// The main window's view: "Compare" (and Space held) draws the picture as
// opened in place of the current one, "100 %" switches to the actual-size view
// with the controls kept, a drag moves a picture larger than the view; the
// double-click's view toggle shares the view modes.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <algorithm>

#include "app/main_window.h"
#include "app/window_texts.h"
#include "controls/drag_pan.h"

namespace tamblor {

namespace {

QToolButton* MakeToggle(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(caption);
    button->setCheckable(true);
    // Reached with Tab, as the other buttons; a click leaves the focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

}  // namespace

void TForm1::CreateViewControls() {
    // At the right of the status bar: nothing of the layout above moves, and
    // both stay in reach in every view mode.
    CompareButton = MakeToggle(StatusBar1, "CompareButton", QStringLiteral("Compare"));
    ActualSizeButton = MakeToggle(StatusBar1, "ActualSizeButton", QStringLiteral("100 %"));
    for (QToolButton* button : {CompareButton, ActualSizeButton}) {
        button->setFixedHeight(21);
        StatusBar1->addPermanentWidget(button);
    }
    CompareButton->setToolTip(
        QStringLiteral("Show the picture as opened in place of the current one, at the same place and zoom, with "
                       "both sizes (hold Space)"));
    ActualSizeButton->setToolTip(
        QStringLiteral("Show the picture at its pixel size, the controls kept; drag to move it (double-click on the "
                       "picture: the same without the controls)"));
    ImagePan = new DragPan(ImageScroller, Image);
    connect(CompareButton, &QAbstractButton::clicked, this, [this] { RunGuarded([this] { CompareButtonClick(); }); });
    connect(ActualSizeButton, &QAbstractButton::clicked, this,
            [this] { RunGuarded([this] { ActualSizeButtonClick(); }); });
}

// ---- compare ----

void TForm1::CompareButtonClick() { SetComparing(CompareButton->isChecked()); }

void TForm1::SetComparing(bool on) {
    on = on && session_.HasPicture();
    {
        const QSignalBlocker quiet(CompareButton);
        CompareButton->setChecked(on);
    }
    if (on == Image->ShowsStandIn()) return;
    Image->ShowStandIn(on ? &session_.Original() : nullptr);
    if (on) {
        statusBeforeCompare_ = StatusBar1->SimpleText();
        compareStatus_ = CompareStatusText(session_.OriginalBytes(), shownBytes_, shownFormat_);
        StatusBar1->SetSimpleText(compareStatus_);
    } else if (StatusBar1->SimpleText() == compareStatus_) {
        // What the status bar said before, unless something said more since.
        StatusBar1->SetSimpleText(statusBeforeCompare_);
    }
    Image->PrepareFrame();
}

bool TForm1::CompareKeyDown(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    // On a focused button or check box Space is its click.
    if (qobject_cast<QAbstractButton*>(QApplication::focusWidget())) return false;
    if (!session_.HasPicture()) return false;
    if (!event->isAutoRepeat() && !comparingWhileSpace_) {
        comparingWhileSpace_ = true;
        comparingBeforeSpace_ = CompareButton->isChecked();
        SetComparing(true);
    }
    return true;
}

bool TForm1::CompareKeyUp(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space || event->isAutoRepeat() || !comparingWhileSpace_) return false;
    comparingWhileSpace_ = false;
    SetComparing(comparingBeforeSpace_);
    return true;
}

// ---- view modes ----

void TForm1::ActualSizeButtonClick() { ShowViewMode(!ActualSizeButton->isChecked(), true); }

void TForm1::ShowViewMode(bool fitted, bool panelShown) {
    Image->SetProportional(fitted);
    TntPanel1->setVisible(panelShown);
    // The scroll range is the picture's pixel size in the actual-size view and
    // nothing in the fitted one; the scroll bars are there only in the former.
    if (fitted)
        Image->setMinimumSize(0, 0);
    else
        Image->setMinimumSize(std::max(0, Image->ViewWidth()), std::max(0, Image->ViewHeight()));
    const Qt::ScrollBarPolicy policy = fitted ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    ImageScroller->setHorizontalScrollBarPolicy(policy);
    ImageScroller->setVerticalScrollBarPolicy(policy);
    {
        const QSignalBlocker quiet(ActualSizeButton);
        ActualSizeButton->setChecked(!fitted);
    }
    TntFormResize();
}

}  // namespace tamblor
