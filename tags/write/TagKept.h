#pragma once
// What recovery could not roll back, kept for the user in the "kept" folder
// of the pending writes, and telling the user of it. A journal whose file
// another program changed since, or whose file is gone, is kept there: for a
// write that moved the audio, the whole file as it was ("<id>-<name>"),
// otherwise the journal itself ("<id>.kvtag-journal"); a journal that does not
// read back stays as it is ("<id>.kvtag-unreadable"), beside the old file
// rebuilt from it where it saved all of that ("<id>-<name>", a few bytes of
// it maybe wrong). "<id>.notice" is
// written before anything is moved, so a kill part way leaves a journal the
// next recovery keeps again under the same notice; it is told once the kept
// file is there, and becomes "<id>.told", whose time says when everything of
// <id> goes: 30 days after the user was told.
#include <QString>
#include <QStringList>
#include <functional>

namespace tagio {

struct JournalData;

// What recovery could not put right, each said once, in any process of this
// config folder: which file, what happened to it, where what was saved lies
// and its size, and what to do. A window shows them. Telling starts the 30
// days after which what was saved is deleted.
QStringList takeRecoveryNotices();

// Within tags/:

// Why a journal was kept aside, which its notice tells.
enum class Kept {
    Changed,           // its file was changed by another program (a journal too old to say more)
    ChangedAudioWhole, // the same, and the write had not moved the audio
    Damaged,           // the same, and the write had moved part of the audio
    Gone,              // its file is gone from a folder and drive that are there
    Unreadable,        // it does not read back whole
    GoneDamaged,       // its file is gone, and the write had been moving the audio
    Replaced,          // another file holds its file's path, and the write had been moving the audio
    ReplacedTags,      // the same, and the write had not moved the audio
};

// Whether a notice of the journal's id was written: keeping it aside has begun.
bool keptAsideBegun(const QString& journalPath);
// Keeps the journal at journalPath aside with a notice of `kind` that names
// `file` (the whole old file kept is named after it): first the notice, then
// dropMark() takes the file's mark off, then the journal goes. False when
// that could not be done (the journal then stays, for another try).
bool keepAside(const QString& journalPath, int journalFd, const JournalData& j, Kept kind, const QString& file,
               const std::function<void()>& dropMark);
// A journal that does not read back whole is kept as it is and told; the
// file it guards keeps its mark (which then finds it among the kept), so
// that nothing is written into a file that may be torn until the user
// has looked at it and deleted the journal. Of a write that moved the
// audio, the old file is rebuilt as far as the journal holds it, and
// offered over the file at the journal's path only where that file is known
// to be the torn one (its own attribute names the journal, or it holds the
// write's traces as far as the journal's header tells: TagIdentity.h).
void keepUnreadable(const QString& journalPath, int fd);
// What was kept and told more than 30 days ago goes: everything of its id.
void removeOldKept();

} // namespace tagio
