#include "components/audio/SourceFile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "components/audio/FFmpegUtil.h"
#include "components/audio/formats/AudioFormat.h"

namespace kvaudio {
namespace {

// A read past the head takes at least this much, ending at the end of the
// file when it is near: the last frames and tags of an MP3 come in one go. A
// file not much longer than the head is read whole at once.
constexpr int64_t kWindowBytes = 16 << 10;
// The container library's reads, as its own file reading makes them.
constexpr int kContainerBufferBytes = 32 << 10;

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
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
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

namespace {

// What the container library's reading of a SourceFile holds.
struct ContainerReading {
    SourceFile* file = nullptr;
    ContainerSpan span;
    int64_t pos = 0; // from the span's start
    const std::atomic<bool>* interrupt = nullptr;
};

int readPacket(void* opaque, uint8_t* buf, int size)
{
    auto* r = static_cast<ContainerReading*>(opaque);
    // A job's abort ends its waits on a slow file at the next read.
    if (r->interrupt && r->interrupt->load(std::memory_order_relaxed))
        return AVERROR_EXIT;
    // The library asks for a buffer's worth where the opening needs a few
    // headers: it is given what was read already, and asks again for more.
    const int64_t room = r->span.end - r->span.start - r->pos;
    if (room <= 0)
        return AVERROR_EOF;
    const int64_t n =
        r->file->readSome(r->span.start + r->pos, reinterpret_cast<char*>(buf), std::min<int64_t>(size, room));
    if (n < 0)
        return AVERROR(EIO);
    if (n == 0)
        return AVERROR_EOF;
    r->pos += n;
    return int(n);
}

int64_t seekPacket(void* opaque, int64_t offset, int whence)
{
    auto* r = static_cast<ContainerReading*>(opaque);
    int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return r->span.end - r->span.start;
    case SEEK_SET:
        to = offset;
        break;
    case SEEK_CUR:
        to = r->pos + offset;
        break;
    case SEEK_END:
        to = r->span.end - r->span.start + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (to < 0)
        return AVERROR(EINVAL);
    r->pos = to;
    return to;
}

int interruptWhenSet(void* flag)
{
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

void freeReading(AVIOContext* pb)
{
    if (!pb)
        return;
    delete static_cast<ContainerReading*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
}

} // namespace

void ContainerCloser::operator()(AVFormatContext* fmt) const
{
    AVIOContext* pb = fmt->pb;
    avformat_close_input(&fmt);
    freeReading(pb);
}

Container OpenContainer(SourceFile& file, const ContainerSpan& span, int* err, const AVInputFormat* format,
                        const std::atomic<bool>* interrupt)
{
    initFFmpeg();
    AVFormatContext* fmt = avformat_alloc_context();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kContainerBufferBytes));
    auto* reading = new ContainerReading{&file, span, 0, interrupt};
    AVIOContext* pb = buffer ? avio_alloc_context(buffer, kContainerBufferBytes, 0, reading, readPacket, nullptr,
                                                  seekPacket)
                             : nullptr;
    if (!fmt || !pb) {
        if (pb)
            freeReading(pb);
        else {
            delete reading;
            av_free(buffer);
        }
        avformat_free_context(fmt);
        *err = AVERROR(ENOMEM);
        return nullptr;
    }
    fmt->pb = pb;
    if (interrupt) {
        // The library's own loops give up once the flag is set, too.
        fmt->interrupt_callback.callback = interruptWhenSet;
        fmt->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(interrupt);
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "format_whitelist", AllowedDemuxers(), 0);
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    // A PCM WAV is taken for what its header says: sniffing its samples for
    // other codecs costs milliseconds per file, which lists of thousands of
    // items cannot afford. Nor is a timestamp awaited that a WAV's packets
    // never carry: the wait reads 200 KB of samples.
    av_dict_set(&opts, "max_probe_packets", "1", 0);
    av_dict_set(&opts, "max_ts_probe", "1", 0);
    // The name counts where the demuxer is guessed: it tells the extension.
    *err = avformat_open_input(&fmt, ffFileUrl(file.path()).constData(), format, &opts);
    av_dict_free(&opts);
    if (*err < 0) {
        // The library freed its context, not the reading it was given.
        freeReading(pb);
        return nullptr;
    }
    return Container(fmt);
}

} // namespace kvaudio
