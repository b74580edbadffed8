#include "lists/AnswerBound.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/WayOut.h"

namespace {

// A healthy file answers in milliseconds, and in well under a second from a
// cold disk or a network share under load; a file still silent after two
// seconds is on a share that stopped. The window takes no clicks or keys
// while it waits, so the wait is kept short: a file that only woke slowly (a
// disk spinning up) is there again at the next look.
int g_answerBoundMs = 2000;

qint64 steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// What the calls and the waiting window share; a call left to itself keeps it.
struct Calls {
    Calls(size_t n, const std::function<void(size_t)>& c)
        : call(c), count(n), takenAt(new std::atomic<qint64>[n]), done(new std::atomic<bool>[n])
    {
        for (size_t i = 0; i < n; ++i) {
            takenAt[i].store(0);
            done[i].store(false);
        }
    }
    const std::function<void(size_t)> call;
    const size_t count;
    std::unique_ptr<std::atomic<qint64>[]> takenAt; // when its call started (steady clock); 0 before
    std::unique_ptr<std::atomic<bool>[]> done;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable answered;
    size_t answers = 0; // under the mutex

    static void work(const std::shared_ptr<Calls>& c)
    {
        for (size_t i; (i = c->next.fetch_add(1)) < c->count;) {
            c->takenAt[i].store(std::max<qint64>(1, steadyNow()));
            c->call(i);
            {
                std::lock_guard<std::mutex> lock(c->mutex);
                c->done[i].store(true);
                ++c->answers;
            }
            c->answered.notify_all();
        }
    }
    static void startThread(const std::shared_ptr<Calls>& c)
    {
        std::thread([c] { work(c); }).detach();
    }
};

} // namespace

int ListFileAnswerBoundMs() { return g_answerBoundMs; }

void SetListFileAnswerBoundMs(int ms) { g_answerBoundMs = std::max(0, ms); }

std::optional<std::vector<bool>> AnsweredWithinBound(size_t count, const std::function<void(size_t)>& call)
{
    // A call made on the way out (its teardown's) is waited for as long as
    // the bound; a wait under way when the way out comes ends at once.
    const bool onWayOutAlready = platform::onWayOut();
    std::vector<bool> answered(count, false);
    if (count == 0)
        return answered;
    auto calls = std::make_shared<Calls>(count, call);
    const size_t threads = std::min<size_t>(count, size_t(std::clamp(QThread::idealThreadCount(), 1, 8)));
    for (size_t t = 0; t < threads; ++t)
        Calls::startThread(calls);

    const qint64 bound =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(g_answerBoundMs))
            .count();
    const size_t mostStuck = 2 * threads;
    size_t stuck = 0;
    std::vector<bool> settled(count, false);
    size_t left = count;
    QElapsedTimer sincePainted;
    sincePainted.start();
    for (;;) {
        size_t answers;
        {
            std::lock_guard<std::mutex> lock(calls->mutex);
            answers = calls->answers;
        }
        const qint64 now = steadyNow();
        for (size_t i = 0; i < count; ++i) {
            if (settled[i])
                continue;
            const qint64 taken = calls->takenAt[i].load();
            if (calls->done[i].load()) {
                answered[i] = true;
            } else if (taken != 0 && now - taken > bound) {
                // Its thread is left to the call; another takes up the rest.
                if (stuck++ < mostStuck)
                    Calls::startThread(calls);
            } else if (!(taken == 0 && stuck >= mostStuck)) {
                continue;
            }
            settled[i] = true;
            --left;
        }
        if (left == 0)
            return answered;
        if (!onWayOutAlready && platform::onWayOut())
            return std::nullopt;
        {
            std::unique_lock<std::mutex> lock(calls->mutex);
            calls->answered.wait_for(lock, std::chrono::milliseconds(4), [&] { return calls->answers != answers; });
        }
        if (sincePainted.elapsed() >= 8) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            sincePainted.restart();
        }
    }
}
