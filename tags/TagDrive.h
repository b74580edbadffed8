#pragma once
// The drive a file lies on, as a journal notes it: the folder that drive is
// mounted at and what tells it from another drive mounted there. A journal
// is rolled back only into a file on its own drive: a drive away leaves its
// mount point empty, or another drive (of the same size, even) mounted there.
#include <QString>

namespace tagio {

// The filesystem a folder lies on: the folder it is mounted at, and what
// tells that filesystem from another mounted there (its type and size).
struct Filesystem {
    QString root;
    quint64 type = 0;
    quint64 blocks = 0;
    quint64 blockSize = 0;
    bool operator==(const Filesystem&) const = default;
};

// The filesystem `folder` lies on now (the nearest folder of it that is there).
Filesystem filesystemOf(const QString& folder);

// Tests stand for a drive mounted, away or replaced through this; it returns
// the previous lookup (nullptr restores the real one).
using FilesystemLookup = Filesystem (*)(const QString& folder);
FilesystemLookup setFilesystemLookup(FilesystemLookup lookup);

} // namespace tagio
