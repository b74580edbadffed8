#include "tags/TagWorker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/MessageBox.h"
#include "tags/write/TagKept.h"
#include "tags/write/TagRecovery.h"
#include "tags/TagUpdate.h"
#include "tags/io/TagFileIo.h"
#include "tags/io/TagWriteLock.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"

namespace {

using Ticket = TagWorker::Ticket;
using TicketPtr = TagWorker::TicketPtr;
using Report = TagWorker::Report;

// An end posted to its asker and not yet taken there: what the teller says
// of it instead should the asker go first.
struct PendingEnd {
    QStringList notices;
    std::optional<Report> whenGone;
};
using PendingPtr = std::shared_ptr<PendingEnd>;

// Whom a request reports to, while it is there.
struct Asker {
    QObject* object = nullptr;
    bool gone = false; // under the worker's mutex, as the rest
    std::weak_ptr<Ticket> lastLoad;
    std::vector<std::weak_ptr<Ticket>> tickets;
    std::vector<PendingPtr> pending;
};
using AskerPtr = std::shared_ptr<Asker>;

// What a request does to files: a load only reads (the roll-back of its own
// file aside, which its recovery names as such); the others write.
enum class Kind { Load, Write, RollBack };

struct Request {
    AskerPtr asker;
    TicketPtr ticket;
    Kind kind = Kind::Write;
    std::function<void(const Request&)> run;
};

struct Worker {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable ended;
    // The writes and roll-backs, in the order asked, for the one thread.
    std::deque<Request> queue;
    // Every request asked and not ended, loads included; and by kind the
    // writes and roll-backs, queued or running, which the quit waits for.
    int out = 0;
    int writesOut = 0;
    int rollBacksOut = 0;
    // The writes and roll-backs asked, and ended, so far: they end in the
    // order asked, so a load waits for the count ended to reach the count
    // asked before it.
    quint64 writesAsked = 0;
    quint64 writesEnded = 0;
    int loadsWaiting = 0;
    // Every load still out, for the quit to drop.
    std::vector<std::weak_ptr<Ticket>> loads;
    bool started = false;
    std::unordered_map<QObject*, AskerPtr> askers;
    std::function<void()> fileHook;
    std::function<void()> readHook;
    // Where the ends owed to askers gone are told.
    QObject* tellerContext = nullptr;
    std::function<void(const Report&)> teller;
    QMetaObject::Connection tellerGone;
};

Worker& worker()
{
    static auto* w = new Worker; // never destroyed: its threads may outlive main
    return *w;
}

void runHook(std::function<void()> Worker::*which)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(worker().mutex);
        hook = worker().*which;
    }
    if (hook)
        hook();
}

// The request has ended and posted what it had.
void ended(Kind kind)
{
    Worker& w = worker();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        --w.out;
        if (kind == Kind::Write)
            --w.writesOut;
        else if (kind == Kind::RollBack)
            --w.rollBacksOut;
        if (kind != Kind::Load)
            ++w.writesEnded;
    }
    w.ended.notify_all();
}

void loop()
{
    Worker& w = worker();
    for (;;) {
        Request r;
        {
            std::unique_lock<std::mutex> lock(w.mutex);
            w.work.wait(lock, [&] { return !w.queue.empty(); });
            r = std::move(w.queue.front());
            w.queue.pop_front();
        }
        r.run(r);
        const Kind kind = r.kind;
        r = {};
        ended(kind);
    }
}

// A load, on a thread of its own: once the writes and roll-backs asked
// before it have ended, unless it is dropped first. Nobody joins the thread:
// a read that never returns keeps it, and it ends with the process.
void runLoad(Request r, quint64 writesBefore)
{
    Worker& w = worker();
    {
        std::unique_lock<std::mutex> lock(w.mutex);
        ++w.loadsWaiting;
        // A drop does not wake the wait: it looks again now and then.
        while (w.writesEnded < writesBefore && !r.ticket->cancelled())
            w.ended.wait_for(lock, std::chrono::milliseconds(20));
        --w.loadsWaiting;
    }
    r.run(r);
    r = {};
    ended(Kind::Load);
}

// What the teller says of an end whose asker went: the recovery notices it
// took, then the end itself.
std::vector<Report> reportsOf(const PendingEnd& end)
{
    std::vector<Report> out;
    for (const QString& notice : end.notices)
        out.push_back(Report{notice, vbExclamation, QString()});
    if (end.whenGone)
        out.push_back(*end.whenGone);
    return out;
}

// Hands reports to the teller, on its thread: queued, unless asked there and
// `queued` is false. None set, they go nowhere.
void tellGone(std::vector<Report> reports, bool queued)
{
    if (reports.empty())
        return;
    std::function<void(const Report&)> tell;
    {
        std::lock_guard<std::mutex> lock(worker().mutex);
        QObject* context = worker().tellerContext;
        if (!context || !worker().teller)
            return;
        tell = worker().teller;
        if (queued || QThread::currentThread() != context->thread()) {
            QMetaObject::invokeMethod(
                context,
                [tell = std::move(tell), reports = std::move(reports)] {
                    for (const Report& r : reports)
                        tell(r);
                },
                Qt::QueuedConnection);
            return;
        }
    }
    for (const Report& r : reports)
        tell(r);
}

// The asker gone: nothing more reaches it, what it asked that has not
// taken its file is given up, and the ends posted to it and not yet taken
// go to the teller (queued: this may run in the asker's destructor).
void forget(const AskerPtr& a)
{
    std::vector<TicketPtr> open;
    std::vector<PendingPtr> owed;
    {
        std::lock_guard<std::mutex> lock(worker().mutex);
        a->gone = true;
        if (const auto it = worker().askers.find(a->object); it != worker().askers.end() && it->second == a)
            worker().askers.erase(it);
        for (const auto& t : a->tickets)
            if (TicketPtr ticket = t.lock())
                open.push_back(std::move(ticket));
        a->tickets.clear();
        owed.swap(a->pending);
    }
    for (const TicketPtr& t : open)
        t->cancel();
    for (const PendingPtr& end : owed)
        tellGone(reportsOf(*end), true);
}

bool goneAlready(const AskerPtr& a)
{
    std::lock_guard<std::mutex> lock(worker().mutex);
    return a->gone;
}

AskerPtr askerOf(QObject* object)
{
    if (!object)
        return nullptr;
    Worker& w = worker();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (const auto it = w.askers.find(object); it != w.askers.end())
            return it->second;
    }
    auto a = std::make_shared<Asker>();
    a->object = object;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.askers.emplace(object, a);
    }
    // Run as the asker is destroyed, on its thread, before its posted events go.
    QObject::connect(object, &QObject::destroyed, [a] { forget(a); });
    return a;
}

// Queues the request; its asker learns of it through the ticket.
TicketPtr enqueue(QObject* object, std::function<void(const Request&)> run, Kind kind)
{
    Request r;
    r.asker = askerOf(object);
    r.ticket = std::make_shared<Ticket>();
    r.kind = kind;
    r.run = std::move(run);
    TicketPtr ticket = r.ticket;
    TicketPtr older;
    Worker& w = worker();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (r.asker) {
            auto& tickets = r.asker->tickets;
            std::erase_if(tickets, [](const std::weak_ptr<Ticket>& t) { return t.expired(); });
            tickets.push_back(ticket);
            if (kind == Kind::Load) {
                older = r.asker->lastLoad.lock();
                r.asker->lastLoad = ticket;
            }
        }
        ++w.out;
        if (kind == Kind::Load) {
            std::erase_if(w.loads, [](const std::weak_ptr<Ticket>& t) { return t.expired(); });
            w.loads.push_back(ticket);
            std::thread(runLoad, std::move(r), w.writesAsked).detach();
        } else {
            ++(kind == Kind::Write ? w.writesOut : w.rollBacksOut);
            ++w.writesAsked;
            w.queue.push_back(std::move(r));
            if (!w.started) {
                w.started = true;
                std::thread(loop).detach();
            }
        }
    }
    if (older)
        older->cancel();
    if (kind != Kind::Load)
        w.work.notify_one();
    return ticket;
}

// Posts fn to the asker's thread while the asker is there, to run there
// unless the asker has gone meanwhile; without an asker, runs it here.
void post(const AskerPtr& a, std::function<void()> fn)
{
    if (!a) {
        fn();
        return;
    }
    std::lock_guard<std::mutex> lock(worker().mutex);
    if (!a->gone)
        QMetaObject::invokeMethod(
            a->object,
            [a, fn = std::move(fn)] {
                if (!goneAlready(a))
                    fn();
            },
            Qt::QueuedConnection);
}

// Posts the request's end as post() does, with what recovery could not put
// right: taken only where someone is there to be told (else it waits for
// the next taker), and only where `notices` asks for it. An asker gone
// before its end is taken there leaves it to the teller: `whenGone`, when
// the end has something to say then, and the notices taken.
void postResult(const Request& r, bool notices, std::function<void(const QStringList&)> end,
                std::optional<Report> whenGone = {})
{
    if (!r.asker) {
        end(notices ? tagio::takeRecoveryNotices() : QStringList());
        return;
    }
    const AskerPtr& a = r.asker;
    {
        std::lock_guard<std::mutex> lock(worker().mutex);
        if (!a->gone) {
            auto pending = std::make_shared<PendingEnd>();
            if (notices)
                pending->notices = tagio::takeRecoveryNotices();
            pending->whenGone = std::move(whenGone);
            a->pending.push_back(pending);
            QMetaObject::invokeMethod(
                a->object,
                [a, pending, end = std::move(end)] {
                    {
                        // Gone meanwhile, the asker left it to the teller.
                        std::lock_guard<std::mutex> lock(worker().mutex);
                        const auto it = std::find(a->pending.begin(), a->pending.end(), pending);
                        if (it == a->pending.end())
                            return;
                        a->pending.erase(it);
                    }
                    end(pending->notices);
                },
                Qt::QueuedConnection);
            return;
        }
    }
    if (whenGone)
        tellGone({*whenGone}, true);
}

// The same for a result that comes after them: tell gets the notices first.
void postEnd(const Request& r, const TagWorker::Tell& tell, std::function<void()> fn,
             std::optional<Report> whenGone = {})
{
    postResult(
        r, bool(tell),
        [tell, fn = std::move(fn)](const QStringList& notices) {
            if (!notices.isEmpty())
                tell(notices);
            if (fn)
                fn();
        },
        std::move(whenGone));
}

} // namespace

void TagWorker::load(QObject* asker, const QString& path, bool readV1, bool readV2, std::function<void()> waiting,
                     std::function<void(const TagLoad&)> shown, Tell tell)
{
    auto run = [=](const Request& r) {
        const TicketPtr& t = r.ticket;
        if (t->cancelled())
            return;
        runHook(&Worker::fileHook);
        if (t->cancelled())
            return;
        const auto abandoned = [t] { return t->cancelled(); };
        // A wait for another program that holds the file is named in the window.
        const auto onWaiting = [&] {
            t->m_waited = true;
            post(r.asker, [t, waiting] {
                if (!t->cancelled() && waiting)
                    waiting();
            });
        };
        const TagLoad loaded =
            LoadTagsForEdit(path, readV1, readV2, abandoned, [] { runHook(&Worker::readHook); }, onWaiting);
        postEnd(r, tell, [t, loaded, shown] {
            // Dropped meanwhile: a newer load, or none, is what the asker waits for.
            if (!loaded.abandoned && !t->cancelled() && shown)
                shown(loaded);
        });
    };
    enqueue(asker, std::move(run), Kind::Load);
}

void TagWorker::leave(QObject* asker)
{
    AskerPtr a;
    {
        std::lock_guard<std::mutex> lock(worker().mutex);
        if (const auto it = worker().askers.find(asker); it != worker().askers.end())
            a = it->second;
    }
    if (a)
        forget(a);
}

void TagWorker::setTeller(QObject* context, std::function<void(const Report&)> tell)
{
    Worker& w = worker();
    QMetaObject::Connection earlier;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        earlier = std::exchange(w.tellerGone, {});
        w.tellerContext = context;
        w.teller = context ? std::move(tell) : nullptr;
    }
    QObject::disconnect(earlier);
    if (!context)
        return;
    const QMetaObject::Connection gone = QObject::connect(context, &QObject::destroyed, [context] {
        std::lock_guard<std::mutex> lock(worker().mutex);
        if (worker().tellerContext != context)
            return;
        worker().tellerContext = nullptr;
        worker().teller = nullptr;
    });
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.tellerContext == context)
        w.tellerGone = gone;
}

void TagWorker::dropLoads(QObject* asker)
{
    TicketPtr last;
    {
        std::lock_guard<std::mutex> lock(worker().mutex);
        if (const auto it = worker().askers.find(asker); it != worker().askers.end())
            last = it->second->lastLoad.lock();
    }
    if (last)
        last->cancel();
}

TagWorker::TicketPtr TagWorker::apply(QObject* asker, TagEditRequest request,
                                      std::function<void(bool waiting)> waitingForFile,
                                      std::function<void(const TagEditResult&)> done, Tell tell,
                                      std::function<Report(const TagEditResult&)> whenGone)
{
    auto run = [request = std::move(request), waitingForFile, done, tell, whenGone](const Request& r) {
        const TicketPtr& t = r.ticket;
        TagEditResult result;
        result.outcome = TagEditResult::Cancelled;
        if (!t->cancelled())
            runHook(&Worker::fileHook);
        if (!t->cancelled()) {
            // The wait for another program that holds the file is named in
            // the window until the job has the file.
            const auto progress = [&](TagEditJob::Step step) {
                if (step == TagEditJob::Step::Writing)
                    return;
                const bool waiting = step == TagEditJob::Step::WaitingForFile;
                if (waiting)
                    t->m_waited = true;
                else if (!t->m_waited)
                    return;
                post(r.asker, [waitingForFile, waiting] {
                    if (waitingForFile)
                        waitingForFile(waiting);
                });
            };
            result = TagEditJob(request).run(progress, &t->m_cancel);
        }
        // A write given up was said by the close that gave it up.
        std::optional<Report> gone;
        if (whenGone && result.outcome != TagEditResult::Cancelled)
            gone = whenGone(result);
        postEnd(
            r, tell,
            [done, result] {
                if (done)
                    done(result);
            },
            std::move(gone));
    };
    return enqueue(asker, std::move(run), Kind::Write);
}

void TagWorker::write(QObject* asker, std::shared_ptr<cMP3ID3v1> v1, std::shared_ptr<cMP3ID3v2> v2,
                      std::function<void(const TagError&)> done, Tell tell)
{
    enqueue(asker, [v1, v2, done, tell](const Request& r) {
        runHook(&Worker::fileHook);
        const TagError e = tagio::updateTags(v1.get(), v2.get());
        postEnd(r, tell, [done, e] {
            if (done)
                done(e);
        });
    }, Kind::Write);
}

void TagWorker::recover(QObject* asker, std::function<void(const QStringList& notices)> done)
{
    enqueue(asker, [done](const Request& r) {
        runHook(&Worker::fileHook);
        tagio::recoverPendingWrites();
        // What it could not put right is its result, none included.
        postResult(r, true, [done](const QStringList& notices) {
            if (done)
                done(notices);
        });
    }, Kind::RollBack);
}

TagWorker::UnderWay TagWorker::underWay()
{
    UnderWay u;
    u.writes = tagio::filesUnderWay(tagio::WriteUnderWay::Write);
    u.rollBacks = tagio::filesUnderWay(tagio::WriteUnderWay::RollBack);
    std::lock_guard<std::mutex> lock(worker().mutex);
    u.write = worker().writesOut > 0 || !u.writes.isEmpty();
    u.rollBack = worker().rollBacksOut > 0 || !u.rollBacks.isEmpty();
    return u;
}

bool TagWorker::finish(int limitMs, int noticeAfterMs, const std::function<void(const UnderWay&)>& tell, int stallMs,
                       bool* stalled)
{
    Worker& w = worker();
    if (stalled)
        *stalled = false;
    // Nothing reads for a program that quits.
    std::vector<TicketPtr> loads;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        for (const auto& t : w.loads)
            if (TicketPtr load = t.lock())
                loads.push_back(std::move(load));
    }
    for (const TicketPtr& load : loads)
        load->cancel();

    QElapsedTimer waited, still;
    waited.start();
    still.start();
    // What moves on: the steps of the writes, the bytes they read and write,
    // and the requests that end.
    const auto progress = [&w] { return tagio::stepsDone() + tagio::bytesMoved() + w.writesEnded; };
    quint64 seen = 0;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        seen = progress();
    }
    bool told = false;
    for (;;) {
        quint64 now = 0;
        {
            std::unique_lock<std::mutex> lock(w.mutex);
            // A load's roll-back of its file, on the load's thread, is named
            // only: it is waited for while it is.
            const auto none = [&] {
                return w.writesOut == 0 && w.rollBacksOut == 0 &&
                       tagio::filesUnderWay(tagio::WriteUnderWay::RollBack).isEmpty();
            };
            if (w.ended.wait_for(lock, std::chrono::milliseconds(20), none))
                return true;
            now = progress();
        }
        if (now != seen) {
            seen = now;
            still.restart();
        }
        if (!told && waited.elapsed() >= noticeAfterMs) {
            told = true;
            if (tell)
                tell(underWay());
        }
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (stallMs > 0 && still.elapsed() >= stallMs) {
            if (stalled)
                *stalled = true;
            return false;
        }
        if (waited.elapsed() >= limitMs)
            return false;
    }
}

int TagWorker::requestsOut()
{
    std::lock_guard<std::mutex> lock(worker().mutex);
    return worker().out;
}

void TagWorker::setFileHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(worker().mutex);
    worker().fileHook = std::move(hook);
}

void TagWorker::setReadHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(worker().mutex);
    worker().readHook = std::move(hook);
}

int TagWorker::loadsWaitingForWrites()
{
    std::lock_guard<std::mutex> lock(worker().mutex);
    return worker().loadsWaiting;
}
