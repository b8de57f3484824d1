#include "controls/status_bar.h"

#include <QLabel>

namespace tamblor {

TtntStatusBarGr::TtntStatusBarGr(QWidget* parent) : QStatusBar(parent), simpleText_(new QLabel(this)) {
    // A permanent label rather than showMessage(): a temporary message would be
    // wiped by status tips, while the simple text stays until the program sets another.
    simpleText_->setObjectName("SimpleText");
    simpleText_->setTextFormat(Qt::PlainText);
    addWidget(simpleText_, 1);
}

QString TtntStatusBarGr::SimpleText() const { return simpleText_->text(); }

void TtntStatusBarGr::SetSimpleText(const QString& text) { simpleText_->setText(text); }

}  // namespace tamblor
