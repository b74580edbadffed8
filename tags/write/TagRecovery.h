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
// drive only (TagDrive.h), wherever that drive is mounted now, and taken
// for the journal's only where it holds that file's audio or its own
// extended attribute names the journal (TagIdentity.h): an inode number, a
// marker beside a file or a page it shares with the journal only say where
// to look. It is looked for at its path; by its inode in its folder, the
// folders below and the folders above it up to the drive's root (an album
// or artist folder renamed), within a bound, never on another drive; in the
// file being opened; and where inode numbers say nothing (FAT renumbers them
// at a mount), among the files of its folder. A file at its path that is
// another program's copy of the torn file is put right as well as the torn
// inode found under another name; one that holds the whole new file is one
// whose write had finished. The journal's own inode without the write's
// mark is one whose write, or roll-back, ended, unless it still shows the
// times the journal noted as the write began: then it never carried the
// mark, and is a copy of the drive made before the write (a block copy),
// which is waited past like a drive that is away or another one mounted in
// its place, and so is the clean-up of a copy's hidden file. A torn file
// another program changed since only inside its tags (its ID3v2 tag,
// written in the old tag's space, and the ID3v1, APE and Lyrics3 blocks at
// its end, where the old file's began or where the write's new file puts
// them, when they fit between the two) is rolled back between them,
// keeping that program's tags; any other file changed since is left as it
// is and its journal kept aside and told (TagKept.h), its audio said to be
// maybe damaged unless the file shows the write had not touched it. Where
// the torn file is nowhere to be found, the journal is kept aside and the
// user told it may be damaged wherever it is now; no notice offers the kept
// file over a file that is not the torn one. A journal that does not read
// back whole is kept and told the same way, and its file's mark stays.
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
