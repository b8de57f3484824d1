// What the tests on a real X server share: running an X tool, and a window
// manager (openbox) for the length of a test case.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QtGlobal>

namespace tamblor::test {

// Runs an X tool to its end (at most 10 s); true when it exited with 0.
inline bool RunXTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    if (output) *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// openbox on the test's display while the object lives (or until Stop), so
// that windows get frames, focus and stacking as on a desktop.
class WindowManagerSession {
  public:
    ~WindowManagerSession() { Stop(); }

    // Starts openbox and waits up to 10 s until it announces itself on the
    // root window. True without a manager when openbox is not installed (the
    // tests then run on the plain X server, with a note).
    bool Start() {
        if (QStandardPaths::findExecutable("openbox").isEmpty()) {
            qInfo("openbox is not installed: plain X server, no window manager");
            return true;
        }
        process_.start("openbox", {"--sm-disable"});
        if (!process_.waitForStarted()) return false;
        const QDeadlineTimer deadline(10000);
        QByteArray announced;
        while (!(RunXTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, &announced) &&
                 announced.contains("window id"))) {
            if (deadline.hasExpired()) return false;
            QTest::qWait(50);
        }
        return true;
    }

    void Stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }

  private:
    QProcess process_;
};

}  // namespace tamblor::test
