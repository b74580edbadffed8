#pragma once
// One change of an MP3 file's tags, written so that a crash or a kill at any
// moment leaves the file with all its old tags or all its new ones, by one
// writer at a time.
//
// A write holds the file's write lock (lockForWrite) from its first read of
// the file to its last flush, so writes of one file, from any window or
// process and through any of its names, queue: each one reads, plans and
// writes the file as the write before it left it.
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
// the user's folder of pending tag writes; once the file is flushed its mark
// (below) goes, then the journal: a journal whose file no longer carries its
// mark is one whose write ended. A file with hard links is never replaced by
// a copy: without a journal its change fails. A change that keeps the tags'
// space of a file over 16 MB goes in place under the journal too: a copy
// would cost the whole file.
//
// What a killed write leaves behind, a journal or a copy, is put right by
// recoverPendingWrites: at the program's start, when a file is opened in the
// tags editor, and before any tag write. A journal is rolled back only under
// its file's write lock, never while a live write holds it, and only into a
// file that holds nothing but what its write could have left: each page the
// write touches with its old bytes or its new ones (the journal keeps a
// digest of both), a page torn at a power cut with each 512-byte sector old
// or new, and a length between the two. The roll-back writes whole pages, so
// a roll-back cut part way is rolled back again. The file is found by its
// path and what it holds: a drive mounted again under another device number
// is still the journal's. A file whose folder is gone, or whose drive is not
// the one the journal saw mounted there (a drive away, its empty mount point
// left), is waited for. A torn file another program changed since only inside
// its ID3v2 tag is rolled back outside that tag, keeping that program's
// change; any other file changed since is left as it is, its journal (for a
// write that moved the audio: the whole file as it was before) kept aside in
// the folder's "kept" folder, and the user told once (takeRecoveryNotices)
// with its size; 30 days after that, it is deleted. A journal that does not
// read back whole is kept and told the same way, and its file's mark stays.
// This process's writes and roll-backs under way are counted, so that
// quitting can wait for them.
//
// While a write in place is under way its file carries the journal's path:
// in an extended attribute, or where the filesystem keeps none, in two
// markers in its folder (".<name>.kvtag-torn" and ".kvtag-torn-<inode>"),
// seen through any of its names there. A writer that meets that mark with the
// journal still there (another config folder's, or another user's), or kept
// because it does not read back, writes nothing and says why.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <functional>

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

// What a caller learns of a wait for a file's write lock, and how it gives
// the wait up. Both run on the waiting thread.
struct LockWait {
    // Runs once, when another program turns out to hold the file.
    std::function<void()> waiting;
    // Asked while the wait lasts: true gives it up (ECANCELED).
    std::function<bool()> cancelled;
};

// Opens path for reading and writing as its one tag writer: takes its write
// lock (flock and fcntl, tryLockForWriting), waiting for any program that
// holds either at most the wait limit (the write
// lock of a file renamed over the path meanwhile is taken in its place). The
// lock goes when `file` is closed. 0, or the errno of the open; EWOULDBLOCK
// when another write still holds the lock; ECANCELED when `wait` gave up.
int lockForWrite(File& file, const QString& path, const LockWait& wait = {});

// Writes change into the file at path, open as `file` for reading and
// writing under lockForWrite. 0 once the new tags are on disk; otherwise the
// errno of the failing step, with the file as it was: kMarkedByCutWrite for a
// file that carries the mark of another cut write (cutWriteOf says whose),
// kJournalNotWritten plus the errno for a journal the folder of pending
// writes could not take (a full disk there is not the file's).
int writeChange(File& file, const QString& path, const TagChange& change);
constexpr int kMarkedByCutWrite = EUCLEAN;
constexpr int kJournalNotWritten = 1 << 16;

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
};
CutWrite cutWriteOf(const QString& path);

// What recovery could not put right, each said once, in any process of this
// config folder: which file, what happened to it, where what was saved lies
// and its size, and what to do. A window shows them. Telling starts the 30
// days after which what was saved is deleted.
QStringList takeRecoveryNotices();

// A tag write of this process under way while one lives: a write, the
// roll-back of a cut one, or a caller's write that starts with reads of its
// own (the editor reads the file again before it writes), held from its start.
class WriteUnderWay {
public:
    explicit WriteUnderWay(const QString& path = QString());
    ~WriteUnderWay();
    WriteUnderWay(const WriteUnderWay&) = delete;
    WriteUnderWay& operator=(const WriteUnderWay&) = delete;

private:
    QString m_path;
};

// Waits until no write of this process is under way, for at most timeoutMs;
// false when one still is.
bool waitForWritesUnderWay(int timeoutMs);
// The files of the writes under way now, as far as they were named.
QStringList filesUnderWay();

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

// The folder of pending tag writes: ${XDG_CONFIG_HOME:-~/.config}/kelvane/tag-writes.
QString pendingWritesFolder();

// Tests stop a write at each of its steps through this: it runs after every
// step that leaves something on disk. It returns the previous hook.
using StepHook = void (*)();
StepHook setStepHook(StepHook hook);

// Tests stand for a filesystem without extended attributes through this;
// it returns the previous setting.
bool setExtendedAttributesUsable(bool usable);

// The filesystem a folder lies on: the folder it is mounted at, and what
// tells that filesystem from another mounted there (its type and size).
struct Filesystem {
    QString root;
    quint64 type = 0;
    quint64 blocks = 0;
    quint64 blockSize = 0;
    bool operator==(const Filesystem&) const = default;
};
// Tests stand for a drive mounted, away or replaced through this; it returns
// the previous lookup (nullptr restores the real one).
using FilesystemLookup = Filesystem (*)(const QString& folder);
FilesystemLookup setFilesystemLookup(FilesystemLookup lookup);

// How long lockForWrite waits for another write, in milliseconds (a minute
// unless a test sets it); returns the previous limit.
int setLockWaitLimit(int ms);
// For tests: the lockForWrite calls of this process waiting now for a lock
// another write holds.
int writesWaitingForLock();

} // namespace tagio
