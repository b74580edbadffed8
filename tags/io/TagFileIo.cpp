/*
 * Wraps a POSIX descriptor for tag writing: File opens only regular files, keeps their stat data
 * and reads or writes whole ranges at given offsets, retrying on EINTR. tryLockForWriting takes an
 * exclusive write lock in two halves, flock and then an open-file-description fcntl lock, without
 * ever waiting. copyBytes moves bytes between descriptors and counts a step for each piece.
 * rename, fsync and ftruncate, as well as the step and open hooks, go through global pointers that
 * setters swap, and every read or write adds to one shared byte counter.
 */
#include "tags/io/TagFileIo.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <vector>
#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tagio {
namespace {
// Each setter swaps the function behind one of these pointers and returns the old one; a null
// argument restores the system call.
RenameFunction g_rename = &::rename;
SyncFunction g_fsync = &::fsync;
TruncateFunction g_truncate = &::ftruncate;
// Nonzero makes changeMode fail with this errno without calling fchmod.
std::atomic<int> g_modeError{0};
StepHook g_stepHook = nullptr;
// Both counters only grow, through relaxed atomic adds, so they give totals and order nothing
// else.
std::atomic<quint64> g_stepsDone{0};
std::atomic<quint64> g_bytesMoved{0};
// False makes changeOwner and changeMode both fail with ENOSYS.
std::atomic<bool> g_ownerAndModeUsable{true};
std::atomic<OpenHook> g_openHook{nullptr};
} // namespace

OpenHook setOpenHook(OpenHook hook) { return g_openHook.exchange(hook); }

int changeOwner(int fd, uid_t owner, gid_t group)
{
    if (!g_ownerAndModeUsable) {
        errno = ENOSYS;
        return -1;
    }
    return ::fchown(fd, owner, group);
}

int changeMode(int fd, mode_t mode)
{
    if (!g_ownerAndModeUsable || g_modeError) {
        // When both apply, ENOSYS wins over a set mode error.
        errno = g_ownerAndModeUsable ? g_modeError.load() : ENOSYS;
        return -1;
    }
    return ::fchmod(fd, mode);
}

bool setOwnerAndModeUsable(bool usable) { return g_ownerAndModeUsable.exchange(usable); }

int setModeError(int err) { return g_modeError.exchange(err); }

bool writeAll(int fd, qint64 offset, const char* data, qint64 n)
{
    while (n > 0) {
        // pwrite may write less than asked, so the loop advances by what was written: 10 bytes
        // with a first write of 6 leaves 4 to write at offset+6.
        const ssize_t w = ::pwrite(fd, data, size_t(n), off_t(offset));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write of zero bytes would loop forever, so it is reported as ENOSPC.
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        data += w;
        offset += w;
        n -= w;
    }
    return true;
}

namespace {

// The outcome of one half of the lock: taken, held through another open, or not offered by the
// filesystem.
enum class Half { Taken, Held, Unsupported };

Half takeFlock(int fd)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Half::Taken;
        if (errno == EINTR)
            continue;
        // EWOULDBLOCK means another holder; any other errno counts as this kind of lock being
        // unavailable.
        return errno == EWOULDBLOCK ? Half::Held : Half::Unsupported;
    }
}

Half takeOfdLock(int fd)
{
    // l_start and l_len stay zero, which locks the whole file, including bytes past its current
    // end.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &whole) == 0)
            return Half::Taken;
        if (errno == EINTR)
            continue;
        // Such a lock belongs to this open of the file and not to the process, so another open in
        // this same process still conflicts with it.
        return errno == EAGAIN || errno == EACCES ? Half::Held : Half::Unsupported;
    }
}

// NFS emulates flock with a lock of the fcntl kind at the server.
bool onNfs(int fd)
{
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == NFS_SUPER_MAGIC;
}

} // namespace

WriteLock tryLockForWriting(int fd)
{
    // Always flock first, then fcntl, and never a wait while one half is
    // held: two writers cannot each hold a half the other waits for.
    const Half first = takeFlock(fd);
    if (first == Half::Held)
        return WriteLock::HeldElsewhere;
    const Half second = takeOfdLock(fd);
    if (second == Half::Taken)
        return WriteLock::Taken;
    // With no fcntl half offered, a taken flock alone is the lock; with neither half offered, no
    // lock can be had.
    if (second == Half::Unsupported)
        return first == Half::Taken ? WriteLock::Taken : WriteLock::Unsupported;
    // Another holder has the fcntl half, so the flock half is released: no half stays held while
    // the call reports HeldElsewhere.
    if (first == Half::Taken) {
        (void)::flock(fd, LOCK_UN);
        // Where our own emulated flock is what the fcntl lock met, the fcntl
        // lock alone is the whole lock: it is what every flock there is too.
        if (onNfs(fd) && takeOfdLock(fd) == Half::Taken)
            return WriteLock::Taken;
    }
    return WriteLock::HeldElsewhere;
}

int renameFile(const char* from, const char* to) { return g_rename(from, to); }

int syncFile(int fd) { return g_fsync(fd); }

void syncFolder(const QString& folder)
{
    const int dfd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
}

RenameFunction setRenameFunction(RenameFunction fn)
{
    RenameFunction previous = g_rename;
    g_rename = fn ? fn : &::rename;
    return previous;
}

SyncFunction setSyncFunction(SyncFunction fn)
{
    SyncFunction previous = g_fsync;
    g_fsync = fn ? fn : &::fsync;
    return previous;
}

TruncateFunction setTruncateFunction(TruncateFunction fn)
{
    TruncateFunction previous = g_truncate;
    g_truncate = fn ? fn : &::ftruncate;
    return previous;
}

bool File::open(const QString& path, int flags)
{
    close();
    m_errno = 0;
    // An empty path fails with EINVAL before any system call.
    if (path.isEmpty()) {
        m_errno = EINVAL;
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking so that a FIFO given as the path cannot hang the open.
    int fd;
    do {
        fd = ::open(native.constData(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_errno = errno;
        return false;
    }
    // takeStat rejects anything but a regular file (EISDIR for a directory, ENXIO for a device or
    // FIFO), and the descriptor is closed again.
    if (!takeStat(fd)) {
        ::close(fd);
        return false;
    }
    // Blocking mode is restored for later reads and writes; if F_GETFL fails, the descriptor stays
    // non-blocking.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    m_fd = fd;
    // The hook runs only after a successful open, once m_fd is set.
    if (const OpenHook hook = g_openHook.load())
        hook(fd);
    return true;
}

bool File::takeStat(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        m_errno = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        m_errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        return false;
    }
    m_size = st.st_size;
    m_mode = st.st_mode;
    m_uid = st.st_uid;
    m_gid = st.st_gid;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    return true;
}

// Refreshes size, mode, owner and device/inode; false when no file is open.
bool File::restat() { return m_fd >= 0 && takeStat(m_fd); }

bool File::openRead(const QString& path) { return open(path, O_RDONLY); }
bool File::openReadWrite(const QString& path) { return open(path, O_RDWR); }

void File::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Returns fewer than n bytes only at end of file, and -1 with m_errno on a read error; each byte
// read adds to bytesMoved.
qint64 File::readUpTo(qint64 offset, char* data, qint64 n)
{
    qint64 done = 0;
    while (done < n) {
        const ssize_t r = ::pread(m_fd, data + done, size_t(n - done), off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            m_errno = errno;
            return -1;
        }
        if (r == 0)
            break;
        done += r;
        g_bytesMoved.fetch_add(quint64(r), std::memory_order_relaxed);
    }
    return done;
}

bool File::readAt(qint64 offset, char* data, qint64 n)
{
    const qint64 r = readUpTo(offset, data, n);
    if (r < 0)
        return false;
    // A short read, where the file ends before offset+n, is an error here and is reported as EIO.
    if (r < n) {
        m_errno = EIO;
        return false;
    }
    return true;
}

bool File::writeAt(qint64 offset, const char* data, qint64 n)
{
    if (!writeAll(m_fd, offset, data, n)) {
        m_errno = errno;
        return false;
    }
    g_bytesMoved.fetch_add(quint64(n), std::memory_order_relaxed);
    // m_size grows to cover a write past the end, so it follows the file without another fstat:
    // size 100 with 20 bytes written at 90 gives 110.
    if (offset + n > m_size)
        m_size = offset + n;
    return true;
}

bool File::truncate(qint64 length)
{
    if (g_truncate(m_fd, off_t(length)) != 0) {
        m_errno = errno;
        return false;
    }
    // The recorded size follows a successful truncate, whether it shrinks or extends the file.
    m_size = length;
    return true;
}

bool File::sync()
{
    if (g_fsync(m_fd) != 0) {
        m_errno = errno;
        return false;
    }
    return true;
}

void stepDone()
{
    g_stepsDone.fetch_add(1, std::memory_order_relaxed);
    if (g_stepHook)
        g_stepHook();
}

quint64 stepsDone() { return g_stepsDone.load(std::memory_order_relaxed); }

quint64 bytesMoved() { return g_bytesMoved.load(std::memory_order_relaxed); }

// Gives EIO when errno is 0, so callers always have a nonzero error to report.
int lastError() { return errno ? errno : EIO; }

bool lockFile(int fd, bool wait)
{
    int rc;
    do {
        // Waits for the flock when wait is true; otherwise fails at once when another open holds
        // it.
        rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool unlinked(int fd)
{
    struct stat st {};
    // A failed fstat counts as unlinked as well.
    return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

bool readExactly(int fd, qint64 offset, char* data, qint64 n)
{
    while (n > 0) {
        const ssize_t r = ::pread(fd, data, size_t(n), off_t(offset));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            // End of file before all n bytes reads as EIO.
            errno = r < 0 ? errno : EIO;
            return false;
        }
        g_bytesMoved.fetch_add(quint64(r), std::memory_order_relaxed);
        data += r;
        offset += r;
        n -= r;
    }
    return true;
}

// n bytes of one file copied into another, inside the kernel where the
// filesystem allows it (on btrfs or XFS by sharing the blocks), otherwise
// through a buffer. False with errno set.
bool copyBytes(int from, qint64 in, int to, qint64 out, qint64 n)
{
    bool inKernel = true;
    std::vector<char> buffer;
    while (n > 0) {
        // Each round moves at most pieceSize bytes and counts one step, so with the default 1 MiB
        // a 3.5 MiB copy takes four steps.
        const qint64 piece = std::min(pieceSize(), n);
        qint64 done = 0;
        if (inKernel) {
            loff_t i = in, o = out;
            const ssize_t r = ::copy_file_range(from, &i, to, &o, size_t(piece), 0);
            if (r < 0 && errno == EINTR)
                continue;
            // Not offered here (another filesystem, an old kernel): the buffer
            // then copies the rest, and meets any real failure itself.
            if (r <= 0) {
                // The switch lasts for the rest of the copy; bytes already moved in the kernel
                // keep their offsets.
                inKernel = false;
                continue;
            }
            done = r;
        } else {
            buffer.resize(size_t(pieceSize()));
            const ssize_t r = ::pread(from, buffer.data(), size_t(piece), off_t(in));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                errno = r < 0 ? errno : EIO;
                return false;
            }
            // On failure writeAll leaves errno set, and the function returns false with it.
            if (!writeAll(to, out, buffer.data(), r))
                return false;
            done = r;
        }
        in += done;
        out += done;
        n -= done;
        stepDone();
    }
    return true;
}

namespace {
// Defaults to 1 MiB; setPieceSize swaps it and returns the previous size.
qint64 g_pieceSize = qint64(1) << 20;
}

qint64 pieceSize() { return g_pieceSize; }

qint64 setPieceSize(qint64 bytes)
{
    const qint64 previous = g_pieceSize;
    g_pieceSize = bytes;
    return previous;
}

StepHook setStepHook(StepHook hook)
{
    const StepHook previous = g_stepHook;
    g_stepHook = hook;
    return previous;
}

QString realTarget(const QString& path)
{
    // canonicalFilePath resolves links but is empty for a path that does not exist; the unresolved
    // absolute path is returned then.
    const QString target = QFileInfo(path).canonicalFilePath();
    return target.isEmpty() ? QFileInfo(path).absoluteFilePath() : target;
}

} // namespace tagio
