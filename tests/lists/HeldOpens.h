#pragma once
// Chosen files on a share that stops answering: while an object of this class
// lives, every open of them, by any thread, waits in the kernel (a fanotify
// permission event left unanswered) until release(); or, made for Reads,
// every read of them after the first `letThrough`; or, made for
// OpensInFolder, every open of the folders given or of a file in them (one
// made there too), but one by the thread that made this object (the
// window's, which must never wait for a file: counted, and let through at
// once). Past the first `holdAtMost` held, the others are let through at
// once, counted. An open held past the gates' deadline goes on and fails the
// test. Needs CAP_SYS_ADMIN; ok() is false without it.
#include <QFile>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/fanotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/GateDeadline.h"

class HeldOpens {
public:
    enum class Held { Opens, Reads, OpensInFolder };
    explicit HeldOpens(const QStringList& paths, Held held = Held::Opens, int letThrough = 0,
                       int holdAtMost = std::numeric_limits<int>::max())
    {
        m_s->letThrough = letThrough;
        m_s->holdAtMost = holdAtMost;
        if (held == Held::OpensInFolder)
            m_s->windowThread = ::gettid();
        m_s->fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID,
                                  O_RDONLY | O_LARGEFILE);
        if (m_s->fd < 0)
            return;
        const uint64_t events = held == Held::Opens ? FAN_OPEN_PERM
                                : held == Held::Reads ? FAN_ACCESS_PERM
                                                      : FAN_OPEN_PERM | FAN_EVENT_ON_CHILD;
        for (const QString& p : paths)
            if (::fanotify_mark(m_s->fd, FAN_MARK_ADD, events, AT_FDCWD, QFile::encodeName(p).constData()) != 0)
                return;
        m_ok = true;
        m_holder = std::thread([s = m_s] { hold(*s); });
    }
    ~HeldOpens()
    {
        release();
        if (m_holder.joinable())
            m_holder.join();
        if (m_s->fd >= 0)
            ::close(m_s->fd);
        m_s->deadline.report();
    }
    HeldOpens(const HeldOpens&) = delete;
    HeldOpens& operator=(const HeldOpens&) = delete;

    bool ok() const { return m_ok; }
    // Opens (or reads) that came so far, past those let through (held, or
    // let through after release).
    int arrived() const { return m_s->arrived.load(); }
    // Opens let through at once past the first holdAtMost held.
    int passed() const { return m_s->passed.load(); }
    // Opens by the window's thread (OpensInFolder), let through at once.
    int onWindowThread() const { return m_s->onWindowThread.load(); }
    void release() { m_s->released.store(true); }
    bool released() const { return m_s->released.load(); }

private:
    struct State {
        int fd = -1;
        int letThrough = 0;
        int holdAtMost = 0;
        pid_t windowThread = 0; // its opens are let through
        std::atomic<int> arrived{0};
        std::atomic<int> passed{0};
        std::atomic<int> onWindowThread{0};
        std::atomic<bool> released{false};
        testenv::GateDeadline deadline;
    };

    static void answer(const State& s, int fd)
    {
        fanotify_response r{};
        r.fd = fd;
        r.response = FAN_ALLOW;
        (void)!::write(s.fd, &r, sizeof r);
        ::close(fd);
    }

    // Reads the opens as they come and answers none until release, or the
    // deadline; then lets every one through and stops.
    static void hold(State& s)
    {
        std::vector<int> held;
        const auto until = std::chrono::steady_clock::now() + testenv::kGateDeadline;
        for (;;) {
            pollfd p{s.fd, POLLIN, 0};
            ::poll(&p, 1, 20);
            alignas(fanotify_event_metadata) char buf[4096];
            ssize_t n;
            while ((n = ::read(s.fd, buf, sizeof buf)) > 0) {
                auto* m = reinterpret_cast<fanotify_event_metadata*>(buf);
                for (; FAN_EVENT_OK(m, n); m = FAN_EVENT_NEXT(m, n)) {
                    if (m->fd < 0)
                        continue;
                    if (s.letThrough > 0) {
                        --s.letThrough;
                        answer(s, m->fd);
                        continue;
                    }
                    if (s.windowThread != 0 && m->pid == s.windowThread) {
                        ++s.onWindowThread;
                        answer(s, m->fd);
                        continue;
                    }
                    if (s.arrived.load() >= s.holdAtMost) {
                        ++s.passed;
                        answer(s, m->fd);
                        continue;
                    }
                    ++s.arrived;
                    held.push_back(m->fd);
                }
            }
            if (!s.released.load() && !s.deadline.givenUp() && std::chrono::steady_clock::now() >= until) {
                s.deadline.expire("HeldOpens: an open held at the gate was not released within " +
                                  testenv::GateDeadline::seconds() +
                                  ": what waits for a file that does not answer never came back to the test");
                s.released.store(true);
            }
            if (s.released.load() || s.deadline.givenUp()) {
                for (int fd : held)
                    answer(s, fd);
                held.clear();
                // Opens still on their way are let through too.
                ::fanotify_mark(s.fd, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
                while ((n = ::read(s.fd, buf, sizeof buf)) > 0) {
                    auto* m = reinterpret_cast<fanotify_event_metadata*>(buf);
                    for (; FAN_EVENT_OK(m, n); m = FAN_EVENT_NEXT(m, n))
                        if (m->fd >= 0)
                            answer(s, m->fd);
                }
                return;
            }
        }
    }

    std::shared_ptr<State> m_s = std::make_shared<State>();
    bool m_ok = false;
    std::thread m_holder;
};
