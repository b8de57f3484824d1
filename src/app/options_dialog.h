// The "Options…" dialog: the user's own size rules (target file size, never
// enlarge, never a larger file, leaner encoding, metadata, fast AUTO). Each
// change goes into the settings file at once; there is nothing to confirm.
#pragma once

#include <QDialog>
#include <climits>
#include <functional>
#include <memory>
#include <optional>

#include "app/dialogs.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QPushButton;
class QSpinBox;

namespace tamblor {

class SettingsFile;
struct CompressRules;

class OptionsDialog : public QDialog {
    Q_OBJECT

  public:
    // `settings` must outlive the dialog.
    // `dialogs` asks for the output folder (nullptr: the real folder dialog).
    explicit OptionsDialog(SettingsFile& settings, QWidget* parent = nullptr, TDialogs* dialogs = nullptr);

    // Controls (object names alike).
    QComboBox* Format;     // the output format: each writer's, then "same as the source"
    QSpinBox* TargetSize;  // kilobytes (1024 bytes); 0 shows "Off"
    QCheckBox* NoEnlarge;
    QCheckBox* NeverLarger;
    QCheckBox* Optimize;
    QCheckBox* KeepMetadata;  // these three: Save and AUTO
    QCheckBox* DropLocation;
    QCheckBox* KeepDates;
    QCheckBox* SkipConverted;  // AUTO only
    QCheckBox* Fast;
    QCheckBox* CompressFromBefore;  // the window's "Compress" only
    QLabel* OutputFolder;           // AUTO's output folder, or "Beside the source"
    QPushButton* ChooseOutputFolder;
    QPushButton* BesideTheSource;  // back to outputs beside their sources
    QLabel* SaveError;             // shown while the last write failed

    // Shows what the settings file holds now.
    void Reload();
    // Reloads, shows the dialog and brings it to the front.
    void Present();

    // The largest target the settings file holds (INT_MAX bytes), in kilobytes.
    static constexpr int kMaxTargetKb = INT_MAX / 1024;
    // A byte count as the field shows it: rounded to kilobytes, at least 1 when set.
    static int TargetKb(long long bytes);

  private:
    // Reads the rules, applies `change` and writes them back at once.
    void Write(const std::function<void(CompressRules&)>& change);
    // Writes the settings file now; a failure shows in SaveError.
    void Store();

    // The output folder row of the AUTO group.
    QLayout* MakeOutputFolderRow(QWidget* parent);
    void SetOutputFolder(const std::optional<QString>& folder);

    SettingsFile& settings_;
    TDialogs* dialogs_;
    std::unique_ptr<TDialogs> ownDialogs_;
    bool loading_ = false;  // Reload sets the fields: nothing to write
};

}  // namespace tamblor
