#pragma once
// Work held on another thread until the test opens the gate, the image of a
// data disc burn held at its first read of a file, and the reads of an image
// drive's disc. A hold past the
// gates' deadline lets the work go and fails the test, naming what it held.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <memory>

#include "components/disc/CdDrives.h"
#include "components/disc/DataDiscBurn.h"
#include "tests/support/GateDeadline.h"

class Gate {
public:
    // Made on the test's thread.
    explicit Gate(std::string what) : m_what(std::move(what)) {}
    ~Gate()
    {
        open();
        m_deadline.report();
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_opened = true;
        m_wake.notify_all();
    }
    // Called on the held thread: waits until the gate opens.
    void hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto until = testenv::GateDeadline::deadlineFromNow();
        // Another gate of this test that gave up wakes nobody here: look often.
        while (!m_opened && !m_deadline.givenUp()) {
            if (std::chrono::steady_clock::now() >= until) {
                m_timedOut = true;
                m_deadline.expire("Gate: " + m_what + " was not let go within " + testenv::GateDeadline::seconds());
                break;
            }
            m_wake.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    bool timedOut() const { return m_timedOut; }

private:
    const std::string m_what;
    testenv::GateDeadline m_deadline;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_opened = false;
    std::atomic<bool> m_timedOut{false};
};

// The image of a burn held at its first read of a file bigger than 1 MB
// until the test lets it go.
class HeldImage {
public:
    HeldImage()
    {
        m_previous = datadisc::setImageReadWatch([this](qint64, qint64 size) {
            if (size > 1024 * 1024 && !m_held.exchange(true))
                m_gate.hold();
        });
    }
    ~HeldImage()
    {
        letGo();
        datadisc::setImageReadWatch(m_previous);
    }
    HeldImage(const HeldImage&) = delete;
    HeldImage& operator=(const HeldImage&) = delete;

    void letGo() { m_gate.open(); }
    bool held() const { return m_held; }
    bool timedOut() const { return m_gate.timedOut(); }

private:
    Gate m_gate{"the image held at its first read of a file"};
    datadisc::ImageReadWatch m_previous;
    std::atomic<bool> m_held{false};
};

// The reads of an image drive's disc (named by its cue sheet) held until the
// test lets them go. A read on the window's thread is never held, only
// counted: the window would freeze at it.
class HeldDiscRead {
public:
    explicit HeldDiscRead(const QString& cue) : m_state(std::make_shared<State>(cue))
    {
        m_previous = cddrives::setDiscReadWatch([state = m_state](const QString& source) {
            if (source != state->cue)
                return;
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
                ++state->onWindowThread;
                return;
            }
            ++state->held;
            state->gate.hold();
        });
    }
    ~HeldDiscRead()
    {
        letGo();
        cddrives::setDiscReadWatch(m_previous);
    }
    HeldDiscRead(const HeldDiscRead&) = delete;
    HeldDiscRead& operator=(const HeldDiscRead&) = delete;

    void letGo() { m_state->gate.open(); }
    // Reads that came to the gate (on a worker).
    int held() const { return m_state->held; }
    int readsOnWindowThread() const { return m_state->onWindowThread; }

private:
    struct State {
        explicit State(QString c) : cue(std::move(c)) {}
        const QString cue;
        Gate gate{"a read of a disc"};
        std::atomic<int> held{0};
        std::atomic<int> onWindowThread{0};
    };
    std::shared_ptr<State> m_state;
    cddrives::DiscReadWatch m_previous;
};
