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
// for the journal's only where its own extended attribute names the
// journal or it holds that write's own traces (TagIdentity.h): bytes the
// write put there, unlike those that were there before it, or exactly the
// old file or the new one. Any other file, however much audio it shares
// with the torn one (another copy of the recording, an extended version),
// is another file: never written, never named as the torn one. An inode
// number, a marker beside a file, a page it shares with the journal or its
// audio only say where to look. It is looked for at its path; by its inode
// in its folder and the folders below it (below the nearest folder above it
// that is there, where an album or artist folder was renamed; never in the
// folders beside it), within a bound, never on another drive; in the file
// being opened, on the same drive; and where inode numbers say nothing (FAT
// renumbers them at a mount), among the files of its folder. Another drive
// mounted over its folder is waited past, as a drive that is away. A file
// at its path that is another program's copy of the torn file is put right
// as well as the torn inode found under another name; one that holds the
// whole new file is one whose write had finished. A file
// without the mark that holds the old bytes wherever the write wrote and
// still shows the size and times the journal noted as the write began
// never carried the mark: it is a copy of the drive made before the write
// (a block copy), which is waited past like a drive that is away or another
// one mounted in its place, and so is the clean-up of a copy's hidden file.
// A journal whose write, or roll-back, ended is spent before its file's
// mark goes (TagJournal.h): cut then, it is removed without judging any
// file. A torn file another program changed since only inside its tags (its
// ID3v2 tag, written in the old tag's space, and the ID3v1, APE and Lyrics3
// blocks at its end, where the old file's began or where the write's new
// file puts them, when they fit between the two) is rolled back between
// them, keeping that program's tags; any other file of the journal's
// changed since is left as it is and its journal kept aside and told
// (TagKept.h), its audio said to be maybe damaged unless the file shows the
// write had not touched it. Where the torn file is nowhere to be found, the
// journal is kept aside and the user told it may be damaged wherever it is
// now; a notice offers the kept file over a file only where that file is
// known to be the torn one (its attribute, or its write's traces), never
// over another file at its path. A journal that does not read back whole is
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
