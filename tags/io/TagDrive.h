#pragma once
// The drive a file lies on, as a journal notes it: the folder that drive is
// mounted at and what tells it from another drive. A journal is rolled back
// only into a file on its own drive: a drive away leaves its mount point
// empty, or another drive mounted there (one of the same model and size,
// even), and an automounter may mount the drive back at another folder.
#include <QByteArray>
#include <QString>
#include <QStringList>

struct statfs;

namespace tagio {

// The filesystem a folder lies on: the folder it is mounted at, and what
// tells that filesystem from another (its type and size; its UUID where the
// system lists one, and statfs' f_fsid where that says more than the device
// number: two sticks of one model differ there).
struct Filesystem {
    QString root;
    quint64 type = 0;
    quint64 blocks = 0;
    quint64 blockSize = 0;
    QByteArray uuid;
    quint64 fsid = 0;
    // The device number it is mounted under now, and the folder of the
    // filesystem that is mounted at root ("/" unless only a part of it is).
    quint64 device = 0;
    QString inside = QStringLiteral("/");

    // Both are one drive, wherever each is mounted: the same type, and the
    // same UUID, else the same f_fsid, where both know it; else the same size.
    bool sameDrive(const Filesystem& o) const;
    // Its UUID or f_fsid tells it from a twin.
    bool told() const { return !uuid.isEmpty() || fsid != 0; }
    // Its files keep their inode numbers when it is mounted again (FAT,
    // exFAT and FUSE give new ones at each mount).
    bool keepsInodes() const;
};

// The filesystem `folder` lies on now (the nearest folder of it that is there).
Filesystem filesystemOf(const QString& folder);

// Where the file that was at `path` on `drive` (as a journal saw them) is to
// be found now: `path` itself while that drive is mounted where it was;
// otherwise the same place under a folder the drive is mounted at now.
// Empty while the drive is not mounted anywhere it can be found.
QString pathOnDrive(const Filesystem& drive, const QString& path);

// Tests stand for a drive mounted, away or replaced through this; it returns
// the previous lookup (nullptr restores the real one).
using FilesystemLookup = Filesystem (*)(const QString& folder);
FilesystemLookup setFilesystemLookup(FilesystemLookup lookup);
// And for a drive mounted at another folder through this: the folders where
// `drive` may be mounted now (each then checked through the lookup above).
using MountsLookup = QStringList (*)(const Filesystem& drive);
MountsLookup setMountsLookup(MountsLookup lookup);
// The real lookups read the mount table from this file (/proc/self/mountinfo
// unless a test gives another; empty restores it) and ask statfs through the
// function below (nullptr restores it); each returns the previous one.
QString setMountTable(const QString& file);
using StatfsFunction = int (*)(const char* path, struct statfs* out);
StatfsFunction setStatfsFunction(StatfsFunction fn);

} // namespace tagio
