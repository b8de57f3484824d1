// The Image Tamblor: program entry.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "imaging/picture_save.h"

using namespace tamblor;

namespace {

void PrintUsage() {
    std::printf(
        "Usage: tamblor [FILE]\n"
        "Opens the image FILE (when it has an image file extension) in the window, where it\n"
        "can be resized, recompressed as JPEG at a chosen quality, turned and saved as a new\n"
        "JPEG file. Files dropped on the window with AUTO checked are converted beside their\n"
        "sources.\n"
        "\n"
        "Options:\n"
        "  --help        show this help and exit\n"
        "  --version     show the version and exit\n");
}

// --help and --version are answered before any window or display is needed.
int AnswerInformationOption(int argc, char* argv[]) {
    // The options count anywhere on the line, even after a file name, and the first one found
    // wins: "--version --help" prints only the version.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            PrintUsage();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tamblor (The Image Tamblor) %s\n", TAMBLOR_VERSION);
            return 0;
        }
    }
    // No information option was given; main takes any value from 0 up as its exit status.
    return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const int status = AnswerInformationOption(argc, argv); status >= 0) return status;
    QApplication application(argc, argv);
    QApplication::setApplicationName(kApplicationTitle);
    // Needed before the form exists, since its constructor may already open the image named on the
    // command line.
    InitializeImaging();
    // Closing the terminal or Ctrl+C during a save leaves no temporary file behind.
    tamblor::RemoveTemporaryFilesOnSignals();

    TForm1Options options;
    // Taken from Qt, which has removed its own options by now, and without the program name, so
    // the first one left is FILE.
    options.Arguments = QApplication::arguments().mid(1);
    // Declared after the application and so destroyed before it; the form's destructor still uses
    // qApp.
    TForm1 form(options);
    form.show();
    return QApplication::exec();
}
