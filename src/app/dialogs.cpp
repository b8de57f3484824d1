/*
 * Puts the window's questions to the user and turns the answers into plain values: an empty
 * optional for a cancelled dialog, a bool for Yes or No. AskSaveTarget works on the TDialogs
 * interface alone and combines two of its questions, the file name and the replacing, into one
 * loop. TQtDialogs answers each question with a modal Qt dialog that lives for the one call, and
 * exec() blocks the caller until it is closed.
 */
#include "app/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "app/file_paths.h"
#include "app/window_texts.h"
#include "imaging/output_names.h"

namespace tamblor {

QString ErrorMessageText(const QString& text) {
    // "File not found" ends in a letter and gets its full stop; "(none)" stays, as the bracket
    // sorts before it. The test for empty comes first because back() needs a character.
    if (!text.isEmpty() && text.back() > u'.') return text + u'.';
    return text;
}

std::optional<QString> AskSaveTarget(TDialogs& dialogs, QWidget* parent, QString folder, QString fileName,
                                     const SaveFileType& type) {
    for (;;) {
        std::optional<QString> chosen = dialogs.AskSaveFileName(parent, folder, fileName, type);
        // The order matters: a cancel returns the empty value before it is read, and the question
        // is asked only for a file that exists.
        if (!chosen || !FileEntryExists(ToPath(*chosen)) || dialogs.ConfirmReplace(parent, *chosen)) return chosen;
        folder = QFileInfo(*chosen).absolutePath();
        fileName = FileNamePart(*chosen);
    }
}

void TQtDialogs::ShowError(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok, parent);
    box.exec();
}

void TQtDialogs::ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, parent);
    box.exec();
}

std::optional<QString> TQtDialogs::AskSaveFileName(QWidget* parent, const QString& folder, const QString& fileName,
                                                   const SaveFileType& type) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(type.filter);
    // "photo" comes back as "photo.jpg", so AskSaveTarget looks for the file that would really be
    // written.
    dialog.setDefaultSuffix(type.suffix);
    // The window asks itself before replacing (ConfirmReplace), once.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDirectory(folder);
    dialog.selectFile(fileName);
    // Accepted alone is not enough, as first() needs a list that is not empty.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> TQtDialogs::AskOpenFileName(QWidget* parent, const QString& folder, const QStringList& filters) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

bool TQtDialogs::ConfirmReplace(QWidget* parent, const QString& path) {
    const QString text =
        QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QDir::toNativeSeparators(path));
    QMessageBox box(QMessageBox::Warning, kApplicationTitle, text, QMessageBox::Yes | QMessageBox::No, parent);
    // Enter keeps the existing file, and so does Escape, which counts as No.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool TQtDialogs::Confirm(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, kApplicationTitle, text, QMessageBox::Yes | QMessageBox::No, parent);
    // Enter means Yes here, but Escape still means No.
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> TQtDialogs::AskFolder(QWidget* parent, const QString& folder) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

}  // namespace tamblor
