#include "tags/TagChange.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "tags/TagFileIo.h"

namespace tagio {
namespace {

// Large writes go in pieces, each one a step a test can stop at.
constexpr qint64 kPiece = 1 << 20;
// A write inside one page of the page cache is never split by a kill.
constexpr qint64 kPage = 4096;
// A file up to this size takes a change that keeps its layout through a copy
// (never seen half written); a larger one in place under the journal.
constexpr qint64 kLargestCopy = qint64(16) << 20;
constexpr quint32 kJournalMagic = 0x4B56544A;
constexpr quint32 kJournalVersion = 1;
constexpr int kCheckSize = 4;
const char kJournalSuffix[] = ".kvtag-journal";
// A journal still being written: nothing was changed under its guard yet.
const char kUnfinishedSuffix[] = ".kvtag-journal-new";

enum JournalKind : quint8 { UndoInPlace = 1, RewriteBeside = 2 };

StepHook g_stepHook = nullptr;

void stepDone()
{
    if (g_stepHook)
        g_stepHook();
}

int lastError() { return errno ? errno : EIO; }

bool lockFile(int fd, bool wait)
{
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool unlinked(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

// A piece of the file a change writes in place: the new bytes at offset and
// the bytes the file held there (longer when the file gets shorter, shorter
// when it grows).
struct Edit {
    qint64 offset = 0;
    QByteArray bytes;
    QByteArray old;
};

// Old bytes of the file an in-place write saves: size bytes from offset,
// given in memory or, when bytes is empty, read from the file itself as the
// journal is written (the audio a growing tag moves is never held in memory).
struct Saved {
    qint64 offset = 0;
    qint64 size = 0;
    QByteArray bytes;
    // Where they lie in the journal.
    qint64 journalAt = 0;
};

// What a journal holds: the target, and for an in-place write the bytes to put back.
struct JournalData {
    quint8 kind = 0;
    QByteArray target;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 oldLength = 0;
    qint64 newLength = 0;
    std::vector<Saved> undo;
};

quint32 checksum(quint32 crc, const char* data, qint64 n)
{
    for (qint64 at = 0; at < n; at += 1 << 30)
        crc = quint32(::crc32(crc, reinterpret_cast<const Bytef*>(data + at), uInt(std::min<qint64>(1 << 30, n - at))));
    return crc;
}

// A journal: a header (the target, the lengths, and the offset and size of
// each saved piece), the saved bytes one after the other, and a CRC-32 of all
// that. The saved bytes are written from where they lie, never copied.
QByteArray journalHeader(const JournalData& j)
{
    QByteArray header;
    QDataStream out(&header, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kJournalMagic << kJournalVersion << j.kind << j.target << j.device << j.inode << j.oldLength
        << j.newLength << quint32(j.undo.size());
    for (const Saved& s : j.undo)
        out << s.offset << s.size;
    return header;
}

// Exactly n bytes at offset, or false with errno set (EIO for a short file).
bool readExactly(int fd, qint64 offset, char* data, qint64 n)
{
    while (n > 0) {
        const ssize_t r = ::pread(fd, data, size_t(n), off_t(offset));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            errno = r < 0 ? errno : EIO;
            return false;
        }
        data += r;
        offset += r;
        n -= r;
    }
    return true;
}

// Writes the journal and notes where each saved piece lies in it. The pieces
// without bytes of their own are read from the file (fileFd).
bool writeJournal(int fd, JournalData& j, int fileFd)
{
    const QByteArray header = journalHeader(j);
    quint32 crc = checksum(0, header.constData(), header.size());
    qint64 at = header.size();
    if (!writeAll(fd, 0, header.constData(), header.size()))
        return false;
    QByteArray buffer;
    for (Saved& s : j.undo) {
        s.journalAt = at;
        if (s.size == s.bytes.size()) {
            if (!writeAll(fd, at, s.bytes.constData(), s.size))
                return false;
            crc = checksum(crc, s.bytes.constData(), s.size);
        } else {
            buffer.resize(std::min(kPiece, s.size));
            for (qint64 done = 0; done < s.size;) {
                const qint64 n = std::min<qint64>(buffer.size(), s.size - done);
                if (!readExactly(fileFd, s.offset + done, buffer.data(), n) ||
                    !writeAll(fd, at + done, buffer.constData(), n))
                    return false;
                crc = checksum(crc, buffer.constData(), n);
                done += n;
                stepDone();
            }
        }
        at += s.size;
    }
    const char tail[kCheckSize] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    return writeAll(fd, at, tail, kCheckSize);
}

// A journal read back, its CRC checked; the saved bytes stay in it (they
// may be as large as the file) and are copied from there by restore().
// headerOnly: only whose journal it is is wanted, not its saved bytes; they
// are left unread.
std::optional<JournalData> decodeJournal(int fd, bool headerOnly = false)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    const qint64 body = qint64(st.st_size) - kCheckSize;
    if (body < 0)
        return std::nullopt;
    if (!headerOnly) {
        QByteArray buffer(std::min(kPiece, std::max<qint64>(body, 1)), Qt::Uninitialized);
        quint32 crc = 0;
        for (qint64 at = 0; at < body;) {
            const qint64 n = std::min<qint64>(buffer.size(), body - at);
            if (!readExactly(fd, at, buffer.data(), n))
                return std::nullopt;
            crc = checksum(crc, buffer.constData(), n);
            at += n;
        }
        uchar tail[kCheckSize];
        if (!readExactly(fd, body, reinterpret_cast<char*>(tail), kCheckSize) ||
            crc != (quint32(tail[0]) << 24 | quint32(tail[1]) << 16 | quint32(tail[2]) << 8 | quint32(tail[3])))
            return std::nullopt;
    }

    // The header: the target and one entry per piece, a few kilobytes at most.
    for (qint64 want = 1 << 16;; want *= 4) {
        QByteArray head(std::min(want, body), Qt::Uninitialized);
        if (!readExactly(fd, 0, head.data(), head.size()))
            return std::nullopt;
        QDataStream in(head);
        in.setVersion(QDataStream::Qt_6_0);
        JournalData j;
        quint32 magic = 0, version = 0, count = 0;
        in >> magic >> version >> j.kind >> j.target >> j.device >> j.inode >> j.oldLength >> j.newLength >> count;
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            Saved s;
            in >> s.offset >> s.size;
            j.undo.push_back(std::move(s));
        }
        if (in.status() == QDataStream::ReadPastEnd && head.size() < body)
            continue;
        if (in.status() != QDataStream::Ok || magic != kJournalMagic || version != kJournalVersion)
            return std::nullopt;
        qint64 at = in.device()->pos();
        for (Saved& s : j.undo) {
            if (s.size < 0 || s.offset < 0 || s.size > body - at)
                return std::nullopt;
            s.journalAt = at;
            at += s.size;
        }
        return j;
    }
}

// Puts the saved bytes back into the file and gives it its old length.
bool restore(File& f, int journalFd, const JournalData& j)
{
    QByteArray buffer;
    for (const Saved& s : j.undo) {
        buffer.resize(std::min(kPiece, s.size));
        for (qint64 done = 0; done < s.size;) {
            const qint64 n = std::min<qint64>(buffer.size(), s.size - done);
            if (!readExactly(journalFd, s.journalAt + done, buffer.data(), n))
                return false;
            if (!f.writeAt(s.offset + done, buffer.constData(), n))
                return false;
            done += n;
        }
    }
    return f.truncate(j.oldLength) && f.sync();
}

// The journal of one write, locked while the write is under way: a journal
// nobody holds locked belongs to a write that ended without removing it.
class Journal {
public:
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Writes the journal under its final name, the pieces without bytes of
    // their own read from fileFd. 0, or the errno of the failing step with
    // nothing left behind. An undo journal is flushed before the file it
    // guards is touched; a copy's journal only helps a clean-up and is not.
    int begin(JournalData& data, int fileFd = -1)
    {
        m_durable = data.kind == UndoInPlace;
        const QString folder = pendingWritesFolder();
        errno = 0;
        if (!QDir().mkpath(folder))
            return lastError();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QByteArray name = QFile::encodeName(folder) + "/XXXXXX" + kUnfinishedSuffix;
        m_fd = ::mkostemps(name.data(), int(std::strlen(kUnfinishedSuffix)), O_CLOEXEC);
        if (m_fd < 0)
            return lastError();
        QByteArray final = name;
        final.chop(int(std::strlen(kUnfinishedSuffix)));
        final += kJournalSuffix;
        // A clean-up that took the unfinished journal first leaves it unlinked.
        errno = 0;
        if (!lockFile(m_fd, true) || unlinked(m_fd) || !writeJournal(m_fd, data, fileFd) ||
            (m_durable && syncFile(m_fd) != 0) || ::rename(name.constData(), final.constData()) != 0) {
            const int err = lastError();
            ::unlink(name.constData());
            ::close(m_fd);
            m_fd = -1;
            return err;
        }
        if (m_durable)
            syncFolder(folder);
        m_path = final;
        stepDone();
        return 0;
    }

    int fd() const { return m_fd; }

    // The write is complete or undone: the journal goes, and its lock with it.
    void finish()
    {
        if (m_fd < 0)
            return;
        ::unlink(m_path.constData());
        // A finished write is not rolled back after a power loss.
        if (m_durable)
            syncFolder(pendingWritesFolder());
        ::close(m_fd);
        m_fd = -1;
    }

    // The write could not be undone here: the journal stays for the next recovery.
    void keep()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    bool m_durable = false;
    QByteArray m_path;
};

// The canonical path of the file a write replaces: a symbolic link given as
// the path keeps pointing at the new content.
QString realTarget(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    return target.isEmpty() ? QFileInfo(path).absoluteFilePath() : target;
}

// Deletes a file of ours nobody holds locked; a symbolic link or another
// user's file is left alone. A copy was given the owner of the file it
// copies (copyOwner), which may not be ours when we may give any owner.
void removeIfStale(const QString& path, uid_t copyOwner = ::geteuid())
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat st {}, now {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == copyOwner) &&
        lockFile(fd, false) &&
        ::lstat(native.constData(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
        ::unlink(native.constData());
    ::close(fd);
}

// The hidden copies of killed rewrites in a folder: ".<name>.kvtag-XXXXXX",
// only those of one file when name is given.
void removeStaleCopies(const QString& folder, const QString& name = QString())
{
    static const QRegularExpression copy(QStringLiteral("^\\.(.+)\\.kvtag-[A-Za-z0-9]{6}$"));
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        const auto m = copy.match(entry);
        if (!m.hasMatch() || (!name.isEmpty() && m.captured(1) != name))
            continue;
        struct stat original {};
        const bool known =
            ::lstat(QFile::encodeName(folder + QLatin1Char('/') + m.captured(1)).constData(), &original) == 0;
        removeIfStale(folder + QLatin1Char('/') + entry, known ? original.st_uid : ::geteuid());
    }
}

// Puts back the bytes an in-place write replaced, under the file's write
// lock: held already as `held`, or taken here when no write holds it. False
// when that could not be done (a live write holds the file, or it could not
// be written): the journal then stays for another try. A file that is no
// longer the one written (gone, replaced, or changed in length since) is left
// alone.
bool rollBack(const JournalData& j, int journalFd, File* held)
{
    File f;
    if (!f.openReadWrite(QFile::decodeName(j.target)))
        return f.error() == ENOENT || f.error() == ENOTDIR || f.error() == EISDIR || f.error() == ENXIO;
    if (quint64(f.device()) != j.device || quint64(f.inode()) != j.inode)
        return true;
    File* writer = &f;
    if (held && held->isOpen() && held->device() == f.device() && held->inode() == f.inode()) {
        writer = held;
    } else if (tryLockForWriting(f.fd()) == WriteLock::HeldElsewhere || !f.restat()) {
        return false;
    }
    if (writer->size() < std::min(j.oldLength, j.newLength) || writer->size() > std::max(j.oldLength, j.newLength))
        return true;
    return restore(*writer, journalFd, j);
}

// One journal left in the folder. held: the write lock of the file about to
// be read or written, when this process holds it.
void recoverJournal(const QString& path, File* held)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    if (!lockFile(fd, false)) {
        // A live write's journal, or one another clean-up has taken. A live
        // write of the held file cannot hold one (it would hold the file's
        // lock): that is a clean-up, which lets go without waiting on the
        // file's lock, so it is waited for. Whose journal it is its header
        // says; the saved bytes (as large as the file for a moved tag) are
        // not read for that.
        const auto busy = held ? decodeJournal(fd, true) : std::nullopt;
        if (!busy || busy->device != quint64(held->device()) || busy->inode != quint64(held->inode()) ||
            !lockFile(fd, true)) {
            ::close(fd);
            return;
        }
    }
    if (unlinked(fd)) { // its write or clean-up ended while we waited
        ::close(fd);
        return;
    }
    const auto j = decodeJournal(fd);
    if (j && j->kind == UndoInPlace && !rollBack(*j, fd, held)) {
        ::close(fd);
        return;
    }
    if (j) {
        const QFileInfo target(QFile::decodeName(j->target));
        removeStaleCopies(target.absolutePath(), target.fileName());
    }
    ::unlink(QFile::encodeName(path).constData());
    syncFolder(QFileInfo(path).absolutePath());
    ::close(fd);
}

void recoverJournals(File* held)
{
    const QString folder = pendingWritesFolder();
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        const QString path = folder + QLatin1Char('/') + entry;
        if (entry.endsWith(QLatin1String(kUnfinishedSuffix)))
            removeIfStale(path);
        else if (entry.endsWith(QLatin1String(kJournalSuffix)))
            recoverJournal(path, held);
    }
}

// The part of an edit that differs from what the file holds.
Edit trimmed(qint64 offset, const QByteArray& bytes, const QByteArray& old)
{
    const char* b = bytes.constData();
    const char* o = old.constData();
    const qint64 common = std::min(bytes.size(), old.size());
    const qint64 from = std::mismatch(b, b + common, o).first - b;
    qint64 to = bytes.size();
    qint64 oldTo = old.size();
    if (bytes.size() == old.size()) {
        const auto back = std::mismatch(std::make_reverse_iterator(b + to), std::make_reverse_iterator(b + from),
                                        std::make_reverse_iterator(o + to));
        to = back.first.base() - b;
        oldTo = to;
    }
    return Edit{offset + from, bytes.mid(from, to - from), old.mid(from, oldTo - from)};
}

// write(at, n) for each piece of n bytes in turn.
template <class Write> bool inPieces(qint64 n, Write write)
{
    for (qint64 at = 0; at < n; at += kPiece) {
        if (!write(at, std::min(kPiece, n - at)))
            return false;
        stepDone();
    }
    return true;
}

JournalData journalFor(quint8 kind, const File& file, const QString& target, qint64 newLength)
{
    JournalData data;
    data.kind = kind;
    data.target = QFile::encodeName(target);
    data.device = quint64(file.device());
    data.inode = quint64(file.inode());
    data.oldLength = file.size();
    data.newLength = newLength;
    return data;
}

// The parts of the file a change that keeps the layout writes: the ID3v2
// tag's space and the end, each trimmed to the bytes that differ.
std::optional<std::vector<Edit>> editsOf(File& file, const TagChange& c, qint64 tailFrom)
{
    QByteArray oldHead(c.keepFrom, Qt::Uninitialized);
    QByteArray oldTail(file.size() - tailFrom, Qt::Uninitialized);
    if (!file.readAt(0, oldHead.data(), oldHead.size()) || !file.readAt(tailFrom, oldTail.data(), oldTail.size()))
        return std::nullopt;
    std::vector<Edit> edits;
    for (Edit e : {trimmed(0, c.head, oldHead), trimmed(tailFrom, c.tailFrom < 0 ? oldTail : c.tail, oldTail)})
        if (!e.bytes.isEmpty() || !e.old.isEmpty())
            edits.push_back(std::move(e));
    return edits;
}

// The edits of a change that keeps the file's length as one edit, when they
// all lie within one page.
std::optional<Edit> onePage(File& file, const std::vector<Edit>& edits)
{
    const qint64 from = edits.front().offset;
    const qint64 to = edits.back().offset + edits.back().bytes.size();
    if (to - from > kPage || from / kPage != (to - 1) / kPage)
        return std::nullopt;
    Edit span{from, QByteArray(to - from, Qt::Uninitialized), QByteArray()};
    if (!file.readAt(from, span.bytes.data(), span.bytes.size()))
        return std::nullopt;
    span.old = span.bytes;
    for (const Edit& e : edits)
        span.bytes.replace(e.offset - from, e.bytes.size(), e.bytes);
    return span;
}

// One write of at most a page, inside that page: the kernel copies it into
// the page cache whole, so a kill leaves the file all old or all new and no
// journal is needed.
int writeOnePage(File& file, const Edit& e)
{
    if (!file.writeAt(e.offset, e.bytes.constData(), e.bytes.size())) {
        const int err = file.error() ? file.error() : EIO;
        (void)file.writeAt(e.offset, e.old.constData(), e.old.size());
        return err;
    }
    stepDone();
    if (!file.sync()) {
        const int err = file.error() ? file.error() : EIO;
        if (file.writeAt(e.offset, e.old.constData(), e.old.size()))
            (void)file.sync();
        return err;
    }
    stepDone();
    return 0;
}

// A change written over the file itself, after the old bytes it replaces
// were saved in an undo journal: write() puts the new bytes in place, then
// the file takes its new length. Sets noJournal, writing nothing, when no
// journal can be kept.
int writeUnderJournal(File& file, const QString& target, std::vector<Saved> undo, qint64 newLength,
                      const std::function<bool()>& write, bool& noJournal)
{
    const qint64 length = file.size();
    JournalData data = journalFor(UndoInPlace, file, target, newLength);
    data.undo = std::move(undo);
    Journal journal;
    noJournal = false;
    if (const int err = journal.begin(data, file.fd())) {
        noJournal = true;
        return err;
    }
    int err = write() ? 0 : file.error() ? file.error() : EIO;
    if (!err && newLength < length) {
        if (file.truncate(newLength))
            stepDone();
        else
            err = file.error() ? file.error() : EIO;
    }
    if (!err && !file.sync())
        err = file.error() ? file.error() : EIO;
    if (err) {
        // Also takes back what a write that failed part way added at the end.
        if (restore(file, journal.fd(), data))
            journal.finish();
        else
            journal.keep();
        return err;
    }
    stepDone();
    journal.finish();
    return 0;
}

// The edits of a change that keeps the layout, written in place.
int writeEditsInPlace(File& file, const QString& target, const std::vector<Edit>& edits, qint64 newLength,
                      bool& noJournal)
{
    std::vector<Saved> undo;
    for (const Edit& e : edits)
        undo.push_back(Saved{e.offset, e.old.size(), e.old});
    const auto write = [&] {
        for (const Edit& e : edits)
            if (!inPieces(e.bytes.size(),
                          [&](qint64 at, qint64 n) { return file.writeAt(e.offset + at, e.bytes.constData() + at, n); }))
                return false;
        return true;
    };
    return writeUnderJournal(file, target, std::move(undo), newLength, write, noJournal);
}

// n bytes of the file moved from one offset to another. Towards the end the
// last piece goes first, so that no piece overwrites bytes still to be moved.
bool moveBytes(File& file, qint64 from, qint64 to, qint64 n)
{
    QByteArray buffer(std::min(kPiece, n), Qt::Uninitialized);
    for (qint64 done = 0; done < n;) {
        const qint64 len = std::min<qint64>(buffer.size(), n - done);
        const qint64 at = to > from ? n - done - len : done;
        if (!file.readAt(from + at, buffer.data(), len) || !file.writeAt(to + at, buffer.constData(), len))
            return false;
        done += len;
        stepDone();
    }
    return true;
}

// A change that moves the audio (the ID3v2 tag outgrows its space), written
// in place: every old byte from the first one that changes to the old end is
// saved first, the audio included, since a kill may come in the middle of
// its move.
int writeMovedInPlace(File& file, const QString& target, const TagChange& c, qint64 tailFrom, qint64 newLength,
                      bool& noJournal)
{
    const qint64 length = file.size();
    QByteArray oldHead(std::min<qint64>(c.keepFrom, c.head.size()), Qt::Uninitialized);
    if (!file.readAt(0, oldHead.data(), oldHead.size())) {
        noJournal = false;
        return file.error() ? file.error() : EIO;
    }
    const qint64 from = std::mismatch(oldHead.cbegin(), oldHead.cend(), c.head.cbegin()).first - oldHead.cbegin();
    const qint64 audioAt = c.head.size();
    const qint64 audio = tailFrom - c.keepFrom;
    const auto write = [&] {
        const auto put = [&](qint64 offset, const QByteArray& bytes) {
            return inPieces(bytes.size(),
                            [&](qint64 at, qint64 n) { return file.writeAt(offset + at, bytes.constData() + at, n); });
        };
        return moveBytes(file, c.keepFrom, audioAt, audio) && put(0, c.head) &&
               (c.tailFrom < 0 || put(audioAt + audio, c.tail));
    };
    return writeUnderJournal(file, target, {Saved{from, length - from, {}}}, newLength, write, noJournal);
}

// n bytes of one file copied into another, inside the kernel where the
// filesystem allows it (on btrfs or XFS by sharing the blocks), otherwise
// through a buffer. False with errno set.
bool copyBytes(int from, qint64 in, int to, qint64 out, qint64 n)
{
    bool inKernel = true;
    std::vector<char> buffer;
    while (n > 0) {
        const qint64 piece = std::min(kPiece, n);
        qint64 done = 0;
        if (inKernel) {
            loff_t i = in, o = out;
            const ssize_t r = ::copy_file_range(from, &i, to, &o, size_t(piece), 0);
            if (r < 0 && errno == EINTR)
                continue;
            // Not offered here (another filesystem, an old kernel): the buffer
            // then copies the rest, and meets any real failure itself.
            if (r <= 0) {
                inKernel = false;
                continue;
            }
            done = r;
        } else {
            buffer.resize(size_t(kPiece));
            const ssize_t r = ::pread(from, buffer.data(), size_t(piece), off_t(in));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                errno = r < 0 ? errno : EIO;
                return false;
            }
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

// The extended attributes of one file given to another (ACLs and labels are
// among them). False when one could not be given; a filesystem without any
// has none to give.
bool copyAttributes(int from, int to)
{
    ssize_t n = ::flistxattr(from, nullptr, 0);
    if (n < 0)
        return errno == ENOTSUP;
    std::vector<char> names(size_t(n) + 1);
    n = ::flistxattr(from, names.data(), names.size());
    if (n < 0)
        return false;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + n; name += std::strlen(name) + 1) {
        const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(size_t(size) + 1);
        const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name, value.data(), size_t(got), 0) != 0)
            return false;
    }
    return true;
}

// The whole new file written beside the old one, flushed, and renamed over
// it in one step; on failure the old file stands and the copy is gone.
// journalOtherwise: the change could be written in place under a journal;
// then a copy that cannot be made in the folder, or that would not keep the
// file's owner, group or extended attributes, sets cannotStandIn and writes
// nothing.
int writeCopy(File& original, const QString& target, const TagChange& c, qint64 tailFrom, qint64 newLength,
              bool journalOtherwise, bool& cannotStandIn)
{
    cannotStandIn = false;
    // Without the journal the copy of a killed write is still found at the
    // next open of its folder.
    Journal journal;
    JournalData cleanUp = journalFor(RewriteBeside, original, target, newLength);
    (void)journal.begin(cleanUp);

    const QFileInfo targetInfo(target);
    QByteArray copy = QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() +
                                        QStringLiteral(".kvtag-XXXXXX"));
    const int fd = ::mkostemp(copy.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = lastError();
        cannotStandIn = journalOtherwise;
        journal.finish();
        return err;
    }
    auto fail = [&](int err) {
        ::unlink(copy.constData());
        ::close(fd);
        journal.finish();
        return err ? err : EIO;
    };
    // Locked while it is written: a clean-up deletes only copies nobody holds.
    if (!lockFile(fd, true))
        return fail(errno);
    if (unlinked(fd))
        return fail(ENOENT);
    // Renamed over the file, the copy is the file: a write that opens it
    // then waits for this one to end.
    (void)tryLockForWriting(fd);
    stepDone();

    // The original's owner (where allowed) and permissions.
    if (::fchown(fd, original.owner(), original.group()) != 0) {
        // Only the group may be ours to give; the owner stays the writer.
        (void)::fchown(fd, uid_t(-1), original.group());
    }
    struct stat st {};
    if (journalOtherwise &&
        (::fstat(fd, &st) != 0 || st.st_uid != original.owner() || st.st_gid != original.group())) {
        cannotStandIn = true;
        return fail(EPERM);
    }
    if (::fchmod(fd, original.mode() & 07777) != 0)
        return fail(errno);
    if (!copyAttributes(original.fd(), fd) && journalOtherwise) {
        cannotStandIn = true;
        return fail(errno);
    }

    qint64 out = 0;
    auto put = [&](const char* data, qint64 n) {
        const bool ok = inPieces(n, [&](qint64 at, qint64 len) { return writeAll(fd, out + at, data + at, len); });
        out += n;
        return ok;
    };
    if (!put(c.head.constData(), c.head.size()))
        return fail(errno);
    if (!copyBytes(original.fd(), c.keepFrom, fd, out, tailFrom - c.keepFrom))
        return fail(errno);
    out += tailFrom - c.keepFrom;
    if ((c.tailFrom >= 0 && !put(c.tail.constData(), c.tail.size())) || out != newLength)
        return fail(errno);
    if (syncFile(fd) != 0)
        return fail(errno);
    stepDone();
    errno = 0;
    if (renameFile(copy.constData(), QFile::encodeName(target).constData()) != 0)
        return fail(errno);
    // The rename itself made durable.
    syncFolder(targetInfo.absolutePath());
    stepDone();
    ::close(fd);
    original.close();
    journal.finish();
    return 0;
}

} // namespace

QString pendingWritesFolder()
{
    QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/kelvane/tag-writes");
}

StepHook setStepHook(StepHook hook)
{
    const StepHook previous = g_stepHook;
    g_stepHook = hook;
    return previous;
}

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

int lockForWrite(File& file, const QString& path)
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
        if (!counted) {
            counted = true;
            ++g_waitingForLock;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

namespace {

// Writes under way in this process, so that the program can let them end
// before it quits.
struct WritesUnderWay {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};
WritesUnderWay& writesUnderWay()
{
    static auto* w = new WritesUnderWay; // never destroyed: a writer may outlive main
    return *w;
}

} // namespace

WriteUnderWay::WriteUnderWay()
{
    WritesUnderWay& w = writesUnderWay();
    std::lock_guard<std::mutex> lock(w.mutex);
    ++w.count;
}

WriteUnderWay::~WriteUnderWay()
{
    WritesUnderWay& w = writesUnderWay();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        --w.count;
    }
    w.ended.notify_all();
}

bool waitForWritesUnderWay(int timeoutMs)
{
    WritesUnderWay& w = writesUnderWay();
    std::unique_lock<std::mutex> lock(w.mutex);
    return w.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return w.count == 0; });
}

int writeChange(File& file, const QString& path, const TagChange& c)
{
    const WriteUnderWay underWay;
    const qint64 length = file.size();
    if (c.keepFrom < 0 || c.keepFrom > length)
        return EINVAL;
    // A block the ID3v1 writer found inside the ID3v2 tag's space is not the
    // end of the file: a new one is added.
    const qint64 tailFrom = c.tailFrom < c.keepFrom ? length : std::min(c.tailFrom, length);
    const qint64 newLength = c.head.size() + (tailFrom - c.keepFrom) + (c.tailFrom < 0 ? 0 : c.tail.size());
    const QString target = realTarget(path);

    std::vector<Edit> edits;
    const bool layoutKept = c.head.size() == c.keepFrom;
    if (layoutKept) {
        auto found = editsOf(file, c, tailFrom);
        if (!found)
            return file.error() ? file.error() : EIO;
        edits = std::move(*found);
        if (edits.empty())
            return 0;
        if (newLength == length)
            if (const auto span = onePage(file, edits))
                return writeOnePage(file, *span);
    }

    // A file with hard links keeps its inode, so that every name shows the
    // new tags: it is written in place under the journal, or not at all.
    bool noJournal = false;
    const auto inPlace = [&] {
        return layoutKept ? writeEditsInPlace(file, target, edits, newLength, noJournal)
                          : writeMovedInPlace(file, target, c, tailFrom, newLength, noJournal);
    };
    struct stat st {};
    if (::fstat(file.fd(), &st) == 0 && st.st_nlink > 1)
        return inPlace();
    // A large file whose tags keep their space: a copy would cost the whole
    // file for a few bytes, so it is written in place under the journal.
    if (layoutKept && length > kLargestCopy) {
        const int done = inPlace();
        if (!noJournal)
            return done;
    }

    // Anything larger is written whole into a copy renamed over the file, so
    // that the file is never seen half written, not even before the next
    // recovery. The journal stands in only where a copy cannot: a folder
    // where no copy can be made, or an owner, group or attribute the copy
    // could not be given.
    bool cannotStandIn = false;
    const int err = writeCopy(file, target, c, tailFrom, newLength, true, cannotStandIn);
    if (!cannotStandIn)
        return err;
    const int done = inPlace();
    if (!noJournal)
        return done;
    // No journal either: a copy that can be made is written even so.
    return writeCopy(file, target, c, tailFrom, newLength, false, cannotStandIn);
}

void recoverPendingWrites() { recoverJournals(nullptr); }

void recoverPendingWrites(const QString& path)
{
    // A file that cannot be locked (missing, read-only, or a write holds it
    // past the wait) gets the clean-up any start gives.
    File locked;
    recoverPendingWrites(locked, path);
}

void recoverPendingWrites(File& locked, const QString& path)
{
    if (!locked.isOpen())
        (void)lockForWrite(locked, path);
    recoverJournals(locked.isOpen() ? &locked : nullptr);
    removeStaleCopies(QFileInfo(realTarget(path)).absolutePath());
}

} // namespace tagio
