#pragma once
// The list files' saves, made off the window's thread. Each list file has one
// writer: a thread of its own while the file has work, which does it in the
// order it was asked. A save replaces the file whole (WriteFileAtomically: a
// temporary file beside it, synced, given the file's permissions, renamed
// over it), so a save cut off at any moment leaves the file as it was before
// or after it. A save asked while an earlier save of the same file still
// waits for its turn takes that one's place (only the newest content needs
// writing); the save under way is never overtaken. A file that does not
// answer holds only its own writer, which goes on where it is once the file
// answers.
//
// The window never waits for a save. What reads or changes a list file the
// program may be saving waits for the saves asked before it: a load's read
// (WaitUntilListSaved, on its own thread), a clear, a rename or a removal
// (InListFileOrder, within the bound of lists/AnswerBound.h). The way out
// waits for every save while it answers (WaitForListSaves).
#include <QString>
#include <QStringList>
#include <functional>

// What became of a list file's save, told on the window's thread: it does not
// answer (its writer has been silent for the bound since it started the work
// under way or last answered), or it ended (saved, or failed for `error`). A
// save replaced by a later one ends with it.
struct ListSaveNews {
    enum Kind { NotAnswering, Saved, Failed };
    Kind kind = Saved;
    QString path;
    QString error;
};

// Asks for the file at path to hold text and a final CR LF, in UTF-8, and
// returns at once. Its news go to tell (the newest save's teller for a file,
// when saves replace each other). On the window's thread.
void SaveListFile(const QString& path, const QString& text, std::function<void(const ListSaveNews&)> tell);

// Blocks the calling thread until the work asked so far for path has ended;
// answered() is called each time its writer answers meanwhile. Never on the
// window's thread.
void WaitUntilListSaved(const QString& path, const std::function<void()>& answered = {});

// Runs call on path's writer after the work asked before it, and blocks the
// calling thread until its turn has come and gone. For a bounded call
// (lists/AnswerBound.h): a clear, a rename or a removal never lands between
// two saves, nor before one asked earlier. A turn that comes only past the
// bound (ListFileAnswerBoundMs from now) is let go without the call: its
// caller has told the user by then that the file did not answer. True when
// the call was made. Never on the window's thread.
bool InListFileOrder(const QString& path, const std::function<void()>& call);

// Whether any list file has work asked that has not ended.
bool ListSavesUnderWay();

// Waits, the window painting and running its timers (clicks and keys wait),
// until every list file's work asked so far has ended and its news are told,
// or until what is left has not answered for boundMs (counted from its
// writer's last answer: a long list that is being written is waited for).
// The paths whose saves are left, in the order they were asked.
QStringList WaitForListSaves(int boundMs);
