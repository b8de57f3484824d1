// The "Options…" button and its dialog: rules set there go into the settings
// file at once, and "Compress" with a target size picks the highest quality
// that fits, puts it into the quality box and shows the new size. Runs
// offscreen; message boxes are answered by a recorder.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/main_window.h"
#include "app/options_dialog.h"
#include "app/startup.h"
#include "graphics/bitmap.h"
#include "imaging/compress_rules.h"
#include "imaging/settings_file.h"
#include "jpeg/jpeg_image.h"
#include "qt/window_test_support.h"

using namespace tamblor;

namespace {

using test::Kb;
using test::ReadAll;
using test::ViewJPEG;

// Gives the compressed bytes the view's JPEG holds at this moment, as a copy, so a test can take
// them before a command and compare them afterwards. A picture without stream data gives an empty
// array.
QByteArray ViewStream(TForm1& form) {
    const auto& data = ViewJPEG(form).Data()->Data;
    if (!data) return {};
    const std::vector<uint8_t>& bytes = data->Bytes();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The reference: the encoder on its own, at one quality.
QByteArray Encode(const Bitmap& pixels, int quality, bool optimize) {
    // Only quality and coding are set here, and the other settings keep their defaults. The tests
    // compare the result byte for byte with the window's stream, so the two agree only while the
    // window encodes with those same defaults.
    JPEGSettings settings;
    settings.JPEGQuality = static_cast<uint8_t>(quality);
    settings.OptimizeCoding = optimize;
    const std::vector<uint8_t> bytes = EncodeJPEG(pixels, settings);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Sends a real press and release through the widget, so a disabled control does not react. The
// order of clicks matters wherever one box enables another.
void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// Types a value into the target size field as a user does: select all, type.
void TypeTarget(OptionsDialog& dialog, const QString& text) {
    // The text field is a child of the spin box. Selecting all first lets the digits replace "Off"
    // or an earlier value instead of joining it. Nothing presses Enter or moves the focus
    // afterwards, so callers that read the value at once rely on the field taking it as it is
    // typed.
    QLineEdit* edit = dialog.TargetSize->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(dialog.TargetSize, text);
}

// Writes a settings file as an editor would leave it: the bytes FF FE, then the text at two bytes
// per UTF-16 unit. The units are in the machine's own order, which matches the mark on a
// little-endian machine. QVERIFY here leaves only this helper, not the test that called it.
void WriteAll(const QString& path, const QString& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("\xFF\xFE", 2);
    file.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// The settings file's text (UTF-16LE after the byte-order mark).
QString SettingsText(const QString& path) {
    // The mark is two bytes, so the text starts at offset 2. fromUtf16 counts 16-bit units, hence
    // half the byte count.
    const QByteArray bytes = ReadAll(path).mid(2);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

// A picture with fine detail everywhere, so that every quality step changes the size.
QImage Textured(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed start value gives the same picture on every run, so the encoded sizes that the
    // tests depend on do not vary.
    quint32 state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps at 32 bits, which the generator relies on; a signed type
            // would overflow here.
            state = state * 1103515245u + 12345u;
            // Takes six bits from the upper half, as the low bits of such a generator repeat
            // quickly. The noise is 0 to 63: the first state is 3554416254, shifted 54236, masked
            // 28, so the pixel at 0,0 becomes (28, 28, 56).
            const int noise = static_cast<int>((state >> 16) & 63);
            image.setPixel(x, y, qRgb((x + noise) % 256, (y * 2 + noise) % 256, (x + y + noise * 2) % 256));
        }
    return image;
}

}  // namespace

// Qt Test runs initTestCase once, then each test slot in the order declared, with cleanup after
// each. Every test starts its own window; what they share is the folder with the pictures and the
// recorder of message boxes, which cleanup checks and empties.
class OptionsDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void buttonOpensTheDialogByMouseAndAltO();
    void targetSizeChoosesTheHighestQualityThatFits_data();
    void targetSizeChoosesTheHighestQualityThatFits();
    void unreachableTargetShowsTheReasonAndChangesNothing();
    void withoutTargetCompressKeepsTheQualityBox();
    void compressFromBeforeCompressionIsOptIn();
    void everyRuleIsWrittenAtOnceAndKeptAfterClosing();
    void dialogShowsWhatTheFileHolds();
    void defaultsUnchangedWhenTheDialogIsNeverOpened();
    void aFailedWriteIsShownInTheDialog();

  private:
    std::unique_ptr<TForm1> Start(const QStringList& arguments, const QString& settings = QString());
    OptionsDialog& OpenOptions(TForm1& form);
    QString F(const QString& name) const { return dir_.filePath(name); }

    // The folder and the recorder are members and the windows are locals of the test slots, so
    // both outlive each window that uses them.
    QTemporaryDir dir_;
    test::ScriptedDialogs dialogs_;
};

// Without a settings path the window gets one from NewSettingsPath. A test that starts a second
// window on the same rules must name the path itself and pass it both times.
std::unique_ptr<TForm1> OptionsDialogTest::Start(const QStringList& arguments, const QString& settings) {
    return test::StartWindow(dialogs_, arguments, settings.isEmpty() ? test::NewSettingsPath(dir_.path()) : settings);
}

// The first call makes the window create its dialog; later calls show that same one again, so
// references from earlier calls stay usable while the window lives. QVERIFY returns without a
// value and cannot be used in a function that returns a reference, so a missing dialog ends the
// run through qFatal.
OptionsDialog& OptionsDialogTest::OpenOptions(TForm1& form) {
    Click(form.OptionsButton);
    OptionsDialog* dialog = form.Options();
    if (!dialog) qFatal("\"Options…\" opened no dialog");
    return *dialog;
}

void OptionsDialogTest::initTestCase() {
    InitializeImaging();
    QVERIFY(dir_.isValid());
    // PNG is lossless, so the noise reaches the window unchanged. The larger picture serves the
    // unreachable target: it has to stay above 2 KB even at quality 1.
    QVERIFY(Textured(400, 300).save(F("detail.png")));
    QVERIFY(Textured(1200, 900).save(F("large.png")));
}

// Every test must end with both lists empty. One that provokes an error on purpose has to compare
// it and clear the list itself before it returns.
void OptionsDialogTest::cleanup() {
    QCOMPARE(dialogs_.errors, QStringList());
    QCOMPARE(dialogs_.messages, QStringList());
    dialogs_.Reset();
}

void OptionsDialogTest::buttonOpensTheDialogByMouseAndAltO() {
    auto form = Start({});
    QCOMPARE(form->OptionsButton->text(), QStringLiteral("&Options\u2026"));
    QVERIFY(!form->OptionsButton->toolTip().isEmpty());
    // No dialog exists until the button is first used; the null here also shows that the one found
    // below came from Alt+O.
    QVERIFY(form->Options() == nullptr);

    // Shortcuts fire only in the active window, so the key must wait for the activation.
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_O, Qt::AltModifier);
    QTRY_VERIFY(form->Options() && form->Options()->isVisible());
    OptionsDialog& dialog = *form->Options();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Options"));
    // Every rule explains itself.
    for (QWidget* field : std::initializer_list<QWidget*>{dialog.TargetSize, dialog.NoEnlarge, dialog.NeverLarger,
                                                          dialog.Optimize, dialog.KeepMetadata, dialog.DropLocation,
                                                          dialog.KeepDates, dialog.SkipConverted, dialog.Fast})
        QVERIFY2(!field->toolTip().isEmpty(), qPrintable(field->objectName()));
    QCOMPARE(dialog.TargetSize->text(), QStringLiteral("Off"));
    // Leaving out the position refines keeping the camera data: live only with it.
    QVERIFY(!dialog.DropLocation->isEnabled());
    Click(dialog.KeepMetadata);
    QVERIFY(dialog.DropLocation->isEnabled());
    Click(dialog.KeepMetadata);
    QVERIFY(!dialog.DropLocation->isEnabled());
    // Closing only hides the dialog. The reference is used again below, so the dialog must not
    // delete itself on close.
    dialog.close();
    QVERIFY(!dialog.isVisible());

    // A second click shows the same dialog again.
    Click(form->OptionsButton);
    QCOMPARE(form->Options(), &dialog);
    QVERIFY(dialog.isVisible());
}

void OptionsDialogTest::targetSizeChoosesTheHighestQualityThatFits_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("optimize");
    // The target: the reference size at this quality, rounded up to whole KB.
    QTest::addColumn<int>("sizedAtQuality");
    QTest::newRow("mid quality") << "detail.png" << false << 50;
    QTest::newRow("mid quality, leaner encoding") << "detail.png" << true << 50;
    QTest::newRow("low quality") << "detail.png" << false << 12;
    // The target is the size at the top quality, so the search has to end at 100 and there is no
    // step above it to try.
    QTest::newRow("everything fits: 100") << "detail.png" << false << 100;
}

void OptionsDialogTest::targetSizeChoosesTheHighestQualityThatFits() {
    QFETCH(QString, file);
    QFETCH(bool, optimize);
    QFETCH(int, sizedAtQuality);
    auto form = Start({F(file)});
    // The picture and its stream are taken before "Compress" replaces them; every reference below
    // is encoded from these pixels.
    const Bitmap before = ViewJPEG(*form).EnsureBitmap();
    const QByteArray beforeStream = ViewStream(*form);
    // Adding 1023 before dividing rounds up: 2048 bytes give 2 KB, 2049 give 3. The target is
    // therefore never below the reference size, which makes sizedAtQuality a quality that fits and
    // a lower bound for the result.
    const int targetKb = static_cast<int>((Encode(before, sizedAtQuality, optimize).size() + 1023) / 1024);
    const qint64 target = qint64{targetKb} * 1024;

    OptionsDialog& dialog = OpenOptions(*form);
    TypeTarget(dialog, QString::number(targetKb));
    QCOMPARE(dialog.TargetSize->value(), targetKb);
    if (optimize) Click(dialog.Optimize);
    dialog.close();
    Click(form->TntSpeedButton4);

    const int quality = form->SpinEdit2->Value();
    const QByteArray stream = ViewStream(*form);
    // Guards against a command that did nothing, since the opened picture could happen to meet the
    // size limit.
    QVERIFY(stream != beforeStream);
    QVERIFY2(stream.size() <= target, qPrintable(QStringLiteral("%1 > %2").arg(stream.size()).arg(target)));
    QVERIFY(quality >= sizedAtQuality && quality <= 100);
    // The new stream is what the encoder gives at that quality, and one step
    // up would not fit: the choice is the highest.
    QCOMPARE(stream, Encode(before, quality, optimize));
    if (quality < 100) QVERIFY(Encode(before, quality + 1, optimize).size() > target);
    QCOMPARE(int(ViewJPEG(*form).JPEGQuality()), quality);
    QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image: %1 Kb").arg(Kb(stream.size())));
    // Everything after the first bracket of the title is the size of the current picture. It is
    // still 400 x 300, so the target was met by quality alone and not by shrinking.
    QCOMPARE(form->windowTitle().section(u'(', 1), QStringLiteral("400 x 300)"));

    // The settings file already holds the rule, before the window closes.
    const QString settings = QString::fromStdString(form->SettingsIni()->Path().string());
    // The field counts in KB but the file in bytes: a target of 60 KB is stored as
    // TargetSize=61440.
    QVERIFY(SettingsText(settings).contains(QStringLiteral("TargetSize=%1\r\n").arg(target)));
}

void OptionsDialogTest::unreachableTargetShowsTheReasonAndChangesNothing() {
    auto form = Start({F("large.png")});
    const Bitmap before = ViewJPEG(*form).EnsureBitmap();
    const qint64 smallest = Encode(before, 1, false).size();
    // The test types a target of 1 KB, so it proves something only if the smallest encoding is
    // well above that.
    QVERIFY2(smallest > 2 * 1024, "the fixture must not fit 1 KB even at quality 1");
    const QByteArray beforeStream = ViewStream(*form);
    const QString label = form->TntLabel2->text();
    // A value other than the default 90, so that a box put back to its default would not pass for
    // one left alone.
    form->SpinEdit2->SetValue(77);

    OptionsDialog& dialog = OpenOptions(*form);
    TypeTarget(dialog, QStringLiteral("1"));
    dialog.close();
    Click(form->TntSpeedButton4);

    // Rounded up like the message does it: 2049 bytes are reported as 3 KB.
    const qint64 smallestKb = (smallest + 1023) / 1024;
    QCOMPARE(dialogs_.errors,
             QStringList{QStringLiteral("Cannot reach 1 KB at 1200 px: %1 KB at quality 1; make the picture smaller "
                                        "with \"Resize to\" or set a larger target size under Options.")
                             .arg(smallestKb)});
    // The error was expected; left in the list it would fail cleanup.
    dialogs_.errors.clear();
    QCOMPARE(form->SpinEdit2->Value(), 77);
    QCOMPARE(form->TntLabel2->text(), label);
    QCOMPARE(ViewStream(*form), beforeStream);
}

void OptionsDialogTest::withoutTargetCompressKeepsTheQualityBox() {
    // Off: "Compress" uses the quality box and writes the plain bytes; with
    // leaner encoding on, the optimised ones at the same quality.
    auto form = Start({F("detail.png")});
    const Bitmap before = ViewJPEG(*form).EnsureBitmap();
    form->SpinEdit2->SetValue(70);
    Click(form->TntSpeedButton4);
    QCOMPARE(form->SpinEdit2->Value(), 70);
    QCOMPARE(ViewStream(*form), Encode(before, 70, false));

    OptionsDialog& dialog = OpenOptions(*form);
    Click(dialog.Optimize);
    dialog.close();
    // Without this step the second "Compress" would start from the quality-70 result, and its
    // stream could not equal an encoding of the opened pixels.
    Click(form->TntSpeedButton2);  // "Reset": the opened picture again
    Click(form->TntSpeedButton4);
    const QByteArray lean = ViewStream(*form);
    QCOMPARE(lean, Encode(before, 70, true));
    // Shows that the two encodings differ for this picture, so the comparison above cannot pass
    // with the rule ignored.
    QVERIFY(lean.size() < Encode(before, 70, false).size());
    QCOMPARE(form->SpinEdit2->Value(), 70);
    QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image: %1 Kb").arg(Kb(lean.size())));
}

void OptionsDialogTest::compressFromBeforeCompressionIsOptIn() {
    // Off (the default), quality 30 then 90 gives quality 90 of the quality-30
    // result; on, quality 90 of the picture before compression.
    const QString path = F("before.dat");
    auto form = Start({F("detail.png")}, path);
    const Bitmap opened = ViewJPEG(*form).EnsureBitmap();
    // Compresses at 30 and then at 90, and returns the picture as it stood between the two. It has
    // to be fetched there, because the second command replaces it.
    const auto compressTwice = [&] {
        form->SpinEdit2->SetValue(30);
        Click(form->TntSpeedButton4);
        const Bitmap thirty = ViewJPEG(*form).EnsureBitmap();
        form->SpinEdit2->SetValue(90);
        Click(form->TntSpeedButton4);
        return thirty;
    };
    QVERIFY(!OpenOptions(*form).CompressFromBefore->isChecked());
    const Bitmap thirty = compressTwice();
    // The expected bytes come from the decoded quality-30 picture, so its losses are carried into
    // the second result.
    QCOMPARE(ViewStream(*form), Encode(thirty, 90, false));

    Click(OpenOptions(*form).CompressFromBefore);
    QVERIFY(SettingsText(path).contains(QStringLiteral("CompressFromBefore=1\r\n")));
    form->Options()->close();
    Click(form->TntSpeedButton2);  // "Reset"
    // The quality-30 picture is not needed this time: with the rule on, the reference is the
    // opened picture.
    compressTwice();
    QCOMPARE(ViewStream(*form), Encode(opened, 90, false));
    QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image: %1 Kb").arg(Kb(ViewStream(*form).size())));

    // The next window starts with it on; unticked, the file says 0.
    form->close();
    auto again = Start({}, path);
    OptionsDialog& dialog = OpenOptions(*again);
    QVERIFY(dialog.CompressFromBefore->isChecked());
    Click(dialog.CompressFromBefore);
    QVERIFY(SettingsText(path).contains(QStringLiteral("CompressFromBefore=0\r\n")));
}

void OptionsDialogTest::everyRuleIsWrittenAtOnceAndKeptAfterClosing() {
    const QString path = F("rules.dat");
    auto form = Start({}, path);
    OptionsDialog& dialog = OpenOptions(*form);
    // Pairs a check box with the rule it sets through a pointer to member, so one loop can click
    // the box and update the expected rules.
    struct Step {
        QCheckBox* box;
        bool CompressRules::*rule;
    };
    CompressRules expected;
    // The order counts: DropLocation is disabled until KeepMetadata is ticked, and a click on it
    // before that would change nothing.
    for (const Step& step :
         {Step{dialog.NoEnlarge, &CompressRules::noEnlarge}, Step{dialog.NeverLarger, &CompressRules::neverLarger},
          Step{dialog.Optimize, &CompressRules::optimize}, Step{dialog.KeepMetadata, &CompressRules::keepMetadata},
          Step{dialog.DropLocation, &CompressRules::dropLocation}, Step{dialog.KeepDates, &CompressRules::keepDates},
          Step{dialog.SkipConverted, &CompressRules::skipConverted}, Step{dialog.Fast, &CompressRules::fast}}) {
        Click(step.box);
        // The expected rules add up from step to step, so each comparison also shows that the
        // write kept the rules set earlier.
        expected.*step.rule = true;
        // Read back by a second reader of the file: written at once.
        QCOMPARE(SettingsFile(path.toStdString()).Rules(), expected);
    }
    TypeTarget(dialog, QStringLiteral("200"));
    // Typed in KB, held in bytes: 200 becomes 204800, the number looked for in the file below.
    expected.targetSize = 200 * 1024;
    QCOMPARE(SettingsFile(path.toStdString()).Rules(), expected);
    // Unticking writes 0.
    Click(dialog.Fast);
    expected.fast = false;
    QCOMPARE(SettingsFile(path.toStdString()).Rules(), expected);

    form->close();
    const QString text = SettingsText(path);
    for (const char* line : {"TargetSize=204800", "NoEnlarge=1", "NeverLarger=1", "Optimize=1", "KeepMetadata=1",
                             "DropLocation=1", "KeepDates=1", "SkipConverted=1", "Fast=0", "Quality=90", "Max=500"})
        QVERIFY2(text.contains(QLatin1String(line) + QStringLiteral("\r\n")), qPrintable(text));
    QCOMPARE(SettingsFile(path.toStdString()).Rules(), expected);

    // The next window's dialog shows them.
    auto again = Start({}, path);
    OptionsDialog& shown = OpenOptions(*again);
    QCOMPARE(shown.TargetSize->text(), QStringLiteral("200 KB"));
    QVERIFY(shown.NoEnlarge->isChecked() && shown.NeverLarger->isChecked() && shown.Optimize->isChecked() &&
            shown.KeepMetadata->isChecked() && shown.DropLocation->isChecked() && shown.DropLocation->isEnabled() &&
            shown.KeepDates->isChecked() && shown.SkipConverted->isChecked() && !shown.Fast->isChecked());
}

void OptionsDialogTest::dialogShowsWhatTheFileHolds() {
    // Values written by hand: rounded for the field, kept exact in the file
    // while the field is not touched, clamped like the other keys.
    const QString path = F("hand.dat");
    // A target below 1 KB and switches that are neither 0 nor 1: 7 has to count as on and -1 as
    // off.
    WriteAll(path, QStringLiteral("[Settings]\r\nTargetSize=500\r\nOptimize=7\r\nNoEnlarge=-1\r\nFast=1\r\n"));
    auto form = Start({}, path);
    OptionsDialog& dialog = OpenOptions(*form);
    // 500 bytes are nearer to 0 KB than to 1, but 0 would read "Off" although a target is set, so
    // the field shows at least 1 KB.
    QCOMPARE(dialog.TargetSize->text(), QStringLiteral("1 KB"));
    QVERIFY(dialog.Optimize->isChecked());
    QVERIFY(!dialog.NoEnlarge->isChecked());
    QVERIFY(dialog.Fast->isChecked());
    // Changing another rule writes the file again. The target must come from the stored 500 and
    // not from the field, which would turn it into 1024.
    Click(dialog.KeepMetadata);
    QVERIFY(SettingsText(path).contains(QStringLiteral("TargetSize=500\r\n")));
    QVERIFY(SettingsText(path).contains(QStringLiteral("KeepMetadata=1\r\n")));

    // 0 stays 0 for "Off", and any other small size gives at least 1. Above that it rounds to the
    // nearest: 1535 bytes are just under one and a half KB and give 1, 1536 are exactly that and
    // give 2. Very large sizes stop at the field's maximum.
    QCOMPARE(OptionsDialog::TargetKb(0), 0);
    QCOMPARE(OptionsDialog::TargetKb(1), 1);
    QCOMPARE(OptionsDialog::TargetKb(1535), 1);
    QCOMPARE(OptionsDialog::TargetKb(1536), 2);
    QCOMPARE(OptionsDialog::TargetKb(INT_MAX), OptionsDialog::kMaxTargetKb);
    QCOMPARE(dialog.TargetSize->maximum(), OptionsDialog::kMaxTargetKb);
}

void OptionsDialogTest::defaultsUnchangedWhenTheDialogIsNeverOpened() {
    const QString path = F("untouched.dat");
    auto form = Start({F("detail.png")}, path);
    const Bitmap before = ViewJPEG(*form).EnsureBitmap();
    Click(form->TntSpeedButton4);
    QCOMPARE(ViewStream(*form), Encode(before, 90, false));
    form->close();
    const QString text = SettingsText(path);
    QVERIFY2(text.contains(QStringLiteral("[Settings]\r\nQuality=90\r\nMax=500\r\n")), qPrintable(text));
    // The rules must be absent and not merely written with their default values, so a file from a
    // user who never opens the dialog gains none of these keys.
    for (const char* key : {kTargetSizeKey, kNoEnlargeKey, kNeverLargerKey, kOptimizeKey, kKeepMetadataKey,
                            kDropLocationKey, kKeepDatesKey, kSkipConvertedKey, kFastKey})
        QVERIFY2(!text.contains(QLatin1String(key)), key);
    // A reader that finds none of the keys has to arrive at the default rules.
    QCOMPARE(SettingsFile(path.toStdString()).Rules(), CompressRules{});
}

void OptionsDialogTest::aFailedWriteIsShownInTheDialog() {
    const QString folder = F("gone");
    QVERIFY(QDir().mkpath(folder));
    // The settings get a folder of their own, so removing it makes the write fail without touching
    // the pictures in the shared folder.
    auto form = Start({}, folder + QStringLiteral("/settings.dat"));
    OptionsDialog& dialog = OpenOptions(*form);
    QVERIFY(dialog.SaveError->isHidden());
    QVERIFY(QDir(folder).removeRecursively());
    Click(dialog.NoEnlarge);
    // isVisible needs the dialog itself on screen as well, so this must be checked while it is
    // still open.
    QVERIFY(dialog.SaveError->isVisible());
    QVERIFY2(dialog.SaveError->text().startsWith(QStringLiteral("The settings could not be saved: ")),
             qPrintable(dialog.SaveError->text()));
    // The folder back: the next change is written and the note goes.
    QVERIFY(QDir().mkpath(folder));
    Click(dialog.NeverLarger);
    QVERIFY(dialog.SaveError->isHidden());
    // NoEnlarge was set while the write failed. Its presence now shows that the change was kept in
    // memory and went out with the next successful write.
    QVERIFY(SettingsText(folder + QStringLiteral("/settings.dat")).contains(QStringLiteral("NoEnlarge=1\r\n")));
    form->close();
}

// Supplies main with a QApplication and runs the slots. The class is declared in this source file,
// so its generated moc code has to be included after it.
QTEST_MAIN(OptionsDialogTest)
#include "options_dialog_test.moc"
