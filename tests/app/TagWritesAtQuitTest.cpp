// Quitting lets the tag writes of the program under way end first: a write,
// the roll-back of one a crash cut short (at the start, or at an open in the
// tags editor), or an Apply still reading before it writes, each asked of the
// tag worker. A wait the user would notice is said, naming the files; with
// nothing under way the program quits at once and says nothing.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "app/TagWritesAtQuit.h"
#include "core/RegistryRoutines.h"
#include "core/Startup.h"
#include "tags/TagEditJob.h"
#include "tags/TagUpdate.h"
#include "tags/TagWorker.h"
#include "tags/cMP3ID3v2.h"
#include "tags/io/TagFileIo.h"
#include "tags/write/TagChange.h"
#include "tags/write/TagJournal.h"
#include "tests/support/GateDeadline.h"
#include "tests/support/TestEnv.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;

namespace {

QByteArray oldFile()
{
    return tag(3, frame(3, "TIT2", latin1Text("Old")), 100) + mpegAudio(30, 4) +
           v1Block("Old", "artist", "", "2001", "", 17);
}

// A file with two names, written in place under a journal by a process that
// is killed once part of the new tag is in place.
QString cutWrite()
{
    const QString path = writeFile(QStringLiteral("quit.mp3"), oldFile());
    const QString link = QFileInfo(path).absolutePath() + QStringLiteral("/quit.link.mp3");
    QFile::remove(link);
    EXPECT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    QProcess probe;
    probe.start(QStringLiteral(KELVANE_TAG_WRITE_PROBE), {path, QStringLiteral("titles"), QStringLiteral("2")});
    EXPECT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitStatus(), QProcess::CrashExit);
    EXPECT_NE(readFile(path), oldFile()) << "the cut write left nothing to roll back";
    return path;
}

// How long a step of a wait loop may take once it is due (the quit's wait
// telling the user, polling every 20 ms): far past any machine's hold on a
// thread, far short of the gates' deadline.
constexpr int kNextStepMs = 5000;

// Holds the first tag write step that comes (of a write, of a roll-back, or
// of a thread that holds itself here) until let go. A wait for the hold
// fails at once when the work it waits for ends without coming here.
class HeldStep {
public:
    HeldStep()
    {
        std::lock_guard<std::mutex> lock(gate().mutex);
        gate().reset();
        gate().armed = true;
        m_previous = tagio::setStepHook(&HeldStep::hold);
    }
    ~HeldStep()
    {
        release();
        std::lock_guard<std::mutex> lock(gate().mutex);
        gate().armed = false;
        tagio::setStepHook(m_previous);
    }
    HeldStep(const HeldStep&) = delete;
    HeldStep& operator=(const HeldStep&) = delete;

    // The hook, and a thread's own hold.
    static void hold()
    {
        Gate& g = gate();
        std::unique_lock<std::mutex> lock(g.mutex);
        if (!g.armed)
            return;
        g.armed = false;
        g.held = true;
        g.cv.notify_all();
        if (!g.cv.wait_for(lock, testenv::kGateDeadline, [&] { return g.released; }))
            g.expired = true;
    }
    // Runs `work` on a thread that says when it has ended.
    std::thread start(std::function<void()> work)
    {
        return std::thread([work = std::move(work)] {
            work();
            std::lock_guard<std::mutex> lock(gate().mutex);
            gate().workEnded = true;
            gate().cv.notify_all();
        });
    }
    // True once a step is held; false at once when the work ended first.
    bool waitHeld()
    {
        Gate& g = gate();
        std::unique_lock<std::mutex> lock(g.mutex);
        g.cv.wait_for(lock, testenv::kGateDeadline, [&] { return g.held || g.workEnded; });
        return g.held;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(gate().mutex);
        gate().released = true;
        gate().cv.notify_all();
    }
    bool expired() const
    {
        std::lock_guard<std::mutex> lock(gate().mutex);
        return gate().expired;
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool armed = false, held = false, released = false, expired = false, workEnded = false;
        void reset() { armed = held = released = expired = workEnded = false; }
    };
    static Gate& gate()
    {
        static Gate g;
        return g;
    }
    tagio::StepHook m_previous = nullptr;
};

// Asks the tag worker for a request, with no window to report to (its end
// then comes on the worker), and waits for its end.
void askAndWait(const std::function<void(std::function<void()> ended)>& ask)
{
    std::promise<void> ended;
    ask([&ended] { ended.set_value(); });
    ended.get_future().wait();
}

// The start's roll-back of cut writes, as the program asks it.
void rollBackAsTheStartDoes()
{
    askAndWait([](std::function<void()> ended) {
        TagWorker::recover(nullptr, [ended](const QStringList&) { ended(); });
    });
}

// FinishTagWritesBeforeQuit as the program runs it, with `tell` for its
// notice. The notice is due once it has waited noticeAfterMs: not told by
// the next step of its wait, the held work is let go (so that the wait
// ends) and notTold says so.
bool finishTelling(HeldStep& gate, int noticeAfterMs, const std::function<void(const QString&)>& tell, bool* notTold)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool told = false, returned = false;
    *notTold = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (cv.wait_for(lock, std::chrono::milliseconds(noticeAfterMs + kNextStepMs), [&] { return told || returned; }))
            return;
        *notTold = true;
        gate.release();
    });
    const bool none = FinishTagWritesBeforeQuit(60000, noticeAfterMs, [&](const QString& text) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            told = true;
        }
        cv.notify_all();
        tell(text);
    });
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
    }
    cv.notify_all();
    watch.join();
    return none;
}

} // namespace

TEST(TagWritesAtQuit, QuittingWaitsForWhatIsUnderWayAndSaysSoWhenItTakesLong)
{
    const struct {
        const char* what;
        // Makes the file the work writes, and returns the work.
        std::function<std::function<void()>(QString*)> prepare;
        // What the file holds once the work has ended.
        std::function<bool(const QString&)> ended;
        bool named;
        // What the user is told, of the file the work is on.
        std::function<QString(const QString&)> told;
    } cases[] = {
        {"a tag write",
         [](QString* path) -> std::function<void()> {
             *path = writeFile(QStringLiteral("quit.mp3"), oldFile());
             return [p = *path] {
                 auto t = std::make_shared<cMP3ID3v2>();
                 EXPECT_TRUE(t->setMP3File(p));
                 t->setTitle(QStringLiteral("New"));
                 t->setLyrics(QString(6000, QLatin1Char('l'))); // outgrows its space: several steps
                 askAndWait([&t](std::function<void()> ended) {
                     TagWorker::write(nullptr, nullptr, t, [ended](const TagError& e) {
                         EXPECT_FALSE(e.isError()) << e.Description.toStdString();
                         ended();
                     }, {});
                 });
             };
         },
         [](const QString& path) {
             cMP3ID3v2 t;
             return t.setMP3File(path) && t.Title() == QStringLiteral("New");
         },
         true,
         [](const QString& path) {
             return "Kelvane is finishing a tag write to " + path +
                    " before it quits. It quits by itself as soon as the write is done.";
         }},
        {"the roll-back of a write a crash cut short",
         [](QString* path) -> std::function<void()> {
             *path = cutWrite();
             return [] { rollBackAsTheStartDoes(); };
         },
         [](const QString& path) {
             return readFile(path) == oldFile() &&
                    QDir(tagio::pendingWritesFolder()).entryList({"*.kvtag-journal"}, QDir::Files).isEmpty();
         },
         true,
         [](const QString& path) {
             return "Kelvane is putting right " + path +
                    ", whose tag write was cut short, before it quits. It quits by itself as soon as that is done.";
         }},
        {"an Apply still reading the file before it writes",
         [](QString* path) -> std::function<void()> {
             *path = writeFile(QStringLiteral("quit.mp3"), oldFile());
             // A new title over what a load of the file found, held where the
             // worker takes it up, before it reads the file.
             const TagEditRequest q =
                 applyOf(*path, LoadTagsForEdit(*path, true, true), &TagEditorTexts::title, QStringLiteral("Mine"));
             TagWorker::setFileHook(&HeldStep::hold);
             return [q] {
                 askAndWait([&q](std::function<void()> ended) {
                     TagWorker::apply(nullptr, q, {}, [ended](const TagEditResult&) { ended(); }, {});
                 });
                 TagWorker::setFileHook({});
             };
         },
         [](const QString&) { return true; }, false,
         [](const QString&) {
             return QStringLiteral("Kelvane is finishing a tag write before it quits. It quits by itself as soon as "
                                   "the write is done.");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(tagio::pendingWritesFolder()).removeRecursively();
        QString path;
        const std::function<void()> run = c.prepare(&path);
        HeldStep hold;
        std::thread work = hold.start(run);
        if (!hold.waitHeld()) {
            hold.release();
            work.join();
            FAIL() << "the work ended without reaching its first step";
        }

        QStringList told;
        bool endedWhenTold = false, notTold = false;
        QElapsedTimer waited;
        waited.start();
        const bool none = finishTelling(hold, 200, [&](const QString& text) {
            told += text;
            endedWhenTold = c.named && c.ended(path);
            hold.release();
        }, &notTold);
        const bool endedAtReturn = c.ended(path);
        const qint64 tookMs = waited.elapsed();
        hold.release(); // a wait that ended before the work leaves it held
        work.join();

        ASSERT_FALSE(notTold) << "the wait did not say so once it took long";
        EXPECT_TRUE(none) << "the wait gave up";
        EXPECT_GE(tookMs, 200) << "it did not wait";
        EXPECT_FALSE(endedWhenTold) << "the work had ended before the wait said so";
        EXPECT_TRUE(endedAtReturn) << "the wait ended before the work";
        EXPECT_EQ(told, QStringList{c.told(path)});
        EXPECT_TRUE(QDir(tagio::pendingWritesFolder()).entryList({"*.kvtag-journal"}, QDir::Files).isEmpty());
        EXPECT_FALSE(hold.expired());
    }

    QStringList told;
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(FinishTagWritesBeforeQuit(60000, 0, [&](const QString& text) { told += text; }));
    EXPECT_LT(waited.elapsed(), 5000) << "nothing was under way";
    EXPECT_EQ(told, QStringList());
}

// A write that does not end within the quit's limit (a hung disk): the wait
// gives up at its limit, saying no write has ended, so that the quit never
// reports a write done that a cut would roll back; it said why it waited.
TEST(TagWritesAtQuit, AWriteStillUnderWayAtTheLimitIsAnsweredAsNotDone)
{
    QDir(tagio::pendingWritesFolder()).removeRecursively();
    const QString path = writeFile(QStringLiteral("quit.mp3"), oldFile());
    auto t = std::make_shared<cMP3ID3v2>();
    ASSERT_TRUE(t->setMP3File(path));
    t->setTitle(QStringLiteral("New"));
    HeldStep hold;
    std::thread work = hold.start([&t] {
        askAndWait([&t](std::function<void()> ended) {
            TagWorker::write(nullptr, nullptr, t, [ended](const TagError&) { ended(); }, {});
        });
    });
    ASSERT_TRUE(hold.waitHeld());
    QStringList told;
    const bool none = FinishTagWritesBeforeQuit(300, 0, [&](const QString& text) { told += text; });
    const bool stillUnderWay = TagWorker::requestsOut() > 0;
    hold.release();
    work.join();
    EXPECT_TRUE(stillUnderWay) << "the write ended before the limit: the test proves nothing";
    EXPECT_FALSE(none) << "the wait answered a write still under way as done";
    EXPECT_EQ(told.size(), 1);
    EXPECT_FALSE(hold.expired());
}

namespace {

// The start's roll-back of the cut write, asked of the tag worker as the
// program asks it, held at its first step; let go and waited for however
// the test ends.
struct HeldRollBack {
    HeldStep hold;
    std::thread work = hold.start([] { rollBackAsTheStartDoes(); });
    ~HeldRollBack()
    {
        hold.release();
        work.join();
    }
};

} // namespace

// SIGTERM (a logout, a shutdown) while the start rolls a cut write back: the
// program lives on, and the signal, noted, reaches the event loop once the
// program has said how to quit; quitting then waits for the roll-back, which
// ends whole.
TEST(TagWritesAtQuit, ASigtermDuringTheStartsRollBackQuitsOnlyOnceTheRollBackHasEnded)
{
    QDir(tagio::pendingWritesFolder()).removeRecursively();
    const QString path = cutWrite();
    HeldRollBack rollBack;
    ASSERT_TRUE(rollBack.hold.waitHeld()) << "the roll-back never reached its first step";

    int quits = 0;
    QuitOnTermination termination;
    ASSERT_TRUE(termination.catching());
    // Handled before raise() returns: without a handler the process ends here.
    std::raise(SIGTERM);
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 0);
    termination.quitWith([&] { ++quits; });
    for (int i = 0; i < 10 && quits == 0; ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(quits, 1) << "the signal never reached the event loop";

    const auto journals = [] {
        return QDir(tagio::pendingWritesFolder()).entryList({"*.kvtag-journal"}, QDir::Files).size();
    };
    qsizetype journalsWhenTold = 0;
    EXPECT_TRUE(FinishTagWritesBeforeQuit(60000, 0, [&](const QString&) {
        journalsWhenTold = journals();
        rollBack.hold.release();
    }));
    EXPECT_EQ(journalsWhenTold, 1) << "the roll-back had ended before the quit waited for it";
    EXPECT_EQ(journals(), 0) << "the quit did not wait for the roll-back";
    EXPECT_EQ(readFile(path), oldFile());
    EXPECT_FALSE(rollBack.hold.expired());
}

// Started to ignore a signal (a closed terminal under nohup; Ctrl+C for a
// job in the background): the program keeps ignoring it, and ends on the
// others as ever.
TEST(TagWritesAtQuit, ASignalTheProgramWasStartedToIgnoreStaysIgnored)
{
    struct sigaction ignore {}, earlier {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &earlier), 0);
    int quits = 0;
    {
        QuitOnTermination termination;
        ASSERT_TRUE(termination.catching());
        termination.quitWith([&] { ++quits; });
        std::raise(SIGHUP);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(quits, 0) << "a signal the program was started to ignore ended it";
        std::raise(SIGTERM);
        for (int i = 0; i < 10 && quits == 0; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(quits, 1) << "SIGTERM no longer ends it";
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    ::sigaction(SIGHUP, &earlier, nullptr);
}

// The program itself, sent SIGTERM as its start begins, with a cut write for
// its start to roll back: it ends through its way out (exit code 0), the cut
// write rolled back, never killed by the signal.
TEST(TagWritesAtQuit, TheProgramSentSigtermEndsAsItsExitEndsIt)
{
    testenv::installMachineKeys();
    QDir(tagio::pendingWritesFolder()).removeRecursively();
    const QString path = cutWrite();
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(KELVANE_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());

    // Once the program has claimed its settings store (the note of its
    // instance is written), its start's roll-back begins: SIGTERM must be
    // caught by then, as its status says.
    const QString claimed = qEnvironmentVariable("KELVANE_REGISTRY_ROOT") + "/.kelvane.instance";
    const QString status = QStringLiteral("/proc/%1/status").arg(program.processId());
    const auto catchesSigterm = [&status] {
        QFile f(status);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("SigCgt:"))
                return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
        return false;
    };
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(claimed)) {
        ASSERT_EQ(program.state(), QProcess::Running) << "the program ended before it claimed its store";
        ASSERT_LT(waited.elapsed(), testenv::kGateDeadline.count()) << "the program never claimed its store";
        program.waitForFinished(20);
    }
    ASSERT_TRUE(catchesSigterm()) << "the program runs its start without catching SIGTERM";
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.waitForFinished(int(testenv::kGateDeadline.count()))) << "SIGTERM did not end the program";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "the signal ended the program at once";
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(readFile(path), oldFile()) << "the start's roll-back did not end";
}

// The program catches the termination signals before anything else runs
// (main.cpp): one that comes before anything watches for it is kept, and
// runs the quit the moment the quit is named, without waiting for a turn of
// the event loop the start may be a long way from.
TEST(TagWritesAtQuit, ASignalCaughtBeforeAnythingWatchedRunsTheQuitOnceItIsNamed)
{
    ASSERT_TRUE(CatchTerminationSignals());
    // Handled before raise() returns: without a handler the process ends here.
    std::raise(SIGTERM);
    int quits = 0;
    QuitOnTermination termination;
    ASSERT_TRUE(termination.catching());
    EXPECT_EQ(quits, 0);
    termination.quitWith([&] { ++quits; });
    EXPECT_EQ(quits, 1) << "the signal caught before the watch did not run the quit at once";
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 1) << "the one signal ran the quit twice";
}

// Once the watch has gone (the teardown at the program's end), the signals
// stay caught: a second signal then, from a session manager or an
// impatient Ctrl+C, changes nothing, and the program ends as it was ending.
TEST(TagWritesAtQuit, TheSignalsStayCaughtAfterTheWatchHasGone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            {
                QuitOnTermination termination;
                if (!termination.catching())
                    std::_Exit(2);
                termination.quitWith([] {});
            }
            for (const int signal : {SIGTERM, SIGINT, SIGHUP})
                std::raise(signal);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

namespace {

// Lets a tag write's steps through one at a time, one per turn of the event
// loop (the quit's wait turns it every 20 ms): a write on a slow disk. Once
// `stop` steps are through, no more go (a drive that stopped answering),
// until all are let through.
class PacedSteps {
public:
    explicit PacedSteps(int stop)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().reset(stop);
        m_previous = tagio::setStepHook(&PacedSteps::step);
        QObject::connect(&m_turn, &QTimer::timeout, [] {
            std::lock_guard<std::mutex> lock(state().mutex);
            if (state().allowed == state().taken && state().taken < state().stop) {
                ++state().allowed;
                state().cv.notify_all();
            }
        });
        m_turn.start(0);
    }
    ~PacedSteps()
    {
        letAllThrough();
        tagio::setStepHook(m_previous);
    }
    void letAllThrough()
    {
        m_turn.stop();
        std::lock_guard<std::mutex> lock(state().mutex);
        state().open = true;
        state().cv.notify_all();
    }
    static int taken()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().taken;
    }
    static bool expired()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().expired;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        int allowed = 0, taken = 0, stop = 0;
        bool open = false, expired = false;
        void reset(int stopAt)
        {
            allowed = taken = 0;
            stop = stopAt;
            open = expired = false;
        }
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static void step()
    {
        State& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!s.cv.wait_for(lock, testenv::kGateDeadline, [&] { return s.open || s.taken < s.allowed; }))
            s.expired = true;
        ++s.taken;
    }
    QTimer m_turn;
    tagio::StepHook m_previous = nullptr;
};

} // namespace

// The quit waits for a write that goes on, however long it takes, but not
// for one that has written nothing for the bound in a row (its drive has
// stopped answering): that one is left to the next start, said on standard
// error with the file it writes.
TEST(TagWritesAtQuit, AWriteThatGoesOnIsWaitedForAndOneThatWritesNothingIsLeft)
{
    constexpr int kStallMs = 1000;
    const struct {
        const char* what;
        int stepsThenNothing;
        bool waitedFor;
    } cases[] = {
        {"a write that goes on, a step at a time", std::numeric_limits<int>::max(), true},
        {"a write that stops writing", 5, false},
    };
    // Small pieces: a write of many steps.
    const qint64 piece = tagio::setPieceSize(4096);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(tagio::pendingWritesFolder()).removeRecursively();
        const QString path = writeFile(QStringLiteral("slow.mp3"), tag(3, frame(3, "TIT2", latin1Text("Old")), 10) +
                                                                        mpegAudio(1500, 5));
        auto t = std::make_shared<cMP3ID3v2>();
        ASSERT_TRUE(t->setMP3File(path));
        t->setTitle(QStringLiteral("New"));
        t->setLyrics(QString(6000, QLatin1Char('s'))); // outgrows its space: the audio is copied
        PacedSteps steps(c.stepsThenNothing);
        TagWorker::write(nullptr, nullptr, t, {}, {});

        QString left;
        QElapsedTimer waited;
        waited.start();
        const bool done = FinishTagWritesBeforeQuit(60000, 60000, {}, kStallMs, &left);
        const qint64 tookMs = waited.elapsed();
        const int stepsTaken = PacedSteps::taken();
        steps.letAllThrough();
        EXPECT_TRUE(TagWorker::finish(int(testenv::kGateDeadline.count()), int(testenv::kGateDeadline.count()), {}))
            << "the write never ended";

        EXPECT_EQ(done, c.waitedFor) << left.toStdString();
        if (c.waitedFor) {
            EXPECT_GT(tookMs, 2 * kStallMs) << "the write took too few steps to show anything";
            EXPECT_EQ(left, QString());
        } else {
            EXPECT_EQ(stepsTaken, c.stepsThenNothing);
            EXPECT_GE(tookMs, kStallMs);
            EXPECT_LT(tookMs, kStallMs + kNextStepMs) << "the wait went on past its bound";
            EXPECT_EQ(left, "The program quit while it was still finishing a tag write to " + path +
                                ": nothing was read or written for 1 s (its drive may have stopped answering). The next "
                                "start puts it right.");
        }
        EXPECT_FALSE(PacedSteps::expired());
    }
    tagio::setPieceSize(piece);
}

// The start's tag work, as the program's start asks it: the end of an Apply
// whose window closed once it had its file is told in a box of its own.
TEST(TagWritesAtQuit, TheStartTellsTheEndOfAnApplyWhoseWindowClosed)
{
    QDir(tagio::pendingWritesFolder()).removeRecursively();
    const QString path = writeFile(QStringLiteral("closed.mp3"), oldFile());
    const TagEditRequest q =
        applyOf(path, LoadTagsForEdit(path, true, true), &TagEditorTexts::title, QStringLiteral("Mine"));

    testenv::ScriptedMessageBoxes boxes;
    QObject program;
    StartTagWork(&program);
    auto window = std::make_unique<QObject>();
    {
        HeldStep hold;
        TagWorker::apply(window.get(), q, {}, {}, {}, [path](const TagEditResult& r) {
            return TagWorker::Report{path + (r.outcome == TagEditResult::Done ? " written" : " not written"), 64,
                                     QString()};
        });
        ASSERT_TRUE(hold.waitHeld()) << "the write never had its file";
        window.reset(); // the editor closed
    }
    EXPECT_TRUE(TagWorker::finish(int(testenv::kGateDeadline.count()), int(testenv::kGateDeadline.count()), {}));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(boxes.prompts(), QStringList{path + " written"}) << "the end of the Apply was told to nobody";
}
