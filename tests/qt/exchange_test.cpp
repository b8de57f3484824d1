// The clipboard exchange, the file drop target, the clipboard watcher and the
// SendTo desktop entry, with the in-process clipboard of the offscreen platform.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include "app/sendto_link.h"
#include "controls/clipboard_watcher.h"
#include "controls/clipboard.h"
#include "controls/drop_target.h"

using namespace tamblor;

namespace {

// Binds to the application's one clipboard object, which exists once the application object does;
// QTEST_MAIN creates that before a slot runs. The tests share this clipboard, so whatever one
// leaves there is still present for the next.
QClipboard& Clipboard() { return *QGuiApplication::clipboard(); }

void PutText(const QString& text) { Clipboard().setText(text); }

// Writes the bytes unparsed, so a case can hold comment lines, foreign hosts, mixed line ends or
// nothing. The clipboard takes ownership of the QMimeData, which is why it is never deleted here.
void PutUriList(const QByteArray& list) {
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), list);
    Clipboard().setMimeData(data);
}

QImage SolidImage(QRgb color) {
    // A new QImage of a given size has uninitialised pixels, so the fill is what makes two calls
    // with the same colour compare equal.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// 3 x 2 pixels, each a different colour (8-bit: a different gray level).
Bitmap SampleBitmap(PixelFormat format) {
    // The running number i goes from 0 to 5. In 8-bit format the pixels get 0, 40, 80 up to 200,
    // which are palette entries; in the others i = 5 gives RGB(200, 105, 35). Each factor keeps
    // its channel within 0 to 255.
    Bitmap bitmap(3, 2, format);
    if (format == PixelFormat::pf8bit) bitmap.SetPalette(MakeGrayPalette(256));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const int i = y * 3 + x;
            bitmap.SetPixel(x, y, format == PixelFormat::pf8bit ? i * 40 : RGB(i * 40, 255 - i * 30, 7 * i));
        }
    return bitmap;
}

// Turns a thrown error into text that QCOMPARE can check. An empty result means that the action
// returned normally, so comparing with a message also fails when nothing was thrown. An exception
// not derived from std::exception passes through.
QString ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

struct DropRecorder {
    int calls = 0;
    QStringList names;
    Qt::DropAction effect = Qt::IgnoreAction;
    // The handler captures this recorder by address, so the recorder must stay in place and alive
    // as long as the target can still deliver. The names are copied during the call because a
    // drop's list is emptied once the handler has returned.
    void Attach(TDropFileTarget& target) {
        target.OnDrop = [this](TDropFileTarget* sender) {
            ++calls;
            names = sender->FileNames();
            effect = sender->Effect();
        };
    }
};

// Qt delivers a drop to the widget that accepted the drag's entry, as a real drag does.
bool SendDrop(QWidget* receiver, const QMimeData& data, Qt::DropActions actions = Qt::CopyAction,
              Qt::KeyboardModifiers keys = Qt::NoModifier, Qt::DropAction* result = nullptr) {
    // Both events are sent synchronously, so the handler has run by the time this returns. The
    // drop is sent even when the entry was refused, which lets a caller prove that refused data is
    // not delivered after all.
    QDragEnterEvent enter(QPoint(1, 1), actions, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(receiver, &enter);
    QDropEvent drop(QPointF(1, 1), actions, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(receiver, &drop);
    // Read after delivery, so it holds the action the receiver settled on and not the one
    // proposed.
    if (result) *result = drop.dropAction();
    return drop.isAccepted();
}

}  // namespace

// Lets a PixelFormat travel in a QVariant, which the data table and QFETCH below need. The macro
// specialises a Qt template, so it has to stand outside every namespace and ahead of the first
// use.
Q_DECLARE_METATYPE(tamblor::PixelFormat)

class ExchangeTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test runs the slots in the order of declaration. A slot with a partner of the same name
    // ending in _data runs once for each row of that partner's table, and the partner itself is
    // not run as a test.
    void bitmapRoundTrip_data();
    void bitmapRoundTrip();
    void imageWithAlphaComesInOverWhite();
    void nothingToReadIsUnsupportedFormat();
    void fileListOutAndIn();
    void uriListParsing();
    void clipboardPasteDeliversAsDrop();
    void dragEffects_data();
    void dragEffects();
    void dropDeliversNamesOnce();
    void dropOnChildReachesTarget();
    void failingDropHandlerIsAbsorbed();
    void clipNoteReportsEachContentOnce();
    void clipNoteIgnoresOwnCopyAndInactiveChanges();
    void sendToEntryLifecycle();
    void execQuoting_data();
    void execQuoting();
    void sendToUnwritableFolder();
};

void ExchangeTest::bitmapRoundTrip_data() {
    QTest::addColumn<PixelFormat>("format");
    QTest::newRow("8-bit gray palette") << PixelFormat::pf8bit;
    QTest::newRow("24-bit") << PixelFormat::pf24bit;
    QTest::newRow("32-bit") << PixelFormat::pf32bit;
}

void ExchangeTest::bitmapRoundTrip() {
    QFETCH(PixelFormat, format);
    // The source is kept for the whole test, as the pixels read back are compared with it at the
    // end.
    const Bitmap source = SampleBitmap(format);
    PutBitmapOnClipboard(source);

    QVERIFY(ClipboardHasBitmap());
    QVERIFY(!ClipboardHasFileList());
    const QImage offered = Clipboard().image();
    if (format == PixelFormat::pf8bit) {
        // The palette travels with the picture.
        QCOMPARE(offered.format(), QImage::Format_Indexed8);
        // 80 is the entry SampleBitmap() stores at x = 2, y = 0. Its colour must still be gray 80,
        // which shows that the table was handed over in its original order.
        QCOMPARE(offered.color(80), qRgb(80, 80, 80));
    }
    const Bitmap back = ReadClipboardBitmap();
    // Reading gives 32 bits whatever depth was put, so the pixels are compared as colours and not
    // as stored bytes: entry 40 of the 8-bit source has to match RGB(40, 40, 40).
    QCOMPARE(back.GetPixelFormat(), PixelFormat::pf32bit);
    QCOMPARE(back.Width(), 3);
    QCOMPARE(back.Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) QCOMPARE(back.Pixel(x, y), source.Pixel(x, y));
}

void ExchangeTest::imageWithAlphaComesInOverWhite() {
    QImage image(2, 1, QImage::Format_ARGB32);
    // A fully transparent black pixel: if the alpha were just dropped it would come in as black,
    // so the white expected below proves the blending. The opaque neighbour must keep its exact
    // colour.
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));
    image.setPixel(1, 0, qRgba(10, 20, 30, 255));
    Clipboard().setImage(image);
    const Bitmap back = ReadClipboardBitmap();
    QCOMPARE(back.Pixel(0, 0), clWhite);
    QCOMPARE(back.Pixel(1, 0), RGB(10, 20, 30));
}

void ExchangeTest::nothingToReadIsUnsupportedFormat() {
    // An empty clipboard and one that holds something unusable must behave alike, both in the two
    // queries and in the error raised by the read.
    for (const auto& fill :
         std::vector<std::function<void()>>{[] { Clipboard().clear(); }, [] { PutText(QStringLiteral("hello")); }}) {
        fill();
        QVERIFY(!ClipboardHasBitmap());
        QVERIFY(!ClipboardHasFileList());
        QCOMPARE(ErrorOf([] { ReadClipboardBitmap(); }), QStringLiteral("Unsupported clipboard format"));
    }
}

void ExchangeTest::fileListOutAndIn() {
    // The list is unsorted and has a duplicate, so sorting or merging would show. The space, the
    // umlaut and the # need percent-encoding in a URL; an unencoded # would start a fragment and
    // cut the name off after the ä.
    const QStringList paths{QStringLiteral("/tmp/b.jpg"), QStringLiteral("/tmp/a b/ä#1.png"),
                            QStringLiteral("/tmp/b.jpg")};
    PutFileListOnClipboard(paths);
    QVERIFY(ClipboardHasFileList());
    QVERIFY(!ClipboardHasBitmap());
    QCOMPARE(FileNamesFromMimeData(Clipboard().mimeData()), paths);
}

void ExchangeTest::uriListParsing() {
    // One raw list with the names expected from it and whether it counts as a file list. The two
    // expectations are separate because a list can yield names and still not count.
    struct Case {
        const char* list;
        QStringList names;
        bool isFileList;
    };
    const QString host = QSysInfo::machineHostName();
    // The first list has five lines but gives four names: the comment line gives none, while the
    // web link and the file on a foreign host each keep their place as an empty name. So an index
    // in the result matches the position among the URLs. %20 is decoded to a space, localhost
    // counts as this machine, and both CR LF and a lone LF end a line.
    const Case cases[] = {
        {"file:///tmp/a.png\r\nhttp://example.com/b.png\r\n# comment\r\nfile://localhost/tmp/c%20d.gif\r\n"
         "file://elsewhere.invalid/tmp/e.png\n",
         {"/tmp/a.png", "", "/tmp/c d.gif", ""},
         true},
        {"https://example.com/x.jpg\n", {""}, false},
        {"", {}, false},
        {"file:///tmp/z.png", {"/tmp/z.png"}, true},
    };
    for (const Case& c : cases) {
        PutUriList(c.list);
        QCOMPARE(FileNamesFromMimeData(Clipboard().mimeData()), c.names);
        // The web link alone yields one empty name, yet this must be false: a list counts once at
        // least one of its entries is a local file.
        QCOMPARE(ClipboardHasFileList(), c.isFileList);
    }
    if (!host.isEmpty()) {
        PutUriList(("file://" + host + "/tmp/own.png").toUtf8());
        QCOMPARE(FileNamesFromMimeData(Clipboard().mimeData()), QStringList{"/tmp/own.png"});
    }
}

void ExchangeTest::clipboardPasteDeliversAsDrop() {
    QWidget window;
    TDropFileTarget target(&window);
    DropRecorder recorder;
    recorder.Attach(target);

    // The names are in descending order, so a target that sorted them would fail the comparison
    // below.
    PutFileListOnClipboard({"/tmp/2.png", "/tmp/1.png"});
    QCOMPARE(target.ClipboardPaste(), Qt::CopyAction);
    QCOMPARE(recorder.calls, 1);
    QCOMPARE(recorder.names, (QStringList{"/tmp/2.png", "/tmp/1.png"}));
    QCOMPARE(recorder.effect, Qt::CopyAction);
    QCOMPARE(target.FileNames().size(), 2);  // stays filled after a paste

    // An empty list, or no list at all: the handler still runs, with nothing.
    for (const auto& fill :
         std::vector<std::function<void()>>{[] { PutUriList(""); }, [] { PutText(QStringLiteral("x")); }}) {
        fill();
        // The returned action and the effect seen by the handler both say that nothing was taken.
        // The names must be empty as well, which shows that the two files of the first paste were
        // replaced and not kept.
        QCOMPARE(target.ClipboardPaste(), Qt::IgnoreAction);
        QVERIFY(recorder.names.isEmpty());
        QCOMPARE(recorder.effect, Qt::IgnoreAction);
    }
    // One call came from the file list and one from each of the two fillings without files.
    QCOMPARE(recorder.calls, 3);
}

void ExchangeTest::dragEffects_data() {
    // The flags go through the table as plain ints, which need no metatype declaration, and are
    // turned back into Qt flags in the test.
    QTest::addColumn<int>("sourceActions");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("effect");
    const int all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QTest::newRow("plain") << all << int(Qt::NoModifier) << int(Qt::CopyAction);
    // Taken together the rows give this rule: Shift with Control picks a link if the source offers
    // one; otherwise a copy is taken if offered, then a link. A move is never chosen, not even
    // when Shift asks for it or the source offers nothing else.
    QTest::newRow("shift: no move") << all << int(Qt::ShiftModifier) << int(Qt::CopyAction);
    QTest::newRow("control") << all << int(Qt::ControlModifier) << int(Qt::CopyAction);
    QTest::newRow("shift+control") << all << int(Qt::ShiftModifier | Qt::ControlModifier) << int(Qt::LinkAction);
    QTest::newRow("shift+control, no link")
        << int(Qt::CopyAction | Qt::MoveAction) << int(Qt::ShiftModifier | Qt::ControlModifier) << int(Qt::CopyAction);
    QTest::newRow("link only") << int(Qt::LinkAction) << int(Qt::NoModifier) << int(Qt::LinkAction);
    QTest::newRow("move only: refused") << int(Qt::MoveAction) << int(Qt::NoModifier) << int(Qt::IgnoreAction);
}

void ExchangeTest::dragEffects() {
    QFETCH(int, sourceActions);
    QFETCH(int, modifiers);
    QFETCH(int, effect);
    QWidget window;
    TDropFileTarget target(&window);
    // The window was created without accepting drops, so it is the target's constructor that
    // switched this on.
    QVERIFY(window.acceptDrops());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.png")});
    const auto actions = Qt::DropActions(sourceActions);
    const auto keys = Qt::KeyboardModifiers(modifiers);

    QDragEnterEvent enter(QPoint(5, 5), actions, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(&window, &enter);
    // Entry and movement are tested apart, as Qt asks again on each move and an answer given on
    // entry does not settle it. IgnoreAction as the expected effect stands for a refusal.
    QCOMPARE(enter.isAccepted(), effect != Qt::IgnoreAction);
    if (enter.isAccepted()) QCOMPARE(int(enter.dropAction()), effect);

    QDragMoveEvent move(QPoint(6, 6), actions, &data, Qt::LeftButton, keys);
    QApplication::sendEvent(&window, &move);
    QCOMPARE(move.isAccepted(), effect != Qt::IgnoreAction);

    // The recorder is attached after the separate entry and move, and SendDrop() sends an entry of
    // its own, so the count below belongs to one complete drag.
    DropRecorder recorder;
    recorder.Attach(target);
    Qt::DropAction result = Qt::IgnoreAction;
    const bool accepted = SendDrop(&window, data, actions, keys, &result);
    QCOMPARE(recorder.calls, effect != Qt::IgnoreAction ? 1 : 0);
    // For a refused drag the missing handler call is what counts; the action left in the event is
    // not checked.
    if (effect != Qt::IgnoreAction) {
        QVERIFY(accepted);
        QCOMPARE(int(result), effect);
        // The handler has to see the same effect that the drag source gets back, since a source
        // may act on it.
        QCOMPARE(int(recorder.effect), effect);
    }
}

void ExchangeTest::dropDeliversNamesOnce() {
    QWidget window;
    TDropFileTarget target(&window);
    DropRecorder recorder;
    recorder.Attach(target);

    QMimeData data;
    // Four URLs must give four names. The duplicate stays, and the web link becomes an empty name
    // in third place.
    data.setUrls({QUrl::fromLocalFile("/tmp/z.png"), QUrl::fromLocalFile("/tmp/a.png"),
                  QUrl(QStringLiteral("https://example.com/x.png")), QUrl::fromLocalFile("/tmp/z.png")});
    QVERIFY(SendDrop(&window, data));
    QCOMPARE(recorder.calls, 1);
    QCOMPARE(recorder.names, (QStringList{"/tmp/z.png", "/tmp/a.png", "", "/tmp/z.png"}));
    QVERIFY(target.FileNames().isEmpty());  // valid only inside the handler

    // Data without a file list is refused at the door and never delivered.
    QMimeData text;
    // The text looks like a path, but it is offered as plain text and not as a URL list, so it
    // must not be taken for a file.
    text.setText(QStringLiteral("/tmp/a.png"));
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(!enter.isAccepted());
    QVERIFY(!SendDrop(&window, text));
    QCOMPARE(recorder.calls, 1);
}

void ExchangeTest::dropOnChildReachesTarget() {
    QWidget window;
    // The panel exists before the target is made and the line edit is added to it afterwards, so
    // the test covers children present at construction as well as later ones.
    auto* panel = new QWidget(&window);
    TDropFileTarget target(&window);
    DropRecorder recorder;
    recorder.Attach(target);
    // A control that takes text drops itself, added after the target.
    auto* edit = new QLineEdit(panel);
    window.show();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.png")});
    // The text makes the data acceptable to a QLineEdit, which would insert it if it handled the
    // drop itself. The empty edit at the end proves that the target got there first.
    data.setText(QStringLiteral("/tmp/a.png"));
    QVERIFY(SendDrop(panel, data));
    QVERIFY(SendDrop(edit, data));
    // Two drops, two calls: an event sent to a child is not delivered a second time for its
    // parent.
    QCOMPARE(recorder.calls, 2);
    QCOMPARE(recorder.names, QStringList{"/tmp/a.png"});
    QVERIFY(edit->text().isEmpty());
}

void ExchangeTest::failingDropHandlerIsAbsorbed() {
    QWidget window;
    TDropFileTarget target(&window);
    // This is thrown from inside event delivery, and Qt does not support exceptions passing
    // through its event loop. The target therefore has to catch it and report the drop as not
    // accepted.
    target.OnDrop = [](TDropFileTarget*) { throw Exception("broken"); };
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.png")});
    // Starts as a copy so that the IgnoreAction expected below can only come from the drop itself.
    Qt::DropAction result = Qt::CopyAction;
    QVERIFY(!SendDrop(&window, data, Qt::CopyAction, Qt::NoModifier, &result));
    QCOMPARE(result, Qt::IgnoreAction);
    // The list is emptied on the failing path too, so no names outlive the handler.
    QVERIFY(target.FileNames().isEmpty());

    // In a paste the handler's error reaches the caller.
    PutFileListOnClipboard({"/tmp/a.png"});
    // A paste is an ordinary call with no event delivery in between, so here the exception can
    // travel up with its message intact.
    QCOMPARE(ErrorOf([&] { target.ClipboardPaste(); }), QStringLiteral("broken"));
}

void ExchangeTest::clipNoteReportsEachContentOnce() {
    QObject owner;
    auto* note = new TClipNote(&owner);
    int reports = 0;
    note->OnClipboardChange = [&](TClipNote* sender) {
        // A failed comparison returns from this lambda alone and skips the count, so the test goes
        // on and the totals below fail as well.
        QCOMPARE(sender, note);
        ++reports;
    };
    // Starts from an empty clipboard, so the first picture is new whatever an earlier test left
    // behind.
    Clipboard().clear();
    note->SetActive(true);
    QCOMPARE(reports, 0);  // switching on reports nothing

    Clipboard().setImage(SolidImage(qRgb(1, 2, 3)));
    QCOMPARE(reports, 1);
    // The same picture announced again (a clipboard manager taking it over, in
    // another pixel format) is not new.
    Clipboard().setImage(SolidImage(qRgb(1, 2, 3)).convertToFormat(QImage::Format_RGB888));
    // Announces a change while the content stays the same, so a count based on signals and not on
    // content would rise here.
    emit Clipboard().dataChanged();
    QCOMPARE(reports, 1);
    // The owner exits (the clipboard is empty for a moment), then a manager offers it.
    Clipboard().clear();
    // The emptying in between must neither be reported nor make the watcher forget the picture it
    // last saw.
    Clipboard().setImage(SolidImage(qRgb(1, 2, 3)));
    QCOMPARE(reports, 1);

    // One step in one colour channel is enough to be new, so the comparison has to cover the pixel
    // values and not just the size.
    Clipboard().setImage(SolidImage(qRgb(1, 2, 4)));  // e.g. the Ctrl+C capture
    QCOMPARE(reports, 2);
    PutFileListOnClipboard({"/tmp/a.png"});
    // The repeated list adds nothing: two puts raise the count from 2 to 3. The longer list after
    // it counts as new.
    PutFileListOnClipboard({"/tmp/a.png"});
    QCOMPARE(reports, 3);
    PutFileListOnClipboard({"/tmp/a.png", "/tmp/b.png"});
    QCOMPARE(reports, 4);
    PutText(QStringLiteral("text"));  // reported; the window decides to ignore it
    QCOMPARE(reports, 5);
    // The comparison is with the last content and not with everything seen so far, so a picture
    // that returns after other content is reported again.
    Clipboard().setImage(SolidImage(qRgb(1, 2, 4)));  // back to an earlier picture: a change
    QCOMPARE(reports, 6);

    note->OnClipboardChange = nullptr;  // active without a handler: nothing is called
    Clipboard().setImage(SolidImage(qRgb(9, 9, 9)));
}

void ExchangeTest::clipNoteIgnoresOwnCopyAndInactiveChanges() {
    QObject owner;
    TClipNote* note = new TClipNote(&owner);
    int reports = 0;
    note->OnClipboardChange = [&](TClipNote*) { ++reports; };

    // Changes while inactive are never reported, not even when re-announced later.
    Clipboard().setImage(SolidImage(qRgb(5, 5, 5)));
    QCOMPARE(reports, 0);
    // Switching on takes note of what is on the clipboard at that moment. Without this the bare
    // announcement that follows would report the picture put there while the watcher was off.
    note->SetActive(true);
    emit Clipboard().dataChanged();
    QCOMPARE(reports, 0);

    // The window's Copy: off, write, on again.
    note->SetActive(false);
    // Written while the watcher is off and noted when it is switched on again, so the same bitmap
    // put once more later is recognised and stays unreported.
    PutBitmapOnClipboard(SampleBitmap(PixelFormat::pf8bit));
    note->SetActive(true);
    QCOMPARE(reports, 0);
    PutBitmapOnClipboard(SampleBitmap(PixelFormat::pf8bit));  // taken over by a manager
    QCOMPARE(reports, 0);

    Clipboard().setImage(SolidImage(qRgb(6, 6, 6)));  // an outside copy
    QCOMPARE(reports, 1);
}

void ExchangeTest::sendToEntryLifecycle() {
    QTemporaryDir data;
    QVERIFY(data.isValid());
    // Redirects the entry into the scratch folder, so the test never touches the user's real menu
    // entries. The variable holds for the whole process and is removed at the end.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QString entry = data.path() + "/applications/the-image-tamblor.desktop";
    QCOMPARE(QString::fromStdString(SendToEntryPath().string()), entry);
    QVERIFY(!SendToEntryExists());
    QVERIFY(!QFile::exists(data.path() + "/applications"));  // asking creates nothing

    // The path has a space, an apostrophe and double quotes, the characters most likely to break a
    // quoted command line.
    const QString exe = "/opt/my apps/it's \"new\"/tamblor";
    CreateSendToEntry(exe);
    QVERIFY(SendToEntryExists());
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.startsWith("[Desktop Entry]\n"), qPrintable(text));
    const QStringList lines = text.split('\n');
    QVERIFY(lines.contains("Name=The Image Tamblor"));
    QVERIFY(lines.contains("Type=Application"));
    // In the file each inner double quote is preceded by two backslashes: one from quoting the
    // argument and one more because a desktop entry escapes backslashes in string values. The
    // space and the apostrophe need no escape inside the quotes.
    QVERIFY(lines.contains("Exec=\"/opt/my apps/it's \\\\\"new\\\\\"/tamblor\" %F"));
    // The MIME types of the package's own desktop entry (kept in step with the
    // shared MIME database by the packaging test), the newer readers' included.
    QFile packaged(QStringLiteral(TAMBLOR_SOURCE_DIR "/packaging/org.tamblor.ImageTamblor.desktop"));
    QVERIFY(packaged.open(QIODevice::ReadOnly));
    const QStringList packagedLines = QString::fromUtf8(packaged.readAll()).split('\n');
    const QStringList mimeLines = lines.filter(QRegularExpression("^MimeType="));
    QCOMPARE(mimeLines, packagedLines.filter(QRegularExpression("^MimeType=")));
    // Each type is searched with its closing semicolon, so a longer name with the same beginning
    // cannot pass for it. value(0) gives an empty string if the line is missing, which fails the
    // check without an invalid access.
    for (const char* type :
         {"image/jpeg;", "image/png;", "image/gif;", "image/tiff;", "image/x-tga;", "image/x-portable-pixmap;",
          "image/jp2;", "image/heif;", "image/avif;", "image/webp;", "image/jxl;"})
        QVERIFY2(mimeLines.value(0).contains(type), type);
    // Hidden files are counted too, so a temporary file left behind by the writing would show up.
    QCOMPARE(QDir(data.path() + "/applications").entryList(QDir::Files | QDir::Hidden).size(), 1);

    CreateSendToEntry("/usr/bin/tamblor");  // replaces the earlier entry
    // Closed and opened again so that the text is read from the start of whatever file now has
    // this name.
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(file.readAll()).contains("Exec=\"/usr/bin/tamblor\" %F\n"));

    RemoveSendToEntry();
    QVERIFY(!SendToEntryExists());
    // An exception here would fail the test, so a missing entry has to be accepted quietly.
    RemoveSendToEntry();  // already gone: nothing to do

    // A relative XDG_DATA_HOME is ignored in favour of ~/.local/share.
    QTemporaryDir home;
    // Both variables affect the whole process, so HOME is kept here and put back below for the
    // tests that follow.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", "relative/share");
    QCOMPARE(QString::fromStdString(SendToEntryPath().string()),
             home.path() + "/.local/share/applications/the-image-tamblor.desktop");
    qputenv("HOME", oldHome);
    qunsetenv("XDG_DATA_HOME");
}

void ExchangeTest::execQuoting_data() {
    // The expected text is the result of two layers. Argument quoting puts a backslash before a
    // double quote, backslash, dollar or backtick; the desktop file's string escaping then doubles
    // every backslash. The outer quotes are added even where a path does not need them.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/usr/bin/tamblor"
                           << "\"/usr/bin/tamblor\"";
    QTest::newRow("space, quote") << "/a b/\"q\""
                                  << "\"/a b/\\\\\"q\\\\\"\"";
    // The single backslash becomes two by quoting and four by the string escaping.
    QTest::newRow("backslash") << "/a\\b"
                               << "\"/a\\\\\\\\b\"";
    // The dollar and the backticks each get two backslashes in front. The percent sign is doubled
    // instead, since a single one would start a field code such as %F.
    QTest::newRow("dollar, backtick, percent") << "/a$HOME/`x`/100%"
                                               << "\"/a\\\\$HOME/\\\\`x\\\\`/100%%\"";
    QTest::newRow("non-ASCII") << "/home/zoë/t"
                               << "\"/home/zoë/t\"";
}

void ExchangeTest::execQuoting() {
    QFETCH(QString, path);
    QFETCH(QString, exec);
    // toStdString() and fromStdString() both use UTF-8, so the non-ASCII row passes through
    // without loss.
    QCOMPARE(QString::fromStdString(QuoteExecArgument(path.toStdString())), exec);
}

void ExchangeTest::sendToUnwritableFolder() {
    QTemporaryDir scratch;
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    // Lists hidden entries as well, so a leftover temporary file with a leading dot cannot escape
    // the checks below.
    const auto entriesOf = [](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    // Creates an empty file; the QFile closes it when it goes out of scope.
    const auto makeFile = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };

    // The data folder is a file: no applications folder can be made in it.
    QVERIFY(makeFile(scratch.path() + "/plain"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.path() + "/plain"));
    QString error = ErrorOf([] { CreateSendToEntry("/usr/bin/tamblor"); });
    // Compared up to the colon, because the reason after it comes from the system and its wording
    // can vary.
    QVERIFY2(
        error.startsWith("Cannot create the folder " + scratch.path() + "/plain/applications for the SendTo link: "),
        qPrintable(error));
    QVERIFY(!SendToEntryExists());

    // The applications folder exists but is not writable.
    QVERIFY(QDir(scratch.path()).mkpath("data/applications"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.path() + "/data"));
    const QByteArray applications = QFile::encodeName(scratch.path() + "/data/applications");
    // Permission bits do not hold back root, for whom the write would succeed, so this part is
    // skipped there.
    if (geteuid() != 0) {
        // Mode 0500 leaves reading and entering allowed but forbids creating files in the folder.
        QVERIFY(::chmod(applications.constData(), 0500) == 0);
        // The error is stored first and the mode restored before any check, because a failing
        // check returns at once and would leave a folder that the temporary directory could not
        // clear out.
        error = ErrorOf([] { CreateSendToEntry("/usr/bin/tamblor"); });
        ::chmod(applications.constData(), 0700);
        QVERIFY2(error.startsWith("Cannot write the SendTo link " + scratch.path() +
                                  "/data/applications/the-image-tamblor.desktop: "),
                 qPrintable(error));
        QVERIFY(entriesOf(scratch.path() + "/data/applications").isEmpty());
    }

    // Nothing was written anywhere else: not in the home folder, no stray files.
    QVERIFY(entriesOf(home.path()).isEmpty());
    QCOMPARE(entriesOf(scratch.path()), (QStringList{"data", "plain"}));
    qputenv("HOME", oldHome);
    qunsetenv("XDG_DATA_HOME");
}

// Generates main() with the QApplication that widgets and the clipboard need. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ExchangeTest)
#include "exchange_test.moc"
