/*
 * Builds the options form and keeps it in step with a SettingsFile that the caller owns. Data goes
 * two ways: Reload copies the stored values into the controls, and a user's change to a control
 * goes through its signal into the settings and then to disk through Store. The fields of
 * CompressRules take the shared path through Write, while the output folder and the "Compress
 * starts from" choice have their own setters. The loading_ flag separates the two directions, so
 * filling the form does not count as the user changing it. The controls must all exist before the
 * first Reload, which the constructor runs before it connects them.
 */
#include "app/options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "app/file_paths.h"
#include "imaging/compress_rules.h"
#include "imaging/settings_file.h"
#include "writers/output_registry.h"

namespace tamblor {

namespace {

// The box belongs to `parent`, which deletes it. An "&" in the caption makes the next letter its
// Alt shortcut, so a new caption needs a letter that no other control of the dialog uses.
QCheckBox* MakeRule(QWidget* parent, const char* name, const QString& caption, const QString& tip) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setToolTip(tip);
    return box;
}

}  // namespace

OptionsDialog::OptionsDialog(SettingsFile& settings, QWidget* parent, TDialogs* dialogs)
    : QDialog(parent), settings_(settings), dialogs_(dialogs) {
    // Without a caller's `dialogs`, the dialog makes its own and holds it in ownDialogs_; dialogs_
    // is then only a pointer to it. A pointer passed in is not owned here and must stay valid as
    // long as the folder button can be clicked.
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<TQtDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    setObjectName(QStringLiteral("OptionsDialog"));
    setWindowTitle(QStringLiteral("Options"));
    // The main window's font, although this is a window of its own.
    setAttribute(Qt::WA_WindowPropagation);

    // Rules that "Compress" and AUTO both follow.
    auto* both = new QGroupBox(QStringLiteral("Compress and AUTO"), this);
    TargetSize = new QSpinBox(both);
    TargetSize->setObjectName(QStringLiteral("TargetSize"));
    // Zero is the "no target" value and has to stay the minimum, because the spin box shows its
    // special text "Off" only at the lowest value of its range.
    TargetSize->setRange(0, kMaxTargetKb);
    TargetSize->setSingleStep(10);
    TargetSize->setAccelerated(true);
    TargetSize->setSuffix(QStringLiteral(" KB"));
    TargetSize->setSpecialValueText(QStringLiteral("Off"));
    TargetSize->setToolTip(
        QStringLiteral("The quality becomes the highest whose JPEG fits this size (1 KB = 1024 bytes); Off keeps the "
                       "quality you set."));
    auto* targetLabel = new QLabel(QStringLiteral("&Target file size:"), both);
    targetLabel->setBuddy(TargetSize);
    targetLabel->setToolTip(TargetSize->toolTip());
    Optimize = MakeRule(both, "Optimize", QStringLiteral("Leaner &encoding (optimised, progressive)"),
                        QStringLiteral("Optimised tables and a progressive JPEG: the same picture in fewer bytes."));
    Format = new QComboBox(both);
    Format->setObjectName(QStringLiteral("Format"));
    // Each entry shows the display name but carries the format's Name as item data. Only the data
    // is stored and searched for, so display names and the order of the list can change without
    // touching saved settings.
    for (const OutputFormat* format : OutputFormats())
        Format->addItem(QString::fromUtf8(format->DisplayName), QString::fromUtf8(format->Name));
    Format->addItem(QStringLiteral("Same as the source"), QString::fromUtf8(kSameFormat));
    Format->setToolTip(
        QStringLiteral("The format \"Compress\" encodes in and AUTO writes; \"Same as the source\" keeps a PNG, WebP, "
                       "AVIF, JPEG XL or JPEG in its own format and makes a JPEG of anything else."));
    auto* formatLabel = new QLabel(QStringLiteral("Output for&mat:"), both);
    formatLabel->setBuddy(Format);
    formatLabel->setToolTip(Format->toolTip());
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(formatLabel);
    formatRow->addWidget(Format);
    formatRow->addStretch(1);
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(targetLabel);
    targetRow->addWidget(TargetSize);
    targetRow->addStretch(1);
    auto* bothLayout = new QVBoxLayout(both);
    bothLayout->addLayout(formatRow);
    bothLayout->addLayout(targetRow);
    bothLayout->addWidget(Optimize);

    // Rules for the files converted by an AUTO drop.
    auto* batch = new QGroupBox(QStringLiteral("AUTO (dropped files)"), this);
    NoEnlarge = MakeRule(batch, "NoEnlarge", QStringLiteral("Never enlarge &small pictures"),
                         QStringLiteral("A picture whose longer side is already at most the size given keeps its "
                                        "pixel size."));
    NeverLarger = MakeRule(batch, "NeverLarger", QStringLiteral("Never make a JPEG file &larger"),
                           QStringLiteral("A JPEG that needs no resize keeps its own pixels, losslessly re-coded, "
                                          "when a new encode would not be smaller."));
    Fast = MakeRule(batch, "Fast", QStringLiteral("&Fast for large JPEG photos"),
                    QStringLiteral("JPEG photos are decoded at a reduced size before the resize: much faster, "
                                   "very slightly softer."));
    SkipConverted = MakeRule(batch, "SkipConverted", QStringLiteral("S&kip files converted before"),
                             QStringLiteral("A file whose earlier output is still there is skipped (\"already "
                                            "converted\"); off, it is converted again under a new name."));
    auto* batchLayout = new QVBoxLayout(batch);
    for (QCheckBox* box : {NoEnlarge, NeverLarger, Fast, SkipConverted}) batchLayout->addWidget(box);
    // The row creates OutputFolder and BesideTheSource, which Reload fills in, so it has to be
    // built before the Reload further down.
    batchLayout->addLayout(MakeOutputFolderRow(batch));

    // What a new file keeps of its source's data, for Save (a picture opened
    // from a file) and AUTO alike. Off by default: nothing personal leaves.
    auto* data = new QGroupBox(QStringLiteral("Save and AUTO: the source's data"), this);
    KeepMetadata = MakeRule(data, "KeepMetadata", QStringLiteral("Keep camera &data (EXIF, XMP)"),
                            QStringLiteral("The new file carries the source's camera, date and GPS position "
                                           "(EXIF, XMP); off, it carries none."));
    DropLocation = MakeRule(data, "DropLocation", QStringLiteral("Leave out the &position (GPS, place names)"),
                            QStringLiteral("With camera data kept: every GPS tag and XMP location is left out, the "
                                           "date and camera stay. Alone it changes nothing: nothing is kept anyway."));
    KeepDates = MakeRule(data, "KeepDates", QStringLiteral("Keep the file's dates (&when modified)"),
                         QStringLiteral("The new file gets the source's modification and access times, so photo "
                                        "managers sort it where the source was."));
    auto* dataLayout = new QVBoxLayout(data);
    dataLayout->addWidget(KeepMetadata);
    // Under the choice it refines, and only live with it.
    auto* locationRow = new QHBoxLayout;
    locationRow->addSpacing(20);
    locationRow->addWidget(DropLocation);
    dataLayout->addLayout(locationRow);
    dataLayout->addWidget(KeepDates);

    // How the window's "Compress" works.
    auto* window = new QGroupBox(QStringLiteral("Compress"), this);
    CompressFromBefore =
        MakeRule(window, "CompressFromBefore", QStringLiteral("Compress starts from the picture &before compression"),
                 QStringLiteral("Quality 30 and then 90 gives quality 90 of the picture as it was before the first "
                                "Compress; off, each Compress recompresses the last result and the losses add up."));
    auto* windowLayout = new QVBoxLayout(window);
    windowLayout->addWidget(CompressFromBefore);

    auto* saved = new QLabel(QStringLiteral("Changes are saved at once."), this);
    saved->setEnabled(false);  // a quiet note
    SaveError = new QLabel(this);
    SaveError->setObjectName(QStringLiteral("SaveError"));
    SaveError->setWordWrap(true);
    // Plain text keeps an error message that contains "<" or "&" from being read as markup.
    SaveError->setTextFormat(Qt::PlainText);
    SaveError->setStyleSheet(QStringLiteral("color: #b00000"));
    SaveError->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the button box emits rejected for it. Rejecting only hides the
    // dialog here and takes nothing back, since each change was stored when it was made.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(saved, 1);
    bottom->addWidget(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(both);
    layout->addWidget(data);
    layout->addWidget(batch);
    layout->addWidget(window);
    layout->addWidget(SaveError);
    layout->addLayout(bottom);
    // The dialog follows its layout's size hint and can't be resized by hand. It grows when
    // SaveError appears and shrinks again when that label is hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The first fill comes before the connections, so the values set here reach none of the
    // handlers below.
    Reload();

    connect(Format, &QComboBox::currentIndexChanged, this, [this](int index) {
        const std::string name = Format->itemData(index).toString().toStdString();
        Write([name](CompressRules& r) { r.format = name; });
    });
    // The field counts kilobytes and the rule bytes: 200 is stored as 204800, and 0 ("Off") as 0.
    // The largest entry, 2097151, gives 2147482624 bytes, still within INT_MAX.
    connect(TargetSize, &QSpinBox::valueChanged, this,
            [this](int kb) { Write([kb](CompressRules& r) { r.targetSize = int64_t{kb} * 1024; }); });
    connect(Optimize, &QCheckBox::toggled, this,
            [this](bool on) { Write([on](CompressRules& r) { r.optimize = on; }); });
    connect(NoEnlarge, &QCheckBox::toggled, this,
            [this](bool on) { Write([on](CompressRules& r) { r.noEnlarge = on; }); });
    connect(NeverLarger, &QCheckBox::toggled, this,
            [this](bool on) { Write([on](CompressRules& r) { r.neverLarger = on; }); });
    // Turning camera data off only greys out DropLocation; its tick and its stored rule stay, so
    // the earlier choice is back when camera data is turned on again.
    connect(KeepMetadata, &QCheckBox::toggled, this, [this](bool on) {
        DropLocation->setEnabled(on);
        Write([on](CompressRules& r) { r.keepMetadata = on; });
    });
    connect(DropLocation, &QCheckBox::toggled, this,
            [this](bool on) { Write([on](CompressRules& r) { r.dropLocation = on; }); });
    connect(KeepDates, &QCheckBox::toggled, this,
            [this](bool on) { Write([on](CompressRules& r) { r.keepDates = on; }); });
    connect(SkipConverted, &QCheckBox::toggled, this,
            [this](bool on) { Write([on](CompressRules& r) { r.skipConverted = on; }); });
    connect(Fast, &QCheckBox::toggled, this, [this](bool on) { Write([on](CompressRules& r) { r.fast = on; }); });
    // This choice is not a field of CompressRules and can't go through Write, so it needs its own
    // loading_ check and its own call to Store.
    connect(CompressFromBefore, &QCheckBox::toggled, this, [this](bool on) {
        if (loading_) return;
        settings_.WriteCompressFromBefore(on);
        Store();
    });
}

// The controls are children of `parent`, but the returned layout has no owner until the caller
// adds it to another layout.
QLayout* OptionsDialog::MakeOutputFolderRow(QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("Output folder:"), parent);
    OutputFolder = new QLabel(parent);
    OutputFolder->setObjectName(QStringLiteral("OutputFolder"));
    OutputFolder->setTextFormat(Qt::PlainText);
    OutputFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    OutputFolder->setMaximumWidth(260);
    ChooseOutputFolder = new QPushButton(QStringLiteral("&Choose\u2026"), parent);
    ChooseOutputFolder->setObjectName(QStringLiteral("ChooseOutputFolder"));
    ChooseOutputFolder->setToolTip(
        QStringLiteral("Write AUTO's files into a folder of your choice; a dropped folder's subfolders are made "
                       "again inside it."));
    BesideTheSource = new QPushButton(QStringLiteral("Beside the so&urce"), parent);
    BesideTheSource->setObjectName(QStringLiteral("BesideTheSource"));
    BesideTheSource->setToolTip(QStringLiteral("Write each of AUTO's files beside the file it is made of."));
    for (QWidget* control : {static_cast<QWidget*>(label), static_cast<QWidget*>(OutputFolder)})
        control->setToolTip(QStringLiteral("Where AUTO writes its files"));
    connect(ChooseOutputFolder, &QPushButton::clicked, this, [this] {
        const std::optional<std::filesystem::path> current = settings_.OutputFolder();
        const QString start = current ? PathText(*current) : QDir::homePath();
        // An empty result means no folder was chosen and leaves the setting as it was. It must not
        // be passed on, because SetOutputFolder takes an empty value as "beside the source".
        if (const std::optional<QString> chosen = dialogs_->AskFolder(this, start)) SetOutputFolder(*chosen);
    });
    connect(BesideTheSource, &QPushButton::clicked, this, [this] { SetOutputFolder(std::nullopt); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ChooseOutputFolder);
    buttons->addWidget(BesideTheSource);
    auto* row = new QVBoxLayout;
    auto* line = new QHBoxLayout;
    line->addWidget(label);
    line->addWidget(OutputFolder, 1);
    row->addLayout(line);
    row->addLayout(buttons);
    return row;
}

// An empty `folder` clears the setting. No input field holds the folder, so the Reload at the end
// is what updates the path label and the state of the "Beside the source" button.
void OptionsDialog::SetOutputFolder(const std::optional<QString>& folder) {
    settings_.WriteOutputFolder(folder ? std::optional<std::filesystem::path>(ToPath(*folder)) : std::nullopt);
    Store();
    Reload();
}

int OptionsDialog::TargetKb(long long bytes) {
    if (bytes <= 0) return 0;
    // Adding 512 rounds to the nearest kilobyte: 1535 bytes give 1 and 1536 give 2. The lower
    // bound keeps a small target from reading as "Off": 500 bytes would round to 0 and become 1.
    // The upper bound matters for INT_MAX bytes, which would round up to 2097152, one more than
    // the field accepts.
    return static_cast<int>(std::clamp<long long>((bytes + 512) / 1024, 1, kMaxTargetKb));
}

void OptionsDialog::Present() {
    // The dialog may have been closed or left open while the settings changed elsewhere, so the
    // fields are refreshed each time it is called up.
    Reload();
    show();
    raise();
    activateWindow();
}

void OptionsDialog::Reload() {
    const CompressRules rules = settings_.Rules();
    // Setting a control to a new value emits the same signal as a user's change. Without the flag,
    // showing a target of 500 bytes as "1 KB" would write 1024 bytes back to the settings.
    loading_ = true;
    const QString format = QString::fromStdString(rules.format);
    // Without an entry of its own such a value would leave the box with nothing selected. The
    // added entry stays in the list, so the next Reload finds it and doesn't add it twice.
    if (Format->findData(format) < 0)  // a choice of the settings file only (AUTO's "smallest")
        Format->addItem(QStringLiteral("%1 (from the settings file)").arg(format), format);
    Format->setCurrentIndex(Format->findData(format));
    TargetSize->setValue(TargetKb(rules.targetSize));
    Optimize->setChecked(rules.optimize);
    NoEnlarge->setChecked(rules.noEnlarge);
    NeverLarger->setChecked(rules.neverLarger);
    KeepMetadata->setChecked(rules.keepMetadata);
    DropLocation->setChecked(rules.dropLocation);
    // Set here as well as in KeepMetadata's handler, because toggled is emitted only when the tick
    // changes: a box that already matches the rule would leave DropLocation's state untouched.
    DropLocation->setEnabled(rules.keepMetadata);
    KeepDates->setChecked(rules.keepDates);
    SkipConverted->setChecked(rules.skipConverted);
    Fast->setChecked(rules.fast);
    CompressFromBefore->setChecked(settings_.CompressFromBefore());
    const std::optional<std::filesystem::path> folder = settings_.OutputFolder();
    OutputFolder->setText(folder ? QDir::toNativeSeparators(PathText(*folder)) : QStringLiteral("Beside the source"));
    // The label is at most 260 pixels wide, so a long path may be cut off; the tooltip gives it in
    // full.
    OutputFolder->setToolTip(OutputFolder->text());
    BesideTheSource->setEnabled(folder.has_value());
    loading_ = false;
}

void OptionsDialog::Write(const std::function<void(CompressRules&)>& change) {
    if (loading_) return;
    // The other rules as the file holds them, so a value the field only shows
    // rounded (a target of 500 bytes reads "1 KB") stays exact.
    CompressRules rules = settings_.Rules();
    // `change` sets only the field its control stands for, and the whole set is then written back,
    // so the rules of the other controls keep their stored values.
    change(rules);
    settings_.WriteRules(rules);
    Store();
}

void OptionsDialog::Store() {
    // A failed save leaves the controls as the user set them and shows the reason. The message
    // stays until a later change is saved successfully.
    if (settings_.UpdateFile()) {
        SaveError->hide();
        return;
    }
    SaveError->setText(
        QStringLiteral("The settings could not be saved: %1").arg(QString::fromStdString(settings_.LastError())));
    SaveError->show();
}

}  // namespace tamblor
