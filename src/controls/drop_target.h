// The file drop target of the main window: files dragged from other programs and
// dropped anywhere on the window, and file lists pasted from the clipboard.
//
// How the main window uses it:
//   DFT = new TDropFileTarget(this);                    // in the constructor; owned by the window
//   DFT->OnDrop = [this](TDropFileTarget*) { DFTDrop(); };
//   DFTDrop reads DFT->FileNames() (count and item); during a drop the list is valid
//   only inside OnDrop. Paste of a file list: DFT->ClipboardPaste().
// The target installs itself as an event filter on the widget and on all its child
// widgets (also those added later) and switches the widget's acceptDrops on, so the
// window needs no drag handlers of its own, and a drop over a control that takes
// drops itself (a line edit) reaches the target too.
// Effects: copy and link are offered, move never (a plain drag gives copy, Shift+Ctrl
// link when the source allows it).
#pragma once

#include <functional>

#include <QObject>
#include <QStringList>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QWidget;

namespace tamblor {

class TDropFileTarget : public QObject {
    Q_OBJECT
  public:
    // Registers `target` for drops; the target widget owns this object.
    explicit TDropFileTarget(QWidget* target);

    // The dropped or pasted file names: full paths in the source's order, duplicates
    // kept, an empty name for an entry that is not a local file.
    const QStringList& FileNames() const { return fileNames_; }
    // The effect of the drop or paste being delivered (copy or link; none for a
    // paste that yielded no names).
    Qt::DropAction Effect() const { return effect_; }

    // Raised once the names are read. An exception from the handler during a real
    // drop is absorbed (the source is told nothing was dropped); in ClipboardPaste
    // it reaches the caller.
    std::function<void(TDropFileTarget* sender)> OnDrop;

    // Reads the clipboard's file list into FileNames and raises OnDrop in every case
    // (with an empty list and Effect() none when nothing could be read). Returns the
    // effect. FileNames stays filled until the next drop or paste.
    Qt::DropAction ClipboardPaste();

    // The drop effect for a source's allowed actions and the held modifier keys:
    // Shift+Ctrl asks for link, Ctrl for copy, anything else for move; when the
    // asked effect is not allowed, the first allowed of copy, move, link; else none.
    static Qt::DropAction EffectFor(Qt::DropActions sourceActions, Qt::KeyboardModifiers modifiers);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Watch(QWidget* widget);
    void DragEnter(QDragEnterEvent* event);
    void DragMove(QDragMoveEvent* event);
    void Drop(QDropEvent* event);
    void ReadFileNames(const QMimeData* data);

    QStringList fileNames_;
    Qt::DropAction effect_ = Qt::IgnoreAction;
};

}  // namespace tamblor
