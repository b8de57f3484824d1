// The window on a real X server with a second X client: a PNG put on the
// clipboard by xclip while "Watch clipboard" is on shows in the window; and a
// screenshot of the window after an AUTO batch (auto-batch.png in the build
// folder, taken with ImageMagick's import when it is there).
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLinearGradient>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#include "app/main_window.h"
#include "app/startup.h"
#include "qt/window_test_support.h"

using tamblor::InitializeImaging;
using tamblor::TForm1;

namespace {

// The corner-to-corner hill is scaled with integer division, so 480 x 300 puts its points at
// (0,300), (160,100), (240,200), (360,75) and (480,300).
QImage Picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(40, 70, 140));
    sky.setColorAt(1, QColor(230, 170, 90));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(40, 60, 40));
    painter.setPen(Qt::NoPen);
    painter.drawPolygon(QPolygon({QPoint(0, height), QPoint(width / 3, height / 3), QPoint(width / 2, height * 2 / 3),
                                  QPoint(width * 3 / 4, height / 4), QPoint(width, height)}));
    return image;
}

}  // namespace

// Both tests share one temporary folder, one settings.dat and one dialog recorder that is not
// reset between them, so a box recorded in the first also fails the second's empty-`shown` check.
class ClipboardWatchTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void xclipPictureShowsWhileWatching();
    void screenshotAfterAutoBatch();

  private:
    std::unique_ptr<TForm1> Start(const QStringList& arguments = {});
    QString F(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    tamblor::test::ScriptedDialogs dialogs_;
};

void ClipboardWatchTest::initTestCase() {
    // A skip here, in initTestCase, skips both tests.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs the xcb platform (run under xvfb-run)");
    InitializeImaging();
    QVERIFY(dir_.isValid());
    // Set before the first window starts; F() needs the folder checked above.
    qputenv("XDG_DATA_HOME", QFile::encodeName(F("data")));
}

std::unique_ptr<TForm1> ClipboardWatchTest::Start(const QStringList& arguments) {
    return tamblor::test::StartWindow(dialogs_, arguments, F("settings.dat"), QPoint(0, 0));
}

void ClipboardWatchTest::xclipPictureShowsWhileWatching() {
    if (QStandardPaths::findExecutable("xclip").isEmpty()) QSKIP("xclip is not installed");
    QVERIFY(Picture(40, 30).save(F("f.png")));
    auto form = Start();
    // Watching has to be on before xclip takes the clipboard, so that the change arrives while the
    // window listens.
    QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
    QVERIFY(form->CheckBox2->isChecked());

    QProcess xclip;
    // -quiet keeps xclip in the foreground. An X selection is served by its owner, so this process
    // must live until the window has fetched the picture.
    xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", F("f.png")});
    QVERIFY(xclip.waitForStarted());
    // The retrying check keeps the event loop running, without which the clipboard change would
    // never reach the window.
    QTRY_VERIFY_WITH_TIMEOUT(form->CurrentFileName == QStringLiteral("Not a file"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(form->windowTitle().endsWith(QStringLiteral("(40 x 30)")), 5000);
    QVERIFY2(form->StatusBar1->SimpleText().startsWith(QStringLiteral("  Original image: Not a file  ")),
             qPrintable(form->StatusBar1->SimpleText()));
    QVERIFY(form->StatusBar1->SimpleText().endsWith(QStringLiteral(" Kb  40 x 30 px")));

    // Another program takes the clipboard over; xclip then exits on its own.
    QSignalSpy finished(&xclip, &QProcess::finished);
    // The spy above is connected first, so xclip's exit cannot be missed.
    QGuiApplication::clipboard()->setText(QStringLiteral("done"));
    if (!finished.wait(5000)) {
        xclip.terminate();
        xclip.waitForFinished(2000);
    }
    QCOMPARE(dialogs_.shown, QStringList());
}

void ClipboardWatchTest::screenshotAfterAutoBatch() {
    QVERIFY(Picture(480, 300).save(F("valley.png")));
    QVERIFY(Picture(200, 150).save(F("b.jpg"), "JPEG", 90));
    QFile notes(F("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("text\n");
    // Closing flushes the text to disk before the file is dropped.
    notes.close();

    auto form = Start({F("valley.png")});
    // Wide enough that "SendTo link", "Watch clipboard", "AUTO" and the bar show.
    form->resize(760, 415);
    QTest::mouseClick(form->autochk, Qt::LeftButton);
    QVERIFY(form->autochk->isChecked());
    QCoreApplication::processEvents();

    // The events below only point to this data, so it has to outlive both sendEvent calls.
    QMimeData data;
    data.setUrls(
        {QUrl::fromLocalFile(F("valley.png")), QUrl::fromLocalFile(F("notes.txt")), QUrl::fromLocalFile(F("b.jpg"))});
    // Enter comes before drop, as in a real drag; both are delivered directly to the window,
    // synchronously.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    // Outputs and the bar are checked only once no file is left to convert.
    tamblor::test::WaitForBatch(*form);
    QVERIFY(QFile::exists(F("valley.jpg")));
    // b.jpg is already taken by the source, so its output gets a numbered name, while valley.png's
    // becomes plain valley.jpg.
    QVERIFY(QFile::exists(F("b[1].jpg")));
    // The maximum counts all three dropped files, notes.txt included; the value is back at 0 after
    // the batch.
    QCOMPARE(form->autobar->maximum(), 3);
    QCOMPARE(form->autobar->value(), 0);
    QCOMPARE(dialogs_.shown, QStringList());
    QTest::qWait(200);

    const QString shot = QStringLiteral(TAMBLOR_BINARY_DIR "/auto-batch.png");
    // A picture left by an earlier run would otherwise satisfy the existence check below.
    QFile::remove(shot);
    if (!QStandardPaths::findExecutable("import").isEmpty()) {
        QProcess import;
        import.start("import", {"-window", QString::number(form->winId()), shot});
        QSignalSpy done(&import, &QProcess::finished);
        QVERIFY(done.wait(10000));
    }
    // Without import, or when it wrote nothing, Qt renders the window itself; either way the
    // picture must have the window's size without its frame.
    if (!QFile::exists(shot)) QVERIFY(form->grab().save(shot));
    QCOMPARE(QImage(shot).size(), form->size());
}

QTEST_MAIN(ClipboardWatchTest)
#include "clipboard_watch_test.moc"
