// TClipNote: tells its owner when the clipboard's content has changed.
//
// How the main window uses it:
//   ClipNote1 = new TClipNote(this);                    // Active false
//   ClipNote1->OnClipboardChange = [this](TClipNote*) { ClipNote1ClipboardChange(); };
//   "Watch clipboard" clicked:  ClipNote1->SetActive(CheckBox2->isChecked());
//   Copy, while active:         ClipNote1->SetActive(false); put the picture on the
//                               clipboard; ClipNote1->SetActive(true)  (also on failure)
// The handler runs inside the clipboard's change signal and must not throw: the window
// catches and shows its own errors.
//
// Rules:
// - Only changes noticed while Active raise the event; switching Active on takes the
//   clipboard's content at that moment as already handled, so nothing that arrived
//   while inactive (the window's own Copy included) is reported later.
// - Each content is reported once: a change notice whose content equals the last one
//   handled is ignored. On X11 the same content is announced again when a clipboard
//   manager takes it over or its owner exits. What counts as the content is what Paste
//   acts on: a picture (its pixels), else a file list, else the formats and text.
// - An emptied clipboard is not reported and does not count as content: the same
//   content offered again after it (an owner's exit, then a clipboard manager) is
//   not new.
#pragma once

#include <functional>

#include <QByteArray>
#include <QObject>

class QClipboard;
class QMimeData;

namespace tamblor {

class TClipNote : public QObject {
    Q_OBJECT
  public:
    // Watches the application's clipboard. `owner` frees the component.
    explicit TClipNote(QObject* owner);

    bool Active() const { return active_; }
    void SetActive(bool active);

    std::function<void(TClipNote* sender)> OnClipboardChange;

    // A digest of the content a paste would act on; equal content gives equal digests.
    // An empty clipboard (no data or no formats) gives an empty digest.
    static QByteArray ContentFingerprint(const QMimeData* data);

  private:
    void ClipboardChanged();
    QByteArray CurrentFingerprint() const;

    QClipboard* clipboard_ = nullptr;
    bool active_ = false;
    QByteArray lastHandled_;
};

}  // namespace tamblor
