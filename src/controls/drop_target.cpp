/*
 * Receives drag and drop events for a whole widget tree through one event filter and turns a
 * dropped or pasted URI list into file names for OnDrop. Enter and move events only negotiate the
 * effect; Drop works it out again, reads the names and calls the handler. ClipboardPaste feeds the
 * same list and handler without an event. Both keep their outcome in effect_, where the handler
 * can read it.
 */
#include "controls/drop_target.h"

#include <QChildEvent>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include "controls/clipboard.h"

namespace tamblor {

namespace {

constexpr Qt::DropActions kOfferedActions = Qt::CopyAction | Qt::LinkAction;

bool OffersFileList(const QMimeData* data) {
    return data != nullptr && data->hasFormat(QStringLiteral("text/uri-list"));
}

// Accepts or refuses a drag-enter or drag-move with the effect of the rule.
void AnswerDrag(QDragMoveEvent* event) {
    const Qt::DropAction effect = OffersFileList(event->mimeData())
                                      ? TDropFileTarget::EffectFor(event->possibleActions(), event->modifiers())
                                      : Qt::IgnoreAction;
    if (effect == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(effect);
    event->accept();
}

}  // namespace

TDropFileTarget::TDropFileTarget(QWidget* target) : QObject(target) {
    target->setAcceptDrops(true);
    Watch(target);
}

// Qt hands a drag to the innermost widget under the cursor that accepts drops (a line
// edit does, for text). Watching every widget of the target, also those added later,
// makes a file drop anywhere over the window reach this target.
void TDropFileTarget::Watch(QWidget* widget) {
    widget->installEventFilter(this);
    // findChildren is recursive, so a subtree built before it was attached is covered too.
    // Installing the filter again on a watched widget does not make it run twice.
    for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
}

Qt::DropAction TDropFileTarget::EffectFor(Qt::DropActions sourceActions, Qt::KeyboardModifiers modifiers) {
    const Qt::DropActions allowed = sourceActions & kOfferedActions;
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    const Qt::DropAction asked = shift && control ? Qt::LinkAction : control ? Qt::CopyAction : Qt::MoveAction;
    if (allowed.testFlag(asked)) return asked;
    // Move is never in allowed, so a plain drag from a source offering copy and move asks for
    // move, misses and gets copy here. A source offering only move gets none.
    for (Qt::DropAction fallback : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
        if (allowed.testFlag(fallback)) return fallback;
    return Qt::IgnoreAction;
}

bool TDropFileTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
            DragEnter(static_cast<QDragEnterEvent*>(event));
            return true;
        case QEvent::DragMove:
            DragMove(static_cast<QDragMoveEvent*>(event));
            return true;
        case QEvent::Drop:
            Drop(static_cast<QDropEvent*>(event));
            return true;
        case QEvent::ChildAdded:
            // The child may still be under construction here. Widgets it gains later raise their
            // own ChildAdded on it, and it is watched by then.
            if (QObject* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType())
                Watch(static_cast<QWidget*>(child));
            return QObject::eventFilter(watched, event);
        default:
            return QObject::eventFilter(watched, event);
    }
}

void TDropFileTarget::DragEnter(QDragEnterEvent* event) { AnswerDrag(event); }

void TDropFileTarget::DragMove(QDragMoveEvent* event) { AnswerDrag(event); }

void TDropFileTarget::Drop(QDropEvent* event) {
    effect_ =
        OffersFileList(event->mimeData()) ? EffectFor(event->possibleActions(), event->modifiers()) : Qt::IgnoreAction;
    try {
        if (effect_ != Qt::IgnoreAction) ReadFileNames(event->mimeData());
        // Entries that are not local files are kept as empty names, so a list of web links alone
        // still reaches the handler; only a list without entries is refused.
        if (fileNames_.isEmpty()) effect_ = Qt::IgnoreAction;
        if (effect_ != Qt::IgnoreAction && OnDrop) OnDrop(this);
    } catch (...) {
        // A drop ends quietly: the source learns that nothing was dropped.
        effect_ = Qt::IgnoreAction;
    }
    fileNames_.clear();
    if (effect_ == Qt::IgnoreAction) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    } else {
        event->setDropAction(effect_);
        event->accept();
    }
}

void TDropFileTarget::ReadFileNames(const QMimeData* data) {
    fileNames_.clear();
    fileNames_ = FileNamesFromMimeData(data);
}

Qt::DropAction TDropFileTarget::ClipboardPaste() {
    // Reset first, so that a throw from OpenClipboard leaves no names or effect of an earlier drop
    // or paste behind.
    fileNames_.clear();
    effect_ = Qt::IgnoreAction;
    ReadFileNames(OpenClipboard().mimeData(QClipboard::Clipboard));
    effect_ = fileNames_.isEmpty() ? Qt::IgnoreAction : Qt::CopyAction;
    if (OnDrop) OnDrop(this);
    return effect_;
}

}  // namespace tamblor
