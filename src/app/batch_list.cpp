/*
 * Mirrors an AutoBatch in a window of its own, one row per entry with a summary line below. The
 * batch's signals carry only indexes and counts, and the texts are read afresh from Entries() and
 * Counts(), so the rows keep no state that could drift from the batch. Row number and entry index
 * are the same: Started empties the rows after the batch has emptied its list, and EntriesAdded
 * then appends in the batch's order. In the other direction only Cancel reaches the batch, and its
 * effect shows once the batch reports the changed entries.
 */
#include "app/batch_list.h"

#include <algorithm>

#include <QBrush>
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/auto_batch.h"
#include "app/file_paths.h"
#include "app/window_texts.h"

namespace tamblor {

BatchList::BatchList(AutoBatch& batch, QWidget* parent) : QWidget(parent, Qt::Window), batch_(batch) {
    setObjectName(QStringLiteral("BatchList"));
    setWindowTitle(QStringLiteral("AUTO: converted files"));
    // It appears while the user works in the main window: no focus taken.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The main window's font, although this is a window of its own.
    setAttribute(Qt::WA_WindowPropagation);
    // Over other programs like the main window, which would hide it otherwise.
    setWindowFlag(Qt::WindowStaysOnTopHint);

    Files = new QTreeWidget(this);
    Files->setObjectName(QStringLiteral("Files"));
    Files->setRootIsDecorated(false);
    // Lets the view measure one row for all of them, which holds as long as every cell is a single
    // line of text.
    Files->setUniformRowHeights(true);
    Files->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Files->setHeaderLabels(
        {QStringLiteral("File"), QStringLiteral("Result"), QStringLiteral("Before"), QStringLiteral("After")});
    Files->headerItem()->setTextAlignment(kBeforeColumn, Qt::AlignRight);
    Files->headerItem()->setTextAlignment(kAfterColumn, Qt::AlignRight);
    // Off, because the result column takes the spare width instead; the other three start at 180 +
    // 80 + 80 = 340 of the window's 660 pixels.
    Files->header()->setStretchLastSection(false);
    Files->header()->setSectionResizeMode(kResultColumn, QHeaderView::Stretch);
    Files->setColumnWidth(kFileColumn, 180);
    Files->setColumnWidth(kBeforeColumn, 80);
    Files->setColumnWidth(kAfterColumn, 80);
    Files->setToolTip(QStringLiteral("Each dropped file and what became of it"));

    Summary = new QLabel(this);
    Summary->setObjectName(QStringLiteral("Summary"));
    Summary->setTextFormat(Qt::PlainText);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setToolTip(QStringLiteral("Stop after the file being converted; it is finished and written"));
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setToolTip(QStringLiteral("Hide this list; a running batch goes on"));

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Summary, 1);
    bottom->addWidget(CancelButton);
    bottom->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Files, 1);
    layout->addLayout(bottom);
    resize(660, 300);

    connect(CancelButton, &QPushButton::clicked, &batch_, &AutoBatch::Cancel);
    // Closing only hides the widget, as it is not set to be deleted on close. The signals go on
    // updating the rows, so Present shows the current state again.
    connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
    connect(&batch_, &AutoBatch::Started, this, &BatchList::Clear);
    connect(&batch_, &AutoBatch::EntriesAdded, this, &BatchList::AddRows);
    connect(&batch_, &AutoBatch::EntryChanged, this, &BatchList::ShowEntry);
    connect(&batch_, &AutoBatch::Finished, this, &BatchList::ShowSummary);
    // A list created while a batch runs, or after one, has missed its signals, so the entries
    // already there are added by hand.
    AddRows(0, static_cast<int>(batch_.Entries().size()));
}

// The place is chosen once. Later calls leave the window where the user has moved it.
void BatchList::Present() {
    if (!placed_) {
        placed_ = true;
        // Beside the main window where the screen has room: right, left, below, above.
        if (QWidget* main = parentWidget(); main && main->screen()) {
            const QRect screen = main->screen()->availableGeometry();
            const QRect frame = main->frameGeometry();
            // The frame may not be known before the window is first shown, so the larger of the
            // two sizes counts in each direction.
            const QSize size = frameGeometry().size().expandedTo(this->size());
            // QRect::right() and bottom() are the last pixel inside, hence the + 1: a main window
            // at x 100 and 504 wide has right() 603, and the list starts at 604.
            const QPoint places[] = {{frame.right() + 1, frame.top()},
                                     {frame.left() - size.width(), frame.top()},
                                     {frame.left(), frame.bottom() + 1},
                                     {frame.left(), frame.top() - size.height()}};
            // The place on the right also serves when none of the four fits; the clamp below then
            // pulls it back onto the screen, over the main window if need be.
            QPoint at = places[0];
            for (const QPoint& place : places)
                if (screen.contains(QRect(place, size))) {
                    at = place;
                    break;
                }
            // For a screen from 0 to 1919, a list 660 wide and a wanted x of 1501, the limit is
            // 1919 - 660 = 1259, so the list moves there. The inner max keeps the upper limit from
            // falling below the lower one, which std::clamp does not allow; a list wider than the
            // screen thus starts at its left edge.
            move(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() - size.width())),
                 std::clamp(at.y(), screen.top(), std::max(screen.top(), screen.bottom() - size.height())));
        }
    }
    show();
    // A list that is already visible is not brought forward by show() alone.
    raise();
}

QString BatchList::ResultText(const BatchEntry& entry) {
    switch (entry.state) {
        case BatchEntry::State::Waiting:
            return QStringLiteral("waiting");
        case BatchEntry::State::Converting:
            return QStringLiteral("converting\u2026");
        case BatchEntry::State::Skipped:
            // Skipped has two origins. The engine gives its reason in the result; an entry that
            // was added as skipped never reached the engine, so its reason is told from the source
            // path, which is empty for a name that is no local file.
            if (entry.result.Skipped())
                return QStringLiteral("skipped: %1").arg(QString::fromStdString(entry.result.skipped));
            return entry.source.empty() ? QStringLiteral("skipped: not a local file")
                                        : QStringLiteral("skipped: not an image file");
        case BatchEntry::State::Cancelled:
            return QStringLiteral("cancelled");
        case BatchEntry::State::Failed:
            return QStringLiteral("failed: %1").arg(QString::fromStdString(entry.result.error));
        case BatchEntry::State::Written: {
            QString text = QStringLiteral("written: %1").arg(PathText(entry.result.written.filename()));
            // The same comparison as in AutoBatch::Counts, so the rows marked here add up to the
            // summary's number of larger files.
            if (entry.result.bytesOut > entry.result.bytesIn) text += QStringLiteral("; larger than its source");
            if (entry.result.damaged)
                text += QStringLiteral("; warning: %1").arg(QString::fromUtf8(kDamagedSourceWarning));
            for (const std::string& warning : entry.result.warnings)
                text += QStringLiteral("; warning: %1").arg(QString::fromStdString(warning));
            return text;
        }
    }
    // Reached only by a value outside the enum, as each case above returns.
    return {};
}

void BatchList::Clear() {
    Files->clear();
    Summary->clear();
}

// Expects `first` to equal the number of rows already present; otherwise row and entry numbers
// would part and ShowEntry would fill the wrong rows.
void BatchList::AddRows(int first, int count) {
    QList<QTreeWidgetItem*> rows;
    for (int i = first; i < first + count; ++i) {
        const BatchEntry& entry = batch_.Entries()[static_cast<size_t>(i)];
        auto* row = new QTreeWidgetItem;
        // A dropped folder's files by their path below it; the whole path in the tooltip.
        row->setText(kFileColumn,
                     entry.source.empty() ? entry.name : QDir::toNativeSeparators(PathText(entry.mirrored)));
        row->setToolTip(kFileColumn,
                        entry.source.empty() ? entry.name : QDir::toNativeSeparators(PathText(entry.source)));
        row->setTextAlignment(kBeforeColumn, Qt::AlignRight | Qt::AlignVCenter);
        row->setTextAlignment(kAfterColumn, Qt::AlignRight | Qt::AlignVCenter);
        rows << row;
    }
    // The tree takes ownership of the rows here. They must be in it before the loop below, because
    // ShowEntry finds a row by its index in the tree.
    Files->addTopLevelItems(rows);
    for (int i = first; i < first + count; ++i) ShowEntry(i);
}

// Fills a row from the entry's present state, for new rows and for every later change alike. An
// index without a row is ignored.
void BatchList::ShowEntry(int index) {
    QTreeWidgetItem* row = Files->topLevelItem(index);
    if (!row) return;
    const BatchEntry& entry = batch_.Entries()[static_cast<size_t>(index)];
    const QString result = ResultText(entry);
    row->setText(kResultColumn, result);
    row->setToolTip(kResultColumn, entry.state == BatchEntry::State::Written
                                       ? QDir::toNativeSeparators(PathText(entry.result.written))
                                       : result);
    // The sizes stay blank until there is a result, and a source size of zero is left blank too.
    if (entry.state == BatchEntry::State::Written || entry.state == BatchEntry::State::Failed)
        row->setText(kBeforeColumn,
                     entry.result.bytesIn ? KbText(static_cast<long long>(entry.result.bytesIn)) + " Kb" : QString());
    if (entry.state == BatchEntry::State::Written) {
        row->setText(kAfterColumn, KbText(static_cast<long long>(entry.result.bytesOut)) + " Kb");
        // An output that grew stands out from the ones that shrank.
        const bool larger = entry.result.bytesOut > entry.result.bytesIn;
        // An empty brush gives the cell back the normal text colour.
        row->setForeground(kAfterColumn, larger ? QBrush(QColor(0xb0, 0, 0)) : QBrush());
        row->setToolTip(kAfterColumn, larger ? QStringLiteral("Larger than its source") : QString());
    }
    // Keeps the file being converted in view while a long batch runs.
    if (entry.state == BatchEntry::State::Converting) Files->scrollToItem(row);
    ShowSummary();
}

// Done counts every entry that has come to an end, not only the written ones: 2 written and 1
// failed of 30 read "3 of 30 done". AutoBatch clears its running flag before it emits Finished, so
// the last call drops this prefix and disables Cancel.
void BatchList::ShowSummary() {
    const BatchCounts counts = batch_.Counts();
    const QString line = BatchSummaryText(counts.written, counts.failed, counts.skipped, counts.cancelled,
                                          counts.bytesIn, counts.bytesOut, counts.larger);
    // The line goes in last, so that a percent sign and digit in it could not be taken for a place
    // marker by a later arg().
    Summary->setText(batch_.Running() ? QStringLiteral("%1 of %2 done: %3").arg(counts.done).arg(counts.total).arg(line)
                                      : line);
    CancelButton->setEnabled(batch_.Running());
}

}  // namespace tamblor
