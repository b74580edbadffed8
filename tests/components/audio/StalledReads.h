#pragma once
// Makes audio work stall, as on a dead mount or drive: the code behind a test
// hook (every audio open by default, or the start of every job's worker)
// waits on a pipe nobody writes to, until this object goes. Such a wait on
// the window's thread would freeze the window: it is counted instead, and
// goes on. A read stalled past the gates' deadline goes on and fails the
// test.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "components/audio/AudioSource.h"
#include "tests/support/GateDeadline.h"

class StalledReads {
public:
    using HookSetter = void (*)(std::function<void()>);

    // `what` names the held work in a failure; by default it follows the hook.
    explicit StalledReads(HookSetter setHook = kvaudio::setSourceOpenHook, const char* what = nullptr)
        : m_setHook(setHook),
          m_s(std::make_shared<State>(what ? what
                                           : setHook == kvaudio::setSourceOpenHook ? "an audio file's open"
                                                                                   : "a worker's start"))
    {
        stall();
    }
    ~StalledReads()
    {
        letThrough();
        // Let the stalled reads go their way; they report to nobody by now.
        m_s->gone = true;
        for (int i = 0; i < 64; ++i)
            releaseOne();
        QTest::qWait(100);
        m_s->deadline.report();
    }
    StalledReads(const StalledReads&) = delete;
    StalledReads& operator=(const StalledReads&) = delete;

    bool ready() const { return m_s->fds[0] >= 0; }
    // What starts from now on stalls again / goes through.
    void stall()
    {
        // The hook may still run after this object is gone (a copy of it is
        // taken before each read): it keeps its state alive.
        m_setHook([s = m_s] {
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
                ++s->onWindowThread;
                return;
            }
            ++s->stalled;
            ++s->waiting;
            s->waitForRelease();
            --s->waiting;
        });
    }
    void letThrough() { m_setHook({}); }
    // Lets one read that stalls now (or the next one to stall) go on.
    void releaseOne() { [[maybe_unused]] const ssize_t n = ::write(m_s->fds[1], "x", 1); }

    // Runs act, which waits for a read in a local loop, while a window timer
    // ticks; once a read has stalled and `ticks` ticks came through it,
    // onHeld runs (by default the read goes on). Returns the ticks counted
    // while a read was held: fewer than `ticks` means the window froze.
    int whileHeld(const std::function<void()>& act, const std::function<void()>& onHeld = {}, int ticks = 5)
    {
        int held = 0;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (stalled() == 0 || ++held != ticks)
                return;
            if (onHeld) {
                onHeld();
            } else {
                letThrough();
                releaseOne();
            }
        });
        ticker.start();
        act();
        m_s->deadline.report();
        return held;
    }

    int stalled() const { return m_s->stalled; }
    // Stalled reads that are still waiting now: the gate is shut for them.
    int waiting() const { return m_s->waiting; }
    int onWindowThread() const { return m_s->onWindowThread; }

    // Runs call on this thread. A call that waits for a stalled read would
    // never return: should it still run after rescueAfterMs, the stalled
    // reads are let go so that it does, and true says so. The test then
    // fails instead of hanging, however slow the machine is.
    bool callWaitedForThem(const std::function<void()>& call, int rescueAfterMs = 20000)
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool returned = false;
        std::atomic<bool> rescued{false};
        std::thread rescuer([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (wake.wait_for(lock, std::chrono::milliseconds(rescueAfterMs), [&] { return returned; }))
                return;
            rescued = true;
            for (int i = 0; i < 64; ++i)
                releaseOne();
        });
        call();
        {
            std::lock_guard<std::mutex> lock(mutex);
            returned = true;
        }
        wake.notify_all();
        rescuer.join();
        m_s->deadline.report();
        return rescued;
    }

private:
    struct State {
        explicit State(const char* what) : what(what)
        {
            if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
                fds[0] = fds[1] = -1;
        }
        ~State()
        {
            ::close(fds[1]);
            ::close(fds[0]);
        }
        // Until a byte comes down the pipe (one byte, one read), the gate
        // goes, or the deadline passes.
        void waitForRelease()
        {
            const auto until = testenv::GateDeadline::deadlineFromNow();
            for (;;) {
                char c;
                if (gone || deadline.givenUp() || ::read(fds[0], &c, 1) == 1)
                    return;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    deadline.expire(std::string("StalledReads: ") + what + " stalled at the gate was not let go within "
                                    + testenv::GateDeadline::seconds()
                                    + ": what waits for it (a window's wait, a call) never gave up on it");
                    return;
                }
                pollfd p{fds[0], POLLIN, 0};
                ::poll(&p, 1, int(std::min<long long>(left.count(), 100)));
            }
        }

        const char* const what;
        int fds[2] = {-1, -1};
        std::atomic<bool> gone{false};
        std::atomic<int> stalled{0};
        std::atomic<int> waiting{0};
        std::atomic<int> onWindowThread{0};
        testenv::GateDeadline deadline;
    };
    HookSetter m_setHook;
    std::shared_ptr<State> m_s;
};
