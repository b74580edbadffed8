#pragma once
// One writer of a file at a time, in any process: a tag write holds its
// file's write lock (flock and fcntl, tryLockForWriting) from its first read
// of the file to its last flush, so writes of one file, from any window or
// process and through any of its names, queue: each one reads, plans and
// writes the file as the write before it left it.
#include <QString>
#include <QStringList>
#include <functional>

namespace tagio {

class File;

// What a caller learns of a wait for a file's write lock, and how it gives
// the wait up. Both run on the waiting thread.
struct LockWait {
    // Runs once, when another program turns out to hold the file.
    std::function<void()> waiting;
    // Asked while the wait lasts: true gives it up (ECANCELED).
    std::function<bool()> cancelled;
};

// Opens path for reading and writing as its one tag writer: takes its write
// lock (flock and fcntl, tryLockForWriting), waiting for any program that
// holds either at most the wait limit (the write
// lock of a file renamed over the path meanwhile is taken in its place). The
// lock goes when `file` is closed. 0, or the errno of the open; EWOULDBLOCK
// when another write still holds the lock; ECANCELED when `wait` gave up.
int lockForWrite(File& file, const QString& path, const LockWait& wait = {});

// How long lockForWrite waits for another write, in milliseconds (a minute
// unless a test sets it); returns the previous limit.
int setLockWaitLimit(int ms);
// For tests: the lockForWrite calls of this process waiting now for a lock
// another write holds.
int writesWaitingForLock();

// Names the file a tag write of this process is on while one lives (a
// write, or the roll-back of a cut one), so that quitting, which waits for
// the tag worker, can say which files it still writes or puts right.
class WriteUnderWay {
public:
    enum Kind { Write, RollBack };
    explicit WriteUnderWay(const QString& path, Kind kind = Write);
    ~WriteUnderWay();
    WriteUnderWay(const WriteUnderWay&) = delete;
    WriteUnderWay& operator=(const WriteUnderWay&) = delete;

private:
    QString m_path;
    Kind m_kind;
};

// The files of the writes, or of the roll-backs, under way now, as far as
// they were named.
QStringList filesUnderWay(WriteUnderWay::Kind kind = WriteUnderWay::Write);

} // namespace tagio
