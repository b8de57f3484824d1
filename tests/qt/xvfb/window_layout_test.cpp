// The window as it opens on a real X server, under a window manager when
// openbox is installed: every visible control lies inside the window and
// overlaps no other (the status bar's buttons beside its text), and a user's clicks (xdotool) on "Watch clipboard" and
// "AUTO" reach the boxes; a PNG that xclip then puts on the clipboard replaces
// the picture.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDebug>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "app/main_window.h"
#include "app/startup.h"
#include "controls/clipboard_watcher.h"
#include "qt/window_test_support.h"
#include "qt/xvfb/x_session.h"

using tamblor::InitializeImaging;
using tamblor::TForm1;

namespace {

QImage Filled(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

struct Control {
    QString name;
    QRect rect;  // in the window's client coordinates
    QWidget* widget;
};

QString Describe(const QRect& r) {
    return QStringLiteral("%1,%2 %3 x %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The visible controls under `parent`, descending into the panels and through
// the scroll area to the view. Parts of a composite control (a spin box's
// editor, the status bar's label) belong to it and are not listed.
void CollectControls(QWidget* parent, QWidget* window, QList<Control>& out) {
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() || !child->isVisibleTo(window)) continue;
        const QString name =
            child->objectName().isEmpty() ? QString::fromLatin1(child->metaObject()->className()) : child->objectName();
        out << Control{name, QRect(child->mapTo(window, QPoint(0, 0)), child->size()), child};
        if (child->metaObject() == &QFrame::staticMetaObject)
            CollectControls(child, window, out);
        else if (auto* area = qobject_cast<QScrollArea*>(child))
            CollectControls(area->viewport(), window, out);
    }
}

bool Run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    return tamblor::test::RunXTool(program, arguments, output);
}

// A click with the real pointer, as a user gives it, at `at` in the window.
void UserClick(QWidget& window, QPoint at) {
    QVERIFY(Run("xdotool", {"mousemove", "--sync", "--window", QString::number(window.winId()), QString::number(at.x()),
                            QString::number(at.y()), "click", "1"}));
}

QPoint MiddleOf(QWidget& window, QWidget* control) { return control->mapTo(&window, control->rect().center()); }

}  // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void opensCentredWithEveryControlVisible();
    void userClicksReachWatchClipboardAndAuto();

  private:
    std::unique_ptr<TForm1> Start(const QStringList& arguments = {});
    QString F(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    tamblor::test::ScriptedDialogs dialogs_;
    tamblor::test::WindowManagerSession windowManager_;
};

void WindowLayoutTest::initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs the xcb platform (run under xvfb-run)");
    InitializeImaging();
    QVERIFY(dir_.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(F("data")));
    QVERIFY(windowManager_.Start());
}

void WindowLayoutTest::cleanupTestCase() { windowManager_.Stop(); }

std::unique_ptr<TForm1> WindowLayoutTest::Start(const QStringList& arguments) {
    auto form = tamblor::test::StartWindow(dialogs_, arguments, F("settings.dat"));
    form->activateWindow();
    QTest::qWait(200);  // the window manager's frame and placement settle
    return form;
}

void WindowLayoutTest::opensCentredWithEveryControlVisible() {
    auto form = Start();
    QList<Control> controls;
    CollectControls(form.get(), form.get(), controls);
    QStringList names;
    for (const Control& c : controls) names << c.name;
    for (const char* expected :
         {"TntPanel1",       "SpinEdit2", "TntSpeedButton4", "TntLabel2",       "CheckBox1",       "CheckBox2",
          "autochk",         "autobar",   "TntPanel2",       "TntSpeedButton5", "TntSpeedButton6", "TntSpeedButton9",
          "TntSpeedButton1", "SpinEdit1", "TntSpeedButton2", "TntSpeedButton3", "TntSpeedButton7", "TntSpeedButton8",
          "OptionsButton",   "Image",     "StatusBar1"})
        QVERIFY2(names.contains(QLatin1String(expected)), expected);

    QStringList outside;
    for (const Control& c : controls)
        if (!form->rect().contains(c.rect)) outside << QStringLiteral("%1 at %2").arg(c.name, Describe(c.rect));
    QVERIFY2(outside.isEmpty(),
             qPrintable(QStringLiteral("outside the %1 x %2 window:\n").arg(form->width()).arg(form->height()) +
                        outside.join(u'\n')));

    QStringList overlaps;
    for (qsizetype i = 0; i < controls.size(); ++i)
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            const Control& a = controls[i];
            const Control& b = controls[j];
            if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
            const QRect common = a.rect & b.rect;
            if (common.isEmpty()) continue;
            overlaps << QStringLiteral("%1 | %2 | %3 | %4 | %5")
                            .arg(a.name, -16)
                            .arg(Describe(a.rect), -16)
                            .arg(b.name, -16)
                            .arg(Describe(b.rect), -16)
                            .arg(Describe(common));
        }
    if (!overlaps.isEmpty()) {
        // The whole table in the log (a failure message is cut at 1 KiB).
        const QString table = QStringLiteral("%1 | %2 | %3 | %4 | common\n")
                                  .arg("control", -16)
                                  .arg("at", -16)
                                  .arg("control", -16)
                                  .arg("at", -16) +
                              overlaps.join(u'\n');
        qWarning().noquote() << "overlapping controls:\n" + table;
        QFAIL(qPrintable(QStringLiteral("%1 pairs of controls overlap:\n").arg(overlaps.size()) + table));
    }

    // Each check box, the label and "Options…" have room for their whole text.
    QStringList clipped;
    for (QCheckBox* box : {form->CheckBox1, form->CheckBox2, form->autochk}) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        const int needed = box->fontMetrics().horizontalAdvance(box->text());
        if (needed > room.width())
            clipped << QStringLiteral("%1 needs %2, has %3").arg(box->text()).arg(needed).arg(room.width());
    }
    const int labelNeeds = form->TntLabel2->fontMetrics().horizontalAdvance(form->TntLabel2->text());
    if (labelNeeds > form->TntLabel2->contentsRect().width())
        clipped << QStringLiteral("%1 needs %2, has %3")
                       .arg(form->TntLabel2->text())
                       .arg(labelNeeds)
                       .arg(form->TntLabel2->contentsRect().width());
    {
        QPushButton* options = form->OptionsButton;
        QStyleOptionButton option;
        option.initFrom(options);
        option.text = options->text();
        const QRect room = options->style()->subElementRect(QStyle::SE_PushButtonContents, &option, options);
        const QString shown = QString(options->text()).remove(u'&');
        const int needed = options->fontMetrics().horizontalAdvance(shown);
        if (needed > room.width())
            clipped << QStringLiteral("%1 needs %2, has %3").arg(shown).arg(needed).arg(room.width());
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u'\n')));

    // "Compare" and "100 %" at the right of the status bar: whole, with room
    // for their text, beside each other and the status text.
    const auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size()); };
    auto* statusText = form->StatusBar1->findChild<QLabel*>(QStringLiteral("SimpleText"));
    QVERIFY(statusText);
    const QRect compare = inWindow(form->CompareButton);
    const QRect actualSize = inWindow(form->ActualSizeButton);
    for (QToolButton* button : {form->CompareButton, form->ActualSizeButton}) {
        QVERIFY2(button->isVisible(), qPrintable(button->objectName()));
        QVERIFY2(inWindow(form->StatusBar1).contains(inWindow(button)), qPrintable(Describe(inWindow(button))));
        QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->objectName()));
    }
    QVERIFY(!compare.intersects(actualSize));
    QVERIFY(compare.left() > inWindow(statusText).right());
    QVERIFY(actualSize.left() > compare.right());

    // The client area: the right-hand panel (300 wide, inside the top panel's
    // 1-pixel border) starts where the check boxes and the bar end, at x 386.
    QCOMPARE(form->size(), QSize(387 + 300, 415));
    const QRect screen = form->screen()->availableGeometry();
    const QPoint off = form->frameGeometry().center() - screen.center();
    QVERIFY2(
        qAbs(off.x()) <= 30 && qAbs(off.y()) <= 30,
        qPrintable(QStringLiteral("frame %1 on screen %2").arg(Describe(form->frameGeometry()), Describe(screen))));
    QCOMPARE(dialogs_.shown, QStringList());
}

void WindowLayoutTest::userClicksReachWatchClipboardAndAuto() {
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) QSKIP("xdotool is not installed");
    if (QStandardPaths::findExecutable("xclip").isEmpty()) QSKIP("xclip is not installed");
    QVERIFY(Filled(120, 80, QColor(20, 90, 200)).save(F("first.png")));
    QVERIFY(Filled(40, 30, QColor(230, 40, 30)).save(F("pasted.png")));
    auto form = Start({F("first.png")});
    QCOMPARE(form->windowTitle(), QStringLiteral("120 x 80 (120 x 80)"));

    UserClick(*form, MiddleOf(*form, form->CheckBox2));
    QTRY_VERIFY_WITH_TIMEOUT(form->CheckBox2->isChecked(), 5000);
    QVERIFY(form->ClipNote1->Active());

    QProcess xclip;
    xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", F("pasted.png")});
    QVERIFY(xclip.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(form->windowTitle() == QStringLiteral("40 x 30 (40 x 30)"), 10000);
    QCOMPARE(form->CurrentFileName, QStringLiteral("Not a file"));
    // The pasted red now shows in the middle of the view.
    const QImage shown = form->Image->grab().toImage();
    const QColor middle = shown.pixelColor(shown.rect().center());
    QVERIFY2(middle.red() > 200 && middle.green() < 80 && middle.blue() < 80, qPrintable(middle.name()));

    UserClick(*form, MiddleOf(*form, form->autochk));
    QTRY_VERIFY_WITH_TIMEOUT(form->autochk->isChecked(), 5000);

    // Another program takes the clipboard over; xclip then exits on its own.
    QSignalSpy finished(&xclip, &QProcess::finished);
    QGuiApplication::clipboard()->setText(QStringLiteral("done"));
    if (!finished.wait(5000)) {
        xclip.terminate();
        xclip.waitForFinished(2000);
    }
    QCOMPARE(dialogs_.shown, QStringList());
}

QTEST_MAIN(WindowLayoutTest)
#include "window_layout_test.moc"
