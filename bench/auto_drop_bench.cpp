// A drop of many files on the window with "AUTO" on, as a user does it: the
// window offscreen, "AUTO" ticked, the two spin edits set, one drag entering
// and one drop carrying every file of a folder (sorted by name). Reports, as
// "key value" lines:
// - the progress bar: its positions at valueChanged and at each paint event,
//   and whether they went 1, 2, ..., N and back to 0;
// - the CPU time (user, sys) and the wall time of the drop until the batch
//   has ended, and the peak RSS before and after it (getrusage);
// - the largest gap between the ticks of a 10 ms timer of the window's thread
//   while the batch ran on its worker thread;
// - the window's own share: the CPU time of N repaints of the bar alone, and
//   the CPU time between the steps (ProcessFile plus the step itself).
// Usage: auto_drop_bench FOLDER [MAX [QUALITY]]   (defaults 1000 and 80)
// Runs offscreen unless QT_QPA_PLATFORM says otherwise. Dialogs are answered
// without a modal loop; messages are printed.
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "app/auto_batch.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/startup.h"

using namespace tamblor;

namespace {

// Prints what the window would show; a batch with failures ends in one message.
class PrintingDialogs : public TDialogs {
  public:
    int shown = 0;
    void ShowError(QWidget*, const QString& text) override { Print("error", text); }
    void ShowMessage(QWidget*, const QString& text) override { Print("message", text); }
    std::optional<QString> AskSaveFileName(QWidget*, const QString&, const QString&, const SaveFileType&) override {
        return std::nullopt;
    }

  private:
    void Print(const char* kind, const QString& text) {
        ++shown;
        std::fprintf(stderr, "%s: %s\n", kind, qPrintable(text));
    }
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

rusage Usage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

// The bar's value at each of its paint events, and the CPU time spent between
// one step's paint and the next step (the file's processing).
class BarRecorder : public QObject {
  public:
    explicit BarRecorder(QProgressBar* bar) : bar_(bar) {
        bar->installEventFilter(this);
        QObject::connect(bar, &QProgressBar::valueChanged, this, [this](int value) {
            const double now = ProcessCpuSeconds();
            if (value > 0 && lastPaintCpu_ > 0) betweenSteps += now - lastPaintCpu_;
            changed.push_back(value);
        });
    }
    std::vector<int> changed;
    std::vector<int> painted;
    double betweenSteps = 0;  // CPU s from a step's paint to the next step's setValue

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted.push_back(bar_->value());
            lastPaintCpu_ = ProcessCpuSeconds();
        }
        return false;
    }

  private:
    QProgressBar* bar_;
    double lastPaintCpu_ = 0;
};

// True when `values` holds 1, 2, ..., count in this order (others may come
// between, e.g. repeated paints) and ends with 0.
bool CountsUpAndBack(const std::vector<int>& values, int count) {
    int next = 1;
    for (int value : values)
        if (value == next) ++next;
    return next == count + 1 && !values.empty() && values.back() == 0;
}

void SetSpin(TSpinEdit* spin, int value) { spin->findChild<QLineEdit*>()->setText(QString::number(value)); }

void Drop(TForm1& form, const QStringList& paths, bool* accepted) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    *accepted = enter.isAccepted() && drop.isAccepted();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(kApplicationTitle);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "Usage: %s FOLDER [MAX [QUALITY]]\n", argc > 0 ? argv[0] : "auto_drop_bench");
        return 2;
    }
    const int maxSize = args.size() > 2 ? args[2].toInt() : 1000;
    const int quality = args.size() > 3 ? args[3].toInt() : 80;
    const QDir folder(args[1]);
    QStringList paths;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) paths << folder.absoluteFilePath(name);
    if (paths.isEmpty()) {
        std::fprintf(stderr, "no files in %s\n", qPrintable(args[1]));
        return 2;
    }
    InitializeImaging();

    QTemporaryDir scratch;
    PrintingDialogs dialogs;
    TForm1Options options;
    options.Dialogs = &dialogs;
    options.SettingsPath = QDir(scratch.path()).filePath(QStringLiteral("settings.dat"));
    TForm1 form(options);
    form.show();
    // Wide enough that the right-hand panel leaves the progress bar uncovered.
    form.resize(900, form.height());
    QCoreApplication::processEvents();
    form.autochk->setChecked(true);
    SetSpin(form.SpinEdit1, maxSize);
    SetSpin(form.SpinEdit2, quality);
    QCoreApplication::processEvents();

    BarRecorder recorder(form.autobar);
    const rusage before = Usage();
    const auto wallStart = std::chrono::steady_clock::now();
    // A 10 ms timer on the window's thread: the largest wait between its ticks
    // is how long the window could not answer while the batch ran.
    QElapsedTimer sinceTick;
    qint64 largestGap = 0;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] { largestGap = std::max(largestGap, sinceTick.restart()); });
    sinceTick.start();
    ticks.start();
    bool accepted = false;
    Drop(form, paths, &accepted);
    // The files convert on the batch's worker thread while the window's loop runs.
    while (form.Batch()->Running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    largestGap = std::max(largestGap, sinceTick.elapsed());
    ticks.stop();
    const auto wallEnd = std::chrono::steady_clock::now();
    const rusage after = Usage();

    // The bar's own cost: as many repaints as the batch made, alone (not recorded).
    form.autobar->removeEventFilter(&recorder);
    QObject::disconnect(form.autobar, nullptr, &recorder, nullptr);
    const int steps = static_cast<int>(paths.size());
    const double paintStart = ProcessCpuSeconds();
    for (int i = 1; i <= steps; ++i) {
        form.autobar->setValue(i);
        form.autobar->repaint();
    }
    form.autobar->setValue(0);
    const double paintCpu = ProcessCpuSeconds() - paintStart;

    const int count = static_cast<int>(paths.size());
    const double user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
    const double sys = Seconds(after.ru_stime) - Seconds(before.ru_stime);
    std::printf("files %d\n", count);
    std::printf("accepted %d\n", accepted ? 1 : 0);
    std::printf("bar_maximum %d\n", form.autobar->maximum());
    std::printf("value_changes %zu\n", recorder.changed.size());
    std::printf("paints %zu\n", recorder.painted.size());
    std::printf("changes_count_up_and_back %d\n", CountsUpAndBack(recorder.changed, count) ? 1 : 0);
    std::printf("paints_count_up_and_back %d\n", CountsUpAndBack(recorder.painted, count) ? 1 : 0);
    std::printf("messages %d\n", dialogs.shown);
    std::printf("largest_event_gap_ms %lld\n", static_cast<long long>(largestGap));
    std::printf("wall_s %.3f\n", std::chrono::duration<double>(wallEnd - wallStart).count());
    std::printf("user_s %.3f\n", user);
    std::printf("sys_s %.3f\n", sys);
    std::printf("cpu_s %.3f\n", user + sys);
    std::printf("cpu_between_steps_s %.3f\n", recorder.betweenSteps);
    std::printf("cpu_bar_repaints_alone_s %.3f\n", paintCpu);
    std::printf("maxrss_before_kb %ld\n", before.ru_maxrss);
    std::printf("maxrss_kb %ld\n", after.ru_maxrss);
    std::printf("minor_faults %ld\n", after.ru_minflt - before.ru_minflt);
    return accepted ? 0 : 1;
}
