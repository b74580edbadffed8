#include "tags/write/TagRecovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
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
#include "tags/write/TagIdentity.h"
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

// The file, judged as v, is not that write's file but a copy of the drive
// made before the write began (a block copy): it never carried the write's
// mark (setting it, and every write after it, changes the file), it holds
// the old bytes wherever the write wrote (a finished write holds the new
// ones, even where a file system never changes a file's modification time,
// as FUSE FAT), and its size and its modification and change times are
// still those the journal noted as the write began (FAT keeps no change time
// across mounts: there the other two tell). A journal of version 4 or older
// noted none: the inode of the journal's file changed before the journal
// was written.
bool blockCopy(int fd, int journalFd, const JournalData& j, bool sameInode, const Verdict& v)
{
    struct stat file {}, journal {};
    if (!v.allOld() || ::fstat(fd, &file) != 0 || ::fstat(journalFd, &journal) != 0)
        return false;
    const auto at = [](const struct timespec& t, qint64 sec, qint64 nsec) {
        return qint64(t.tv_sec) == sec && qint64(t.tv_nsec) == nsec;
    };
    if (j.version >= 5)
        return qint64(file.st_size) == j.oldLength && at(file.st_mtim, j.mtimeSec, j.mtimeNsec) &&
               (!driveOf(j).keepsInodes() || at(file.st_ctim, j.ctimeSec, j.ctimeNsec));
    return sameInode && (file.st_ctim.tv_sec < journal.st_mtim.tv_sec ||
                         (file.st_ctim.tv_sec == journal.st_mtim.tv_sec && file.st_ctim.tv_nsec < journal.st_mtim.tv_nsec));
}

// Inode numbers tell the journal's file on its drive as it is mounted now
// (`here`, the folder's: rollBack waits while another drive covers it): where
// the drive keeps them across mounts, on the device it was written on, or
// on a drive told apart from any twin (mounted again elsewhere, it keeps
// them).
bool inodesTell(const JournalData& j, const Filesystem& here)
{
    const Filesystem drive = driveOf(j);
    return drive.keepsInodes() && (here.device == j.device || (!j.fsRoot.isEmpty() && drive.told()));
}

// Entries looked at, at most, when the journal's file is looked for on its drive.
std::atomic<int> g_searchedEntries{100000};

// A regular file of the inode in `top` or the folders below it on the drive
// `device` (other drives mounted below are not entered), among the next
// `budget` entries. Empty when
// there is none. Entries are told by the inode their folder names, so that
// only folders and a match are asked more of.
QByteArray inodeBelow(const QByteArray& top, quint64 device, quint64 inode, int& budget)
{
    std::vector<QByteArray> folders{top};
    for (size_t next = 0; next < folders.size() && budget > 0; ++next) {
        const int fd = ::open(folders[next].constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        const auto closeDir = qScopeGuard([dir] { ::closedir(dir); });
        const QByteArray prefix = folders[next] == "/" ? QByteArray("/") : folders[next] + '/';
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            if (--budget < 0)
                return {};
            const bool maybeFolder = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
            if (quint64(e->d_ino) != inode && !maybeFolder)
                continue;
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || quint64(st.st_dev) != device)
                continue;
            const QByteArray path = prefix + e->d_name;
            if (S_ISREG(st.st_mode) && quint64(st.st_ino) == inode)
                return path;
            if (S_ISDIR(st.st_mode))
                folders.push_back(path);
        }
    }
    return {};
}

// `folder`, or when that is gone the nearest folder above it that is there,
// and the drive it lies on.
QString nearestFolder(const QString& folder, quint64* device)
{
    QString at = QDir::cleanPath(folder);
    struct stat st {};
    while (::stat(QFile::encodeName(at).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (at == QLatin1String("/"))
            return {};
        at = QFileInfo(at).path();
    }
    *device = quint64(st.st_dev);
    return at;
}

// Where the journal's inode lies on its drive: in `folder` and the folders
// below it or, when that folder is gone (an album or artist folder renamed),
// below the nearest folder above it that is there; on that drive only, among
// the first g_searchedEntries entries. Never above a folder that is there:
// the folders beside it hold other songs, some of them copies of this one,
// one of which may since have taken the inode number of a torn file that was
// deleted. Empty when it is not found there.
QString foundOnDrive(const QString& folder, quint64 inode)
{
    quint64 device = 0;
    const QString from = nearestFolder(folder, &device);
    if (from.isEmpty())
        return {};
    int budget = g_searchedEntries;
    return QFile::decodeName(inodeBelow(QFile::encodeName(from), device, inode, budget));
}

// Where the journal's file is: `named`, its path on its drive as that is
// mounted now (the name its folder's markers know it by); `at`, where the
// file the journal was put right into or told of lies (that path, or where
// the torn file was found under another name); `found`, where the torn file
// was found under another name (beside a copy of it at its path, too).
struct Whereabouts {
    QString named;
    QString at;
    QString found;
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

// What the journal makes of a file, open under its write lock as `writer`.
struct Look {
    File* writer = nullptr;
    Verdict v;
    // The journal's inode, where inode numbers tell it.
    bool sameInode = false;
    // It carries the journal's mark: its attribute, or a marker beside it
    // (at one of the paths it was marked at) noted for its inode.
    bool marked = false;
    // Its own attribute names the journal.
    bool attribute = false;
    // It is the journal's file, or another program's copy of it: its own
    // attribute names the journal, or it holds the write's own traces
    // (TagIdentity.h).
    bool its = false;
};

Look lookAt(File& writer, int journalFd, const JournalData& j, const QByteArray& journalPath,
            const QStringList& markedAt, bool inodesTellHere)
{
    Look l;
    l.writer = &writer;
    l.sameInode = inodesTellHere && quint64(writer.inode()) == j.inode;
    for (const QString& at : markedAt)
        for (const Mark& m : marksOf(writer.fd(), at))
            if (m.journal == journalPath && (m.ownAttribute || m.sameInode || !inodesTellHere)) {
                l.marked = true;
                l.attribute = l.attribute || m.ownAttribute;
            }
    // Its audio only says where to look: the file is judged, which reads
    // all the write touched, only where it holds that audio.
    if (!l.attribute && !holdsItsAudio(writer, journalFd, j))
        return l;
    l.v = judge(writer, journalFd, j);
    l.its = l.attribute || holdsItsWrite(writer, j, l.v);
    return l;
}

// Puts right the journal's file, or a copy of it, once known to be its. A
// file without the journal's mark that never carried it (a copy of the
// drive from before the write, in its place) is waited past. One without
// the mark that holds the whole new file is one whose write had finished,
// and so is a copy of it (another inode, or a number that means nothing
// here); anything else is judged by what it holds. The journal's inode that
// still carries the mark is rolled back even whole: its write never said it
// was done.
Recovery settle(const Look& l, const QString& journalPath, int journalFd, const JournalData& j, bool& audioWhole)
{
    audioWhole = audioUntouched(j, l.v);
    const bool unmarked = !l.marked && !keptAsideBegun(journalPath);
    if (unmarked && blockCopy(l.writer->fd(), journalFd, j, l.sameInode, l.v))
        return Recovery::Busy;
    if ((unmarked || !l.sameInode) && l.v.finished())
        return Recovery::Ended;
    if (const auto done = putRight(*l.writer, journalFd, j, l.v))
        return *done;
    return Recovery::Foreign;
}

// Puts back the bytes an in-place write replaced, under the file's write
// lock: held already as `held` (the file at heldPath), or taken here into
// `own` (and `alias`) when no write holds it; `writer` is then the file
// written. Busy when a live write holds the file, it could not be written,
// or its drive is not mounted anywhere it can be found, or another drive
// covers its folder: the journal then stays for another try.
//
// The file is looked for on its drive only, and taken for the journal's
// only where its attribute names the journal or it holds the write's own
// traces (TagIdentity.h): at its path, then by its inode in its folder and
// the folders below it (below the nearest folder above it that is there,
// where its album or artist folder was renamed), then in the file being
// opened, then (where inode numbers say nothing: FAT renumbers them at a
// mount) among the files of its folder. A copy of it at its path (another
// program's) is put right too, and the torn inode, where it is found under
// another name beside it.
//
// Mended when another program changed only the tags of the torn file:
// rolled back outside them. Foreign when the journal's file holds something
// else (changed by another program since): it is not touched. Replaced when
// its path holds another file and the journal's was not found; Gone when it
// is nowhere. Ended when the file no longer carries the journal's mark and
// holds the whole new file (the write ended, its mark went, and only the
// journal was left), or holds all the write put in place with another
// program's change over it. audioWhole: the write is known not to have
// touched the file's audio.
Recovery rollBack(const JournalData& j, const QString& journalPath, int journalFd, File* held, const QString& heldPath,
                  File& own, File& alias, File*& writer, Whereabouts& where, bool& audioWhole)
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
    const Filesystem here = filesystemOf(folder);
    // Another drive mounted over its folder, or a folder above it, hides
    // what the journal's drive holds there: waited for, as a drive away.
    if (!j.fsRoot.isEmpty() && !here.sameDrive(driveOf(j)))
        return Recovery::Busy;
    const bool inodesTellHere = inodesTell(j, here);
    const QByteArray journalName = QFile::encodeName(journalPath);

    std::optional<Look> atPath;
    bool pathHoldsAnother = false;
    struct stat pathFile {};
    if (own.openReadWrite(where.named)) {
        File* w = lockedWriter(held, own);
        if (!w)
            return Recovery::Busy;
        (void)::fstat(w->fd(), &pathFile);
        const Look l = lookAt(*w, journalFd, j, journalName, {where.named}, inodesTellHere);
        if (l.its && l.sameInode) {
            writer = w;
            return settle(l, journalPath, journalFd, j, audioWhole);
        }
        if (l.its) {
            atPath = l;
        } else {
            // Another file took its name: never written, nor named as the torn one.
            pathHoldsAnother = true;
            own.close();
        }
    } else {
        const int err = own.error();
        // A folder, a pipe or a device took its name.
        if (err == EISDIR || err == ENXIO)
            pathHoldsAnother = true;
        else if (err != ENOENT && err != ENOTDIR)
            return Recovery::Busy;
        // A journal that knows not its drive cannot tell a folder that is
        // gone from a drive that is away: it waits.
        if (j.fsRoot.isEmpty() && !QFileInfo(folder).isDir())
            return Recovery::Busy;
    }

    // The torn file under another name.
    File& into = atPath ? alias : own;
    std::optional<Look> found;
    bool busy = false;
    const auto samePathFile = [&](const struct stat& st) {
        return (atPath || pathHoldsAnother) && st.st_dev == pathFile.st_dev && st.st_ino == pathFile.st_ino;
    };
    const auto consider = [&](const QString& at) {
        struct stat st {};
        if (!into.openReadWrite(at) || ::fstat(into.fd(), &st) != 0 || samePathFile(st)) {
            into.close();
            return false;
        }
        // Another file that took the inode number, or a name beside it, is
        // left alone even while its own writer holds it.
        Look l = lookAt(into, journalFd, j, journalName, {where.named, at}, inodesTellHere);
        if (!l.its) {
            into.close();
            return false;
        }
        File* w = lockedWriter(held, into);
        if (!w) {
            busy = true;
            return true;
        }
        // Judged again under its lock: another writer may have changed it.
        l.writer = w;
        l.v = judge(*w, journalFd, j);
        if (!l.attribute && !holdsItsWrite(*w, j, l.v)) {
            into.close();
            return false;
        }
        found = l;
        where.found = at;
        return true;
    };
    // By its inode, unless the file at its path holds that inode now.
    if (!(pathHoldsAnother && quint64(pathFile.st_ino) == j.inode)) {
        const QString byInode = foundOnDrive(folder, j.inode);
        if (!byInode.isEmpty())
            (void)consider(byInode);
    }
    // The file being opened, on the same drive.
    quint64 drive = 0;
    const bool driveThere = !nearestFolder(folder, &drive).isEmpty();
    if (!found && !busy && driveThere && held && held->isOpen() && !heldPath.isEmpty() &&
        quint64(held->device()) == drive && QFileInfo(heldPath).absoluteFilePath() != where.named)
        (void)consider(heldPath);
    // Where inode numbers say nothing, by what the files of its folder of
    // the torn file's length hold.
    if (!found && !busy && !inodesTellHere && QFileInfo(folder).isDir()) {
        const QDir dir(folder);
        int budget = g_searchedEntries;
        for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
            struct stat st {};
            const QString at = dir.absoluteFilePath(entry);
            if (--budget < 0 || found || busy)
                break;
            if (::lstat(QFile::encodeName(at).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
                quint64(st.st_dev) == drive && qint64(st.st_size) >= std::min(j.oldLength, j.newLength) &&
                qint64(st.st_size) <= std::max(j.oldLength, j.newLength))
                (void)consider(at);
        }
    }
    if (busy)
        return Recovery::Busy;

    if (found) {
        bool foundWhole = false;
        const Recovery torn = settle(*found, journalPath, journalFd, j, foundWhole);
        if (torn == Recovery::Busy)
            return Recovery::Busy;
        if (!atPath || torn == Recovery::Foreign) {
            writer = found->writer;
            where.at = where.found;
            audioWhole = foundWhole;
            return torn;
        }
    }
    if (atPath) {
        writer = atPath->writer;
        return settle(*atPath, journalPath, journalFd, j, audioWhole);
    }
    return pathHoldsAnother ? Recovery::Replaced : Recovery::Gone;
}

// A spent journal: its write or roll-back ended, its file whole. The file's
// mark goes (where the file is at its path on its drive: a mark met
// elsewhere, whose journal is gone, goes when it is met), then the journal.
// A drive that is away is waited for.
void endSpent(const JournalData& j, const QString& path)
{
    const QString target = QFile::decodeName(j.target);
    const QString named = j.fsRoot.isEmpty() ? target : pathOnDrive(driveOf(j), target);
    if (named.isEmpty())
        return;
    File file;
    const bool open = file.openRead(named);
    const QByteArray journal = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    removeMarker(open ? file.fd() : -1, named, j.inode, journal);
    stepDone();
    ::unlink(QFile::encodeName(path).constData());
    syncFolder(QFileInfo(path).absolutePath());
}

// One journal left in the folder. held: the write lock of the file about to
// be read or written (at heldPath), when this process holds it.
void recoverJournal(const QString& path, File* held, const QString& heldPath)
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
    const WriteUnderWay underWay(j ? QFile::decodeName(j->target) : QString(), WriteUnderWay::RollBack);
    if (!j) {
        keepUnreadable(path, fd);
        return;
    }
    if (j->kind == UndoInPlace && j->spent) {
        endSpent(*j, path);
        return;
    }
    if (j->kind == UndoInPlace) {
        const QString journalName = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        const QByteArray journalPath = QFile::encodeName(journalName);
        File own, alias;
        File* writer = nullptr;
        Whereabouts where;
        bool audioWhole = false;
        const Recovery r =
            rollBack(*j, journalName, fd, held, heldPath, own, alias, writer, where, audioWhole);
        if (r == Recovery::Busy)
            return;
        // The mark goes before the journal: a mark always names a journal
        // that is there. Off the files put right or told of, and the
        // markers by the names they had and have.
        const auto dropMark = [&] {
            QList<int> fds;
            for (const File* f : {static_cast<const File*>(writer), static_cast<const File*>(&own),
                                  static_cast<const File*>(&alias)})
                if (f && f->isOpen() && !fds.contains(f->fd()))
                    fds += f->fd();
            if (fds.isEmpty())
                fds += -1;
            for (const int fileFd : fds)
                for (const QString& at : {where.named, where.found})
                    if (!at.isEmpty())
                        removeMarker(fileFd, at, j->inode, journalPath);
        };
        if (r == Recovery::Restored || r == Recovery::Mended || r == Recovery::Ended) {
            // Spent first: cut from here on, nothing is judged again, not even
            // of a file another program changes in the meantime.
            (void)spendJournal(fd);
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
            kind = moved ? Kept::Replaced : Kept::ReplacedTags;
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

void recoverJournals(File* held, const QString& heldPath = QString())
{
    removeOldKept();
    const QString folder = pendingWritesFolder();
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        const QString path = folder + QLatin1Char('/') + entry;
        if (entry.endsWith(QLatin1String(kUnfinishedSuffix)))
            removeIfStale(path);
        else if (entry.endsWith(QLatin1String(kJournalSuffix)))
            recoverJournal(path, held, heldPath);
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

int setSearchedEntries(int entries) { return g_searchedEntries.exchange(entries); }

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
    recoverJournals(locked.isOpen() ? &locked : nullptr, realTarget(path));
    removeStaleCopies(QFileInfo(realTarget(path)).absolutePath());
}

void recoverPendingWrites(File& locked, const QString& path)
{
    if (!locked.isOpen())
        (void)lockForWrite(locked, path);
    recoverJournals(locked.isOpen() ? &locked : nullptr, realTarget(path));
    removeStaleCopies(QFileInfo(realTarget(path)).absolutePath());
}
} // namespace tagio
