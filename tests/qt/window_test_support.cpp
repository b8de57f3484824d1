/*
 * Lets tests run TForm1 windows without a person answering. The recorder notes what each dialog
 * was asked and takes its reply from a queue the test has filled beforehand; an empty queue means
 * cancelled or No. StartWindow gives the recorder to a new form and shows it, and the other
 * helpers then send input to that form or read its picture back.
 */
#include "qt/window_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <utility>

#include "app/auto_batch.h"
#include "controls/bitmap_qimage.h"
#include "graphics/stream.h"

namespace tamblor::test {

namespace {

// The front answer of a queue, taken from it, or `none` when it is empty.
template <typename T>
T Next(std::deque<T>& answers, T none) {
    if (answers.empty()) return none;
    // The parameter doubles as the result: the answer must be moved out before pop_front destroys
    // it.
    none = std::move(answers.front());
    answers.pop_front();
    return none;
}

}  // namespace

void ScriptedDialogs::ShowError(QWidget*, const QString& text) {
    errors << text;
    // Errors and messages also share one list, which keeps the order in which they appeared.
    shown << text;
}

void ScriptedDialogs::ShowMessage(QWidget*, const QString& text) {
    messages << text;
    shown << text;
}

std::optional<QString> ScriptedDialogs::AskSaveFileName(QWidget*, const QString& folder, const QString& fileName,
                                                        const SaveFileType& type) {
    saveAsked << QStringList{folder, fileName};
    saveFilters << type.filter + u'|' + type.suffix;
    return Next(saveAnswers, std::optional<QString>());
}

bool ScriptedDialogs::ConfirmReplace(QWidget*, const QString& path) {
    replaceAsked << path;
    return Next(replaceAnswers, false);
}

std::optional<QString> ScriptedDialogs::AskOpenFileName(QWidget*, const QString& folder, const QStringList& filters) {
    // The folder comes first, then the filters, all in one list per question.
    openAsked << (QStringList{folder} + filters);
    return Next(openAnswers, std::optional<QString>());
}

bool ScriptedDialogs::Confirm(QWidget*, const QString& text) {
    confirmAsked << text;
    return Next(confirmAnswers, false);
}

std::optional<QString> ScriptedDialogs::AskFolder(QWidget*, const QString& folder) {
    folderAsked << folder;
    return Next(folderAnswers, std::optional<QString>());
}

// Events are processed while waiting. On a timeout the macro fails the test but returns only from
// this helper, so the caller goes on.
void WaitForBatch(TForm1& form, int timeoutMs) { QTRY_VERIFY_WITH_TIMEOUT(!form.Batch()->Running(), timeoutMs); }

void UseHomeFolder(const QString& folder) {
    const QDir home(folder);
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
}

QString NewSettingsPath(const QString& folder) {
    // Counts through the whole process: settings1.dat, settings2.dat and so on.
    static int count = 0;
    return QDir(folder).filePath(QStringLiteral("settings%1.dat").arg(++count));
}

std::unique_ptr<TForm1> StartWindow(TDialogs& dialogs, const QStringList& arguments, const QString& settingsPath,
                                    std::optional<QPoint> position) {
    TForm1Options options;
    options.Arguments = arguments;
    // Only the address is passed on, so the recorder must outlive the window.
    options.Dialogs = &dialogs;
    options.SettingsPath = settingsPath;
    auto form = std::make_unique<TForm1>(options);
    if (position) form->move(*position);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) qWarning("window not exposed");
    QCoreApplication::processEvents();
    return form;
}

void Press(TForm1& form, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* focus = QApplication::focusWidget();
    // With several windows open the focus may be in another one; the key then goes to the form
    // itself.
    QTest::keyClick(focus && form.isAncestorOf(focus) ? focus : &form, key, modifiers);
}

// Sets the text past the key handling, so even 9000 gets into the box.
void SetSpin(TSpinEdit* spin, const QString& text) { spin->findChild<QLineEdit*>()->setText(text); }

void SetSpin(TSpinEdit* spin, int value) { SetSpin(spin, QString::number(value)); }

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives the same empty result as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QString Kb(qint64 bytes, QChar separator) {
    // asprintf writes a point in any locale, which is then replaced: 1536 bytes give 1.50 or 1,50.
    return QString::asprintf("%.2f", static_cast<double>(bytes) / 1024.0).replace(u'.', separator);
}

// A picture must be open, as the graphic is dereferenced unchecked.
TJPEGImage& ViewJPEG(TForm1& form) { return dynamic_cast<TJPEGImage&>(*form.Image->GetPicture().GetGraphic()); }

qint64 ViewStreamLength(TForm1& form) {
    MemoryStream stream;
    ViewJPEG(form).SaveToStream(stream);
    return stream.Size();
}

QImage ViewPixels(TForm1& form) {
    return BitmapToQImage(ViewJPEG(form).EnsureBitmap()).convertToFormat(QImage::Format_RGB32);
}

}  // namespace tamblor::test
