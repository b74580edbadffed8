#include "tags/io/TagDrive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <vector>

namespace tagio {
namespace {

// One line of the mount table: a device, the folder of its filesystem that
// is mounted, where, and what it was mounted from.
struct Mount {
    quint64 device = 0;
    QString inside;
    QString at;
    QByteArray source;
};

const QString kMountInfo = QStringLiteral("/proc/self/mountinfo");
QString g_mountTable = kMountInfo;
std::atomic<StatfsFunction> g_statfs{&::statfs};

// "\040" and the like, as the mount table writes a space in a path.
QString unescaped(const QByteArray& field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int c = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += char(c);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return QFile::decodeName(out);
}

std::vector<Mount> mountTable()
{
    std::vector<Mount> mounts;
    QFile table(g_mountTable);
    if (!table.open(QIODevice::ReadOnly))
        return mounts;
    for (const QByteArray& line : table.readAll().split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source options
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 5)
            continue;
        const QList<QByteArray> mm = f[2].split(':');
        if (mm.size() != 2)
            continue;
        const qsizetype dash = f.indexOf("-", 5);
        mounts.push_back({quint64(makedev(mm[0].toUInt(), mm[1].toUInt())), unescaped(f[3]), unescaped(f[4]),
                          dash > 0 ? f.value(dash + 2) : QByteArray()});
    }
    return mounts;
}

// The UUID the system lists for the block device `device`, or empty.
QByteArray uuidOf(quint64 device)
{
    const QDir byUuid(QStringLiteral("/dev/disk/by-uuid"));
    for (const QString& name : byUuid.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat st {};
        if (::stat(QFile::encodeName(byUuid.absoluteFilePath(name)).constData(), &st) == 0 && S_ISBLK(st.st_mode) &&
            quint64(st.st_rdev) == device)
            return name.toUtf8();
    }
    return {};
}

// The block device a UUID names now, or 0.
quint64 deviceOfUuid(const QByteArray& uuid)
{
    if (uuid.isEmpty() || uuid.contains('/'))
        return 0;
    struct stat st {};
    const QByteArray path = "/dev/disk/by-uuid/" + uuid;
    return ::stat(path.constData(), &st) == 0 && S_ISBLK(st.st_mode) ? quint64(st.st_rdev) : 0;
}

// statfs' f_fsid, where it is more than the device number (FAT and XFS give
// the device number there, which a drive plugged in again changes).
quint64 fsidOf(const struct statfs& info, quint64 device)
{
    quint32 words[2];
    static_assert(sizeof words == sizeof info.f_fsid);
    std::memcpy(words, &info.f_fsid, sizeof words);
    const quint64 fsid = quint64(words[0]) | quint64(words[1]) << 32;
    return fsid == device ? 0 : fsid;
}

// The folder the filesystem holding `folder` is mounted at (the nearest
// folder that is there, up to where the device changes), and what tells it
// from another drive mounted there.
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
    fs.device = quint64(st.st_dev);
    struct statfs info {};
    if (g_statfs.load()(QFile::encodeName(at).constData(), &info) == 0) {
        fs.type = quint64(info.f_type);
        fs.blocks = quint64(info.f_blocks);
        fs.blockSize = quint64(info.f_bsize);
        fs.fsid = fsidOf(info, fs.device);
    }
    fs.uuid = uuidOf(fs.device);
    // The last mount at that folder is the one seen there.
    for (const Mount& m : mountTable())
        if (m.at == at && m.device == fs.device)
            fs.inside = m.inside;
    return fs;
}

// The folders the drive may be mounted at now: by its UUID's device, by the
// device it was mounted under, or, where the system lists no UUIDs (no
// udev), by its f_fsid, asked of the mounts of block devices only (a
// network mount may not answer).
QStringList realMounts(const Filesystem& drive)
{
    const quint64 byUuid = deviceOfUuid(drive.uuid);
    QStringList folders;
    for (const Mount& m : mountTable()) {
        bool found = (byUuid && m.device == byUuid) || (drive.device && m.device == drive.device);
        struct statfs info {};
        if (!found && drive.fsid && m.source.startsWith("/dev/") &&
            g_statfs.load()(QFile::encodeName(m.at).constData(), &info) == 0)
            found = fsidOf(info, m.device) == drive.fsid;
        if (found)
            folders += m.at;
    }
    return folders;
}

std::atomic<FilesystemLookup> g_filesystemLookup{&realFilesystem};
std::atomic<MountsLookup> g_mountsLookup{&realMounts};

// path, below root, as a path below the folder `inside` of its filesystem.
QString insideOf(const QString& root, const QString& inside, const QString& path)
{
    const QString below = root == QLatin1String("/") ? path : path.mid(root.size());
    return QDir::cleanPath(inside + QLatin1Char('/') + below);
}

bool below(const QString& folder, const QString& path)
{
    return folder == QLatin1String("/") || path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

bool Filesystem::sameDrive(const Filesystem& o) const
{
    if (type != o.type)
        return false;
    // What names a filesystem decides; its size only where nothing does (a
    // pool's filesystems change size as their neighbours fill it).
    if (!uuid.isEmpty() && !o.uuid.isEmpty())
        return uuid == o.uuid;
    if (fsid != 0 && o.fsid != 0)
        return fsid == o.fsid;
    return blocks == o.blocks && blockSize == o.blockSize;
}

bool Filesystem::keepsInodes() const
{
    constexpr quint64 kFat = 0x4d44, kExFat = 0x2011BAB0, kFuse = 0x65735546;
    return type != kFat && type != kExFat && type != kFuse;
}

Filesystem filesystemOf(const QString& folder) { return g_filesystemLookup.load()(folder); }

QString pathOnDrive(const Filesystem& drive, const QString& path)
{
    const Filesystem here = filesystemOf(drive.root);
    if (here.root == drive.root && here.sameDrive(drive))
        return path;
    if (!below(drive.root, path))
        return {};
    const QString inside = insideOf(drive.root, drive.inside, path);
    for (const QString& folder : g_mountsLookup.load()(drive)) {
        const Filesystem there = filesystemOf(folder);
        if (there.root != folder || !there.sameDrive(drive) || !below(there.inside, inside))
            continue;
        const QString rest = there.inside == QLatin1String("/") ? inside : inside.mid(there.inside.size());
        return QDir::cleanPath(folder + QLatin1Char('/') + rest);
    }
    return {};
}

FilesystemLookup setFilesystemLookup(FilesystemLookup lookup)
{
    return g_filesystemLookup.exchange(lookup ? lookup : &realFilesystem);
}

MountsLookup setMountsLookup(MountsLookup lookup) { return g_mountsLookup.exchange(lookup ? lookup : &realMounts); }

QString setMountTable(const QString& file)
{
    const QString previous = g_mountTable;
    g_mountTable = file.isEmpty() ? kMountInfo : file;
    return previous;
}

StatfsFunction setStatfsFunction(StatfsFunction fn) { return g_statfs.exchange(fn ? fn : &::statfs); }

} // namespace tagio
