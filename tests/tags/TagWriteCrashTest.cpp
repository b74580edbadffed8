// A tag write killed at any moment: right after the kill the file holds its
// old tags or its new ones, whole, audio included (where a journal stands in
// for a copy, once the next open or start has put right what it left), and
// after that no copy or journal stays behind. The file keeps its owner, mode
// and extended attributes, and a file with two names keeps both on one inode.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "tags/TagChange.h"
#include "tags/TagFileIo.h"
#include "tags/TagUpdate.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;

namespace {

QString crashFolder()
{
    const QString dir = tempFolder() + "/crash";
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

QByteArray picture(int bytes)
{
    QByteArray p = QByteArray("\0image/jpeg\0\x03\0", 13);
    p.reserve(bytes + 13);
    quint32 x = 7;
    while (p.size() < bytes + 13) {
        x = x * 1103515245u + 12345u;
        p.append(char(x >> 16));
    }
    return p;
}

// How a change is written.
enum class Way {
    OnePage, // one write inside one page of the file
    Copy,    // a copy renamed over the file: whole at every moment
    Journal, // in place under an undo journal: whole once recovery ran
};

// The files the tag writes start from, and the change the probe makes.
struct Scenario {
    const char* name;
    QByteArray original;
    const char* change;
    Way way;
    QString file = QStringLiteral("song.mp3");
    bool hardLinked = false;
};

// The first four are the writes the random kills hit.
std::vector<Scenario> scenarios(int pictureBytes, int audioFrames)
{
    const QByteArray v1 = v1Block("Old v1 title", "artist", "", "2001", "", 17);
    const QByteArray withPicture =
        tag(3, frame(3, "TIT2", latin1Text("Old")) + frame(3, "APIC", picture(pictureBytes)), 4096);
    const QByteArray audio = mpegAudio(audioFrames, 5);
    return {
        {"both tags, the ID3v2 tag fits its space", withPicture + audio + v1, "titles", Way::Copy},
        {"the ID3v2 tag alone, pages of it rewritten in its space", withPicture + audio + v1, "v2", Way::Copy},
        {"both tags, the ID3v2 tag grows", tag(3, frame(3, "TIT2", latin1Text("Old")), 100) + audio + v1, "grow",
         Way::Copy},
        // Written into the same inode: the audio moves within the file.
        {"a hard-linked file whose ID3v2 tag grows", withPicture + audio + v1, "grow", Way::Journal,
         QStringLiteral("song.mp3"), true},
        {"an ID3v1 block added", withPicture + mpegAudio(20, 3), "titles", Way::Copy},
        {"the ID3v1 block alone, inside one page", withPicture + mpegAudio(20, 3) + v1, "v1", Way::OnePage},
        {"a hard-linked file keeps its links", withPicture + mpegAudio(20, 3) + v1, "titles", Way::Journal,
         QStringLiteral("song.mp3"), true},
        // A copy's name ".<name>.kvtag-XXXXXX" would be longer than a name may be.
        {"a name too long for a copy beside it", withPicture + mpegAudio(20, 3) + v1, "titles", Way::Journal,
         QString(250, QLatin1Char('n')) + QStringLiteral(".mp3")},
        {"a name too long for a copy, the ID3v2 tag grows", tag(3, frame(3, "TIT2", latin1Text("Old")), 100) +
                                                                 mpegAudio(20, 3) + v1,
         "grow", Way::Journal, QString(250, QLatin1Char('g')) + QStringLiteral(".mp3")},
        // Too large to copy for a few bytes: written in place under the journal.
        {"a large file whose tags fit their space", withPicture + mpegAudio(42'000, 4) + v1, "titles",
         Way::Journal},
    };
}

QString linkName(const Scenario& s) { return s.file + QStringLiteral(".link"); }

// What a user set on the file besides its bytes: an owner other than the
// writer's (where the test may give one), a mode and an extended attribute.
constexpr uid_t kOwner = 4321;
constexpr gid_t kGroup = 4322;
constexpr mode_t kMode = 0640;
const char kAttribute[] = "user.kelvane.note";
const QByteArray kAttributeValue = "set by the user";

bool attributesSupported(const QString& path)
{
    return ::getxattr(QFile::encodeName(path).constData(), kAttribute, nullptr, 0) >= 0 || errno != ENOTSUP;
}

// The file as the write finds it: its old bytes, its second name, its owner,
// mode and attribute.
QString prepare(const Scenario& s)
{
    const QString path = writeFile(QStringLiteral("crash/") + s.file, s.original);
    const QByteArray native = QFile::encodeName(path);
    EXPECT_EQ(::chmod(native.constData(), kMode), 0);
    if (::geteuid() == 0) {
        EXPECT_EQ(::chown(native.constData(), kOwner, kGroup), 0);
    }
    if (attributesSupported(path)) {
        EXPECT_EQ(::setxattr(native.constData(), kAttribute, kAttributeValue.constData(), kAttributeValue.size(), 0),
                  0);
    }
    if (s.hardLinked) {
        const QString link = QFileInfo(path).absolutePath() + "/" + linkName(s);
        QFile::remove(link);
        EXPECT_EQ(::link(native.constData(), QFile::encodeName(link).constData()), 0);
    }
    return path;
}

struct stat statOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// The file kept what prepare() set besides its bytes.
void expectKept(const QString& path)
{
    const struct stat st = statOf(path);
    EXPECT_EQ(st.st_mode & 07777, kMode);
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, kOwner);
        EXPECT_EQ(st.st_gid, kGroup);
    }
    if (attributesSupported(path)) {
        char value[64] = {};
        const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), kAttribute, value, sizeof value);
        EXPECT_EQ(QByteArray(value, int(std::max<ssize_t>(n, 0))), kAttributeValue) << "the extended attribute";
    }
}

// Both names of a hard-linked file still name one file.
void expectLinked(const QString& path, const Scenario& s)
{
    const QString link = QFileInfo(path).absolutePath() + "/" + linkName(s);
    const struct stat a = statOf(path), b = statOf(link);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_TRUE(readFile(link) == readFile(path)) << "both names show the same bytes";
}

QStringList leftovers(const QString& folder, const Scenario& s)
{
    QStringList out = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    out.removeAll(s.file);
    out.removeAll(linkName(s));
    out += QDir(tagio::pendingWritesFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    return out;
}

// The tags as the program reads them back, and the picture as an independent
// reader finds it.
struct Tags {
    QString v1Title;
    QString v2Title;
    QByteArray picture;
};

QByteArray pictureOf(const QByteArray& file)
{
    const auto pictures = framesWithId(readV23(file), "APIC");
    return pictures.size() == 1 ? pictures[0].data : QByteArray();
}

Tags tagsOf(const QString& path)
{
    Tags t;
    cMP3ID3v1 v1;
    if (v1.setMP3File(path))
        t.v1Title = v1.Title();
    cMP3ID3v2 v2;
    if (v2.setMP3File(path))
        t.v2Title = v2.Title();
    t.picture = pictureOf(readFile(path));
    return t;
}

// What a file holds, for a failure message.
std::string describe(const QString& path, const Scenario& s)
{
    const Tags t = tagsOf(path);
    return "ID3v1 title \"" + t.v1Title.toStdString() + "\", ID3v2 title \"" + t.v2Title.toStdString() +
           "\", picture " + (t.picture == pictureOf(s.original) ? "intact" : "damaged or missing");
}

// The probe, started on path; "writing" has been printed when this returns.
struct Probe {
    QProcess process;
    QByteArray output;

    bool start(const QString& path, const char* change, long killAt)
    {
        process.start(QStringLiteral(KELVANE_TAG_WRITE_PROBE),
                      {path, QString::fromLatin1(change), QString::number(killAt)});
        if (!process.waitForStarted(60000))
            return false;
        QElapsedTimer waited;
        waited.start();
        // What is read here is kept: a quick write prints its steps with "writing".
        while (!(output += process.readAllStandardOutput()).contains("writing") &&
               process.state() == QProcess::Running) {
            if (waited.hasExpired(60000)) {
                ADD_FAILURE() << "the tag write probe never said it was writing within 60 s";
                return false;
            }
            process.waitForReadyRead(1000);
        }
        return true;
    }

    bool finish() { return process.waitForFinished(120000); }
    bool killed() const { return process.exitStatus() == QProcess::CrashExit; }
};

// The new file, from a write run to its end, the number of its steps and how
// long the write took. The write went the scenario's way and gave the new tags.
QByteArray writtenWhole(const Scenario& s, long* steps, qint64* nanoseconds = nullptr)
{
    const QString path = prepare(s);
    const Tags before = tagsOf(path);
    const ino_t inode = statOf(path).st_ino;
    Probe p;
    EXPECT_TRUE(p.start(path, s.change, 0));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(p.finish());
    if (nanoseconds)
        *nanoseconds = clock.nsecsElapsed();
    const QByteArray out = p.output + p.process.readAllStandardOutput();
    EXPECT_EQ(p.process.exitCode(), 0) << p.process.readAllStandardError().constData();
    *steps = out.mid(out.indexOf("steps ") + 6).trimmed().toLong();

    EXPECT_EQ(statOf(path).st_ino == inode, s.way != Way::Copy) << "the way the change was written";
    if (s.hardLinked)
        expectLinked(path, s);
    expectKept(path);
    const Tags after = tagsOf(path);
    const bool v1 = std::strcmp(s.change, "v2") != 0, v2 = std::strcmp(s.change, "v1") != 0;
    EXPECT_EQ(after.v1Title, v1 ? QStringLiteral("New v1 title") : before.v1Title);
    EXPECT_EQ(after.v2Title, v2 ? QStringLiteral("New v2 title") : before.v2Title);
    EXPECT_EQ(after.picture, before.picture);
    const QByteArray now = readFile(path);
    EXPECT_NE(now, s.original);
    return now;
}

// The scenario's file, freshly prepared, with a write of it killed at `step`.
void killedAt(const Scenario& s, long step, QString* path)
{
    *path = prepare(s);
    Probe p;
    ASSERT_TRUE(p.start(*path, s.change, step));
    ASSERT_TRUE(p.finish());
    ASSERT_TRUE(p.killed());
}

enum class Outcome { Old, New, Mixed };

Outcome outcomeOf(const QByteArray& now, const Scenario& s, const QByteArray& written)
{
    return now == s.original ? Outcome::Old : now == written ? Outcome::New : Outcome::Mixed;
}

QStringList finishedJournals(const QString& pendingFolder)
{
    return QDir(pendingFolder).entryList({QStringLiteral("*.kvtag-journal")}, QDir::Files);
}

// The next start, or the next open of the file.
void recover(const QString& path, int round)
{
    if (round % 2)
        tagio::recoverPendingWrites();
    else
        tagio::recoverPendingWrites(path);
}

} // namespace

// The write is stopped by SIGKILL at each of its steps in turn: after the
// journal, after every piece written, after the flush, after the rename. The
// file is looked at before anything is put right, and again after.
TEST(TagWriteCrash, KilledAtEachStepTheFileHoldsTheOldTagsOrTheNewOnes)
{
    for (const Scenario& s : scenarios(1'500'000, 3600)) {
        SCOPED_TRACE(s.name);
        const QString folder = crashFolder();
        long steps = 0;
        const QByteArray written = writtenWhole(s, &steps);
        ASSERT_GE(steps, 2);
        bool seen[2] = {false, false};
        for (long at = 1; at <= steps; ++at) {
            SCOPED_TRACE("killed at step " + std::to_string(at));
            QString path;
            ASSERT_NO_FATAL_FAILURE(killedAt(s, at, &path));
            // Only the journal's way leaves a file that is whole once recovered.
            if (s.way != Way::Journal) {
                EXPECT_NE(outcomeOf(readFile(path), s, written), Outcome::Mixed)
                    << "right after the kill: " << describe(path, s);
            }
            // An undo journal holds no more than the old bytes the write
            // replaces, and a digest of 16 bytes per page it writes.
            for (const QFileInfo& j : QDir(tagio::pendingWritesFolder()).entryInfoList(QDir::Files))
                EXPECT_LE(j.size(), s.original.size() + 2 * s.original.size() / 256 + 4096)
                    << j.fileName().toStdString();
            recover(path, int(at));
            const Outcome o = outcomeOf(readFile(path), s, written);
            ASSERT_NE(o, Outcome::Mixed) << "after recovery: " << describe(path, s);
            EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList()) << "nobody else touched the file";
            seen[o == Outcome::New] = true;
            EXPECT_EQ(leftovers(folder, s), QStringList());
            if (s.hardLinked)
                expectLinked(path, s);
            expectKept(path);
        }
        // A single write has no step before it to stop at.
        if (s.way != Way::OnePage) {
            EXPECT_TRUE(seen[0]);
        }
        if (s.way != Way::Journal) {
            EXPECT_TRUE(seen[1]) << "a kill after the last write leaves the new file";
        }
    }
}

// Real kills at random moments of writes of a few megabytes, looked at right
// after the kill, before anything is put right. The moment of each kill is
// drawn at random over the write's length; what is checked after it does not
// depend on when it came.
TEST(TagWriteCrash, KilledAtRandomMomentsTheFileHoldsTheOldTagsOrTheNewOnes)
{
    const auto all = scenarios(4'000'000, 10000);
    for (const Scenario& s : {all[0], all[1], all[2], all[3]}) {
        SCOPED_TRACE(s.name);
        const QString folder = crashFolder();
        long steps = 0;
        qint64 length = 0;
        const QByteArray written = writtenWhole(s, &steps, &length);
        // Right after the kill, then after recovery.
        int counts[6] = {0, 0, 0, 0, 0, 0};
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const QString path = prepare(s);
            Probe p;
            ASSERT_TRUE(p.start(path, s.change, 0));
            const auto wait = QRandomGenerator::global()->bounded(length * 13 / 10 / 1000 + 1);
            ::usleep(useconds_t(wait));
            ::kill(pid_t(p.process.processId()), SIGKILL);
            ASSERT_TRUE(p.finish());
            const Outcome o = outcomeOf(readFile(path), s, written);
            ++counts[int(o)];
            // Only the journal's way leaves a file that is whole once recovered.
            if (s.way != Way::Journal) {
                EXPECT_NE(o, Outcome::Mixed) << "right after the kill: " << describe(path, s);
            }
            recover(path, round);
            EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList()) << "nobody else touched the file";
            const Outcome recovered = outcomeOf(readFile(path), s, written);
            ++counts[3 + int(recovered)];
            ASSERT_NE(recovered, Outcome::Mixed) << "after recovery: " << describe(path, s);
            EXPECT_EQ(leftovers(folder, s), QStringList());
            if (s.hardLinked)
                expectLinked(path, s);
            expectKept(path);
        }
        std::printf("[ kills    ] %s: old %d, new %d, mixed %d; recovered: old %d, new %d\n", s.name, counts[0],
                    counts[1], counts[2], counts[3], counts[4]);
        if (s.way != Way::Journal) {
            EXPECT_EQ(counts[int(Outcome::Mixed)], 0);
        }
    }
}

// A journal whose file was replaced since is no longer about that file, even
// when the new one has exactly the old one's length: the clean-up at an open
// and at a start drops it without writing a byte into the new file.
TEST(TagWriteCrash, AJournalNeverWritesIntoAFileThatReplacedItsOwn)
{
    const auto all = scenarios(2'500'000, 100);
    const Scenario s = *std::find_if(all.begin(), all.end(), [](const Scenario& c) {
        return std::strcmp(c.name, "a name too long for a copy beside it") == 0;
    });
    ASSERT_EQ(s.way, Way::Journal);
    for (const bool atOpen : {true, false}) {
        SCOPED_TRACE(atOpen ? "at the open" : "at the start");
        const QString folder = crashFolder();
        QString path;
        ASSERT_NO_FATAL_FAILURE(killedAt(s, 3, &path)); // part of the tag written
        ASSERT_FALSE(QDir(tagio::pendingWritesFolder()).isEmpty());

        QByteArray other = tag(3, frame(3, "TIT2", latin1Text("Someone else's")), 10) +
                           mpegAudio(int(s.original.size() / 417) + 1, 9);
        other.truncate(s.original.size());
        writeFile(QStringLiteral("crash/other.mp3"), other);
        ASSERT_EQ(::rename(QFile::encodeName(folder + "/other.mp3").constData(), QFile::encodeName(path).constData()),
                  0);
        if (atOpen)
            tagio::recoverPendingWrites(path);
        else
            tagio::recoverPendingWrites();
        EXPECT_TRUE(readFile(path) == other) << "the clean-up wrote into the file that replaced the journal's";
        EXPECT_EQ(leftovers(folder, s), QStringList());
        const QStringList notices = tagio::takeRecoveryNotices();
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices[0].startsWith(path + " was changed by another program")) << notices[0].toStdString();
        EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList()) << "told more than once";
    }
}

namespace {

// The journal a kept-aside notice names: "... are saved in <path>."
QString keptJournalOf(const QString& notice)
{
    const QString marker = QStringLiteral("are saved in ");
    const qsizetype at = notice.indexOf(marker);
    return at < 0 ? QString() : notice.mid(at + marker.size()).chopped(1);
}

// Another tag program's change of a file, which knows nothing of our marks.
struct OtherWriter {
    const char* name;
    // Changes the file at path; returns what it holds then.
    QByteArray (*change)(const QString& path);
};

QByteArray otherV1(const QByteArray& title) { return v1Block(title, "someone", "", "1999", "", 3); }

const OtherWriter kOtherWriters[] = {
    {"in place, the same length",
     [](const QString& path) {
         // Its own ID3v1 block over the file's last 128 bytes.
         QFile f(path);
         EXPECT_TRUE(f.open(QIODevice::ReadWrite));
         EXPECT_TRUE(f.seek(f.size() - 128));
         EXPECT_EQ(f.write(otherV1("Other program's title")), 128);
         f.close();
         return readFile(path);
     }},
    {"in place, grown",
     [](const QString& path) {
         QFile f(path);
         EXPECT_TRUE(f.open(QIODevice::Append));
         EXPECT_EQ(f.write(QByteArray(4000, 'A') + otherV1("Other program's grown title")), 4128);
         f.close();
         return readFile(path);
     }},
    {"replaced by a longer copy",
     [](const QString& path) {
         const QByteArray now = readFile(path) + otherV1("Other program's copy");
         const QString copy = path + ".other";
         QFile f(copy);
         EXPECT_TRUE(f.open(QIODevice::WriteOnly));
         EXPECT_EQ(f.write(now), now.size());
         f.close();
         EXPECT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
         return now;
     }},
};

bool markedByAttribute(const QString& path)
{
    return ::getxattr(QFile::encodeName(path).constData(), "user.kelvane.tag-write", nullptr, 0) >= 0;
}

} // namespace

// A write in place killed at each of its steps, then another tag program
// changes the file before the next recovery. The recovery leaves the other
// program's change as it is: a journal of a file changed since goes aside
// with its saved bytes, and the user is told once which file and where they
// are; the file is then written like any other.
TEST(TagWriteCrash, KilledAtEachStepThenChangedByAnotherProgramItsChangeStays)
{
    const auto all = scenarios(1'500'000, 3600);
    for (const Scenario& s : all) {
        if (s.way != Way::Journal || !s.hardLinked)
            continue;
        SCOPED_TRACE(s.name);
        crashFolder();
        long steps = 0;
        (void)writtenWhole(s, &steps);
        ASSERT_GE(steps, 2);
        for (const OtherWriter& other : kOtherWriters) {
            SCOPED_TRACE(other.name);
            int told = 0;
            for (long at = 1; at <= steps; ++at) {
                SCOPED_TRACE("killed at step " + std::to_string(at));
                const QString folder = crashFolder();
                QString path;
                ASSERT_NO_FATAL_FAILURE(killedAt(s, at, &path));
                const bool journalLeft = !finishedJournals(tagio::pendingWritesFolder()).isEmpty();

                const QByteArray theirs = other.change(path);
                recover(path, int(at));

                EXPECT_TRUE(readFile(path) == theirs) << "the recovery undid the other program's change";
                const QStringList notices = tagio::takeRecoveryNotices();
                EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList()) << "told more than once";
                EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
                if (journalLeft) {
                    ++told;
                    ASSERT_EQ(notices.size(), 1) << "the user was not told";
                    EXPECT_TRUE(notices[0].startsWith(path + " was changed by another program after a tag write"))
                        << notices[0].toStdString();
                    const QString kept = keptJournalOf(notices[0]);
                    EXPECT_TRUE(readFile(kept).contains("Old v1 title")) << "the kept journal lacks the saved bytes";
                } else {
                    EXPECT_EQ(notices, QStringList()) << "no journal was left, nothing to tell";
                }
                EXPECT_FALSE(markedByAttribute(path)) << "the file still carries the cut write's mark";
                EXPECT_EQ(leftovers(folder, s), QStringList());

                // The file is anyone's to write again.
                cMP3ID3v1 v1;
                ASSERT_TRUE(v1.setMP3File(path));
                v1.setTitle(QStringLiteral("Written after"));
                EXPECT_TRUE(v1.Update()) << qPrintable(v1.LastError().Description);
                EXPECT_EQ(tagsOf(path).v1Title, QStringLiteral("Written after"));
            }
            EXPECT_GT(told, 0) << "no kill left a journal to keep aside";
        }
    }
}

// A power loss during a write in place leaves each page of the file as the
// disk last got it: old or new in any order, not in the order written, and
// zeros where the file had grown but the page never reached the disk. Such a
// file holds only what the write could have left: recovery rolls it back to
// its old bytes, whole, and has nothing to tell.
TEST(TagWriteCrash, AFileWhosePagesReachedTheDiskInAnyOrderIsRolledBackWhole)
{
    const auto all = scenarios(200'000, 1200);
    for (const Scenario& s : all) {
        if (s.way != Way::Journal || !s.hardLinked)
            continue;
        SCOPED_TRACE(s.name);
        crashFolder();
        long steps = 0;
        const QByteArray written = writtenWhole(s, &steps);
        const qint64 length = std::max(s.original.size(), written.size());
        QRandomGenerator random(7);
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const QString folder = crashFolder();
            const QString path = prepare(s);
            // Killed at the first step after which its journal stands.
            long at = 1;
            for (; at <= steps; ++at) {
                Probe p;
                ASSERT_TRUE(p.start(prepare(s), s.change, at));
                ASSERT_TRUE(p.finish());
                if (!finishedJournals(tagio::pendingWritesFolder()).isEmpty())
                    break;
            }
            ASSERT_LE(at, steps) << "no step left a journal";

            QByteArray mixed(length, '\0');
            for (qint64 page = 0; page < length; page += 4096) {
                const qint64 n = std::min<qint64>(4096, length - page);
                const bool takeNew = random.bounded(2) == 1;
                const QByteArray& from = takeNew || page >= s.original.size() ? written : s.original;
                if (takeNew || page < s.original.size() || random.bounded(2) == 1)
                    mixed.replace(page, n, from.mid(page, n).leftJustified(n, '\0'));
            }
            mixed.truncate(round == 0 ? s.original.size() : length);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_EQ(f.write(mixed), mixed.size());
            ASSERT_TRUE(f.resize(mixed.size()));
            f.close();

            recover(path, round);
            EXPECT_TRUE(readFile(path) == s.original) << "after recovery: " << describe(path, s);
            EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
            EXPECT_EQ(leftovers(folder, s), QStringList());
            if (HasFailure())
                return;
        }
    }
}

namespace {

// A probe writing as a program whose config folder is config.
struct ProgramProbe {
    QProcess process;
    QByteArray out, err;

    bool run(const QString& config, const QString& path, const char* change, long killAt, const QString& text,
             bool attributes)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        if (!attributes)
            env.insert(QStringLiteral("KELVANE_TEST_NO_XATTR"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KELVANE_TAG_WRITE_PROBE),
                      {path, QString::fromLatin1(change), QString::number(killAt), text});
        const bool ended = process.waitForFinished(120000);
        out = process.readAllStandardOutput();
        err = process.readAllStandardError();
        return ended;
    }
    bool done() const { return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0; }
    bool killed() const { return process.exitStatus() == QProcess::CrashExit; }
};

} // namespace

// Two programs with config folders of their own write one file. The first
// one's write in place is killed at each of its steps; then the second one
// writes: into a file the cut write left marked it writes nothing and says
// why, anything else it writes ("Done."). Then the first one starts again and
// writes (its recovery first), and the second writes once more if it was
// refused. No change reported done is ever undone, and the file ends whole
// with both programs' changes. With and without extended attributes.
TEST(TagWriteCrash, TwoProgramsWithTheirOwnConfigFoldersNeverUndoADoneChange)
{
    const auto all = scenarios(1'500'000, 3600);
    const QString configA = tempFolder() + "/configA", configB = tempFolder() + "/configB";
    for (const Scenario& s : all) {
        if (s.way != Way::Journal || !s.hardLinked)
            continue;
        SCOPED_TRACE(s.name);
        crashFolder();
        long steps = 0;
        (void)writtenWhole(s, &steps);
        for (const bool attributes : {true, false}) {
            SCOPED_TRACE(attributes ? "marked by an extended attribute" : "marked beside the file");
            int refused = 0;
            for (long at = 1; at <= steps; ++at) {
                SCOPED_TRACE("killed at step " + std::to_string(at));
                QDir(configA).removeRecursively();
                QDir(configB).removeRecursively();
                crashFolder();
                const QString path = prepare(s);
                ProgramProbe a;
                ASSERT_TRUE(a.run(configA, path, s.change, at, QString(), attributes));
                ASSERT_TRUE(a.killed());
                const QStringList journals = finishedJournals(configA + "/kelvane/tag-writes");

                const QByteArray before = readFile(path);
                ProgramProbe b;
                ASSERT_TRUE(b.run(configB, path, "v1", 0, QStringLiteral("B's title"), attributes));
                if (journals.isEmpty()) {
                    EXPECT_TRUE(b.done()) << b.err.constData();
                } else {
                    ++refused;
                    EXPECT_FALSE(b.done()) << "wrote into a file another's cut write left half written";
                    EXPECT_TRUE(b.err.contains("was left half written by another program's tag write that was cut "
                                               "short (the bytes it replaced are saved in " +
                                               QFile::encodeName(configA) + "/kelvane/tag-writes/" +
                                               journals[0].toLocal8Bit() + "): its tags were not written."))
                        << b.err.constData();
                    EXPECT_TRUE(readFile(path) == before) << "the refused write changed the file";
                }
                const bool bDone = b.done();

                ProgramProbe again;
                ASSERT_TRUE(again.run(configA, path, "v2", 0, QStringLiteral("A again"), attributes));
                EXPECT_TRUE(again.done()) << again.err.constData();
                EXPECT_FALSE(again.out.contains("notice:")) << again.out.constData();
                if (bDone) {
                    EXPECT_EQ(tagsOf(path).v1Title, QStringLiteral("B's title")) << "a done change was undone";
                } else {
                    ProgramProbe bAgain;
                    ASSERT_TRUE(bAgain.run(configB, path, "v1", 0, QStringLiteral("B's title"), attributes));
                    EXPECT_TRUE(bAgain.done()) << bAgain.err.constData();
                }
                const Tags t = tagsOf(path);
                EXPECT_EQ(t.v1Title, QStringLiteral("B's title"));
                EXPECT_EQ(t.v2Title, QStringLiteral("A again"));
                EXPECT_EQ(t.picture, pictureOf(s.original)) << "the picture was damaged";
                expectLinked(path, s);
                expectKept(path);
                QStringList beside = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);
                beside.removeAll(s.file);
                beside.removeAll(linkName(s));
                EXPECT_EQ(beside, QStringList()) << "a mark or copy stayed beside the file";
                EXPECT_FALSE(markedByAttribute(path));
            }
            EXPECT_GT(refused, 0) << "no kill left a file half written";
        }
    }
}

// A killed write's file whose folder is gone at the next start (a drive not
// mounted now): its journal waits, untold, and rolls the file back once the
// folder is there again. A file gone from a folder that is there is told.
TEST(TagWriteCrash, AJournalWaitsForItsFolderToComeBack)
{
    const auto all = scenarios(200'000, 100);
    const Scenario s = *std::find_if(all.begin(), all.end(), [](const Scenario& c) {
        return std::strcmp(c.name, "a name too long for a copy beside it") == 0;
    });
    const QString folder = crashFolder();
    const QString away = folder + ".away";
    QString path;
    ASSERT_NO_FATAL_FAILURE(killedAt(s, 3, &path)); // part of the tag written
    ASSERT_NE(readFile(path), s.original);

    QDir().rmdir(away);
    ASSERT_TRUE(QDir().rename(folder, away));
    tagio::recoverPendingWrites();
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()).size(), 1) << "the journal did not wait";
    ASSERT_TRUE(QDir().rename(away, folder));

    tagio::recoverPendingWrites();
    EXPECT_TRUE(readFile(path) == s.original) << describe(path, s);
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
    EXPECT_EQ(leftovers(folder, s), QStringList());

    Probe p;
    ASSERT_TRUE(p.start(path, s.change, 3));
    ASSERT_TRUE(p.finish());
    ASSERT_TRUE(QFile::remove(path));
    tagio::recoverPendingWrites();
    const QStringList notices = tagio::takeRecoveryNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(path + " was changed by another program")) << notices[0].toStdString();
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
}

namespace {
// What the flushes and the write steps saw: whether the undo journal had been
// flushed by the time the file's first byte changed.
struct FlushOrder {
    static inline QString file;
    static inline QByteArray original;
    static inline std::atomic<bool> journalFlushed{false};
    static inline std::atomic<bool> changedBeforeFlush{false};
    static inline std::atomic<int> steps{0};

    static int sync(int fd)
    {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[4096] = {};
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n > 0 && QFile::decodeName(QByteArray(target, int(n))).startsWith(tagio::pendingWritesFolder()))
            journalFlushed = true;
        return ::fsync(fd);
    }
    static void step()
    {
        ++steps;
        if (!journalFlushed && readFile(file) != original)
            changedBeforeFlush = true;
    }
};
} // namespace

// A write in place saves what it overwrites in its journal, and flushes the
// journal to disk before the first byte of the file changes: a power loss in
// between must not leave changed bytes with no flushed copy of the old ones.
TEST(TagWriteCrash, TheJournalIsFlushedBeforeTheFileChanges)
{
    const auto all = scenarios(200'000, 400);
    for (const Scenario& s : all) {
        if (s.way != Way::Journal)
            continue;
        SCOPED_TRACE(s.name);
        crashFolder();
        const QString path = prepare(s);
        cMP3ID3v1 v1;
        cMP3ID3v2 v2;
        ASSERT_TRUE(v1.setMP3File(path));
        ASSERT_TRUE(v2.setMP3File(path));
        v1.setTitle(QStringLiteral("New v1 title"));
        v2.setTitle(QStringLiteral("New v2 title"));
        if (std::strcmp(s.change, "grow") == 0)
            v2.setLyrics(QString(6000, QLatin1Char('g')));

        FlushOrder::file = path;
        FlushOrder::original = s.original;
        FlushOrder::journalFlushed = false;
        FlushOrder::changedBeforeFlush = false;
        FlushOrder::steps = 0;
        const auto previousSync = tagio::setSyncFunction(&FlushOrder::sync);
        const auto previousStep = tagio::setStepHook(&FlushOrder::step);
        const TagError e = tagio::updateTags(&v1, &v2);
        tagio::setStepHook(previousStep);
        tagio::setSyncFunction(previousSync);

        ASSERT_FALSE(e.isError()) << qPrintable(e.Description);
        ASSERT_NE(readFile(path), s.original);
        EXPECT_GE(FlushOrder::steps, 2);
        EXPECT_TRUE(FlushOrder::journalFlushed) << "the journal was never flushed";
        EXPECT_FALSE(FlushOrder::changedBeforeFlush) << "the file changed before its journal was flushed";
    }
}

// The hidden copies of killed rewrites beside a file, and other files that
// only look like them: the clean-up at an open takes exactly the copies
// nobody is writing.
TEST(TagWriteCrash, AnOpenRemovesOnlyStaleCopiesOfOurOwn)
{
    const QString folder = crashFolder();
    const QString path = writeFile(QStringLiteral("crash/song.mp3"), mpegAudio(3));
    const struct {
        const char* name;
        bool removed;
    } cases[] = {
        {".song.mp3.kvtag-Ab12Cd", true},
        {".other song.mp3.kvtag-zZ09yY", true}, // another file's, in the same folder
        {".song.mp3.kvtag-Live01", false},     // a write under way holds it
        {".song.mp3.kvtag-Ab12", false},
        {".song.mp3.kvtag-Ab12Cd.bak", false},
        {"song.mp3.kvtag-Ab12Cd", false},
        {".song.mp3.kvtag-Ab12Cd~", false},
    };
    for (const auto& c : cases)
        writeFile(QStringLiteral("crash/") + c.name, "copy");
    const QString linked = folder + "/.link.mp3.kvtag-Ln12Ab";
    ASSERT_TRUE(QFile::link(path, linked));
    const int live = ::open(QFile::encodeName(folder + "/.song.mp3.kvtag-Live01").constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    tagio::recoverPendingWrites(path);
    ::close(live);

    for (const auto& c : cases)
        EXPECT_EQ(QFile::exists(folder + "/" + c.name), !c.removed) << c.name;
    EXPECT_TRUE(QFileInfo(linked).isSymLink()) << "a link is not a copy";
    EXPECT_EQ(readFile(path), mpegAudio(3));
}

namespace {
std::atomic<bool> g_holdWrite{false};
std::atomic<bool> g_writeHeld{false};
void holdAtFirstStep()
{
    g_writeHeld = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_holdWrite && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
} // namespace

// The program lets a tag write it still has under way end before it quits
// (the editor's window may be gone already): the wait lasts while the write
// is held and ends with it.
TEST(TagWriteCrash, AQuittingProgramWaitsForAWriteStillUnderWay)
{
    crashFolder();
    const QString path = writeFile(QStringLiteral("crash/quit.mp3"),
                                   tag(3, frame(3, "TIT2", latin1Text("Old")), 10) + mpegAudio(30, 9));
    cMP3ID3v2 v2;
    ASSERT_TRUE(v2.setMP3File(path));
    v2.setTitle(QStringLiteral("New"));
    v2.setLyrics(QString(6000, QLatin1Char('g'))); // outgrows its space: many steps

    EXPECT_TRUE(tagio::waitForWritesUnderWay(0)) << "nothing is written yet";
    g_holdWrite = true;
    g_writeHeld = false;
    const auto previous = tagio::setStepHook(&holdAtFirstStep);
    TagError result;
    std::thread writer([&] { result = tagio::updateTags(nullptr, &v2); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_writeHeld && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool held = g_writeHeld;
    const bool waitedOut = !tagio::waitForWritesUnderWay(50);
    g_holdWrite = false;
    const bool ended = tagio::waitForWritesUnderWay(30000);
    writer.join();
    tagio::setStepHook(previous);

    ASSERT_TRUE(held) << "the write never reached its first step";
    EXPECT_TRUE(waitedOut) << "the wait ended while the write was held";
    EXPECT_TRUE(ended) << "the wait went on after the write had ended";
    EXPECT_FALSE(result.isError()) << qPrintable(result.Description);
    cMP3ID3v2 back;
    ASSERT_TRUE(back.setMP3File(path));
    EXPECT_EQ(back.Title(), QStringLiteral("New"));
}
