#include "tags/write/TagRecovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "components/audio/formats/Mp3Format.h"
#include "id3/Id3v2Reader.h"
#include "tags/io/TagDrive.h"
#include "tags/io/TagFileIo.h"
#include "tags/io/TagWriteLock.h"
#include "tags/write/TagJournal.h"
#include "tags/write/TagKept.h"
#include "tags/write/TagMarks.h"

namespace tagio {
namespace {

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
    // Every unit holds its new bytes, at the new length: the whole new file.
    bool allNew = false;
    // Some unit that is not all zeros holds its old or new bytes: the file
    // shares bytes with the journal's (another file would share none).
    bool related = false;

    bool own() const
    {
        return lengthFits && !units.empty() && std::all_of(possible.begin(), possible.end(), [](char c) { return c; });
    }
    // Every byte the write put in place is there, but where another program
    // changed the file since: the write was whole.
    bool whole() const { return !units.empty() && landed && !unlanded; }
    bool finished() const { return !units.empty() && allNew; }
};

// What one unit or sector holds tells how far the write came.
void noteProgress(Verdict& v, bool isOld, bool isNew, bool hasNew)
{
    if (isNew && !isOld)
        v.landed = true;
    if (hasNew && !isNew)
        v.unlanded = true;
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
            noteProgress(v, isOld, isNew, hasNew);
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
    v.allNew = length == j.newLength;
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
            v.allNew = v.allNew && !hasNew;
            noteProgress(v, false, false, hasNew);
            continue;
        }
        const char* bytes = u.offset + u.size > length ? nullptr : reader.at(u.offset, u.size, u.spanEnd);
        if (!bytes) {
            v.allNew = false;
            continue;
        }
        const quint64 sum = digest(bytes, u.size);
        const bool isOld = hasOld && sum == j.oldSums[i];
        const bool isNew = hasNew && sum == j.newSums[i];
        v.allNew = v.allNew && isNew;
        if ((isOld || isNew) && !allZero(bytes, u.size))
            v.related = true;
        v.old[i] = isOld;
        v.possible[i] = isOld || isNew || (!hasOld && allZero(bytes, u.size));
        if (v.possible[i])
            noteProgress(v, isOld, isNew, hasNew);
        else if (j.version >= 3)
            v.possible[i] = sectorsPossible(bytes, u, firstSum, journalFd, j, v);
    }
    return v;
}

// Part of a unit, from a to b, holds what the write could have left there:
// its old bytes, or the new ones where it moved the audio (the journal's).
bool partOwn(File& f, int journalFd, const JournalData& j, const Unit& u, qint64 a, qint64 b)
{
    if (a >= b)
        return true;
    QByteArray now(b - a, Qt::Uninitialized), was(b - a, Qt::Uninitialized);
    if (!f.readAt(a, now.data(), now.size()))
        return false;
    if (readOld(journalFd, j, a, was.data(), was.size()) && now == was)
        return true;
    return movedUnit(j, u) && readOld(journalFd, j, a - j.movedTo + j.movedFrom, was.data(), was.size()) &&
           now == was;
}

// What puts back a torn file that another program then changed only inside
// its tags: its ID3v2 tag, written in place in the old tag's space, and
// maybe the tags at its end (ID3v1, APE, Lyrics3) where the old file's
// began, or where the write's new file puts them (a write cut while it moved
// the audio leaves the file at its new length, the old end tags moved to its
// end). The old bytes from the end of that ID3v2 tag up to `to` go back, the
// file keeping its length and that program's end tags; or, with `to` -1, up
// to the old file's end, giving it its old length. End tags found where the
// new file puts them (endTagsAt) are written back at `to`, and the file ends
// after them.
struct Mend {
    qint64 from = 0;
    qint64 to = -1;
    qint64 endTagsAt = -1;
    QByteArray endTags;
};

// Part of a unit, from a to b, holds what the write could have left there,
// or what a mend cut part way left: that program's end tags copied to where
// the old file's began (sector by sector, as a kill or a power cut leaves them).
bool ownOrMended(File& f, int journalFd, const JournalData& j, const Unit& u, qint64 a, qint64 b, const Mend& m)
{
    const qint64 copyFrom = m.to, copyTo = m.to + m.endTags.size();
    for (qint64 at = a; at < b;) {
        qint64 next = std::min(b, (at / kSector + 1) * kSector);
        for (const qint64 cut : {copyFrom, copyTo})
            if (at < cut && next > cut)
                next = cut;
        bool ok = partOwn(f, journalFd, j, u, at, next);
        if (!ok && m.endTagsAt >= 0 && at >= copyFrom && next <= copyTo) {
            QByteArray now(next - at, Qt::Uninitialized);
            ok = f.readAt(at, now.data(), now.size()) && now == m.endTags.mid(at - copyFrom, next - at);
        }
        if (!ok)
            return false;
        at = next;
    }
    return true;
}

// A mend exists when every unit inside that program's tags holds its old
// bytes or that program's (not this write's new ones: that program would
// have read a tag half this write's), and every unit between them holds
// what the write could have left.
std::optional<Mend> mendOf(File& f, int journalFd, const JournalData& j, const Verdict& v)
{
    if (j.version < 3 || j.tagEnd <= 0 || v.units.empty())
        return std::nullopt;
    char h[id3v2::kHeaderSize];
    if (!f.readAt(0, h, sizeof h))
        return std::nullopt;
    const qint64 length = f.size();
    const auto header = id3v2::parseHeader(h, length);
    if (!header || header->space() > j.tagEnd)
        return std::nullopt;
    Mend m{header->space(), -1, -1, {}};
    // Where that program's bytes begin at the end of the file.
    qint64 theirsFrom = std::numeric_limits<qint64>::max();
    // End tags that are not what the write could have left are that
    // program's: kept where the old file's began, or moved there from where
    // the write's new file puts them.
    if (j.version >= 4) {
        const auto read = [&](int64_t pos, char* dst, int64_t len) { return f.readUpTo(pos, dst, len); };
        const qint64 ends = kvaudio::ReadMp3Layout(read, length).audio.end;
        const qint64 newEnds = j.endTagsFrom + (j.movedSize > 0 ? j.movedTo - j.movedFrom : 0);
        bool theirs = false;
        for (size_t i = 0; i < v.units.size() && ends < length; ++i)
            if (v.units[i].offset + v.units[i].size > ends && v.units[i].offset < length && !v.possible[i])
                theirs = true;
        if (theirs && ends == j.endTagsFrom) {
            m.to = theirsFrom = ends;
        } else if (theirs && ends == newEnds && ends > j.endTagsFrom && length - ends <= ends - j.endTagsFrom) {
            m.endTags.resize(length - ends);
            if (!f.readAt(ends, m.endTags.data(), m.endTags.size()))
                return std::nullopt;
            m.to = j.endTagsFrom;
            m.endTagsAt = theirsFrom = ends;
        }
    }
    if (m.to < 0 && !v.lengthFits)
        return std::nullopt;
    for (size_t i = 0; i < v.units.size(); ++i) {
        const Unit& u = v.units[i];
        const qint64 end = u.offset + u.size;
        if (u.offset >= m.from && end <= theirsFrom) {
            if (!v.possible[i] && !(m.endTagsAt >= 0 && ownOrMended(f, journalFd, j, u, u.offset, end, m)))
                return std::nullopt;
            continue;
        }
        if (v.old[i] || u.offset >= length)
            continue;
        // This write's new bytes inside that program's tags.
        if (v.possible[i])
            return std::nullopt;
        if (!ownOrMended(f, journalFd, j, u, std::max(u.offset, m.from), std::min(end, theirsFrom), m))
            return std::nullopt;
    }
    return m;
}

// Puts the old bytes back between that program's tags, and its end tags
// where the old file's began. Cut part way, it leaves a file the next
// recovery mends again.
bool mend(File& f, int journalFd, const JournalData& j, const Mend& m)
{
    if (!restore(f, journalFd, j, m.from, m.to))
        return false;
    if (m.endTagsAt < 0)
        return true;
    if (!f.writeAt(m.to, m.endTags.constData(), m.endTags.size()))
        return false;
    stepDone();
    if (!f.truncate(m.to + m.endTags.size()) || !f.sync())
        return false;
    stepDone();
    return true;
}

// The write had not touched the audio: it never moves it, or each unit of
// the audio it moves (and of the old tag's space it moves it over) holds its
// old bytes.
bool audioUntouched(const JournalData& j, const Verdict& v)
{
    if (j.movedSize == 0)
        return true;
    if (v.units.empty())
        return false;
    for (size_t i = 0; i < v.units.size(); ++i)
        if (v.units[i].offset + v.units[i].size > j.movedFrom && v.units[i].offset < j.movedTo + j.movedSize &&
            !v.old[i])
            return false;
    return true;
}

// Restored, Mended or Ended: put right, nothing to tell. Busy: the journal
// waits for another try. Foreign: the journal's file (told where it is now)
// holds another program's change. Replaced: its path holds another file,
// and the journal's was found nowhere. Gone: it is nowhere to be found.
enum class Recovery { Restored, Mended, Ended, Busy, Foreign, Replaced, Gone };

// The file, open as fd, carries the mark of the journal at journalPath.
bool markedBy(int fd, const QString& target, const QByteArray& journalPath)
{
    return markerOf(fd, target) == journalPath;
}

// The file open as fd last changed (its inode, marks included) well before
// the journal was written: it never carried that journal's mark, so it is
// not that write's file (a block copy of the drive made before it, say).
// FAT keeps times to 2 seconds.
bool olderThanJournal(int fd, int journalFd)
{
    struct stat file {}, journal {};
    if (::fstat(fd, &file) != 0 || ::fstat(journalFd, &journal) != 0)
        return false;
    return file.st_ctim.tv_sec + 2 < journal.st_mtim.tv_sec;
}

// Inode numbers tell the journal's file on its drive as it is mounted now
// (on `device`): where the drive keeps them across mounts, on the device it
// was written on, or on a drive told apart from any twin (mounted again
// elsewhere, it keeps them).
bool inodesTell(const JournalData& j, quint64 device)
{
    const Filesystem drive = driveOf(j);
    return drive.keepsInodes() && (device == j.device || (!j.fsRoot.isEmpty() && drive.told()));
}

// Entries looked at, at most, when a file is looked for by its inode.
constexpr int kSearchedEntries = 100000;

// A file of the journal's inode in `folder` or the folders below it on the
// same filesystem (`device`): the file renamed or moved there since. Empty
// when there is none.
QString foundByInode(const QString& folder, quint64 device, quint64 inode)
{
    QStringList folders{folder};
    int seen = 0;
    for (qsizetype next = 0; next < folders.size() && seen < kSearchedEntries; ++next) {
        const QDir dir(folders[next]);
        QStringList below;
        for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (++seen > kSearchedEntries)
                break;
            struct stat st {};
            const QString path = dir.absoluteFilePath(entry);
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || quint64(st.st_dev) != device)
                continue;
            if (S_ISREG(st.st_mode) && quint64(st.st_ino) == inode)
                return path;
            if (S_ISDIR(st.st_mode))
                below += path;
        }
        folders += below;
    }
    return {};
}

// Where the journal's file is: `named`, its path on its drive as that is
// mounted now (the name its folder's markers know it by), and `at`, where
// the file was found: that path, or another name in its folder or a folder
// below it (`renamed`).
struct Whereabouts {
    QString named;
    QString at;
    bool renamed = false;
};

// The file open as `own` under its write lock: held already as `held`, or
// taken here when no write holds it. Null when a live write holds it.
File* lockedWriter(File* held, File& own)
{
    if (held && held->isOpen() && held->device() == own.device() && held->inode() == own.inode())
        return held;
    if (tryLockForWriting(own.fd()) == WriteLock::HeldElsewhere || !own.restat())
        return nullptr;
    return &own;
}

// What a file that holds the journal's write, or what may be left of it,
// gets: rolled back, mended, or (with nothing that write left) taken as done.
// nullopt when it holds someone else's work.
std::optional<Recovery> putRight(File& f, int journalFd, const JournalData& j, const Verdict& v)
{
    if (v.own())
        return restore(f, journalFd, j) ? Recovery::Restored : Recovery::Busy;
    if (j.version >= 3 && v.whole())
        return Recovery::Ended;
    if (const auto m = mendOf(f, journalFd, j, v))
        return mend(f, journalFd, j, *m) ? Recovery::Mended : Recovery::Busy;
    return std::nullopt;
}

// The journal's inode found at `found`, under another name than its path
// (renamed, moved below its folder, or a hard link another program's copy
// broke off), opened into `f` under its write lock. Without the mark it is
// another file that took the inode of one that is gone (Gone), or the file
// of a write that ended.
Recovery rollBackFound(const JournalData& j, const QString& journalPath, int journalFd, File* held, File& f,
                       const QString& found, const QString& named, File*& writer, bool& audioWhole)
{
    if (!f.openReadWrite(found))
        return Recovery::Gone;
    writer = lockedWriter(held, f);
    if (!writer)
        return Recovery::Busy;
    const Verdict v = judge(*writer, journalFd, j);
    audioWhole = audioUntouched(j, v);
    if (j.version >= 3 && !markedBy(writer->fd(), named, QFile::encodeName(journalPath)) &&
        !keptAsideBegun(journalPath))
        return v.whole() ? Recovery::Ended : Recovery::Gone;
    if (const auto done = putRight(*writer, journalFd, j, v))
        return *done;
    // A journal of version 2 cannot tell its own file changed since from
    // another that took its inode.
    return j.version >= 3 ? Recovery::Foreign : Recovery::Gone;
}

// Puts back the bytes an in-place write replaced, under the file's write
// lock: held already as `held`, or taken here into `own` when no write holds
// it; `writer` is then the file written. Busy when a live write holds the
// file, it could not be written, or its drive is not mounted anywhere it can
// be found: the journal then stays for another try.
//
// The file is the journal's inode on its drive where inode numbers tell it
// (the same device, or a drive told apart from any twin), found at its path
// or, where that holds another file or none, by its inode in its folder or
// the folders below. Elsewhere (FAT gives new inode numbers at each mount) a
// file at its path is judged by what it holds: one that holds the whole new
// file is one whose write had finished. A file at its path that shares
// bytes with the write (another program's copy of the torn file) is judged
// the same way, and the journal's inode, where it is still found under
// another name (`alias`), put right too. A file with no mark that last
// changed before the journal was written never was the write's (a block
// copy of the drive): the journal waits for the drive's own file.
//
// Mended when another program changed only the tags of the torn file:
// rolled back outside them. Foreign when the journal's file holds something
// else (changed by another program since): it is not touched. Replaced when
// its path holds a file that shares nothing with the write and the
// journal's was not found; Gone when it is nowhere. Ended when the file no
// longer carries the journal's mark (the write, or a roll-back of it, ended,
// its mark went, and only the journal was left), or holds all the write put
// in place with another program's change over it. audioWhole: the write is
// known not to have touched the file's audio.
Recovery rollBack(const JournalData& j, const QString& journalPath, int journalFd, File* held, File& own,
                  File& alias, File*& writer, Whereabouts& where, bool& audioWhole)
{
    writer = nullptr;
    audioWhole = false;
    const QString target = QFile::decodeName(j.target);
    // The file is looked for only on its own drive, wherever that is mounted
    // now: a drive away, or another one mounted in its place, is waited for.
    where.named = j.fsRoot.isEmpty() ? target : pathOnDrive(driveOf(j), target);
    if (where.named.isEmpty())
        return Recovery::Busy;
    where.at = where.named;
    const QString folder = QFileInfo(where.named).absolutePath();
    const bool inodesTellHere = inodesTell(j, filesystemOf(folder).device);
    const auto foundBelow = [&] {
        struct stat st {};
        return inodesTellHere && ::stat(QFile::encodeName(folder).constData(), &st) == 0
                   ? foundByInode(folder, quint64(st.st_dev), j.inode)
                   : QString();
    };
    bool replaced = false;
    if (own.openReadWrite(where.named)) {
        const bool sameFile = inodesTellHere && quint64(own.inode()) == j.inode;
        // A journal of version 2 knew no better than the inode.
        if (!sameFile && j.version < 3)
            return Recovery::Foreign;
        writer = lockedWriter(held, own);
        if (!writer)
            return Recovery::Busy;
        if (sameFile) {
            // The mark goes before the journal.
            if (j.version >= 3 && !markedBy(writer->fd(), where.named, QFile::encodeName(journalPath)) &&
                !keptAsideBegun(journalPath))
                return olderThanJournal(writer->fd(), journalFd) ? Recovery::Busy : Recovery::Ended;
            const Verdict v = judge(*writer, journalFd, j);
            audioWhole = audioUntouched(j, v);
            if (const auto done = putRight(*writer, journalFd, j, v))
                return *done;
            return Recovery::Foreign;
        }
        // Another inode, or inode numbers that mean nothing here: what it
        // holds tells. The same bytes under a new number, another program's
        // copy of the torn file, or another file under its name.
        const Verdict v = judge(*writer, journalFd, j);
        audioWhole = audioUntouched(j, v);
        if (v.related || !inodesTellHere) {
            std::optional<Recovery> done =
                v.finished() ? std::optional<Recovery>(Recovery::Ended) : putRight(*writer, journalFd, j, v);
            if (!done)
                done = v.related ? Recovery::Foreign : Recovery::Replaced;
            // The torn inode itself, still found under another name.
            if (const QString found = foundBelow(); !found.isEmpty()) {
                File* aliasWriter = nullptr;
                bool aliasWhole = false;
                const Recovery r = rollBackFound(j, journalPath, journalFd, held, alias, found, where.named,
                                                 aliasWriter, aliasWhole);
                if (r == Recovery::Busy)
                    return Recovery::Busy;
                if (r == Recovery::Foreign && *done != Recovery::Foreign) {
                    writer = aliasWriter;
                    where.at = found;
                    audioWhole = aliasWhole;
                    return Recovery::Foreign;
                }
            }
            return *done;
        }
        // Another file took its name: the torn one is looked for by its inode.
        replaced = true;
        writer = nullptr;
        own.close();
    } else {
        const int err = own.error();
        if (err != ENOENT && err != ENOTDIR)
            return err == EISDIR || err == ENXIO ? Recovery::Foreign : Recovery::Busy;
        // A folder that is gone may come back: the journal waits.
        if (!QFileInfo(folder).isDir())
            return Recovery::Busy;
    }
    // A file renamed or moved on its drive, where inode numbers tell it, is
    // found by its inode.
    const Recovery nowhere = replaced ? Recovery::Replaced : Recovery::Gone;
    const QString found = foundBelow();
    if (found.isEmpty())
        return nowhere;
    where.at = found;
    where.renamed = true;
    const Recovery r = rollBackFound(j, journalPath, journalFd, held, own, found, where.named, writer, audioWhole);
    return r == Recovery::Gone ? nowhere : r;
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
        File own, alias;
        File* writer = nullptr;
        Whereabouts where;
        bool audioWhole = false;
        const Recovery r = rollBack(*j, journalName, fd, held, own, alias, writer, where, audioWhole);
        if (r == Recovery::Busy)
            return;
        // The mark goes before the journal: a mark always names a journal
        // that is there, and a journal whose file has no mark is one whose
        // write or roll-back ended.
        const int fileFd = writer ? writer->fd() : own.isOpen() ? own.fd() : -1;
        const auto dropMark = [&] {
            removeMarker(fileFd, where.named, j->inode, journalPath);
            if (alias.isOpen())
                removeMarker(alias.fd(), where.named, j->inode, journalPath);
        };
        if (r == Recovery::Restored || r == Recovery::Mended || r == Recovery::Ended) {
            dropMark();
            stepDone();
            ::unlink(QFile::encodeName(path).constData());
            syncFolder(QFileInfo(path).absolutePath());
            return;
        }
        // Someone else's work since: left as it is, and the user told, where
        // the write may have left the audio torn, that it may be damaged
        // wherever the file is now, and never to copy over another file.
        const bool moved = j->movedSize > 0;
        Kept kind = moved ? Kept::GoneDamaged : Kept::Gone;
        QString file = where.named;
        if (r == Recovery::Foreign) {
            kind = j->version < 3 ? Kept::Changed : audioWhole ? Kept::ChangedAudioWhole : Kept::Damaged;
            file = where.at;
        } else if (r == Recovery::Replaced) {
            kind = moved ? Kept::Replaced : Kept::ChangedAudioWhole;
        }
        (void)keepAside(path, fd, *j, kind, file, dropMark);
        return;
    }
    // A copy's journal: its hidden copy goes, on its own drive; a drive that
    // is away is waited for.
    const QString target = QFile::decodeName(j->target);
    const QString at = j->fsRoot.isEmpty() ? target : pathOnDrive(driveOf(*j), target);
    if (at.isEmpty())
        return;
    const QFileInfo info(at);
    removeStaleCopies(info.absolutePath(), info.fileName());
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

void recoverPendingWrites() { recoverJournals(nullptr); }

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
