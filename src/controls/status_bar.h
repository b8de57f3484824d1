// TtntStatusBarGr: a status bar that accepts child controls and shows one
// simple text across the whole bar.
#pragma once

#include <QStatusBar>
#include <QString>

class QLabel;

namespace tamblor {

class TtntStatusBarGr : public QStatusBar {
    Q_OBJECT

  public:
    explicit TtntStatusBarGr(QWidget* parent = nullptr);

    QString SimpleText() const;
    void SetSimpleText(const QString& text);

  private:
    QLabel* simpleText_;
};

}  // namespace tamblor
