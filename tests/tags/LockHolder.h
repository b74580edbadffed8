#pragma once
// Another program holding a file's lock of one kind, until let go: the tag
// write probe in its "hold" mode, with flock(2) ("flock"), an fcntl lock
// ("lockf") or Kelvane's own writer's lock ("kelvane"). For test programs
// built with KELVANE_TAG_WRITE_PROBE.
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include "tests/support/GateDeadline.h"

namespace tagtest {

struct LockHolder {
    QProcess process;

    // False when the holder never took its lock.
    bool start(const QString& path, const char* kind)
    {
        process.start(QStringLiteral(KELVANE_TAG_WRITE_PROBE), {path, QStringLiteral("hold"), QString::fromLatin1(kind)});
        QElapsedTimer waited;
        waited.start();
        QByteArray out;
        while (!out.contains("held")) {
            if (process.state() == QProcess::NotRunning || waited.hasExpired(testenv::kGateDeadline.count()))
                return false;
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
        }
        return true;
    }
    void release()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.write("go\n");
        process.waitForBytesWritten(int(testenv::kGateDeadline.count()));
        process.waitForFinished(int(testenv::kGateDeadline.count()));
    }
    ~LockHolder() { release(); }
};

} // namespace tagtest
