// The batch list on a real X server, under a window manager when openbox is
// installed, driven as a user drives it: "Watch clipboard" and "AUTO" clicked
// with xdotool, 10 files handed over by another program (xclip puts their
// list on the clipboard, as a file manager's copy does), Cancel clicked with
// xdotool while they convert; the summary line and the files on disk agree.
// A screenshot of the batch list (batch-list.png in the build folder) is
// taken from the root window with ImageMagick's import when it is there.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <memory>

#include "app/auto_batch.h"
#include "app/batch_list.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "qt/window_test_support.h"
#include "qt/xvfb/x_session.h"

using namespace tamblor;

namespace {

// Large enough that converting one takes a good part of a second.
QImage Landscape(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(40 + seed * 15, 70, 140));
    sky.setColorAt(1, QColor(230, 170 - seed * 10, 90));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(40, 60 + seed * 8, 40));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(width / 3 + seed * 90, height * 2 / 3), width / 4, height / 5);
    return image;
}

bool Run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    return tamblor::test::RunXTool(program, arguments, output);
}

// A click with the real pointer at the middle of `control`.
void UserClick(QWidget* control) {
    const QPoint at = control->mapTo(control->window(), control->rect().center());
    QVERIFY(Run("xdotool", {"mousemove", "--sync", "--window", QString::number(control->window()->winId()),
                            QString::number(at.x()), QString::number(at.y()), "click", "1"}));
}

}  // namespace

class BatchListXTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void handedOverFilesCancelledByAClick();

  private:
    QString F(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    test::ScriptedDialogs dialogs_;
    tamblor::test::WindowManagerSession windowManager_;
};

void BatchListXTest::initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs the xcb platform (run under xvfb-run)");
    for (const char* tool : {"xdotool", "xclip"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(tool)));
    InitializeImaging();
    QVERIFY(dir_.isValid());
    test::UseHomeFolder(F("home"));
    QVERIFY(windowManager_.Start());
}

void BatchListXTest::cleanupTestCase() { windowManager_.Stop(); }

void BatchListXTest::handedOverFilesCancelledByAClick() {
    QDir().mkpath(F("photos"));
    QStringList files;
    for (int i = 1; i <= 10; ++i) {
        // The second cannot be read: the list names its reason.
        const QString name =
            i == 2 ? QStringLiteral("02-scan.png") : QStringLiteral("%1-view.png").arg(i, 2, 10, QChar(u'0'));
        files << F("photos/" + name);
        if (i == 2)
            test::WriteAll(files.last(), QByteArray("\x89PNG\r\n\x1a\nnot a picture", 22));
        else
            QVERIFY(Landscape(3000, 2000, i).save(files.last()));
    }
    auto form = test::StartWindow(dialogs_, {}, F("settings.dat"), QPoint(20, 20));
    form->activateWindow();
    QTest::qWait(200);  // the window manager's frame and placement settle
    UserClick(form->CheckBox2);
    UserClick(form->autochk);
    QTRY_VERIFY_WITH_TIMEOUT(form->CheckBox2->isChecked() && form->autochk->isChecked(), 5000);

    // Another program offers the files, as a file manager's copy does.
    QProcess xclip;
    xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "text/uri-list"});
    QVERIFY(xclip.waitForStarted());
    for (const QString& file : files) xclip.write(QUrl::fromLocalFile(file).toEncoded() + "\r\n");
    xclip.closeWriteChannel();

    BatchList* list = form->BatchListWindow();
    QTRY_VERIFY_WITH_TIMEOUT(list->isVisible() && form->Batch()->Counts().done >= 3, 20000);
    QVERIFY(QTest::qWaitForWindowExposed(list));
    UserClick(list->CancelButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form->Batch()->Running(), 20000);

    // "k written, 1 failed, 10 - k - 1 cancelled, P % smaller", and k files.
    const BatchCounts counts = form->Batch()->Counts();
    const QString summary = list->Summary->text();
    qInfo("%s", qPrintable(summary));
    QVERIFY2(counts.cancelled > 0, "the click came after the last file");
    QCOMPARE(counts.written + counts.failed + counts.cancelled, 10);
    QCOMPARE(counts.failed, 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^%1 written, 1 failed, %2 cancelled, \\d+\\.\\d % smaller$")
                                    .arg(counts.written)
                                    .arg(counts.cancelled))
                 .match(summary)
                 .hasMatch(),
             qPrintable(summary));
    const QStringList outputs = QDir(F("photos")).entryList({"*.jpg"}, QDir::Files);
    QCOMPARE(outputs.size(), counts.written);
    QCOMPARE(QDir(F("photos")).entryList(QDir::Files).size(), 10 + counts.written);  // no temporary
    QVERIFY(list->Files->topLevelItem(1)->text(BatchList::kResultColumn).startsWith("failed: PNG file: "));
    QCOMPARE(list->Files->topLevelItem(9)->text(BatchList::kResultColumn), QStringLiteral("cancelled"));
    QCOMPARE(dialogs_.messages.size(), 1);  // the closing message names the failure
    QVERIFY(dialogs_.messages.first().contains("02-scan.png"));

    QTest::qWait(200);
    const QString shot = QStringLiteral(TAMBLOR_BINARY_DIR "/batch-list.png");
    QFile::remove(shot);
    if (!QStandardPaths::findExecutable("import").isEmpty()) {
        QProcess import;
        import.start("import", {"-window", "root", shot + ".root.png"});
        QSignalSpy done(&import, &QProcess::finished);
        QVERIFY(done.wait(10000));
        QVERIFY(QImage(shot + ".root.png").copy(list->frameGeometry()).save(shot));
        QFile::remove(shot + ".root.png");
        QCOMPARE(QImage(shot).size(), list->frameGeometry().size());
    }

    // Another program takes the clipboard over; xclip then exits on its own.
    QSignalSpy finished(&xclip, &QProcess::finished);
    QGuiApplication::clipboard()->setText(QStringLiteral("done"));
    if (!finished.wait(5000)) {
        xclip.terminate();
        xclip.waitForFinished(2000);
    }
    QCOMPARE(dialogs_.errors, QStringList());
}

QTEST_MAIN(BatchListXTest)
#include "batch_list_test.moc"
