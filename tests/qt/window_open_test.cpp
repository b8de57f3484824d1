// Opening pictures as a new user meets it: a failed open (by paste, by AUTO
// paste, by the open dialog) changes nothing, the name to save included; a
// JPEG cut short still opens; the empty view's hint; Ctrl+O; the size label
// fitted to its font. Runs offscreen; dialogs are answered by a script.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#include "app/main_window.h"
#include "app/startup.h"
#include "imaging/format_table.h"
#include "qt/window_test_support.h"

using namespace tamblor;

namespace {

using test::Press;
using test::ReadAll;
using test::ViewPixels;
using test::WriteAll;

// What the whole view shows.
QImage ViewShot(TForm1& form) { return form.Image->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Pixels of `shot` that differ from its top-left corner, outside `except`.
int MarkedPixels(const QImage& shot, const QRect& except = QRect()) {
    const QRgb background = shot.pixel(0, 0);
    int marked = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (!except.contains(x, y) && shot.pixel(x, y) != background) ++marked;
    return marked;
}

// The smallest rectangle holding every pixel that differs from the top-left corner.
QRect MarkedArea(const QImage& shot) {
    const QRgb background = shot.pixel(0, 0);
    QRect area;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != background) area |= QRect(x, y, 1, 1);
    return area;
}

void PasteFileList(TForm1& form, const QString& path) {
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(path)});
    QGuiApplication::clipboard()->setMimeData(data);
    QTest::mouseClick(form.TntSpeedButton9, Qt::LeftButton);
}

}  // namespace

class WindowOpenTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void failedOpenAfterAGoodOneKeepsEverything_data();
    void failedOpenAfterAGoodOneKeepsEverything();
    void failedOpenOnAnEmptyWindowKeepsItEmpty_data();
    void failedOpenOnAnEmptyWindowKeepsItEmpty();
    void truncatedJpegOpensWithTheMissingPartGrey();
    void hintShowsOnlyWhileTheViewIsEmpty();
    void ctrlOOpensTheChosenFile();
    void sizeLabelFitsItsTextInTheFontUsed();

  private:
    std::unique_ptr<TForm1> Start(const QStringList& arguments = {});
    QString F(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    QTemporaryDir home_;
    test::ScriptedDialogs dialogs_;
};

std::unique_ptr<TForm1> WindowOpenTest::Start(const QStringList& arguments) {
    return test::StartWindow(dialogs_, arguments, test::NewSettingsPath(home_.path()));
}

void WindowOpenTest::initTestCase() {
    InitializeImaging();
    QVERIFY(dir_.isValid() && home_.isValid());
    test::UseHomeFolder(home_.path());

    QImage photo(200, 100, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x, y * 2, 255 - x));
    QVERIFY(photo.save(F("photo.jpg"), "JPEG", 90));
    QVERIFY(photo.scaled(60, 40).save(F("small.png")));
    WriteAll(F("empty.jpg"), QByteArray());
    QByteArray noise(4096, '\0');
    QRandomGenerator random(11);
    for (char& byte : noise) byte = static_cast<char>(random.bounded(256));
    WriteAll(F("random.jpg"), noise);
    // A JPEG start marker, then noise: the header itself cannot be read.
    WriteAll(F("start-then-noise.jpg"), QByteArray("\xFF\xD8", 2) + noise);
    WriteAll(F("fake.png"), "this is not a picture\n");
    // The first half of a baseline JPEG: the header and the top rows' data.
    const QByteArray whole = ReadAll(F("photo.jpg"));
    WriteAll(F("truncated.jpg"), whole.left(whole.size() / 2));
}

void WindowOpenTest::cleanup() {
    QGuiApplication::clipboard()->clear();
    dialogs_.Reset();
}

void WindowOpenTest::failedOpenAfterAGoodOneKeepsEverything_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("route");
    for (const char* file : {"empty.jpg", "random.jpg", "start-then-noise.jpg", "fake.png"})
        for (const char* route : {"paste", "paste with AUTO", "Ctrl+O"})
            QTest::newRow(qPrintable(QStringLiteral("%1 by %2").arg(file, route))) << file << route;
}

void WindowOpenTest::failedOpenAfterAGoodOneKeepsEverything() {
    QFETCH(QString, file);
    QFETCH(QString, route);
    auto form = Start({F("photo.jpg")});
    QCOMPARE(dialogs_.errors, QStringList());
    const QString title = form->windowTitle();
    const QString status = form->StatusBar1->SimpleText();
    const QString label = form->TntLabel2->text();
    const QImage pixels = ViewPixels(*form);
    const QImage shown = ViewShot(*form);

    if (route == "paste") {
        PasteFileList(*form, F(file));
    } else if (route == "paste with AUTO") {
        form->autochk->setChecked(true);
        PasteFileList(*form, F(file));
        test::WaitForBatch(*form);
        // The batch names the file it could not convert; nothing was written.
        QCOMPARE(dialogs_.messages.size(), 1);
        QVERIFY2(dialogs_.messages.first().contains(file), qPrintable(dialogs_.messages.first()));
    } else {
        dialogs_.openAnswers.push_back(F(file));
        Press(*form, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(dialogs_.openAsked.size(), 1);
    }
    QCoreApplication::processEvents();
    QCOMPARE(dialogs_.errors.size(), 1);
    qInfo("%s: %s", qPrintable(file), qPrintable(dialogs_.errors.first()));

    QCOMPARE(form->CurrentFileName, F("photo.jpg"));
    QCOMPARE(form->windowTitle(), title);
    QCOMPARE(form->StatusBar1->SimpleText(), status);
    QCOMPARE(form->TntLabel2->text(), label);
    QCOMPARE(ViewPixels(*form), pixels);
    QCOMPARE(ViewShot(*form), shown);

    // Commands work on the kept picture without a word, and Save proposes a
    // free name beside the picture shown.
    QTest::mouseClick(form->TntSpeedButton4, Qt::LeftButton);
    QTest::mouseClick(form->TntSpeedButton5, Qt::LeftButton);
    QCOMPARE(dialogs_.errors.size(), 1);
    QCOMPARE(dialogs_.saveAsked, (QList<QStringList>{{dir_.path(), QStringLiteral("photo[1].jpg")}}));
}

void WindowOpenTest::failedOpenOnAnEmptyWindowKeepsItEmpty_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    // The codec's own numbers: 42 an empty input, 53 no start-of-image marker.
    QTest::newRow("0 bytes") << "empty.jpg"
                             << "JPEG error #42.";
    QTest::newRow("random bytes") << "random.jpg"
                                  << "JPEG error #53.";
}

void WindowOpenTest::failedOpenOnAnEmptyWindowKeepsItEmpty() {
    QFETCH(QString, file);
    QFETCH(QString, error);
    auto form = Start({F(file)});
    QCOMPARE(dialogs_.errors, QStringList{error});
    QVERIFY(!form->Image->GetPicture().GetGraphic());
    QCOMPARE(form->CurrentFileName, QString());
    QCOMPARE(form->windowTitle(), kApplicationTitle);
    QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image:"));
    // Nothing to save, and no command repeats the error.
    for (QPushButton* button : {form->TntSpeedButton4, form->TntSpeedButton5, form->TntSpeedButton7,
                                form->TntSpeedButton1, form->TntSpeedButton6})
        QTest::mouseClick(button, Qt::LeftButton);
    form->Image->repaint();
    QCoreApplication::processEvents();
    QCOMPARE(dialogs_.errors.size(), 1);
    QCOMPARE(dialogs_.saveAsked.size(), 0);
}

void WindowOpenTest::truncatedJpegOpensWithTheMissingPartGrey() {
    auto form = Start({F("truncated.jpg")});
    QCOMPARE(dialogs_.errors, QStringList());
    QCOMPARE(form->CurrentFileName, F("truncated.jpg"));
    QCOMPARE(form->windowTitle(), QStringLiteral("200 x 100 (200 x 100)"));
    const QImage pixels = ViewPixels(*form);
    const QImage whole = QImage(F("photo.jpg")).convertToFormat(QImage::Format_RGB32);
    // The top rows as in the whole file (same decoder family: within a step or two).
    for (int x = 0; x < 200; x += 7) {
        const QRgb got = pixels.pixel(x, 2), want = whole.pixel(x, 2);
        QVERIFY2(qAbs(qRed(got) - qRed(want)) <= 3 && qAbs(qGreen(got) - qGreen(want)) <= 3 &&
                     qAbs(qBlue(got) - qBlue(want)) <= 3,
                 qPrintable(QStringLiteral("x %1: %2 for %3").arg(x).arg(got, 0, 16).arg(want, 0, 16)));
    }
    // The bottom row had no data: mid grey.
    for (int x = 0; x < 200; ++x) QCOMPARE(pixels.pixel(x, 99), qRgb(128, 128, 128));
}

void WindowOpenTest::hintShowsOnlyWhileTheViewIsEmpty() {
    auto form = Start();
    QCOMPARE(form->Image->EmptyText(), QStringLiteral("Drop an image here, paste one, or press Ctrl+O"));
    const QImage empty = ViewShot(*form);
    const int hint = MarkedPixels(empty);
    QVERIFY2(hint > 200, qPrintable(QString::number(hint)));
    // One line, centred.
    const QRect drawn = MarkedArea(empty);
    QVERIFY2(qAbs(drawn.center().x() - empty.width() / 2) <= 3 && qAbs(drawn.center().y() - empty.height() / 2) <= 3 &&
                 drawn.height() < 2 * form->Image->fontMetrics().height(),
             qPrintable(QStringLiteral("hint at %1,%2 %3 x %4 in %5 x %6")
                            .arg(drawn.x())
                            .arg(drawn.y())
                            .arg(drawn.width())
                            .arg(drawn.height())
                            .arg(empty.width())
                            .arg(empty.height())));

    // The actual-size view of an empty window shows it as well.
    form->ImageDblClick();
    QCoreApplication::processEvents();
    QVERIFY(MarkedPixels(ViewShot(*form)) > 200);
    form->ImageDblClick();

    // With a picture, nothing but the picture is drawn.
    form->OpenImage(F("small.png"));
    QCoreApplication::processEvents();
    const tamblor::Rect r = form->Image->ViewRect();
    const QRect picture(r.Left, r.Top, r.Width(), r.Height());
    QCOMPARE(picture.size(), QSize(60, 40));
    QCOMPARE(MarkedPixels(ViewShot(*form), picture), 0);
    QCOMPARE(dialogs_.errors, QStringList());
}

void WindowOpenTest::ctrlOOpensTheChosenFile() {
    auto form = Start();
    // Cancelled: nothing happens. The dialog opens where Save would for a paste.
    Press(*form, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(dialogs_.openAsked.size(), 1);
    const QStringList asked = dialogs_.openAsked.first();
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QCOMPARE(asked.first(), QDir(pictures).exists() ? pictures : QDir::homePath());
    QVERIFY(!form->Image->GetPicture().GetGraphic());

    // The filters: the image files the program opens, then everything.
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked[2], QStringLiteral("All files (*)"));
    const QString images = asked[1];
    QVERIFY2(images.startsWith(QStringLiteral("Image files (*.")) && images.endsWith(u')'), qPrintable(images));
    QStringList patterns = images.mid(13, images.size() - 14).split(u' ');
    for (const char* common : {"*.jpg", "*.jpeg", "*.png", "*.gif", "*.bmp", "*.tif", "*.ico", "*.tga", "*.pcx",
                               "*.heic", "*.avif", "*.webp", "*.jxl", "*.pnm", "*.pam", "*.jpx", "*.j2c"})
        QVERIFY2(patterns.contains(QLatin1String(common)), common);
    QCOMPARE(patterns.removeDuplicates(), 0);
    for (const QString& pattern : patterns) {
        QVERIFY2(pattern.startsWith(QStringLiteral("*.")) && pattern.size() > 2, qPrintable(pattern));
        QVERIFY2(tamblor::IsImageFile(("x" + pattern.mid(1)).toStdString()), qPrintable(pattern));
    }

    // Chosen: opened as a drop opens it, also with the keyboard focus in a field.
    form->SpinEdit2->setFocus();
    QCoreApplication::processEvents();
    dialogs_.openAnswers.push_back(F("photo.jpg"));
    Press(*form, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(dialogs_.openAsked.size(), 2);
    QCOMPARE(form->CurrentFileName, F("photo.jpg"));
    QCOMPARE(form->windowTitle(), QStringLiteral("200 x 100 (200 x 100)"));
    QVERIFY(form->StatusBar1->SimpleText().startsWith(QStringLiteral("  Original image: photo.jpg  ")));

    // Next time in the folder of the file shown.
    dialogs_.openAnswers.push_back(F("small.png"));
    Press(*form, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(dialogs_.openAsked.size(), 3);
    QCOMPARE(dialogs_.openAsked.last().first(), dir_.path());
    QCOMPARE(form->CurrentFileName, F("small.png"));
    QCOMPARE(form->windowTitle(), QStringLiteral("60 x 40 (60 x 40)"));
    QCOMPARE(dialogs_.errors, QStringList());
}

void WindowOpenTest::sizeLabelFitsItsTextInTheFontUsed() {
    auto form = Start();
    QLabel* label = form->TntLabel2;
    auto fits = [label] {
        const QFontMetrics metrics(label->font());
        return label->width() >= metrics.horizontalAdvance(label->text()) && label->height() >= metrics.height();
    };
    QVERIFY(fits());
    for (int pixels : {9, 15, 19, 24}) {
        QFont font = form->font();
        font.setPixelSize(pixels);
        form->setFont(font);
        QCoreApplication::processEvents();
        QCOMPARE(label->font().pixelSize(), pixels);
        QVERIFY2(fits(),
                 qPrintable(QStringLiteral("%1 px: %2 x %3").arg(pixels).arg(label->width()).arg(label->height())));
        QCOMPARE(label->pos(), QPoint(10, 48));
    }
    form->OpenImage(F("photo.jpg"));
    QVERIFY(label->text().startsWith(QStringLiteral("Current image: ")));
    QVERIFY(fits());
}

QTEST_MAIN(WindowOpenTest)
#include "window_open_test.moc"
