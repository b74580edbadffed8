#include "tags/TagChange.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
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
#include <pwd.h>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "core/TimeText.h"
#include "id3/Id3v2Codec.h"
#include "tags/TagError.h"
#include "tags/TagFileIo.h"

namespace tagio {
namespace {

// Large writes go in pieces, each one a step a test can stop at.
constexpr qint64 kPiece = 1 << 20;
// A write inside one page of the page cache is never split by a kill.
constexpr qint64 kPage = 4096;
// A disk takes a page as 512-byte sectors: a power cut may leave a page
// with some sectors old and some new.
constexpr qint64 kSector = 512;
// A file up to this size takes a change that keeps its layout through a copy
// (never seen half written); a larger one in place under the journal.
constexpr qint64 kLargestCopy = qint64(16) << 20;
constexpr quint32 kJournalMagic = 0x4B56544A;
// Version 1 journals carry no record of what the write put in place: they
// cannot be checked against the file, and are only kept aside. Version 2
// ones know neither the drive nor the sectors of the new bytes nor the tag:
// their file must be the same inode, and a page is judged whole.
constexpr quint32 kJournalVersion = 3;
constexpr int kCheckSize = 4;
// The folder of pending writes inside a config folder: also how the config
// folder of another program's journal is told from its path.
const char kPendingWritesInConfig[] = "/kelvane/tag-writes";
const char kJournalSuffix[] = ".kvtag-journal";
// A journal still being written: nothing was changed under its guard yet.
const char kUnfinishedSuffix[] = ".kvtag-journal-new";

// What recovery could not roll back, kept for the user in "kept": the
// journal "<id>.kvtag-journal", or for a write that moved the audio the
// whole file as it was, "<id>-<name>"; a journal that does not read back,
// "<id>.kvtag-unreadable". "<id>.notice" tells of it until it is told, then
// becomes "<id>.told", whose time says when everything of <id> goes.
const char kKeptFolder[] = "kept";
const char kNoticeSuffix[] = ".notice";
const char kToldSuffix[] = ".told";
const char kUnreadableSuffix[] = ".kvtag-unreadable";
const char kPartSuffix[] = ".part";
constexpr int kKeptDays = 30;

// A file written in place under a journal carries the journal's path while
// the write is under way: in an extended attribute, or where the filesystem
// has none, in two markers in its folder: one by its name (found again after
// a drive is mounted anew) and one by its inode (found through its other
// names). A writer of any config folder finds it.
const char kMarkerAttribute[] = "user.kelvane.tag-write";
const char kMarkerSuffix[] = ".kvtag-torn";
const char kInodeMarkerPrefix[] = ".kvtag-torn-";

enum JournalKind : quint8 { UndoInPlace = 1, RewriteBeside = 2 };

StepHook g_stepHook = nullptr;
std::atomic<bool> g_attributesUsable{true};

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

// The folder the filesystem holding `folder` is mounted at (the nearest
// folder that is there, up to where the device changes), and its type and
// size, which tell it from another drive mounted there.
Filesystem realFilesystem(const QString& folder)
{
    QString at = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    struct stat st {};
    while (::stat(QFile::encodeName(at).constData(), &st) != 0) {
        if (at == QLatin1String("/"))
            return {};
        at = QFileInfo(at).path();
    }
    while (at != QLatin1String("/")) {
        const QString parent = QFileInfo(at).path();
        struct stat up {};
        if (::stat(QFile::encodeName(parent).constData(), &up) != 0 || up.st_dev != st.st_dev)
            break;
        at = parent;
    }
    Filesystem fs;
    fs.root = at;
    struct statfs info {};
    if (::statfs(QFile::encodeName(at).constData(), &info) == 0) {
        fs.type = quint64(info.f_type);
        fs.blocks = quint64(info.f_blocks);
        fs.blockSize = quint64(info.f_bsize);
    }
    return fs;
}

std::atomic<FilesystemLookup> g_filesystemLookup{&realFilesystem};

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

// A run of bytes of the file.
struct Span {
    qint64 offset = 0;
    qint64 size = 0;
};

// A piece of the file one pwrite of the write puts in place whole: the part
// of a written span (or of the end a shrinking file loses) inside one page.
// After a kill each holds its old bytes or its new ones, or is missing or
// zero where the file had not yet grown or had already shrunk; after a power
// cut, each of its sectors does.
struct Unit {
    qint64 offset = 0;
    qint64 size = 0;
    // Where its span ends: reads ahead for the units after it stop there.
    qint64 spanEnd = 0;
};

// What a journal holds: the target, and for an in-place write the bytes to
// put back and a digest of each unit's old and new bytes, which tell whether
// the file holds only what this write could have left.
struct JournalData {
    quint8 kind = 0;
    quint32 version = kJournalVersion;
    QByteArray target;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 oldLength = 0;
    qint64 newLength = 0;
    std::vector<Saved> undo;
    std::vector<Span> written;
    std::vector<quint64> oldSums;
    std::vector<quint64> newSums;
    // Version 3: the drive the file lay on (its mount folder, type and size);
    QByteArray fsRoot;
    quint64 fsType = 0;
    quint64 fsBlocks = 0;
    quint64 fsBlockSize = 0;
    // where the old file's ID3v2 tag space ended (0: it had none the write replaced);
    qint64 tagEnd = 0;
    // the audio the write moved, from movedFrom to movedTo (its new bytes are
    // old bytes of the journal);
    qint64 movedFrom = 0;
    qint64 movedTo = 0;
    qint64 movedSize = 0;
    // and a digest of each sector of the other units' new bytes.
    std::vector<quint32> sectorSums;
};

// The units of a write: its spans and the end a shrinking file loses, cut at
// pages and at both lengths. The write puts each page of a span in place with
// one pwrite, so a unit is never half old, half new.
std::vector<Unit> unitsOf(const std::vector<Span>& written, qint64 oldLength, qint64 newLength)
{
    std::vector<Span> spans = written;
    if (newLength < oldLength)
        spans.push_back({newLength, oldLength - newLength});
    std::vector<Unit> units;
    for (const Span& s : spans) {
        for (qint64 at = s.offset; at < s.offset + s.size;) {
            qint64 end = std::min(s.offset + s.size, (at / kPage + 1) * kPage);
            for (const qint64 cut : {oldLength, newLength})
                if (at < cut && end > cut)
                    end = cut;
            units.push_back({at, end - at, s.offset + s.size});
            at = end;
        }
    }
    return units;
}

// f(offset, n) for the part of the unit inside each sector, in order, while it returns true.
template <class F> bool forEachSector(const Unit& u, F f)
{
    for (qint64 at = u.offset, end = u.offset + u.size; at < end;) {
        const qint64 to = std::min(end, (at / kSector + 1) * kSector);
        if (!f(at, to - at))
            return false;
        at = to;
    }
    return true;
}

qint64 sectorsIn(const Unit& u) { return (u.offset + u.size - 1) / kSector - u.offset / kSector + 1; }

bool movedUnit(const JournalData& j, const Unit& u)
{
    return j.movedSize > 0 && u.offset >= j.movedTo && u.offset + u.size <= j.movedTo + j.movedSize;
}

// The units whose new bytes have sector digests: the moved audio's new bytes
// are old bytes the journal holds already.
bool sectorsSummed(const JournalData& j, const Unit& u)
{
    return j.version >= 3 && u.offset < j.newLength && !movedUnit(j, u);
}

// Reads of a few bytes at a time walking forward through a file, served from
// one large read: digesting a moved tag's units reads the whole file.
class ForwardReader {
public:
    explicit ForwardReader(File& file) : m_file(file) {}
    // n bytes at offset, reading ahead as far as until (at most kPiece), or null.
    const char* at(qint64 offset, qint64 n, qint64 until)
    {
        if (offset < m_from || offset + n > m_from + m_buffer.size()) {
            m_buffer.resize(std::max<qint64>(std::min(kPiece, until - offset), n));
            const qint64 got = m_file.readUpTo(offset, m_buffer.data(), m_buffer.size());
            m_from = offset;
            m_buffer.resize(std::max<qint64>(got, 0));
            if (got < n)
                return nullptr;
        }
        return m_buffer.constData() + (offset - m_from);
    }

private:
    File& m_file;
    QByteArray m_buffer;
    qint64 m_from = 0;
};

// A 64-bit digest of a unit's bytes, in rounds of the xxHash64 kind: fast
// enough to run over a whole file beside the write, and no other writer's
// bytes match it but by a chance of 2^-64.
quint64 digest(const char* data, qint64 n)
{
    constexpr quint64 p1 = 0x9E3779B185EBCA87ull, p2 = 0xC2B2AE3D27D4EB4Full, p3 = 0x165667B19E3779F9ull;
    const auto rotl = [](quint64 x, int r) { return (x << r) | (x >> (64 - r)); };
    const auto round = [&](quint64 acc, quint64 word) { return rotl(acc + word * p2, 31) * p1; };
    const auto word = [](const char* at) {
        quint64 w;
        std::memcpy(&w, at, sizeof w);
        return w;
    };
    quint64 v[4] = {p1 + p2, p2, 0, 0 - p1};
    qint64 at = 0;
    for (; at + 32 <= n; at += 32)
        for (int i = 0; i < 4; ++i)
            v[i] = round(v[i], word(data + at + 8 * i));
    quint64 h = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18) + quint64(n);
    for (; at + 8 <= n; at += 8)
        h = rotl(h ^ round(0, word(data + at)), 27) * p1 + p3;
    for (; at < n; ++at)
        h = rotl(h ^ (quint64(uchar(data[at])) * p3), 11) * p1;
    h ^= h >> 33;
    h *= p2;
    h ^= h >> 29;
    h *= p3;
    return h ^ (h >> 32);
}

// A sector's digest: only asked about a page that is neither old nor new
// whole, rare enough for 32 bits (it keeps the journal small).
quint32 sectorDigest(const char* data, qint64 n) { return quint32(digest(data, n) >> 32); }

bool allZero(const char* data, qint64 n)
{
    return std::all_of(data, data + n, [](char c) { return c == 0; });
}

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
    out << quint32(j.written.size());
    for (const Span& s : j.written)
        out << s.offset << s.size;
    out << quint32(j.oldSums.size());
    for (size_t i = 0; i < j.oldSums.size(); ++i)
        out << j.oldSums[i] << j.newSums[i];
    out << j.fsRoot << j.fsType << j.fsBlocks << j.fsBlockSize << j.tagEnd << j.movedFrom << j.movedTo
        << j.movedSize << quint32(j.sectorSums.size());
    for (const quint32 sum : j.sectorSums)
        out << sum;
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

// write(at, n) for each piece of n bytes in turn, bytes that go to the file
// at offset: the pieces end at multiples of kPiece in the file, so that no
// page is put in place by two writes.
template <class Write> bool inPieces(qint64 offset, qint64 n, Write write)
{
    for (qint64 at = 0; at < n;) {
        const qint64 len = std::min(n - at, ((offset + at) / kPiece + 1) * kPiece - (offset + at));
        if (!write(at, len))
            return false;
        at += len;
        stepDone();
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

// Writes the journal and notes where each saved piece lies in it. The pieces
// without bytes of their own are read from the file (fileFd); false with
// errno set, and fileFailed when that read failed.
bool writeJournal(int fd, JournalData& j, int fileFd, bool& fileFailed)
{
    fileFailed = false;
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
                if (!readExactly(fileFd, s.offset + done, buffer.data(), n)) {
                    fileFailed = true;
                    return false;
                }
                if (!writeAll(fd, at + done, buffer.constData(), n))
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
// are left unread, and the CRC unchecked.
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

    // The header: the target and one entry per piece, a few kilobytes at most
    // (the sector digests of a large tag some more).
    for (qint64 want = 1 << 16;; want *= 4) {
        QByteArray head(std::min(want, body), Qt::Uninitialized);
        if (!readExactly(fd, 0, head.data(), head.size()))
            return std::nullopt;
        QDataStream in(head);
        in.setVersion(QDataStream::Qt_6_0);
        JournalData j;
        quint32 magic = 0, count = 0;
        in >> magic >> j.version >> j.kind >> j.target >> j.device >> j.inode >> j.oldLength >> j.newLength >> count;
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            Saved s;
            in >> s.offset >> s.size;
            j.undo.push_back(std::move(s));
        }
        if (j.version >= 2) {
            in >> count;
            for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
                Span s;
                in >> s.offset >> s.size;
                j.written.push_back(s);
            }
            in >> count;
            for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
                quint64 o = 0, n = 0;
                in >> o >> n;
                j.oldSums.push_back(o);
                j.newSums.push_back(n);
            }
        }
        if (j.version >= 3) {
            in >> j.fsRoot >> j.fsType >> j.fsBlocks >> j.fsBlockSize >> j.tagEnd >> j.movedFrom >> j.movedTo >>
                j.movedSize >> count;
            for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
                quint32 sum = 0;
                in >> sum;
                j.sectorSums.push_back(sum);
            }
        }
        if (in.status() == QDataStream::ReadPastEnd && head.size() < body)
            continue;
        if (in.status() != QDataStream::Ok || magic != kJournalMagic || j.version < 1 || j.version > kJournalVersion)
            return std::nullopt;
        qint64 at = in.device()->pos();
        for (Saved& s : j.undo) {
            if (!headerOnly && (s.size < 0 || s.offset < 0 || s.size > body - at))
                return std::nullopt;
            s.journalAt = at;
            at += s.size;
        }
        return j;
    }
}

// n old bytes of the file at offset, from the journal's saved pieces.
bool readOld(int journalFd, const JournalData& j, qint64 offset, char* out, qint64 n)
{
    for (const Saved& s : j.undo)
        if (offset >= s.offset && offset + n <= s.offset + s.size)
            return readExactly(journalFd, s.journalAt + (offset - s.offset), out, n);
    return false;
}

// Puts the saved bytes from `from` on back into the file, each page with one
// write, and gives it its old length. Cut part way, it leaves every page old
// or as it was, which the next recovery takes as its own and rolls back.
bool restore(File& f, int journalFd, const JournalData& j, qint64 from = 0)
{
    QByteArray buffer;
    for (const Saved& s : j.undo) {
        const qint64 skip = std::clamp<qint64>(from - s.offset, 0, s.size);
        buffer.resize(std::min(kPiece, s.size - skip));
        if (!inPieces(s.offset + skip, s.size - skip, [&](qint64 at, qint64 n) {
                return readExactly(journalFd, s.journalAt + skip + at, buffer.data(), n) &&
                       f.writeAt(s.offset + skip + at, buffer.constData(), n);
            }))
            return false;
    }
    if (!f.truncate(j.oldLength) || !f.sync())
        return false;
    stepDone();
    return true;
}

// The marker by name beside a file whose filesystem keeps no extended attributes.
QString markerFileOf(const QString& target)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1String(kMarkerSuffix);
}

// The marker by inode: the same through every name of the file in its folder.
QString inodeMarkerOf(const QString& target, quint64 inode)
{
    return QFileInfo(target).absolutePath() + QLatin1Char('/') + QLatin1String(kInodeMarkerPrefix) +
           QString::number(inode);
}

// The journal path a marker file names, or empty.
QByteArray readMarkerFile(const QString& marker)
{
    const int fd = ::open(QFile::encodeName(marker).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat st {};
    QByteArray out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= 4096) {
        out.resize(qsizetype(st.st_size));
        if (!readExactly(fd, 0, out.data(), out.size()))
            out.clear();
    }
    ::close(fd);
    return out;
}

quint64 inodeOf(int fd)
{
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 ? quint64(st.st_ino) : 0;
}

// The journal path the file's mark names, or empty when it has none.
QByteArray markerOf(int fd, const QString& target)
{
    char value[4096];
    const ssize_t n = fd >= 0 ? ::fgetxattr(fd, kMarkerAttribute, value, sizeof value) : -1;
    if (n > 0)
        return QByteArray(value, int(n));
    QByteArray beside = readMarkerFile(markerFileOf(target));
    if (beside.isEmpty() && fd >= 0)
        beside = readMarkerFile(inodeMarkerOf(target, inodeOf(fd)));
    return beside;
}

// Writes a marker file, flushed; false with errno set.
bool writeMarkerFile(const QString& marker, const QByteArray& journalPath)
{
    const QByteArray native = QFile::encodeName(marker);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, 0, journalPath.constData(), journalPath.size()) && syncFile(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(native.constData());
        errno = err ? err : EIO;
    }
    return ok;
}

// Marks the file, open as fd, as written in place under the journal at
// journalPath, durably, before its first byte changes. False with errno set
// when it can be marked neither way.
bool setMarker(int fd, const QString& target, const QByteArray& journalPath)
{
    if (g_attributesUsable && ::fsetxattr(fd, kMarkerAttribute, journalPath.constData(), size_t(journalPath.size()), 0) == 0)
        return syncFile(fd) == 0;
    const QString byInode = inodeMarkerOf(target, inodeOf(fd));
    if (!writeMarkerFile(byInode, journalPath))
        return false;
    if (!writeMarkerFile(markerFileOf(target), journalPath)) {
        const int err = errno;
        ::unlink(QFile::encodeName(byInode).constData());
        errno = err;
        return false;
    }
    syncFolder(QFileInfo(target).absolutePath());
    return true;
}

// Takes the file's mark off where it names journalPath, durably: the
// attribute (through fd, when the file is open) and the markers in its
// folder, by its name and by its inode then (`inode`) and now.
void removeMarker(int fd, const QString& target, quint64 inode, const QByteArray& journalPath)
{
    char value[4096];
    const ssize_t n = fd >= 0 ? ::fgetxattr(fd, kMarkerAttribute, value, sizeof value) : -1;
    if (n > 0 && QByteArray(value, int(n)) == journalPath && ::fremovexattr(fd, kMarkerAttribute) == 0)
        (void)syncFile(fd);
    bool removed = false;
    for (const QString& marker : {markerFileOf(target), inodeMarkerOf(target, inode), inodeMarkerOf(target, inodeOf(fd))}) {
        const QFileInfo info(marker);
        if (info.isFile() && !info.isSymLink() && readMarkerFile(marker) == journalPath)
            removed = ::unlink(QFile::encodeName(marker).constData()) == 0 || removed;
    }
    if (removed)
        syncFolder(QFileInfo(target).absolutePath());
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
    // nothing left behind, kJournalNotWritten added when the journal itself
    // could not be written. An undo journal is flushed, and the file it
    // guards marked with its path, before the file is touched; a copy's
    // journal only helps a clean-up and is neither.
    int begin(JournalData& data, int fileFd = -1)
    {
        m_durable = data.kind == UndoInPlace;
        m_fileFd = fileFd;
        m_inode = data.inode;
        m_target = QFile::decodeName(data.target);
        const QString folder = QDir(pendingWritesFolder()).absolutePath();
        errno = 0;
        if (!QDir().mkpath(folder))
            return kJournalNotWritten + lastError();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QByteArray name = QFile::encodeName(folder) + "/XXXXXX" + kUnfinishedSuffix;
        m_fd = ::mkostemps(name.data(), int(std::strlen(kUnfinishedSuffix)), O_CLOEXEC);
        if (m_fd < 0)
            return kJournalNotWritten + lastError();
        QByteArray final = name;
        final.chop(int(std::strlen(kUnfinishedSuffix)));
        final += kJournalSuffix;
        const auto failed = [&](int err, bool marked) {
            if (marked)
                removeMarker(fileFd, m_target, m_inode, final);
            ::unlink(name.constData());
            ::close(m_fd);
            m_fd = -1;
            return err;
        };
        // A clean-up that took the unfinished journal first leaves it unlinked.
        errno = 0;
        if (!lockFile(m_fd, true) || unlinked(m_fd))
            return failed(kJournalNotWritten + lastError(), false);
        errno = 0;
        bool fileFailed = false;
        if (!writeJournal(m_fd, data, fileFd, fileFailed) || (m_durable && syncFile(m_fd) != 0))
            return failed(fileFailed ? lastError() : kJournalNotWritten + lastError(), false);
        // The marker names the journal before the journal takes that name: a
        // marker whose journal does not exist is one nobody needs.
        errno = 0;
        if (m_durable && !setMarker(fileFd, m_target, final))
            return failed(lastError(), false);
        if (::rename(name.constData(), final.constData()) != 0)
            return failed(kJournalNotWritten + lastError(), m_durable);
        if (m_durable)
            syncFolder(folder);
        m_path = final;
        stepDone();
        return 0;
    }

    int fd() const { return m_fd; }

    // The write is complete or undone: its mark goes, then the journal, and
    // its lock with it. A kill in between leaves a journal without a mark
    // (rolled back: the write never said it was done), never a mark nobody
    // removes.
    void finish()
    {
        if (m_fd < 0)
            return;
        if (m_durable) {
            removeMarker(m_fileFd, m_target, m_inode, m_path);
            stepDone();
        }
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
    int m_fileFd = -1;
    quint64 m_inode = 0;
    QString m_target;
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

// What a file holds against a journal's write, unit by unit: whether it
// holds the unit's old bytes, and whether what it holds is something that
// write could have left (its old or new bytes, sector by sector on a page a
// power cut tore, or zeros where the file had not grown yet).
struct Verdict {
    bool lengthFits = false;
    std::vector<Unit> units;
    std::vector<char> possible;
    std::vector<char> old;
    // Some of the file holds the write's new bytes (unlike the old ones);
    // some holds old bytes, or nothing, where new ones were to go.
    bool landed = false;
    bool unlanded = false;
    // The same for the part of the file up to the moved audio's end.
    bool audioLanded = false;
    bool audioUnlanded = false;

    bool own() const
    {
        return lengthFits && !units.empty() && std::all_of(possible.begin(), possible.end(), [](char c) { return c; });
    }
    // Every byte the write put in place is there, but where another program
    // changed the file since: the write was whole.
    bool whole() const { return !units.empty() && landed && !unlanded; }
    // Part of the audio's move (and the tag before it) is in the file and
    // part is not: the audio may be cut or doubled.
    bool audioTorn() const { return audioLanded && audioUnlanded; }
};

// What one unit or sector holds tells how far the write came.
void noteProgress(Verdict& v, const JournalData& j, const Unit& u, bool isOld, bool isNew, bool hasNew)
{
    const bool audio = j.movedSize > 0 && u.offset < j.movedTo + j.movedSize;
    if (isNew && !isOld) {
        v.landed = true;
        v.audioLanded = v.audioLanded || audio;
    }
    if (hasNew && !isNew) {
        v.unlanded = true;
        v.audioUnlanded = v.audioUnlanded || audio;
    }
}

// A unit neither old nor new whole, judged sector by sector: old bytes from
// the journal, new ones from the journal's sector digests or, for the moved
// audio, the old bytes it moved.
bool sectorsPossible(const char* bytes, const Unit& u, size_t firstSum, int journalFd, const JournalData& j,
                     Verdict& v)
{
    const bool hasOld = u.offset < j.oldLength, hasNew = u.offset < j.newLength, moved = movedUnit(j, u);
    char old[kSector], fresh[kSector];
    size_t sum = firstSum;
    return forEachSector(u, [&](qint64 at, qint64 n) {
        const char* b = bytes + (at - u.offset);
        const bool isOld = hasOld && readOld(journalFd, j, at, old, n) && std::memcmp(b, old, size_t(n)) == 0;
        bool isNew = false;
        if (hasNew && moved)
            isNew = readOld(journalFd, j, at - j.movedTo + j.movedFrom, fresh, n) &&
                    std::memcmp(b, fresh, size_t(n)) == 0;
        else if (hasNew)
            isNew = sum < j.sectorSums.size() && sectorDigest(b, n) == j.sectorSums[sum++];
        const bool possible = isOld || isNew || (!hasOld && allZero(b, n));
        if (possible)
            noteProgress(v, j, u, isOld, isNew, hasNew);
        return possible;
    });
}

Verdict judge(File& f, int journalFd, const JournalData& j)
{
    Verdict v;
    if (j.version < 2)
        return v;
    const qint64 length = f.size();
    v.units = unitsOf(j.written, j.oldLength, j.newLength);
    if (v.units.size() != j.oldSums.size()) {
        v.units.clear();
        return v;
    }
    v.lengthFits = length >= std::min(j.oldLength, j.newLength) && length <= std::max(j.oldLength, j.newLength);
    v.possible.assign(v.units.size(), 0);
    v.old.assign(v.units.size(), 0);
    ForwardReader reader(f);
    size_t sectorSum = 0;
    for (size_t i = 0; i < v.units.size(); ++i) {
        const Unit& u = v.units[i];
        const bool hasOld = u.offset < j.oldLength, hasNew = u.offset < j.newLength;
        const size_t firstSum = sectorSum;
        if (sectorsSummed(j, u))
            sectorSum += size_t(sectorsIn(u));
        if (u.offset >= length) {
            v.possible[i] = !(hasOld && hasNew);
            v.old[i] = !hasOld;
            noteProgress(v, j, u, false, false, hasNew);
            continue;
        }
        const char* bytes = u.offset + u.size > length ? nullptr : reader.at(u.offset, u.size, u.spanEnd);
        if (!bytes)
            continue;
        const quint64 sum = digest(bytes, u.size);
        const bool isOld = hasOld && sum == j.oldSums[i];
        const bool isNew = hasNew && sum == j.newSums[i];
        v.old[i] = isOld;
        v.possible[i] = isOld || isNew || (!hasOld && allZero(bytes, u.size));
        if (v.possible[i])
            noteProgress(v, j, u, isOld, isNew, hasNew);
        else if (j.version >= 3)
            v.possible[i] = sectorsPossible(bytes, u, firstSum, journalFd, j, v);
    }
    return v;
}

// A torn file that another program then changed only inside its ID3v2 tag,
// written in place in the old tag's space: the end of that tag, when every
// unit inside it holds its old bytes or that program's (old bytes again past
// the tag's end) and every unit after it holds what the write could have
// left. Rolled back from there on, the file is whole with that program's tag.
std::optional<qint64> changedOnlyInTag(File& f, int journalFd, const JournalData& j, const Verdict& v)
{
    if (j.version < 3 || j.tagEnd <= 0 || !v.lengthFits || v.units.empty())
        return std::nullopt;
    char h[id3v2::kHeaderSize];
    if (!f.readAt(0, h, sizeof h))
        return std::nullopt;
    const auto header = id3v2::parseHeader(h, f.size());
    if (!header || header->space() > j.tagEnd)
        return std::nullopt;
    const qint64 tagEnd = header->space();
    QByteArray now, old;
    for (size_t i = 0; i < v.units.size(); ++i) {
        const Unit& u = v.units[i];
        if (u.offset >= tagEnd) {
            if (!v.possible[i])
                return std::nullopt;
            continue;
        }
        if (v.old[i])
            continue;
        // This write's new bytes inside the tag: that program read a tag
        // half this write's.
        if (v.possible[i])
            return std::nullopt;
        const qint64 end = u.offset + u.size;
        if (end > tagEnd) {
            now.resize(end - tagEnd);
            old.resize(end - tagEnd);
            if (!f.readAt(tagEnd, now.data(), now.size()) || !readOld(journalFd, j, tagEnd, old.data(), old.size()) ||
                now != old)
                return std::nullopt;
        }
    }
    return tagEnd;
}

// Whether the drive the journal's file lay on is mounted where it was then
// (a version 2 journal did not say: taken as there).
bool driveHere(const JournalData& j)
{
    if (j.fsRoot.isEmpty())
        return true;
    const Filesystem was{QFile::decodeName(j.fsRoot), j.fsType, j.fsBlocks, j.fsBlockSize};
    return g_filesystemLookup.load()(was.root) == was;
}

// A journal saved the whole file as it was before its write: a write that
// moved the audio.
bool savedWholeFile(const JournalData& j)
{
    return j.version >= 3 && j.movedSize > 0 && j.undo.size() == 1 && j.undo[0].offset == 0 &&
           j.undo[0].size == j.oldLength;
}

QString keptFolder() { return pendingWritesFolder() + QLatin1Char('/') + QLatin1String(kKeptFolder); }

// Where a journal that does not read back is kept, in the "kept" folder
// beside it: the mark of its file, which names the journal, finds it there.
QString keptUnreadableOf(const QString& journal)
{
    const QFileInfo info(journal);
    return info.absolutePath() + QLatin1Char('/') + QLatin1String(kKeptFolder) + QLatin1Char('/') +
           info.completeBaseName() + QLatin1String(kUnreadableSuffix);
}

// Why a journal was kept aside, which its notice tells.
enum class Kept {
    Changed,          // its file was changed by another program (a journal too old to say more)
    ChangedAudioWhole, // the same, and the write had not moved the audio
    Damaged,          // the same, and the write had moved part of the audio
    Gone,             // its file is gone from a folder and drive that are there
    Unreadable,       // it does not read back whole
};
const char* const kKeptNames[] = {"changed", "changed-audio-whole", "damaged", "gone", "unreadable"};

// A notice: why, which file, what was kept where and whether that is the
// whole file as it was; or the text of a notice of an earlier version.
struct Notice {
    Kept kind = Kept::Changed;
    QString file;
    QString kept;
    bool whole = false;
    QString text;
};

bool writeNotice(const QString& folder, const QString& id, const Notice& n)
{
    QSaveFile notice(folder + QLatin1Char('/') + id + QLatin1String(kNoticeSuffix));
    if (!notice.open(QIODevice::WriteOnly))
        return false;
    const QString record = QLatin1String(kKeptNames[int(n.kind)]) + QLatin1Char('\n') + n.file + QLatin1Char('\n') +
                           n.kept + QLatin1Char('\n') + (n.whole ? QLatin1Char('1') : QLatin1Char('0')) +
                           QLatin1Char('\n');
    notice.write(record.toUtf8());
    return notice.commit();
}

Notice readNotice(const QString& path)
{
    QFile f(path);
    Notice n;
    if (!f.open(QIODevice::ReadOnly))
        return n;
    const QString text = QString::fromUtf8(f.readAll());
    const QStringList lines = text.split(QLatin1Char('\n'));
    const auto kind = std::find(std::begin(kKeptNames), std::end(kKeptNames), lines.value(0).toStdString());
    if (lines.size() < 4 || kind == std::end(kKeptNames)) {
        n.text = text;
        return n;
    }
    n.kind = Kept(kind - std::begin(kKeptNames));
    n.file = lines[1];
    n.kept = lines[2];
    n.whole = lines[3] == QLatin1String("1");
    return n;
}

// A kept file's name: its id, a dash and the file's name, cut from the front
// to what a name may hold.
QString keptFileName(const QString& id, const QString& fileName)
{
    QString name = fileName;
    while (!name.isEmpty() && QFile::encodeName(id + QLatin1Char('-') + name).size() > 250)
        name.remove(0, 1);
    return id + QLatin1Char('-') + name;
}

// The file as it was before a write whose journal saved all of it, written
// out as `to`, flushed.
bool rebuildOldFile(int journalFd, const JournalData& j, const QString& to)
{
    const QByteArray part = QFile::encodeName(to + QLatin1String(kPartSuffix));
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool ok = copyBytes(journalFd, j.undo[0].journalAt, fd, 0, j.oldLength) && syncFile(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(part.constData(), QFile::encodeName(to).constData()) != 0) {
        ::unlink(part.constData());
        return false;
    }
    return true;
}

// Whether a notice of the journal's id was written: keeping it aside has begun.
bool keptAsideBegun(const QString& path)
{
    const QString id = keptFolder() + QLatin1Char('/') + QFileInfo(path).completeBaseName();
    return QFileInfo::exists(id + QLatin1String(kNoticeSuffix)) || QFileInfo::exists(id + QLatin1String(kToldSuffix));
}

// A journal that cannot be rolled back into its file, kept aside with a
// notice for the user: for a write that moved the audio, the whole file as
// it was; otherwise the journal itself. The notice comes first, then
// dropMark() takes the file's mark off, then the journal goes: a kill
// between them leaves a journal whose notice says it is being kept aside.
// False when that could not be done (the journal then stays, for another try).
bool keepAside(const QString& path, int journalFd, const JournalData& j, Kept kind,
               const std::function<void()>& dropMark)
{
    const QString folder = keptFolder();
    if (!QDir().mkpath(folder))
        return false;
    const QString id = QFileInfo(path).completeBaseName();
    const QString target = QFile::decodeName(j.target);
    const bool whole = savedWholeFile(j);
    const QString kept = QDir(folder).absoluteFilePath(whole ? keptFileName(id, QFileInfo(target).fileName())
                                                             : QFileInfo(path).fileName());
    // Told before it is moved: a kill in between leaves the journal, kept
    // again at the next recovery under the same notice.
    if (!writeNotice(folder, id, Notice{kind, target, kept, whole, QString()}))
        return false;
    dropMark();
    stepDone();
    if (whole) {
        if (!rebuildOldFile(journalFd, j, kept))
            return false;
        syncFolder(folder);
        ::unlink(QFile::encodeName(path).constData());
    } else if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) != 0) {
        return false;
    }
    syncFolder(folder);
    syncFolder(pendingWritesFolder());
    return true;
}

// A journal that does not read back whole is kept as it is and told; the
// file it guards keeps its mark (which then finds it among the kept), so
// that nothing is written into a file that may be torn until the user
// has looked at it and deleted the journal.
void keepUnreadable(const QString& path, int fd)
{
    const auto header = decodeJournal(fd, true);
    const QString folder = keptFolder();
    if (!QDir().mkpath(folder))
        return;
    const QString id = QFileInfo(path).completeBaseName();
    const QString kept = keptUnreadableOf(path);
    const QString target = header ? QFile::decodeName(header->target) : QString();
    if (!writeNotice(folder, id, Notice{Kept::Unreadable, target, kept, false, QString()}))
        return;
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) == 0) {
        syncFolder(folder);
        syncFolder(pendingWritesFolder());
    }
}

// What was kept and told more than kKeptDays ago goes: everything of its id.
void removeOldKept()
{
    const QDir folder(keptFolder());
    const QDateTime before = QDateTime::currentDateTimeUtc().addDays(-kKeptDays);
    const QFileInfoList told = folder.entryInfoList({QLatin1Char('*') + QLatin1String(kToldSuffix)}, QDir::Files);
    for (const QFileInfo& t : told) {
        if (t.lastModified().toUTC() > before)
            continue;
        const QString id = t.completeBaseName();
        for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (entry != t.fileName() &&
                (entry.startsWith(id + QLatin1Char('.')) || entry.startsWith(id + QLatin1Char('-'))))
                ::unlink(QFile::encodeName(folder.absoluteFilePath(entry)).constData());
        ::unlink(QFile::encodeName(t.absoluteFilePath()).constData());
    }
}

enum class Recovery { Restored, Mended, Ended, Busy, Foreign, Gone };

// The file, open as fd, carries the mark of the journal at journalPath.
bool markedBy(int fd, const QString& target, const QByteArray& journalPath)
{
    return markerOf(fd, target) == journalPath;
}

// Puts back the bytes an in-place write replaced, under the file's write
// lock: held already as `held`, or taken here into `own` when no write holds
// it; `writer` is then the file written. Busy when a live write holds the
// file, it could not be written, or its drive may be away: the journal then
// stays for another try. Mended when another program changed only the tag of
// the torn file: rolled back past that tag. Foreign when the file holds
// something else (changed by another program since, or replaced): it is not
// touched; Gone when the file is no longer there. Ended when the file no
// longer carries the journal's mark (the write, or a roll-back of it, ended,
// its mark went, and only the journal was left), or holds all the write put
// in place with another program's change over it. torn: the file holds part
// of the audio's move, not all of it.
Recovery rollBack(const JournalData& j, const QString& journalPath, int journalFd, File* held, File& own,
                  File*& writer, bool& torn)
{
    writer = nullptr;
    torn = false;
    const QString target = QFile::decodeName(j.target);
    if (!own.openReadWrite(target)) {
        const int err = own.error();
        // A folder that is gone, or a drive not mounted where it was (its
        // empty mount point left), may come back: the journal waits.
        if (err == ENOENT || err == ENOTDIR)
            return QFileInfo::exists(QFileInfo(target).absolutePath()) && driveHere(j) ? Recovery::Gone
                                                                                     : Recovery::Busy;
        return err == EISDIR || err == ENXIO ? Recovery::Foreign : Recovery::Busy;
    }
    // The same inode is the file; another one is judged by what it holds (a
    // drive mounted again has another device number), on the drive the
    // journal saw there. A journal of version 2 knew no better than the inode.
    const bool sameFile = quint64(own.device()) == j.device && quint64(own.inode()) == j.inode;
    if (!sameFile && j.version < 3)
        return Recovery::Foreign;
    if (!sameFile && !driveHere(j))
        return Recovery::Busy;
    if (held && held->isOpen() && held->device() == own.device() && held->inode() == own.inode()) {
        writer = held;
    } else if (tryLockForWriting(own.fd()) == WriteLock::HeldElsewhere || !own.restat()) {
        return Recovery::Busy;
    } else {
        writer = &own;
    }
    // The mark goes before the journal. A file taken for another by its
    // inode (a copy, another mount) may have lost the mark: it is judged by
    // what it holds.
    if (sameFile && j.version >= 3 && !markedBy(writer->fd(), target, QFile::encodeName(journalPath)) &&
        !keptAsideBegun(journalPath))
        return Recovery::Ended;
    const Verdict v = judge(*writer, journalFd, j);
    torn = v.audioTorn();
    if (v.own())
        return restore(*writer, journalFd, j) ? Recovery::Restored : Recovery::Busy;
    if (j.version >= 3 && v.whole())
        return Recovery::Ended;
    if (const auto tagEnd = changedOnlyInTag(*writer, journalFd, j, v))
        return restore(*writer, journalFd, j, *tagEnd) ? Recovery::Mended : Recovery::Busy;
    return Recovery::Foreign;
}

// One journal left in the folder. held: the write lock of the file about to
// be read or written, when this process holds it.
void recoverJournal(const QString& path, File* held)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    const auto closeJournal = qScopeGuard([fd] { ::close(fd); });
    if (!lockFile(fd, false)) {
        // A live write's journal, or one another clean-up has taken. A live
        // write of the held file cannot hold one (it would hold the file's
        // lock): that is a clean-up, which lets go without waiting on the
        // file's lock, so it is waited for. Whose journal it is its header
        // says; the saved bytes (as large as the file for a moved tag) are
        // not read for that.
        const auto busy = held ? decodeJournal(fd, true) : std::nullopt;
        if (!busy || busy->device != quint64(held->device()) || busy->inode != quint64(held->inode()) ||
            !lockFile(fd, true))
            return;
    }
    if (unlinked(fd)) // its write or clean-up ended while we waited
        return;
    const auto j = decodeJournal(fd);
    // A roll-back is a write: quitting waits for it.
    const WriteUnderWay underWay(j ? QFile::decodeName(j->target) : QString());
    if (!j) {
        keepUnreadable(path, fd);
        return;
    }
    if (j->kind == UndoInPlace) {
        const QString journalName = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        const QByteArray journalPath = QFile::encodeName(journalName);
        File own;
        File* writer = nullptr;
        bool torn = false;
        const Recovery r = rollBack(*j, journalName, fd, held, own, writer, torn);
        if (r == Recovery::Busy)
            return;
        // The mark goes before the journal: a mark always names a journal
        // that is there, and a journal whose file has no mark is one whose
        // write or roll-back ended.
        const int fileFd = writer ? writer->fd() : own.isOpen() ? own.fd() : -1;
        const auto dropMark = [&] { removeMarker(fileFd, QFile::decodeName(j->target), j->inode, journalPath); };
        if (r == Recovery::Restored || r == Recovery::Mended || r == Recovery::Ended) {
            dropMark();
            stepDone();
            ::unlink(QFile::encodeName(path).constData());
            syncFolder(QFileInfo(path).absolutePath());
            return;
        }
        // Someone else's work since: left as it is, and the user told.
        Kept kind = Kept::Gone;
        if (r == Recovery::Foreign)
            kind = j->version < 3 ? Kept::Changed : torn ? Kept::Damaged : Kept::ChangedAudioWhole;
        (void)keepAside(path, fd, *j, kind, dropMark);
        return;
    }
    const QFileInfo target(QFile::decodeName(j->target));
    removeStaleCopies(target.absolutePath(), target.fileName());
    ::unlink(QFile::encodeName(path).constData());
    syncFolder(QFileInfo(path).absolutePath());
}

void recoverJournals(File* held)
{
    removeOldKept();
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

JournalData journalFor(quint8 kind, const File& file, const QString& target, qint64 newLength)
{
    JournalData data;
    data.kind = kind;
    data.target = QFile::encodeName(target);
    data.device = quint64(file.device());
    data.inode = quint64(file.inode());
    data.oldLength = file.size();
    data.newLength = newLength;
    if (kind == UndoInPlace) {
        const Filesystem fs = g_filesystemLookup.load()(QFileInfo(target).absolutePath());
        data.fsRoot = QFile::encodeName(fs.root);
        data.fsType = fs.type;
        data.fsBlocks = fs.blocks;
        data.fsBlockSize = fs.blockSize;
    }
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

// The new bytes of the file at offset, once the write is done; read before
// anything is written.
using NewBytes = std::function<bool(qint64 offset, char* out, qint64 n)>;

// The digests of the old and new bytes of each unit of the write, and of
// the new bytes of each sector of the units that do not move audio.
bool digestUnits(File& file, JournalData& data, const NewBytes& newAt)
{
    QByteArray buffer(kPage, Qt::Uninitialized);
    ForwardReader old(file);
    for (const Unit& u : unitsOf(data.written, data.oldLength, data.newLength)) {
        quint64 oldSum = 0, newSum = 0;
        if (u.offset < data.oldLength) {
            const char* bytes = old.at(u.offset, u.size, u.spanEnd);
            if (!bytes)
                return false;
            oldSum = digest(bytes, u.size);
        }
        if (u.offset < data.newLength) {
            if (!newAt(u.offset, buffer.data(), u.size))
                return false;
            newSum = digest(buffer.constData(), u.size);
            if (sectorsSummed(data, u))
                forEachSector(u, [&](qint64 at, qint64 n) {
                    data.sectorSums.push_back(sectorDigest(buffer.constData() + (at - u.offset), n));
                    return true;
                });
        }
        data.oldSums.push_back(oldSum);
        data.newSums.push_back(newSum);
    }
    return true;
}

// Where a write in place puts the file's bytes: the old tag's space ended at
// tagEnd (0: no ID3v2 tag is replaced), and movedSize bytes of audio move
// from movedFrom to movedTo.
struct Layout {
    qint64 tagEnd = 0;
    qint64 movedFrom = 0;
    qint64 movedTo = 0;
    qint64 movedSize = 0;
};

// A change written over the file itself, after the old bytes it replaces
// were saved in an undo journal: write() puts the new bytes of the spans in
// place, each page of them with one write, then the file takes its new
// length. Sets noJournal, writing nothing, when no journal can be kept.
int writeUnderJournal(File& file, const QString& target, std::vector<Saved> undo, std::vector<Span> written,
                      const Layout& layout, const NewBytes& newAt, qint64 newLength,
                      const std::function<bool()>& write, bool& noJournal)
{
    const qint64 length = file.size();
    JournalData data = journalFor(UndoInPlace, file, target, newLength);
    data.undo = std::move(undo);
    data.written = std::move(written);
    data.tagEnd = layout.tagEnd;
    data.movedFrom = layout.movedFrom;
    data.movedTo = layout.movedTo;
    data.movedSize = layout.movedSize;
    noJournal = false;
    if (!digestUnits(file, data, newAt))
        return file.error() ? file.error() : EIO;
    Journal journal;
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
int writeEditsInPlace(File& file, const QString& target, const std::vector<Edit>& edits, qint64 tagEnd,
                      qint64 newLength, bool& noJournal)
{
    std::vector<Saved> undo;
    std::vector<Span> written;
    for (const Edit& e : edits) {
        undo.push_back(Saved{e.offset, e.old.size(), e.old});
        written.push_back(Span{e.offset, e.bytes.size()});
    }
    const NewBytes newAt = [&](qint64 offset, char* out, qint64 n) {
        for (const Edit& e : edits)
            if (offset >= e.offset && offset + n <= e.offset + e.bytes.size()) {
                std::memcpy(out, e.bytes.constData() + (offset - e.offset), size_t(n));
                return true;
            }
        return false;
    };
    const auto write = [&] {
        for (const Edit& e : edits)
            if (!inPieces(e.offset, e.bytes.size(), [&](qint64 at, qint64 n) {
                    return file.writeAt(e.offset + at, e.bytes.constData() + at, n);
                }))
                return false;
        return true;
    };
    return writeUnderJournal(file, target, std::move(undo), std::move(written), Layout{tagEnd, 0, 0, 0}, newAt,
                             newLength, write, noJournal);
}

// n bytes of the file moved from one offset to another, in pieces that end
// at multiples of kPiece where they land. Towards the end the last piece goes
// first, so that no piece overwrites bytes still to be moved.
bool moveBytes(File& file, qint64 from, qint64 to, qint64 n)
{
    QByteArray buffer(std::min(kPiece, n), Qt::Uninitialized);
    qint64 lo = 0, hi = n; // what is still to move, relative to the start
    while (lo < hi) {
        qint64 at, len;
        if (to > from) {
            at = std::max(lo, ((to + hi - 1) / kPiece) * kPiece - to);
            len = hi - at;
            hi = at;
        } else {
            at = lo;
            len = std::min(hi - lo, ((to + lo) / kPiece + 1) * kPiece - (to + lo));
            lo += len;
        }
        if (!file.readAt(from + at, buffer.data(), len) || !file.writeAt(to + at, buffer.constData(), len))
            return false;
        stepDone();
    }
    return true;
}

// A change that moves the audio (the ID3v2 tag outgrows its space), written
// in place: the whole old file is saved first, the audio included, since a
// kill may come in the middle of its move; a file another program changed
// before it was rolled back can then still be given back as it was.
int writeMovedInPlace(File& file, const QString& target, const TagChange& c, qint64 tailFrom, qint64 newLength,
                      bool& noJournal)
{
    const qint64 length = file.size();
    const qint64 audioAt = c.head.size();
    const qint64 audio = tailFrom - c.keepFrom;
    const qint64 tailAt = audioAt + audio;
    std::vector<Span> written{{0, audioAt}, {audioAt, audio}};
    if (c.tailFrom >= 0)
        written.push_back({tailAt, c.tail.size()});
    // The new file: the head, the audio read from where it lies now, the tail.
    ForwardReader audioNow(file);
    const NewBytes newAt = [&](qint64 offset, char* out, qint64 n) {
        while (n > 0) {
            qint64 len;
            if (offset < audioAt) {
                len = std::min(n, audioAt - offset);
                std::memcpy(out, c.head.constData() + offset, size_t(len));
            } else if (offset < tailAt) {
                len = std::min(n, tailAt - offset);
                const char* bytes = audioNow.at(offset - audioAt + c.keepFrom, len, tailFrom);
                if (!bytes)
                    return false;
                std::memcpy(out, bytes, size_t(len));
            } else {
                len = std::min(n, qint64(c.tail.size()) - (offset - tailAt));
                if (len <= 0)
                    return false;
                std::memcpy(out, c.tail.constData() + (offset - tailAt), size_t(len));
            }
            offset += len;
            out += len;
            n -= len;
        }
        return true;
    };
    const auto write = [&] {
        const auto put = [&](qint64 offset, const QByteArray& bytes) {
            return inPieces(offset, bytes.size(),
                            [&](qint64 at, qint64 n) { return file.writeAt(offset + at, bytes.constData() + at, n); });
        };
        return moveBytes(file, c.keepFrom, audioAt, audio) && put(0, c.head) &&
               (c.tailFrom < 0 || put(tailAt, c.tail));
    };
    return writeUnderJournal(file, target, {Saved{0, length, {}}}, std::move(written),
                             Layout{c.keepFrom, c.keepFrom, audioAt, audio}, newAt, newLength, write, noJournal);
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
        const bool ok =
            inPieces(out, n, [&](qint64 at, qint64 len) { return writeAll(fd, out + at, data + at, len); });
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
    return config + QLatin1String(kPendingWritesInConfig);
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

// Writes under way in this process, and their files, so that the program
// can let them end before it quits.
struct WritesUnderWay {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
    QStringList files;
};
WritesUnderWay& writesUnderWay()
{
    static auto* w = new WritesUnderWay; // never destroyed: a writer may outlive main
    return *w;
}

} // namespace

WriteUnderWay::WriteUnderWay(const QString& path) : m_path(path)
{
    WritesUnderWay& w = writesUnderWay();
    std::lock_guard<std::mutex> lock(w.mutex);
    ++w.count;
    if (!m_path.isEmpty())
        w.files += m_path;
}

WriteUnderWay::~WriteUnderWay()
{
    WritesUnderWay& w = writesUnderWay();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        --w.count;
        if (!m_path.isEmpty())
            w.files.removeOne(m_path);
    }
    w.ended.notify_all();
}

bool waitForWritesUnderWay(int timeoutMs)
{
    WritesUnderWay& w = writesUnderWay();
    std::unique_lock<std::mutex> lock(w.mutex);
    return w.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return w.count == 0; });
}

QStringList filesUnderWay()
{
    WritesUnderWay& w = writesUnderWay();
    std::lock_guard<std::mutex> lock(w.mutex);
    QStringList files = w.files;
    files.removeDuplicates();
    return files;
}

FilesystemLookup setFilesystemLookup(FilesystemLookup lookup)
{
    return g_filesystemLookup.exchange(lookup ? lookup : &realFilesystem);
}

namespace {

QString userName(uid_t uid)
{
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// Whose cut write the journal a mark names was, and whether it is there: a
// journal gone (its write ended, or it was kept aside once its file's mark
// had gone) leaves a mark nobody needs, unless it was kept because it does
// not read back.
CutWrite cutWriteNamed(const QByteArray& journal)
{
    CutWrite w;
    const QFileInfo info(QFile::decodeName(journal));
    const QString folder = info.absolutePath();
    struct stat st {};
    if (::stat(journal.constData(), &st) != 0 && errno == ENOENT) {
        const QString unreadable = keptUnreadableOf(info.filePath());
        if (!QFileInfo::exists(unreadable))
            return w;
        w.kind = CutWrite::Unreadable;
        w.journal = unreadable;
    } else {
        w.kind = folder == QDir(pendingWritesFolder()).absolutePath() ? CutWrite::Ours : CutWrite::OtherFolder;
        w.journal = info.absoluteFilePath();
    }
    const QLatin1String layout(kPendingWritesInConfig);
    w.configFolder = folder.endsWith(layout) ? folder.chopped(layout.size()) : folder;
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && st.st_uid != ::geteuid())
        w.user = userName(st.st_uid);
    return w;
}

// A file another write in place left marked, cut short, which only the
// program that made it can put right: nothing is written into it. A mark
// whose journal is gone is one a write left as it ended, and goes.
int refuseMarked(File& file, const QString& target)
{
    const QByteArray journal = markerOf(file.fd(), target);
    if (journal.isEmpty())
        return 0;
    if (cutWriteNamed(journal).kind == CutWrite::None) {
        removeMarker(file.fd(), target, quint64(file.inode()), journal);
        return 0;
    }
    return kMarkedByCutWrite;
}

// "1.2 MB" and the like.
QString sizeOf(const QString& path) { return FormatFileSize(double(QFileInfo(path).size())); }

// What a notice tells the user: what happened, where what was saved lies,
// and what to do.
QString noticeText(const Notice& n)
{
    if (!n.text.isEmpty())
        return n.text;
    const QString app = tagerr::productName();
    const QString days = QString::number(kKeptDays);
    const QString kept = n.kept + QStringLiteral(" (") + sizeOf(n.kept) + QLatin1Char(')');
    const QString saved =
        n.whole ? QStringLiteral("The file as it was before that write is saved as ") + kept + QStringLiteral("; ") +
                      app + QStringLiteral(" deletes it ") + days + QStringLiteral(" days from now.")
                : QStringLiteral("The bytes that write replaced are saved in ") + kept + QStringLiteral("; ") + app +
                      QStringLiteral(" deletes them ") + days + QStringLiteral(" days from now.");
    const QString cut = app + QStringLiteral("'s tag write to it was cut short");
    switch (n.kind) {
    case Kept::Changed:
        return n.file + QStringLiteral(" was changed by another program after ") + cut + QStringLiteral(", so ") +
               app + QStringLiteral(" left it as that program wrote it. ") + saved;
    case Kept::ChangedAudioWhole:
        return n.file + QStringLiteral(" was changed by another program after ") + cut + QStringLiteral(", so ") +
               app + QStringLiteral(" left it as that program wrote it; the cut write had not moved its audio. ") +
               saved;
    case Kept::Damaged:
        return QStringLiteral("The audio of ") + n.file + QStringLiteral(" may be damaged: ") + cut +
               QStringLiteral(" while it moved the audio, and another program changed the file before ") + app +
               QStringLiteral(" could put it back. The file as it was before that write is saved as ") + kept +
               QStringLiteral(": copy it over ") + n.file +
               QStringLiteral(" to get its audio back (that program's change is not in it). ") + app +
               QStringLiteral(" deletes the copy ") + days + QStringLiteral(" days from now.");
    case Kept::Gone:
        return n.file + QStringLiteral(" was deleted or renamed after ") + cut + QStringLiteral(", so ") + app +
               QStringLiteral(" had nothing to put back. ") + saved;
    case Kept::Unreadable:
        if (n.file.isEmpty())
            return QStringLiteral("A tag write was cut short, and its journal ") + kept +
                   QStringLiteral(" does not read back whole, so ") + app +
                   QStringLiteral(" cannot tell which file it was writing, nor put that file right. ") + app +
                   QStringLiteral(" deletes the journal ") + days + QStringLiteral(" days from now.");
        return QStringLiteral("A tag write to ") + n.file + QStringLiteral(" was cut short, and its journal ") + kept +
               QStringLiteral(" does not read back whole, so ") + app +
               QStringLiteral(" could not put the file right: it was left as it is and may be damaged. Play it to "
                              "check it. ") +
               app +
               QStringLiteral(" writes no tags into it while that journal is kept; delete the journal to write them "
                              "again (") +
               app + QStringLiteral(" deletes it ") + days + QStringLiteral(" days from now).");
    }
    return QString();
}

} // namespace

CutWrite cutWriteOf(const QString& path)
{
    File file;
    if (!file.openRead(path))
        return {};
    const QByteArray journal = markerOf(file.fd(), realTarget(path));
    return journal.isEmpty() ? CutWrite{} : cutWriteNamed(journal);
}

QStringList takeRecoveryNotices()
{
    const QString folder = keptFolder();
    QStringList notices;
    const QStringList names =
        QDir(folder).entryList({QLatin1Char('*') + QLatin1String(kNoticeSuffix)}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const Notice n = readNotice(path);
        // A notice whose keeping aside is not done yet waits for it.
        if (n.text.isEmpty() && !QFileInfo::exists(n.kept))
            continue;
        // Told once: only the taker whose rename succeeds tells it. The
        // time it is told is when its days start.
        const QByteArray native = QFile::encodeName(path);
        (void)::utimensat(AT_FDCWD, native.constData(), nullptr, 0);
        const QString told = folder + QLatin1Char('/') + QFileInfo(name).completeBaseName() + QLatin1String(kToldSuffix);
        if (::rename(native.constData(), QFile::encodeName(told).constData()) != 0)
            continue;
        const QString text = noticeText(n);
        if (!text.isEmpty())
            notices += text;
    }
    return notices;
}

bool setExtendedAttributesUsable(bool usable) { return g_attributesUsable.exchange(usable); }

int writeChange(File& file, const QString& path, const TagChange& c)
{
    const WriteUnderWay underWay(path);
    const qint64 length = file.size();
    if (c.keepFrom < 0 || c.keepFrom > length)
        return EINVAL;
    // A block the ID3v1 writer found inside the ID3v2 tag's space is not the
    // end of the file: a new one is added.
    const qint64 tailFrom = c.tailFrom < c.keepFrom ? length : std::min(c.tailFrom, length);
    const qint64 newLength = c.head.size() + (tailFrom - c.keepFrom) + (c.tailFrom < 0 ? 0 : c.tail.size());
    const QString target = realTarget(path);
    if (const int err = refuseMarked(file, target))
        return err;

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
        return layoutKept ? writeEditsInPlace(file, target, edits, c.keepFrom, newLength, noJournal)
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

namespace {
// A journal of the file at path: a write of it cut short, or one under way.
// It names the file by its path, or by its inode where the file has another
// name; a drive that came back under another number still matches by path.
bool journalNames(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    const QByteArray target = QFile::encodeName(realTarget(path));
    const QString folder = pendingWritesFolder();
    const QStringList journals = QDir(folder).entryList({QLatin1Char('*') + QLatin1String(kJournalSuffix)},
                                                        QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : journals) {
        const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + entry).constData(),
                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        const auto j = decodeJournal(fd, true);
        ::close(fd);
        if (j && (j->target == target || (j->device == quint64(st.st_dev) && j->inode == quint64(st.st_ino))))
            return true;
    }
    return false;
}
} // namespace

void recoverPendingWrites(const QString& path, const LockWait& wait)
{
    // Only a file a journal names is waited for: its rollback, or the write
    // under way, changes it. Another program's lock on any other file says
    // nothing of our writes, and the file is read at once. A file that cannot
    // be locked (missing, read-only, or held past the wait) gets the clean-up
    // any start gives.
    File locked;
    if (journalNames(path))
        (void)lockForWrite(locked, path, wait);
    recoverJournals(locked.isOpen() ? &locked : nullptr);
    removeStaleCopies(QFileInfo(realTarget(path)).absolutePath());
}

void recoverPendingWrites(File& locked, const QString& path)
{
    if (!locked.isOpen())
        (void)lockForWrite(locked, path);
    recoverJournals(locked.isOpen() ? &locked : nullptr);
    removeStaleCopies(QFileInfo(realTarget(path)).absolutePath());
}

} // namespace tagio
