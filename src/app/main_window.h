// TForm1: the main window: its controls, the settings file and every command
// handler. The edit session holds the picture, its original and its file name;
// the view `Image` shows the picture, the hidden view `holder` the original.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/dialogs.h"
#include "controls/spin_edit.h"
#include "controls/image_view.h"
#include "controls/status_bar.h"
#include "imaging/edit_session.h"

namespace tamblor {
class AutoBatch;
class BatchList;
class SettingsFile;
class TClipNote;
class TDropFileTarget;
class OptionsDialog;
class DragPan;

// What the window is started with. Tests pass their own dialogs and settings path.
struct TForm1Options {
    QStringList Arguments;        // command-line arguments after the program name
    TDialogs* Dialogs = nullptr;  // nullptr: the real message boxes and dialogs
    QString SettingsPath;         // empty: beside the executable (or the fallback)
};

class TForm1 : public QWidget {
    Q_OBJECT

  public:
    explicit TForm1(const TForm1Options& options, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, named as in the window layout (object names alike).
    QFrame* TntPanel1;
    TSpinEdit* SpinEdit2;
    QPushButton* TntSpeedButton4;
    QLabel* TntLabel2;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QCheckBox* autochk;
    QProgressBar* autobar;
    QFrame* TntPanel2;
    QPushButton* TntSpeedButton5;
    QPushButton* TntSpeedButton6;
    QPushButton* TntSpeedButton9;
    QPushButton* TntSpeedButton1;
    TSpinEdit* SpinEdit1;
    QPushButton* TntSpeedButton2;
    QPushButton* TntSpeedButton3;
    QPushButton* TntSpeedButton7;
    QPushButton* TntSpeedButton8;
    QPushButton* OptionsButton;  // "Options…": the size rules (OptionsDialog)
    QScrollArea* ImageScroller;  // gives the view its scroll bars in the actual-size mode
    tTNTImageRect* Image;
    tTNTImageRect* holder;
    TtntStatusBarGr* StatusBar1;
    // At the right of the status bar (main_window_view.cpp), checkable:
    QToolButton* CompareButton;     // "Compare": the picture as opened in place of the current one
    QToolButton* ActualSizeButton;  // "100 %": the actual-size view with the controls kept
    tamblor::DragPan* ImagePan;     // a drag moves the picture when it is larger than the view
    tamblor::TDropFileTarget* DFT;  // files dropped anywhere on the window
    tamblor::TClipNote* ClipNote1;  // clipboard changes, while "Watch clipboard" is on
    QAction* OpenAction;            // Ctrl+O: the open dialog

    QString CurrentFileName;  // the session's file name, as shown

    // Makes the image file at `path` the current image. Errors pass to the
    // caller, and then nothing of the window changes, CurrentFileName included.
    void OpenImage(const QString& path);

    // The settings file in use (for tests).
    tamblor::SettingsFile* SettingsIni() const { return settingsIni_.get(); }
    // The options dialog once "Options…" has opened it (for tests), else nullptr.
    tamblor::OptionsDialog* Options() const { return optionsDialog_; }
    // AUTO's batch and its list (a window of its own, shown at a drop).
    tamblor::AutoBatch* Batch() const { return autoBatch_; }
    tamblor::BatchList* BatchListWindow() const { return batchList_; }

    // Handlers, named after control and event.
    void TntFormCreate(const QStringList& arguments);
    void TntFormClose();
    void TntFormResize();
    // The window's keys, seen before the focused control: whether the key was
    // used (and goes no further).
    bool TntFormKeyDown(QKeyEvent* event);
    void ImageDblClick();
    void TntSpeedButton1Click();  // "Resize to"
    void TntSpeedButton2Click();  // "Reset"
    void TntSpeedButton3Click();  // "Resize to viewed size"
    void TntSpeedButton4Click();  // "Compress"
    void TntSpeedButton5Click();  // "Save"
    void TntSpeedButton6Click();  // "Copy"
    void TntSpeedButton7Click();  // "<"
    void TntSpeedButton8Click();  // ">"
    void TntSpeedButton9Click();  // "Paste"
    void CheckBox1Click();        // "SendTo link"
    void CheckBox2Click();        // "Watch clipboard"
    void OptionsButtonClick();    // "Options…"
    void OpenWithDialog();        // Ctrl+O
    void DFTDrop();               // files dropped or a file list pasted
    void ClipNote1ClipboardChange();
    // "Compare" and "100 %" (main_window_view.cpp).
    void CompareButtonClick();
    void ActualSizeButtonClick();

    // How many failed files, and how many converted with a warning, the closing
    // message of a batch names.
    static constexpr int kBatchFailuresNamed = 5;

    // The client area the window opens with. The right-hand panel (300 wide,
    // against the top panel's right border) must start where the check boxes
    // and the progress bar end (x 386), so the top panel is never narrower.
    static constexpr int kOpeningWidth = 386 + 300 + 1;
    static constexpr int kOpeningHeight = 415;
    // What the empty view shows.
    static inline const QString kEmptyViewHint = QStringLiteral("Drop an image here, paste one, or press Ctrl+O");

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    void PlaceControls();
    void ConnectHandlers();
    void ApplyFont();
    void AddToolTips();
    void SetTabOrder();
    void CreateActions();
    void CenterOnScreen();

    // Runs a handler: an error it raises is shown in a message box and the
    // window goes on; a long command shows the busy cursor while it runs.
    template <typename Handler>
    void Guarded(Handler&& handler, bool busy = false);
    void ShowError(const QString& text);
    // Guarded for handlers outside main_window.cpp.
    void RunGuarded(const std::function<void()>& handler, bool busy = false);

    void SetSizeLabel(long long bytes);
    // Whether a session command ran; its failure is thrown for Guarded to show.
    bool Ran(const tamblor::EditResult& result);
    // Shows what a command did: the changed picture, the caption, the size measured.
    void ShowEdit(const tamblor::EditResult& result);
    // The status text about the original: name, size and pixel size.
    void ShowOriginal();
    void ShowFileName();

    // The view (main_window_view.cpp): compare and the view modes.
    void CreateViewControls();
    // Draws the picture as opened in place of the current one, with both sizes
    // in the status bar, or ends that.
    void SetComparing(bool on);
    // Fitted (proportional) or actual size, the top panel shown or hidden.
    void ShowViewMode(bool fitted, bool panelShown);
    // Space held compares where Space is no button's click: whether the key was used.
    bool CompareKeyDown(QKeyEvent* event);
    bool CompareKeyUp(QKeyEvent* event);

    // Exchange (main_window_exchange.cpp).
    void CreateExchangeComponents();
    void MirrorSendToEntry();
    void ConvertDroppedFiles(const QStringList& names);
    void StepProgress(int position);
    void BatchEntryChanged(int index);
    void BatchFinished();
    void StopBatch();
    void PasteBitmap();
    void PasteFileList();
    void CaptureClientArea();

    tamblor::EditSession session_;
    TDialogs* dialogs_;
    std::unique_ptr<TDialogs> ownDialogs_;
    std::unique_ptr<tamblor::SettingsFile> settingsIni_;
    QString settingsPath_;
    tamblor::OptionsDialog* optionsDialog_ = nullptr;  // made at the first "Options…"
    tamblor::AutoBatch* autoBatch_ = nullptr;
    tamblor::BatchList* batchList_ = nullptr;
    bool closed_ = false;
    bool pasting_ = false;  // a file-list paste is delivering its list as a drop

    // The view (main_window_view.cpp).
    long long shownBytes_ = 0;           // the size the size label shows
    QString shownFormat_;                // the format it names (none: JPEG)
    QString statusBeforeCompare_;        // the status text that comparing covers
    QString compareStatus_;              // the status text while comparing
    bool comparingWhileSpace_ = false;   // Space is held and compares
    bool comparingBeforeSpace_ = false;  // "Compare" was on when Space went down
};

}  // namespace tamblor
