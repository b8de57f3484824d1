// The main window's exchange with other programs: dropped files (opened, or
// converted with "AUTO" by the batch on its worker thread), "Save", "Copy", "Paste", clipboard
// watching, the Ctrl+C capture, the "SendTo link" and the Ctrl+O open dialog.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>

#include "app/auto_batch.h"
#include "app/batch_list.h"
#include "app/file_paths.h"
#include "app/main_window.h"
#include "app/sendto_link.h"
#include "app/window_texts.h"
#include "controls/clipboard_watcher.h"
#include "controls/clipboard.h"
#include "controls/drop_target.h"
#include "graphics/bitmap.h"
#include "imaging/folder_images.h"
#include "imaging/process_file.h"
#include "imaging/settings_file.h"

namespace tamblor {

void TForm1::CreateExchangeComponents() {
    DFT = new tamblor::TDropFileTarget(this);
    DFT->setObjectName(QStringLiteral("DFT"));
    // A paste delivers its list as a drop and shows its own errors; a real drop
    // would absorb them, so the drop shows them here.
    DFT->OnDrop = [this](tamblor::TDropFileTarget*) {
        if (pasting_)
            DFTDrop();
        else
            RunGuarded([this] { DFTDrop(); }, true);
    };
    // AUTO's batch, and its list first among the batch's listeners: the list
    // shows the end before the closing message does.
    autoBatch_ = new tamblor::AutoBatch(this);
    batchList_ = new tamblor::BatchList(*autoBatch_, this);
    connect(autoBatch_, &tamblor::AutoBatch::EntryChanged, this, &TForm1::BatchEntryChanged);
    connect(autoBatch_, &tamblor::AutoBatch::Finished, this, &TForm1::BatchFinished);
    ClipNote1 = new tamblor::TClipNote(this);
    ClipNote1->setObjectName(QStringLiteral("ClipNote1"));
    ClipNote1->OnClipboardChange = [this](tamblor::TClipNote*) { ClipNote1ClipboardChange(); };
}

// ---- dropped files ----

void TForm1::DFTDrop() {
    const QStringList names = DFT->FileNames();
    if (names.isEmpty()) return;
    if (autochk->isChecked()) {
        ConvertDroppedFiles(names);
    } else if (IsImageFileName(names.first())) {
        OpenImage(names.first());
    }
}

void TForm1::StepProgress(int position) {
    autobar->setValue(position);
    // Painted now, so that every step shows however fast the files go.
    autobar->repaint();
}

namespace {

// The batch entries of a drop: each dropped file in drop order, a dropped
// folder's image files in its place (ImageFilesBelow), each with `settings`
// (the values, rules and output folder of the moment of the drop).
struct DroppedFiles {
    std::vector<tamblor::BatchEntry> entries;
    QStringList folders;  // as shown
    int folderFiles = 0;  // image files found in them
    int otherImages = 0;  // dropped image files
};

DroppedFiles EntriesFor(const QStringList& names, const tamblor::BatchEntry& settings) {
    DroppedFiles dropped;
    for (const QString& name : names) {
        const std::filesystem::path path = ToPath(name);
        // A folder named like an image file ("album.jpg") stays one entry that
        // fails to load, as a dropped name with an image extension always has.
        if (!name.isEmpty() && QFileInfo(name).isDir() && !IsImageFileName(name)) {
            dropped.folders << QDir::toNativeSeparators(name);
            // "/photos/" as "/photos", so that the paths below it come out relative.
            std::filesystem::path folder = path.lexically_normal();
            if (!folder.has_filename()) folder = folder.parent_path();
            for (std::filesystem::path& file : tamblor::ImageFilesBelow(folder)) {
                tamblor::BatchEntry entry = settings;
                entry.name = QDir::toNativeSeparators(PathText(file));
                entry.mirrored = file.lexically_relative(folder);
                entry.source = std::move(file);
                dropped.entries.push_back(std::move(entry));
                ++dropped.folderFiles;
            }
            continue;
        }
        tamblor::BatchEntry entry = settings;
        entry.name = QDir::toNativeSeparators(name);
        if (!name.isEmpty()) entry.source = path;
        entry.mirrored = path.filename();
        if (IsImageFileName(name))
            ++dropped.otherImages;
        else
            entry.state = tamblor::BatchEntry::State::Skipped;
        dropped.entries.push_back(std::move(entry));
    }
    return dropped;
}

}  // namespace

void TForm1::ConvertDroppedFiles(const QStringList& names) {
    // The fields, rules and output folder as they are now; files dropped
    // later, while these convert, take theirs at their own drop.
    tamblor::BatchEntry settings;
    settings.maxSize = SpinEdit1->Value();
    settings.quality = SpinEdit2->Value();
    if (settingsIni_) {
        settings.rules = settingsIni_->Rules();
        settings.outputFolder = settingsIni_->OutputFolder();
    }
    if (settings.outputFolder && !std::filesystem::is_directory(*settings.outputFolder))
        throw tamblor::Exception(MissingOutputFolderText(PathText(*settings.outputFolder)).toStdString());
    DroppedFiles dropped = EntriesFor(names, settings);
    if (!dropped.folders.isEmpty()) {
        if (dropped.folderFiles == 0 && dropped.otherImages == 0) {
            dialogs_->ShowMessage(this, NoImageFilesText(dropped.folders));
            return;
        }
        if (dropped.folderFiles > 0 &&
            !dialogs_->Confirm(this, FolderDropQuestion(dropped.folderFiles, dropped.folders, dropped.otherImages)))
            return;
    }
    const bool joining = autoBatch_->Running();
    autobar->setMaximum((joining ? autobar->maximum() : 0) + static_cast<int>(dropped.entries.size()));
    if (!joining) StepProgress(0);
    autoBatch_->Add(std::move(dropped.entries));
    batchList_->Present();
}

void TForm1::BatchEntryChanged(int index) {
    const tamblor::BatchEntry::State state = autoBatch_->Entries()[static_cast<size_t>(index)].state;
    if (state == tamblor::BatchEntry::State::Written || state == tamblor::BatchEntry::State::Failed ||
        state == tamblor::BatchEntry::State::Skipped)
        StepProgress(autobar->value() + 1);
}

void TForm1::BatchFinished() {
    StepProgress(0);
    BatchReport report;
    for (const tamblor::BatchEntry& entry : autoBatch_->Entries()) {
        if (entry.state == tamblor::BatchEntry::State::Failed) {
            if (++report.failed <= kBatchFailuresNamed)
                report.failures << QStringLiteral("%1: %2").arg(entry.name, QString::fromStdString(entry.result.error));
        } else if (entry.state == tamblor::BatchEntry::State::Written) {
            QStringList warnings;
            if (entry.result.damaged) warnings << QString::fromUtf8(tamblor::kDamagedSourceWarning);
            for (const std::string& warning : entry.result.warnings) warnings << QString::fromStdString(warning);
            if (!warnings.isEmpty() && ++report.warned <= kBatchFailuresNamed)
                report.warnings << QStringLiteral("%1: %2").arg(entry.name, warnings.join(QStringLiteral("; ")));
            if (entry.result.bytesOut > entry.result.bytesIn) ++report.larger;
        }
    }
    // Larger outputs alone ask for no message: the batch list marks them.
    if (report.failed > 0 || report.warned > 0) dialogs_->ShowMessage(this, BatchReportText(report));
}

void TForm1::StopBatch() {
    if (autoBatch_) autoBatch_->Stop();
}

// ---- open dialog ----

void TForm1::OpenWithDialog() {
    // Opens in the folder of the file shown, else where "Save" would.
    QString folder = PicturesFolder();
    if (session_.NamesAFile()) {
        const QFileInfo current(CurrentFileName);
        if (current.absoluteDir().exists()) folder = current.absolutePath();
    }
    const std::optional<QString> chosen = dialogs_->AskOpenFileName(this, folder, OpenDialogFilters());
    if (chosen) OpenImage(*chosen);
}

// ---- save and copy ----

void TForm1::TntSpeedButton5Click() {
    if (!session_.HasPicture()) return;
    QString folder = PicturesFolder();
    QString fileName;
    if (session_.ProposeSaveName()) {
        ShowFileName();
        folder = QFileInfo(CurrentFileName).absolutePath();
        fileName = FileNamePart(CurrentFileName);
    }
    // The proposal is a free name; the user may pick any other. The dialog
    // offers the format of what is written.
    SaveFileType type;
    if (const tamblor::OutputFormat& format = session_.SaveFormat(); format.Encode) {
        type.suffix = QString::fromUtf8(format.Extension).mid(1);
        type.filter = QStringLiteral("%1 Image (*.%2)").arg(QString::fromUtf8(format.DisplayName), type.suffix);
    }
    const std::optional<QString> chosen = AskSaveTarget(*dialogs_, this, folder, fileName, type);
    if (!chosen) return;
    // What the new file keeps of its source: the Options dialog's choices.
    const tamblor::CompressRules rules = settingsIni_ ? settingsIni_->Rules() : tamblor::CompressRules{};
    const tamblor::EditResult saved =
        session_.Save(ToPath(*chosen), tamblor::SaveOptions{rules.keepMetadata, rules.dropLocation, rules.keepDates});
    if (!Ran(saved)) return;
    QString status = SavedStatusText(QDir::toNativeSeparators(*chosen), QFileInfo(*chosen).size());
    if (!saved.warning.empty()) status += QStringLiteral("; %1").arg(QString::fromStdString(saved.warning));
    StatusBar1->SetSimpleText(status);
}

void TForm1::TntSpeedButton6Click() {
    if (!session_.HasPicture()) return;
    const tamblor::Bitmap& pixels = session_.Pixels();
    // The window's own copy must not come back as a paste.
    const bool watching = ClipNote1->Active();
    ClipNote1->SetActive(false);
    try {
        tamblor::PutBitmapOnClipboard(pixels);
    } catch (...) {
        ClipNote1->SetActive(watching);
        throw;
    }
    ClipNote1->SetActive(watching);
}

// ---- paste and clipboard watching ----

void TForm1::TntSpeedButton9Click() {
    if (tamblor::ClipboardHasBitmap())
        PasteBitmap();
    else if (tamblor::ClipboardHasFileList())
        PasteFileList();
}

void TForm1::PasteBitmap() {
    const tamblor::EditResult pasted = session_.Paste(tamblor::ReadClipboardBitmap);
    ShowFileName();
    ShowEdit(pasted);
    ShowOriginal();
}

void TForm1::PasteFileList() {
    // The list reaches DFTDrop as a drop: with "AUTO" off it opens the first
    // entry there, with "AUTO" on it converts them all and the first is opened here.
    const bool converted = autochk->isChecked();
    {
        const QScopedValueRollback<bool> pasting(pasting_, true);
        DFT->ClipboardPaste();
    }
    const QStringList& names = DFT->FileNames();
    if (names.isEmpty()) return;  // nothing could be read: nothing to show
    // The first entry becomes the current name, image file or not; an image
    // file only once it has opened (a failed open keeps the old name).
    const QString first = names.first();
    if (converted && IsImageFileName(first)) {
        OpenImage(first);
    } else {
        session_.SetFileName(ToPath(first));
        ShowFileName();
    }
}

void TForm1::CheckBox2Click() { ClipNote1->SetActive(CheckBox2->isChecked()); }

void TForm1::ClipNote1ClipboardChange() {
    // Runs inside the clipboard's change signal: nothing may escape.
    RunGuarded(
        [this] {
            if (tamblor::ClipboardHasBitmap() || tamblor::ClipboardHasFileList()) TntSpeedButton9Click();
        },
        true);
}

// ---- Ctrl+C capture ----

void TForm1::CaptureClientArea() {
    const QImage shown = grab().toImage();
    const tamblor::Bitmap captured = tamblor::QImageToBitmap(shown);
    // Not switched off: with "Watch clipboard" on the capture is pasted like any
    // other new picture.
    tamblor::PutBitmapOnClipboard(captured);
    ImageDblClick();
}

bool TForm1::TntFormKeyDown(QKeyEvent* event) {
    // The capture belongs to the double-click's actual-size view, without the
    // controls; with them ("100 %") Ctrl+C is "Copy".
    const bool actualSize = !Image->Proportional() && TntPanel1->isHidden();
    if (actualSize && (event->modifiers() & Qt::ControlModifier) && event->key() == Qt::Key_C) {
        CaptureClientArea();
        return true;
    }
    if (CompareKeyDown(event)) return true;
    // The commands' keys work wherever the focus is, a number box included (its
    // own text copy and paste give way); a held key runs its command once.
    QAbstractButton* command = nullptr;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier) {
        if (event->key() == Qt::Key_S) command = TntSpeedButton5;
        if (event->key() == Qt::Key_C) command = TntSpeedButton6;
        if (event->key() == Qt::Key_V) command = TntSpeedButton9;
    } else if (modifiers == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Enter in a number box runs the command that uses its number.
        QWidget* focus = QApplication::focusWidget();
        for (const auto& [box, button] : {std::pair<QWidget*, QAbstractButton*>{SpinEdit2, TntSpeedButton4},
                                          std::pair<QWidget*, QAbstractButton*>{SpinEdit1, TntSpeedButton1}})
            if (focus && (focus == box || box->isAncestorOf(focus))) command = button;
    }
    if (!command) return false;
    // click() runs the button's handler as a click does, busy cursor and errors alike.
    if (!event->isAutoRepeat()) command->click();
    return true;
}

// ---- SendTo link ----

void TForm1::MirrorSendToEntry() {
    // setChecked raises no click: start-up neither creates nor removes anything.
    CheckBox1->setChecked(tamblor::SendToEntryExists());
}

void TForm1::CheckBox1Click() {
    try {
        if (CheckBox1->isChecked())
            tamblor::CreateSendToEntry(QCoreApplication::applicationFilePath());
        else
            tamblor::RemoveSendToEntry();
    } catch (...) {
        // The box keeps showing what is there.
        MirrorSendToEntry();
        throw;
    }
}

}  // namespace tamblor
