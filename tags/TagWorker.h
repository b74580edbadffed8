#pragma once
// The one owner of this process's tag work. The tags editor's loads and
// Applies, the start's roll-back of cut writes and any other tag write are
// requests to it. The writes and roll-backs run one at a time, in the order
// asked, on one thread of its own; a load runs on a thread of its own once
// every write and roll-back asked before it has ended (it sees what they
// wrote), so that a read that never returns (a share that stopped
// answering) holds neither the writes asked after it nor the quit: such a
// thread is left where it is, never joined, and ends with the process. A
// window only asks and shows: what a request reports on the way, what
// recovery could not put right, and its result reach the asker on the
// asker's thread, queued, and are dropped once the asker is gone, but for an
// Apply's end, which the teller then tells (with no asker, a request's
// callbacks run on its thread). Quitting asks once that the writes and
// roll-backs asked be finished (finish) and learns whether they were; it
// never waits for a load.
//
// An Apply can be given up (Ticket::cancel) until it has taken its file:
// while it waits for its turn, or for another program that holds the file;
// so it is when its asker goes (leave, or its deletion). One that has taken
// its file is never cut off: it goes on, and once its asker has gone, what
// its end says reaches the program's teller (setTeller) instead. A newer
// load of the same asker drops the older (a wait of it ends, its tags are
// not delivered), as does the asker's going, dropLoads, or the quit.
//
// A request is asked on its asker's thread (on any thread without one).
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "tags/TagEditJob.h"

class QObject;

class TagWorker {
public:
    // A request handed to the worker: the asker's say over it.
    class Ticket {
    public:
        // Gives the request up unless it has taken its file: true when it
        // writes nothing.
        bool cancel() { return m_cancel.cancel(); }
        bool cancelled() const { return m_cancel.cancelled(); }
        // Another program held the file, and the request waited for it.
        bool waitedForFile() const { return m_waited; }

    private:
        friend class TagWorker;
        TagEditCancel m_cancel;
        std::atomic<bool> m_waited{false};
    };
    using TicketPtr = std::shared_ptr<Ticket>;

    // What a request's end says to the user as a box says it: its text, and
    // its buttons and icon as MsgBox takes them.
    struct Report {
        QString text;
        int style = 0;
        QString title; // "" for the program's own
    };

    // What recovery could not put right, each said once (takeRecoveryNotices):
    // given to the asker before the result of the request that met it, even
    // of a load dropped meanwhile. While no asker takes them they wait.
    using Tell = std::function<void(const QStringList& notices)>;

    // The tags of path for the editor's boxes (LoadTagsForEdit). `waiting`
    // runs once if the load must wait for another program that holds the
    // file; `shown` gets the tags unless the load was dropped.
    static void load(QObject* asker, const QString& path, bool readV1, bool readV2, std::function<void()> waiting,
                     std::function<void(const TagLoad&)> shown, Tell tell);
    // Drops the asker's loads still out.
    static void dropLoads(QObject* asker);
    // The asker goes (its window has closed), as at its deletion: nothing
    // more reaches it from now on, what it asked that has not taken its file
    // is given up, and the ends it is owed go to the teller.
    static void leave(QObject* asker);
    // Where the end of a request goes once its asker has gone, on context's
    // thread (the program shows it as a box of its own), with the recovery
    // notices it took; none (tests) drops it. Cleared as context goes.
    static void setTeller(QObject* context, std::function<void(const Report&)> tell);

    // One Apply of the editor (TagEditJob). `waitingForFile` gets true when
    // it begins to wait for another program that holds the file, false once
    // it has the file after such a wait; `done` gets its result, Cancelled
    // when it was given up. Once the asker has gone, `whenGone` says what
    // the result (unless given up) tells the teller.
    static TicketPtr apply(QObject* asker, TagEditRequest request, std::function<void(bool waiting)> waitingForFile,
                           std::function<void(const TagEditResult&)> done, Tell tell,
                           std::function<Report(const TagEditResult&)> whenGone = {});

    // Writes the tags of v1 and v2 (either may be null; both bound to one
    // file) as one change (tagio::updateTags), whoever asked it; `done` gets
    // the failure, or Number 0.
    static void write(QObject* asker, std::shared_ptr<cMP3ID3v1> v1, std::shared_ptr<cMP3ID3v2> v2,
                      std::function<void(const TagError&)> done, Tell tell);

    // Rolls back what killed writes left half done (tagio::recoverPendingWrites);
    // `done` gets what could not be put right, none included.
    static void recover(QObject* asker, std::function<void(const QStringList& notices)> done);

    // What the quit waits for, as it is when asked: the files being written,
    // the files a roll-back puts right (what a write cut short left), and
    // whether a write or a roll-back is out at all, named or not (one that
    // has not named its file yet: an Apply still waiting for its turn or its
    // file, the start's look for cut writes).
    struct UnderWay {
        QStringList writes;
        QStringList rollBacks;
        bool write = false;
        bool rollBack = false;
        bool empty() const { return !write && !rollBack && writes.isEmpty() && rollBacks.isEmpty(); }
    };

    // Drops every load still out, then waits until every write and roll-back
    // asked so far has ended (and posted what it had for its asker), a load's
    // roll-back of its file included: at most limitMs, and at most stallMs
    // (0: no such bound) in a row in which none of them wrote anything (a
    // drive that stopped answering); stalled then says so. Events are
    // processed meanwhile so that windows paint and take what is posted to
    // them, but not the user's input: nothing new starts while it waits.
    // Once it has waited noticeAfterMs, tell() gets what it waits for, once.
    // True when nothing is left.
    static bool finish(int limitMs, int noticeAfterMs, const std::function<void(const UnderWay&)>& tell,
                       int stallMs = 0, bool* stalled = nullptr);
    // What finish would wait for now.
    static UnderWay underWay();

    // For tests: the requests asked and not yet ended. One that has ended
    // has posted what it had for its asker.
    static int requestsOut();
    // For tests: runs on a request's thread before it touches its file.
    static void setFileHook(std::function<void()> hook);
    // For tests: runs on a load's thread after each read of it, before the
    // check that no write came in between.
    static void setReadHook(std::function<void()> hook);
    // For tests: the loads waiting for the writes asked before them to end.
    static int loadsWaitingForWrites();
};
