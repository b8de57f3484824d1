// The window's view beyond the fitted picture: "Compare" and Space held draw
// the picture as opened in place of the current one with both sizes in the
// status bar; "100 %" shows the actual size with the controls kept, and a drag
// moves the picture. Runs offscreen; what the view shows is read back from its
// rendering.
#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/main_window.h"
#include "app/startup.h"
#include "controls/bitmap_qimage.h"
#include "jpeg/jpeg_image.h"
#include "qt/window_test_support.h"

using namespace tamblor;

namespace {

using test::Kb;
using test::Press;
using test::SetSpin;

// What the view draws, inside the rectangle it draws it in.
QImage Drawn(TForm1& form) {
    const tamblor::Rect r = form.Image->DrawnRect();
    return form.Image->grab(QRect(r.Left, r.Top, r.Width(), r.Height()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A picture's pixels as the view scales them into `r`.
QImage Scaled(tamblor::Picture& picture, const tamblor::Rect& r) {
    auto& jpeg = dynamic_cast<tamblor::TJPEGImage&>(*picture.GetGraphic());
    return tamblor::ScaleForView(jpeg.EnsureBitmap(), QSize(r.Width(), r.Height()));
}

void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

void SendKey(QWidget* to, QEvent::Type type, Qt::Key key, bool autoRepeat) {
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(to, &event);
}

}  // namespace

class CompareViewTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void compareShowsThePictureAsOpenedWithBothSizes_data();
    void compareShowsThePictureAsOpenedWithBothSizes();
    void spaceHeldComparesUntilReleased();
    void actualSizeKeepsTheControlsAndADragMovesThePicture();

  private:
    std::unique_ptr<TForm1> Start(const QStringList& arguments);
    QString F(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    test::ScriptedDialogs dialogs_;
};

std::unique_ptr<TForm1> CompareViewTest::Start(const QStringList& arguments) {
    auto form = test::StartWindow(dialogs_, arguments, test::NewSettingsPath(dir_.path()));
    form->activateWindow();
    if (!QTest::qWaitForWindowActive(form.get())) qWarning("the window did not become active");
    return form;
}

void CompareViewTest::initTestCase() {
    InitializeImaging();
    QVERIFY(dir_.isValid());
    // Gradients and edges that any recompression or resampling visibly changes.
    QImage photo(2000, 1000, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x % 256, (y * 3) % 256, ((x / 40 + y / 40) % 2) * 200));
    QVERIFY(photo.save(F("big.jpg"), "JPEG", 95));
}

void CompareViewTest::cleanup() {
    QCOMPARE(dialogs_.errors, QStringList());
    dialogs_.Reset();
}

void CompareViewTest::compareShowsThePictureAsOpenedWithBothSizes_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("actualSize");
    QTest::newRow("compressed, fitted") << "" << false;
    QTest::newRow("resized to 500, fitted") << "resize" << false;
    QTest::newRow("turned, fitted") << "turn" << false;
    QTest::newRow("compressed, 100 %") << "" << true;
    QTest::newRow("resized to 500, 100 %") << "resize" << true;
}

void CompareViewTest::compareShowsThePictureAsOpenedWithBothSizes() {
    QFETCH(QString, command);
    QFETCH(bool, actualSize);
    auto form = Start({F("big.jpg")});
    const qint64 opened = QFileInfo(F("big.jpg")).size();
    // Each compressed at quality 20 at last, so that it differs from the picture as opened.
    if (command == "resize") Click(form->TntSpeedButton1);
    if (command == "turn") Click(form->TntSpeedButton7);
    SetSpin(form->SpinEdit2, 20);
    Click(form->TntSpeedButton4);
    if (actualSize) Click(form->ActualSizeButton);
    QCoreApplication::processEvents();
    const QString label = form->TntLabel2->text();
    const QString status = form->StatusBar1->SimpleText();
    const QString caption = form->windowTitle();
    const tamblor::Rect view = form->Image->ViewRect();
    const QImage current = Drawn(*form);
    QCOMPARE(current, Scaled(form->Image->GetPicture(), view));

    Click(form->CompareButton);
    QVERIFY(form->CompareButton->isChecked());
    // The picture as opened, in the current picture's place and size (a turned
    // one fitted inside it); the view's own figures stay those of the current.
    const tamblor::Rect drawn = form->Image->DrawnRect();
    if (command == "turn") {
        QCOMPARE(drawn.Width(), view.Width());
        QCOMPARE(drawn.Height(), view.Width() / 2);
        QCOMPARE(drawn.Top - view.Top, (view.Height() - drawn.Height()) / 2);
    } else {
        QCOMPARE(QRect(drawn.Left, drawn.Top, drawn.Width(), drawn.Height()),
                 QRect(view.Left, view.Top, view.Width(), view.Height()));
    }
    QCOMPARE(form->Image->ViewRect(), view);
    const QImage shown = Drawn(*form);
    QCOMPARE(shown, Scaled(form->holder->GetPicture(), drawn));
    QVERIFY(shown != current);
    QCOMPARE(form->windowTitle(), caption);
    QCOMPARE(form->TntLabel2->text(), label);
    const QString current_kb = label.section(u' ', 2, 2);
    QCOMPARE(
        form->StatusBar1->SimpleText(),
        QStringLiteral("  Showing the picture as opened: %1 Kb  (current image: %2 Kb)").arg(Kb(opened), current_kb));

    Click(form->CompareButton);
    QVERIFY(!form->CompareButton->isChecked());
    QCOMPARE(Drawn(*form), current);
    QCOMPARE(form->StatusBar1->SimpleText(), status);

    // A command while comparing shows its result.
    Click(form->CompareButton);
    Click(form->TntSpeedButton4);
    QVERIFY(!form->CompareButton->isChecked());
    QCOMPARE(Drawn(*form), Scaled(form->Image->GetPicture(), form->Image->ViewRect()));
    QCOMPARE(form->StatusBar1->SimpleText(), status);
}

void CompareViewTest::spaceHeldComparesUntilReleased() {
    auto empty = Start({});
    empty->SpinEdit2->setFocus();
    Press(*empty, Qt::Key_Space);  // no picture: nothing to compare, the box refuses it as before
    QVERIFY(!empty->CompareButton->isChecked());
    QVERIFY(!empty->Image->ShowsStandIn());

    auto form = Start({F("big.jpg")});
    Click(form->TntSpeedButton1);
    const QImage current = Drawn(*form);
    const QString status = form->StatusBar1->SimpleText();
    // Wherever Space is no button's click: a number box, the view, nothing.
    for (QWidget* focus : {static_cast<QWidget*>(form->SpinEdit2), static_cast<QWidget*>(form->ImageScroller),
                           static_cast<QWidget*>(nullptr)}) {
        if (focus)
            focus->setFocus();
        else if (QApplication::focusWidget())
            QApplication::focusWidget()->clearFocus();
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
        const QString text = form->SpinEdit2->text();
        SendKey(target, QEvent::KeyPress, Qt::Key_Space, false);
        QVERIFY(form->Image->ShowsStandIn());
        QCOMPARE(Drawn(*form), Scaled(form->holder->GetPicture(), form->Image->DrawnRect()));
        QVERIFY(form->StatusBar1->SimpleText().startsWith(QStringLiteral("  Showing the picture as opened: ")));
        // Held: the keyboard repeats the key; it stays so, and nothing is typed.
        for (int i = 0; i < 3; ++i) {
            SendKey(target, QEvent::KeyRelease, Qt::Key_Space, true);
            SendKey(target, QEvent::KeyPress, Qt::Key_Space, true);
        }
        QVERIFY(form->Image->ShowsStandIn());
        QCOMPARE(form->SpinEdit2->text(), text);
        SendKey(target, QEvent::KeyRelease, Qt::Key_Space, false);
        QVERIFY(!form->Image->ShowsStandIn());
        QVERIFY(!form->CompareButton->isChecked());
        QCOMPARE(Drawn(*form), current);
        QCOMPARE(form->StatusBar1->SimpleText(), status);
    }

    // With "Compare" on, Space held keeps it on and its release leaves it on.
    Click(form->CompareButton);
    form->SpinEdit1->setFocus();
    SendKey(form->SpinEdit1->focusWidget(), QEvent::KeyPress, Qt::Key_Space, false);
    SendKey(form->SpinEdit1->focusWidget(), QEvent::KeyRelease, Qt::Key_Space, false);
    QVERIFY(form->CompareButton->isChecked());
    QVERIFY(form->Image->ShowsStandIn());
    Click(form->CompareButton);

    // On a focused button Space stays its click.
    form->TntSpeedButton7->setFocus();
    Press(*form, Qt::Key_Space);
    QVERIFY(!form->Image->ShowsStandIn());
    QVERIFY(form->windowTitle().endsWith(QStringLiteral("(250 x 500)")));
}

void CompareViewTest::actualSizeKeepsTheControlsAndADragMovesThePicture() {
    auto form = Start({F("big.jpg")});
    QScrollBar* h = form->ImageScroller->horizontalScrollBar();
    QScrollBar* v = form->ImageScroller->verticalScrollBar();
    QVERIFY(form->ActualSizeButton->isVisible());
    // Fitted: nothing to move, a drag does nothing.
    QTest::mousePress(form->Image, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseMove(form->Image, QPoint(200, 100));
    QTest::mouseRelease(form->Image, Qt::LeftButton, {}, QPoint(200, 100));
    QCOMPARE(h->value(), 0);

    Click(form->ActualSizeButton);
    QVERIFY(form->ActualSizeButton->isChecked());
    QVERIFY(!form->Image->Proportional());
    QTRY_COMPARE(form->Image->size(), QSize(2000, 1000));
    QCOMPARE(form->windowTitle(), QStringLiteral("2000 x 1000 (2000 x 1000)"));
    // Every control stays in view.
    for (QWidget* control : std::initializer_list<QWidget*>{
             form->TntPanel1, form->SpinEdit2, form->TntSpeedButton4, form->TntSpeedButton1, form->TntSpeedButton8,
             form->CompareButton, form->ActualSizeButton, form->StatusBar1})
        QVERIFY2(control->isVisible(), qPrintable(control->objectName()));
    QCOMPARE(h->maximum(), 2000 - form->ImageScroller->viewport()->width());
    QCOMPARE(v->maximum(), 1000 - form->ImageScroller->viewport()->height());
    QCOMPARE(form->Image->cursor().shape(), Qt::OpenHandCursor);

    // A drag to the upper left moves the picture with the pointer.
    h->setValue(500);
    v->setValue(300);
    QTest::mousePress(form->Image, Qt::LeftButton, {}, QPoint(900, 600));
    QCOMPARE(form->Image->cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseMove(form->Image, QPoint(800, 560));
    QCOMPARE(h->value(), 600);
    QCOMPARE(v->value(), 340);
    // Back to where it started on the screen: the picture too (the view has
    // moved under the pointer by the 100 x 40 scrolled).
    QTest::mouseMove(form->Image, QPoint(900 + 100, 600 + 40));
    QCOMPARE(h->value(), 500);
    QCOMPARE(v->value(), 300);
    QTest::mouseRelease(form->Image, Qt::LeftButton, {}, QPoint(1000, 640));
    QCOMPARE(form->Image->cursor().shape(), Qt::OpenHandCursor);

    // The controls work in this view; the double-click's view is unchanged.
    Click(form->TntSpeedButton1);
    QCOMPARE(form->windowTitle(), QStringLiteral("500 x 250 (500 x 250)"));
    Click(form->ActualSizeButton);
    QVERIFY(form->Image->Proportional());
    QVERIFY(form->TntPanel1->isVisible());
    QCOMPARE(form->ImageScroller->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QTest::mouseDClick(form->Image, Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(form->TntPanel1->isHidden());
    QVERIFY(form->ActualSizeButton->isChecked());
    Click(form->ActualSizeButton);  // back to fitted, the panel shown
    QVERIFY(form->Image->Proportional());
    QVERIFY(form->TntPanel1->isVisible());
}

QTEST_MAIN(CompareViewTest)
#include "compare_view_test.moc"
