// The Image Tamblor: program entry.
#include <QApplication>

#include "app/dialogs.h"
#include "app/sq1.h"
#include "app/startup.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(kApplicationTitle);
    InitializeImaging();

    TForm1Options options;
    options.Arguments = QApplication::arguments().mid(1);
    TForm1 form(options);
    form.show();
    return QApplication::exec();
}
