// The main window's exchange as a user drives it: files dropped with and
// without "AUTO", "Save", "Copy", "Paste", "Watch clipboard", the Ctrl+C
// capture and the "SendTo link". Offscreen, with the in-process clipboard and
// synthetic drop events; dialogs are answered by a script. HOME, XDG_DATA_HOME
// and XDG_CONFIG_HOME point into a scratch folder.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#include "app/sendto_link.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "controls/clipboard_watcher.h"
#include "qt/window_test_support.h"

using namespace tamblor;

namespace {

using test::Kb;
using test::Press;
using test::ReadAll;
using test::SetSpin;
using test::ViewPixels;
using test::ViewStreamLength;
using test::WriteAll;

QClipboard& Clipboard() { return *QGuiApplication::clipboard(); }

// Sorted by name, so the result can be compared with a fixed list. Hidden entries are left out.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Start-of-frame marker of a JPEG file: 0xC0 baseline, 0xC2 progressive.
int FrameMarker(const QByteArray& jpeg) {
    // Starts at 2 to pass over the two-byte start-of-image marker. Frame markers lie in the range
    // 0xC0 to 0xCF, but 0xC4, 0xC8 and 0xCC there mean other things (Huffman tables, a reserved
    // value and arithmetic coding conditions), so they are skipped. The first match decides.
    for (int i = 2; i + 1 < jpeg.size(); ++i)
        if (static_cast<uchar>(jpeg[i]) == 0xFF && (static_cast<uchar>(jpeg[i + 1]) & 0xF0) == 0xC0 &&
            static_cast<uchar>(jpeg[i + 1]) != 0xC4 && static_cast<uchar>(jpeg[i + 1]) != 0xC8 &&
            static_cast<uchar>(jpeg[i + 1]) != 0xCC)
            return static_cast<uchar>(jpeg[i + 1]);
    // No frame marker was found, as with empty data from a file that was not written; this can
    // equal neither of the values the tests expect.
    return -1;
}

// A file that is missing or cannot be decoded gives a null image of size 0 x 0, so a comparison
// with the expected size fails without a separate check.
QSize ImageSize(const QString& path) { return QImage(path).size(); }

// The caller gets ownership: Drop() holds the data in a unique_ptr, while the paste tests hand it
// to the clipboard, which then deletes it.
QMimeData* FileListData(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// A drag entering the window and dropped on the view, as a file manager does it.
void Drop(TForm1& form, const QStringList& paths) {
    // The events just point to the data, so it has to live until both have been handled.
    std::unique_ptr<QMimeData> data(FileListData(paths));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    // A failed check in this helper marks the test as failed but returns from the helper alone;
    // the calling test goes on with its next line.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    QVERIFY(drop.isAccepted());
    // AUTO converts on its worker thread: its end is awaited.
    test::WaitForBatch(form);
}

// Records the progress bar's position at each of its paint events.
class PaintRecorder : public QObject {
  public:
    // The filter is installed on the bar itself, so it sees events before the bar does. Qt removes
    // it when this object is destroyed, so the recorder may go before the bar.
    explicit PaintRecorder(QProgressBar* bar) : bar_(bar) { bar->installEventFilter(this); }
    QList<int> painted;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Takes the value at the moment of painting. A position that was set and overwritten
        // before a repaint is therefore missing, which is what tells a painted step from one that
        // was merely set.
        if (event->type() == QEvent::Paint) painted << bar_->value();
        // Passes the event on, so the bar still paints itself.
        return false;
    }

  private:
    QProgressBar* bar_;
};

}  // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each test and each data row.
// Source pictures are made once and copied into a fresh work folder per test, where windows made
// by Start() read and write. Dialog answers and records go through the shared dialogs_.
class ExchangeWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void autoDropConvertsImagesAndSkipsOthers();
    void autoDropTwiceWritesTwoNewFiles();
    void autoDropWithZeroKeepsSizeAndDefaultQuality();
    void autoDropSkipsDamagedFileAndNamesItOnce();
    void autoDropWarnsOfADamagedJpeg();
    void autoDropKeepsProgressive();
    void dropWithoutAutoOpensOnlyTheFirst();
    void saveProposesFreeNames();
    void saveAfterCancelProposesTheSameName();
    void saveWritesJpegUnderAnyNameAndCopiesUnchangedFiles();
    void saveAsksBeforeReplacing();
    void pasteOfAPicture();
    void grayPictureCopiedOutAndBack();
    void pasteOfTextOrEmptyListDoesNothing_data();
    void pasteOfTextOrEmptyListDoesNothing();
    void pasteOfAFileList();
    void watchClipboard();
    void ctrlCCapturesOnlyInActualSizeView();
    void sendToEntry();

  private:
    // Each call builds a new window, which the returned pointer owns. The arguments stand for the
    // command line, so passing a path starts the window with that file open.
    std::unique_ptr<TForm1> Start(const QStringList& arguments = {});
    // Copies source pictures into the test's own folder; returns their paths.
    QStringList Place(const QStringList& names);
    // Src() names the shared originals and W() the current test's copies. Outputs appear beside
    // their source, so a test that converts or saves has to work on the copies.
    QString Src(const QString& name) const { return sources_.filePath(name); }
    QString W(const QString& name) const { return QDir(work_->path()).filePath(name); }

    QTemporaryDir sources_;
    QTemporaryDir home_;
    // Held by pointer because init() replaces it for every test; destroying the old QTemporaryDir
    // deletes that test's files.
    std::unique_ptr<QTemporaryDir> work_;
    // Holds the scripted answers and records what was asked and shown. A test that expects a
    // message or an error must remove it again, or cleanup() fails.
    test::ScriptedDialogs dialogs_;
};

std::unique_ptr<TForm1> ExchangeWindowTest::Start(const QStringList& arguments) {
    return test::StartWindow(dialogs_, arguments, test::NewSettingsPath(home_.path()));
}

QStringList ExchangeWindowTest::Place(const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) {
        // QFile::copy() does not overwrite, so a file already in the work folder is left as it is.
        // The path is returned either way.
        QFile::copy(Src(name), W(name));
        paths << W(name);
    }
    return paths;
}

// The order matters: the imaging code is initialised and the home folder redirected before any
// window exists, and each JPEG or PNG must be written before the damaged files are cut from it.
void ExchangeWindowTest::initTestCase() {
    InitializeImaging();
    QVERIFY(sources_.isValid() && home_.isValid());
    test::UseHomeFolder(home_.path());

    QImage photo(200, 100, QImage::Format_RGB32);
    // Red stays below 200 and green reaches 198. The blue sum can reach 298, so it is wrapped: 298
    // becomes 42. The varied content makes a wrong crop or turn visible.
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x, y * 2, (x + y) % 256));
    QVERIFY(photo.save(Src("a.png")));
    // scaled() ignores the aspect ratio by default, so this picture is 4:3 while the original is
    // 2:1. The two therefore give different heights when converted to the same width.
    QVERIFY(photo.scaled(120, 90).save(Src("b.jpg"), "JPEG", 90));
    QVERIFY(photo.save(Src("photo.jpg"), "JPEG", 85));
    QImage gray(60, 40, QImage::Format_Grayscale8);
    // The value reaches 59 * 4 + 39 = 275 in the last corner, and the cast wraps it to 19. Every
    // value remains a valid gray level.
    for (int y = 0; y < gray.height(); ++y)
        for (int x = 0; x < gray.width(); ++x) gray.scanLine(y)[x] = static_cast<uchar>(x * 4 + y);
    QVERIFY(gray.save(Src("gray.jpg"), "JPEG", 90));
    QVERIFY(QFile::copy(QStringLiteral(TAMBLOR_FIXTURES "/processing/progressive.jpg"), Src("progressive.jpg")));
    WriteAll(Src("notes.txt"), "just text\n");
    // A PNG cut short inside its pixel data.
    WriteAll(Src("broken.png"), ReadAll(Src("a.png")).left(120));
    // A JPEG cut short inside its scan: it decodes, the missing part grey.
    const QByteArray photoJpeg = ReadAll(Src("photo.jpg"));
    WriteAll(Src("cut.jpg"), photoJpeg.left(photoJpeg.size() / 2));
}

void ExchangeWindowTest::init() {
    work_ = std::make_unique<QTemporaryDir>();
    QVERIFY(work_->isValid());
    // The clipboard outlives the single test, so it is emptied here to keep one test's picture out
    // of the next.
    Clipboard().clear();
}

void ExchangeWindowTest::cleanup() {
    // Catches dialogs that a test did not expect: whatever it has not taken out of these lists
    // fails it here.
    QCOMPARE(dialogs_.errors, QStringList());
    QCOMPARE(dialogs_.messages, QStringList());
    dialogs_.Reset();
}

// ---- dropped files ----

void ExchangeWindowTest::autoDropConvertsImagesAndSkipsOthers() {
    const QStringList dropped = Place({"a.png", "notes.txt", "b.jpg"});
    // Kept so that the check below can show that the dropped JPEG itself was not overwritten.
    const QByteArray source = ReadAll(W("b.jpg"));
    auto form = Start();
    // Wide enough that the right-hand panel leaves the progress bar uncovered.
    form->resize(900, form->height());
    // Lets the new size take effect in the layout before the batch starts; otherwise the bar might
    // still be covered and get no paint events.
    QCoreApplication::processEvents();
    form->autochk->setChecked(true);
    // The width asked for: 200 x 100 grows fivefold to 1000 x 500, and 120 x 90 becomes 1000 x
    // 750.
    SetSpin(form->SpinEdit1, 1000);
    SetSpin(form->SpinEdit2, 80);
    // The spy and the paint recorder are attached after the window is set up, so they see the
    // movements of the batch alone.
    QSignalSpy moved(form->autobar, &QProgressBar::valueChanged);
    PaintRecorder paints(form->autobar);

    Drop(*form, dropped);

    // a.png becomes a.jpg because that name is free. For b.jpg the name is taken by the source
    // itself, so the output gets [1]. The text file leaves no output.
    QCOMPARE(Entries(work_->path()), (QStringList{"a.jpg", "a.png", "b.jpg", "b[1].jpg", "notes.txt"}));
    QCOMPARE(ImageSize(W("a.jpg")), QSize(1000, 500));
    QCOMPARE(ImageSize(W("b[1].jpg")), QSize(1000, 750));
    QCOMPARE(ReadAll(W("b.jpg")), source);
    // Maximum 3 (the text file counts), two steps painted while the batch ran, back to 0.
    QCOMPARE(form->autobar->maximum(), 3);
    QCOMPARE(form->autobar->value(), 0);
    QList<int> positions;
    for (const QList<QVariant>& signal : moved) positions << signal.at(0).toInt();
    // After the third file the bar goes straight back to 0, with no signal for 3 in between.
    QCOMPARE(positions, (QList<int>{1, 2, 0}));
    // The signals above show that the values were set, but not that a user could see them; the
    // paint record proves that.
    QVERIFY2(paints.painted.contains(1) && paints.painted.contains(2), "each step is painted at once");
    // The view is not touched by a batch.
    QVERIFY(form->Image->GetPicture().GetGraphic() == nullptr);
}

void ExchangeWindowTest::autoDropTwiceWritesTwoNewFiles() {
    const QStringList dropped = Place({"b.jpg"});
    auto form = Start();
    form->autochk->setChecked(true);
    Drop(*form, dropped);
    // The first output is kept in memory to show that the second drop does not rewrite it. With
    // b.jpg and b[1].jpg both taken, the number moves on to 2.
    const QByteArray first = ReadAll(W("b[1].jpg"));
    Drop(*form, dropped);
    QCOMPARE(Entries(work_->path()), (QStringList{"b.jpg", "b[1].jpg", "b[2].jpg"}));
    QCOMPARE(ReadAll(W("b[1].jpg")), first);
    QCOMPARE(ReadAll(W("b.jpg")), ReadAll(Src("b.jpg")));
}

void ExchangeWindowTest::autoDropWithZeroKeepsSizeAndDefaultQuality() {
    const QStringList dropped = Place({"a.png"});
    auto form = Start();
    form->autochk->setChecked(true);
    // Zero in the first box means no resizing, so the output must keep 200 x 100. The box stays at
    // zero for both drops, which leaves the quality setting as the one difference between them.
    SetSpin(form->SpinEdit1, 0);
    SetSpin(form->SpinEdit2, 0);
    Drop(*form, dropped);
    SetSpin(form->SpinEdit2, 90);
    // The second drop writes a[1].jpg because the first has taken a.jpg, so the two streams exist
    // side by side for the comparison.
    Drop(*form, dropped);
    QCOMPARE(ImageSize(W("a.jpg")), QSize(200, 100));
    // Quality 0 means the default 90: both outputs are the same stream.
    QCOMPARE(ReadAll(W("a.jpg")), ReadAll(W("a[1].jpg")));
}

void ExchangeWindowTest::autoDropSkipsDamagedFileAndNamesItOnce() {
    const QStringList dropped = Place({"a.png", "broken.png", "b.jpg"});
    auto form = Start();
    form->autochk->setChecked(true);
    Drop(*form, dropped);
    // The damaged file leaves no output, not even a partial one, and the file after it is still
    // converted.
    QCOMPARE(Entries(work_->path()), (QStringList{"a.jpg", "a.png", "b.jpg", "b[1].jpg", "broken.png"}));
    QCOMPARE(form->autobar->value(), 0);
    QCOMPARE(dialogs_.messages.size(), 1);
    // Taking the message out leaves the list empty, as cleanup() demands.
    const QString message = dialogs_.messages.takeFirst();
    QVERIFY2(message.startsWith(QStringLiteral("1 file could not be converted:\n") + W("broken.png") + ": "),
             qPrintable(message));
    // The failure, then how many of the outputs grew (tiny pictures as JPEGs).
    QCOMPARE(message.count(u'\n'), 2);
    QVERIFY2(message.endsWith(QStringLiteral(" came out larger than their source.")), qPrintable(message));
    QCOMPARE(message.count(QStringLiteral("broken.png")), 1);
}

void ExchangeWindowTest::autoDropWarnsOfADamagedJpeg() {
    const QString warning = QStringLiteral(": the JPEG data is damaged or incomplete; the missing part is grey");
    const QStringList alone = Place({"cut.jpg"});
    auto form = Start();
    form->autochk->setChecked(true);
    Drop(*form, alone);
    // A JPEG that decodes in part is still converted, unlike the broken PNG, so here the file
    // appears in the output and in the warning.
    QCOMPARE(Entries(work_->path()), (QStringList{"cut.jpg", "cut[1].jpg"}));
    QCOMPARE(dialogs_.messages, QStringList{"1 file was converted with a warning:\n" + W("cut.jpg") + warning +
                                            "\n1 file came out larger than its source."});
    // Emptied so that the size check after the next drop counts that batch alone.
    dialogs_.messages.clear();

    // Failures first, then the warnings, each in drop order.
    const QStringList mixed = Place({"broken.png", "a.png"});
    // The damaged JPEG comes first and last with the broken PNG between, so a report in plain drop
    // order would look different from the grouped one. Being dropped twice, it is also converted
    // twice, as cut[2].jpg and cut[3].jpg.
    Drop(*form, {alone[0], mixed[0], mixed[1], alone[0]});
    QCOMPARE(Entries(work_->path()),
             (QStringList{"a.jpg", "a.png", "broken.png", "cut.jpg", "cut[1].jpg", "cut[2].jpg", "cut[3].jpg"}));
    QCOMPARE(dialogs_.messages.size(), 1);
    const QStringList lines = dialogs_.messages.takeFirst().split(u'\n');
    // Six lines: a heading with one failure, a heading with two warnings, and the size note. The
    // file dropped twice is named twice.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QStringLiteral("1 file could not be converted:"));
    QVERIFY2(lines[1].startsWith(W("broken.png") + ": PNG file: "), qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("2 files were converted with a warning:"));
    QCOMPARE(lines[3], W("cut.jpg") + warning);
    QCOMPARE(lines[4], W("cut.jpg") + warning);
    // The three are a.jpg, cut[2].jpg and cut[3].jpg, so all outputs of this batch grew.
    QCOMPARE(lines[5], QStringLiteral("3 files came out larger than their source."));
}

void ExchangeWindowTest::autoDropKeepsProgressive() {
    const QStringList dropped = Place({"progressive.jpg", "a.png"});
    // Checks the premise first: if the fixture were not progressive, the result below would prove
    // nothing.
    QCOMPARE(FrameMarker(ReadAll(dropped[0])), 0xC2);
    auto form = Start();
    form->autochk->setChecked(true);
    Drop(*form, dropped);
    // The progressive form follows each source file and is not a setting of the batch: the PNG
    // converted in the same drop comes out as baseline.
    QCOMPARE(FrameMarker(ReadAll(W("progressive[1].jpg"))), 0xC2);
    QCOMPARE(FrameMarker(ReadAll(W("a.jpg"))), 0xC0);
}

void ExchangeWindowTest::dropWithoutAutoOpensOnlyTheFirst() {
    const QStringList placed = Place({"a.png", "b.jpg", "notes.txt", "broken.png"});
    auto form = Start();
    Drop(*form, {placed[0], placed[1]});
    QCOMPARE(form->CurrentFileName, placed[0]);
    // The title carries the size of the picture shown: 200 x 100 belongs to a.png, so the second
    // file was not opened over it.
    QCOMPARE(form->windowTitle().endsWith("(200 x 100)"), true);
    // A text file first: nothing, though an image follows.
    Drop(*form, {placed[2], placed[1]});
    QCOMPARE(form->CurrentFileName, placed[0]);
    QCOMPARE(Entries(work_->path()), (QStringList{"a.png", "b.jpg", "broken.png", "notes.txt"}));
    // A file that cannot be opened says so.
    Drop(*form, {placed[3]});
    // One error dialog is expected; it is removed here so that cleanup() finds none.
    QCOMPARE(dialogs_.errors.size(), 1);
    dialogs_.errors.clear();
}

// ---- save ----

void ExchangeWindowTest::saveProposesFreeNames() {
    const QStringList placed = Place({"photo.jpg"});
    auto form = Start(placed);
    // The answers are used in order: the first dialog returns a name, and nullopt stands for
    // cancelling the second.
    dialogs_.saveAnswers = {W("photo[1].jpg"), std::nullopt};
    QTest::mouseClick(form->TntSpeedButton5, Qt::LeftButton);
    QVERIFY(QFile::exists(W("photo[1].jpg")));
    QTest::mouseClick(form->TntSpeedButton5, Qt::LeftButton);
    // The second proposal derives from the first, which now exists.
    QCOMPARE(dialogs_.saveAsked,
             (QList<QStringList>{{work_->path(), "photo[1].jpg"}, {work_->path(), "photo[1][1].jpg"}}));
    // The name moves to the proposal even though the dialog was cancelled and no such file exists.
    // The next test relies on this: such a name is free, so it is proposed again as it stands.
    QCOMPARE(form->CurrentFileName, W("photo[1][1].jpg"));
}

void ExchangeWindowTest::saveAfterCancelProposesTheSameName() {
    const QStringList placed = Place({"photo.jpg"});
    auto form = Start(placed);
    // No answer is scripted, so both dialogs end without a file. The first leaves photo[1].jpg as
    // the current name, and since nothing was written under it the second proposal adds no further
    // number.
    QTest::mouseClick(form->TntSpeedButton5, Qt::LeftButton);
    QTest::mouseClick(form->TntSpeedButton5, Qt::LeftButton);
    QCOMPARE(dialogs_.saveAsked,
             (QList<QStringList>{{work_->path(), "photo[1].jpg"}, {work_->path(), "photo[1].jpg"}}));
    QCOMPARE(Entries(work_->path()), QStringList{"photo.jpg"});
}

void ExchangeWindowTest::saveWritesJpegUnderAnyNameAndCopiesUnchangedFiles() {
    const QStringList placed = Place({"photo.jpg"});
    auto form = Start(placed);
    dialogs_.saveAnswers = {W("copy.jpg"), W("picture.png")};
    QTest::mouseClick(form->TntSpeedButton5, Qt::LeftButton);
    // An unchanged picture is copied byte for byte, so saving it does not cost another round of
    // JPEG loss.
    QCOMPARE(ReadAll(W("copy.jpg")), ReadAll(placed[0]));
    // This button turns the picture by a quarter: 200 x 100 becomes 100 x 200. The picture now
    // differs from its file, so the next save has to encode it anew.
    QTest::mouseClick(form->TntSpeedButton7, Qt::LeftButton);
    QTest::mouseClick(form->TntSpeedButton5, Qt::LeftButton);
    const QByteArray written = ReadAll(W("picture.png"));
    // FF D8 opens every JPEG stream. The content is JPEG although the chosen name ends in .png.
    QVERIFY(written.startsWith("\xFF\xD8"));
    QCOMPARE(QImage::fromData(written, "JPEG").size(), QSize(100, 200));
    // Both names were free, so there was nothing to ask about.
    QVERIFY(dialogs_.replaceAsked.isEmpty());
}

void ExchangeWindowTest::saveAsksBeforeReplacing() {
    const QStringList placed = Place({"photo.jpg", "b.jpg"});
    auto form = Start({placed[0]});
    const QByteArray kept = ReadAll(placed[1]);
    // "No": the dialog opens again on that name; cancelling there keeps the file.
    dialogs_.saveAnswers = {placed[1], std::nullopt};
    dialogs_.replaceAnswers = {false};
    QTest::mouseClick(form->TntSpeedButton5, Qt::LeftButton);
    QCOMPARE(dialogs_.replaceAsked, QStringList{placed[1]});
    // The second dialog starts from the name just chosen and not from the original proposal.
    QCOMPARE(dialogs_.saveAsked.last(), (QStringList{work_->path(), "b.jpg"}));
    QCOMPARE(ReadAll(placed[1]), kept);
    // "Yes" replaces it.
    dialogs_.saveAnswers = {placed[1]};
    dialogs_.replaceAnswers = {true};
    QTest::mouseClick(form->TntSpeedButton5, Qt::LeftButton);
    // The picture was not changed, so the replaced file has to be an exact copy of photo.jpg.
    QCOMPARE(ReadAll(placed[1]), ReadAll(placed[0]));
}

// ---- paste ----

void ExchangeWindowTest::pasteOfAPicture() {
    // The folder must exist before the save further down, which is expected to open in it.
    QDir(home_.path()).mkpath("Pictures");
    QImage shot(64, 48, QImage::Format_RGB32);
    shot.fill(qRgb(30, 120, 200));
    auto form = Start();
    Clipboard().setImage(shot);
    QTest::mouseClick(form->TntSpeedButton9, Qt::LeftButton);
    QCOMPARE(form->CurrentFileName, QStringLiteral("Not a file"));
    // The size shown comes from the stream held by the view, as a pasted picture has no file to
    // measure. Both labels must give the same figure.
    const QString kb = Kb(ViewStreamLength(*form));
    QCOMPARE(form->StatusBar1->SimpleText(), QStringLiteral("  Original image: Not a file  %1 Kb  64 x 48 px").arg(kb));
    QCOMPARE(form->TntLabel2->text(), QStringLiteral("Current image: %1 Kb").arg(kb));
    // Equal pixel for pixel, so pasting does not send the picture through a lossy format.
    QCOMPARE(ViewPixels(*form), shot);
    QVERIFY(form->holder->GetPicture().GetGraphic() != nullptr);
    // "Save" of a pasted picture opens in the Pictures folder with no name.
    QTest::mouseClick(form->TntSpeedButton5, Qt::LeftButton);
    QCOMPARE(dialogs_.saveAsked, (QList<QStringList>{{QDir(home_.path()).filePath("Pictures"), QString()}}));
}

void ExchangeWindowTest::grayPictureCopiedOutAndBack() {
    // Opened straight from the shared originals, which is possible because nothing is written
    // beside it in this test.
    auto form = Start({Src("gray.jpg")});
    // The view's pixels are taken as the reference, and not the drawn gray values, because JPEG
    // has already altered those.
    const QImage decoded = ViewPixels(*form);
    QTest::mouseClick(form->TntSpeedButton6, Qt::LeftButton);
    const QImage copied = Clipboard().image();
    // The gray picture must leave as 8-bit with its palette. The paste afterwards may change the
    // depth but not the colours.
    QCOMPARE(copied.format(), QImage::Format_Indexed8);
    QCOMPARE(copied.convertToFormat(QImage::Format_RGB32), decoded);
    QTest::mouseClick(form->TntSpeedButton9, Qt::LeftButton);
    QCOMPARE(form->CurrentFileName, QStringLiteral("Not a file"));
    QCOMPARE(ViewPixels(*form), decoded);
}

void ExchangeWindowTest::pasteOfTextOrEmptyListDoesNothing_data() {
    // Format and content are given apart because an empty list still announces its type, which
    // differs from an empty clipboard. The list with web links yields an entry but no local file.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("text") << "text/plain" << QByteArray("a.png");
    QTest::newRow("empty list") << "text/uri-list" << QByteArray();
    QTest::newRow("web links only") << "text/uri-list" << QByteArray("https://example.org/a.png\r\n");
}

void ExchangeWindowTest::pasteOfTextOrEmptyListDoesNothing() {
    QFETCH(QString, format);
    QFETCH(QByteArray, content);
    const QStringList placed = Place({"photo.jpg"});
    auto form = Start(placed);
    // The status line is kept from before the paste, so any change to it would show, not just a
    // change of the file name.
    const QString status = form->StatusBar1->SimpleText();
    auto* data = new QMimeData;
    // Set as raw data so that the empty and web-only lists reach the window just as given.
    data->setData(format, content);
    Clipboard().setMimeData(data);
    QTest::mouseClick(form->TntSpeedButton9, Qt::LeftButton);
    QCOMPARE(form->CurrentFileName, placed[0]);
    QCOMPARE(form->StatusBar1->SimpleText(), status);
    QCOMPARE(Entries(work_->path()), QStringList{"photo.jpg"});
}

void ExchangeWindowTest::pasteOfAFileList() {
    const QStringList placed = Place({"a.png", "b.jpg", "notes.txt"});
    auto form = Start();
    // "AUTO" off: the first entry is opened, nothing written.
    Clipboard().setMimeData(FileListData({placed[0], placed[1]}));
    QTest::mouseClick(form->TntSpeedButton9, Qt::LeftButton);
    QCOMPARE(form->CurrentFileName, placed[0]);
    QVERIFY(form->windowTitle().endsWith("(200 x 100)"));
    QCOMPARE(Entries(work_->path()), (QStringList{"a.png", "b.jpg", "notes.txt"}));
    // A text file first: the image stays, the name is the text file's.
    Clipboard().setMimeData(FileListData({placed[2], placed[1]}));
    QTest::mouseClick(form->TntSpeedButton9, Qt::LeftButton);
    // This differs from a drop, where a text file in first place leaves the current name alone.
    // Here the name changes while the title still shows the size of a.png.
    QCOMPARE(form->CurrentFileName, placed[2]);
    QVERIFY(form->windowTitle().endsWith("(200 x 100)"));
    // "AUTO" on: all converted, then the first shown.
    form->autochk->setChecked(true);
    // b.jpg now comes first, so the 120 x 90 title at the end shows that the picture on view was
    // changed by this paste.
    Clipboard().setMimeData(FileListData({placed[1], placed[0]}));
    QTest::mouseClick(form->TntSpeedButton9, Qt::LeftButton);
    // The conversion runs on a worker thread, so the files and the picture shown are checked only
    // after it has ended.
    test::WaitForBatch(*form);
    QCOMPARE(Entries(work_->path()), (QStringList{"a.jpg", "a.png", "b.jpg", "b[1].jpg", "notes.txt"}));
    QCOMPARE(form->CurrentFileName, placed[1]);
    QVERIFY(form->windowTitle().endsWith("(120 x 90)"));
}

// ---- clipboard watching ----

void ExchangeWindowTest::watchClipboard() {
    const QStringList placed = Place({"photo.jpg"});
    auto form = Start(placed);
    QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
    QVERIFY(form->ClipNote1->Active());
    // The window's own copy does not come back.
    QTest::mouseClick(form->TntSpeedButton6, Qt::LeftButton);
    // Makes sure that the copy really took place; otherwise an unchanged window would prove
    // nothing.
    QVERIFY(!Clipboard().image().isNull());
    QCOMPARE(form->CurrentFileName, placed[0]);
    // The watching has to be in force again after the copy, or the picture put next would be
    // missed.
    QVERIFY(form->ClipNote1->Active());
    // Another program's picture replaces the current image at once.
    QImage outside(30, 20, QImage::Format_RGB32);
    outside.fill(Qt::red);
    Clipboard().setImage(outside);
    // Checked with no event processing in between: the paste happens while the clipboard's change
    // signal is being delivered.
    QCOMPARE(form->CurrentFileName, QStringLiteral("Not a file"));
    QVERIFY(form->windowTitle().endsWith("(30 x 20)"));
    // Switched off: changes are let pass.
    QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
    QVERIFY(!form->ClipNote1->Active());
    // A different size makes this new content, so the watcher would certainly have reported it if
    // it were still on.
    Clipboard().setImage(outside.scaled(10, 10));
    QVERIFY(form->windowTitle().endsWith("(30 x 20)"));
}

// ---- Ctrl+C capture ----

void ExchangeWindowTest::ctrlCCapturesOnlyInActualSizeView() {
    const QStringList placed = Place({"photo.jpg"});
    auto form = Start(placed);
    // In the fitted view Ctrl+C is "Copy": the picture, not the window.
    Clipboard().setText("kept");
    Press(*form, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard().image().convertToFormat(QImage::Format_RGB32), ViewPixels(*form));

    // Switches from the fitted view to the actual size, where the same key captures the window.
    form->ImageDblClick();
    QCoreApplication::processEvents();
    // Grabbed before the key press, because the capture brings back the fitted view and the panel,
    // and a later grab would show a different window.
    const QImage shown = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    Press(*form, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard().image().convertToFormat(QImage::Format_RGB32), shown);
    QVERIFY(form->Image->Proportional());
    QVERIFY(form->TntPanel1->isVisible());
    // With the watching off, the capture goes to the clipboard but does not replace the open file.
    QCOMPARE(form->CurrentFileName, placed[0]);

    // With "Watch clipboard" on, the capture is pasted like any new picture.
    Clipboard().setText("kept");
    QTest::mouseClick(form->CheckBox2, Qt::LeftButton);
    form->ImageDblClick();
    QCoreApplication::processEvents();
    Press(*form, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(form->CurrentFileName, QStringLiteral("Not a file"));
    // The pasted picture is the window itself, so the size in the title must match the window and
    // not the photo.
    QVERIFY(form->windowTitle().endsWith(QStringLiteral("(%1 x %2)").arg(form->width()).arg(form->height())));
}

// ---- SendTo link ----

void ExchangeWindowTest::sendToEntry() {
    // The window and this test must agree on the data folder, which was redirected into the
    // scratch home in initTestCase().
    const QString entry = QDir(home_.path()).filePath("data/applications/the-image-tamblor.desktop");
    {
        auto form = Start();
        // Each block has its own window, destroyed at its end. The box starts out clear here and
        // ticked in the next block, so its state follows whether the entry exists.
        QVERIFY(!form->CheckBox1->isChecked());
        QVERIFY(!QFile::exists(entry));
        QTest::mouseClick(form->CheckBox1, Qt::LeftButton);
        QVERIFY(QFile::exists(entry));
        QVERIFY(ReadAll(entry).contains("Name=The Image Tamblor"));
    }
    {
        auto form = Start();
        QVERIFY(form->CheckBox1->isChecked());
        QTest::mouseClick(form->CheckBox1, Qt::LeftButton);
        QVERIFY(!QFile::exists(entry));
    }
    // A folder that cannot be written: the error is shown and the box shows the truth.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // A plain file takes the place of the data folder, so no applications folder can be made below
    // it, whatever rights the user has.
    WriteAll(W("not-a-folder"), "x");
    qputenv("XDG_DATA_HOME", QFile::encodeName(W("not-a-folder")));
    {
        auto form = Start();
        QTest::mouseClick(form->CheckBox1, Qt::LeftButton);
        // The click ticked the box, but no entry was made, so it has to be clear again once the
        // error has been shown.
        QVERIFY(!form->CheckBox1->isChecked());
        QCOMPARE(dialogs_.errors.size(), 1);
        dialogs_.errors.clear();
    }
    // Puts back the redirected folder rather than removing the variable, since it is set once for
    // all tests of this class.
    qputenv("XDG_DATA_HOME", saved);
    QCOMPARE(Entries(work_->path()), QStringList{"not-a-folder"});
}

// Generates main() with a QApplication and runs the slots of the class. The moc file is included
// last because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(ExchangeWindowTest)
#include "exchange_window_test.moc"
