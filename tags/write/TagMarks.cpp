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
        // Its drive, when it is not mounted anywhere it can be found.
        const int fd = w.kind == CutWrite::Ours
                           ? ::open(journal.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)
                           : -1;
        const auto j = fd >= 0 ? decodeJournal(fd, true) : std::nullopt;
        if (fd >= 0)
            ::close(fd);
        if (j && !j->fsRoot.isEmpty() && pathOnDrive(driveOf(*j), QFile::decodeName(j->target)).isEmpty())
            w.mountAt = QFile::decodeName(j->fsRoot);
    }
    const QLatin1String layout(kPendingWritesInConfig);
    w.configFolder = folder.endsWith(layout) ? folder.chopped(layout.size()) : folder;
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && st.st_uid != ::geteuid())
        w.user = userName(st.st_uid);
    return w;
}

bool refuseMarked(File& file, const QString& target)
{
    const QByteArray journal = markerOf(file.fd(), target);
    if (journal.isEmpty())
        return false;
    if (cutWriteNamed(journal).kind == CutWrite::None) {
        removeMarker(file.fd(), target, quint64(file.inode()), journal);
        return false;
    }
    return true;
}

CutWrite cutWriteOf(File& file, const QString& path)
{
    const QByteArray journal = markerOf(file.fd(), realTarget(path));
    return journal.isEmpty() ? CutWrite{} : cutWriteNamed(journal);
}

bool setExtendedAttributesUsable(bool usable) { return g_attributesUsable.exchange(usable); }
} // namespace tagio
