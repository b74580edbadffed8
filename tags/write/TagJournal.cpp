/*
 * Writes, reads and retires the undo journals of in-place tag writes, and gives the page units,
 * digests and audio samples by which a file is judged against one. writeJournal lays down a
 * header, the saved old bytes and a CRC-32; decodeJournal checks that CRC, parses the header back
 * and gives each saved piece its offset in the journal; readOld and restore read those pieces back
 * into a buffer or the file. spendJournal overwrites the magic once the write or roll-back has
 * ended, so a spent journal is afterwards read for its header only. journalFor builds the
 * JournalData from the open file and the drive it lies on, and driveOf turns its drive fields back
 * into a Filesystem.
 */
#include "tags/write/TagJournal.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "components/audio/formats/Mp3Format.h"
#include "tags/io/TagDrive.h"

namespace tagio {
namespace {

// The journal's first four bytes; QDataStream writes a quint32 most significant byte first, the
// order in which decodeJournal rebuilds it.
constexpr quint32 kJournalMagic = 0x4B56544A;
// In its place once the journal's write, or roll-back, has ended.
constexpr quint32 kSpentMagic = 0x4B565444;
// Size in bytes of the CRC-32 trailer, stored most significant byte first.
constexpr int kCheckSize = 4;

// zlib's crc32 takes its length as uInt, so the data goes in 1 GiB chunks; CRCs fed in order give
// the same result as one call, which lets writeJournal and decodeJournal checksum piece by piece.
// Example: n of 3 GiB plus 5 takes four calls, the last of 5 bytes.
quint32 checksum(quint32 crc, const char* data, qint64 n)
{
    for (qint64 at = 0; at < n; at += 1 << 30)
        crc = quint32(::crc32(crc, reinterpret_cast<const Bytef*>(data + at), uInt(std::min<qint64>(1 << 30, n - at))));
    return crc;
}

// A journal: a header (the target, the lengths, and the offset and size of
// each saved piece), the saved bytes one after the other, and a CRC-32 of all
// that. The saved bytes are written from where they lie, never copied. Each
// version added its fields at the end of the header; a journal is written
// with its own version's (tests write older ones).
QByteArray journalHeader(const JournalData& j)
{
    QByteArray header;
    QDataStream out(&header, QIODevice::WriteOnly);
    // Pinned so that decodeJournal, which sets the same version, reads exactly the encoding
    // written here.
    out.setVersion(QDataStream::Qt_6_0);
    // The fields' order must match decodeJournal's reads one for one, version by version.
    out << kJournalMagic << j.version << j.kind << j.target << j.device << j.inode << j.oldLength << j.newLength
        << quint32(j.undo.size());
    for (const Saved& s : j.undo)
        out << s.offset << s.size;
    if (j.version >= 2) {
        out << quint32(j.written.size());
        for (const Span& s : j.written)
            out << s.offset << s.size;
        out << quint32(j.oldSums.size());
        // One count for both lists, each old digest followed by its new one; newSums must hold at
        // least oldSums.size() entries.
        for (size_t i = 0; i < j.oldSums.size(); ++i)
            out << j.oldSums[i] << j.newSums[i];
    }
    if (j.version >= 3) {
        out << j.fsRoot << j.fsType << j.fsBlocks << j.fsBlockSize << j.tagEnd << j.movedFrom << j.movedTo
            << j.movedSize << quint32(j.sectorSums.size());
        for (const quint32 sum : j.sectorSums)
            out << sum;
    }
    if (j.version >= 4)
        out << j.fsUuid << j.fsFsid << j.fsInside << j.endTagsFrom;
    if (j.version >= 5) {
        out << j.audioFrom << quint32(j.samples.size());
        for (const Sample& s : j.samples)
            out << s.offset << s.size << s.sum;
        out << j.ctimeSec << j.ctimeNsec << j.mtimeSec << j.mtimeNsec;
    }
    return header;
}

} // namespace

// The header goes at offset 0 and each saved piece right after the one before; the CRC runs over
// the header and then every piece in that order. Each piece's journalAt is set as it is placed, so
// readOld and restore can use j straight away without decoding. fileFailed is set only when
// reading the file fails, telling the caller the fault is the file's and not the journal's.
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
        // A piece whose bytes are already held is written from memory; any other is streamed from
        // fileFd in chunks of at most pieceSize().
        if (s.size == s.bytes.size()) {
            if (!writeAll(fd, at, s.bytes.constData(), s.size))
                return false;
            crc = checksum(crc, s.bytes.constData(), s.size);
        } else {
            buffer.resize(std::min(pieceSize(), s.size));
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
    // Most significant byte first, as decodeJournal compares it.
    const char tail[kCheckSize] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    return writeAll(fd, at, tail, kCheckSize);
}

QString pendingWritesFolder()
{
    // An empty or unset XDG_CONFIG_HOME falls back to ~/.config.
    QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QLatin1String(kPendingWritesInConfig);
}

QString keptFolder() { return pendingWritesFolder() + QLatin1Char('/') + QLatin1String(kKeptFolder); }

// Names a file in the kept folder beside the journal, from the journal's name up to its last dot
// plus kUnreadableSuffix: for a journal dir/abc.j, dir/<kKeptFolder>/abc<kUnreadableSuffix>.
QString keptUnreadableOf(const QString& journal)
{
    const QFileInfo info(journal);
    return info.absolutePath() + QLatin1Char('/') + QLatin1String(kKeptFolder) + QLatin1Char('/') +
           info.completeBaseName() + QLatin1String(kUnreadableSuffix);
}

// A write that shrank the file adds the cut-off tail [newLength, oldLength) as a span. Each span
// is cut at page boundaries and at both lengths, so each unit lies wholly inside or wholly outside
// the old file and the new one; spanEnd keeps the span's end so units can be grouped by span. With
// 4096-byte pages, span {4000, 300} and oldLength 4050 gives {4000, 50}, {4050, 46} and {4096,
// 204}. Units come in span order, the order oldSums and newSums index.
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

// Counts partly covered sectors at both ends: with 512-byte sectors, offset 500 and size 30 give 1
// - 0 + 1 = 2.
qint64 sectorsIn(const Unit& u) { return (u.offset + u.size - 1) / kSector - u.offset / kSector + 1; }

// A unit wholly inside the moved audio's new place; its new bytes are old audio the journal holds,
// so it needs no sector digests.
bool movedUnit(const JournalData& j, const Unit& u)
{
    return j.movedSize > 0 && u.offset >= j.movedTo && u.offset + u.size <= j.movedTo + j.movedSize;
}

// Exactly the units whose sectors have entries in sectorSums, in unit order; judge advances its
// index by sectorsIn for these same units, so both sides must apply this one rule.
bool sectorsSummed(const JournalData& j, const Unit& u)
{
    return j.version >= 3 && u.offset < j.newLength && !movedUnit(j, u);
}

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
    // Four lanes over 32-byte blocks, then 8-byte words, then single bytes, then a final mix;
    // words are read with memcpy in the host's byte order, and the length is added so it enters
    // the result.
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

// True for n of 0.
bool allZero(const char* data, qint64 n)
{
    return std::all_of(data, data + n, [](char c) { return c == 0; });
}

// Up to 16 samples spread evenly so the first starts at from and the last ends at to, each of n/16
// bytes held between kSector and kPage. A range shorter than kSector gives count 0 and no samples;
// samples that cannot be read, are all zeros or repeat an earlier digest are dropped, so fewer may
// come back.
std::vector<Sample> audioSamples(const ReadAt& read, qint64 from, qint64 to)
{
    constexpr qint64 kSamples = 16;
    std::vector<Sample> out;
    const qint64 n = to - from;
    const qint64 size = std::min(kPage, std::max(kSector, n / kSamples));
    const qint64 count = std::min(kSamples, n / size);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < count; ++i) {
        const qint64 at = from + (count > 1 ? i * (n - size) / (count - 1) : 0);
        if (!read(at, bytes.data(), size) || allZero(bytes.constData(), size))
            continue;
        const quint64 sum = digest(bytes.constData(), size);
        // Frames alike (silence) say nothing of which file holds them.
        if (std::none_of(out.begin(), out.end(), [&](const Sample& s) { return s.sum == sum; }))
            out.push_back({at, size, sum});
    }
    return out;
}

// Returns nothing when fstat fails, the file is shorter than its trailer, the CRC does not match,
// the magic is neither journal nor spent, the version is outside 1 to kJournalVersion, or a saved
// piece runs past the end.
std::optional<JournalData> decodeJournal(int fd, bool headerOnly)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    // A spent journal's CRC no longer holds (its magic changed): only whose
    // journal it is is read.
    uchar magicBytes[4];
    const bool spent = readExactly(fd, 0, reinterpret_cast<char*>(magicBytes), 4) &&
                       (quint32(magicBytes[0]) << 24 | quint32(magicBytes[1]) << 16 | quint32(magicBytes[2]) << 8 |
                        quint32(magicBytes[3])) == kSpentMagic;
    headerOnly = headerOnly || spent;
    // Whose journal it is may be read from one cut short, its CRC gone.
    const qint64 body = qint64(st.st_size) - (headerOnly ? 0 : kCheckSize);
    if (body < 0)
        return std::nullopt;
    if (!headerOnly) {
        // At least one byte, so the buffer is valid even for an empty body.
        QByteArray buffer(std::min(pieceSize(), std::max<qint64>(body, 1)), Qt::Uninitialized);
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
        // The header is parsed from a prefix of 64 KiB, then 256 KiB and so on, never past the
        // body.
        QByteArray head(std::min(want, body), Qt::Uninitialized);
        if (!readExactly(fd, 0, head.data(), head.size()))
            return std::nullopt;
        QDataStream in(head);
        in.setVersion(QDataStream::Qt_6_0);
        JournalData j;
        quint32 magic = 0, count = 0;
        in >> magic >> j.version >> j.kind >> j.target >> j.device >> j.inode >> j.oldLength >> j.newLength >> count;
        // A count larger than the bytes left stops at the first failed read instead of adding
        // empty entries.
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
        if (j.version >= 4)
            in >> j.fsUuid >> j.fsFsid >> j.fsInside >> j.endTagsFrom;
        if (j.version >= 5) {
            in >> j.audioFrom >> count;
            for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
                Sample s;
                in >> s.offset >> s.size >> s.sum;
                j.samples.push_back(s);
            }
            in >> j.ctimeSec >> j.ctimeNsec >> j.mtimeSec >> j.mtimeNsec;
        }
        // The stream ran out but the journal holds more: the whole header is parsed again from a
        // longer prefix.
        if (in.status() == QDataStream::ReadPastEnd && head.size() < body)
            continue;
        if (in.status() != QDataStream::Ok || (magic != kJournalMagic && magic != kSpentMagic) || j.version < 1 ||
            j.version > kJournalVersion)
            return std::nullopt;
        j.spent = magic == kSpentMagic;
        // The magic sits at offset 0, so the stream's position is the header's length, where the
        // first saved piece begins.
        qint64 at = in.device()->pos();
        for (Saved& s : j.undo) {
            // Only a CRC-checked journal has its pieces checked against its length; a header-only
            // read may come from one cut short.
            if (!headerOnly && (s.size < 0 || s.offset < 0 || s.size > body - at))
                return std::nullopt;
            s.journalAt = at;
            at += s.size;
        }
        return j;
    }
}

// Only the magic changes, which leaves the CRC failing; that is why decodeJournal reads a spent
// journal for its header only.
bool spendJournal(int fd)
{
    const char magic[4] = {char(kSpentMagic >> 24), char(kSpentMagic >> 16), char(kSpentMagic >> 8), char(kSpentMagic)};
    if (!writeAll(fd, 0, magic, sizeof magic))
        return false;
    stepDone();
    return true;
}

// Succeeds only when the whole range lies within one saved piece; a range split across two pieces
// fails even if both were saved.
bool readOld(int journalFd, const JournalData& j, qint64 offset, char* out, qint64 n)
{
    for (const Saved& s : j.undo)
        if (offset >= s.offset && offset + n <= s.offset + s.size)
            return readExactly(journalFd, s.journalAt + (offset - s.offset), out, n);
    return false;
}

// Puts back the saved bytes lying in [from, to); a negative to takes every piece whole and also
// cuts the file back to oldLength. Example: a piece {100, 50} with from 120 and to 130 gives skip
// 20 and size 30, so 10 bytes go back at 120; a piece wholly before from clamps skip to its size
// and writes nothing. The file is synced in either case.
bool restore(File& f, int journalFd, const JournalData& j, qint64 from, qint64 to)
{
    QByteArray buffer;
    for (const Saved& s : j.undo) {
        const qint64 skip = std::clamp<qint64>(from - s.offset, 0, s.size);
        const qint64 size = to < 0 ? s.size : std::clamp<qint64>(to - s.offset, skip, s.size);
        buffer.resize(std::min(pieceSize(), size - skip));
        if (!inPieces(s.offset + skip, size - skip, [&](qint64 at, qint64 n) {
                return readExactly(journalFd, s.journalAt + skip + at, buffer.data(), n) &&
                       f.writeAt(s.offset + skip + at, buffer.constData(), n);
            }))
            return false;
    }
    // A file system may refuse a truncate to the length the file has (FUSE FAT does).
    if ((to < 0 && f.size() != j.oldLength && !f.truncate(j.oldLength)) || !f.sync())
        return false;
    stepDone();
    return true;
}

// A version 3 or later journal of a write that moved the audio and saved the whole old file as one
// piece from offset 0.
bool savedWholeFile(const JournalData& j)
{
    return j.version >= 3 && j.movedSize > 0 && j.undo.size() == 1 && j.undo[0].offset == 0 &&
           j.undo[0].size == j.oldLength;
}

// Fills in who the file is (device, inode, lengths) and its drive; saved pieces, spans and digests
// are left for the caller. Only an UndoInPlace journal gets the audio's range, its samples and the
// file's change and modify times, which stay zero if fstat fails.
JournalData journalFor(quint8 kind, File& file, const QString& target, qint64 newLength)
{
    JournalData data;
    data.kind = kind;
    data.target = QFile::encodeName(target);
    data.device = quint64(file.device());
    data.inode = quint64(file.inode());
    data.oldLength = file.size();
    data.newLength = newLength;
    // A copy's journal knows the drive too: its hidden copy is cleaned up
    // there, once that drive is back.
    const Filesystem fs = filesystemOf(QFileInfo(target).absolutePath());
    data.fsRoot = QFile::encodeName(fs.root);
    data.fsType = fs.type;
    data.fsBlocks = fs.blocks;
    data.fsBlockSize = fs.blockSize;
    data.fsUuid = fs.uuid;
    data.fsFsid = fs.fsid;
    data.fsInside = QFile::encodeName(fs.inside);
    if (kind == UndoInPlace) {
        const auto read = [&](int64_t pos, char* dst, int64_t len) { return file.readUpTo(pos, dst, len); };
        const auto audio = kvaudio::ReadMp3Layout(read, file.size()).audio;
        data.endTagsFrom = audio.end;
        data.audioFrom = audio.start;
        data.samples = audioSamples([&](qint64 at, char* out, qint64 n) { return file.readAt(at, out, n); },
                                    audio.start, audio.end);
        struct stat st {};
        if (::fstat(file.fd(), &st) == 0) {
            data.ctimeSec = st.st_ctim.tv_sec;
            data.ctimeNsec = st.st_ctim.tv_nsec;
            data.mtimeSec = st.st_mtim.tv_sec;
            data.mtimeNsec = st.st_mtim.tv_nsec;
        }
    }
    return data;
}

// Rebuilds the drive from the journal's fields, its device taken from the file's device; an empty
// fsInside leaves fs.inside as default.
Filesystem driveOf(const JournalData& j)
{
    Filesystem fs;
    fs.root = QFile::decodeName(j.fsRoot);
    fs.type = j.fsType;
    fs.blocks = j.fsBlocks;
    fs.blockSize = j.fsBlockSize;
    fs.uuid = j.fsUuid;
    fs.fsid = j.fsFsid;
    fs.device = j.device;
    if (!j.fsInside.isEmpty())
        fs.inside = QFile::decodeName(j.fsInside);
    return fs;
}
} // namespace tagio
