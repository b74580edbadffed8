#pragma once
// Work on a drive away from the window's thread: a look at its disc, a tray
// moved, a stale file cleared. Each drive (a device, or the file an image or
// stdio writer stands for) has a queue of its own, run in order on a thread
// of its own while it holds work, so a drive or a share that stops answering
// holds only its own queue: what is asked of it later waits behind, never the
// window. A look asked while the same look at that drive is queued or under
// way shares it, so a silent drive gathers no threads however often it is
// asked. A window waits for a task at most the answer bound, counted from the
// moment the task was asked (a task asked that long ago and still silent is
// not waited for at all), and on the way out at most what is left of
// kLeftWorkWaitMs. Work left behind owns what it uses (copies, shared state)
// and ends on its own, or with the program, which never waits for it.
#include <QString>
#include <functional>
#include <memory>

class QEventLoop;
class QObject;

namespace drivework {

// How long a window waits for a drive to answer, from the moment it asked:
// a drive that spins up answers within it, a device or a share that stopped
// does not. Tests shorten or lengthen it.
int AnswerBoundMs();
void SetAnswerBoundMs(int ms);
// What a drive that has not answered within the bound is said to be.
QString NotAnsweringText();
// What a drive whose burn was let go, as it did not stop, is said to be.
QString UnsettledText();
// A burn let go may still hold its drive: whichever window asks next, the
// drive is asked nothing until the program ends.
void MarkUnsettled(const QString& drive);
bool IsUnsettled(const QString& drive);
// As after a new start: for tests, each of which stands for one.
void ForgetUnsettled();

// On the way out, the waits that are left before their work has ended wait
// for it at most this long in all, counted from the first.
constexpr int kLeftWorkWaitMs = 2000;

class Task;

// Queues work on the drive's thread.
std::shared_ptr<Task> Queue(const QString& drive, std::function<void()> work);
// Runs work on a thread of its own.
std::shared_ptr<Task> Start(std::function<void()> work);
bool Ended(const std::shared_ptr<Task>& task);
// done runs on receiver's thread, queued, once the task has ended, unless the
// receiver has gone by then.
void WhenEnded(const std::shared_ptr<Task>& task, QObject* receiver, std::function<void()> done);

namespace detail {
std::shared_ptr<Task> ShareLook(const QString& drive, const QString& what, std::shared_ptr<void>* result,
                                const std::function<std::function<void()>(const std::shared_ptr<void>&)>& makeWork);
}

// A look at a drive; its result is read once its task has ended.
template <class T>
struct Look {
    std::shared_ptr<Task> task;
    std::shared_ptr<const T> result;
};
// Queues look() on the drive's thread, or shares the look named `what` that
// is queued or under way there (`what` names one kind of result).
template <class T>
Look<T> LookAt(const QString& drive, const QString& what, std::function<T()> look)
{
    std::shared_ptr<void> result = std::make_shared<T>();
    auto task = detail::ShareLook(drive, what, &result, [&look](const std::shared_ptr<void>& r) {
        return std::function<void()>([out = std::static_pointer_cast<T>(r), look = std::move(look)] { *out = look(); });
    });
    return {task, std::static_pointer_cast<const T>(result)};
}

// A window's wait for a task, in a local event loop: the window paints and
// runs its timers, and takes clicks and keys only when asked to (its owner
// must then expect anything meanwhile). A task that ends at once is waited
// for without the loop.
class Wait {
public:
    Wait();
    // Ends a wait under way (its owner may go while it waits).
    ~Wait();
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    // True once the task has ended. False when the bound has passed
    // (boundMs from the task's asking; 0 for none) or stop() came. On the
    // way out, `left` runs first, to stop work that can be stopped, and the
    // call waits for the task what is left of kLeftWorkWaitMs.
    bool run(const std::shared_ptr<Task>& task, int boundMs, bool userInput = false,
             const std::function<void()>& left = {});
    void stop();

private:
    QEventLoop* m_loop = nullptr;
    std::shared_ptr<bool> m_alive;
};

inline bool WaitFor(const std::shared_ptr<Task>& task, int boundMs, bool userInput = false,
                    const std::function<void()>& left = {})
{
    Wait wait;
    return wait.run(task, boundMs, userInput, left);
}

} // namespace drivework

// Runs `work` on a thread of its own and waits for it without a bound
// (drivework::Wait), returning true once it has ended; on the way out, work
// not ended is left as there, and the call returns false. So the work owns
// what it uses, never the caller's stack, and its results are read only when
// the call returned true.
bool RunOffThread(std::function<void()> work, bool userInput = false, const std::function<void()>& left = {});
using drivework::kLeftWorkWaitMs;
