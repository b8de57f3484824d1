// The output format chosen under Options in the window: "Compress" encodes in
// it, the size label names it, the view shows its decoded result, and "Save"
// writes those very bytes under the format's extension and save filter. A
// picture with transparency keeps it where the format holds it; any other
// command makes the picture a JPEG again. Runs offscreen.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/main_window.h"
#include "app/options_dialog.h"
#include "app/startup.h"
#include "controls/bitmap_qimage.h"
#include "imaging/loading.h"
#include "imaging/process_file.h"
#include "imaging/settings_file.h"
#include "qt/window_test_support.h"

using namespace tamblor;

namespace {

using test::Kb;
using test::SetSpin;
using test::ViewPixels;
using test::ViewStreamLength;

void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// The file's pixels as the program's reader gives them, over white.
QImage FilePixels(const QString& path) {
    return BitmapToQImage(*LoadBitmapFromFile(path.toStdString())).convertToFormat(QImage::Format_RGB32);
}

// The largest difference of one channel between two pictures of one size.
int LargestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max(
                {largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

}  // namespace

class FormatChoiceTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void compressAndSaveInTheChosenFormat_data();
    void compressAndSaveInTheChosenFormat();
    void otherCommandsMakeItAJpegAgain();
    void autoSmallestFormatLeavesCompressJpeg();
    void autoWritesTheFormatChosenInTheDialog();

  private:
    std::unique_ptr<TForm1> Start(const QStringList& arguments, const QString& format);
    QString F(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    test::ScriptedDialogs dialogs_;
};

std::unique_ptr<TForm1> FormatChoiceTest::Start(const QStringList& arguments, const QString& format) {
    auto form = test::StartWindow(dialogs_, arguments, test::NewSettingsPath(dir_.path()));
    // Chosen as a user chooses it: in the Options dialog.
    Click(form->OptionsButton);
    QComboBox* choice = form->Options()->Format;
    const int index = choice->findData(format);
    if (index < 0) qWarning("no format %s offered", qPrintable(format));
    choice->setCurrentIndex(index);
    form->Options()->close();
    return form;
}

void FormatChoiceTest::initTestCase() {
    InitializeImaging();
    QVERIFY(dir_.isValid());
    // A photo-like picture, and the same with a transparent left half and a
    // half-transparent band.
    QImage photo(240, 160, QImage::Format_ARGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgba(x, (y * 3) % 256, ((x / 16 + y / 16) % 2) * 180, 255));
    QVERIFY(photo.save(F("photo.png")));
    QImage clear = photo;
    for (int y = 0; y < clear.height(); ++y)
        for (int x = 0; x < clear.width(); ++x)
            if (x < 120 || y < 20) clear.setPixel(x, y, qRgba(qRed(clear.pixel(x, y)), 40, 90, x < 120 ? 0 : 128));
    QVERIFY(clear.save(F("clear.png")));
}

void FormatChoiceTest::cleanup() {
    QCOMPARE(dialogs_.errors, QStringList());
    dialogs_.Reset();
}

void FormatChoiceTest::compressAndSaveInTheChosenFormat_data() {
    QTest::addColumn<QString>("format");  // as the settings file names it
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("named");      // in the label, the filter and the extension; empty: JPEG's texts
    QTest::addColumn<QString>("extension");  // of the name proposed
    QTest::addColumn<bool>("keepsAlpha");
    for (const char* file : {"photo.png", "clear.png"}) {
        const bool clear = QLatin1String(file) == QLatin1String("clear.png");
        const QString tag = clear ? QStringLiteral(", transparent") : QString();
        QTest::newRow(qPrintable("JPEG" + tag)) << "jpeg" << file << ""
                                                << "jpg" << false;
        QTest::newRow(qPrintable("WebP" + tag)) << "webp" << file << "WebP"
                                                << "webp" << clear;
        QTest::newRow(qPrintable("AVIF" + tag)) << "avif" << file << "AVIF"
                                                << "avif" << clear;
        QTest::newRow(qPrintable("JPEG XL" + tag)) << "jxl" << file << "JPEG XL"
                                                   << "jxl" << clear;
        QTest::newRow(qPrintable("PNG" + tag)) << "png" << file << "PNG"
                                               << "png" << clear;
        QTest::newRow(qPrintable("same as a PNG source" + tag)) << "same" << file << "PNG"
                                                                << "png" << clear;
    }
}

void FormatChoiceTest::compressAndSaveInTheChosenFormat() {
    QFETCH(QString, format);
    QFETCH(QString, file);
    QFETCH(QString, named);
    QFETCH(QString, extension);
    QFETCH(bool, keepsAlpha);
    auto form = Start({F(file)}, format);
    QCOMPARE(QString::fromStdString(form->SettingsIni()->Rules().format), format);
    const QImage opened = ViewPixels(*form);

    SetSpin(form->SpinEdit2, 60);
    Click(form->TntSpeedButton4);
    // The view shows the format's decoded result: a changed picture, near the opened one.
    const QImage compressed = ViewPixels(*form);
    QCOMPARE(compressed.size(), opened.size());
    if (format != "png" && format != "same") QVERIFY(compressed != opened);
    QVERIFY(LargestDifference(compressed, opened) < 100);

    // Save: the name with the format's extension, the format's filter, and the bytes measured.
    const QString saveAs = F(QStringLiteral("%1-%2.%3").arg(format, QFileInfo(file).baseName(), extension));
    QFile::remove(saveAs);
    dialogs_.saveAnswers.push_back(saveAs);
    Click(form->TntSpeedButton5);
    QCOMPARE(dialogs_.saveAsked.size(), 1);
    QCOMPARE(QFileInfo(dialogs_.saveAsked[0].value(1)).suffix(), extension);
    const QString display = named.isEmpty() ? QStringLiteral("JPEG") : named;
    QCOMPARE(dialogs_.saveFilters, QStringList{QStringLiteral("%1 Image (*.%2)|%2").arg(display, extension)});
    const qint64 saved = QFileInfo(saveAs).size();
    QVERIFY(saved > 0);
    const QString label = named.isEmpty() ? QStringLiteral("Current image: %1 Kb") : "Current " + named + ": %1 Kb";
    QCOMPARE(form->TntLabel2->text(), label.arg(Kb(saved)));
    if (named.isEmpty()) QCOMPARE(saved, ViewStreamLength(*form));
    // The bytes written are those the view shows decoded.
    QCOMPARE(FilePixels(saveAs), compressed);
    const LoadedPicture written = LoadPictureFromFile(saveAs.toStdString());
    QCOMPARE(written.hasAlpha, keepsAlpha);
    if (keepsAlpha) {
        // Clear on the left, opaque at the lower right, as in the source.
        QCOMPARE(int(written.pixels.ScanLine(100)[4 * 10 + 3]), 0);
        QCOMPARE(int(written.pixels.ScanLine(100)[4 * 200 + 3]), 255);
    }
}

void FormatChoiceTest::otherCommandsMakeItAJpegAgain() {
    auto form = Start({F("photo.png")}, "webp");
    SetSpin(form->SpinEdit2, 50);
    Click(form->TntSpeedButton4);
    QVERIFY(form->TntLabel2->text().startsWith(QStringLiteral("Current WebP: ")));
    // Compare names the format too.
    Click(form->CompareButton);
    QVERIFY(form->StatusBar1->SimpleText().contains(QStringLiteral("(current WebP: ")));
    Click(form->CompareButton);

    // A resize: the label and Save are JPEG's again.
    SetSpin(form->SpinEdit1, 120);
    Click(form->TntSpeedButton1);
    QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image: %1 Kb").arg(Kb(ViewStreamLength(*form))));
    dialogs_.saveAnswers.push_back(F("resized.jpg"));
    Click(form->TntSpeedButton5);
    QCOMPARE(QFileInfo(dialogs_.saveAsked.last().value(1)).suffix(), QStringLiteral("jpg"));
    QCOMPARE(dialogs_.saveFilters.last(), QStringLiteral("JPEG Image (*.jpg)|jpg"));
    QCOMPARE(QFileInfo(F("resized.jpg")).size(), ViewStreamLength(*form));

    // "Reset" too; then WebP again, and "Save" proposes the next free .webp name.
    Click(form->TntSpeedButton2);
    QVERIFY(form->TntLabel2->text().startsWith(QStringLiteral("Current image: ")));
    Click(form->TntSpeedButton4);
    dialogs_.saveAnswers.push_back(std::nullopt);
    Click(form->TntSpeedButton5);
    QCOMPARE(dialogs_.saveAsked.last().value(1).right(5), QStringLiteral(".webp"));
}

void FormatChoiceTest::autoSmallestFormatLeavesCompressJpeg() {
    // AUTO's search for the smallest format, set in the settings file, has no
    // one format for "Compress": it stays JPEG, and the dialog shows the choice.
    auto form = test::StartWindow(dialogs_, {F("photo.png")}, test::NewSettingsPath(dir_.path()));
    form->SettingsIni()->WriteString(kSettingsSection, kFormatKey, kSmallestFormat);
    form->SettingsIni()->WriteString(kSettingsSection, kTargetQualityKey, "high");
    QCOMPARE(form->SettingsIni()->Rules().format, std::string(kSmallestFormat));
    Click(form->TntSpeedButton4);
    QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image: %1 Kb").arg(Kb(ViewStreamLength(*form))));
    Click(form->OptionsButton);
    QCOMPARE(form->Options()->Format->currentData().toString(), QStringLiteral("smallest"));
    form->Options()->close();
    QCOMPARE(form->SettingsIni()->Rules().format, std::string(kSmallestFormat));
}

void FormatChoiceTest::autoWritesTheFormatChosenInTheDialog() {
    // The dialog's choice reaches AUTO through the settings file and the engine:
    // the dropped file comes out as ProcessFile makes it with those rules.
    QVERIFY(QDir(dir_.path()).mkpath("auto/dropped") && QDir(dir_.path()).mkpath("auto/engine"));
    for (const char* folder : {"auto/dropped/", "auto/engine/"})
        QVERIFY(QFile::copy(F("clear.png"), F(QLatin1String(folder) + "clear.png")));
    auto form = Start({}, "avif");
    const FileResult engine = ProcessFile(F("auto/engine/clear.png").toStdString(), form->SpinEdit1->Value(),
                                          form->SpinEdit2->Value(), form->SettingsIni()->Rules());
    QVERIFY(!engine.Failed());
    QCOMPARE(QString::fromStdString(engine.written.filename().string()), QStringLiteral("clear.avif"));

    form->autochk->setChecked(true);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(F("auto/dropped/clear.png"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    test::WaitForBatch(*form);
    const QByteArray written = test::ReadAll(F("auto/dropped/clear.avif"));
    QVERIFY(!written.isEmpty());
    QCOMPARE(written, test::ReadAll(F("auto/engine/clear.avif")));
    QVERIFY(LoadPictureFromFile(F("auto/dropped/clear.avif").toStdString()).hasAlpha);
}

QTEST_MAIN(FormatChoiceTest)
#include "format_choice_test.moc"
