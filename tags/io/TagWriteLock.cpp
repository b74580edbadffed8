#include "tags/io/TagWriteLock.h"

#include <QFile>
#include <QScopeGuard>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "tags/io/TagFileIo.h"

namespace tagio {

namespace {

std::atomic<int> g_lockWaitLimitMs{60000};
std::atomic<int> g_waitingForLock{0};

// path still names the file open as `file` (no write renamed another file
// over it, nobody deleted it).
bool namesFile(const QString& path, const File& file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_dev == file.device() &&
           st.st_ino == file.inode() && st.st_nlink > 0;
}
} // namespace

int setLockWaitLimit(int ms) { return g_lockWaitLimitMs.exchange(ms); }

int writesWaitingForLock() { return g_waitingForLock; }

int lockForWrite(File& file, const QString& path, const LockWait& wait)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_lockWaitLimitMs.load());
    bool counted = false;
    const auto uncount = qScopeGuard([&] {
        if (counted)
            --g_waitingForLock;
    });
    std::chrono::milliseconds pause(1);
    for (;;) {
        if (!file.isOpen() && !file.openReadWrite(path))
            return file.error();
        const WriteLock lock = tryLockForWriting(file.fd());
        // A filesystem without locks is written unlocked, as before there were any.
        if (lock == WriteLock::Unsupported)
            return 0;
        if (lock == WriteLock::Taken) {
            // The write waited for may have renamed its copy over the path:
            // the file to lock is that one.
            if (namesFile(path, file)) {
                if (!file.restat()) {
                    const int err = file.error();
                    file.close();
                    return err;
                }
                return 0;
            }
            file.close();
        }
        if (std::chrono::steady_clock::now() >= until) {
            file.close();
            return EWOULDBLOCK;
        }
        if (lock == WriteLock::Taken)
            continue;
        if (wait.cancelled && wait.cancelled()) {
            file.close();
            return ECANCELED;
        }
        if (!counted) {
            counted = true;
            ++g_waitingForLock;
            if (wait.waiting)
                wait.waiting();
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

namespace {

// The files of this process's writes and roll-backs under way.
struct WritesUnderWay {
    std::mutex mutex;
    QStringList files[2];
};
WritesUnderWay& writesUnderWay()
{
    static auto* w = new WritesUnderWay; // never destroyed: a writer may outlive main
    return *w;
}
} // namespace

WriteUnderWay::WriteUnderWay(const QString& path, Kind kind) : m_path(path), m_kind(kind)
{
    if (m_path.isEmpty())
        return;
    WritesUnderWay& w = writesUnderWay();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.files[m_kind] += m_path;
}

WriteUnderWay::~WriteUnderWay()
{
    if (m_path.isEmpty())
        return;
    WritesUnderWay& w = writesUnderWay();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.files[m_kind].removeOne(m_path);
}

QStringList filesUnderWay(WriteUnderWay::Kind kind)
{
    WritesUnderWay& w = writesUnderWay();
    std::lock_guard<std::mutex> lock(w.mutex);
    QStringList files = w.files[kind];
    files.removeDuplicates();
    return files;
}
} // namespace tagio
