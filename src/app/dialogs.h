// The message boxes and the save dialog of the main window, behind a small
// interface so that tests can answer them without a modal loop.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace tamblor {

// The application title: the caption of every message box and of the window
// before an image is shown.
inline const QString kApplicationTitle = QStringLiteral("The Image Tamblor");

// An error's text as the message box shows it: a full stop is added when the
// last character sorts after the full stop (letters and digits do).
QString ErrorMessageText(const QString& text);

// The one file type of a save dialog: its filter ("JPEG Image (*.jpg)") and
// the suffix added to a name typed without one ("jpg").
struct SaveFileType {
    QString filter = QStringLiteral("JPEG Image (*.jpg)");
    QString suffix = QStringLiteral("jpg");
};

class TDialogs {
  public:
    virtual ~TDialogs() = default;
    // An error: application title as caption, error icon, one OK button. The
    // text comes as it is to be shown (ErrorMessageText already applied).
    virtual void ShowError(QWidget* parent, const QString& text) = 0;
    // The program's own message: application title as caption, one OK button.
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
    // The save dialog opened in `folder` with `fileName` proposed, one filter
    // and its default suffix (JPEG: "JPEG Image (*.jpg)", "jpg"). The chosen
    // path, or none when the user cancels.
    virtual std::optional<QString> AskSaveFileName(QWidget* parent, const QString& folder, const QString& fileName,
                                                   const SaveFileType& type) = 0;
    // Asked after the save dialog when the chosen file exists: true replaces it.
    // Without an answer nothing is replaced.
    virtual bool ConfirmReplace(QWidget* /*parent*/, const QString& /*path*/) { return false; }
    // A question with Yes and No (Yes the default): true for Yes. Without an
    // answer, No.
    virtual bool Confirm(QWidget* /*parent*/, const QString& /*text*/) { return false; }
    // The folder dialog opened in `folder`: the chosen folder, or none when the
    // user cancels (also without an answer).
    virtual std::optional<QString> AskFolder(QWidget* /*parent*/, const QString& /*folder*/) { return std::nullopt; }
    // The open dialog in `folder` for one existing file, with `filters` ("Name
    // (*.a *.b)", the first selected). The chosen path, or none when the user
    // cancels (also without an answer).
    virtual std::optional<QString> AskOpenFileName(QWidget* /*parent*/, const QString& /*folder*/,
                                                   const QStringList& /*filters*/) {
        return std::nullopt;
    }
};

// The save dialog until it has an answer: a chosen file that exists is replaced
// only when the user says so, else the dialog opens again on that name. The
// path to write, or none when the user cancels.
std::optional<QString> AskSaveTarget(TDialogs& dialogs, QWidget* parent, QString folder, QString fileName,
                                     const SaveFileType& type = {});

// The real dialogs (QMessageBox, QFileDialog).
class TQtDialogs : public TDialogs {
  public:
    void ShowError(QWidget* parent, const QString& text) override;
    void ShowMessage(QWidget* parent, const QString& text) override;
    std::optional<QString> AskSaveFileName(QWidget* parent, const QString& folder, const QString& fileName,
                                           const SaveFileType& type) override;
    bool ConfirmReplace(QWidget* parent, const QString& path) override;
    std::optional<QString> AskOpenFileName(QWidget* parent, const QString& folder, const QStringList& filters) override;
    bool Confirm(QWidget* parent, const QString& text) override;
    std::optional<QString> AskFolder(QWidget* parent, const QString& folder) override;
};

}  // namespace tamblor
