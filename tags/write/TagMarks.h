#pragma once
// The mark a write in place leaves on its file while it is under way: the
// path of its journal, in an extended attribute or, where the filesystem
// keeps none, in two markers in the file's folder (".<name>.kvtag-torn", by
// its name, found again after its drive is mounted anew, and
// ".kvtag-torn-<inode>", seen through any of its names there), each holding
// the journal's path and the file's inode number. A writer of any config
// folder or user finds it: a file that carries the mark of a cut write whose
// journal is still there (another config folder's, another user's, or kept
// because it does not read back) is not written, and the refusal says whose
// write it was. The attribute is the inode's own; a marker beside a file
// only says where to look, since any file may take that name or inode
// number later: it stops a write only of a file that holds its journal's
// write's own traces (TagIdentity.h), or whose journal cannot be read to
// tell. A mark names a journal that is there: the mark is set before the
// journal takes its name and goes before the journal does. A spent journal
// (TagJournal.h) counts as gone: its write ended, and a mark of it that was
// not where its file was (renamed meanwhile) goes where it is met.
#include <QByteArray>
#include <QString>
#include <vector>

namespace tagio {

class File;

// The mark a cut write in place left on a file, and whose write it was.
struct CutWrite {
    enum Kind {
        None,        // no mark, or one whose journal is gone
        Ours,        // a journal of this config folder that could not be rolled back yet
        OtherFolder, // another config folder's journal (another user's, when user is set)
        Unreadable,  // kept because it does not read back whole
    };
    Kind kind = None;
    // The journal, or where it was kept.
    QString journal;
    // The config folder whose program made the write, as XDG_CONFIG_HOME names it.
    QString configFolder;
    // The user who owns that folder, when not this process's user.
    QString user;
    // Of an unreadable journal of a write that moved the audio: the file as
    // it was, rebuilt from it, the first rebuiltBytes of the rebuiltOf it
    // had (fewer when the journal was cut short).
    QString rebuilt;
    qint64 rebuiltBytes = 0;
    qint64 rebuiltOf = 0;
    // Of ours: the folder the file's drive was mounted at, when that drive is
    // not mounted anywhere it can be found (recovery waits for it there).
    QString mountAt;
    // Of ours: where the file was when its write was cut.
    QString cutAt;
};
// Whose cut write left its mark on the file at path, read through `file`,
// open on that path (a writer's locked descriptor): no second open that a
// rename meanwhile could lead elsewhere. None where the mark is a marker
// beside the file that names the journal of another file; a mark whose
// journal is gone is taken off.
CutWrite cutWriteOf(File& file, const QString& path);

// Tests stand for a filesystem without extended attributes through this;
// it returns the previous setting.
bool setExtendedAttributesUsable(bool usable);

// Within tags/:

quint64 inodeOf(int fd);
// The mark of the file open as fd, at target.
struct Mark {
    // The journal it names; empty when the file has none.
    QByteArray journal;
    // In the file's own extended attribute, not a marker beside it.
    bool ownAttribute = false;
    // A marker beside it noted this file's inode number (or, written by an
    // older version, none).
    bool sameInode = false;
};
// Its marks: the attribute, else the markers by its name and by its inode.
std::vector<Mark> marksOf(int fd, const QString& target);
// Marks the file, open as fd, as written in place under the journal at
// journalPath, durably, before its first byte changes. False with errno set
// when it can be marked neither way.
bool setMarker(int fd, const QString& target, const QByteArray& journalPath);
// Takes the file's mark off where it names journalPath, durably: the
// attribute (through fd, when the file is open) and the markers in its
// folder, by its name and by its inode then (`inode`) and now.
void removeMarker(int fd, const QString& target, quint64 inode, const QByteArray& journalPath);
// Whose cut write the journal a mark names was, and whether it is there.
CutWrite cutWriteNamed(const QByteArray& journal);
// The file carries the mark of another write in place, cut short, which
// only the program that made it can put right (cutWriteOf says whose):
// nothing is written into it. A mark whose journal is gone is one a write
// left as it ended, and goes.
bool refuseMarked(File& file, const QString& target);

} // namespace tagio
