#include "components/disc/DriveWork.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/WayOut.h"

namespace drivework {

using Clock = std::chrono::steady_clock;

class Task {
public:
    const Clock::time_point askedAt = Clock::now();
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::vector<std::function<void()>> onEnd;

    void finish()
    {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            calls.swap(onEnd);
        }
        cv.notify_all();
        for (auto& call : calls)
            call();
    }
    // Runs call on the task's thread when it ends; at once when it has.
    void whenEnded(std::function<void()> call)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!done) {
                onEnd.push_back(std::move(call));
                return;
            }
        }
        call();
    }
};

namespace {

// A drive is told to answer within five seconds: a disc spinning up takes
// two or three, a file on a share that answers at all takes milliseconds.
int g_answerBoundMs = 5000;

struct DriveQueue {
    std::deque<std::pair<std::shared_ptr<Task>, std::function<void()>>> work;
    bool running = false;
    // The looks queued or under way, by what they look at, with their results.
    std::map<QString, std::pair<std::shared_ptr<Task>, std::shared_ptr<void>>> looks;
};

struct Drives {
    std::mutex mutex;
    std::map<QString, DriveQueue> queues;
};

// Never destroyed: a drive's thread left behind may come back at the end of the program.
Drives& drives()
{
    static Drives* d = new Drives;
    return *d;
}

void runQueue(const QString& drive)
{
    Drives& d = drives();
    std::unique_lock<std::mutex> lock(d.mutex);
    for (;;) {
        DriveQueue& q = d.queues[drive];
        if (q.work.empty()) {
            q.running = false;
            if (q.looks.empty())
                d.queues.erase(drive);
            return;
        }
        auto [task, work] = std::move(q.work.front());
        q.work.pop_front();
        lock.unlock();
        work();
        work = nullptr;
        lock.lock();
        // An ended look is shared no more: the next ask looks afresh.
        auto& looks = d.queues[drive].looks;
        for (auto it = looks.begin(); it != looks.end(); ++it) {
            if (it->second.first == task) {
                looks.erase(it);
                break;
            }
        }
        lock.unlock();
        task->finish();
        lock.lock();
    }
}

// Under the drives' lock.
std::shared_ptr<Task> queueLocked(Drives& d, const QString& drive, std::function<void()> work)
{
    auto task = std::make_shared<Task>();
    DriveQueue& q = d.queues[drive];
    q.work.emplace_back(task, std::move(work));
    if (!q.running) {
        q.running = true;
        std::thread([drive] { runQueue(drive); }).detach();
    }
    return task;
}

// The end of the way out's waits for work they left, shared by them all:
// several in a row (a window's load that looks at a drive that stopped
// answering again and again) wait kLeftWorkWaitMs in all.
std::optional<Clock::time_point>& leftUntil()
{
    static std::optional<Clock::time_point> until;
    return until;
}

} // namespace

int AnswerBoundMs() { return g_answerBoundMs; }

void SetAnswerBoundMs(int ms) { g_answerBoundMs = std::max(0, ms); }

QString NotAnsweringText() { return QStringLiteral("The drive does not answer."); }

QString UnsettledText() { return QStringLiteral("The last burn did not stop; the disc's state is not known."); }

namespace {
std::mutex g_unsettledLock;
std::set<QString>& unsettled()
{
    static auto* drives = new std::set<QString>;
    return *drives;
}
} // namespace

void MarkUnsettled(const QString& drive)
{
    std::lock_guard<std::mutex> lock(g_unsettledLock);
    unsettled().insert(drive);
}

bool IsUnsettled(const QString& drive)
{
    std::lock_guard<std::mutex> lock(g_unsettledLock);
    return unsettled().count(drive) > 0;
}

void ForgetUnsettled()
{
    std::lock_guard<std::mutex> lock(g_unsettledLock);
    unsettled().clear();
}

std::shared_ptr<Task> Queue(const QString& drive, std::function<void()> work)
{
    Drives& d = drives();
    std::lock_guard<std::mutex> lock(d.mutex);
    return queueLocked(d, drive, std::move(work));
}

std::shared_ptr<Task> Start(std::function<void()> work)
{
    auto task = std::make_shared<Task>();
    std::thread([task, work = std::move(work)]() mutable {
        work();
        work = nullptr;
        task->finish();
    }).detach();
    return task;
}

bool Ended(const std::shared_ptr<Task>& task)
{
    std::lock_guard<std::mutex> lock(task->mutex);
    return task->done;
}

void WhenEnded(const std::shared_ptr<Task>& task, QObject* receiver, std::function<void()> done)
{
    QPointer<QObject> to(receiver);
    // Sent to the application, not the receiver: the receiver may go while
    // the drive's thread sends, and is looked at on its own thread only.
    task->whenEnded([to, done = std::move(done)] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [to, done] {
                    if (to)
                        done();
                },
                Qt::QueuedConnection);
    });
}

namespace detail {

std::shared_ptr<Task> ShareLook(const QString& drive, const QString& what, std::shared_ptr<void>* result,
                                const std::function<std::function<void()>(const std::shared_ptr<void>&)>& makeWork)
{
    Drives& d = drives();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto& looks = d.queues[drive].looks;
    if (const auto it = looks.find(what); it != looks.end()) {
        *result = it->second.second;
        return it->second.first;
    }
    auto task = queueLocked(d, drive, makeWork(*result));
    d.queues[drive].looks[what] = {task, *result};
    return task;
}

} // namespace detail

Wait::Wait() : m_alive(std::make_shared<bool>(true)) {}

Wait::~Wait()
{
    *m_alive = false;
    stop();
}

void Wait::stop()
{
    if (m_loop)
        m_loop->quit();
}

bool Wait::run(const std::shared_ptr<Task>& task, int boundMs, bool userInput, const std::function<void()>& left)
{
    if (!platform::onWayOut())
        leftUntil().reset();
    {
        // A look at a file that answers takes a fraction of this.
        std::unique_lock<std::mutex> lock(task->mutex);
        if (task->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return task->done; }))
            return true;
    }
    std::optional<Clock::time_point> boundAt;
    if (boundMs > 0) {
        boundAt = task->askedAt + std::chrono::milliseconds(boundMs);
        if (Clock::now() >= *boundAt)
            return Ended(task);
    }

    // What the task's end and this wait share: the task may outlive it.
    struct Waiter {
        std::mutex mutex;
        QEventLoop* loop = nullptr; // cleared under the mutex before the loop goes
    };
    const auto waiter = std::make_shared<Waiter>();
    QEventLoop loop;
    waiter->loop = &loop;
    task->whenEnded([waiter] {
        std::lock_guard<std::mutex> lock(waiter->mutex);
        if (waiter->loop)
            QMetaObject::invokeMethod(waiter->loop, "quit", Qt::QueuedConnection);
    });
    QTimer bound;
    if (boundAt) {
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(*boundAt - Clock::now());
        bound.start(std::max<int>(1, int(rest.count())));
    }
    const std::shared_ptr<bool> alive = m_alive;
    QEventLoop* outer = m_loop;
    m_loop = &loop;
    if (!Ended(task))
        loop.exec(userInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    if (*alive)
        m_loop = outer;
    {
        std::lock_guard<std::mutex> lock(waiter->mutex);
        waiter->loop = nullptr;
    }
    if (Ended(task))
        return true;
    // The bound, or stop().
    if (!platform::onWayOut() || (boundAt && Clock::now() >= *boundAt))
        return false;
    if (left)
        left();
    if (!leftUntil())
        leftUntil() = Clock::now() + std::chrono::milliseconds(kLeftWorkWaitMs);
    std::unique_lock<std::mutex> lock(task->mutex);
    return task->cv.wait_until(lock, *leftUntil(), [&] { return task->done; });
}

} // namespace drivework

bool RunOffThread(std::function<void()> work, bool userInput, const std::function<void()>& left)
{
    return drivework::WaitFor(drivework::Start(std::move(work)), 0, userInput, left);
}
