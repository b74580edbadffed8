#pragma once
// Putting right what a killed tag write left behind: a journal of a write in
// place, or the hidden copy of a rewrite. Recovery runs at the program's
// start, when a file is opened in the tags editor, and before any tag write.
//
// A journal is rolled back only under its file's write lock, never while a
// live write holds it, and only into a file that holds nothing but what its
// write could have left: each unit the write touches with its old bytes or
// its new ones, a page torn at a power cut with each 512-byte sector old or
// new, and a length between the two. The file is looked for on its own
// drive only (TagDrive.h), wherever that drive is mounted now: by its path
// and, where that holds another file or none, by its inode in its folder
// and the folders below. Where inode numbers do not tell it (FAT renumbers
// them at a mount; a drive nothing tells from a twin), the file at its path
// is judged by what it holds, and one that holds the whole new file is one
// whose write had finished. A drive away, or another one mounted in its
// place (a block copy of it too: a file that never carried the write's
// mark), is waited for, and so is the clean-up of a copy's hidden file. A
// torn file another program changed since only inside its tags (its ID3v2
// tag, written in the old tag's space, and the ID3v1, APE and Lyrics3
// blocks at its end, where the old file's began or where the write's new
// file puts them) is rolled back between them, keeping that program's tags;
// any other file changed since is left as it is and its journal kept aside
// and told (TagKept.h), its audio said to be maybe damaged unless the file
// shows the write had not touched it, and the kept file never offered over a
// file that is not the torn one. A journal that does not read back whole is
// kept and told the same way, and its file's mark stays.
#include <QString>

#include "tags/io/TagWriteLock.h"

namespace tagio {

// Rolls back the in-place writes a killed process left half done and deletes
// the copies of its rewrites. A write still under way, here or in another
// process, is left alone.
void recoverPendingWrites();
// The same, first waiting (as lockForWrite does, told through `wait`) for
// path's lock where a journal names the file: a write of it cut short, or
// one under way. A file no journal names is not waited for, whoever holds
// it. Then deletes the stale hidden copies in path's folder. For a file
// about to be read.
void recoverPendingWrites(const QString& path, const LockWait& wait = {});
// The same for a writer that holds path's write lock as `locked` (taken into
// it first, waiting as lockForWrite does, when it is not open).
void recoverPendingWrites(File& locked, const QString& path);

// Tests move the number of entries the search of a drive for a torn file
// looks at (100000) through this; it returns the previous number.
int setSearchedEntries(int entries);

} // namespace tagio
