#pragma once
// A share that stops answering, for one test: the stall_fs file system
// (tests/app/StallFs.c) over a folder of the test's own. A name starting
// "stall-stat-", "stall-open-" or "stall-read-" never answers a look at it,
// an open or a read, whoever asks; every other name is the backing folder's.
// Its end fails every request it holds, so what the code left stuck ends
// with the test; it ends by itself past the gates' deadline, failing the
// test (code that waits for it without end then fails instead of hanging).
// ok() is false (and why() says why) on a machine that cannot mount it.
#include <QDir>
#include <QFile>
#include <QString>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "tests/support/GateDeadline.h"
#include "tests/support/TestEnv.h"

class StallingShare {
public:
    StallingShare()
    {
        static std::atomic<int> made{0};
        const QString root = testenv::tempRoot() + QStringLiteral("/share%1").arg(made++);
        m_backing = root + "/backing/";
        m_mount = root + "/mount/";
        m_log = root + "/log";
        QDir().mkpath(m_backing);
        QDir().mkpath(m_mount);
        QFile(m_log).open(QIODevice::WriteOnly);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_why = QStringLiteral("no FUSE file system can be mounted here (/dev/fuse: %1)").arg(strerror(errno));
            return;
        }
        const QByteArray program = KELVANE_STALL_FS, backing = QFile::encodeName(m_backing),
                         log = QFile::encodeName(m_log), mount = QFile::encodeName(m_mount);
        char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(backing.constData()),
                        const_cast<char*>(log.constData()), const_cast<char*>(mount.constData()), nullptr};
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
            m_pid = -1;
            m_why = QStringLiteral("stall_fs did not start");
            return;
        }
        struct stat parent {};
        ::stat(QFile::encodeName(root).constData(), &parent);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            struct stat st {};
            if (::stat(mount.constData(), &st) == 0 && st.st_dev != parent.st_dev)
                break;
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid || std::chrono::steady_clock::now() > until) {
                m_pid = -1;
                m_why = QStringLiteral("stall_fs was not mounted");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_ok = true;
        m_watch = std::thread([this] {
            const auto until = testenv::GateDeadline::deadlineFromNow();
            std::unique_lock<std::mutex> lock(m_mutex);
            // Another gate of the test giving up is seen within a tenth of a second.
            while (!m_ending && !m_deadline.givenUp()) {
                if (std::chrono::steady_clock::now() >= until) {
                    m_deadline.expire("StallingShare: the share was held past " + testenv::GateDeadline::seconds() +
                                      ": what waits for a request it holds never came back to the test");
                    break;
                }
                m_ended.wait_for(lock, std::chrono::milliseconds(100));
            }
            // Its end lets every request it holds go.
            ::kill(m_pid, SIGTERM);
        });
    }
    ~StallingShare()
    {
        if (m_watch.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_ending = true;
            }
            m_ended.notify_all();
            m_watch.join();
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::waitpid(m_pid, nullptr, WNOHANG) != m_pid) {
                if (std::chrono::steady_clock::now() > until) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ::umount2(QFile::encodeName(m_mount).constData(), MNT_DETACH);
        m_deadline.report();
    }
    StallingShare(const StallingShare&) = delete;
    StallingShare& operator=(const StallingShare&) = delete;

    bool ok() const { return m_ok; }
    QString why() const { return m_why; }
    // Where a file is put, and where the code under test sees it.
    QString backing() const { return m_backing; }
    QString mount() const { return m_mount; }
    // Whether the share has held that request ("stat", "open" or "read") of
    // that path below the mount.
    bool held(const char* what, const QString& path) const
    {
        QFile log(m_log);
        if (!log.open(QIODevice::ReadOnly))
            return false;
        return log.readAll().contains(QByteArray(what) + " /" + QFile::encodeName(path) + "\n");
    }

private:
    QString m_backing, m_mount, m_log, m_why;
    pid_t m_pid = -1;
    bool m_ok = false;
    testenv::GateDeadline m_deadline;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_ending = false;
    std::thread m_watch;
};
