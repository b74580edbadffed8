#pragma once
// A user's audio file opened once for all that is read of it: one open of
// the descriptor (a pipe or a device never holds it), one look at it (kind,
// size, dates), one read of its first bytes. The checks, the tag reading and
// the container library all read through it: from memory where those bytes
// hold what they ask for, with a positioned read of the descriptor beyond.
// Internal to components/audio/.
#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <memory>
#include <sys/stat.h>

namespace kvaudio {

// Opens path for reading when it is a regular file: a pipe without a writer
// or a device is refused without waiting. Returns the descriptor, or -1 with
// *missing (nothing there) or *notRegular (a folder, pipe or device) telling
// why; st gets what the look at it found.
int OpenRegularDescriptor(const QString& path, struct statx* st, bool* missing, bool* notRegular);

class SourceFile {
public:
    SourceFile();
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    enum Opened { Ok, Missing, Unreadable, NotRegular };
    // Bytes read at once by default: a file's headers, first frames and a
    // usual tag.
    static constexpr int64_t kHeadBytes = 32 << 10;
    // Opens path and reads its first headBytes (all of it when it is not
    // much longer); the file opened before closes.
    Opened open(const QString& path, int64_t headBytes = kHeadBytes);
    // The same through a descriptor its caller opened and keeps open: read
    // through it, never closed here, and no name opened again.
    Opened borrow(int fd, int64_t headBytes = kHeadBytes);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    const QString& path() const { return m_path; }
    // Whether the last open looked at what the path names (a folder or a
    // pipe too): stat() then tells its kind, size and dates.
    bool statted() const { return m_statted; }
    const struct statx& stat() const { return m_stat; }
    int64_t size() const { return m_size; }
    // The first bytes of the file: all of it when it is small.
    QByteArrayView head() const { return QByteArrayView(m_head.constData(), m_headLength); }

    // Reads up to len bytes at pos into dst; the bytes read (0 at the end of
    // the file), -1 when the file cannot be read.
    int64_t readAt(int64_t pos, char* dst, int64_t len);
    // The same for a reader content with fewer bytes: where pos lies in what
    // was read already, only those bytes, without reading the file.
    int64_t readSome(int64_t pos, char* dst, int64_t len);
    // The len bytes at pos (fewer at the end of the file; empty when they
    // cannot be read): a view of what was read already where it holds them
    // all, else read into *room. Valid until the next read or *room changes.
    QByteArrayView bytesAt(int64_t pos, int64_t len, QByteArray* room);

    // The file as a device for the readers that walk it (chunk walks, tag
    // readers): unbuffered, at position 0 on each call.
    QIODevice& device();

private:
    class Device;
    Opened readHead(int64_t headBytes);
    QString m_path;
    int m_fd = -1;
    bool m_borrowed = false;
    bool m_statted = false;
    struct statx m_stat {};
    int64_t m_size = 0;
    QByteArray m_head; // kept between files: its room is reused
    int64_t m_headLength = 0;
    // The last piece read past the head (the end of an MP3, a chunk far in).
    QByteArray m_window;
    int64_t m_windowPos = -1;
    int64_t m_windowLength = 0;
    std::unique_ptr<Device> m_device;
};

} // namespace kvaudio
