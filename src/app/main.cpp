// The Image Tamblor: program entry.
#include <QApplication>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "imaging/picture_save.h"

using namespace tamblor;

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(kApplicationTitle);
    InitializeImaging();
    // Closing the terminal or Ctrl+C during a save leaves no temporary file behind.
    tamblor::RemoveTemporaryFilesOnSignals();

    TForm1Options options;
    options.Arguments = QApplication::arguments().mid(1);
    TForm1 form(options);
    form.show();
    return QApplication::exec();
}
