#pragma once
// Raw file access for the tag classes: POSIX descriptors, whole reads and
// writes at an offset, copies in pieces, and the hooks through which tests
// stop or fail a write at any of its steps. TagChange.h writes a change
// crash-safely through it.
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <sys/types.h>

namespace tagio {

class File {
public:
    File() = default;
    ~File() { close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Open an existing regular file; a FIFO or device is refused (EISDIR,
    // ENXIO ...) rather than blocked on. False with error() set on failure.
    bool openRead(const QString& path);
    bool openReadWrite(const QString& path);
    void close();
    // Takes the file's length, mode, owner and identity again from the open
    // descriptor (another write may have changed them since the open).
    bool restat();

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    qint64 size() const { return m_size; }
    mode_t mode() const { return m_mode; }
    uid_t owner() const { return m_uid; }
    gid_t group() const { return m_gid; }
    dev_t device() const { return m_dev; }
    ino_t inode() const { return m_ino; }
    int error() const { return m_errno; }

    // Exactly n bytes at offset, or false (a short file counts as a failure).
    bool readAt(qint64 offset, char* data, qint64 n);
    // Up to n bytes at offset; the number read, or -1.
    qint64 readUpTo(qint64 offset, char* data, qint64 n);
    bool writeAt(qint64 offset, const char* data, qint64 n);
    bool truncate(qint64 length);
    bool sync();

private:
    bool open(const QString& path, int flags);
    bool takeStat(int fd);
    int m_fd = -1;
    int m_errno = 0;
    qint64 m_size = 0;
    mode_t m_mode = 0;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

// The lock every tag writer of a file holds, in any process: flock(2) and an
// fcntl lock of the open file description over the whole file, so that other
// programs' writers are seen whichever kind they take (lockf is of the fcntl
// kind). Both are tried without waiting, flock first; a half taken is given
// back when the other is held elsewhere. They stay with the inode whatever
// name opened it, and go when the descriptor is closed. fd must be open for
// writing.
enum class WriteLock { Taken, HeldElsewhere, Unsupported };
WriteLock tryLockForWriting(int fd);

// pwrite until all n bytes are written; false with errno set.
bool writeAll(int fd, qint64 offset, const char* data, qint64 n);
// The rename that puts a rewritten file in place and the flush of every tag
// write, through the test hooks below.
int renameFile(const char* from, const char* to);
int syncFile(int fd);
// Flushes a folder's entries (a rename or an unlink in it).
void syncFolder(const QString& folder);

// fchown and fchmod, through the test hook below.
int changeOwner(int fd, uid_t owner, gid_t group);
int changeMode(int fd, mode_t mode);
// Tests stand for a filesystem that keeps no owner or permissions (both
// calls fail with ENOSYS, as on FUSE FAT) through this; it returns the
// previous setting.
bool setOwnerAndModeUsable(bool usable);
// Tests make fchmod fail with err (0: as the system answers) through this;
// it returns the previous error.
int setModeError(int err);

// Tests count the files a write opens through this: it runs with the
// descriptor after every open of a File. It returns the previous hook.
using OpenHook = void (*)(int fd);
OpenHook setOpenHook(OpenHook hook);

// Tests make the final rename fail through this; it returns the previous function.
using RenameFunction = int (*)(const char* from, const char* to);
RenameFunction setRenameFunction(RenameFunction fn);
// Tests make the flush to disk fail through this; it returns the previous function.
using SyncFunction = int (*)(int fd);
SyncFunction setSyncFunction(SyncFunction fn);
// Tests stand for a filesystem that refuses some truncates (FUSE FAT refuses
// one to the length a file has) through this; it returns the previous function.
using TruncateFunction = int (*)(int fd, off_t length);
TruncateFunction setTruncateFunction(TruncateFunction fn);

// Tests stop a write at each of its steps through this: it runs after every
// step that leaves something on disk (stepDone). It returns the previous hook.
using StepHook = void (*)();
StepHook setStepHook(StepHook hook);
void stepDone();
// The steps the tag writes of this process have done so far: a write or a
// roll-back that gets on moves it.
quint64 stepsDone();
// The bytes this process's tag files and journals have read and written so
// far: a long step (a roll-back's pieces, a search's reads) moves it.
quint64 bytesMoved();

// errno of the call that just failed, EIO when it set none.
int lastError();

// Large writes and copies go in pieces of this size (1 MiB), each one a step.
qint64 pieceSize();
// Tests give small files as many pieces as large ones through this (a
// multiple of the page size); it returns the previous size.
qint64 setPieceSize(qint64 bytes);

// Exactly n bytes at offset, or false with errno set (EIO for a short file).
bool readExactly(int fd, qint64 offset, char* data, qint64 n);

// write(at, n) for each piece of n bytes in turn, bytes that go to the file
// at offset: the pieces end at multiples of pieceSize() in the file, so that
// no page is put in place by two writes.
template <class Write> bool inPieces(qint64 offset, qint64 n, Write write)
{
    const qint64 piece = pieceSize();
    for (qint64 at = 0; at < n;) {
        const qint64 len = std::min(n - at, ((offset + at) / piece + 1) * piece - (offset + at));
        if (!write(at, len))
            return false;
        at += len;
        stepDone();
    }
    return true;
}

// n bytes of one file copied into another, inside the kernel where the
// filesystem allows it, otherwise through a buffer; a step per piece. False
// with errno set.
bool copyBytes(int from, qint64 in, int to, qint64 out, qint64 n);

// flock(LOCK_EX) of a file of our own (a journal, a copy), waiting or not:
// a clean-up takes only what nobody holds.
bool lockFile(int fd, bool wait);
// The file open as fd has no name left (a clean-up took it meanwhile).
bool unlinked(int fd);

// The canonical path of the file a write replaces: a symbolic link given as
// the path keeps pointing at the new content.
QString realTarget(const QString& path);

} // namespace tagio
