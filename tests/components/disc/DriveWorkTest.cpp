// Work on drives off the window's thread: each drive's queue in order and
// alone, a look shared while it is under way, the wait's bound counted from
// the asking, and the end told to a receiver that is still there.
#include <QObject>
#include <QScopeGuard>
#include <QTest>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

#include "components/disc/DriveWork.h"
#include "tests/components/disc/HeldGate.h"

namespace {

// A drive name of this test's own: queues outlive a test only while their work is held.
QString drive(const char* name)
{
    static std::atomic<int> made{0};
    return QStringLiteral("test-drive-%1-%2").arg(name).arg(made++);
}

TEST(DriveWork, EachDrivesWorkRunsInOrderAndADriveHeldHoldsNoOther)
{
    const QString held = drive("held"), other = drive("other");
    auto gate = std::make_shared<Gate>("the first work of a drive");
    auto order = std::make_shared<std::vector<int>>();
    auto mutex = std::make_shared<std::mutex>();
    auto note = [order, mutex](int n) {
        std::lock_guard<std::mutex> lock(*mutex);
        order->push_back(n);
    };
    const auto first = drivework::Queue(held, [gate, note] {
        gate->hold();
        note(1);
    });
    const auto second = drivework::Queue(held, [note] { note(2); });
    const auto elsewhere = drivework::Queue(other, [note] { note(3); });

    EXPECT_TRUE(drivework::WaitFor(elsewhere, 0)) << "another drive's work waited behind the held one";
    EXPECT_FALSE(drivework::Ended(second)) << "work ran before the work ahead of it ended";
    gate->open();
    EXPECT_TRUE(drivework::WaitFor(second, 0));
    EXPECT_TRUE(drivework::Ended(first));
    EXPECT_EQ(*order, std::vector<int>({3, 1, 2}));
    EXPECT_FALSE(gate->timedOut());
}

// A look asked while the same look at the drive is under way gets that look,
// one call for both; once it has ended, the next ask looks afresh. Another
// kind of look at the same drive is a look of its own, queued behind.
TEST(DriveWork, ALookUnderWayIsSharedAndAnEndedOneIsNot)
{
    const QString d = drive("look");
    auto gate = std::make_shared<Gate>("a look at the drive");
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto look = [gate, calls] {
        gate->hold();
        return ++*calls;
    };
    const auto a = drivework::LookAt<int>(d, "state", look);
    const auto b = drivework::LookAt<int>(d, "state", look);
    const auto other = drivework::LookAt<QString>(d, "other", [] { return QStringLiteral("other"); });
    EXPECT_EQ(a.task, b.task);
    EXPECT_EQ(a.result, b.result);
    EXPECT_NE(other.task, a.task);
    gate->open();
    ASSERT_TRUE(drivework::WaitFor(b.task, 0));
    ASSERT_TRUE(drivework::WaitFor(other.task, 0));
    EXPECT_EQ(*a.result, 1);
    EXPECT_EQ(*other.result, "other");

    const auto again = drivework::LookAt<int>(d, "state", look);
    ASSERT_TRUE(drivework::WaitFor(again.task, 0));
    EXPECT_NE(again.task, a.task);
    EXPECT_EQ(*again.result, 2);
    EXPECT_EQ(calls->load(), 2);
}

// The bound counts from the asking: a wait for a silent look gives up there,
// the window's loop running meanwhile, and a later wait for the same look,
// asked that long ago, gives up at once.
TEST(DriveWork, AWaitGivesUpAtTheBoundFromTheAskingAndOnceOnly)
{
    const int bound = drivework::AnswerBoundMs();
    const auto restore = qScopeGuard([bound] { drivework::SetAnswerBoundMs(bound); });
    drivework::SetAnswerBoundMs(300);
    const QString d = drive("silent");
    auto gate = std::make_shared<Gate>("a look that does not answer");
    // Timed from before the asking, as the bound is.
    QElapsedTimer first;
    first.start();
    const auto look = drivework::LookAt<int>(d, "state", [gate] {
        gate->hold();
        return 1;
    });
    int turns = 0;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
    turn.start(10);
    const bool answered = drivework::WaitFor(look.task, drivework::AnswerBoundMs());
    const qint64 firstMs = first.elapsed();
    turn.stop();
    const auto shared = drivework::LookAt<int>(d, "state", [] { return 2; });
    QElapsedTimer second;
    second.start();
    const bool answeredLater = drivework::WaitFor(shared.task, drivework::AnswerBoundMs());
    const qint64 secondMs = second.elapsed();
    gate->open();

    EXPECT_FALSE(answered);
    EXPECT_GE(firstMs, 290);
    EXPECT_GT(turns, 5) << "the loop did not run while the look was waited for";
    EXPECT_EQ(shared.task, look.task);
    EXPECT_FALSE(answeredLater);
    EXPECT_LT(secondMs, 150) << "a look already waited for to its bound was waited for again";
    ASSERT_TRUE(drivework::WaitFor(look.task, 0));
    EXPECT_EQ(*shared.result, 1);
}

// The end reaches the receiver on its own thread, queued; a receiver gone by
// then gets nothing.
TEST(DriveWork, TheEndIsToldToAReceiverStillThere)
{
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "the receiver gone" : "the receiver there");
        auto gate = std::make_shared<Gate>("work whose end is told");
        const auto task = drivework::Queue(drive("told"), [gate] { gate->hold(); });
        auto receiver = std::make_unique<QObject>();
        bool told = false;
        QThread* toldOn = nullptr;
        drivework::WhenEnded(task, receiver.get(), [&] {
            told = true;
            toldOn = QThread::currentThread();
        });
        // Told after it, in the order asked.
        QObject witness;
        bool witnessed = false;
        drivework::WhenEnded(task, &witness, [&] { witnessed = true; });
        if (gone)
            receiver.reset();
        gate->open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return witnessed; }, 30000));
        EXPECT_EQ(told, !gone);
        if (!gone)
            EXPECT_EQ(toldOn, QThread::currentThread());
    }
}

} // namespace
