#include "components/audio/SourceFile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>


namespace kvaudio {
namespace {

// A read past the head takes at least this much, ending at the end of the
// file when it is near: the last frames and tags of an MP3 come in one go. A
// file not much longer than the head is read whole at once.
constexpr int64_t kWindowBytes = 16 << 10;

} // namespace

int OpenRegularDescriptor(const QString& path, struct statx* st, bool* missing, bool* notRegular)
{
    *missing = *notRegular = false;
    if (path.isEmpty()) {
        *missing = true;
        return -1;
    }
    // Non-blocking, so that a pipe without a writer cannot hold the open; a
    // regular file's reads are not changed by it.
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *missing = errno == ENOENT || errno == ENOTDIR;
        return -1;
    }
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, st) != 0) {
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st->stx_mode)) {
        ::close(fd);
        *notRegular = true;
        return -1;
    }
    return fd;
}

// The file as the readers that walk it see it.
class SourceFile::Device : public QIODevice {
public:
    explicit Device(SourceFile& file) : m_file(file) {}
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_file.size(); }

protected:
    qint64 readData(char* data, qint64 maxlen) override { return m_file.readAt(pos(), data, maxlen); }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    SourceFile& m_file;
};

SourceFile::SourceFile() = default;

SourceFile::~SourceFile()
{
    close();
}

namespace {

// pread until len bytes came or the file ends; -1 when it cannot be read.
int64_t readFully(int fd, int64_t pos, char* dst, int64_t len)
{
    int64_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd, dst + done, size_t(len - done), off_t(pos + done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            // A file system that honours the open's non-blocking flag for
            // files: read it the usual way.
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0 && (flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
                continue;
        }
        return done > 0 ? done : -1;
    }
    return done;
}

} // namespace

SourceFile::Opened SourceFile::open(const QString& path, int64_t headBytes)
{
    close();
    bool missing = false, notRegular = false;
    m_fd = OpenRegularDescriptor(path, &m_stat, &missing, &notRegular);
    m_statted = m_fd >= 0 || notRegular;
    if (m_fd < 0)
        return missing ? Missing : notRegular ? NotRegular : Unreadable;
    m_path = path;
    return readHead(headBytes);
}

SourceFile::Opened SourceFile::borrow(int fd, int64_t headBytes)
{
    close();
    if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &m_stat) != 0)
        return Unreadable;
    m_statted = true;
    if (!S_ISREG(m_stat.stx_mode))
        return NotRegular;
    m_fd = fd;
    m_borrowed = true;
    return readHead(headBytes);
}

SourceFile::Opened SourceFile::readHead(int64_t headBytes)
{
    m_size = int64_t(m_stat.stx_size);
    const int64_t want = m_size <= headBytes + kWindowBytes ? m_size : headBytes;
    if (m_head.size() < want)
        m_head.resize(want);
    m_headLength = want > 0 ? readFully(m_fd, 0, m_head.data(), want) : 0;
    if (m_headLength < 0) {
        close();
        return Unreadable;
    }
    // A file cut while it was opened is what its first read found.
    if (m_headLength < want)
        m_size = m_headLength;
    return Ok;
}

void SourceFile::close()
{
    if (m_device && m_device->isOpen())
        m_device->close();
    if (m_fd >= 0 && !m_borrowed)
        ::close(m_fd);
    m_fd = -1;
    m_borrowed = false;
    m_statted = false;
    m_path.clear();
    m_size = 0;
    m_headLength = 0;
    m_windowPos = -1;
    m_windowLength = 0;
}

int64_t SourceFile::readAt(int64_t pos, char* dst, int64_t len)
{
    if (m_fd < 0 || pos < 0 || len < 0)
        return -1;
    // The file as it was when opened: its length was taken then.
    len = std::min(len, m_size - pos);
    if (len <= 0)
        return 0;
    int64_t done = 0;
    if (pos < m_headLength) {
        done = std::min(len, m_headLength - pos);
        std::memcpy(dst, m_head.constData() + pos, size_t(done));
    }
    while (done < len) {
        const int64_t at = pos + done;
        const int64_t want = len - done;
        if (m_windowPos >= 0 && at >= m_windowPos && at < m_windowPos + m_windowLength) {
            const int64_t n = std::min(want, m_windowPos + m_windowLength - at);
            std::memcpy(dst + done, m_window.constData() + (at - m_windowPos), size_t(n));
            done += n;
            continue;
        }
        if (want >= kWindowBytes) {
            // Reading through: straight into the caller's room.
            const int64_t n = readFully(m_fd, at, dst + done, want);
            if (n <= 0)
                return done > 0 ? done : n;
            done += n;
            if (n < want)
                break;
            continue;
        }
        const int64_t start = std::min(at, std::max<int64_t>(0, m_size - kWindowBytes));
        if (m_window.size() < kWindowBytes)
            m_window.resize(kWindowBytes);
        const int64_t n = readFully(m_fd, start, m_window.data(), std::min(kWindowBytes, m_size - start));
        m_windowPos = n > 0 ? start : -1;
        m_windowLength = std::max<int64_t>(0, n);
        if (n <= 0)
            return done > 0 ? done : n;
        if (at >= start + n)
            break;
    }
    return done;
}

int64_t SourceFile::readSome(int64_t pos, char* dst, int64_t len)
{
    const int64_t end = std::min(pos + len, m_size);
    const char* from = nullptr;
    int64_t n = 0;
    if (pos >= 0 && pos < m_headLength) {
        from = m_head.constData() + pos;
        n = std::min(end, m_headLength) - pos;
    } else if (m_windowPos >= 0 && pos >= m_windowPos && pos < m_windowPos + m_windowLength) {
        from = m_window.constData() + (pos - m_windowPos);
        n = std::min(end, m_windowPos + m_windowLength) - pos;
    }
    if (n <= 0)
        return readAt(pos, dst, len);
    std::memcpy(dst, from, size_t(n));
    return n;
}

QByteArrayView SourceFile::bytesAt(int64_t pos, int64_t len, QByteArray* room)
{
    if (pos < 0 || len <= 0 || m_fd < 0)
        return {};
    len = std::min(len, m_size - pos);
    if (len <= 0)
        return {};
    if (pos + len <= m_headLength)
        return QByteArrayView(m_head.constData() + pos, len);
    if (m_windowPos >= 0 && pos >= m_windowPos && pos + len <= m_windowPos + m_windowLength)
        return QByteArrayView(m_window.constData() + (pos - m_windowPos), len);
    if (room->size() < len)
        room->resize(len);
    const int64_t got = readAt(pos, room->data(), len);
    return got > 0 ? QByteArrayView(room->constData(), got) : QByteArrayView();
}

QIODevice& SourceFile::device()
{
    if (!m_device)
        m_device = std::make_unique<Device>(*this);
    if (!m_device->isOpen())
        m_device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_device->seek(0);
    return *m_device;
}

} // namespace kvaudio
