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

    bool own() const
    {
        return lengthFits && !units.empty() && std::all_of(possible.begin(), possible.end(), [](char c) { return c; });
    }
    // Every byte the write put in place is there, but where another program
    // changed the file since: the write was whole.
    bool whole() const { return !units.empty() && landed && !unlanded; }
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
            noteProgress(v, false, false, hasNew);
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
// began. The old bytes from the end of that ID3v2 tag up to `to` go back,
// the file keeping its length and that program's end tags; or, with `to`
// -1, up to the old file's end, giving it its old length.
struct Mend {
    qint64 from = 0;
    qint64 to = -1;
};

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
    Mend m{header->space(), -1};
    // End tags that are not what the write could have left are that
    // program's, kept where the old file's began.
    if (j.version >= 4) {
        const auto read = [&](int64_t pos, char* dst, int64_t len) { return f.readUpTo(pos, dst, len); };
        const qint64 ends = kvaudio::ReadMp3Layout(read, length).audio.end;
        for (size_t i = 0; i < v.units.size() && ends == j.endTagsFrom && ends < length; ++i)
            if (v.units[i].offset + v.units[i].size > ends && v.units[i].offset < length && !v.possible[i])
                m.to = ends;
    }
    if (m.to < 0 && !v.lengthFits)
        return std::nullopt;
    const qint64 to = m.to < 0 ? std::numeric_limits<qint64>::max() : m.to;
    for (size_t i = 0; i < v.units.size(); ++i) {
        const Unit& u = v.units[i];
        const qint64 end = u.offset + u.size;
        if (u.offset >= m.from && end <= to) {
            if (!v.possible[i])
                return std::nullopt;
            continue;
        }
        if (v.old[i] || u.offset >= length)
            continue;
        // This write's new bytes inside that program's tags.
        if (v.possible[i])
            return std::nullopt;
        if (!partOwn(f, journalFd, j, u, std::max(u.offset, m.from), std::min(end, to)))
            return std::nullopt;
    }
    return m;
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

enum class Recovery { Restored, Mended, Ended, Busy, Foreign, Gone };

// The file, open as fd, carries the mark of the journal at journalPath.
bool markedBy(int fd, const QString& target, const QByteArray& journalPath)
{
    return markerOf(fd, target) == journalPath;
}

// A file of the journal's inode in `folder` (on the drive `device`): the
// file renamed there since. Empty when there is none.
QString renamedIn(const QString& folder, quint64 device, quint64 inode)
{
    const QDir dir(folder);
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        struct stat st {};
        const QString path = dir.absoluteFilePath(entry);
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
            quint64(st.st_ino) == inode && quint64(st.st_dev) == device)
            return path;
    }
    return {};
}

// Where the journal's file is: `named`, its path on its drive as that is
// mounted now (the name its folder's markers know it by), and `at`, where
// the file was found: that path, or another name in its folder.
struct Whereabouts {
    QString named;
    QString at;
    bool renamed = false;
};

// Puts back the bytes an in-place write replaced, under the file's write
// lock: held already as `held`, or taken here into `own` when no write holds
// it; `writer` is then the file written. Busy when a live write holds the
// file, it could not be written, or its drive is not mounted anywhere it can
// be found: the journal then stays for another try. Mended when another
// program changed only the tags of the torn file: rolled back outside them.
// Foreign when the file holds something else (changed by another program
// since, or replaced): it is not touched; Gone when the file is no longer
// there. Ended when the file no longer carries the journal's mark (the
// write, or a roll-back of it, ended, its mark went, and only the journal
// was left), or holds all the write put in place with another program's
// change over it. audioWhole: the write is known not to have touched the
// file's audio.
Recovery rollBack(const JournalData& j, const QString& journalPath, int journalFd, File* held, File& own,
                  File*& writer, Whereabouts& where, bool& audioWhole)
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
    if (!own.openReadWrite(where.at)) {
        const int err = own.error();
        if (err != ENOENT && err != ENOTDIR)
            return err == EISDIR || err == ENXIO ? Recovery::Foreign : Recovery::Busy;
        // A folder that is gone may come back: the journal waits. A file
        // renamed in its folder is found by its inode.
        const QString folder = QFileInfo(where.named).absolutePath();
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return Recovery::Busy;
        where.at = renamedIn(folder, quint64(st.st_dev), j.inode);
        where.renamed = !where.at.isEmpty();
        if (!where.renamed || !own.openReadWrite(where.at))
            return Recovery::Gone;
    }
    // The same inode on the same drive is the file; another one is judged by
    // what it holds (a drive mounted again has another device number). A
    // journal of version 2 knew no better than the inode.
    const bool sameFile = quint64(own.inode()) == j.inode &&
                          (quint64(own.device()) == j.device || (!j.fsRoot.isEmpty() && driveOf(j).told()));
    if (!sameFile && j.version < 3)
        return Recovery::Foreign;
    if (held && held->isOpen() && held->device() == own.device() && held->inode() == own.inode()) {
        writer = held;
    } else if (tryLockForWriting(own.fd()) == WriteLock::HeldElsewhere || !own.restat()) {
        return Recovery::Busy;
    } else {
        writer = &own;
    }
    // The mark goes before the journal. A file taken for another by its
    // inode (a copy, another mount, another name) may have lost the mark: it
    // is judged by what it holds.
    if (sameFile && !where.renamed && j.version >= 3 &&
        !markedBy(writer->fd(), where.named, QFile::encodeName(journalPath)) && !keptAsideBegun(journalPath))
        return Recovery::Ended;
    const Verdict v = judge(*writer, journalFd, j);
    audioWhole = audioUntouched(j, v);
    if (v.own())
        return restore(*writer, journalFd, j) ? Recovery::Restored : Recovery::Busy;
    if (j.version >= 3 && v.whole())
        return Recovery::Ended;
    if (const auto m = mendOf(*writer, journalFd, j, v))
        return restore(*writer, journalFd, j, m->from, m->to) ? Recovery::Mended : Recovery::Busy;
    // Another file that took the inode of a name that is gone.
    return where.renamed ? Recovery::Gone : Recovery::Foreign;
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
        Whereabouts where;
        bool audioWhole = false;
        const Recovery r = rollBack(*j, journalName, fd, held, own, writer, where, audioWhole);
        if (r == Recovery::Busy)
            return;
        // The mark goes before the journal: a mark always names a journal
        // that is there, and a journal whose file has no mark is one whose
        // write or roll-back ended.
        const int fileFd = writer ? writer->fd() : own.isOpen() ? own.fd() : -1;
        const auto dropMark = [&] { removeMarker(fileFd, where.named, j->inode, journalPath); };
        if (r == Recovery::Restored || r == Recovery::Mended || r == Recovery::Ended) {
            dropMark();
            stepDone();
            ::unlink(QFile::encodeName(path).constData());
            syncFolder(QFileInfo(path).absolutePath());
            return;
        }
        // Someone else's work since: left as it is, and the user told, where
        // the write may have left the audio torn, that it may be damaged.
        Kept kind = Kept::Gone;
        if (r == Recovery::Foreign)
            kind = j->version < 3 ? Kept::Changed : audioWhole ? Kept::ChangedAudioWhole : Kept::Damaged;
        (void)keepAside(path, fd, *j, kind, where.named, dropMark);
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
