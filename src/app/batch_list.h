// The batch list: a window of its own beside the main window that lists the
// files of AUTO's batch as they go (waiting, written with the output's name
// and the bytes before and after, skipped or failed with the reason, the
// damaged-JPEG warning), a summary line and Cancel.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tamblor {

class AutoBatch;
struct BatchEntry;

class BatchList : public QWidget {
    Q_OBJECT

  public:
    // Columns of Files.
    enum Column { kFileColumn, kResultColumn, kBeforeColumn, kAfterColumn };

    // `batch` must outlive the list. `parent`: the main window it belongs to.
    BatchList(AutoBatch& batch, QWidget* parent);

    // Controls (object names alike).
    QTreeWidget* Files;  // one row per file, in the batch's order
    QLabel* Summary;     // "3 of 30 done: ..." while it runs, then the summary line
    QPushButton* CancelButton;
    QPushButton* CloseButton;

    // Shows the list without taking the focus from the main window; the first
    // time beside it.
    void Present();

    // The result column's text for an entry.
    static QString ResultText(const BatchEntry& entry);

  private:
    void Clear();
    void AddRows(int first, int count);
    void ShowEntry(int index);
    void ShowSummary();

    AutoBatch& batch_;
    bool placed_ = false;
};

}  // namespace tamblor
