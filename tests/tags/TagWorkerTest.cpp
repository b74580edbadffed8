// The tag worker: one thread that takes this process's tag writes in the
// order they were asked, loads beside it that read what the writes asked
// before them wrote, each asker given its own result, queued to the asker's
// thread, or nothing once the asker is gone (an Apply's end then reaching
// the program's teller); and the quit's one wait on it, for the writes.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tags/TagEditJob.h"
#include "tags/TagWorker.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"
#include "tags/io/TagFileIo.h"
#include "tags/write/TagJournal.h"
#include "tests/support/GateDeadline.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;

namespace {

QByteArray text3(const QByteArray& id, const QByteArray& text) { return frame(3, id, latin1Text(text)); }

QByteArray original()
{
    return tag(3, text3("TIT2", "Old") + text3("TPE1", "Old artist") + text3("TALB", "Old album"), 100) +
           mpegAudio(30, 4) + v1Block("Old", "Old artist", "Old album", "2001", "", 17);
}

// Holds the first request the worker takes up, where it takes it up, until
// let go; notes, for every request, its thread and the file as it was then.
// Its state is shared with the hook: a request that took the hook before the
// gate went may still run it.
class WorkerGate {
public:
    explicit WorkerGate(QString path) : m_s(std::make_shared<State>())
    {
        m_s->path = std::move(path);
        TagWorker::setFileHook([s = m_s] { s->arrive(); });
    }
    ~WorkerGate()
    {
        release();
        TagWorker::setFileHook({});
    }
    bool waitHeld()
    {
        std::unique_lock<std::mutex> lock(m_s->mutex);
        return m_s->cv.wait_for(lock, testenv::kGateDeadline, [this] { return m_s->held; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_s->mutex);
        m_s->released = true;
        m_s->cv.notify_all();
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(m_s->mutex);
        return m_s->threads;
    }
    std::vector<QByteArray> filesAtStart() const
    {
        std::lock_guard<std::mutex> lock(m_s->mutex);
        return m_s->files;
    }
    bool expired() const
    {
        std::lock_guard<std::mutex> lock(m_s->mutex);
        return m_s->expired;
    }

private:
    struct State {
        QString path;
        std::mutex mutex;
        std::condition_variable cv;
        bool held = false, released = false, expired = false;
        std::vector<std::thread::id> threads;
        std::vector<QByteArray> files;

        void arrive()
        {
            const QByteArray now = readFile(path);
            std::unique_lock<std::mutex> lock(mutex);
            threads.push_back(std::this_thread::get_id());
            files.push_back(now);
            if (held)
                return;
            held = true;
            cv.notify_all();
            if (!cv.wait_for(lock, testenv::kGateDeadline, [this] { return released; }))
                expired = true;
        }
    };
    const std::shared_ptr<State> m_s;
};

// Runs the event loop until `done`; fails at once when the worker has
// ended everything asked and what it posted has been handled without it.
bool until(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + testenv::kGateDeadline;
    for (;;) {
        if (done())
            return true;
        if (TagWorker::requestsOut() == 0) {
            QCoreApplication::sendPostedEvents();
            return done();
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QTest::qWait(5);
    }
}

bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

} // namespace

// The start's roll-back of a cut write, then the Applies of two windows
// that loaded the file before, and of a third window closed before its turn,
// all asked while the worker is held: each runs in turn on one thread, the
// file as the one before it left it, and each window gets its one result,
// on its own thread, in the order asked; the closed window's write is given
// up and nothing reaches it.
TEST(TagWorker, TheStartsRollBackAndTheAppliesOfTwoWindowsRunInOrderWithOneResultEach)
{
    QDir(tagio::pendingWritesFolder()).removeRecursively();
    const QString path = writeFile("queue.mp3", original());
    const TagLoad load = LoadTagsForEdit(path, true, true);
    const TagEditRequest title = applyOf(path, load, &TagEditorTexts::title, "One");
    const TagEditRequest artist = applyOf(path, load, &TagEditorTexts::artist, "Two");
    const TagEditRequest album = applyOf(path, load, &TagEditorTexts::album, "Three");

    // A write of new titles killed with a part of them in place (the file
    // has two names, so it goes in place under a journal).
    const QString link = QFileInfo(path).absolutePath() + "/queue.link.mp3";
    QFile::remove(link);
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    QProcess probe;
    probe.start(QStringLiteral(KELVANE_TAG_WRITE_PROBE), {path, "titles", "2"});
    ASSERT_TRUE(probe.waitForFinished(60000));
    ASSERT_EQ(probe.exitStatus(), QProcess::CrashExit);
    const QByteArray torn = readFile(path);
    ASSERT_NE(torn, original()) << "the cut write left nothing to roll back";

    QObject app, first, second;
    auto third = std::make_unique<QObject>();
    std::vector<QString> results;
    int offThread = 0;
    const auto note = [&](const QString& what) {
        if (!onGuiThread())
            ++offThread;
        results.push_back(what);
    };
    WorkerGate gate(path);
    TagWorker::recover(&app, [&](const QStringList& notices) {
        note("recovery");
        EXPECT_EQ(notices, QStringList()) << "nobody else touched the file";
    });
    ASSERT_TRUE(gate.waitHeld()) << "the roll-back never began";
    TagWorker::apply(&first, title, {}, [&](const TagEditResult& r) {
        note("first");
        EXPECT_EQ(r.outcome, TagEditResult::Done) << r.failure.Description.toStdString();
    }, {});
    TagWorker::apply(&second, artist, {}, [&](const TagEditResult& r) {
        note("second");
        EXPECT_EQ(r.outcome, TagEditResult::Done) << r.failure.Description.toStdString();
    }, {});
    TagWorker::apply(third.get(), album, {}, [&](const TagEditResult&) { note("third"); }, {});
    EXPECT_EQ(TagWorker::requestsOut(), 4);
    third.reset(); // closed before its turn
    EXPECT_EQ(readFile(path), torn) << "a request ran while the one before it was held";
    gate.release();

    // Without the event loop: whatever reached a window by now came outside it.
    const auto deadline = std::chrono::steady_clock::now() + testenv::kGateDeadline;
    while (TagWorker::requestsOut() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(TagWorker::requestsOut(), 0) << "the worker never ended what it was asked";
    EXPECT_TRUE(results.empty()) << "a result was given inside the worker's call, not queued to its window";
    ASSERT_TRUE(until([&] { return results.size() >= 3; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(results, (std::vector<QString>{"recovery", "first", "second"}));
    EXPECT_EQ(offThread, 0) << "a result reached its window off the window's thread";
    EXPECT_FALSE(gate.expired());

    // One thread, not the windows', each request on the file the one before left.
    const std::vector<std::thread::id> threads = gate.threads();
    ASSERT_EQ(threads.size(), 3u) << "the closed window's Apply was taken up";
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[1], threads[0]);
    EXPECT_EQ(threads[2], threads[0]);
    const std::vector<QByteArray> files = gate.filesAtStart();
    EXPECT_EQ(files[0], torn);
    EXPECT_EQ(files[1], original()) << "the first window's Apply began before the roll-back had ended";
    cMP3ID3v2 v2;
    ASSERT_TRUE(v2.setMP3File(writeFile("seen-by-second.mp3", files[2])));
    EXPECT_EQ(v2.Title(), "One") << "the second window's Apply began before the first one's had ended";

    ASSERT_TRUE(v2.setMP3File(path));
    cMP3ID3v1 v1;
    ASSERT_TRUE(v1.setMP3File(path));
    EXPECT_EQ(v2.Title(), "One");
    EXPECT_EQ(v2.Artist(), "Two") << "each Apply keeps what the one before it wrote";
    EXPECT_EQ(v2.Album(), "Old album") << "the closed window's Apply was written";
    EXPECT_EQ(v1.Title(), "One");
    EXPECT_EQ(v1.Artist(), "Two");
    EXPECT_EQ(readFile(link), readFile(path));
    EXPECT_TRUE(QDir(tagio::pendingWritesFolder()).entryList({"*.kvtag-journal"}, QDir::Files).isEmpty());
    QFile::remove(link);
}

// The quit's one question: with a request still held, the wait ends at its
// limit with false, and says once, as soon as it is due, what it waits for;
// once the request has ended, it answers true at once.
TEST(TagWorker, FinishingAnswersFalseAtItsLimitWithWorkLeftAndTrueOnceItIsDone)
{
    const QString path = writeFile("finish.mp3", original());
    auto v2 = std::make_shared<cMP3ID3v2>();
    ASSERT_TRUE(v2->setMP3File(path));
    v2->setTitle("Finished");
    bool written = false;
    QObject asker;
    {
        WorkerGate gate(path);
        TagWorker::write(&asker, nullptr, v2, [&](const TagError& e) {
            EXPECT_FALSE(e.isError()) << e.Description.toStdString();
            written = true;
        }, {});
        ASSERT_TRUE(gate.waitHeld()) << "the write never began";
        int told = 0;
        EXPECT_FALSE(TagWorker::finish(100, 0, [&](const TagWorker::UnderWay&) { ++told; }))
            << "finished with a write still held";
        EXPECT_EQ(told, 1);
        EXPECT_FALSE(written);
    }
    int told = 0;
    EXPECT_TRUE(TagWorker::finish(int(testenv::kGateDeadline.count()), int(testenv::kGateDeadline.count()),
                                  [&](const TagWorker::UnderWay&) { ++told; }));
    EXPECT_EQ(told, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(written);
    cMP3ID3v2 check;
    ASSERT_TRUE(check.setMP3File(path));
    EXPECT_EQ(check.Title(), "Finished");
}

namespace {

// Holds the first step of a tag write, once the write has its file, or the
// first load that has read (a read that does not answer), until let go.
// Notes the thread it holds.
struct HeldTagWork {
    enum Where { FirstWriteStep, FirstLoadRead };
    static inline std::mutex mutex;
    static inline std::condition_variable cv;
    static inline bool armed = false, held = false, released = false, expired = false;
    static inline std::thread::id thread;

    static void hook()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!armed)
            return;
        armed = false;
        held = true;
        thread = std::this_thread::get_id();
        cv.notify_all();
        if (!cv.wait_for(lock, testenv::kGateDeadline, [] { return released; }))
            expired = true;
    }
    explicit HeldTagWork(Where where = FirstWriteStep) : where(where)
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = true;
        held = released = expired = false;
        if (where == FirstWriteStep)
            previous = tagio::setStepHook(&hook);
        else
            TagWorker::setReadHook(&hook);
    }
    ~HeldTagWork()
    {
        release();
        if (where == FirstWriteStep)
            tagio::setStepHook(previous);
        else
            TagWorker::setReadHook({});
    }
    // False as soon as the worker has ended everything without coming here.
    bool waitHeld()
    {
        const auto deadline = std::chrono::steady_clock::now() + testenv::kGateDeadline;
        std::unique_lock<std::mutex> lock(mutex);
        while (!held && TagWorker::requestsOut() > 0 && std::chrono::steady_clock::now() < deadline)
            cv.wait_for(lock, std::chrono::milliseconds(5));
        return held;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        cv.notify_all();
    }
    const Where where;
    tagio::StepHook previous = nullptr;
};

// The program's teller, as app/ installs it, noting what it is told.
struct NotingTeller {
    QObject home;
    std::vector<TagWorker::Report> told;
    NotingTeller()
    {
        TagWorker::setTeller(&home, [this](const TagWorker::Report& r) { told.push_back(r); });
    }
    ~NotingTeller() { TagWorker::setTeller(nullptr, {}); }
};

} // namespace

// An Apply whose asker goes (its window closed, or deleted) once the write
// has its file, or once its end is on its way to the asker: the write goes
// on whole, nothing reaches the asker any more, and its end, as the asker
// said it should read then, reaches the program's teller, once. An asker
// that stays gets its end, and the teller nothing; an Apply whose asker went
// before its turn is given up, and nobody is told (its window said so).
TEST(TagWorker, TheEndOfAnApplyWhoseAskerWentReachesTheTellerNeverTheAsker)
{
    enum class Goes { Stays, LeavesWhileWriting, DeletedWhileWriting, LeavesWithEndPosted, DeletedWithEndPosted,
                      LeavesBeforeItsTurn };
    const struct {
        const char* what;
        Goes goes;
    } cases[] = {
        {"the asker stays", Goes::Stays},
        {"its window closes while the write has the file", Goes::LeavesWhileWriting},
        {"the asker is deleted while the write has the file", Goes::DeletedWhileWriting},
        {"its window closes with the end posted to it", Goes::LeavesWithEndPosted},
        {"the asker is deleted with the end posted to it", Goes::DeletedWithEndPosted},
        {"its window closes before the Apply's turn", Goes::LeavesBeforeItsTurn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = writeFile("gone.mp3", original());
        const TagLoad load = LoadTagsForEdit(path, true, true);
        NotingTeller teller;
        auto asker = std::make_unique<QObject>();
        int ended = 0;
        {
            HeldTagWork step;
            std::unique_ptr<WorkerGate> turn;
            if (c.goes == Goes::LeavesBeforeItsTurn)
                turn = std::make_unique<WorkerGate>(path);
            TagWorker::apply(
                asker.get(), applyOf(path, load, &TagEditorTexts::title, "Gone"), {},
                [&ended](const TagEditResult&) { ++ended; }, {},
                [path](const TagEditResult& r) {
                    return TagWorker::Report{path + (r.outcome == TagEditResult::Done ? " written" : " not written"),
                                             64, QString()};
                });
            if (turn) {
                ASSERT_TRUE(turn->waitHeld()) << "the Apply was never taken up";
                TagWorker::leave(asker.get());
            } else {
                ASSERT_TRUE(step.waitHeld()) << "the write never had its file";
                if (c.goes == Goes::LeavesWhileWriting)
                    TagWorker::leave(asker.get());
                else if (c.goes == Goes::DeletedWhileWriting)
                    asker.reset();
            }
        }
        // The end posted (to the asker, or to the teller), nothing handled yet.
        const auto deadline = std::chrono::steady_clock::now() + testenv::kGateDeadline;
        while (TagWorker::requestsOut() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(TagWorker::requestsOut(), 0) << "the Apply never ended";
        if (c.goes == Goes::LeavesWithEndPosted)
            TagWorker::leave(asker.get());
        else if (c.goes == Goes::DeletedWithEndPosted)
            asker.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();

        const bool givenUp = c.goes == Goes::LeavesBeforeItsTurn;
        const bool stays = c.goes == Goes::Stays;
        EXPECT_EQ(ended, stays ? 1 : 0) << "the end reached an asker gone, or not one that stayed";
        std::vector<QString> told;
        for (const TagWorker::Report& r : teller.told)
            told.push_back(r.text);
        EXPECT_EQ(told, (stays || givenUp) ? std::vector<QString>{} : std::vector<QString>{path + " written"});
        cMP3ID3v2 v2;
        ASSERT_TRUE(v2.setMP3File(path));
        EXPECT_EQ(v2.Title(), givenUp ? "Old" : "Gone");
        EXPECT_FALSE(HeldTagWork::expired);
    }
}

namespace {

// The thread the worker writes on, as a request of it shows it.
std::thread::id writersThread()
{
    std::mutex mutex;
    std::thread::id seen;
    TagWorker::setFileHook([&] {
        std::lock_guard<std::mutex> lock(mutex);
        seen = std::this_thread::get_id();
    });
    std::promise<void> ended;
    TagWorker::recover(nullptr, [&ended](const QStringList&) { ended.set_value(); });
    ended.get_future().wait();
    TagWorker::setFileHook({});
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
}

} // namespace

// A load whose read never returns (a share that stopped answering): it holds
// a thread of its own, not the worker's, so that an Apply asked after it
// runs and ends, and a load after that Apply sees what it wrote; the quit
// waits for none of the loads, and drops them: the stuck one, once its read
// comes back, shows nothing.
TEST(TagWorker, ALoadThatNeverAnswersHoldsNeitherTheWritesNorTheQuit)
{
    QDir(tagio::pendingWritesFolder()).removeRecursively();
    const QString stalled = writeFile("stalled.mp3", original());
    const QString other = writeFile("beside-stalled.mp3", original());
    const std::thread::id writer = writersThread();
    QObject window;
    int shownStalled = 0;
    {
        HeldTagWork read(HeldTagWork::FirstLoadRead);
        TagWorker::load(&window, stalled, true, true, {}, [&](const TagLoad&) { ++shownStalled; }, {});
        ASSERT_TRUE(read.waitHeld()) << "the load never read";
        ASSERT_NE(HeldTagWork::thread, writer) << "the load reads on the thread the writes wait for";

        int told = 0;
        EXPECT_TRUE(TagWorker::finish(0, 0, [&](const TagWorker::UnderWay&) { ++told; }))
            << "the quit waits for a load";
        EXPECT_EQ(told, 0);

        const TagLoad load = LoadTagsForEdit(other, true, true);
        QObject editor;
        std::optional<TagEditResult> applied;
        TagWorker::apply(&editor, applyOf(other, load, &TagEditorTexts::title, "New"), {},
                         [&](const TagEditResult& r) { applied = r; }, {});
        ASSERT_TRUE(until([&] { return applied.has_value() || HeldTagWork::expired; })) << "the Apply never ended";
        ASSERT_FALSE(HeldTagWork::expired) << "the Apply waited for the load that does not answer";
        EXPECT_EQ(applied->outcome, TagEditResult::Done) << applied->failure.Description.toStdString();

        QString seen;
        TagWorker::load(&editor, other, true, true, {}, [&](const TagLoad& l) { seen = l.v2->Title(); }, {});
        ASSERT_TRUE(until([&] { return !seen.isEmpty() || HeldTagWork::expired; })) << "the second load never showed";
        EXPECT_EQ(seen, "New") << "a load after a write did not see it";
        EXPECT_EQ(shownStalled, 0);
    }
    // Its read back, the load dropped by the quit ends without showing.
    const auto deadline = std::chrono::steady_clock::now() + testenv::kGateDeadline;
    while (TagWorker::requestsOut() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(TagWorker::requestsOut(), 0) << "the load let go never ended";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(shownStalled, 0) << "a load the quit dropped showed its tags";
    EXPECT_FALSE(HeldTagWork::expired);
}

// A load asked while a write of its file is under way (held as it takes up
// the file, before it has locked it or written a journal) waits for the
// write, and reads what it wrote, rather than reading beside it.
TEST(TagWorker, ALoadAskedWhileAWriteIsUnderWayReadsWhatItWrote)
{
    const QString path = writeFile("load-after-write.mp3", original());
    const TagLoad before = LoadTagsForEdit(path, true, true);
    QObject window;
    QString seen;
    int waiting = 0;
    {
        WorkerGate gate(path);
        TagWorker::apply(&window, applyOf(path, before, &TagEditorTexts::title, "Written"), {}, {}, {});
        ASSERT_TRUE(gate.waitHeld()) << "the write was never taken up";
        TagWorker::load(&window, path, true, true, {}, [&](const TagLoad& l) { seen = l.v2->Title(); }, {});
        const auto deadline = std::chrono::steady_clock::now() + testenv::kGateDeadline;
        while (TagWorker::loadsWaitingForWrites() == 0 && seen.isEmpty() &&
               std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::sendPostedEvents();
            std::this_thread::yield();
        }
        waiting = TagWorker::loadsWaitingForWrites();
        EXPECT_EQ(seen, QString()) << "the load read the file while the write was under way";
    }
    EXPECT_EQ(waiting, 1) << "the load did not wait for the write";
    ASSERT_TRUE(until([&] { return !seen.isEmpty(); })) << "the load never showed";
    EXPECT_EQ(seen, "Written");
}
