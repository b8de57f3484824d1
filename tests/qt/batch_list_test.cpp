// AUTO's batch on its worker thread and the batch list: the window keeps
// handling events while files convert, the outputs are the engine's, Cancel
// stops after the file being converted, failures are listed once, dropped
// folders (with their subfolders) after a question, and the output folder.
// Offscreen, synthetic drops, dialogs answered by a script.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <memory>

#include "app/auto_batch.h"
#include "app/batch_list.h"
#include "app/file_paths.h"
#include "app/main_window.h"
#include "app/options_dialog.h"
#include "app/startup.h"
#include "app/window_texts.h"
#include "imaging/process_file.h"
#include "imaging/settings_file.h"
#include "qt/window_test_support.h"

using namespace tamblor;

namespace {

using test::ReadAll;
using test::WriteAll;

// A landscape with a gradient sky, different for each `seed`.
QImage Landscape(int width, int height, int seed) {
    // The seed shifts colours and the ellipse. Red, 40 + 30 * seed, stays within 255 up to seed 7;
    // the tests use 0 to 3.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(40 + seed * 30, 70, 140));
    sky.setColorAt(1, QColor(230, 170 - seed * 20, 90));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(40, 60 + seed * 10, 40));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(width / 3 + seed * 40, height * 2 / 3), width / 4, height / 5);
    return image;
}

// Every file below `folder`, as paths relative to it, sorted.
QStringList FilesBelow(const QString& folder) {
    QStringList files;
    // Hidden files and folders are listed too, so a temporary file with a leading dot would be
    // noticed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
    // Sorting goes by character code, and expected lists must be in the same order: "a-small.jpg"
    // comes before "a-small[1].jpg", since '.' is lower than '['.
    files.sort();
    return files;
}

// Sends the enter event and then the drop, as a real drag would. sendEvent returns only after the
// window has handled the event, so any question has been asked by the time this returns. Answers
// therefore have to be queued in dialogs_ before the call.
void Drop(TForm1& form, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
}

// The batch list's rows: {file, result, before, after}.
QList<QStringList> Rows(TForm1& form) {
    // Reads the texts the list shows, not the batch's own entries, so the tests check what the
    // user sees.
    QList<QStringList> rows;
    QTreeWidget* files = form.BatchListWindow()->Files;
    for (int i = 0; i < files->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = files->topLevelItem(i);
        rows << QStringList{row->text(0), row->text(1), row->text(2), row->text(3)};
    }
    return rows;
}

QString Summary(TForm1& form) { return form.BatchListWindow()->Summary->text(); }

// The largest gap between the ticks of a 10 ms timer while it runs.
class TickGaps : public QObject {
  public:
    TickGaps() {
        timer_.setInterval(10);
        // The timer ticks only while the thread's event loop runs. After a blocked stretch the
        // next tick finds the whole stretch on the clock, and restart() returns it and begins the
        // next gap.
        connect(&timer_, &QTimer::timeout, this, [this] { largest = std::max(largest, clock_.restart()); });
    }
    void Start() {
        largest = 0;
        clock_.start();
        timer_.start();
    }
    void Stop() {
        // The time since the last tick counts as well. A loop that never returns to the event loop
        // gets no tick at all, so this line alone measures it: 30 files of 50 ms each would give
        // 1500 ms.
        largest = std::max(largest, clock_.elapsed());
        timer_.stop();
    }
    // In milliseconds. Start sets it back to 0, so a result must be read before the next
    // measurement.
    qint64 largest = 0;

  private:
    QTimer timer_;
    QElapsedTimer clock_;
};

}  // namespace

// Qt Test runs the private slots as tests: initTestCase once, init and cleanup around each test
// and each row of its data, which the slot of the same name ending in _data supplies. The pictures
// and the home folder are made once and shared; the work folder and the settings path are new for
// each run. A typical test places copies, starts a window, drops the paths, waits for the batch
// and compares rows, summary and files.
class BatchListTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowKeepsRunningAndOutputsAreTheEngines();
    void cancelAfterFileKLeavesKOutputs_data();
    void cancelAfterFileKLeavesKOutputs();
    void everyFailureListedOnce();
    void dropsDuringABatchJoinIt();
    void closingDuringABatchFinishesTheCurrentFile();
    void folderDropAsksWithTheCountAndTakesSubfolders();
    void outputFolderMirrorsSubfoldersOfAReadOnlySource();
    void aSecondFolderDropTakesNoOutputsAndSkipsWhatWasConverted();
    void summaryLine_data();
    void summaryLine();

  private:
    std::unique_ptr<TForm1> Start();
    // Copies of the sources `names` in the folder `folder` (made) of the test's own.
    QStringList Place(const QString& folder, const QStringList& names);
    // The shared pictures are only copied from. Outputs appear beside their sources, so converting
    // here would change the names later tests get.
    QString Src(const QString& name) const { return sources_.filePath(name); }
    // Valid only after init(), which makes the work folder.
    QString W(const QString& name) const { return QDir(work_->path()).filePath(name); }

    QTemporaryDir sources_;
    QTemporaryDir home_;
    std::unique_ptr<QTemporaryDir> work_;
    // Answers the window's dialogs from queued lists and records what was shown. Each test must
    // take out or clear the messages and errors it expects, or cleanup fails it.
    test::ScriptedDialogs dialogs_;
    QString settings_;
};

void BatchListTest::initTestCase() {
    InitializeImaging();
    QVERIFY(sources_.isValid() && home_.isValid());
    test::UseHomeFolder(home_.path());
    // Large enough that converting 30 of them in one go takes far longer than 100 ms.
    QVERIFY(Landscape(2000, 1500, 0).save(Src("wide.png")));
    QVERIFY(Landscape(1500, 2000, 1).save(Src("tall.jpg"), "JPEG", 90));
    QVERIFY(Landscape(1800, 1200, 2).save(Src("scene.jpg"), "JPEG", 80));
    QVERIFY(Landscape(200, 150, 3).save(Src("small.png")));
    WriteAll(Src("notes.txt"), "just text\n");
    // The 8-byte signature and the 25-byte IHDR chunk survive in 120 bytes, so the file still
    // counts as a PNG and fails only while it is being read.
    WriteAll(Src("broken.png"), ReadAll(Src("small.png")).left(120));
    const QByteArray scene = ReadAll(Src("scene.jpg"));
    // Half a JPEG, unlike the cut PNG, still gives a picture: it is converted with a warning and
    // counts as written.
    WriteAll(Src("cut.jpg"), scene.left(scene.size() / 2));
}

void BatchListTest::init() {
    // Replacing the pointer deletes the previous test's folder with all its outputs, so the
    // numbers in output names start afresh.
    work_ = std::make_unique<QTemporaryDir>();
    QVERIFY(work_->isValid());
    settings_ = test::NewSettingsPath(home_.path());
}

void BatchListTest::cleanup() {
    // Copied and reset before the checks, because a failing QCOMPARE returns at once and would
    // hand these leftovers to the next test.
    const test::ScriptedDialogs left = dialogs_;
    dialogs_.Reset();
    QCOMPARE(left.errors, QStringList());
    QCOMPARE(left.messages, QStringList());
    // An answer left over means that a question the test expected was never asked.
    QCOMPARE(left.confirmAnswers.size(), size_t{0});
}

std::unique_ptr<TForm1> BatchListTest::Start() {
    auto form = test::StartWindow(dialogs_, {}, settings_);
    // With this box checked a drop starts a batch. The window works with the file at settings_, so
    // a second Start in one test sees what was written to it in between.
    form->autochk->setChecked(true);
    return form;
}

// Returns the paths in the order of the names. A name may contain subfolders, which are made as
// needed.
QStringList BatchListTest::Place(const QString& folder, const QStringList& names) {
    QDir(work_->path()).mkpath(folder);
    QStringList paths;
    for (const QString& name : names) {
        const QString path = W(folder + u'/' + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The picture is chosen by what follows the last '-' in the file name: "day 2/b-scene.jpg"
        // is a copy of scene.jpg, and "small.png" of itself. QFile::copy does not overwrite, so
        // names must be new in the folder.
        QFile::copy(Src(QFileInfo(name).fileName().section(u'-', -1)), path);
        paths << path;
    }
    return paths;
}

// 30 files: while they convert, a 10 ms timer of the window's thread never
// waits 100 ms; the same files through ProcessFile in one loop on this thread
// (today's way) keep it waiting far longer. The outputs are those bytes.
void BatchListTest::windowKeepsRunningAndOutputsAreTheEngines() {
    QStringList names;
    // Gives 01-tall.jpg, 02-scene.jpg, 03-wide.png and so on. The two digits keep the sorted order
    // the same as the order of conversion.
    for (int i = 1; i <= 30; ++i)
        names << QStringLiteral("%1-%2")
                     .arg(i, 2, 10, QChar(u'0'))
                     .arg(QStringList{"wide.png", "tall.jpg", "scene.jpg"}[i % 3]);
    // Two folders with the same content, because both runs write beside their sources. In one
    // folder the second run would find its names taken and number them differently.
    const QStringList engine = Place("engine", names);
    const QStringList dropped = Place("dropped", names);

    TickGaps gaps;
    gaps.Start();
    QStringList outputs;
    for (const QString& path : engine) {
        // 500 and 90 have to be what a window with new settings uses, or the byte comparison below
        // fails.
        const FileResult result = ProcessFile(ToPath(path), 500, 90);
        QVERIFY(!result.Failed());
        outputs << PathText(result.written.filename());
    }
    gaps.Stop();
    // Kept here because the second gaps.Start() clears the value.
    const qint64 blocking = gaps.largest;

    auto form = Start();
    gaps.Start();
    Drop(*form, dropped);
    // The drop only hands the files over: it has returned and the batch is still running.
    QVERIFY(form->Batch()->Running());
    QVERIFY(form->BatchListWindow()->isVisible());
    test::WaitForBatch(*form);
    gaps.Stop();
    qInfo("largest gap between 10 ms ticks: %lld ms with the worker, %lld ms in one loop on the window's thread",
          static_cast<long long>(gaps.largest), static_cast<long long>(blocking));
    // Guards the check after it. If the loop itself took less than 100 ms, a small gap with the
    // worker would prove nothing.
    QVERIFY2(blocking > 100, "the pictures are too quick to show a frozen window");
    QVERIFY2(gaps.largest < 100, qPrintable(QStringLiteral("the window waited %1 ms").arg(gaps.largest)));

    // The same names on both sides, so the batch numbers its outputs as the engine does and leaves
    // nothing extra.
    QCOMPARE(FilesBelow(W("dropped")), FilesBelow(W("engine")));
    qint64 in = 0, out = 0;
    const QList<QStringList> rows = Rows(*form);
    QCOMPARE(rows.size(), 30);
    for (int i = 0; i < 30; ++i) {
        const QString& output = outputs[i];
        QCOMPARE(ReadAll(W("dropped/" + output)), ReadAll(W("engine/" + output)));
        const qint64 before = QFileInfo(dropped[i]).size(), after = QFileInfo(W("dropped/" + output)).size();
        QCOMPARE(rows[i], (QStringList{names[i], "written: " + output, KbText(before) + " Kb", KbText(after) + " Kb"}));
        in += before;
        out += after;
    }
    // The percentage comes from the summed sizes, not from an average over the files: 1000 Kb
    // turned into 54 Kb would read 94.6 % smaller.
    QCOMPARE(Summary(*form),
             QStringLiteral("30 written, 0 failed, %1 % smaller")
                 .arg(QString::number(100.0 * (1.0 - static_cast<double>(out) / static_cast<double>(in)), 'f', 1)));
    QCOMPARE(form->autobar->maximum(), 30);
    // After the batch the bar is back at 0 but keeps the number of files as its maximum.
    QCOMPARE(form->autobar->value(), 0);
    QVERIFY(!form->BatchListWindow()->CancelButton->isEnabled());
}

void BatchListTest::cancelAfterFileKLeavesKOutputs_data() {
    QTest::addColumn<int>("k");
    QTest::newRow("after the first") << 1;
    QTest::newRow("after the fourth") << 4;
    QTest::newRow("after the last but one") << 9;
}

// The ten files are copies of one JPEG, so the rows differ only in whether the file was reached
// before Cancel.
void BatchListTest::cancelAfterFileKLeavesKOutputs() {
    QFETCH(int, k);
    QStringList names;
    for (int i = 1; i <= 10; ++i) names << QStringLiteral("%1-scene.jpg").arg(i, 2, 10, QChar(u'0'));
    const QStringList dropped = Place("photos", names);
    auto form = Start();
    // Cancel clicked as file k is shown written.
    connect(form->Batch(), &AutoBatch::EntryChanged, form.get(), [&form, k](int index) {
        // Rows count from 0, so file k has index k - 1. The signal also comes for other states,
        // such as Converting, hence the check for Written. The click happens inside the handler,
        // and file k + 1 must not be converted after it.
        if (index == k - 1 && form->Batch()->Entries()[index].state == BatchEntry::State::Written)
            QTest::mouseClick(form->BatchListWindow()->CancelButton, Qt::LeftButton);
    });
    Drop(*form, dropped);
    test::WaitForBatch(*form);

    QStringList expected = names;
    // The source already has the name 01-scene.jpg, so its output becomes 01-scene[1].jpg.
    for (int i = 0; i < k; ++i) expected << QStringLiteral("%1-scene[1].jpg").arg(i + 1, 2, 10, QChar(u'0'));
    expected.sort();
    QCOMPARE(FilesBelow(W("photos")), expected);  // k outputs, no temporary
    const QList<QStringList> rows = Rows(*form);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(rows[i][1], i < k ? QStringLiteral("written: %1-scene[1].jpg").arg(i + 1, 2, 10, QChar(u'0'))
                                   : QStringLiteral("cancelled"));
    // For k = 4 the line starts "4 written, 0 failed, 6 cancelled, ": files not reached are
    // counted on their own and not as failures.
    QVERIFY2(Summary(*form).startsWith(QStringLiteral("%1 written, 0 failed, %2 cancelled, ").arg(k).arg(10 - k)),
             qPrintable(Summary(*form)));
    QCOMPARE(form->autobar->value(), 0);
}

void BatchListTest::everyFailureListedOnce() {
    const QStringList dropped = Place("mixed", {"small.png", "broken.png", "notes.txt", "cut.jpg"});
    auto form = Start();
    // missing.png was never placed, so the drop contains a path that does not exist. It still gets
    // a row.
    Drop(*form, dropped + QStringList{W("mixed/missing.png")});
    test::WaitForBatch(*form);
    const QList<QStringList> rows = Rows(*form);
    QCOMPARE(rows.size(), 5);
    // A tiny PNG grows as a JPEG: marked in its line, counted in the summary.
    QCOMPARE(rows[0][1], QStringLiteral("written: small.jpg; larger than its source"));
    QVERIFY2(rows[1][1].startsWith("failed: PNG file: "), qPrintable(rows[1][1]));
    // A skipped file has no sizes, so both columns stay empty.
    QCOMPARE(rows[2], (QStringList{"notes.txt", "skipped: not an image file", "", ""}));
    QCOMPARE(rows[3][1], QStringLiteral("written: cut[1].jpg; warning: the JPEG data is damaged or incomplete; the "
                                        "missing part is grey"));
    QVERIFY2(rows[4][1].startsWith("failed: Cannot open file. No such file"), qPrintable(rows[4][1]));
    // Each name once: in its own column, not again in the reason.
    for (const QStringList& row : rows) QCOMPARE(row.join(u'|').count(row[0]), 1);
    // The damaged cut.jpg counts as written beside small.png; broken.png and missing.png are the
    // failures, notes.txt the skipped one.
    QVERIFY2(Summary(*form).startsWith("2 written, 2 failed, 1 skipped, "), qPrintable(Summary(*form)));
    QVERIFY2(Summary(*form).endsWith(" smaller, 1 larger than their source"), qPrintable(Summary(*form)));
    // The closing message names them as before, then the file that grew.
    QCOMPARE(dialogs_.messages.size(), 1);
    // takeFirst also removes the message, which cleanup would otherwise report as unexpected.
    const QStringList lines = dialogs_.messages.takeFirst().split(u'\n');
    // A heading with two failures, a heading with one warning, and the line on growth. The skipped
    // notes.txt is not mentioned.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QStringLiteral("2 files could not be converted:"));
    QVERIFY(lines[1].startsWith(W("mixed/broken.png") + ": PNG file: "));
    QVERIFY(lines[2].startsWith(W("mixed/missing.png") + ": Cannot open file."));
    QCOMPARE(lines[3], QStringLiteral("1 file was converted with a warning:"));
    QVERIFY(lines[4].startsWith(W("mixed/cut.jpg") + ": the JPEG data is damaged"));
    QCOMPARE(lines[5], QStringLiteral("1 file came out larger than its source."));
}

void BatchListTest::dropsDuringABatchJoinIt() {
    const QStringList first = Place("first", {"1-scene.jpg", "2-scene.jpg", "3-scene.jpg"});
    const QStringList second = Place("second", {"4-small.png", "5-notes.txt"});
    auto form = Start();
    Drop(*form, first);
    QVERIFY(form->Batch()->Running());
    Drop(*form, second);
    // Three files and the two just added: the maximum grows while the batch runs, and the rows of
    // the second drop follow those of the first.
    QCOMPARE(form->autobar->maximum(), 5);
    test::WaitForBatch(*form);
    QStringList results;
    for (const QStringList& row : Rows(*form)) results << row[1];
    QCOMPARE(results, (QStringList{"written: 1-scene[1].jpg", "written: 2-scene[1].jpg", "written: 3-scene[1].jpg",
                                   "written: 4-small.jpg; larger than its source", "skipped: not an image file"}));
    QVERIFY2(Summary(*form).startsWith("4 written, 0 failed, 1 skipped, "), qPrintable(Summary(*form)));
    // A drop after the end starts a list of its own.
    Drop(*form, {second[0]});
    test::WaitForBatch(*form);
    QCOMPARE(Rows(*form).size(), 1);
    // 4-small.jpg exists from the batch before, so the same source now gives 4-small[1].jpg.
    QCOMPARE(Rows(*form)[0][1], QStringLiteral("written: 4-small[1].jpg; larger than its source"));
}

void BatchListTest::closingDuringABatchFinishesTheCurrentFile() {
    const QStringList dropped = Place("photos", {"1-scene.jpg", "2-scene.jpg", "3-scene.jpg", "4-scene.jpg"});
    auto form = Start();
    // Closed as the second file is taken up: it is finished, nothing after it.
    connect(form->Batch(), &AutoBatch::EntryChanged, form.get(), [&form](int index) {
        // Index 1 is the second file. close() is called from inside the batch's own signal, while
        // that file is still to be converted.
        if (index == 1 && form->Batch()->Entries()[1].state == BatchEntry::State::Converting) form->close();
    });
    Drop(*form, dropped);
    // Keeps handling events until the window is gone, so the file in progress can be finished and
    // reported.
    QTRY_VERIFY(!form->isVisible());
    form.reset();
    // Looked at only after the window is destroyed. Two outputs and four sources: the second file
    // is complete, the third and fourth were not begun, and no temporary file is left.
    QCOMPARE(FilesBelow(W("photos")), (QStringList{"1-scene.jpg", "1-scene[1].jpg", "2-scene.jpg", "2-scene[1].jpg",
                                                   "3-scene.jpg", "4-scene.jpg"}));
}

void BatchListTest::folderDropAsksWithTheCountAndTakesSubfolders() {
    // Of the five files three count: notes.txt is not an image, and the picture in the hidden
    // .thumbnails folder is passed over.
    Place("trip",
          {"a-small.png", "notes.txt", "day 2/b-scene.jpg", "day 2/evening/c-small.png", ".thumbnails/d-small.png"});
    QDir(W("trip")).mkpath("empty/inner");
    const QStringList loose = Place("loose", {"e-small.png"});
    const QStringList before = FilesBelow(W("trip"));
    auto form = Start();

    // No: nothing is converted, the loose file neither.
    Drop(*form, {W("trip"), loose[0]});
    QCOMPARE(dialogs_.confirmAsked, QStringList{"Convert the 3 image files in " + W("trip") +
                                                " and its subfolders, and 1 more dropped file?"});
    QVERIFY(!form->Batch()->Running());
    QCOMPARE(FilesBelow(W("trip")), before);
    QCOMPARE(FilesBelow(W("loose")), QStringList{"e-small.png"});

    // Yes: each beside its source, folder by folder in name order.
    dialogs_.confirmAsked.clear();
    dialogs_.confirmAnswers.push_back(true);
    Drop(*form, {W("trip")});
    QCOMPARE(dialogs_.confirmAsked, QStringList{"Convert the 3 image files in " + W("trip") + " and its subfolders?"});
    test::WaitForBatch(*form);
    QStringList files;
    for (const QStringList& row : Rows(*form)) files << row[0] + " > " + row[1];
    // Rows from a dropped folder show the path relative to it, while the result has the output's
    // plain name. Only b-scene needs a number, since the PNG sources leave their .jpg names free.
    QCOMPARE(files, (QStringList{"a-small.png > written: a-small.jpg; larger than its source",
                                 "day 2/b-scene.jpg > written: b-scene[1].jpg",
                                 "day 2/evening/c-small.png > written: c-small.jpg; larger than its source"}));
    QCOMPARE(
        FilesBelow(W("trip")),
        (QStringList{".thumbnails/d-small.png", "a-small.jpg", "a-small.png", "day 2/b-scene.jpg",
                     "day 2/b-scene[1].jpg", "day 2/evening/c-small.jpg", "day 2/evening/c-small.png", "notes.txt"}));
    QCOMPARE(form->autobar->maximum(), 3);

    // A folder without image files says so.
    dialogs_.confirmAsked.clear();
    Drop(*form, {W("trip/empty")});
    // No question comes when there is nothing to convert, only the message.
    QCOMPARE(dialogs_.confirmAsked, QStringList());
    QCOMPARE(dialogs_.messages, QStringList{"There are no image files in " + W("trip/empty") + " or its subfolders."});
    dialogs_.messages.clear();

    // A folder named like an image file is one dropped name that fails to
    // load: no question, nothing below it converted.
    Place("album.jpg", {"f-small.png"});
    Drop(*form, {W("album.jpg")});
    QCOMPARE(dialogs_.confirmAsked, QStringList());
    test::WaitForBatch(*form);
    // The folder is treated as a file by its name, so it gets a row and fails there. The closing
    // message about it is cleared below, as cleanup expects none.
    QVERIFY(Rows(*form).last()[0].endsWith("album.jpg"));
    QVERIFY2(Rows(*form).last()[1].startsWith("failed: "), qPrintable(Rows(*form).last()[1]));
    QCOMPARE(FilesBelow(W("album.jpg")), QStringList{"f-small.png"});
    dialogs_.messages.clear();
}

void BatchListTest::outputFolderMirrorsSubfoldersOfAReadOnlySource() {
    Place("trip", {"a-small.png", "day 2/b-scene.jpg", "day 2/evening/c-small.png"});
    const QStringList loose = Place("loose", {"e-small.png"});
    QDir(work_->path()).mkpath("out");
    auto form = Start();

    // Chosen under Options, kept in the settings file.
    QTest::mouseClick(form->OptionsButton, Qt::LeftButton);
    OptionsDialog* options = form->Options();
    QCOMPARE(options->OutputFolder->text(), QStringLiteral("Beside the source"));
    // Nothing to go back to while outputs already go beside the source.
    QVERIFY(!options->BesideTheSource->isEnabled());
    dialogs_.folderAnswers.push_back(W("out"));
    QTest::mouseClick(options->ChooseOutputFolder, Qt::LeftButton);
    QCOMPARE(options->OutputFolder->text(), W("out"));
    QCOMPARE(form->SettingsIni()->OutputFolder(), ToPath(W("out")));
    // Read by a second object from the disk, so the choice is stored as soon as it is made and not
    // only when the window closes.
    QCOMPARE(SettingsFile(ToPath(settings_)).OutputFolder(), ToPath(W("out")));
    options->close();

    // The sources cannot be written to.
    const QStringList before = FilesBelow(W("trip"));
    for (const QString& folder : {W("trip/day 2/evening"), W("trip/day 2"), W("trip"), W("loose")})
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::ExeOther));
    dialogs_.confirmAnswers.push_back(true);
    Drop(*form, {W("trip"), loose[0]});
    test::WaitForBatch(*form);
    dialogs_.confirmAnswers.push_back(true);
    // The trailing slash must not change the relative paths: the outputs land in the same
    // subfolders as before and only get the next number.
    Drop(*form, {W("trip") + u'/'});  // as some file managers give a folder
    test::WaitForBatch(*form);
    // Made writable again before the comparisons, because a failing one leaves the function at
    // once and the temporary folder could then not be emptied.
    for (const QString& folder : {W("trip/day 2/evening"), W("trip/day 2"), W("trip"), W("loose")})
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(FilesBelow(W("trip")), before);
    // The subfolders are rebuilt below the output folder, and the loose file goes to its top. The
    // first b-scene.jpg has no number, since its source lies in another folder; the second drop
    // adds the ones with [1].
    QCOMPARE(FilesBelow(W("out")),
             (QStringList{"a-small.jpg", "a-small[1].jpg", "day 2/b-scene.jpg", "day 2/b-scene[1].jpg",
                          "day 2/evening/c-small.jpg", "day 2/evening/c-small[1].jpg", "e-small.jpg"}));
    // The same bytes as beside the source.
    const FileResult beside = ProcessFile(ToPath(Place("beside", {"b-scene.jpg"})[0]), 500, 90);
    QCOMPARE(ReadAll(W("out/day 2/b-scene.jpg")), ReadAll(PathText(beside.written)));

    // Beside the source again; an output folder that is gone refuses the drop.
    QTest::mouseClick(form->OptionsButton, Qt::LeftButton);
    QTest::mouseClick(options->BesideTheSource, Qt::LeftButton);
    QCOMPARE(options->OutputFolder->text(), QStringLiteral("Beside the source"));
    // No value, as opposed to an empty path, means beside the source.
    QCOMPARE(form->SettingsIni()->OutputFolder(), std::nullopt);
    // The folder is never made. Writing the setting directly gives the state of an output folder
    // that was removed after it had been chosen.
    form->SettingsIni()->WriteOutputFolder(ToPath(W("gone")));
    Drop(*form, loose);
    QCOMPARE(dialogs_.errors,
             QStringList{"The output folder " + W("gone") + " does not exist; choose another under Options."});
    dialogs_.errors.clear();
    // The refused drop converts nothing; it does not fall back to writing beside the source.
    QCOMPARE(FilesBelow(W("loose")), QStringList{"e-small.png"});
}

void BatchListTest::aSecondFolderDropTakesNoOutputsAndSkipsWhatWasConverted() {
    Place("trip", {"a-small.png", "day 2/b-scene.jpg"});
    const auto dropTrip = [this](TForm1& form) {
        dialogs_.confirmAsked.clear();
        // One answer for each drop: a second question would find none, and a missing one would
        // leave the answer over for cleanup to report.
        dialogs_.confirmAnswers.push_back(true);
        Drop(form, {W("trip")});
        // The outputs already there are no sources: two files each time.
        QCOMPARE(dialogs_.confirmAsked,
                 QStringList{"Convert the 2 image files in " + W("trip") + " and its subfolders?"});
        test::WaitForBatch(form);
    };
    {
        auto form = Start();
        dropTrip(*form);
        dropTrip(*form);
        QStringList results;
        for (const QStringList& row : Rows(*form)) results << row[1];
        // The rows are those of the second drop alone. a-small.jpg was written by the first, so
        // a-small[1].jpg follows; b-scene starts at [1] because of its JPEG source, so it is now
        // at [2].
        QCOMPARE(results, (QStringList{"written: a-small[1].jpg; larger than its source", "written: b-scene[2].jpg"}));
    }
    const QStringList twice{"a-small.jpg",       "a-small.png",          "a-small[1].jpg",
                            "day 2/b-scene.jpg", "day 2/b-scene[1].jpg", "day 2/b-scene[2].jpg"};
    QCOMPARE(FilesBelow(W("trip")), twice);

    // With "Skip files converted before" a third drop writes nothing.
    SettingsFile settings(settings_.toStdString());
    CompressRules rules = settings.Rules();
    rules.skipConverted = true;
    settings.WriteRules(rules);
    QVERIFY(settings.UpdateFile());
    auto form = Start();
    dropTrip(*form);
    QStringList results;
    for (const QStringList& row : Rows(*form)) results << row[1];
    QCOMPARE(results, (QStringList{"skipped: already converted", "skipped: already converted"}));
    // With nothing written there are no sizes to compare, so the line ends without a percentage.
    QCOMPARE(Summary(*form), QStringLiteral("0 written, 0 failed, 2 skipped"));
    QCOMPARE(FilesBelow(W("trip")), twice);
}

void BatchListTest::summaryLine_data() {
    // A fifth number follows these four: how many outputs are larger than their source.
    QTest::addColumn<QList<int>>("counts");  // written, failed, skipped, cancelled
    QTest::addColumn<qint64>("in");
    QTest::addColumn<qint64>("out");
    QTest::addColumn<QString>("line");
    // 1 - 54000 / 1000000 gives 94.6 %. The failed count is shown even when it is 0, whereas
    // skipped, cancelled and larger are left out at 0.
    QTest::newRow("the usual") << QList<int>{30, 2, 0, 0, 0} << qint64{1000000} << qint64{54000}
                               << "30 written, 2 failed, 94.6 % smaller";
    QTest::newRow("skipped and cancelled") << QList<int>{3, 0, 1, 6, 0} << qint64{4000} << qint64{1000}
                                           << "3 written, 0 failed, 1 skipped, 6 cancelled, 75.0 % smaller";
    // 1234 against 1000 is 23.4 % more, so the word changes to "larger" and the number stays
    // positive.
    QTest::newRow("larger") << QList<int>{1, 0, 0, 0, 1} << qint64{1000} << qint64{1234}
                            << "1 written, 0 failed, 23.4 % larger, 1 larger than their source";
    QTest::newRow("smaller in all, two grew") << QList<int>{29, 0, 0, 0, 2} << qint64{1000000} << qint64{78000}
                                              << "29 written, 0 failed, 92.2 % smaller, 2 larger than their source";
    // Equal sizes count as smaller by 0.0 %, not as larger.
    QTest::newRow("the same size") << QList<int>{1, 0, 0, 0, 0} << qint64{1000} << qint64{1000}
                                   << "1 written, 0 failed, 0.0 % smaller";
    // The source total is 0 here, so a percentage would mean dividing by zero; it is left out.
    QTest::newRow("nothing written") << QList<int>{0, 3, 0, 0, 0} << qint64{0} << qint64{0} << "0 written, 3 failed";
}

void BatchListTest::summaryLine() {
    QFETCH(QList<int>, counts);
    QFETCH(qint64, in);
    QFETCH(qint64, out);
    QFETCH(QString, line);
    // A function and not a stored text, because the result depends on the default locale at the
    // time of the call.
    const auto summary = [&] {
        return BatchSummaryText(counts[0], counts[1], counts[2], counts[3], static_cast<unsigned long long>(in),
                                static_cast<unsigned long long>(out), counts[4]);
    };
    QCOMPARE(summary(), line);
    // The user's decimal separator, as in the window's Kb figures.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString german = summary();
    // Put back before the comparison, so that a failure does not leave German numbers to the tests
    // that follow.
    QLocale::setDefault(before);
    // The only point in a line is the decimal one, so replacing it gives the German text: 94.6
    // becomes 94,6. The line without a percentage stays as it is.
    QCOMPARE(german, QString(line).replace(u'.', u','));
}

// Provides main with a QApplication, which the widgets need. The moc include after it is required
// because a class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_MAIN(BatchListTest)
#include "batch_list_test.moc"
