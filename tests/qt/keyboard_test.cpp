// The main window from the keyboard: Tab through every control in the order of
// the layout, Enter in the number boxes, Ctrl+S, Ctrl+C and Ctrl+V wherever the
// focus is, the tooltips that name those keys, and the status after "Save".
// Runs offscreen; dialogs are answered by a script.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/main_window.h"
#include "app/startup.h"
#include "qt/window_test_support.h"

using namespace tamblor;

namespace {

using test::Kb;
using test::Press;
using test::SetSpin;
using test::ViewJPEG;
using test::ViewPixels;
using test::ViewStreamLength;

QClipboard& Clipboard() { return *QGuiApplication::clipboard(); }

// The control that holds the focus: a number box for its line edit.
QWidget* FocusedControl(TForm1& form) {
    QWidget* focus = QApplication::focusWidget();
    for (TSpinEdit* box : {form.SpinEdit1, form.SpinEdit2})
        if (focus && box->isAncestorOf(focus)) return box;
    return focus;
}

}  // namespace

class KeyboardTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void tabVisitsEveryControlInLayoutOrder();
    void enterInTheNumberBoxesRunsTheirCommands_data();
    void enterInTheNumberBoxesRunsTheirCommands();
    void shortcutsWorkWhereverTheFocusIs_data();
    void shortcutsWorkWhereverTheFocusIs();
    void everyControlHasATooltipNamingItsKey();

  private:
    std::unique_ptr<TForm1> StartActive(const QStringList& arguments);
    QString F(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    test::ScriptedDialogs dialogs_;
};

std::unique_ptr<TForm1> KeyboardTest::StartActive(const QStringList& arguments) {
    auto form = test::StartWindow(dialogs_, arguments, test::NewSettingsPath(dir_.path()));
    form->activateWindow();
    if (!QTest::qWaitForWindowActive(form.get())) qWarning("the window did not become active");
    return form;
}

void KeyboardTest::initTestCase() {
    InitializeImaging();
    QVERIFY(dir_.isValid());
    QImage photo(200, 100, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x, y * 2, (x + y) % 256));
    QVERIFY(photo.save(F("photo.png")));
}

void KeyboardTest::cleanup() {
    QCOMPARE(dialogs_.errors, QStringList());
    dialogs_.Reset();
}

void KeyboardTest::tabVisitsEveryControlInLayoutOrder() {
    auto form = StartActive({F("photo.png")});
    // Left to right, top to bottom: the quality box and "Compress", the check
    // boxes with "Options…" right of "SendTo link", the right-hand panel, then
    // "Compare" and "100 %" in the status bar.
    const QList<QWidget*> layout = {
        form->SpinEdit2,     form->TntSpeedButton4, form->CheckBox1,       form->OptionsButton,   form->CheckBox2,
        form->autochk,       form->TntSpeedButton5, form->TntSpeedButton6, form->TntSpeedButton9, form->TntSpeedButton1,
        form->SpinEdit1,     form->TntSpeedButton2, form->TntSpeedButton3, form->TntSpeedButton7, form->TntSpeedButton8,
        form->CompareButton, form->ActualSizeButton};
    // Every control of the window that can be worked is in the list (the
    // batch list is a window of its own).
    for (QAbstractButton* button : form->findChildren<QAbstractButton*>())
        if (button->window() == form.get()) QVERIFY2(layout.contains(button), qPrintable(button->objectName()));

    form->SpinEdit2->setFocus();
    QCOMPARE(FocusedControl(*form), form->SpinEdit2);
    QList<QWidget*> visited = {FocusedControl(*form)};
    for (int i = 0; i < layout.size(); ++i) {
        Press(*form, Qt::Key_Tab);
        visited << FocusedControl(*form);
    }
    QCOMPARE(visited, layout + QList<QWidget*>{form->SpinEdit2});  // and round again
    Press(*form, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(FocusedControl(*form), form->ActualSizeButton);

    // Space on a focused button is its click.
    form->TntSpeedButton8->setFocus();
    Press(*form, Qt::Key_Space);
    QVERIFY(form->windowTitle().endsWith(QStringLiteral("(100 x 200)")));
}

void KeyboardTest::enterInTheNumberBoxesRunsTheirCommands_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::newRow("Return") << Qt::Key_Return;
    QTest::newRow("Enter on the keypad") << Qt::Key_Enter;
}

void KeyboardTest::enterInTheNumberBoxesRunsTheirCommands() {
    QFETCH(Qt::Key, key);
    auto form = StartActive({F("photo.png")});
    QSignalSpy refusedSize(form->SpinEdit1, &TSpinEdit::KeyRefused);
    QSignalSpy refusedQuality(form->SpinEdit2, &TSpinEdit::KeyRefused);

    form->SpinEdit1->setFocus();
    SetSpin(form->SpinEdit1, QStringLiteral("50"));
    Press(*form, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QVERIFY(form->windowTitle().endsWith(QStringLiteral("(50 x 25)")));
    QCOMPARE(FocusedControl(*form), form->SpinEdit1);

    form->SpinEdit2->setFocus();
    SetSpin(form->SpinEdit2, QStringLiteral("40"));
    Press(*form, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(int(ViewJPEG(*form).JPEGQuality()), 40);
    QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image: %1 Kb").arg(Kb(ViewStreamLength(*form))));
    QVERIFY(form->windowTitle().endsWith(QStringLiteral("(50 x 25)")));

    // Enter elsewhere runs neither; the boxes never beep at it.
    form->TntSpeedButton2->setFocus();
    Press(*form, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QVERIFY(form->windowTitle().endsWith(QStringLiteral("(50 x 25)")));
    QCOMPARE(refusedSize.count() + refusedQuality.count(), 0);
}

void KeyboardTest::shortcutsWorkWhereverTheFocusIs_data() {
    QTest::addColumn<QString>("focus");
    for (const char* focus : {"nothing", "quality box", "size box", "a button", "a check box"})
        QTest::newRow(focus) << QString::fromLatin1(focus);
}

void KeyboardTest::shortcutsWorkWhereverTheFocusIs() {
    QFETCH(QString, focus);
    auto form = StartActive({F("photo.png")});
    const QHash<QString, QWidget*> controls = {{"quality box", form->SpinEdit2},
                                               {"size box", form->SpinEdit1},
                                               {"a button", form->TntSpeedButton2},
                                               {"a check box", form->CheckBox2}};
    if (QWidget* control = controls.value(focus))
        control->setFocus();
    else if (QApplication::focusWidget())
        QApplication::focusWidget()->clearFocus();
    const QString qualityText = form->SpinEdit2->text();
    const QString sizeText = form->SpinEdit1->text();

    // Ctrl+S: the file chosen, then where it went and its size.
    const QString target = F(QStringLiteral("saved %1.jpg").arg(focus));
    dialogs_.saveAnswers.push_back(target);
    Press(*form, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(dialogs_.saveAsked.size(), 1);
    QCOMPARE(dialogs_.saveAsked[0].value(1), QStringLiteral("photo.jpg"));  // the free name proposed
    QVERIFY(QFileInfo::exists(target));
    const qint64 saved = QFileInfo(target).size();
    QCOMPARE(saved, ViewStreamLength(*form));
    QCOMPARE(form->StatusBar1->SimpleText(),
             QStringLiteral("  Saved %1 (%2 Kb)").arg(QDir::toNativeSeparators(target), Kb(saved)));

    // Ctrl+C: the picture.
    Clipboard().setText(QStringLiteral("77"));
    Press(*form, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard().image().convertToFormat(QImage::Format_RGB32), ViewPixels(*form));

    // Ctrl+V: the picture on the clipboard, never its text into a number box.
    QImage outside(30, 20, QImage::Format_RGB32);
    outside.fill(Qt::red);
    auto* data = new QMimeData;
    data->setImageData(outside);
    data->setText(QStringLiteral("77"));
    Clipboard().setMimeData(data);
    Press(*form, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(form->windowTitle().endsWith(QStringLiteral("(30 x 20)")));
    QCOMPARE(form->CurrentFileName, QStringLiteral("Not a file"));
    QCOMPARE(form->SpinEdit2->text(), qualityText);
    QCOMPARE(form->SpinEdit1->text(), sizeText);
    QCOMPARE(dialogs_.saveAsked.size(), 1);
}

void KeyboardTest::everyControlHasATooltipNamingItsKey() {
    auto form = StartActive({});
    QList<QWidget*> controls = {form->TntLabel2, form->autobar, form->Image, form->StatusBar1};
    for (QAbstractButton* button : form->findChildren<QAbstractButton*>()) controls << button;
    for (TSpinEdit* box : form->findChildren<TSpinEdit*>()) controls << box;
    QCOMPARE(form->findChildren<TSpinEdit*>().size(), 2);
    for (QWidget* control : controls) QVERIFY2(!control->toolTip().isEmpty(), qPrintable(control->objectName()));

    const struct {
        QWidget* control;
        const char* key;
    } keys[] = {{form->TntSpeedButton5, "Ctrl+S"}, {form->TntSpeedButton6, "Ctrl+C"}, {form->TntSpeedButton9, "Ctrl+V"},
                {form->TntSpeedButton4, "Enter"},  {form->SpinEdit2, "Enter"},        {form->TntSpeedButton1, "Enter"},
                {form->SpinEdit1, "Enter"},        {form->OptionsButton, "Alt+O"},    {form->Image, "Ctrl+O"}};
    for (const auto& [control, key] : keys)
        QVERIFY2(control->toolTip().contains(QLatin1String(key)), qPrintable(control->objectName()));
}

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
