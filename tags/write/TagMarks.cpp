#include "tags/write/TagMarks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "tags/io/TagDrive.h"
#include "tags/io/TagFileIo.h"
#include "tags/write/TagIdentity.h"
#include "tags/write/TagJournal.h"

namespace tagio {
namespace {

// A file written in place under a journal carries the journal's path while
// the write is under way: in an extended attribute, or where the filesystem
// has none, in two markers in its folder: one by its name (found again after
// a drive is mounted anew) and one by its inode (found through its other
// names). A writer of any config folder finds it.
const char kMarkerAttribute[] = "user.kelvane.tag-write";
const char kMarkerSuffix[] = ".kvtag-torn";
const char kInodeMarkerPrefix[] = ".kvtag-torn-";

std::atomic<bool> g_attributesUsable{true};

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

// What a marker file holds: the journal's path, a line break and the
// file's inode number (only the path, written by an older version).
struct Marker {
    QByteArray journal;
    quint64 inode = 0;
};

QByteArray readMarkerBytes(const QString& marker)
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

Marker readMarkerFile(const QString& marker)
{
    const QByteArray bytes = readMarkerBytes(marker);
    const qsizetype line = bytes.indexOf('\n');
    if (line < 0)
        return {bytes, 0};
    return {bytes.left(line), bytes.mid(line + 1).trimmed().toULongLong()};
}

// Writes a marker file, flushed; false with errno set.
bool writeMarkerFile(const QString& marker, const QByteArray& journalPath, quint64 inode)
{
    const QByteArray native = QFile::encodeName(marker);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    const QByteArray bytes = journalPath + '\n' + QByteArray::number(inode) + '\n';
    const bool ok = writeAll(fd, 0, bytes.constData(), bytes.size()) && syncFile(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(native.constData());
        errno = err ? err : EIO;
    }
    return ok;
}

QString userName(uid_t uid)
{
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}
} // namespace

quint64 inodeOf(int fd)
{
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 ? quint64(st.st_ino) : 0;
}

std::vector<Mark> marksOf(int fd, const QString& target)
{
    char value[4096];
    const ssize_t n = fd >= 0 ? ::fgetxattr(fd, kMarkerAttribute, value, sizeof value) : -1;
    if (n > 0)
        return {{QByteArray(value, int(n)), true, true}};
    std::vector<Mark> marks;
    const quint64 inode = inodeOf(fd);
    QStringList markers{markerFileOf(target)};
    if (fd >= 0)
        markers += inodeMarkerOf(target, inode);
    for (const QString& marker : markers) {
        const Marker m = readMarkerFile(marker);
        if (!m.journal.isEmpty())
            marks.push_back({m.journal, false, m.inode == 0 || m.inode == inode});
    }
    return marks;
}

bool setMarker(int fd, const QString& target, const QByteArray& journalPath)
{
    if (g_attributesUsable && ::fsetxattr(fd, kMarkerAttribute, journalPath.constData(), size_t(journalPath.size()), 0) == 0)
        return syncFile(fd) == 0;
    const quint64 inode = inodeOf(fd);
    const QString byInode = inodeMarkerOf(target, inode);
    if (!writeMarkerFile(byInode, journalPath, inode))
        return false;
    if (!writeMarkerFile(markerFileOf(target), journalPath, inode)) {
        const int err = errno;
        ::unlink(QFile::encodeName(byInode).constData());
        errno = err;
        return false;
    }
    syncFolder(QFileInfo(target).absolutePath());
    return true;
}

void removeMarker(int fd, const QString& target, quint64 inode, const QByteArray& journalPath)
{
    char value[4096];
    const ssize_t n = fd >= 0 ? ::fgetxattr(fd, kMarkerAttribute, value, sizeof value) : -1;
    if (n > 0 && QByteArray(value, int(n)) == journalPath && ::fremovexattr(fd, kMarkerAttribute) == 0)
        (void)syncFile(fd);
    bool removed = false;
    for (const QString& marker : {markerFileOf(target), inodeMarkerOf(target, inode), inodeMarkerOf(target, inodeOf(fd))}) {
        const QFileInfo info(marker);
        if (info.isFile() && !info.isSymLink() && readMarkerFile(marker).journal == journalPath)
            removed = ::unlink(QFile::encodeName(marker).constData()) == 0 || removed;
    }
    if (removed)
        syncFolder(QFileInfo(target).absolutePath());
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
        // The file as it was, rebuilt beside it: "<id>-<name>".
        const QFileInfo kept(unreadable);
        for (const QString& entry : kept.dir().entryList({kept.completeBaseName() + QStringLiteral("-*")}, QDir::Files))
            if (!entry.endsWith(QLatin1String(".part")))
                w.rebuilt = kept.dir().absoluteFilePath(entry);
        const int fd = w.rebuilt.isEmpty() ? -1 : ::open(QFile::encodeName(unreadable).constData(),
                                                         O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        const auto j = fd >= 0 ? decodeJournal(fd, true) : std::nullopt;
        if (fd >= 0)
            ::close(fd);
        w.rebuiltBytes = QFileInfo(w.rebuilt).size();
        w.rebuiltOf = j ? j->oldLength : w.rebuiltBytes;
    } else {
        w.kind = folder == QDir(pendingWritesFolder()).absolutePath() ? CutWrite::Ours : CutWrite::OtherFolder;
        w.journal = info.absoluteFilePath();
        // Another user's may not be ours to read: it then stands.
        const int fd = ::open(journal.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        const auto j = fd >= 0 ? decodeJournal(fd, true) : std::nullopt;
        if (fd >= 0)
            ::close(fd);
        // A spent journal's write ended: its mark is one nobody needs.
        if (j && j->spent)
            return {};
        // Its drive, when it is not mounted anywhere it can be found.
        if (j && w.kind == CutWrite::Ours) {
            if (!j->fsRoot.isEmpty() && pathOnDrive(driveOf(*j), QFile::decodeName(j->target)).isEmpty())
                w.mountAt = QFile::decodeName(j->fsRoot);
            w.cutAt = QFile::decodeName(j->target);
        }
    }
    const QLatin1String layout(kPendingWritesInConfig);
    w.configFolder = folder.endsWith(layout) ? folder.chopped(layout.size()) : folder;
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && st.st_uid != ::geteuid())
        w.user = userName(st.st_uid);
    return w;
}

namespace {

// The cut write whose mark the file carries, where it is the file's: a
// marker beside it names the journal of a file that held that name or
// inode number, which this one is only if it holds that write's own traces
// (TagIdentity.h). A journal that cannot be read (another user's) cannot
// tell: its mark stands.
// A mark whose journal is gone is one a write left as it ended: it goes.
CutWrite cutWriteOnFile(File& file, const QString& target)
{
    for (const Mark& m : marksOf(file.fd(), target)) {
        const CutWrite w = cutWriteNamed(m.journal);
        if (w.kind == CutWrite::None) {
            removeMarker(file.fd(), target, quint64(file.inode()), m.journal);
            continue;
        }
        if (m.ownAttribute)
            return w;
        const int fd =
            ::open(QFile::encodeName(w.journal).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return w;
        const auto j = decodeJournal(fd, true);
        bool its = !j;
        if (j && holdsItsAudio(file, fd, *j))
            its = holdsItsWrite(file, *j, judge(file, fd, *j));
        ::close(fd);
        if (its)
            return w;
    }
    return {};
}

} // namespace

bool refuseMarked(File& file, const QString& target) { return cutWriteOnFile(file, target).kind != CutWrite::None; }

CutWrite cutWriteOf(File& file, const QString& path) { return cutWriteOnFile(file, realTarget(path)); }

bool setExtendedAttributesUsable(bool usable) { return g_attributesUsable.exchange(usable); }
} // namespace tagio
