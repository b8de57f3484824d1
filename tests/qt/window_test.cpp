// The main window driven as a user drives it: opening from the command line,
// the texts it shows, the edit commands, the view toggle, the settings file and
// broken files. Runs offscreen; message boxes are answered by a recorder.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <zlib.h>

#include <memory>

#include "app/main_window.h"
#include "app/startup.h"
#include "controls/bitmap_qimage.h"
#include "graphics/stream.h"
#include "jpeg/jpeg_image.h"
#include "qt/window_test_support.h"

using namespace tamblor;

namespace {

using test::Kb;
using test::ReadAll;
using test::SetSpin;
using test::ViewJPEG;
using test::ViewStreamLength;
using test::WriteAll;

// Both sides of a picture comparison are brought to RGB32, because QImage equality also compares
// the format: an 8 bit gray picture would otherwise differ from the same grays in 32 bit.
QImage DecodedPixels(tamblor::TJPEGImage& jpeg) {
    return tamblor::BitmapToQImage(jpeg.EnsureBitmap()).convertToFormat(QImage::Format_RGB32);
}

// What the view shows inside its view rectangle.
QImage Shown(TForm1& form) {
    // The crop leaves out the margins around the picture, so the result can be compared with a
    // scaled bitmap of exactly the view rectangle's size.
    const tamblor::Rect r = form.Image->ViewRect();
    return form.Image->grab(QRect(r.Left, r.Top, r.Width(), r.Height()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// The byte count is halved because fromUtf16 counts 16-bit units. A byte order mark must be cut
// off by the caller, or it would stay in the way at the front of the text.
QString Utf16Text(const QByteArray& bytes) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

}  // namespace

// Qt Test runs the private slots by their names: initTestCase once at the start, cleanup after
// each test row, and a slot ending in _data to supply the rows of the test it is named after. The
// tests share the picture files that initTestCase writes, and one recorder for message boxes; each
// test starts its own windows.
class WindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void opensFromCommandLineAndShowsTexts_data();
    void opensFromCommandLineAndShowsTexts();
    void textsUseTheLocaleDecimalSeparator();
    void startsEmptyAndIgnoresNonImagesAndFurtherArguments();
    void resizeTo();
    void resizeToViewedSize();
    void compressShowsStreamLengthAndRecompressedPicture();
    void turnsChangeOrientationNotTheLabel();
    void resetRestoresTheOpenedImage();
    void doubleClickSwitchesFittedAndActualSize();
    void commandsWithoutImageDoNothing();
    void spinKeysInTheWindow();
    void settingsCreatedAtStartAndWrittenAtClose();
    void settingsValuesAreClampedIntoTheFields();
    void brokenFilesShowOneErrorAndTheWindowLives_data();
    void brokenFilesShowOneErrorAndTheWindowLives();
    void errorTextGetsAFullStop_data();
    void errorTextGetsAFullStop();

  private:
    // Without a settings path each window gets a new file name, so values written by one window do
    // not turn up in the next. A test passes a path when it wants to prepare the file or read it
    // afterwards.
    std::unique_ptr<TForm1> Start(const QStringList& arguments, const QString& settings = QString());
    QString F(const QString& name) const { return dir_.filePath(name); }

    // Holds the pictures and the settings files, and is removed with its contents when the test
    // object goes.
    QTemporaryDir dir_;
    // Windows get a pointer to this recorder. They are locals of the tests, so it outlives them.
    test::ScriptedDialogs dialogs_;
};

std::unique_ptr<TForm1> WindowTest::Start(const QStringList& arguments, const QString& settings) {
    return test::StartWindow(dialogs_, arguments, settings.isEmpty() ? test::NewSettingsPath(dir_.path()) : settings);
}

void WindowTest::initTestCase() {
    InitializeImaging();
    QVERIFY(dir_.isValid());
    // Pictures with content that survives scaling visibly: gradients and a block.
    QImage photo(200, 100, QImage::Format_RGB32);
    // Red gives the column and green twice the row, up to 199 and 198, so neither wraps and no two
    // pixels are alike. A wrong turn or a mirrored picture therefore cannot pass a pixel
    // comparison. Only blue wraps, as at 199 + 99 = 298, which gives 42.
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x, y * 2, (x + y) % 256));
    QVERIFY(photo.save(F("photo.png")));
    // Without an aspect mode scaled() stretches to exactly 100 x 300, which gives a portrait
    // picture whose fitted size is set by the height.
    QImage tall = photo.scaled(100, 300);
    QVERIFY(tall.save(F("tall.png")));
    QImage big = photo.scaled(2000, 1000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QVERIFY(big.save(F("big.jpg"), "JPEG", 90));
    // One byte per pixel, so that the saved JPEG is a gray one and the test can check that it is
    // decoded to 8 bit.
    QImage gray(300, 200, QImage::Format_Grayscale8);
    for (int y = 0; y < gray.height(); ++y)
        for (int x = 0; x < gray.width(); ++x) gray.scanLine(y)[x] = static_cast<uchar>((x + y) % 256);
    QVERIFY(gray.save(F("gray.jpg"), "JPEG", 90));

    WriteAll(F("notes.txt"), "just text\n");
    // The eight signature bytes of a PNG followed by plain text: name and beginning fit, and only
    // the content after them is wrong.
    WriteAll(F("broken.png"), "\x89PNG\r\n\x1a\nthis is not a picture");
    WriteAll(F("empty.jpg"), QByteArray());
    // A folder with a picture's extension: the path exists but cannot be read as a file.
    QVERIFY(QDir(dir_.path()).mkdir("folder.png"));

    // 60000 x 60000 in the header of otherwise small files.
    QByteArray jpeg = ReadAll(F("photo-small.jpg"));
    QVERIFY(photo.save(F("photo-small.jpg"), "JPEG", 90));
    jpeg = ReadAll(F("photo-small.jpg"));
    // FF C0 is the marker of a baseline JPEG's frame header. The check below stops the set-up if
    // it is not found, since the offsets that follow would then point elsewhere.
    const int sof = jpeg.indexOf("\xFF\xC0");
    QVERIFY(sof > 0);
    // After the marker's two bytes come two of length and one of precision, so the height is at +5
    // and the width at +7, each high byte first. EA 60 is 234 * 256 + 96 = 60000.
    for (int at : {sof + 5, sof + 7}) {
        jpeg[at] = static_cast<char>(0xEA);
        jpeg[at + 1] = static_cast<char>(0x60);
    }
    WriteAll(F("huge.jpg"), jpeg);
    QByteArray png = ReadAll(F("photo.png"));
    // In a PNG the signature takes 8 bytes, the header chunk's length 4 and its type 4, so the
    // width is at 16 and the height at 20. Both have four bytes, high byte first: 00 00 EA 60.
    for (int at : {16, 20}) {
        png[at] = 0;
        png[at + 1] = 0;
        png[at + 2] = static_cast<char>(0xEA);
        png[at + 3] = static_cast<char>(0x60);
    }
    // The chunk's checksum covers its type and 13 data bytes, 17 in all from offset 12, and is
    // stored right behind them at 29. It is computed anew so that the file differs from a sound
    // one by its size alone and not by a wrong checksum.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.constData() + 12), 17);
    // High byte first again: the shifts are 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
    WriteAll(F("huge.png"), png);
}

void WindowTest::cleanup() {
    // A test that expects an error box empties the list itself, so whatever is left here was not
    // expected. This also makes each test without an error check of its own assert that no box
    // came up.
    QCOMPARE(dialogs_.errors, QStringList());
    dialogs_.errors.clear();
    // The default locale belongs to the whole process; without this the German test would leave
    // decimal commas to the tests after it.
    QLocale::setDefault(QLocale::c());
}

// In the caption the first pair is the size in the view and the second the picture's own. The view
// is 687 x 310: big.jpg is limited by the height, 2000 * 310 / 1000 = 620, while the two smaller
// pictures are not enlarged.
void WindowTest::opensFromCommandLineAndShowsTexts_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("eightBit");
    QTest::newRow("png") << "photo.png"
                         << "200 x 100 (200 x 100)" << false;
    QTest::newRow("jpeg") << "big.jpg"
                          << "620 x 310 (2000 x 1000)" << false;
    QTest::newRow("gray jpeg") << "gray.jpg"
                               << "300 x 200 (300 x 200)" << true;
}

void WindowTest::opensFromCommandLineAndShowsTexts() {
    QFETCH(QString, file);
    QFETCH(QString, caption);
    QFETCH(bool, eightBit);
    auto form = Start({F(file)});
    // The cast inside ViewJPEG throws for any other class, so this line also shows that a PNG file
    // is held as a JPEG image once opened.
    auto& jpeg = ViewJPEG(*form);
    QCOMPARE(form->CurrentFileName, F(file));
    // The status bar gives the file's size on disk, while the label further down gives the length
    // of the encoded stream in memory. For a PNG these are two different numbers.
    QCOMPARE(form->StatusBar1->SimpleText(), QStringLiteral("  Original image: %1  %2 Kb  %3 x %4 px")
                                                 .arg(file, Kb(QFileInfo(F(file)).size()),
                                                      QString::number(jpeg.Width()), QString::number(jpeg.Height())));
    QCOMPARE(form->windowTitle(), caption);
    const qint64 stream = ViewStreamLength(*form);
    if (file.endsWith(".jpg")) QCOMPARE(stream, QFileInfo(F(file)).size());  // bytes kept
    QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image: %1 Kb").arg(Kb(stream)));
    // The view shows the decoded picture, scaled into its rectangle.
    QVERIFY(jpeg.HasBitmap());
    // The cached bitmap is read without asking for a decode, which is why HasBitmap is checked
    // first. Only the gray JPEG comes out with 8 bits per pixel.
    QCOMPARE(jpeg.CachedBitmap()->GetPixelFormat() == tamblor::PixelFormat::pf8bit, eightBit);
    const tamblor::Rect r = form->Image->ViewRect();
    QCOMPARE(Shown(*form), tamblor::ScaleForView(*jpeg.CachedBitmap(), QSize(r.Width(), r.Height())));
    if (file == "photo.png") QCOMPARE(Shown(*form), DecodedPixels(jpeg));  // unscaled: every pixel
}

void WindowTest::textsUseTheLocaleDecimalSeparator() {
    // Set before the window starts, because the texts compared here are formed while it opens the
    // file.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto form = Start({F("big.jpg")});
    const qint64 size = QFileInfo(F("big.jpg")).size();
    QCOMPARE(form->StatusBar1->SimpleText(),
             QStringLiteral("  Original image: big.jpg  %1 Kb  2000 x 1000 px").arg(Kb(size, u',')));
    QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image: %1 Kb").arg(Kb(size, u',')));
    // States the comma outright, so the test does not rest only on the helper that builds the
    // expected text.
    QVERIFY(form->TntLabel2->text().contains(u','));
}

void WindowTest::startsEmptyAndIgnoresNonImagesAndFurtherArguments() {
    auto empty = Start({});
    QCOMPARE(empty->windowTitle(), QStringLiteral("The Image Tamblor"));
    QCOMPARE(empty->TntLabel2->text(), QStringLiteral("Current image:"));
    QCOMPARE(empty->StatusBar1->SimpleText(), QString());
    // Wide enough that the right-hand panel (300 wide) starts where the check
    // boxes and the progress bar end (x 386): 386 + 300 + the panel's border.
    QCOMPARE(empty->size(), QSize(687, 415));
    QCOMPARE(empty->Image->geometry().size(), QSize(687, 310));
    QVERIFY(empty->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(empty->SpinEdit2->text(), QStringLiteral("90"));
    QCOMPARE(empty->SpinEdit1->text(), QStringLiteral("500"));
    // Resizing without an image keeps the title.
    empty->resize(800, 500);
    // The new width reaches the view through the event loop, so the comparison is repeated until
    // it holds or times out.
    QTRY_COMPARE(empty->Image->width(), 800);
    QCOMPARE(empty->windowTitle(), QStringLiteral("The Image Tamblor"));

    // The first argument alone decides: the text file is passed over without an error box, and the
    // picture behind it is not opened in its place.
    auto text = Start({F("notes.txt"), F("photo.png")});
    QCOMPARE(text->windowTitle(), QStringLiteral("The Image Tamblor"));
    QVERIFY(text->Image->GetPicture().GetGraphic() == nullptr);

    auto two = Start({F("photo.png"), F("big.jpg")});
    QCOMPARE(two->CurrentFileName, F("photo.png"));
    QCOMPARE(two->windowTitle(), QStringLiteral("200 x 100 (200 x 100)"));
    // With an image the first two numbers follow the view.
    two->resize(150, 415);  // the panel keeps the client area at least 687 wide
    QCoreApplication::processEvents();
    QCOMPARE(two->width(), 687);
}

void WindowTest::resizeTo() {
    auto form = Start({F("big.jpg")});
    const QString status = form->StatusBar1->SimpleText();
    // The number sets the longer side: 2000 x 1000 becomes 500 x 250.
    Click(form->TntSpeedButton1);  // 500 from the settings' default
    QCOMPARE(form->windowTitle(), QStringLiteral("500 x 250 (500 x 250)"));
    QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image: %1 Kb").arg(Kb(ViewStreamLength(*form))));
    const QString label = form->TntLabel2->text();
    SetSpin(form->SpinEdit1, QStringLiteral("0"));
    Click(form->TntSpeedButton1);  // 0 does nothing
    QCOMPARE(form->windowTitle(), QStringLiteral("500 x 250 (500 x 250)"));
    QCOMPARE(form->TntLabel2->text(), label);
    // The status bar describes the opened file, so a resize leaves it as it was.
    QCOMPARE(form->StatusBar1->SimpleText(), status);
    QCOMPARE(form->CurrentFileName, F("big.jpg"));

    auto tall = Start({F("tall.png")});
    SetSpin(tall->SpinEdit1, QStringLiteral("500"));
    // The height is the longer side here: 100 * 500 / 300 = 166.7, rounded to 167. Fitted into 310
    // rows the width is 167 * 310 / 500 = 103.5, shown as 103.
    Click(tall->TntSpeedButton1);  // enlarges
    QCOMPARE(tall->windowTitle(), QStringLiteral("103 x 310 (167 x 500)"));
    SetSpin(tall->SpinEdit1, QStringLiteral("9000"));  // clamped as it is read
    // The resize starts from the current picture: 167 * 4000 / 500 = 1336. Starting from the
    // opened 100 x 300 it would give 1333.
    Click(tall->TntSpeedButton1);
    QCOMPARE(tall->SpinEdit1->text(), QStringLiteral("4000"));
    QCOMPARE(tall->windowTitle(), QStringLiteral("103 x 310 (1336 x 4000)"));  // from 167 x 500
}

void WindowTest::resizeToViewedSize() {
    auto form = Start({F("big.jpg")});
    // The fitted size, 620 x 310, becomes the picture's own size, so both pairs in the title
    // agree.
    Click(form->TntSpeedButton3);
    QCOMPARE(form->windowTitle(), QStringLiteral("620 x 310 (620 x 310)"));
    QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image: %1 Kb").arg(Kb(ViewStreamLength(*form))));
    // Smaller than the view: the own size again, only resampled and re-encoded.
    Click(form->TntSpeedButton3);
    QCOMPARE(form->windowTitle(), QStringLiteral("620 x 310 (620 x 310)"));
}

void WindowTest::compressShowsStreamLengthAndRecompressedPicture() {
    auto form = Start({F("big.jpg")});
    const QImage before = Shown(*form);
    QString previous;
    // Quality 50 comes first, so that the step to 90 has to produce a new stream as well and
    // cannot pass by leaving the picture alone.
    for (int quality : {50, 90}) {
        SetSpin(form->SpinEdit2, QString::number(quality));
        Click(form->TntSpeedButton4);
        auto& jpeg = ViewJPEG(*form);
        QCOMPARE(int(jpeg.JPEGQuality()), quality);
        const auto& data = jpeg.Data()->Data;
        QVERIFY(data);
        QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image: %1 Kb").arg(Kb(data->Size())));
        // In the first pass this compares with an empty string; in the second it requires that the
        // other quality changed the size shown.
        QVERIFY(form->TntLabel2->text() != previous);
        previous = form->TntLabel2->text();
        // The view shows the decoded new stream, decoded here on its own.
        tamblor::MemoryStream copy(data->Bytes());
        tamblor::TJPEGImage fresh;
        fresh.LoadFromStream(copy);
        const tamblor::Rect r = form->Image->ViewRect();
        QCOMPARE(Shown(*form), tamblor::ScaleForView(fresh.EnsureBitmap(), QSize(r.Width(), r.Height())));
        if (quality == 50) QVERIFY(Shown(*form) != before);
    }
    // Compressing changes the encoded data but not the picture's dimensions.
    QCOMPARE(form->windowTitle(), QStringLiteral("620 x 310 (2000 x 1000)"));
}

void WindowTest::turnsChangeOrientationNotTheLabel() {
    auto form = Start({F("photo.png")});
    const QImage start = DecodedPixels(ViewJPEG(*form));
    const QString label = form->TntLabel2->text();
    Click(form->TntSpeedButton7);  // "<": clockwise
    QCOMPARE(form->windowTitle(), QStringLiteral("100 x 200 (100 x 200)"));
    QCOMPARE(form->TntLabel2->text(), label);
    // The comparison is exact. A turn that passed through lossy encoding would alter pixels and
    // fail here.
    QCOMPARE(DecodedPixels(ViewJPEG(*form)), start.transformed(QTransform().rotate(90)));
    // With the click above these make four quarter turns, which must give back the first picture
    // pixel for pixel.
    for (int i = 0; i < 3; ++i) Click(form->TntSpeedButton7);
    QCOMPARE(form->windowTitle(), QStringLiteral("200 x 100 (200 x 100)"));
    QCOMPARE(DecodedPixels(ViewJPEG(*form)), start);
    Click(form->TntSpeedButton8);  // ">": counter-clockwise
    QCOMPARE(DecodedPixels(ViewJPEG(*form)), start.transformed(QTransform().rotate(-90)));
    // One turn each way cancels out.
    Click(form->TntSpeedButton7);
    QCOMPARE(DecodedPixels(ViewJPEG(*form)), start);
    QCOMPARE(form->TntLabel2->text(), label);
}

void WindowTest::resetRestoresTheOpenedImage() {
    auto form = Start({F("big.jpg")});
    const QString status = form->StatusBar1->SimpleText();
    const QString label = form->TntLabel2->text();
    const QImage shown = Shown(*form);
    // Quality and size are both changed before the reset, so it has to bring back more than the
    // dimensions.
    SetSpin(form->SpinEdit2, QStringLiteral("50"));
    Click(form->TntSpeedButton4);
    Click(form->TntSpeedButton1);
    QCOMPARE(form->windowTitle(), QStringLiteral("500 x 250 (500 x 250)"));
    Click(form->TntSpeedButton2);
    QCOMPARE(form->windowTitle(), QStringLiteral("620 x 310 (2000 x 1000)"));
    QCOMPARE(form->TntLabel2->text(), label);
    QCOMPARE(form->StatusBar1->SimpleText(), status);
    QCOMPARE(int(ViewJPEG(*form).JPEGQuality()), 90);
    // Equal pixels show that the opened picture itself is back, since one enlarged from the 500 x
    // 250 version would have lost detail.
    QCOMPARE(Shown(*form), shown);
    // "Resize to" after "Reset" encodes at the default quality 90 again.
    Click(form->TntSpeedButton1);
    QCOMPARE(int(ViewJPEG(*form).JPEGQuality()), 90);
}

void WindowTest::doubleClickSwitchesFittedAndActualSize() {
    auto empty = Start({});
    // The toggle works without a picture too. isHidden tells whether the panel itself was hidden,
    // whatever the state of its parents.
    QTest::mouseDClick(empty->Image, Qt::LeftButton);
    QVERIFY(empty->TntPanel1->isHidden());
    QTest::mouseDClick(empty->Image, Qt::LeftButton);
    QVERIFY(!empty->TntPanel1->isHidden());

    auto form = Start({F("big.jpg")});
    QTest::mouseDClick(form->Image, Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(!form->Image->Proportional());
    QVERIFY(form->TntPanel1->isHidden());
    QCOMPARE(form->ImageScroller->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // The minimum size keeps the scroll area from squeezing the view to its viewport, which is
    // what makes the picture scrollable.
    QCOMPARE(form->Image->minimumSize(), QSize(2000, 1000));
    QTRY_COMPARE(form->Image->size(), QSize(2000, 1000));
    QCOMPARE(form->windowTitle(), QStringLiteral("2000 x 1000 (2000 x 1000)"));
    // The whole picture can be scrolled over at its pixel size.
    QScrollBar* h = form->ImageScroller->horizontalScrollBar();
    QScrollBar* v = form->ImageScroller->verticalScrollBar();
    // A scroll bar's range is the content's length less the visible part, so at its maximum the
    // last column or row is just in sight.
    QCOMPARE(h->maximum(), 2000 - form->ImageScroller->viewport()->width());
    QCOMPARE(v->maximum(), 1000 - form->ImageScroller->viewport()->height());
    // Actual size: the picture's own pixels.
    QCOMPARE(form->Image->grab(QRect(0, 0, 2000, 1000)).toImage().convertToFormat(QImage::Format_RGB32),
             DecodedPixels(ViewJPEG(*form)));

    QTest::mouseDClick(form->Image, Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(form->Image->Proportional());
    QVERIFY(!form->TntPanel1->isHidden());
    QCOMPARE(form->ImageScroller->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Back to the fitted layout: the view fills the 687 x 310 area again, and the picture in it is
    // 620 x 310.
    QTRY_COMPARE(form->Image->size(), QSize(687, 310));
    QCOMPARE(form->windowTitle(), QStringLiteral("620 x 310 (2000 x 1000)"));
}

void WindowTest::commandsWithoutImageDoNothing() {
    auto form = Start({});
    // Each command button is pressed with no graphic loaded; cleanup then checks that none of them
    // brought up an error.
    for (QPushButton* button : {form->TntSpeedButton1, form->TntSpeedButton2, form->TntSpeedButton3,
                                form->TntSpeedButton4, form->TntSpeedButton7, form->TntSpeedButton8})
        Click(button);
    QCOMPARE(form->windowTitle(), QStringLiteral("The Image Tamblor"));
    QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image:"));
    QVERIFY(form->Image->GetPicture().GetGraphic() == nullptr);
}

void WindowTest::spinKeysInTheWindow() {
    auto form = Start({});
    // Buttons are reached with Tab; a click leaves the focus in the number box.
    QCOMPARE(form->TntSpeedButton4->focusPolicy(), Qt::TabFocus);
    form->activateWindow();
    form->SpinEdit1->setFocus();
    // Keyboard focus takes effect only in an active window, so the test waits for that before it
    // sends keys.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form->SpinEdit1, Qt::Key_Up);
    QCOMPARE(form->SpinEdit1->text(), QStringLiteral("501"));
    // The key is sent straight to this box, which needs no focus for it. One step is 5 here, 90 to
    // 85, but 1 in the other box.
    QTest::keyClick(form->SpinEdit2, Qt::Key_Down);
    QCOMPARE(form->SpinEdit2->text(), QStringLiteral("85"));
    SetSpin(form->SpinEdit1, QString());
    // The box was emptied first, so the result holds only typed characters: the x is refused and
    // 45 remains.
    QTest::keyClicks(form->SpinEdit1, QStringLiteral("4x5"));
    QCOMPARE(form->SpinEdit1->text(), QStringLiteral("45"));
}

void WindowTest::settingsCreatedAtStartAndWrittenAtClose() {
    const QString path = F("fresh.dat");
    auto form = Start({}, path);
    // FF FE is the little-endian UTF-16 byte order mark, followed by CR and LF as two bytes each.
    // The length 6 is given because the literal contains zero bytes, at which it would otherwise
    // end.
    QCOMPARE(ReadAll(path), QByteArray("\xFF\xFE\x0D\x00\x0A\x00", 6));
    SetSpin(form->SpinEdit2, QStringLiteral("55"));
    SetSpin(form->SpinEdit1, QStringLiteral("7000"));  // clamped when read at close
    // Closing writes the settings while the form object still exists, so the file can be read
    // right away.
    form->close();
    const QByteArray bytes = ReadAll(path);
    QVERIFY(bytes.startsWith("\xFF\xFE"));
    const QString text = Utf16Text(bytes.mid(2));
    QVERIFY2(text.contains(QStringLiteral("[Settings]\r\nQuality=55\r\nMax=4000\r\n")), qPrintable(text));

    // A second window on the same file shows that what was written can also be read back.
    auto again = Start({}, path);
    QCOMPARE(again->SpinEdit2->text(), QStringLiteral("55"));
    QCOMPARE(again->SpinEdit1->text(), QStringLiteral("4000"));
}

void WindowTest::settingsValuesAreClampedIntoTheFields() {
    const QString path = F("odd.dat");
    // 150 lies above the quality range and becomes 100. The other value is hexadecimal: 1 * 256 +
    // 15 * 16 + 4 = 500.
    const QString text = QStringLiteral("[Settings]\r\nQuality=150\r\nMax=0x1F4\r\n");
    QByteArray bytes("\xFF\xFE", 2);
    // size() counts 16-bit units, hence twice as many bytes.
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    WriteAll(path, bytes);
    auto form = Start({}, path);
    QCOMPARE(form->SpinEdit2->text(), QStringLiteral("100"));
    QCOMPARE(form->SpinEdit1->text(), QStringLiteral("500"));
}

void WindowTest::brokenFilesShowOneErrorAndTheWindowLives_data() {
    // Each fails to open: a ".jpg" keeps its bytes and is decoded while opening.
    QTest::addColumn<QString>("file");
    QTest::newRow("broken png") << "broken.png";
    QTest::newRow("0-byte jpg") << "empty.jpg";
    QTest::newRow("missing file") << "missing.png";
    QTest::newRow("folder named .png") << "folder.png";
    QTest::newRow("60000 x 60000 jpg") << "huge.jpg";
    QTest::newRow("60000 x 60000 png") << "huge.png";
}

void WindowTest::brokenFilesShowOneErrorAndTheWindowLives() {
    QFETCH(QString, file);
    auto form = Start({F(file)});
    // Exactly one box by the time the window is up: opening and the first paint together must not
    // report the same failure twice.
    QCOMPARE(dialogs_.errors.size(), 1);
    QVERIFY(!form->Image->GetPicture().GetGraphic());
    const QString error = dialogs_.errors.first();
    QVERIFY2(!error.isEmpty(), qPrintable(error));
    // Puts the wording into the test log, as the test itself only requires that it is not empty.
    qInfo("%s: %s", qPrintable(file), qPrintable(error));
    // Repaints and resizes do not show it again.
    form->Image->repaint();
    // A new size makes the view lay out and paint again; the wait gives those events time to run.
    form->resize(800, 500);
    QTest::qWait(50);
    form->Image->repaint();
    QCoreApplication::processEvents();
    QCOMPARE(dialogs_.errors.size(), 1);
    QVERIFY(form->isVisible());
    // A failed open leaves no name behind.
    QCOMPARE(form->CurrentFileName, QString());
    // The expected error is taken off the list, or cleanup would count it as a failure.
    dialogs_.errors.clear();
    // The window goes on: a good file opens.
    form->OpenImage(F("photo.png"));
    QCoreApplication::processEvents();
    QCOMPARE(form->windowTitle(), QStringLiteral("200 x 100 (200 x 100)"));
}

// The rows fix the rule: a full stop is added after a letter or a digit, a text ending in other
// punctuation stays as it is, and an empty one stays empty.
void WindowTest::errorTextGetsAFullStop_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "JPEG error #4x"
                            << "JPEG error #4x.";
    QTest::newRow("digit") << "JPEG error #42"
                           << "JPEG error #42.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("bracket") << "(none)"
                             << "(none)";
    QTest::newRow("empty") << ""
                           << "";
}

void WindowTest::errorTextGetsAFullStop() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // Tests the function directly; no window or dialog is needed.
    QCOMPARE(ErrorMessageText(text), shown);
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
