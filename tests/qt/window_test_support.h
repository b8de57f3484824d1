// What the Qt tests of the main window share: a double for its message boxes
// and file dialogs, the window's start, and reading back files and the view.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <Qt>

#include <deque>
#include <memory>
#include <optional>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "controls/spin_edit.h"
#include "jpeg/jpeg_image.h"

namespace tamblor::test {

// Answers the dialogs from queues and records what was shown and asked. An
// empty queue answers as a user who cancels (and replaces nothing).
class ScriptedDialogs : public TDialogs {
  public:
    QStringList errors;            // ShowError's texts
    QStringList messages;          // ShowMessage's texts
    QStringList shown;             // both, in the order shown
    QList<QStringList> saveAsked;  // {folder, file name}
    QStringList saveFilters;       // the filter of each save dialog, and its suffix after a bar
    std::deque<std::optional<QString>> saveAnswers;
    QStringList replaceAsked;
    std::deque<bool> replaceAnswers;
    QList<QStringList> openAsked;  // {folder, filters...}
    std::deque<std::optional<QString>> openAnswers;
    QStringList confirmAsked;  // Confirm's questions
    std::deque<bool> confirmAnswers;
    QStringList folderAsked;  // AskFolder's starting folders
    std::deque<std::optional<QString>> folderAnswers;

    void ShowError(QWidget* parent, const QString& text) override;
    void ShowMessage(QWidget* parent, const QString& text) override;
    std::optional<QString> AskSaveFileName(QWidget* parent, const QString& folder, const QString& fileName,
                                           const SaveFileType& type) override;
    bool ConfirmReplace(QWidget* parent, const QString& path) override;
    std::optional<QString> AskOpenFileName(QWidget* parent, const QString& folder, const QStringList& filters) override;
    bool Confirm(QWidget* parent, const QString& text) override;
    std::optional<QString> AskFolder(QWidget* parent, const QString& folder) override;
    // Forgets what was recorded and the answers left.
    void Reset() { *this = ScriptedDialogs(); }
};

// HOME, XDG_DATA_HOME and XDG_CONFIG_HOME of this test program in `folder`
// (the last two in its data and config folders), so that nothing the window
// writes there reaches the user's own.
void UseHomeFolder(const QString& folder);

// A settings file in `folder` that no window of this test program has used
// yet: settings1.dat, settings2.dat, ...
QString NewSettingsPath(const QString& folder);

// The main window started as the program starts it: `arguments` as its
// command line, its dialogs answered by `dialogs`, its settings in
// `settingsPath`. Placed at `position` when one is given, shown, exposed (a
// warning when it is not), and the events of its start processed.
std::unique_ptr<TForm1> StartWindow(TDialogs& dialogs, const QStringList& arguments, const QString& settingsPath,
                                    std::optional<QPoint> position = std::nullopt);

// Waits until AUTO's batch has no file left to convert; one still running
// after `timeoutMs` fails the test.
void WaitForBatch(TForm1& form, int timeoutMs = 60000);

// A key as the keyboard delivers it: to the control that has the focus when
// it is in the window, else to the window.
void Press(TForm1& form, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A number box's text set as if typed, not yet read by the window.
void SetSpin(TSpinEdit* spin, const QString& text);
void SetSpin(TSpinEdit* spin, int value);

// A whole file ("" when it cannot be read).
QByteArray ReadAll(const QString& path);
// Writes a whole file; a failure fails the test.
void WriteAll(const QString& path, const QByteArray& bytes);

// "%.2f" of a byte count in Kb with `separator` as the decimal point,
// written independently of the window's code.
QString Kb(qint64 bytes, QChar separator = u'.');

// The JPEG image the view shows.
TJPEGImage& ViewJPEG(TForm1& form);
// The length of the JPEG stream the view's image saves.
qint64 ViewStreamLength(TForm1& form);
// The decoded pixels of the view's image.
QImage ViewPixels(TForm1& form);

}  // namespace tamblor::test
