#pragma once
// One change of an MP3 file's tags, written so that a crash or a kill at any
// moment leaves the file with all its old tags or all its new ones, by one
// writer at a time (TagWriteLock.h).
//
// A change that keeps the file's length and lies within one 4096-byte page is
// one write in place, which a kill cannot split. Any other change is written
// whole into a hidden copy beside the file (".<name>.kvtag-XXXXXX"), flushed
// and renamed over it in one step, so the file on disk is never half written;
// the copy is locked before the rename, so the lock passes to it. Where a
// copy cannot stand in for the file (it has hard links, whose names must all
// show the new tags; no copy can be made in its folder; or the copy could not
// keep its owner, group or extended attributes) the change is written into
// the file itself, after every old byte it overwrites (the whole file, when a
// growing tag moves the audio) was saved and flushed in an undo journal in
// the user's folder of pending tag writes (TagJournal.h), the file marked
// with it while the write lasts (TagMarks.h). A file with hard links is never
// replaced by a copy: without a journal its change fails. A change that keeps
// the tags' space of a file over 16 MB goes in place under the journal too: a
// copy would cost the whole file.
//
// What a killed write leaves behind, a journal or a copy, is put right by
// recoverPendingWrites (TagRecovery.h); what it cannot put right is kept for
// the user and told (TagKept.h).
#include <QByteArray>
#include <QString>

namespace tagio {

class File;

struct TagChange {
    // The file's first keepFrom bytes become head.
    QByteArray head;
    qint64 keepFrom = 0;
    // The file's bytes from tailFrom to its end become tail; -1 keeps the end.
    QByteArray tail;
    qint64 tailFrom = -1;
};

// What writeChange did, and why a change was not written.
struct WriteResult {
    enum Kind : quint8 {
        Written,           // the new tags are on disk
        Failed,            // a step failed with `error`
        MarkedByCutWrite,  // the file carries the mark of another cut write (cutWriteOf says whose)
        JournalNotWritten, // the folder of pending writes could not take the journal (`error`):
                           // a full disk there is not the file's
        ModeNotKept,       // the rewritten copy could not be given the file's permissions (`error`)
    };
    Kind kind = Written;
    int error = 0;

    bool written() const { return kind == Written; }
};

// Writes change into the file at path, open as `file` for reading and
// writing under lockForWrite. Written once the new tags are on disk;
// otherwise the file is as it was. A filesystem that keeps no owner or
// permissions (ENOSYS from fchown and fchmod, as FUSE FAT gives) is taken as
// it is.
WriteResult writeChange(File& file, const QString& path, const TagChange& change);

// Tests move the size up to which a change that keeps the file's layout is
// written through a copy (16 MiB) through this, so that a small file takes
// the way of a large one; it returns the previous size.
qint64 setLargestCopy(qint64 bytes);

} // namespace tagio
