#pragma once
// How long a test's gate may hold work. Held past it, the gate lets the work
// go and fails the test, naming what it held: code that waits for held work
// without end (a window's wait never stopped, a call that waits for a hung
// read) then fails its test instead of hanging until the test runner kills
// it. Once a gate of a test has given up, no gate of that test holds any
// more, so the test ends as fast as its code lets it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace testenv {

// Far past any hold a test needs, on a loaded machine under the sanitizers,
// and well inside the test runner's limit.
inline constexpr std::chrono::milliseconds kGateDeadline{30000};

class GateDeadline {
public:
    // Made on the test's thread, with the gate.
    GateDeadline() : m_test(::testing::UnitTest::GetInstance()->current_test_info()) {}
    GateDeadline(const GateDeadline&) = delete;
    GateDeadline& operator=(const GateDeadline&) = delete;

    // A gate of this test gave up: nothing is held any more.
    bool givenUp() const { return m_test && givenUpIn() == m_test; }

    // On the held worker, once its hold passed the deadline: remembers why,
    // says so at once (the test's thread may be stuck until the work goes),
    // and opens every gate of this test.
    void expire(const std::string& what)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_what.empty())
                m_what = what;
        }
        givenUpIn() = m_test;
        std::fprintf(stderr, "gate deadline: %s\n", what.c_str());
        std::fflush(stderr);
    }

    // On the test's thread: fails the test with what was held past the
    // deadline, once.
    void report()
    {
        std::string what;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_reported || m_what.empty())
                return;
            m_reported = true;
            what = m_what;
        }
        ADD_FAILURE() << what;
    }

    // The moment a hold that starts now ends.
    static std::chrono::steady_clock::time_point deadlineFromNow()
    {
        return std::chrono::steady_clock::now() + kGateDeadline;
    }
    static std::string seconds() { return std::to_string(kGateDeadline.count() / 1000) + " s"; }

    // Each test (each repeat of it too) starts with gates that hold.
    static void startOfTest() { givenUpIn() = nullptr; }

private:
    static std::atomic<const ::testing::TestInfo*>& givenUpIn()
    {
        static std::atomic<const ::testing::TestInfo*> test{nullptr};
        return test;
    }

    const ::testing::TestInfo* const m_test;
    std::mutex m_mutex;
    std::string m_what;
    bool m_reported = false;
};

} // namespace testenv
