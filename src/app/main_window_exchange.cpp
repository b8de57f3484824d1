// The main window's exchange with other programs: dropped files (opened, or
// converted as a batch with "AUTO"), "Save", "Copy", "Paste", clipboard
// watching, the Ctrl+C capture, the "SendTo link" and the Ctrl+O open dialog.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStandardPaths>
#include <filesystem>
#include <optional>
#include <string>

#include "app/sendto_link.h"
#include "app/main_window.h"
#include "controls/clipboard_watcher.h"
#include "controls/clipboard.h"
#include "controls/drop_target.h"
#include "graphics/bitmap.h"
#include "imaging/batch_heap.h"
#include "imaging/jpeg_helpers.h"
#include "imaging/output_names.h"
#include "imaging/format_table.h"
#include "imaging/picture_save.h"
#include "imaging/process_file.h"
#include "imaging/settings_file.h"
#include "jpeg/jpeg_image.h"

namespace tamblor {

namespace {

std::filesystem::path ToPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString FromPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

bool IsImage(const QString& path) { return !path.isEmpty() && tamblor::IsImageFile(ToPath(path)); }

// Where "Save" opens when the picture has no file: the user's Pictures folder,
// else the home folder.
QString PicturesFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
    return QDir::homePath();
}

// The closing message of a batch in which files failed.
QString BatchFailureText(int failed, const QStringList& named) {
    QString text = failed == 1 ? QStringLiteral("1 file could not be converted:")
                               : QStringLiteral("%1 files could not be converted:").arg(failed);
    for (const QString& line : named) text += u'\n' + line;
    if (failed > named.size()) text += QStringLiteral("\nand %1 more.").arg(failed - named.size());
    return text;
}

// Sets a flag for its lifetime.
class FlagScope {
  public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

  private:
    bool& flag_;
};

}  // namespace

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
    } else if (IsImage(names.first())) {
        OpenImage(names.first());
    }
}

void TForm1::StepProgress(int position) {
    autobar->setValue(position);
    // Painted now: the batch gives the event loop no turn, so that no second
    // drop, click or close runs inside it.
    autobar->repaint();
}

void TForm1::ConvertDroppedFiles(const QStringList& names) {
    autobar->setMaximum(static_cast<int>(names.size()));
    StepProgress(0);
    const BatchHeapScope heap;
    // SpinEdit1 and SpinEdit2 cannot change during the batch; read per file all the same.
    const tamblor::CompressRules rules = settingsIni_ ? settingsIni_->Rules() : tamblor::CompressRules{};
    int failed = 0;
    QStringList named;
    for (const QString& name : names) {
        if (!IsImage(name)) continue;
        std::string reason;
        if (!tamblor::ProcessFile(ToPath(name), SpinEdit1->Value(), SpinEdit2->Value(), &reason, nullptr, rules)) {
            if (++failed <= kBatchFailuresNamed)
                named << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(name), QString::fromStdString(reason));
        }
        StepProgress(autobar->value() + 1);
    }
    StepProgress(0);
    if (failed > 0) dialogs_->ShowMessage(this, BatchFailureText(failed, named));
}

// ---- open dialog ----

void TForm1::OpenWithDialog() {
    // Opens in the folder of the file shown, else where "Save" would.
    QString folder = PicturesFolder();
    if (!CurrentFileName.isEmpty() && CurrentFileName != kNotAFile) {
        const QFileInfo current(CurrentFileName);
        if (current.absoluteDir().exists()) folder = current.absolutePath();
    }
    const std::optional<QString> chosen = dialogs_->AskOpenFileName(this, folder, OpenDialogFilters());
    if (chosen) OpenImage(*chosen);
}

// ---- save and copy ----

void TForm1::TntSpeedButton5Click() {
    if (!HasImage()) return;
    QString folder;
    QString fileName;
    if (CurrentFileName == kNotAFile) {
        folder = PicturesFolder();
    } else {
        CurrentFileName =
            FromPath(tamblor::UniqueFileName(tamblor::ChangeFileExtension(ToPath(CurrentFileName), ".jpg")));
        folder = QFileInfo(CurrentFileName).absolutePath();
        fileName = FileNamePart(CurrentFileName);
    }
    // The proposal is a free name; a file the user picks that exists is replaced
    // only when the user says so, else the dialog opens again on that name.
    for (;;) {
        const std::optional<QString> chosen = dialogs_->AskSaveFileName(this, folder, fileName);
        if (!chosen) return;
        if (!tamblor::FileEntryExists(ToPath(*chosen)) || dialogs_->ConfirmReplace(this, *chosen)) {
            tamblor::SavePicture(Image->GetPicture(), ToPath(*chosen));
            return;
        }
        folder = QFileInfo(*chosen).absolutePath();
        fileName = FileNamePart(*chosen);
    }
}

void TForm1::PutOnClipboardUnwatched(const tamblor::Bitmap& bitmap) {
    if (!ClipNote1->Active()) {
        tamblor::PutBitmapOnClipboard(bitmap);
        return;
    }
    // The window's own copy must not come back as a paste.
    ClipNote1->SetActive(false);
    try {
        tamblor::PutBitmapOnClipboard(bitmap);
    } catch (...) {
        ClipNote1->SetActive(true);
        throw;
    }
    ClipNote1->SetActive(true);
}

void TForm1::TntSpeedButton6Click() {
    if (!HasImage()) return;
    PutOnClipboardUnwatched(CurrentJPEG().EnsureBitmap());
}

// ---- paste and clipboard watching ----

void TForm1::TntSpeedButton9Click() {
    if (tamblor::ClipboardHasBitmap())
        PasteBitmap();
    else if (tamblor::ClipboardHasFileList())
        PasteFileList();
}

void TForm1::PasteBitmap() {
    CurrentFileName = kNotAFile;
    tamblor::Bitmap pasted = tamblor::ReadClipboardBitmap();
    {
        tamblor::TJPEGImage taken;
        taken.Assign(pasted);
        Image->GetPicture().Assign(&taken);
    }
    // The backup is a JPEG image object equal to the view's.
    holder->GetPicture().Assign(Image->GetPicture().GetGraphic());
    holder->Invalidate();
    RepaintView();
    TntFormResize();
    const long long length = tamblor::GraphicStreamSize(CurrentJPEG());
    const tamblor::Graphic& shown = *Image->GetPicture().GetGraphic();
    StatusBar1->SetSimpleText(QStringLiteral("  Original image: %1  %2 Kb  %3 x %4 px")
                                  .arg(FileNamePart(CurrentFileName), FormatKb(length), QString::number(shown.Width()),
                                       QString::number(shown.Height())));
    SetSizeLabel(length);
}

void TForm1::PasteFileList() {
    // The list reaches DFTDrop as a drop: with "AUTO" off it opens the first
    // entry there, with "AUTO" on it converts them all and the first is opened here.
    const bool converted = autochk->isChecked();
    {
        FlagScope pasting(pasting_);
        DFT->ClipboardPaste();
    }
    const QStringList& names = DFT->FileNames();
    if (names.isEmpty()) return;  // nothing could be read: nothing to show
    // The first entry becomes the current name, image file or not; an image
    // file only once it has opened (a failed open keeps the old name).
    const QString first = names.first();
    if (converted && IsImage(first))
        OpenImage(first);
    else
        CurrentFileName = first;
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

void TForm1::TntFormKeyDown(QKeyEvent* event) {
    const bool actualSize = !Image->Proportional();
    if (actualSize && (event->modifiers() & Qt::ControlModifier) && event->key() == Qt::Key_C) CaptureClientArea();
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
