#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <utility>

#include "app/file_paths.h"
#include "app/options_dialog.h"
#include "app/window_texts.h"
#include "controls/busy_cursor.h"
#include "controls/error_text.h"
#include "graphics/errors.h"
#include "imaging/output_encode.h"
#include "writers/output_registry.h"
#include "imaging/settings_file.h"
#include "imaging/working_limits.h"

namespace tamblor {

namespace {

constexpr int kPanelHeight = 80;
constexpr int kStatusBarHeight = 25;

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    // Reached with Tab; a click leaves the focus where it was (in a number box).
    button->setFocusPolicy(Qt::TabFocus);
    button->setAutoDefault(false);
    return button;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QString& caption, const QRect& geometry,
                        bool checked) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(geometry);
    box->setChecked(checked);
    return box;
}

TSpinEdit* MakeSpinEdit(QWidget* parent, const char* name, const QRect& geometry, int maxValue, int increment,
                        int value) {
    auto* spin = new TSpinEdit(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setGeometry(geometry);
    spin->SetRange(0, maxValue);
    spin->SetIncrement(increment);
    spin->SetValue(value);
    return spin;
}

}  // namespace

TForm1::TForm1(const TForm1Options& options, QWidget* parent)
    : QWidget(parent), dialogs_(options.Dialogs), settingsPath_(options.SettingsPath) {
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<TQtDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kApplicationTitle);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    ApplyFont();
    CreateControls();
    CreateViewControls();
    PlaceControls();
    ConnectHandlers();
    CreateExchangeComponents();
    AddToolTips();
    SetTabOrder();
    CreateActions();
    resize(kOpeningWidth, kOpeningHeight);
    CenterOnScreen();
    // The window sees every key press before the focused control does.
    qApp->installEventFilter(this);
    TntFormCreate(options.Arguments);
}

TForm1::~TForm1() {
    qApp->removeEventFilter(this);
    StopBatch();
    // The views go after the session whose pictures they show.
    Image->ShowPicture(nullptr);
    holder->ShowPicture(nullptr);
    // Before the settings object it writes into (the members go before the children).
    delete optionsDialog_;
}

void TForm1::ApplyFont() {
    // The layout assumes 96 pixels per inch, so the height is given in pixels.
    QFont font = QFontDatabase::families().contains(QStringLiteral("Lucida Sans Unicode"))
                     ? QFont(QStringLiteral("Lucida Sans Unicode"))
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    setFont(font);
}

void TForm1::CreateControls() {
    TntPanel1 = new QFrame(this);
    TntPanel1->setObjectName(QStringLiteral("TntPanel1"));
    TntPanel1->setFrameShape(QFrame::Panel);
    TntPanel1->setFrameShadow(QFrame::Raised);
    TntPanel1->setGeometry(0, 0, kOpeningWidth, kPanelHeight);
    TntPanel1->setFixedHeight(kPanelHeight);
    // Narrower, the right-hand panel would cover the check boxes and the bar.
    TntPanel1->setMinimumWidth(kOpeningWidth);
    TntPanel1->setAutoFillBackground(true);

    SpinEdit2 = MakeSpinEdit(TntPanel1, "SpinEdit2", QRect(10, 12, 57, 26), kQualityLimit, 5, kDefaultQuality);
    TntSpeedButton4 = MakeButton(TntPanel1, "TntSpeedButton4", QStringLiteral("Compress"), QRect(76, 10, 97, 30));
    TntLabel2 = new QLabel(QStringLiteral("Current image:"), TntPanel1);
    TntLabel2->setObjectName(QStringLiteral("TntLabel2"));
    TntLabel2->setTextFormat(Qt::PlainText);
    TntLabel2->setGeometry(10, 48, 93, 16);
    // The label sizes itself to its text in the font it is drawn with, now and
    // whenever that font changes (see eventFilter).
    TntLabel2->adjustSize();
    TntLabel2->installEventFilter(this);
    CheckBox1 = MakeCheckBox(TntPanel1, "CheckBox1", QStringLiteral("SendTo link"), QRect(223, 8, 97, 17), true);
    CheckBox2 = MakeCheckBox(TntPanel1, "CheckBox2", QStringLiteral("Watch clipboard"), QRect(223, 30, 145, 17), false);
    // 66 wide, so that the box ends where the progress bar begins.
    autochk = MakeCheckBox(TntPanel1, "autochk", QStringLiteral("AUTO"), QRect(223, 53, 66, 17), false);
    autobar = new QProgressBar(TntPanel1);
    autobar->setObjectName(QStringLiteral("autobar"));
    autobar->setGeometry(289, 56, 97, 10);
    autobar->setRange(0, 100);
    autobar->setValue(0);
    autobar->setTextVisible(false);
    // In the free corner right of "SendTo link", level with "Save"; one pixel
    // smaller type than the other buttons, so that the caption has a margin.
    OptionsButton = MakeButton(TntPanel1, "OptionsButton", QStringLiteral("&Options\u2026"), QRect(324, 6, 62, 22));
    QFont smaller = OptionsButton->font();
    smaller.setPixelSize(12);
    OptionsButton->setFont(smaller);

    // Aligned to the right of TntPanel1 (see PlaceControls), border 5, no bevel.
    TntPanel2 = new QFrame(TntPanel1);
    TntPanel2->setObjectName(QStringLiteral("TntPanel2"));
    TntPanel2->setFrameShape(QFrame::NoFrame);
    // A panel paints its own background: what lies under it stays hidden.
    TntPanel2->setAutoFillBackground(true);
    TntPanel2->setGeometry(204, 1, 300, 78);
    TntSpeedButton5 = MakeButton(TntPanel2, "TntSpeedButton5", QStringLiteral("Save"), QRect(5, 5, 57, 22));
    TntSpeedButton6 = MakeButton(TntPanel2, "TntSpeedButton6", QStringLiteral("Copy"), QRect(5, 27, 57, 22));
    TntSpeedButton9 = MakeButton(TntPanel2, "TntSpeedButton9", QStringLiteral("Paste"), QRect(5, 49, 57, 22));
    TntSpeedButton1 = MakeButton(TntPanel2, "TntSpeedButton1", QStringLiteral("Resize to"), QRect(70, 6, 97, 30));
    SpinEdit1 = MakeSpinEdit(TntPanel2, "SpinEdit1", QRect(174, 8, 57, 26), kMaxSizeLimit, 1, kDefaultMaxSize);
    TntSpeedButton2 = MakeButton(TntPanel2, "TntSpeedButton2", QStringLiteral("Reset"), QRect(238, 6, 57, 30));
    TntSpeedButton3 =
        MakeButton(TntPanel2, "TntSpeedButton3", QStringLiteral("Resize to viewed size"), QRect(70, 41, 161, 30));
    TntSpeedButton7 = MakeButton(TntPanel2, "TntSpeedButton7", QStringLiteral("<"), QRect(238, 41, 24, 30));
    TntSpeedButton8 = MakeButton(TntPanel2, "TntSpeedButton8", QStringLiteral(">"), QRect(270, 41, 24, 30));
    for (QPushButton* turn : {TntSpeedButton7, TntSpeedButton8}) {
        QFont bold = turn->font();
        bold.setBold(true);
        turn->setFont(bold);
    }

    // The view fills the area between the panel and the status bar. It sits in a
    // scroll area whose scroll bars are switched on only in the actual-size view.
    ImageScroller = new QScrollArea(this);
    ImageScroller->setObjectName(QStringLiteral("ImageScroller"));
    ImageScroller->setFrameShape(QFrame::NoFrame);
    ImageScroller->setWidgetResizable(true);
    ImageScroller->setAlignment(Qt::AlignCenter);
    ImageScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ImageScroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ImageScroller->viewport()->setBackgroundRole(QPalette::Button);
    // A click gives it the arrow keys for scrolling; Tab passes it by.
    ImageScroller->setFocusPolicy(Qt::ClickFocus);
    Image = new tTNTImageRect;
    Image->setObjectName(QStringLiteral("Image"));
    Image->SetCenter(true);
    Image->SetProportional(true);
    Image->SetEmptyText(kEmptyViewHint);
    // Its size before the window is first laid out, so that the caption made
    // while the window is created already uses the view's size.
    Image->resize(kOpeningWidth, kOpeningHeight - kPanelHeight - kStatusBarHeight);
    ImageScroller->setWidget(Image);
    Image->ShowPicture(&session_.Current());

    holder = new tTNTImageRect(this);
    holder->setObjectName(QStringLiteral("holder"));
    holder->SetCenter(true);
    holder->SetProportional(true);
    holder->setGeometry(-200, 24, 65, 57);
    holder->hide();
    holder->ShowPicture(&session_.Original());

    StatusBar1 = new TtntStatusBarGr(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(kStatusBarHeight);
}

void TForm1::AddToolTips() {
    SpinEdit2->setToolTip(QStringLiteral("JPEG quality, 1 to 100 (Enter: Compress)"));
    TntLabel2->setToolTip(
        QStringLiteral("The size of the file Save writes now: a JPEG, or the format the label names"));
    autobar->setToolTip(QStringLiteral("How far the conversion of dropped files has come"));
    TntSpeedButton5->setToolTip(
        QStringLiteral("Save the picture as a JPEG file, or in the format of the last Compress; a free name beside "
                       "the source is proposed (Ctrl+S)"));
    TntSpeedButton6->setToolTip(QStringLiteral("Copy the picture to the clipboard (Ctrl+C)"));
    TntSpeedButton9->setToolTip(QStringLiteral("Paste a picture or a copied file from the clipboard (Ctrl+V)"));
    TntSpeedButton1->setToolTip(
        QStringLiteral("Resize the picture so that its longer side is the size on the right (Enter in the size box)"));
    SpinEdit1->setToolTip(QStringLiteral("Longer side in pixels (Enter: Resize to)"));
    TntSpeedButton2->setToolTip(QStringLiteral("Go back to the picture as opened"));
    Image->setToolTip(QStringLiteral(
        "Double-click: actual size or fitted to the window; hold Space: the picture as opened; Ctrl+O: open a file"));
    StatusBar1->setToolTip(QStringLiteral("The picture as opened: file name, size and pixel size"));
    TntSpeedButton4->setToolTip(
        QStringLiteral("Compress the picture at the quality on the left, as JPEG or in the output format chosen "
                       "under Options (Enter in the quality box)"));
    TntSpeedButton3->setToolTip(QStringLiteral("Resize the picture to the size it is shown at"));
    TntSpeedButton7->setToolTip(QStringLiteral("Turn a quarter clockwise"));
    TntSpeedButton8->setToolTip(QStringLiteral("Turn a quarter counter-clockwise"));
    CheckBox1->setToolTip(QStringLiteral("Offer this program under \"Open With\" in the file manager"));
    CheckBox2->setToolTip(QStringLiteral("Open every picture or file list copied to the clipboard"));
    autochk->setToolTip(QStringLiteral(
        "Convert dropped files and folders to resized JPEG files, beside them or in the output folder under Options"));
    OptionsButton->setToolTip(
        QStringLiteral("Your own rules: the output format, a target file size, never enlarge, never a larger "
                       "file, leaner encoding, camera data (Alt+O)"));
}

void TForm1::CreateActions() {
    OpenAction = new QAction(QStringLiteral("Open..."), this);
    OpenAction->setObjectName(QStringLiteral("OpenAction"));
    OpenAction->setShortcut(QKeySequence::Open);
    OpenAction->setShortcutContext(Qt::WindowShortcut);
    connect(OpenAction, &QAction::triggered, this, [this] { Guarded([this] { OpenWithDialog(); }, true); });
    addAction(OpenAction);
}

void TForm1::SetTabOrder() {
    // The order of the layout: the quality box and "Compress", the check boxes
    // with "Options…" beside "SendTo link", the right-hand panel row by row,
    // then the status bar's buttons.
    const std::initializer_list<QWidget*> order = {
        SpinEdit2,       TntSpeedButton4, CheckBox1,       OptionsButton,   CheckBox2,       autochk,
        TntSpeedButton5, TntSpeedButton6, TntSpeedButton9, TntSpeedButton1, SpinEdit1,       TntSpeedButton2,
        TntSpeedButton3, TntSpeedButton7, TntSpeedButton8, CompareButton,   ActualSizeButton};
    QWidget* previous = nullptr;
    for (QWidget* next : order) {
        if (previous) QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

void TForm1::PlaceControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(TntPanel1);
    layout->addWidget(ImageScroller, 1);
    layout->addWidget(StatusBar1);
    // TntPanel2 follows the right edge of TntPanel1.
    TntPanel1->installEventFilter(this);
}

void TForm1::ConnectHandlers() {
    // The picture commands show the busy cursor while they run.
    struct Click {
        QAbstractButton* control;
        void (TForm1::*handler)();
        bool busy;
    };
    for (const Click click :
         {Click{TntSpeedButton1, &TForm1::TntSpeedButton1Click, true},
          Click{TntSpeedButton2, &TForm1::TntSpeedButton2Click, true},
          Click{TntSpeedButton3, &TForm1::TntSpeedButton3Click, true},
          Click{TntSpeedButton4, &TForm1::TntSpeedButton4Click, true},
          Click{TntSpeedButton5, &TForm1::TntSpeedButton5Click, false},
          Click{TntSpeedButton6, &TForm1::TntSpeedButton6Click, false},
          Click{TntSpeedButton7, &TForm1::TntSpeedButton7Click, true},
          Click{TntSpeedButton8, &TForm1::TntSpeedButton8Click, true},
          Click{TntSpeedButton9, &TForm1::TntSpeedButton9Click, false},
          Click{CheckBox1, &TForm1::CheckBox1Click, false}, Click{CheckBox2, &TForm1::CheckBox2Click, false},
          Click{OptionsButton, &TForm1::OptionsButtonClick, false}})
        connect(click.control, &QAbstractButton::clicked, this,
                [this, click] { Guarded([this, click] { (this->*click.handler)(); }, click.busy); });
    connect(Image, &tTNTImageRect::OnDblClick, this, [this] { Guarded([this] { ImageDblClick(); }); });
    // The view's size settles after the window's own resize event (it sits in
    // the scroll area), so its resize refreshes the caption too.
    connect(Image, &tTNTImageRect::OnResize, this, [this] { Guarded([this] { TntFormResize(); }); });
    connect(Image, &tTNTImageRect::DrawFailed, this, [this](const QString& message) { ShowError(message); });
}

void TForm1::CenterOnScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

template <typename Handler>
void TForm1::Guarded(Handler&& handler, bool busy) {
    QString error;
    {
        BusyCursor cursor(busy);
        try {
            handler();
            // Decode and scale the changed picture now, so that a picture that
            // cannot be drawn reports here, once, and not from the paint event.
            Image->PrepareFrame();
        } catch (const tamblor::EAbort&) {
            // The silent cancel: nothing to show.
        } catch (...) {
            error = tamblor::CurrentErrorText();
        }
    }
    if (!error.isNull()) ShowError(error);
}

void TForm1::RunGuarded(const std::function<void()>& handler, bool busy) { Guarded(handler, busy); }

void TForm1::ShowError(const QString& text) { dialogs_->ShowError(this, ErrorMessageText(text)); }

// ---- start-up and close ----

void TForm1::TntFormCreate(const QStringList& arguments) {
    // An error skips the remaining steps; the window opens all the same.
    Guarded([&] {
        // 1. Painting is double-buffered by Qt itself.
        // 2. The SendTo check box shows whether the entry exists.
        MirrorSendToEntry();
        // 3. The settings file, created at once when missing.
        const std::filesystem::path path = settingsPath_.isEmpty()
                                               ? tamblor::SettingsPathFor(tamblor::CurrentExecutablePath())
                                               : ToPath(settingsPath_);
        settingsIni_ = std::make_unique<tamblor::SettingsFile>(path);
        // 4. The two working values.
        SpinEdit2->SetValue(settingsIni_->Quality());
        SpinEdit1->SetValue(settingsIni_->MaxSize());
        // 5. The image named by the first argument; anything else is ignored.
        if (!arguments.isEmpty() && IsImageFileName(arguments.first())) OpenImage(arguments.first());
    });
}

void TForm1::TntFormClose() {
    // The dialog writes into the settings object, which goes below.
    delete optionsDialog_;
    optionsDialog_ = nullptr;
    if (!settingsIni_) return;
    settingsIni_->WriteValues(SpinEdit2->Value(), SpinEdit1->Value());
    const bool written = settingsIni_->UpdateFile();
    const QString reason = QString::fromStdString(settingsIni_->LastError());
    settingsIni_.reset();
    if (!written) throw tamblor::Exception(("The settings could not be saved: " + reason).toStdString());
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!closed_) {
        closed_ = true;
        StopBatch();
        Guarded([this] { TntFormClose(); });
    }
    event->accept();
}

// ---- opening and showing ----

void TForm1::SetSizeLabel(long long bytes) {
    shownBytes_ = bytes;
    // The format of what "Save" writes: JPEG unless the last Compress made another.
    const tamblor::OutputFormat& format = session_.SaveFormat();
    shownFormat_ = format.Encode ? QString::fromUtf8(format.DisplayName) : QString();
    TntLabel2->setText(SizeLabelText(bytes, shownFormat_));
    TntLabel2->adjustSize();  // the label sizes itself to its text
}

void TForm1::ShowFileName() { CurrentFileName = PathText(session_.FileName()); }

bool TForm1::Ran(const tamblor::EditResult& result) {
    if (result.outcome == EditOutcome::Cancelled) throw tamblor::EAbort();
    if (result.outcome == EditOutcome::Failed) throw tamblor::Exception(result.reason);
    if (result.outcome == EditOutcome::TargetUnreachable)
        throw tamblor::Exception(TargetUnreachableText(result.reason).toStdString());
    return result.Done();
}

void TForm1::ShowEdit(const tamblor::EditResult& result) {
    if (!Ran(result)) return;
    // A changed picture is shown, not the one it is compared with.
    SetComparing(false);
    Image->Invalidate();
    TntFormResize();
    if (result.size) SetSizeLabel(*result.size);
}

void TForm1::ShowOriginal() {
    holder->Invalidate();
    StatusBar1->SetSimpleText(
        OriginalStatusText(CurrentFileName, session_.OriginalBytes(), session_.Width(), session_.Height()));
}

void TForm1::OpenImage(const QString& path) {
    const tamblor::EditResult opened = session_.Open(ToPath(path));
    if (opened.Done()) ShowFileName();
    ShowEdit(opened);
    ShowOriginal();
}

void TForm1::TntFormResize() {
    if (!session_.HasPicture()) return;
    setWindowTitle(CaptionText(Image->ViewWidth(), Image->ViewHeight(), session_.Width(), session_.Height()));
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Guarded([this] { TntFormResize(); });
}

void TForm1::TntSpeedButton2Click() { ShowEdit(session_.Reset()); }

void TForm1::ImageDblClick() {
    // The top panel goes with the fitted view (the "100 %" button keeps it).
    const bool fitted = !Image->Proportional();
    ShowViewMode(fitted, fitted);
}

// ---- edit commands ----

void TForm1::TntSpeedButton1Click() { ShowEdit(session_.ResizeTo(SpinEdit1->Value())); }

void TForm1::TntSpeedButton3Click() { ShowEdit(session_.ResizeToView(Image->ViewWidth(), Image->ViewHeight())); }

void TForm1::TntSpeedButton4Click() {
    const tamblor::CompressRules rules = settingsIni_ ? settingsIni_->Rules() : tamblor::CompressRules{};
    tamblor::CompressOptions options{rules.optimize, settingsIni_ && settingsIni_->CompressFromBefore()};
    // The format chosen under Options ("same": the opened file's own where it
    // is written). AUTO's search for the smallest format has no single format
    // to show: "Compress" stays JPEG then.
    options.format = rules.format == tamblor::kSmallestFormat ? &tamblor::JpegOutput()
                                                              : &tamblor::OutputFormatFor(session_.FileName(), rules);
    options.effort = rules.effort;
    options.lossless = rules.lossless;
    if (rules.targetSize <= 0) return ShowEdit(session_.Compress(SpinEdit2->Value(), options));
    const tamblor::EditResult found = session_.CompressToSize(rules.targetSize, options);
    // The quality that fits goes into the quality box.
    if (found.Done()) SpinEdit2->SetValue(found.quality);
    ShowEdit(found);
}

void TForm1::OptionsButtonClick() {
    if (!settingsIni_) throw tamblor::Exception("The settings file is not open");
    if (!optionsDialog_) optionsDialog_ = new tamblor::OptionsDialog(*settingsIni_, this, dialogs_);
    optionsDialog_->Present();
}

void TForm1::TntSpeedButton7Click() { ShowEdit(session_.TurnClockwise()); }

void TForm1::TntSpeedButton8Click() { ShowEdit(session_.TurnCounterClockwise()); }

// The exchange handlers (drop, save, copy, paste, clipboard, SendTo) are in
// main_window_exchange.cpp.

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TntLabel2 && event->type() == QEvent::FontChange) {
        TntLabel2->adjustSize();
        return false;
    }
    if (watched == TntPanel1 && event->type() == QEvent::Resize) {
        TntPanel2->move(TntPanel1->width() - 1 - TntPanel2->width(), 1);
        return false;
    }
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWidgetType()) {
        // Key preview: only the first delivery of a key, to the focused control
        // of this window (or the window itself), not its propagation to parents.
        QWidget* focus = QApplication::focusWidget();
        QWidget* first = focus && isAncestorOf(focus) ? focus : this;
        bool used = false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == first)
            Guarded([&] { used = event->type() == QEvent::KeyPress ? TntFormKeyDown(key) : CompareKeyUp(key); });
        return used;
    }
    // Space let go elsewhere never arrives here: comparing by Space ends.
    if (watched == this && event->type() == QEvent::WindowDeactivate && comparingWhileSpace_) {
        comparingWhileSpace_ = false;
        Guarded([this] { SetComparing(comparingBeforeSpace_); });
    }
    return false;
}

}  // namespace tamblor
