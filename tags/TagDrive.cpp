#include "tags/TagDrive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace tagio {
namespace {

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
} // namespace

Filesystem filesystemOf(const QString& folder) { return g_filesystemLookup.load()(folder); }

FilesystemLookup setFilesystemLookup(FilesystemLookup lookup)
{
    return g_filesystemLookup.exchange(lookup ? lookup : &realFilesystem);
}
} // namespace tagio
