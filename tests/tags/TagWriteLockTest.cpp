// One writer per file: tag writes of one file, from two processes or two
// threads, through one name or two, queue on the file's write lock. Each
// works from what the one before it left, or fails and says so; none
// reports success for a change the file does not hold, and none damages the
// audio. A clean-up never rolls back under a write still under way.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <cstring>
#include <chrono>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tags/TagEditJob.h"
#include "tags/TagUpdate.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"
#include "tags/io/TagFileIo.h"
#include "tags/io/TagWriteLock.h"
#include "tags/write/TagJournal.h"
#include "tags/write/TagRecovery.h"
#include "tests/support/GateDeadline.h"
#include "tests/tags/LockHolder.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;

namespace {

// Far past any wait a test needs, on a loaded machine under the sanitizers.
constexpr int kDeadlineMs = int(testenv::kGateDeadline.count());

QString lockFolder()
{
    const QString dir = tempFolder() + "/lock";
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

struct stat statOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

QStringList pendingWrites()
{
    return QDir(tagio::pendingWritesFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Runs until pred holds or the deadline passes; false then.
template <class Pred> bool until(Pred pred)
{
    const auto end = std::chrono::steady_clock::now() + testenv::kGateDeadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A file with both tags, audio and (hardLinked) a second name.
struct Song {
    QString path;
    QString link;
    QByteArray audio;
    QByteArray original;
};

Song song(const QString& folder, bool hardLinked, int audioFrames)
{
    Song s;
    s.audio = mpegAudio(audioFrames, 11);
    s.original = tag(3, frame(3, "TIT2", latin1Text("Old title")) + frame(3, "TPE1", latin1Text("Old artist")), 100) +
                 s.audio + v1Block("Old title", "Old artist", "", "2001", "", 17);
    s.path = writeFile(QFileInfo(folder).fileName() + "/song.mp3", s.original);
    if (hardLinked) {
        s.link = folder + "/song.link.mp3";
        EXPECT_EQ(::link(QFile::encodeName(s.path).constData(), QFile::encodeName(s.link).constData()), 0);
    }
    return s;
}

// The file is whole: one version 2.3 tag, the audio as it was right behind
// it, an ID3v1 block at the end; both names on one inode.
void expectWhole(const Song& s)
{
    const QByteArray now = readFile(s.path);
    const RawTag t = readV23(now);
    ASSERT_TRUE(t.found) << "no ID3v2 tag at the start";
    EXPECT_TRUE(now.mid(t.space(), s.audio.size()) == s.audio) << "the audio moved or changed";
    EXPECT_EQ(now.size(), t.space() + s.audio.size() + 128) << "the file's length";
    EXPECT_TRUE(now.right(128).startsWith("TAG"));
    if (!s.link.isEmpty()) {
        const struct stat a = statOf(s.path), b = statOf(s.link);
        EXPECT_EQ(a.st_ino, b.st_ino) << "the two names no longer name one file";
        EXPECT_EQ(a.st_nlink, 2u);
    }
    EXPECT_EQ(pendingWrites(), QStringList()) << "a journal stayed behind";
    QStringList beside = QDir(QFileInfo(s.path).absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    beside.removeAll(QFileInfo(s.path).fileName());
    beside.removeAll(QFileInfo(s.link).fileName());
    EXPECT_EQ(beside, QStringList()) << "a copy stayed behind";
}

struct Tags {
    QString v1Title, v2Title, v1Artist, v2Artist;
};

Tags tagsOf(const QString& path)
{
    Tags t;
    cMP3ID3v1 v1;
    EXPECT_TRUE(v1.setMP3File(path));
    cMP3ID3v2 v2;
    EXPECT_TRUE(v2.setMP3File(path));
    return {v1.Title(), v2.Title(), v1.Artist(), v2.Artist()};
}

// The probe, with the tags read and waiting for the word to write.
struct ReadyProbe {
    QProcess process;

    void start(const QString& path, const char* change, const QString& text)
    {
        process.start(QStringLiteral(KELVANE_TAG_WRITE_PROBE), {path, change, "0", text, "ready"});
    }
    bool isReady()
    {
        QElapsedTimer waited;
        waited.start();
        QByteArray out;
        while (!out.contains("ready")) {
            if (process.state() == QProcess::NotRunning || waited.hasExpired(kDeadlineMs))
                return false;
            process.waitForReadyRead(1000);
            out += process.readAllStandardOutput();
        }
        return true;
    }
    void go()
    {
        process.write("go\n");
        process.waitForBytesWritten(kDeadlineMs);
    }
    bool finish() { return process.waitForFinished(kDeadlineMs) && process.exitStatus() == QProcess::NormalExit; }
};

} // namespace

// Two processes read one file's tags, then write their changes at the same
// moment: one a new title, one a new artist, each growing the ID3v2 tag past
// its space so that the audio moves. Whichever takes the file first writes
// its change; the other one read the tags before that write and fails rather
// than write over it. Every round the file is whole, holds the change of
// every write that succeeded and no other, and a failed write said why.
TEST(TagWriteLock, TwoProcessesWritingOneFileAtOnceQueueAndLoseNoChangeSilently)
{
    constexpr int kRounds = 8;
    for (const bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "two names, written in place" : "one name, rewritten through a copy");
        int succeeded[2] = {0, 0};
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const Song s = song(lockFolder(), hardLinked, 800);
            ReadyProbe titleProbe, artistProbe;
            titleProbe.start(s.path, "grow", "Title A");
            artistProbe.start(s.path, "grow-artist", "Artist B");
            ASSERT_TRUE(titleProbe.isReady() && artistProbe.isReady()) << "a probe never read the tags";
            // Told to go one right after the other, each first in turn.
            ReadyProbe* order[] = {&titleProbe, &artistProbe};
            if (round % 2)
                std::swap(order[0], order[1]);
            order[0]->go();
            order[1]->go();
            ASSERT_TRUE(titleProbe.finish() && artistProbe.finish()) << "a probe never ended";

            const bool titleDone = titleProbe.process.exitCode() == 0;
            const bool artistDone = artistProbe.process.exitCode() == 0;
            for (ReadyProbe* p : {&titleProbe, &artistProbe}) {
                if (p->process.exitCode() == 0)
                    continue;
                EXPECT_EQ(p->process.exitCode(), 1);
                const QString error = QString::fromLocal8Bit(p->process.readAllStandardError());
                EXPECT_TRUE(error.contains("was changed by another write after its tags were read") ||
                            error.contains("is under way"))
                    << error.toStdString();
            }
            succeeded[0] += titleDone;
            succeeded[1] += artistDone;
            EXPECT_TRUE(titleDone || artistDone) << "neither write was done";

            expectWhole(s);
            const Tags t = tagsOf(s.path);
            const QString title = titleDone ? "Title A" : "Old title";
            const QString artist = artistDone ? "Artist B" : "Old artist";
            EXPECT_EQ(t.v1Title, title);
            EXPECT_EQ(t.v2Title, title);
            EXPECT_EQ(t.v1Artist, artist);
            EXPECT_EQ(t.v2Artist, artist);
            if (HasFailure())
                return;
        }
        std::printf("[ queued   ] %s: title written %d, artist written %d of %d rounds\n",
                    hardLinked ? "two names" : "one name", succeeded[0], succeeded[1], kRounds);
    }
}

// Two tag objects read one file; the first writes, then the second: the
// second would write over the first one's change with tags read before it,
// so it fails and says so. Read again, it writes its change beside the
// first. An object writes again over its own write without reading again.
TEST(TagWriteLock, TwoWritesInARowNeverLoseTheFirstSilently)
{
    const struct {
        const char* name;
        bool v1, v2;
    } cases[] = {{"ID3v1", true, false}, {"ID3v2", false, true}, {"both tags", true, true}};
    for (const auto& c : cases) {
        for (const bool hardLinked : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (hardLinked ? ", two names" : ", one name"));
            const Song s = song(lockFolder(), hardLinked, 30);
            cMP3ID3v1 firstV1, secondV1;
            cMP3ID3v2 firstV2, secondV2;
            for (auto* t : {&firstV1, &secondV1})
                ASSERT_TRUE(t->setMP3File(s.path));
            for (auto* t : {&firstV2, &secondV2})
                ASSERT_TRUE(t->setMP3File(s.path));
            firstV1.setTitle("First");
            firstV2.setTitle("First");
            firstV2.setLyrics(QString(3000, 'l')); // outgrows its space
            secondV1.setArtist("Second");
            secondV2.setArtist("Second");
            auto update = [&](cMP3ID3v1& v1, cMP3ID3v2& v2) {
                return tagio::updateTags(c.v1 ? &v1 : nullptr, c.v2 ? &v2 : nullptr);
            };

            ASSERT_FALSE(update(firstV1, firstV2).isError());
            const QByteArray afterFirst = readFile(s.path);
            const TagError refused = update(secondV1, secondV2);
            EXPECT_EQ(refused.Number, 75);
            EXPECT_EQ(refused.Description,
                      s.path + " was changed by another write after its tags were read: its tags were not written.");
            EXPECT_EQ(readFile(s.path), afterFirst) << "the refused write changed the file";

            ASSERT_TRUE(secondV1.setMP3File(s.path));
            ASSERT_TRUE(secondV2.setMP3File(s.path));
            secondV1.setArtist("Second");
            secondV2.setArtist("Second");
            ASSERT_FALSE(update(secondV1, secondV2).isError());
            // Its own write is the base of its next one.
            secondV1.setAlbum("Album");
            secondV2.setAlbum("Album");
            ASSERT_FALSE(update(secondV1, secondV2).isError());

            expectWhole(s);
            const Tags t = tagsOf(s.path);
            EXPECT_EQ(c.v1 ? t.v1Title : t.v2Title, "First");
            EXPECT_EQ(c.v1 ? t.v1Artist : t.v2Artist, "Second");
        }
    }
}

namespace {

// The locks of other programs a tag write must wait for.
const char* const kHolders[] = {"flock", "lockf", "kelvane"};

} // namespace

// A writer that takes the flock half of the lock and finds the fcntl half
// held elsewhere gives the flock half back: a writer that is not writing
// shuts no program out that locks with flock alone. The fcntl half held by
// another open file of this process, and with lockf by another program.
TEST(TagWriteLock, AHalfTakenIsGivenBackWhenTheOtherIsHeldElsewhere)
{
    for (const char* elsewhere : {"an open file of this process", "lockf"}) {
        SCOPED_TRACE(elsewhere);
        const Song s = song(lockFolder(), false, 5);
        const QByteArray native = QFile::encodeName(s.path);
        LockHolder holder;
        const int held = ::open(native.constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (std::strcmp(elsewhere, "lockf") == 0) {
            ASSERT_TRUE(holder.start(s.path, "lockf")) << "the holder never took its lock";
        } else {
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &whole), 0);
        }

        const int writer = ::open(native.constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        EXPECT_EQ(tagio::tryLockForWriting(writer), tagio::WriteLock::HeldElsewhere);
        const int flockOnly = ::open(native.constData(), O_RDWR | O_CLOEXEC);
        EXPECT_EQ(::flock(flockOnly, LOCK_EX | LOCK_NB), 0) << "the writer kept the flock half";
        for (const int fd : {flockOnly, writer, held})
            ::close(fd);
    }
}

// Another program holds the file with flock(2), with an fcntl lock (lockf)
// or as Kelvane's own writer: the write waits, writing nothing, and once the
// other lets go it writes its change.
TEST(TagWriteLock, AWriteWaitsForAHolderOfEitherKindOfLock)
{
    for (const char* kind : kHolders) {
        SCOPED_TRACE(kind);
        const Song s = song(lockFolder(), false, 20);
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(s.path));
        t.setTitle("Mine");
        LockHolder holder;
        ASSERT_TRUE(holder.start(s.path, kind)) << "the holder never took its lock";

        const int previous = tagio::setLockWaitLimit(kDeadlineMs);
        std::atomic<bool> done{false};
        TagError result;
        std::thread writer([&] {
            result = tagio::updateTags(nullptr, &t);
            done = true;
        });
        const bool waiting = until([&] { return tagio::writesWaitingForLock() > 0 || done; });
        const bool writtenMeanwhile = done;
        const QByteArray whileHeld = readFile(s.path);
        holder.release();
        writer.join();
        tagio::setLockWaitLimit(previous);

        EXPECT_TRUE(waiting && !writtenMeanwhile) << "the write did not wait for the holder";
        EXPECT_EQ(whileHeld, s.original) << "the file was written while another held it";
        EXPECT_FALSE(result.isError()) << qPrintable(result.Description);
        EXPECT_EQ(tagsOf(s.path).v2Title, "Mine");
    }
}

// A write of the file held by another writer past the wait: the change fails
// with its reason within a few seconds of the wait's bound, and leaves the
// file as it was; once the other writer is done, the same change is written.
// Held in this process too: its own writes queue like anyone's.
TEST(TagWriteLock, AWriteHeldTooLongByAnotherSaysSoAndChangesNothing)
{
    constexpr int kBoundMs = 300;
    constexpr int kSlackMs = 3000;
    for (const char* kind : {"this process", kHolders[0], kHolders[1], kHolders[2]}) {
        SCOPED_TRACE(kind);
        const Song s = song(lockFolder(), false, 20);
        cMP3ID3v2 t;
        ASSERT_TRUE(t.setMP3File(s.path));
        t.setTitle("Mine");
        tagio::File own;
        LockHolder holder;
        if (std::strcmp(kind, "this process") == 0) {
            ASSERT_EQ(tagio::lockForWrite(own, s.path), 0);
        } else {
            ASSERT_TRUE(holder.start(s.path, kind)) << "the holder never took its lock";
        }

        const int previous = tagio::setLockWaitLimit(kBoundMs);
        std::atomic<bool> done{false};
        bool written = true;
        qint64 tookMs = 0;
        std::thread writer([&] {
            QElapsedTimer clock;
            clock.start();
            written = t.Update();
            tookMs = clock.elapsed();
            done = true;
        });
        // Not the writer's own wait: a bound misread as far longer fails here, soon.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs + kSlackMs);
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const bool inTime = done;
        const QByteArray whileHeld = readFile(s.path);
        own.close();
        holder.release();
        writer.join();
        tagio::setLockWaitLimit(previous);

        ASSERT_TRUE(inTime) << "a refused write did not return within " << kSlackMs << " ms of its " << kBoundMs
                            << " ms bound";
        EXPECT_GE(tookMs, kBoundMs) << "refused before its bound";
        EXPECT_FALSE(written);
        EXPECT_EQ(t.LastError().Number, 70);
        EXPECT_EQ(t.LastError().Description,
                  "Another write of " + s.path + " is under way: its tags were not written.");
        EXPECT_EQ(whileHeld, s.original);

        EXPECT_TRUE(t.Update()) << qPrintable(t.LastError().Description);
        EXPECT_EQ(tagsOf(s.path).v2Title, "Mine");
    }
}

// A writer waits for the lock on the file its path named; meanwhile another
// file is renamed over the path. The lock it then takes is that of a file the
// path no longer names: it takes the new file's lock instead, and finds tags
// there other than it read.
TEST(TagWriteLock, AWriterWaitingWhileTheFileIsReplacedWritesTheNewFileOrNothing)
{
    const QString folder = lockFolder();
    const Song s = song(folder, false, 20);
    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(s.path));
    t.setTitle("Mine");
    tagio::File old;
    ASSERT_EQ(tagio::lockForWrite(old, s.path), 0);

    TagError result;
    std::thread writer([&] { result = tagio::updateTags(nullptr, &t); });
    const bool waited = until([] { return tagio::writesWaitingForLock() > 0; });
    const QByteArray replacement =
        tag(3, frame(3, "TIT2", latin1Text("Someone else's")), 100) + mpegAudio(25, 4) + v1Block("x", "", "", "", "", 1);
    writeFile("lock/other.mp3", replacement);
    const bool renamed = ::rename(QFile::encodeName(folder + "/other.mp3").constData(),
                                  QFile::encodeName(s.path).constData()) == 0;
    old.close();
    writer.join();

    ASSERT_TRUE(waited) << "the writer never waited for the lock";
    ASSERT_TRUE(renamed);
    EXPECT_EQ(result.Number, 75) << qPrintable(result.Description);
    EXPECT_EQ(readFile(s.path), replacement) << "the writer wrote tags read from the replaced file";
}

// A clean-up at the start or at an open while a write is under way: the
// write's journal and the file it holds are left to it, and the write ends
// with its new tags whole.
TEST(TagWriteLock, ACleanUpLeavesAWriteUnderWayAlone)
{
    const Song s = song(lockFolder(), true, 2400); // two names: written in place under a journal
    cMP3ID3v2 t;
    ASSERT_TRUE(t.setMP3File(s.path));
    t.setTitle("Grown");
    t.setLyrics(QString(6000, 'g')); // the audio moves

    TagError result;
    std::thread writer;
    {
        // Held at its first step once its journal is in place.
        StepGate hold([] {
            return !QDir(tagio::pendingWritesFolder())
                        .entryList({QStringLiteral("*.kvtag-journal")}, QDir::Files)
                        .isEmpty();
        });
        writer = std::thread([&] { result = tagio::updateTags(nullptr, &t); });
        ASSERT_TRUE(hold.waitHeld()) << "the write never reached its first step";
        const int previous = tagio::setLockWaitLimit(50);
        tagio::recoverPendingWrites();
        tagio::recoverPendingWrites(s.path);
        tagio::recoverPendingWrites(s.link);
        tagio::setLockWaitLimit(previous);
        EXPECT_FALSE(pendingWrites().isEmpty()) << "the clean-up took the journal of a write under way";
        hold.release();
        writer.join();
        EXPECT_FALSE(hold.expired());
    }
    EXPECT_FALSE(result.isError()) << qPrintable(result.Description);
    expectWhole(s);
    EXPECT_EQ(tagsOf(s.path).v2Title, "Grown");
}

namespace {
// The opens of one file (by its inode) through the tag classes' File.
struct OpenCount {
    static inline std::atomic<ino_t> inode{0};
    static inline std::atomic<int> opens{0};
    static void count(int fd)
    {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_ino == inode)
            ++opens;
    }
};
} // namespace

// An Apply opens its file once, as its one writer, and reads it through
// that descriptor only: a second open by the path could meet another file
// renamed there meanwhile, and read that one's mark.
TEST(TagWriteLock, AnApplyOpensItsFileOnce)
{
    for (const bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "two names, written in place" : "one name, rewritten through a copy");
        const Song s = song(lockFolder(), hardLinked, 20);
        const TagLoad load = LoadTagsForEdit(s.path, true, true);
        ASSERT_TRUE(load.v1 && load.v2);
        TagEditRequest q;
        q.path = s.path;
        q.writeV1 = q.writeV2 = true;
        q.v1AtLoad = TagTextsOf(*load.v1);
        q.v2AtLoad = TagTextsOf(*load.v2);
        q.boxesAtLoad = q.v2AtLoad;
        q.boxes = q.boxesAtLoad;
        q.boxes.title = QStringLiteral("Once");
        q.atLoad = load.state;

        OpenCount::inode = statOf(s.path).st_ino;
        OpenCount::opens = 0;
        const auto previous = tagio::setOpenHook(&OpenCount::count);
        const TagEditResult r = TagEditJob(q).run();
        tagio::setOpenHook(previous);

        EXPECT_EQ(r.outcome, TagEditResult::Done) << qPrintable(r.failure.Description);
        EXPECT_EQ(OpenCount::opens, 1) << "the Apply opened its file more than once";
        EXPECT_EQ(tagsOf(s.path).v2Title, "Once");
    }
}
