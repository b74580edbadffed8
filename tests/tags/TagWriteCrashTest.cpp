// A tag write killed at any moment: right after the kill the file holds its
// old tags or its new ones, whole, audio included (where a journal stands in
// for a copy, once the next open or start has put right what it left), and
// after that no copy or journal stays behind. The file keeps its owner, mode
// and extended attributes, and a file with two names keeps both on one inode.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "core/TimeText.h"
#include "tags/TagUpdate.h"
#include "tags/TagWorker.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"
#include "tags/io/TagDrive.h"
#include "tags/io/TagFileIo.h"
#include "tags/io/TagWriteLock.h"
#include "tags/write/TagChange.h"
#include "tags/write/TagJournal.h"
#include "tags/write/TagKept.h"
#include "tags/write/TagMarks.h"
#include "tags/write/TagRecovery.h"
#include "tests/support/GateDeadline.h"
#include "tests/support/TestEnv.h"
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

// The first four are the writes the random kills hit. The large file has
// largeFrames frames of audio.
std::vector<Scenario> scenarios(int pictureBytes, int audioFrames, int largeFrames = 42'000)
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
        {"a large file whose tags fit their space", withPicture + mpegAudio(largeFrames, 4) + v1, "titles",
         Way::Journal},
    };
}

// Writes go in pieces kScale times smaller than the program's, and a file is
// copied up to a size kScale times smaller, in this process and in the
// probes it starts, while one lives: files kScale times smaller then take
// the same steps and the same ways as the program's own sizes do.
constexpr int kScale = 16;
struct SmallPieces {
    SmallPieces() : m_piece(tagio::pieceSize()), m_largestCopy(tagio::setLargestCopy(0))
    {
        tagio::setPieceSize(m_piece / kScale);
        tagio::setLargestCopy(m_largestCopy / kScale);
        qputenv("KELVANE_TEST_PIECE_SIZE", QByteArray::number(m_piece / kScale));
        qputenv("KELVANE_TEST_LARGEST_COPY", QByteArray::number(m_largestCopy / kScale));
    }
    ~SmallPieces()
    {
        tagio::setPieceSize(m_piece);
        tagio::setLargestCopy(m_largestCopy);
        qunsetenv("KELVANE_TEST_PIECE_SIZE");
        qunsetenv("KELVANE_TEST_LARGEST_COPY");
    }
    SmallPieces(const SmallPieces&) = delete;
    SmallPieces& operator=(const SmallPieces&) = delete;
    qint64 m_piece;
    qint64 m_largestCopy;
};

// The scenarios at the sizes for SmallPieces: a picture over two pieces,
// audio over two pieces, the large file over the largest copy.
std::vector<Scenario> smallScenarios()
{
    return scenarios(1'500'000 / kScale, 3600 / kScale, 42'000 / kScale);
}

// The second name of a hard-linked scenario's file, beside it.
QString linkName(const Scenario& s) { return QFileInfo(s.file).fileName() + QStringLiteral(".link"); }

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
    QDir().mkpath(QFileInfo(tempFolder() + QStringLiteral("/crash/") + s.file).absolutePath());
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

// The journal a file's mark names: its attribute, or a marker in its folder
// by its name or its inode (the journal's path, then the inode number on a
// line of its own); empty when it carries none.
QString markOf(const QString& path)
{
    char value[4096];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), "user.kelvane.tag-write", value, sizeof value);
    if (n > 0)
        return QFile::decodeName(QByteArray(value, int(n)));
    const QFileInfo info(path);
    struct stat st {};
    const bool there = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    for (const QString& marker : {info.absolutePath() + "/." + info.fileName() + ".kvtag-torn",
                                  info.absolutePath() + "/.kvtag-torn-" + QString::number(there ? st.st_ino : 0)}) {
        const QByteArray m = readFile(marker).split('\n').value(0);
        if (!m.isEmpty())
            return QFile::decodeName(m);
    }
    return QString();
}

// The journal at path is spent: its write or roll-back ended, and only its
// removal (and its file's mark's) was cut.
bool spent(const QString& journal)
{
    const int fd = ::open(QFile::encodeName(journal).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto j = tagio::decodeJournal(fd, true);
    ::close(fd);
    return j && j->spent;
}

// A mark always names a journal that is there: one whose journal is gone
// would stop another user's writes for good.
void expectMarkNamesAJournal(const QString& path)
{
    const QString journal = markOf(path);
    EXPECT_TRUE(journal.isEmpty() || QFileInfo::exists(journal))
        << "the file's mark names a journal that is gone: " << journal.toStdString();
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

// The probe as a server: one probe process that forks a process of its own
// for each write or recovery asked of it. A test pays once for the start of
// the probe program (its libraries loaded and relocated, the sanitizers set
// up), not at every step it kills. Each request carries this process's
// environment as it is now, as a program started now would get it.
class ProbeServer {
public:
    // What one request's process did.
    struct Run {
        QByteArray out; // its output, the "pid" line left out
        QByteArray err;
        pid_t pid = 0;
        bool ended = false;
        bool signalled = false;
        int code = -1; // its exit code, or the signal that ended it
    };

    ~ProbeServer() { stop(); }

    // Starts a request: the probe's arguments, and the variables it gets
    // besides this process's own.
    bool begin(const QStringList& args, const QProcessEnvironment& extra = {})
    {
        if (m_process.state() == QProcess::Running && !m_run.ended && !wait([](const Run&) { return false; }))
            stop();
        if (m_process.state() != QProcess::Running) {
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Every symbol bound once, at its start, rather than again in each
            // forked process.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LD_BIND_NOW"), QStringLiteral("1"));
            m_process.setProcessEnvironment(env);
            m_process.start(QStringLiteral(KELVANE_TAG_WRITE_PROBE), {QStringLiteral("serve")});
            if (!m_process.waitForStarted(60000)) {
                ADD_FAILURE() << "the tag write probe did not start";
                return false;
            }
        }
        QProcessEnvironment env;
        const QProcessEnvironment now = QProcessEnvironment::systemEnvironment();
        for (const QString& name : now.keys())
            if (name == QLatin1String("XDG_CONFIG_HOME") || name.startsWith(QLatin1String("KELVANE_TEST_")))
                env.insert(name, now.value(name));
        for (const QString& name : extra.keys())
            env.insert(name, extra.value(name));
        QStringList fields;
        for (const QString& name : env.keys())
            fields << name + QLatin1Char('=') + env.value(name);
        fields += args;
        for (const QString& f : fields)
            if (f.contains(QLatin1Char('\t')) || f.contains(QLatin1Char('\n'))) {
                ADD_FAILURE() << "a probe argument holds a tab or a line break: " << f.toStdString();
                return false;
            }
        m_run = Run{};
        m_raw.clear();
        m_process.write(QFile::encodeName(fields.join(QLatin1Char('\t'))) + '\n');
        return m_process.waitForBytesWritten(60000) || m_process.bytesToWrite() == 0;
    }

    // Reads what the request's process says until enough(run) or its end.
    bool wait(const std::function<bool(const Run&)>& enough, int ms = 120000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!m_run.ended && !enough(m_run)) {
            if (m_process.state() != QProcess::Running) {
                ADD_FAILURE() << "the tag write probe's server ended";
                return false;
            }
            if (waited.hasExpired(ms)) {
                ADD_FAILURE() << "no answer from the tag write probe within " << ms / 1000 << " s";
                return false;
            }
            m_process.waitForReadyRead(1000);
            take(m_process.readAllStandardOutput());
        }
        return true;
    }
    bool finish() { return wait([](const Run&) { return false; }); }
    const Run& run() const { return m_run; }

private:
    void take(const QByteArray& bytes)
    {
        m_raw += bytes;
        qsizetype at = 0;
        if (!m_raw.startsWith('\x1e')) {
            const qsizetype line = m_raw.indexOf('\n');
            if (line < 0)
                return;
            if (m_raw.startsWith("pid "))
                m_run.pid = pid_t(m_raw.mid(4, line - 4).toLong());
            at = line + 1;
        }
        const QByteArray body = m_raw.mid(at);
        const qsizetype mark = body.indexOf("\x1e" "err ");
        m_run.out = mark < 0 ? body : body.left(mark);
        if (mark < 0)
            return;
        const qsizetype line = body.indexOf('\n', mark);
        if (line < 0)
            return;
        const qsizetype length = body.mid(mark + 5, line - mark - 5).toLongLong();
        if (body.size() < line + 1 + length)
            return;
        m_run.err = body.mid(line + 1, length);
        const QByteArray end = body.mid(line + 1 + length);
        if (!end.startsWith("\x1e" "end ") || !end.endsWith('\n'))
            return;
        const QList<QByteArray> words = end.mid(5).trimmed().split(' ');
        m_run.signalled = words.value(0) == "signal";
        m_run.code = words.value(1).toInt();
        m_run.ended = true;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QProcess m_process;
    QByteArray m_raw;
    Run m_run;
};

// The server of the test under way; the fixture ends it with the test.
std::unique_ptr<ProbeServer> g_probes;
ProbeServer& probes()
{
    if (!g_probes)
        g_probes = std::make_unique<ProbeServer>();
    return *g_probes;
}

// The probe, started on path; "writing" has been printed when this returns.
struct Probe {
    QByteArray output;

    bool start(const QString& path, const char* change, long killAt)
    {
        if (!probes().begin({path, QString::fromLatin1(change), QString::number(killAt)}))
            return false;
        // What is read here is kept: a quick write prints its steps with "writing".
        const bool said = probes().wait([](const ProbeServer::Run& r) { return r.out.contains("writing"); }, 60000);
        output = probes().run().out;
        return said;
    }

    bool finish()
    {
        const bool ended = probes().finish();
        output = probes().run().out;
        return ended;
    }
    pid_t pid() const { return probes().run().pid; }
    int exitCode() const { return probes().run().signalled ? -1 : probes().run().code; }
    QByteArray errors() const { return probes().run().err; }
    bool killed() const { return probes().run().signalled && probes().run().code == SIGKILL; }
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
    const QByteArray out = p.output;
    EXPECT_EQ(p.exitCode(), 0) << p.errors().constData();
    *steps = out.mid(out.indexOf("steps ") + 6).trimmed().toLong();

    EXPECT_EQ(statOf(path).st_ino == inode, s.way != Way::Copy) << "the way the change was written";
    if (s.hardLinked)
        expectLinked(path, s);
    expectKept(path);
    const Tags after = tagsOf(path);
    const bool v1 = std::strcmp(s.change, "v2") != 0 && std::strcmp(s.change, "grow-v2") != 0,
               v2 = std::strcmp(s.change, "v1") != 0;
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

namespace {
// What a kept-aside notice names: "... saved in <path> (<size>)..." or
// "... saved as <path> (<size>)...".
QString keptJournalOf(const QString& notice)
{
    static const QRegularExpression saved(QStringLiteral("saved (in|as) (.+?) \\([^)]+\\)[;:]"));
    return saved.match(notice).captured(2);
}

} // namespace

// Each test starts its own probe server and ends it.
class TagWriteCrash : public ::testing::Test {
protected:
    void TearDown() override { g_probes.reset(); }
};

// The write is stopped by SIGKILL at each of its steps in turn: after the
// journal, after every piece written, after the flush, after the rename. The
// file is looked at before anything is put right, and again after. The kills
// hit small files in small pieces, which take the steps that the files of
// the program's own sizes take.
TEST_F(TagWriteCrash, KilledAtEachStepTheFileHoldsTheOldTagsOrTheNewOnes)
{
    std::vector<long> fullSteps;
    for (const Scenario& s : scenarios(1'500'000, 3600)) {
        SCOPED_TRACE(std::string("at the program's own sizes: ") + s.name);
        crashFolder();
        long steps = 0;
        (void)writtenWhole(s, &steps);
        fullSteps.push_back(steps);
    }
    const SmallPieces small;
    const auto all = smallScenarios();
    ASSERT_EQ(all.size(), fullSteps.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const Scenario& s = all[i];
        SCOPED_TRACE(s.name);
        const QString folder = crashFolder();
        long steps = 0;
        const QByteArray written = writtenWhole(s, &steps);
        ASSERT_GE(steps, 2);
        EXPECT_EQ(steps, fullSteps[i]) << "the small file's write takes other steps than at the program's own sizes";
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
            // replaces, a digest of 16 bytes per page it writes and one of 4
            // bytes per sector of the new tag.
            for (const QFileInfo& j : QDir(tagio::pendingWritesFolder()).entryInfoList(QDir::Files))
                EXPECT_LE(j.size(), s.original.size() + 3 * s.original.size() / 256 + 4096)
                    << j.fileName().toStdString();
            expectMarkNamesAJournal(path);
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
// depend on when it came. The program's own piece size: a kill may come in
// the middle of a piece's write.
TEST_F(TagWriteCrash, KilledAtRandomMomentsTheFileHoldsTheOldTagsOrTheNewOnes)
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
            ASSERT_GT(p.pid(), 0) << "the probe's process did not say its pid";
            ::kill(p.pid(), SIGKILL);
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
// and at a start drops it without writing a byte into the new file, and
// tells that the file that was there may have its tags half written
// wherever it is now, never that the new one was changed.
TEST_F(TagWriteCrash, AJournalNeverWritesIntoAFileThatReplacedItsOwn)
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
        const QString kept = keptJournalOf(notices.value(0));
        EXPECT_EQ(notices[0], path + " now holds another file. Kelvane's tag write to the file that was there was cut "
                                     "short, and that file was deleted, or renamed or moved where Kelvane could not "
                                     "find it: if it is still somewhere, its tags may be half written (the write had "
                                     "not moved its audio). The bytes that write replaced are saved in " +
                                  kept + " (" + FormatFileSize(QFileInfo(kept).size()) +
                                  "); Kelvane deletes them 30 days from now.");
        EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList()) << "told more than once";
    }
}

namespace {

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
// are; the file is then written like any other. A write that had put all
// its bytes in place (but what the other program wrote over) is no longer
// cut short: nothing is told. Small files in small pieces.
TEST_F(TagWriteCrash, KilledAtEachStepThenChangedByAnotherProgramItsChangeStays)
{
    const SmallPieces small;
    const auto all = smallScenarios();
    for (const Scenario& s : all) {
        if (s.way != Way::Journal || !s.hardLinked)
            continue;
        SCOPED_TRACE(s.name);
        crashFolder();
        long steps = 0;
        const QByteArray written = writtenWhole(s, &steps);
        ASSERT_GE(steps, 2);
        for (const OtherWriter& other : kOtherWriters) {
            SCOPED_TRACE(other.name);
            int told = 0;
            for (long at = 1; at <= steps; ++at) {
                SCOPED_TRACE("killed at step " + std::to_string(at));
                const QString folder = crashFolder();
                QString path;
                ASSERT_NO_FATAL_FAILURE(killedAt(s, at, &path));
                // A journal whose file no longer carries its mark, or holds all
                // the write put in place, is one whose write ended: there is
                // nothing to put right, nor to tell.
                const bool journalLeft = !finishedJournals(tagio::pendingWritesFolder()).isEmpty() &&
                                         !markOf(path).isEmpty() && readFile(path) != written;

                // The cut write had moved none of the audio: the file from
                // the old tag's space on is the old file's. Where it had,
                // the user is told its audio may be damaged.
                const QByteArray torn = readFile(path);
                const qint64 space = readV23(s.original).space();
                const bool audioAsItWas = torn.size() <= s.original.size() &&
                                          torn.mid(space) == s.original.mid(space, torn.size() - space);
                const QByteArray theirs = other.change(path);
                recover(path, int(at));

                // An ID3v1 block it added at the end of a file the cut write
                // had left at its new length lies where the write's new file
                // puts one: that program's tag, kept where the old file's
                // was, the old audio put back before it (the file's other
                // name, the cut write's own inode, whole again).
                const QByteArray now = readFile(path);
                const QByteArray mended = s.original.left(s.original.size() - 128) + theirs.right(128);
                EXPECT_TRUE(now == theirs || now == mended) << "the recovery undid the other program's change";
                const QStringList notices = tagio::takeRecoveryNotices();
                if (now != theirs) {
                    EXPECT_EQ(notices, QStringList());
                    EXPECT_TRUE(readFile(folder + "/" + linkName(s)) == s.original) << "the other name stays torn";
                }
                EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList()) << "told more than once";
                EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
                ASSERT_LE(notices.size(), 1);
                // Where the other program wrote over all that was missing of
                // the write, the file is whole: nothing to tell either.
                if (journalLeft && !notices.isEmpty()) {
                    ++told;
                    const QString kept = keptJournalOf(notices[0]);
                    // A write that moved the audio keeps the whole file as it was.
                    if (std::strcmp(s.change, "grow") == 0) {
                        EXPECT_TRUE(readFile(kept) == s.original) << "the kept file is not the file as it was";
                    }
                    if (!audioAsItWas && std::strcmp(s.change, "grow") == 0) {
                        EXPECT_TRUE(notices[0].startsWith("The audio of "))
                            << "told the audio was not moved when the cut write had moved some of it: "
                            << notices[0].toStdString();
                    }
                    if (notices[0].startsWith("The audio of ")) {
                        EXPECT_TRUE(notices[0].startsWith("The audio of " + path + " may be damaged: Kelvane's tag "
                                                          "write to it was cut short while it moved the audio"))
                            << notices[0].toStdString();
                    } else {
                        EXPECT_TRUE(notices[0].startsWith(path + " was changed by another program after Kelvane's "
                                                                 "tag write to it was cut short, so Kelvane left it as "
                                                                 "that program wrote it; the cut write had not moved "
                                                                 "its audio."))
                            << notices[0].toStdString();
                    }
                    EXPECT_TRUE(readFile(kept).contains("Old v1 title")) << "the kept journal lacks the saved bytes";
                } else if (!journalLeft) {
                    EXPECT_EQ(notices, QStringList()) << "no write was left cut short, nothing to tell";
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
// zeros where the file had grown but the page never reached the disk; a disk
// of 512-byte sectors may even have got part of a page. Such a file holds
// only what the write could have left: recovery rolls it back to its old
// bytes, whole, and has nothing to tell.
TEST_F(TagWriteCrash, AFileWhosePagesOrSectorsReachedTheDiskInAnyOrderIsRolledBackWhole)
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
        for (int round = 0; round < 8; ++round) {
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

            // Whole pages, then sectors, in turn.
            const qint64 unit = round % 2 ? 512 : 4096;
            QByteArray mixed(length, '\0');
            for (qint64 page = 0; page < length; page += unit) {
                const qint64 n = std::min<qint64>(unit, length - page);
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
    QByteArray out, err;
    bool ended = false, signalled = false;
    int code = -1;

    bool run(const QString& config, const QString& path, const char* change, long killAt, const QString& text,
             bool attributes)
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        if (!attributes)
            env.insert(QStringLiteral("KELVANE_TEST_NO_XATTR"), QStringLiteral("1"));
        if (!probes().begin({path, QString::fromLatin1(change), QString::number(killAt), text}, env))
            return false;
        ended = probes().finish();
        const ProbeServer::Run& r = probes().run();
        out = r.out;
        err = r.err;
        signalled = r.signalled;
        code = r.code;
        return ended;
    }
    bool done() const { return ended && !signalled && code == 0; }
    bool killed() const { return ended && signalled && code == SIGKILL; }
};

} // namespace

// Two programs with config folders of their own write one file. The first
// one's write in place is killed at each of its steps; then the second one
// writes, through the same name or the file's other one: into a file the cut
// write left marked it writes nothing and says why and what to do, anything
// else it writes ("Done."). Then the first one starts again and writes (its
// recovery first), and the second writes once more if it was refused. No
// change reported done is ever undone, and the file ends whole with both
// programs' changes. With and without extended attributes; small files in
// small pieces.
TEST_F(TagWriteCrash, TwoProgramsWithTheirOwnConfigFoldersNeverUndoADoneChange)
{
    const SmallPieces small;
    const auto all = smallScenarios();
    const QString configA = tempFolder() + "/configA", configB = tempFolder() + "/configB";
    for (const Scenario& s : all) {
        if (s.way != Way::Journal || !s.hardLinked)
            continue;
        SCOPED_TRACE(s.name);
        crashFolder();
        long steps = 0;
        (void)writtenWhole(s, &steps);
        // An attribute is the inode's, seen through every name; markers beside
        // the file must be seen through the other name too.
        for (const auto& [attributes, throughLink] :
             {std::pair{true, false}, std::pair{false, false}, std::pair{false, true}}) {
            SCOPED_TRACE(attributes ? "marked by an extended attribute" : "marked beside the file");
            SCOPED_TRACE(throughLink ? "the second writes through the other name" : "both write through one name");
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

                expectMarkNamesAJournal(path);
                // A journal whose file has no mark left, or that is spent, is
                // one whose write ended: only its removal was cut.
                const bool marked = !markOf(path).isEmpty() && !spent(markOf(path));
                const QByteArray before = readFile(path);
                const QString bPath = throughLink ? QFileInfo(path).absolutePath() + "/" + linkName(s) : path;
                ProgramProbe b;
                ASSERT_TRUE(b.run(configB, bPath, "v1", 0, QStringLiteral("B's title"), attributes));
                if (!marked) {
                    EXPECT_TRUE(b.done()) << b.err.constData();
                } else {
                    ++refused;
                    EXPECT_FALSE(b.done()) << "wrote into a file another's cut write left half written";
                    EXPECT_EQ(QString::fromLocal8Bit(b.err),
                              bPath + " was not written: a tag write to it by Kelvane with the configuration folder " +
                                  configA + " was cut short, and only Kelvane with that folder can put the file right "
                                            "(the bytes it replaced are saved in " +
                                  configA + "/kelvane/tag-writes/" + journals[0] + "). Start Kelvane with "
                                                                                   "XDG_CONFIG_HOME=" +
                                  configA + " and open the file in its MP3 Tags Editor, then write its tags again.(75)\n");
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
TEST_F(TagWriteCrash, TheJournalIsFlushedBeforeTheFileChanges)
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
TEST_F(TagWriteCrash, AnOpenRemovesOnlyStaleCopiesOfOurOwn)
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

// The program lets a tag write it still has under way end before it quits
// (the editor's window may be gone already): the wait lasts while the write
// is held, names its file, and ends with it.
TEST_F(TagWriteCrash, AQuittingProgramWaitsForAWriteStillUnderWay)
{
    crashFolder();
    const QString path = writeFile(QStringLiteral("crash/quit.mp3"),
                                   tag(3, frame(3, "TIT2", latin1Text("Old")), 10) + mpegAudio(30, 9));
    auto v2 = std::make_shared<cMP3ID3v2>();
    ASSERT_TRUE(v2->setMP3File(path));
    v2->setTitle(QStringLiteral("New"));
    v2->setLyrics(QString(6000, QLatin1Char('g'))); // outgrows its space: many steps

    EXPECT_TRUE(TagWorker::finish(0, 0, {})) << "nothing is written yet";
    StepGate gate;
    std::mutex doneMutex;
    std::optional<TagError> result;
    TagWorker::write(nullptr, nullptr, v2, [&](const TagError& e) {
        std::lock_guard<std::mutex> lock(doneMutex);
        result = e;
    }, {});
    const bool held = gate.waitHeld();
    QStringList named;
    const bool waitedOut = !TagWorker::finish(50, 0, [&](const TagWorker::UnderWay& u) { named = u.writes; });
    gate.release();
    const bool ended = TagWorker::finish(int(testenv::kGateDeadline.count()), 60000, {});

    ASSERT_TRUE(held) << "the write never reached its first step";
    EXPECT_TRUE(waitedOut) << "the wait ended while the write was held";
    EXPECT_EQ(named, QStringList{path}) << "the wait did not name the file written";
    EXPECT_TRUE(ended) << "the wait went on after the write had ended";
    std::lock_guard<std::mutex> lock(doneMutex);
    ASSERT_TRUE(result.has_value()) << "the write gave no result";
    EXPECT_FALSE(result->isError()) << qPrintable(result->Description);
    cMP3ID3v2 back;
    ASSERT_TRUE(back.setMP3File(path));
    EXPECT_EQ(back.Title(), QStringLiteral("New"));
}

namespace {

// A file whose tag outgrows its space, written in place under the journal
// (its long name leaves no room for a copy beside it): the audio moves, in
// two pieces (at a scale of kScale under SmallPieces).
Scenario movingScenario(int scale = 1)
{
    return {"a moved tag of a file with a long name",
            tag(3, frame(3, "TIT2", latin1Text("Old")) + frame(3, "APIC", picture(300'000 / scale)), 100) +
                mpegAudio(3000 / scale, 5) + v1Block("Old v1 title", "artist", "", "2001", "", 17),
            "grow", Way::Journal, QString(250, QLatin1Char('m')) + QStringLiteral(".mp3")};
}

// A file with two names whose tag outgrows its space: written in place, its
// audio moved; a short name, for the markers beside it on a filesystem
// without extended attributes.
Scenario linkedGrowingScenario()
{
    const auto all = scenarios(200'000, 1200);
    return *std::find_if(all.begin(), all.end(),
                         [](const Scenario& c) { return c.hardLinked && std::strcmp(c.change, "grow") == 0; });
}

// A growing write that moves the audio, marked as asked: by an extended
// attribute, or by markers beside the file, which want a short name.
Scenario growingScenario(bool attributes) { return attributes ? movingScenario() : linkedGrowingScenario(); }

// The large file whose title grows in its tag's space: written in place,
// from a byte inside a page, over more than a megabyte.
Scenario largeScenario(int scale = 1)
{
    return scenarios(1'500'000 / scale, 3600 / scale, 42'000 / scale).back();
}

// The scenario's file, in a fresh folder with no journal left from before,
// killed at the first step after which the file is torn: a journal left,
// and the file neither old nor new (`written`, the new file).
void tearFile(const Scenario& s, QString* path, long* step, QByteArray* newFile = nullptr)
{
    crashFolder();
    long steps = 0;
    const QByteArray written = writtenWhole(s, &steps);
    if (newFile)
        *newFile = written;
    for (*step = 1; *step <= steps; ++*step) {
        crashFolder();
        QDir(tagio::pendingWritesFolder()).removeRecursively();
        ASSERT_NO_FATAL_FAILURE(killedAt(s, *step, path));
        if (!finishedJournals(tagio::pendingWritesFolder()).isEmpty() &&
            outcomeOf(readFile(*path), s, written) == Outcome::Mixed)
            return;
    }
    FAIL() << "no kill left the file torn";
}

// The scenario's file, in a fresh folder, killed at the last step after
// which it still carries its journal's mark, the journal not yet spent: all
// the write put in place, not yet finished.
void writtenButMarked(const Scenario& s, QString* path, long* step)
{
    crashFolder();
    long steps = 0;
    const QByteArray written = writtenWhole(s, &steps);
    for (*step = steps; *step >= 1; --*step) {
        crashFolder();
        QDir(tagio::pendingWritesFolder()).removeRecursively();
        ASSERT_NO_FATAL_FAILURE(killedAt(s, *step, path));
        if (!markOf(*path).isEmpty() && !spent(markOf(*path)) && readFile(*path) == written)
            return;
    }
    FAIL() << "no kill left the file written whole and marked";
}

// The same torn file again, from the step found before.
void tornAgain(const Scenario& s, long step, QString* path)
{
    crashFolder();
    QDir(tagio::pendingWritesFolder()).removeRecursively();
    ASSERT_NO_FATAL_FAILURE(killedAt(s, step, path));
}

// The probe putting right what cut writes left, killed at `step` (0: to its
// end); its output.
QByteArray recoverInProbe(long step, bool* killed)
{
    EXPECT_TRUE(probes().begin({QStringLiteral("-"), QStringLiteral("recover"), QString::number(step)}));
    EXPECT_TRUE(probes().finish());
    *killed = probes().run().signalled && probes().run().code == SIGKILL;
    return probes().run().out;
}

// Another tag program that knows nothing of our marks: an album frame
// written in place into the padding of the tag at the start of bytes; empty
// when that tag has no room for it.
QByteArray withTheirAlbum(QByteArray bytes)
{
    const RawTag t = readV23(bytes);
    if (!t.found)
        return {};
    qint64 end = 10;
    for (const RawFrame& f : t.frames)
        end += 10 + f.data.size();
    const QByteArray album = frame(3, "TALB", latin1Text("Their album"));
    if (end + album.size() > t.space())
        return {};
    bytes.replace(end, album.size(), album);
    return bytes;
}

void writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_EQ(f.write(bytes), bytes.size());
    ASSERT_TRUE(f.resize(bytes.size()));
}

// The first page from `from` on, below `before`, that holds the new bytes
// (unlike the old ones) in both its halves.
qint64 pageWithNewBytes(const QByteArray& now, const QByteArray& old, qint64 from, qint64 before)
{
    for (qint64 page = (from + 4095) / 4096 * 4096; page + 4096 <= before; page += 4096)
        if (now.mid(page, 2048) != old.mid(page, 2048) && now.mid(page + 2048, 2048) != old.mid(page + 2048, 2048))
            return page;
    return -1;
}

QString keptFolderNow() { return tagio::pendingWritesFolder() + "/kept"; }

QString damagedNotice(const QString& path, const QString& kept)
{
    return "The audio of " + path +
           " may be damaged: Kelvane's tag write to it was cut short while it moved the audio, and another program "
           "changed the file before Kelvane could put it back. The file as it was before that write is saved as " +
           kept + " (" + FormatFileSize(QFileInfo(kept).size()) + "): copy it over " + path +
           " to get its audio back (that program's change is not in it). Kelvane deletes the copy 30 days from now.";
}

// A file the cut write moved the audio of is nowhere to be found.
QString goneDamagedNotice(const QString& path, const QString& kept)
{
    return path + " was deleted, or renamed or moved where Kelvane could not find it, after Kelvane's tag write to it "
                  "was cut short while it moved the audio. If that file is still somewhere, its audio may be damaged: "
                  "the file as it was before that write is saved as " +
           kept + " (" + FormatFileSize(QFileInfo(kept).size()) +
           "); copy it over that file to get its audio back. Kelvane deletes the copy 30 days from now.";
}

// Its path holds another file, and it is nowhere to be found.
QString replacedNotice(const QString& path, const QString& kept)
{
    return path + " now holds another file. Kelvane's tag write to the file that was there was cut short while it "
                  "moved the audio, and that file was deleted, or renamed or moved where Kelvane could not find it: if "
                  "it is still somewhere, its audio may be damaged wherever it is now. The file as it was before that "
                  "write is saved as " +
           kept + " (" + FormatFileSize(QFileInfo(kept).size()) + "); copy it over that file, not over " + path +
           ", to get its audio back. Kelvane deletes the copy 30 days from now.";
}

// The one file kept, apart from the notices.
QString theKeptFile()
{
    QStringList files = QDir(keptFolderNow()).entryList(QDir::Files);
    files.removeIf([](const QString& f) { return f.endsWith(".notice") || f.endsWith(".told"); });
    EXPECT_EQ(files.size(), 1) << files.join(", ").toStdString();
    return files.isEmpty() ? QString() : keptFolderNow() + "/" + files.first();
}

} // namespace

// The roll-back of a cut write is killed at each of its own writes, as a
// quit or a crash during the start's recovery would: the next recovery
// takes what it left as its own and rolls the file back whole, with nothing
// to tell. At every moment the file's mark names a journal that is there;
// a journal whose file has no mark left is one whose roll-back ended, even
// when another program has changed the file since. The write was cut with
// part of it in place, and with all of it. Small files in small pieces.
TEST_F(TagWriteCrash, ARollBackKilledAtEachOfItsWritesIsRolledBackByTheNext)
{
    const SmallPieces small;
    for (const auto& [s, whole] :
         {std::pair{movingScenario(kScale), false}, std::pair{largeScenario(kScale), false},
          std::pair{largeScenario(kScale), true}}) {
        SCOPED_TRACE(s.name);
        SCOPED_TRACE(whole ? "cut with all of it written" : "cut with part of it written");
        QString path;
        long torn = 0;
        if (whole) {
            ASSERT_NO_FATAL_FAILURE(writtenButMarked(s, &path, &torn));
        } else {
            ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
        }
        bool killed = false;
        const QByteArray out = recoverInProbe(0, &killed);
        const long recoverySteps = out.mid(out.indexOf("steps ") + 6).trimmed().split('\n').value(0).toLong();
        ASSERT_FALSE(killed);
        ASSERT_GE(recoverySteps, 3) << "the roll-back should take several writes: " << out.constData();
        ASSERT_TRUE(readFile(path) == s.original) << "the roll-back run to its end: " << describe(path, s);

        for (long at = 1; at <= recoverySteps; ++at) {
            SCOPED_TRACE("roll-back killed at its step " + std::to_string(at));
            ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
            ASSERT_NE(readFile(path), s.original);
            (void)recoverInProbe(at, &killed);
            ASSERT_TRUE(killed);
            expectMarkNamesAJournal(path);
            // Cut once the file was whole again and its mark gone: only the
            // journal was left, and another program may change the file.
            QByteArray expected = s.original;
            if (markOf(path).isEmpty() && !finishedJournals(tagio::pendingWritesFolder()).isEmpty()) {
                ASSERT_TRUE(readFile(path) == s.original);
                expected = kOtherWriters[0].change(path);
            }
            recover(path, int(at));
            EXPECT_TRUE(readFile(path) == expected) << "after the next recovery: " << describe(path, s);
            EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList()) << "nothing was left cut short";
            EXPECT_EQ(leftovers(QFileInfo(path).absolutePath(), s), QStringList());
            if (HasFailure())
                return;
        }
    }
}

// A write that moved the audio is killed while it moves it; then, before
// the next recovery, something happens to the torn file. Whatever it was,
// the audio that was saved is not lost: the file ends whole, or the user is
// told plainly that its audio may be damaged and where the whole file as it
// was lies. A file nobody else changed is never told as changed by another.
TEST_F(TagWriteCrash, ATornFileEndsWholeOrTheUserIsToldWhereItsAudioIs)
{
    const Scenario s = movingScenario();
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    const QByteArray tornBytes = readFile(path);
    const QByteArray album = withTheirAlbum(s.original);
    ASSERT_FALSE(album.isEmpty());
    const qint64 space = readV23(s.original).space();
    ASSERT_TRUE(tornBytes.left(space) == s.original.left(space)) << "the torn file's tag is not the old one";
    // A page of the moved audio the cut write had put in place.
    const qint64 page = pageWithNewBytes(tornBytes, s.original, readV23(s.original).space() + 4096,
                                         s.original.size() - 4096);
    ASSERT_GE(page, 0);

    enum class End { Whole, TheirAlbumKept, Damaged };
    const struct {
        const char* what;
        // What happens to the torn file at path before the recovery.
        std::function<void(const QString&)> happen;
        End end;
    } cases[] = {
        {"nothing", [](const QString&) {}, End::Whole},
        {"the drive mounted again: another inode (and device number) for the same bytes",
         [](const QString& p) {
             const QString copy = QFileInfo(p).absolutePath() + "/copy";
             writeWhole(copy, readFile(p));
             ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(p).constData()), 0);
         },
         End::Whole},
        {"a power cut left half a page old, half new",
         [&](const QString& p) {
             QByteArray b = readFile(p);
             b.replace(page, 2048, s.original.mid(page, 2048));
             writeWhole(p, b);
         },
         End::Whole},
        {"another program wrote an album into the old tag's space",
         [](const QString& p) { writeWhole(p, withTheirAlbum(readFile(p))); }, End::TheirAlbumKept},
        // Without the mark: the moved audio and the old audio before it tell it.
        {"the drive mounted again, then another program wrote an album into the old tag's space",
         [](const QString& p) {
             const QString copy = QFileInfo(p).absolutePath() + "/copy";
             writeWhole(copy, withTheirAlbum(readFile(p)));
             ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(p).constData()), 0);
         },
         End::TheirAlbumKept},
        {"another program changed bytes of the audio",
         [&](const QString& p) {
             QByteArray b = readFile(p);
             b.replace(page + 100, 64, QByteArray(64, 'X'));
             writeWhole(p, b);
         },
         End::Damaged},
        {"a page of the audio reads as zeros",
         [&](const QString& p) {
             QByteArray b = readFile(p);
             b.replace(page, 4096, QByteArray(4096, '\0'));
             writeWhole(p, b);
         },
         End::Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool atOpen : {false, true}) {
            SCOPED_TRACE(atOpen ? "at the open" : "at the start");
            ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
            ASSERT_TRUE(readFile(path) == tornBytes);
            ASSERT_NO_FATAL_FAILURE(c.happen(path));
            const QByteArray before = readFile(path);
            recover(path, atOpen ? 0 : 1);
            const QStringList notices = tagio::takeRecoveryNotices();
            EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
            EXPECT_EQ(markOf(path), QString()) << "the file still carries the cut write's mark";
            switch (c.end) {
            case End::Whole:
                EXPECT_TRUE(readFile(path) == s.original) << describe(path, s);
                EXPECT_EQ(notices, QStringList());
                break;
            case End::TheirAlbumKept:
                EXPECT_TRUE(readFile(path) == album) << "not the old file with their album: " << describe(path, s);
                EXPECT_EQ(notices, QStringList());
                break;
            case End::Damaged: {
                EXPECT_TRUE(readFile(path) == before) << "the other program's change was undone";
                const QString kept = theKeptFile();
                EXPECT_TRUE(readFile(kept) == s.original) << "the file kept is not the file as it was";
                EXPECT_EQ(notices, QStringList{damagedNotice(path, kept)});
                break;
            }
            }
            if (HasFailure())
                return;
        }
    }
}

namespace {
// A drive whose top folder is the test's folder: mounted there, away (its
// empty mount point left on the root filesystem), another drive mounted in
// its place (of another size, or a twin of the same model and size that only
// its UUID tells apart), or mounted at another folder (found there, or not).
struct TestDrive {
    enum State { Here, Away, Another, Twin, Elsewhere, ElsewhereUnseen };
    static inline QString folder;
    static inline QString elsewhere;
    static inline State state = Here;
    // Without a UUID nothing tells the drive from a twin of its size.
    static inline bool told = true;
    static inline quint64 type = 0x4B56;
    static tagio::Filesystem lookup(const QString& f)
    {
        const auto under = [&](const QString& root) { return f == root || f.startsWith(root + "/"); };
        const auto uuid = [](const char* id) { return told ? QByteArray(id) : QByteArray(); };
        if ((state == Elsewhere || state == ElsewhereUnseen) && under(elsewhere))
            return {elsewhere, type, 1000, 4096, uuid("drive-A")};
        if ((state == Here || state == Another || state == Twin) && under(folder))
            return {folder, type, state == Another ? 2000u : 1000u, 4096,
                    uuid(state == Twin ? "drive-B" : state == Another ? "drive-C" : "drive-A")};
        return {QStringLiteral("/"), 1, 1, 1, {}};
    }
    static QStringList mounts(const tagio::Filesystem&)
    {
        return state == Elsewhere ? QStringList{elsewhere} : QStringList{};
    }
};

// The test drive in place of the machine's, for this process and the probes
// it starts, until it goes.
struct UsingTestDrive {
    explicit UsingTestDrive(const QString& folder, bool told = true, quint64 type = 0x4B56)
    {
        TestDrive::folder = folder;
        TestDrive::elsewhere = folder + ".elsewhere";
        TestDrive::state = TestDrive::Here;
        TestDrive::told = told;
        TestDrive::type = type;
        m_lookup = tagio::setFilesystemLookup(&TestDrive::lookup);
        m_mounts = tagio::setMountsLookup(&TestDrive::mounts);
        qputenv("KELVANE_TEST_MOUNT", QFile::encodeName(folder));
        qputenv("KELVANE_TEST_MOUNT_UUID", told ? "drive-A" : "");
        qputenv("KELVANE_TEST_MOUNT_TYPE", QByteArray::number(type));
    }
    ~UsingTestDrive()
    {
        tagio::setFilesystemLookup(m_lookup);
        tagio::setMountsLookup(m_mounts);
        TestDrive::told = true;
        TestDrive::type = 0x4B56;
        qunsetenv("KELVANE_TEST_MOUNT");
        qunsetenv("KELVANE_TEST_MOUNT_UUID");
        qunsetenv("KELVANE_TEST_MOUNT_TYPE");
    }
    tagio::FilesystemLookup m_lookup;
    tagio::MountsLookup m_mounts;
};
} // namespace

// A write to a file in a drive's top folder is killed. At the next starts the
// drive is away, its mount point empty, then another drive is mounted there
// with a file of that name: the journal waits, nothing is told and the other
// drive's file is not touched. The drive comes back under another device
// number: the file is rolled back whole. A file gone from its drive while
// the drive is there is told as gone.
TEST_F(TagWriteCrash, AJournalWaitsForItsDriveToComeBack)
{
    const Scenario s = movingScenario();
    const QString folder = QDir(crashFolder()).absolutePath();
    const UsingTestDrive drive(folder);

    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    ASSERT_EQ(QFileInfo(path).absolutePath(), folder);

    const QString stash = tempFolder() + "/stash.mp3";
    QFile::remove(stash);
    ASSERT_TRUE(QFile::rename(path, stash));
    TestDrive::state = TestDrive::Away;
    tagio::recoverPendingWrites();
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList()) << "told while the drive is away";
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()).size(), 1) << "the journal did not wait";

    const QByteArray theirs = tag(3, frame(3, "TIT2", latin1Text("Another drive's")), 10) + mpegAudio(40, 8);
    writeWhole(path, theirs);
    TestDrive::state = TestDrive::Another;
    tagio::recoverPendingWrites();
    tagio::recoverPendingWrites(path);
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList()) << "told while another drive is there";
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()).size(), 1) << "the journal did not wait";
    EXPECT_TRUE(readFile(path) == theirs) << "the other drive's file was written";

    // Back, as a copy: another inode, as another device number would be.
    ASSERT_TRUE(QFile::remove(path));
    writeWhole(path, readFile(stash));
    TestDrive::state = TestDrive::Here;
    tagio::recoverPendingWrites();
    EXPECT_TRUE(readFile(path) == s.original) << describe(path, s);
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());

    // Gone from the drive that is there.
    ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
    ASSERT_TRUE(QFile::remove(path));
    tagio::recoverPendingWrites();
    const QString kept = theKeptFile();
    EXPECT_TRUE(readFile(kept) == s.original);
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList{goneDamagedNotice(path, kept)});
}

// A journal that does not read back whole (a byte changed, the last byte
// cut) cannot say what to put back: it is kept, the user told, and the file
// keeps its mark: no write goes into it, and the refusal says why and what
// to do. The journal of a write that moved the audio holds the whole old
// file: that file is rebuilt beside it and offered (a byte may be wrong in
// it). Once the user deletes the journal, the file is written again.
TEST_F(TagWriteCrash, AJournalThatDoesNotReadBackIsKeptAndItsFileNotWritten)
{
    const Scenario s = movingScenario();
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    const struct {
        const char* what;
        std::function<void(QByteArray&)> spoil;
        // The rebuilt file is the old one exactly.
        bool exact;
    } cases[] = {
        {"a byte changed", [](QByteArray& j) { j[j.size() / 2] = char(j[j.size() / 2] ^ 0x20); }, false},
        {"the last byte cut", [](QByteArray& j) { j.chop(1); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
        const QString journal = tagio::pendingWritesFolder() + "/" + finishedJournals(tagio::pendingWritesFolder())[0];
        QByteArray bytes = readFile(journal);
        c.spoil(bytes);
        writeWhole(journal, bytes);
        const QByteArray tornBytes = readFile(path);

        recover(path, 0);
        EXPECT_TRUE(readFile(path) == tornBytes) << "a journal that does not read back was written into the file";
        const QString id = QFileInfo(journal).completeBaseName();
        const QString kept = keptFolderNow() + "/" + id + ".kvtag-unreadable";
        EXPECT_TRUE(readFile(kept) == bytes) << "the journal was not kept as it was";
        const QString rebuilt =
            keptFolderNow() + "/" + QDir(keptFolderNow()).entryList({id + "-*"}, QDir::Files).value(0, "none");
        const QByteArray old = readFile(rebuilt);
        ASSERT_EQ(old.size(), s.original.size()) << "the old file was not rebuilt";
        qint64 wrong = 0;
        for (qint64 i = 0; i < old.size(); ++i)
            wrong += old[i] != s.original[i];
        EXPECT_LE(wrong, c.exact ? 0 : 1) << "bytes of the rebuilt file are wrong";
        EXPECT_EQ(tagio::takeRecoveryNotices(),
                  QStringList{"A tag write to " + path + " was cut short while it moved the audio, and its journal " +
                              kept + " (" + FormatFileSize(bytes.size()) +
                              ") does not read back whole, so Kelvane could not put the file right: its audio may be "
                              "damaged. The file as it was before that write, rebuilt from that journal, is saved as " +
                              rebuilt + " (" + FormatFileSize(old.size()) + "); a few of its bytes may be wrong. Play " +
                              path + ": if its audio is damaged, copy the rebuilt file over it. Kelvane writes no tags "
                                     "into it while that journal is kept; delete the journal to write them again "
                                     "(Kelvane deletes both 30 days from now)."});

        cMP3ID3v1 v1;
        ASSERT_TRUE(v1.setMP3File(path));
        v1.setTitle(QStringLiteral("Written after"));
        EXPECT_FALSE(v1.Update()) << "a tag was written into a file that may be torn";
        EXPECT_EQ(v1.LastError().Number, 75);
        EXPECT_EQ(v1.LastError().Description,
                  path + " was not written: a tag write to it that moved its audio was cut short, and its journal " +
                      kept + " does not read back whole, so Kelvane cannot tell whether the file is whole. The file "
                             "as it was before that write, rebuilt from that journal (a few of its bytes may be "
                             "wrong), is saved as " +
                      rebuilt + ": play the file, and if its audio is damaged copy " + rebuilt +
                      " over it. Then delete " + kept + " to write its tags again.");
        EXPECT_TRUE(readFile(path) == tornBytes);

        ASSERT_TRUE(QFile::remove(kept));
        EXPECT_TRUE(v1.Update()) << qPrintable(v1.LastError().Description);
        EXPECT_EQ(tagsOf(path).v1Title, QStringLiteral("Written after"));
        EXPECT_EQ(markOf(path), QString());
        QDir(keptFolderNow()).removeRecursively();
    }
}

// What was kept goes 30 days after the user was told of it, not before, and
// never while the user has not been told.
TEST_F(TagWriteCrash, WhatWasKeptGoesThirtyDaysAfterTheUserWasTold)
{
    const Scenario s = movingScenario();
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    ASSERT_TRUE(QFile::remove(path));
    tagio::recoverPendingWrites();
    const QString kept = theKeptFile();
    ASSERT_FALSE(kept.isEmpty());
    const auto age = [](const QString& file, int days) {
        const QDateTime then = QDateTime::currentDateTime().addDays(-days);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(then, QFileDevice::FileModificationTime));
    };
    const QString notice = keptFolderNow() + "/" + QFileInfo(kept).fileName().left(6) + ".notice";
    ASSERT_TRUE(QFileInfo::exists(notice));
    age(notice, 40);
    tagio::recoverPendingWrites();
    EXPECT_TRUE(QFileInfo::exists(kept)) << "deleted before the user was told";

    ASSERT_EQ(tagio::takeRecoveryNotices().size(), 1);
    const QString told = keptFolderNow() + "/" + QFileInfo(kept).fileName().left(6) + ".told";
    ASSERT_TRUE(QFileInfo::exists(told));
    age(told, 29);
    tagio::recoverPendingWrites();
    EXPECT_TRUE(QFileInfo::exists(kept)) << "deleted before its 30 days";
    age(told, 31);
    tagio::recoverPendingWrites();
    EXPECT_EQ(QDir(keptFolderNow()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A write in place whose journal does not fit the disk of the config folder
// fails with the file as it was, and says which disk is full: not the
// music's. The config folder is a small disk of its own, in a mount
// namespace of the probe's own.
TEST_F(TagWriteCrash, AJournalWithNoRoomSaysWhichDiskIsFull)
{
    const auto all = scenarios(200'000, 400);
    const Scenario s = *std::find_if(all.begin(), all.end(), [](const Scenario& c) {
        return c.hardLinked && std::strcmp(c.change, "grow") == 0;
    });
    crashFolder();
    const QString path = prepare(s);
    const QString config = tempFolder() + "/small-config";
    QDir(config).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(config));
    const QString mount = QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\" && exec \"$@\"");
    QStringList way{"--mount"};
    if (::geteuid() != 0)
        way = QStringList{"--user", "--map-root-user", "--mount"};
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);
    p.setProcessEnvironment(env);
    p.start("unshare", way + QStringList{"sh", "-c", mount, config, KELVANE_TAG_WRITE_PROBE, path, "grow", "0"});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    if (p.exitCode() != 1 && err.contains("mount"))
        GTEST_SKIP() << "no small disk can be mounted here: " << err.toStdString();
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(err, path + " was not written: there is no room in " + config +
                       "/kelvane/tag-writes for the journal its tag write needs (that disk is full). Free some space "
                       "there, then write the tags again.(61)\n");
    EXPECT_TRUE(readFile(path) == s.original);
    EXPECT_EQ(markOf(path), QString());
}

namespace {

// The drive whose top folder holds the file at path mounted at `folder`
// instead: all it holds (the markers beside the file too) is there now.
void moveTo(const QString& path, const QString& folder, QString* moved)
{
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().rename(QFileInfo(path).absolutePath(), folder));
    *moved = folder + "/" + QFileInfo(path).fileName();
}

} // namespace

// A write to a file in a drive's top folder is killed; at the next start
// the drive is not where it was. A twin of that drive (same model, same
// size, another UUID) mounted in its place, with a copy of the torn file or
// without it, is not the journal's: its file is left alone, nothing is told,
// and the journal waits for its drive. The drive mounted at another folder
// is found there, and its file rolled back whole; while it is not found, a
// write of the file is refused with the folder its drive must be mounted at.
TEST_F(TagWriteCrash, AJournalFindsItsOwnDriveWhereverItIsMountedAndNoOther)
{
    const Scenario s = movingScenario();
    const QString folder = QDir(crashFolder()).absolutePath();
    const UsingTestDrive drive(folder);
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    const QByteArray tornBytes = readFile(path);
    const QString stash = tempFolder() + "/stash.mp3";

    for (const bool withCopy : {true, false}) {
        SCOPED_TRACE(withCopy ? "a twin holding a copy of the torn file" : "a twin without the file");
        ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
        QFile::remove(stash);
        ASSERT_TRUE(QFile::rename(path, stash));
        if (withCopy)
            writeWhole(path, tornBytes);
        TestDrive::state = TestDrive::Twin;
        tagio::recoverPendingWrites();
        if (withCopy)
            tagio::recoverPendingWrites(path);
        EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList()) << "told while a twin drive is there";
        EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()).size(), 1) << "the journal was spent on the twin";
        if (withCopy) {
            EXPECT_TRUE(readFile(path) == tornBytes) << "the twin's file was written";
            ASSERT_TRUE(QFile::remove(path));
        }
        // The drive back: its own file is put right.
        ASSERT_TRUE(QFile::rename(stash, path));
        TestDrive::state = TestDrive::Here;
        tagio::recoverPendingWrites();
        EXPECT_TRUE(readFile(path) == s.original) << describe(path, s);
        EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
        EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
        if (HasFailure())
            return;
    }

    SCOPED_TRACE("the drive mounted at another folder");
    ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
    QString moved;
    ASSERT_NO_FATAL_FAILURE(moveTo(path, TestDrive::elsewhere, &moved));
    TestDrive::state = TestDrive::ElsewhereUnseen;
    tagio::recoverPendingWrites(moved);
    EXPECT_TRUE(readFile(moved) == tornBytes);
    cMP3ID3v1 v1;
    ASSERT_TRUE(v1.setMP3File(moved));
    v1.setTitle(QStringLiteral("Written after"));
    if (!markOf(moved).isEmpty()) {
        EXPECT_FALSE(v1.Update()) << "a tag was written into a torn file";
        EXPECT_EQ(v1.LastError().Description,
                  moved + " was not written: a tag write to it was cut short while its drive was mounted at " + folder +
                      ", and Kelvane can put the file right only on that drive (the bytes it replaced are saved in " +
                      tagio::pendingWritesFolder() + "/" + finishedJournals(tagio::pendingWritesFolder()).value(0) +
                      "). Mount the drive at " + folder + " again, then open the file there.");
    }
    TestDrive::state = TestDrive::Elsewhere;
    tagio::recoverPendingWrites();
    EXPECT_TRUE(readFile(moved) == s.original) << describe(moved, s);
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
    EXPECT_EQ(markOf(moved), QString()) << "the file still carries the cut write's mark";
    ASSERT_TRUE(v1.setMP3File(moved));
    v1.setTitle(QStringLiteral("Written after"));
    EXPECT_TRUE(v1.Update()) << qPrintable(v1.LastError().Description);
    QDir(TestDrive::elsewhere).removeRecursively();
}

// A torn file renamed in its folder before the next start is found there by
// its inode and rolled back whole, under its new name, on a filesystem
// without extended attributes too (the markers by its old name go).
TEST_F(TagWriteCrash, ATornFileRenamedInItsFolderIsFoundByItsInode)
{
    const Scenario s = linkedGrowingScenario();
    for (const bool attributes : {true, false}) {
        SCOPED_TRACE(attributes ? "marked by an extended attribute" : "marked beside the file");
        if (!attributes)
            qputenv("KELVANE_TEST_NO_XATTR", "1");
        const bool usable = tagio::setExtendedAttributesUsable(attributes);
        const auto restoreAttributes = qScopeGuard([usable] {
            tagio::setExtendedAttributesUsable(usable);
            qunsetenv("KELVANE_TEST_NO_XATTR");
        });
        QString path;
        long torn = 0;
        ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
        for (const bool atOpen : {false, true}) {
            SCOPED_TRACE(atOpen ? "at the open" : "at the start");
            ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
            const QString folder = QFileInfo(path).absolutePath();
            // Both its names renamed: the file is gone from its path.
            for (const QString& name : {s.file, linkName(s)})
                ASSERT_TRUE(QFile::rename(folder + "/" + name, folder + "/renamed " + name));
            const QString renamed = folder + "/renamed " + s.file;
            recover(renamed, atOpen ? 0 : 1);
            EXPECT_TRUE(readFile(renamed) == s.original) << describe(renamed, s);
            EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
            EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
            EXPECT_EQ(folderEntries(folder), (QStringList{"renamed " + s.file, "renamed " + linkName(s)}))
                << "a marker stayed beside the file";
            if (HasFailure())
                return;
        }
    }
}

namespace {

// Another tag program's save, run by mutagen: `script` with the path as its
// argument. False (the test then skips) where mutagen cannot run.
bool mutagenSave(const QString& path, const QString& script)
{
    QString why;
    if (!testenv::runSystemPython(QStringLiteral("import mutagen"), {}, nullptr, &why))
        return false;
    const bool ran = testenv::runSystemPython(script, {path}, nullptr, &why);
    EXPECT_TRUE(ran) << why.toStdString();
    return ran;
}

} // namespace

// A write that moves the audio is cut while it moves it; then another
// program adds a long comment to the torn file, growing its tag and moving
// the torn audio itself. Nothing can show that audio whole: the user is told
// plainly that it may be damaged and how to get it back from the kept file.
TEST_F(TagWriteCrash, AnotherProgramsGrowingSaveOverATornFileIsToldAsMaybeDamaged)
{
    const Scenario s = movingScenario();
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    if (!mutagenSave(path, "import sys\nfrom mutagen.id3 import ID3, COMM\nt = ID3(sys.argv[1])\n"
                           "t.add(COMM(encoding=0, lang='eng', desc='', text='c' * 20000))\nt.save()\n"))
        GTEST_SKIP() << "mutagen is not available under /usr/bin/python3";
    const QByteArray theirs = readFile(path);
    ASSERT_GT(readV23(theirs).space(), readV23(s.original).space()) << "mutagen did not grow the tag";

    tagio::recoverPendingWrites();
    EXPECT_TRUE(readFile(path) == theirs) << "the other program's save was undone";
    const QString kept = theKeptFile();
    EXPECT_TRUE(readFile(kept) == s.original) << "the file kept is not the file as it was";
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList{damagedNotice(path, kept)});
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
}

// A write that moves the audio is cut with part of the audio moved (the
// pages of a pwrite a kill split), the old ID3v1 block still at the end.
// Another program's ordinary save then writes its ID3v2 tag in place and
// rewrites the ID3v1 block from it. Both are its tags: they are kept, and
// the audio between them is put back as it was. Nothing is told.
TEST_F(TagWriteCrash, AnotherProgramsSaveThatRewritesTheId3v1BlockIsMended)
{
    const Scenario s = movingScenario();
    crashFolder();
    long steps = 0;
    const QByteArray written = writtenWhole(s, &steps);
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    // Two pages of the moved audio in place, the rest as it was.
    const qint64 tagSpace = readV23(written).space();
    const qint64 page = (tagSpace + 65536) / 4096 * 4096;
    ASSERT_LT(page + 8192, s.original.size() - 128);
    QByteArray tornBytes = s.original;
    tornBytes.replace(page, 8192, written.mid(page, 8192));
    ASSERT_NE(tornBytes, s.original);
    writeWhole(path, tornBytes);

    if (!mutagenSave(path, "import sys\nfrom mutagen.id3 import ID3, TALB\nt = ID3(sys.argv[1])\n"
                           "t.add(TALB(encoding=0, text='Their album'))\nt.save()\n"))
        GTEST_SKIP() << "mutagen is not available under /usr/bin/python3";
    const QByteArray theirs = readFile(path);
    const qint64 oldSpace = readV23(s.original).space(), endTags = s.original.size() - 128;
    ASSERT_EQ(theirs.size(), tornBytes.size()) << "mutagen did not save in place";
    ASSERT_EQ(readV23(theirs).space(), oldSpace);
    ASSERT_NE(theirs.right(128), s.original.right(128)) << "mutagen did not rewrite the ID3v1 block";

    tagio::recoverPendingWrites(path);
    QByteArray expected = theirs;
    expected.replace(oldSpace, endTags - oldSpace, s.original.mid(oldSpace, endTags - oldSpace));
    EXPECT_TRUE(readFile(path) == expected) << "not the old audio between that program's tags";
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
    EXPECT_EQ(markOf(path), QString());
}

// On a filesystem that keeps no owner or permissions (fchown and fchmod
// give ENOSYS, as FUSE FAT does) a write through a copy is written as that
// filesystem gives it, not refused.
TEST_F(TagWriteCrash, AFilesystemWithoutOwnersOrModesIsWrittenAsItIs)
{
    crashFolder();
    const QByteArray original = tag(3, frame(3, "TIT2", latin1Text("Old")), 100) + mpegAudio(60, 5) +
                                v1Block("Old v1 title", "artist", "", "2001", "", 17);
    const QString path = writeFile(QStringLiteral("crash/fat.mp3"), original);
    const bool usable = tagio::setOwnerAndModeUsable(false);
    const auto restoreUsable = qScopeGuard([usable] { tagio::setOwnerAndModeUsable(usable); });
    const ino_t inode = statOf(path).st_ino;
    cMP3ID3v2 v2;
    ASSERT_TRUE(v2.setMP3File(path));
    v2.setTitle(QStringLiteral("New"));
    v2.setLyrics(QString(6000, QLatin1Char('g'))); // outgrows its space: a copy
    EXPECT_TRUE(v2.Update()) << qPrintable(v2.LastError().Description);
    EXPECT_NE(statOf(path).st_ino, inode) << "not written through a copy";
    EXPECT_EQ(tagsOf(path).v2Title, QStringLiteral("New"));
    EXPECT_EQ(leftovers(QFileInfo(path).absolutePath(), Scenario{"", {}, "", Way::Copy, "fat.mp3"}),
              QStringList());
}

// A tag write that does not fit the music's disk names that disk and says
// what to do. The music lies on a small disk of its own, in a mount
// namespace of the probe's own.
TEST_F(TagWriteCrash, AFullMusicDiskIsNamed)
{
    crashFolder();
    const QByteArray original = tag(3, frame(3, "TIT2", latin1Text("Old")), 100) + mpegAudio(360, 5) +
                                v1Block("Old v1 title", "artist", "", "2001", "", 17);
    const QString source = writeFile(QStringLiteral("crash/big.mp3"), original);
    const QString disk = tempFolder() + "/small-music";
    // In the disk's top folder, and in a folder on it: the disk is named.
    for (const QString& below : {QString(), QStringLiteral("/Artist")}) {
        SCOPED_TRACE(below.isEmpty() ? "in the disk's top folder" : "in a folder on the disk");
        QDir(disk).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(disk));
        const QString path = disk + below + "/song.mp3";
        const QString run = QStringLiteral("mount -t tmpfs -o size=256k tmpfs \"$0\" && mkdir -p \"$0$3\" && "
                                           "cp \"$1\" \"$0$3/song.mp3\" && exec \"$2\" \"$0$3/song.mp3\" grow 0");
        QStringList way{"--mount"};
        if (::geteuid() != 0)
            way = QStringList{"--user", "--map-root-user", "--mount"};
        QProcess p;
        p.start("unshare", way + QStringList{"sh", "-c", run, disk, source, KELVANE_TAG_WRITE_PROBE, below});
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        if (p.exitCode() != 1 && err.contains("mount"))
            GTEST_SKIP() << "no small disk can be mounted here: " << err.toStdString();
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_EQ(err, path + " was not written: the disk that holds it (" + disk +
                           ") is full. Free some space on it (a tag write may need room for a whole copy of the "
                           "file), then write the tags again.(61)\n");
    }
}

// A recovery that keeps a journal aside is killed after writing its notice,
// before what it names is kept: the notice is not told yet (it would name a
// file that is not there). The next recovery keeps it, and the user is told
// once, with its size.
TEST_F(TagWriteCrash, ANoticeIsToldOnceWhatItNamesIsKept)
{
    const auto all = scenarios(200'000, 100);
    const Scenario s = *std::find_if(all.begin(), all.end(), [](const Scenario& c) {
        return c.hardLinked && std::strcmp(c.change, "titles") == 0;
    });
    crashFolder();
    QString path;
    ASSERT_NO_FATAL_FAILURE(killedAt(s, 1, &path));
    ASSERT_EQ(finishedJournals(tagio::pendingWritesFolder()).size(), 1);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::remove(QFileInfo(path).absolutePath() + "/" + linkName(s)));

    bool killed = false;
    (void)recoverInProbe(1, &killed);
    ASSERT_TRUE(killed);
    ASSERT_FALSE(QDir(keptFolderNow()).entryList({"*.notice"}, QDir::Files).isEmpty()) << "no notice was written";
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList()) << "told before what it names was kept";

    tagio::recoverPendingWrites();
    const QString kept = theKeptFile();
    EXPECT_EQ(tagio::takeRecoveryNotices(),
              QStringList{path + " was deleted or renamed after Kelvane's tag write to it was cut short, so Kelvane "
                                 "had nothing to put back. The bytes that write replaced are saved in " +
                          kept + " (" + FormatFileSize(QFileInfo(kept).size()) +
                          "); Kelvane deletes them 30 days from now."});
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList()) << "told more than once";
}

// A file another user's Kelvane left half written: the refusal names that
// user, whom the user can ask, not a configuration folder it cannot start
// Kelvane with.
TEST_F(TagWriteCrash, ACutWriteOfAnotherUserNamesThatUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a configuration folder to another user";
    const auto all = scenarios(200'000, 100);
    const Scenario s = *std::find_if(all.begin(), all.end(), [](const Scenario& c) {
        return c.hardLinked && std::strcmp(c.change, "titles") == 0;
    });
    crashFolder();
    const QString config = tempFolder() + "/configOther";
    QDir(config).removeRecursively();
    const QString path = prepare(s);
    ProgramProbe other;
    ASSERT_TRUE(other.run(config, path, s.change, 1, QString(), true));
    ASSERT_TRUE(other.killed());
    const QString journals = config + "/kelvane/tag-writes";
    const QString journal = journals + "/" + finishedJournals(journals).value(0);
    ASSERT_TRUE(QFileInfo::exists(journal));
    ASSERT_EQ(::chown(QFile::encodeName(journals).constData(), kOwner, kGroup), 0);

    cMP3ID3v1 v1;
    ASSERT_TRUE(v1.setMP3File(path));
    v1.setTitle(QStringLiteral("Mine"));
    EXPECT_FALSE(v1.Update());
    const QString user = QString::number(kOwner);
    EXPECT_EQ(v1.LastError().Description,
              path + " was not written: a tag write to it by Kelvane run by the user " + user +
                  " was cut short, and only that user's Kelvane can put the file right (the bytes it replaced are "
                  "saved in " +
                  journal + "). Ask " + user + " to open the file in Kelvane's MP3 Tags Editor, then write its tags "
                                               "again.");
    QDir(config).removeRecursively();
}

namespace {

// Another song, in a file of its own.
QByteArray anotherSong() { return tag(3, frame(3, "TIT2", latin1Text("Another song")), 10) + mpegAudio(60, 11); }
QByteArray anotherSongFor(const Scenario&) { return anotherSong(); }

// Another song whose ID3v2 tag is the scenario's own but for a title of the
// same length: the same cover picture, page for page at the same place.
QByteArray anotherSongWithItsPicture(const Scenario& s)
{
    const qint64 space = readV23(s.original).space();
    QByteArray head = s.original.left(space);
    const qint64 title = head.indexOf(frame(3, "TIT2", latin1Text("Old")));
    if (title >= 0)
        head.replace(title + 11, 3, "Oth");
    return head + mpegAudio(int((s.original.size() - space) / 417), 77) +
           v1Block("Another song", "someone else", "", "1999", "", 3);
}

// The journal the cut write left, read back.
std::optional<tagio::JournalData> cutJournal()
{
    const QString path = tagio::pendingWritesFolder() + "/" + finishedJournals(tagio::pendingWritesFolder()).value(0);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    auto j = tagio::decodeJournal(fd);
    ::close(fd);
    return j;
}

// Another copy of the recording a growing write was cut in (the scenario's
// audio), with another album's tags: a tag of `space` bytes, the audio,
// maybe more audio after it, and an ID3v1 block of its own.
QByteArray twinOf(const Scenario& s, qint64 space, const QByteArray& more = {})
{
    const qint64 oldSpace = readV23(s.original).space();
    const QByteArray frames = frame(3, "TIT2", latin1Text("Old, the live take")) +
                              frame(3, "TALB", latin1Text("Another album")) + frame(3, "TPE1", latin1Text("artist"));
    return tag(3, frames, int(space - 10 - frames.size())) +
           s.original.mid(oldSpace, s.original.size() - 128 - oldSpace) + more +
           v1Block("Old, the live take", "artist", "Another album", "2004", "", 17);
}

// The near-twins of the torn file a growing write left, made from the
// scenario, the sizes of the old and the new tag read from its journal, and
// the file that write makes whole: each another file.
struct NearTwin {
    const char* what;
    QByteArray (*make)(const Scenario& s, qint64 oldSpace, qint64 newSpace, const QByteArray& written);
};
const NearTwin kNearTwins[] = {
    {"another copy of the recording with another album's tags",
     [](const Scenario& s, qint64 oldSpace, qint64 newSpace, const QByteArray&) {
         return twinOf(s, (oldSpace + newSpace) / 2);
     }},
    {"another copy whose tag is the new tag's size: its audio where the write moved it",
     [](const Scenario& s, qint64, qint64 newSpace, const QByteArray&) { return twinOf(s, newSpace); }},
    {"another copy whose tag is the old tag's size: its audio where the old file had it",
     [](const Scenario& s, qint64 oldSpace, qint64, const QByteArray&) { return twinOf(s, oldSpace); }},
    {"another copy with the new tag's picture, page for page, behind a title of the same length",
     [](const Scenario& s, qint64, qint64 newSpace, const QByteArray& written) {
         QByteArray head = written.left(newSpace);
         const qsizetype title = head.indexOf("New v2 title");
         EXPECT_GE(title, 0) << "the new tag holds no title in ISO-8859-1";
         head.replace(title, 12, "Nov v2 title");
         return head + twinOf(s, newSpace).mid(newSpace);
     }},
    {"another copy with the old tag's picture, page for page, in a tag of the new tag's size",
     [](const Scenario& s, qint64 oldSpace, qint64 newSpace, const QByteArray&) {
         QByteArray head = s.original.left(oldSpace);
         head.replace(head.indexOf(frame(3, "TIT2", latin1Text("Old"))) + 11, 3, "Oth");
         // The tag's header says its new size; the padding fills it.
         head.replace(6, 4, synchsafe(quint32(newSpace - 10)));
         return head + QByteArray(newSpace - oldSpace, '\0') + twinOf(s, oldSpace).mid(oldSpace);
     }},
    {"an extended version: the recording and as much again after it",
     [](const Scenario& s, qint64 oldSpace, qint64, const QByteArray&) {
         return twinOf(s, oldSpace, mpegAudio(int((s.original.size() - oldSpace) / 417), 9));
     }},
    {"an extended version whose tag is the new tag's size",
     [](const Scenario& s, qint64, qint64 newSpace, const QByteArray&) {
         return twinOf(s, newSpace, mpegAudio(int((s.original.size() - newSpace) / 417), 9));
     }},
    {"another copy whose audio starts later in the file",
     [](const Scenario& s, qint64, qint64 newSpace, const QByteArray&) { return twinOf(s, newSpace + 3 * 4096); }},
};

// The near-twin `t` of the torn file the journal left names, whose write
// makes `written` whole.
QByteArray nearTwin(const Scenario& s, const NearTwin& t, const QByteArray& written)
{
    const auto j = cutJournal();
    EXPECT_TRUE(j && j->movedSize > 0) << "no journal of a write that moved the audio";
    return j ? t.make(s, j->movedFrom, j->movedTo, written) : QByteArray();
}

// A folder on another drive than the test's files (/dev/shm, a tmpfs), made
// empty, and removed with this; empty where there is none.
struct OtherDrive {
    OtherDrive()
    {
        struct stat here {}, there {};
        const QString candidate = QStringLiteral("/dev/shm/kelvane-tags-%1").arg(::getpid());
        if (::stat(QFile::encodeName(tempFolder()).constData(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
            here.st_dev == there.st_dev)
            return;
        QDir(candidate).removeRecursively();
        if (QDir().mkpath(candidate))
            folder = candidate;
    }
    ~OtherDrive()
    {
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
    }
    OtherDrive(const OtherDrive&) = delete;
    OtherDrive& operator=(const OtherDrive&) = delete;
    QString folder;
};

void setJournalTime(const QDateTime& when)
{
    const QString journal = tagio::pendingWritesFolder() + "/" + finishedJournals(tagio::pendingWritesFolder()).value(0);
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << journal.toStdString();
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

void removeMark(const QString& path)
{
    ASSERT_EQ(::removexattr(QFile::encodeName(path).constData(), "user.kelvane.tag-write"), 0);
}

// After a recovery: the file holds `expected`, no journal is left, and
// nothing was told.
void expectPutRightUntold(const QString& path, const QByteArray& expected)
{
    EXPECT_TRUE(readFile(path) == expected) << "the file is not what the recovery should have left";
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
}

} // namespace

// A journal that does not read back whole (a byte of it changed), of a
// write cut while it moved the audio; the torn file was moved into a folder
// beside its own, and another copy of its recording took its name. The old
// file is rebuilt from the journal, but not offered over that copy: the
// notice says its path may now hold another file, and to copy the rebuilt
// file only over the file the write was cut in. The copy is not written.
TEST_F(TagWriteCrash, ARebuiltFileIsOfferedOnlyOverTheFileItsWriteWasCutIn)
{
    const Scenario s = movingScenario();
    QString path;
    long torn = 0;
    QByteArray written;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn, &written));
    const QByteArray twin = nearTwin(s, kNearTwins[1], written);
    const QString journal = tagio::pendingWritesFolder() + "/" + finishedJournals(tagio::pendingWritesFolder())[0];
    QByteArray bytes = readFile(journal);
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
    writeWhole(journal, bytes);
    const QString beside = tempFolder() + "/beside/" + QFileInfo(path).fileName();
    const auto removeBeside = qScopeGuard([&] { QDir(tempFolder() + "/beside").removeRecursively(); });
    ASSERT_TRUE(QDir().mkpath(QFileInfo(beside).absolutePath()));
    ASSERT_TRUE(QFile::rename(path, beside));
    writeWhole(path, twin);

    tagio::recoverPendingWrites();
    EXPECT_TRUE(readFile(path) == twin) << "the copy at its name was written";
    const QString id = QFileInfo(journal).completeBaseName();
    const QString kept = keptFolderNow() + "/" + id + ".kvtag-unreadable";
    const QString rebuilt =
        keptFolderNow() + "/" + QDir(keptFolderNow()).entryList({id + "-*"}, QDir::Files).value(0, "none");
    EXPECT_EQ(readFile(rebuilt).size(), s.original.size()) << "the old file was not rebuilt";
    EXPECT_EQ(tagio::takeRecoveryNotices(),
              QStringList{"A tag write to " + path + " was cut short while it moved the audio, and its journal " +
                          kept + " (" + FormatFileSize(bytes.size()) +
                          ") does not read back whole, so Kelvane could not put the file right: its audio may be "
                          "damaged wherever it is now. The file as it was before that write, rebuilt from that "
                          "journal, is saved as " +
                          rebuilt + " (" + FormatFileSize(QFileInfo(rebuilt).size()) +
                          "); a few of its bytes may be wrong. " + path +
                          " may now hold another file: play the file that write was cut in, wherever it is now, and "
                          "if its audio is damaged, copy the rebuilt file over that file, not over another one. "
                          "Kelvane writes no tags into a file that carries that write's mark while that journal is "
                          "kept; delete the journal to write them again (Kelvane deletes both 30 days from now)."});
}

// A torn file that was renamed, or moved into a folder below its own (as
// library tools file songs by their tags), is found by its inode and put
// right where it is; another file saved under its old name is never written
// nor named as the torn one, not even one that shares a page with it at the
// same place (the same cover picture behind a title of the same length).
// Where it cannot be found (moved to another drive), the user is told it
// may be damaged wherever it is now and how to get it back from the kept
// copy, never to copy that over another file.
TEST_F(TagWriteCrash, ATornFileRenamedOrMovedIsFoundAndNoOtherFileIsTakenForIt)
{
    // Without extended attributes a marker by the file's name stands beside
    // it: a short name, the file's two names both moved.
    const Scenario linked = linkedGrowingScenario();
    const OtherDrive other;
    const QString away = other.folder;
    const QString outside = away + "/outside.mp3";
    enum class End { Whole, Damaged, Replaced, Gone };
    const struct {
        const char* what;
        // Where the torn file goes (a path below its folder, or on another drive).
        QString (*moveTo)(const QString& folder, const QString& outside);
        // Another song saved under its name, made from the torn file's scenario.
        QByteArray (*another)(const Scenario&);
        // What happens to it there before the recovery.
        void (*happen)(const QString& at);
        End end;
        bool withoutAttributes;
    } cases[] = {
        {"renamed in its folder, another song saved under its name",
         [](const QString& f, const QString&) { return f + "/renamed.mp3"; }, anotherSongFor, nullptr, End::Whole,
         false},
        {"renamed in its folder, another song with its picture saved under its name",
         [](const QString& f, const QString&) { return f + "/renamed.mp3"; }, anotherSongWithItsPicture, nullptr,
         End::Whole, false},
        {"renamed in its folder, another song with its picture saved under its name, without extended attributes",
         [](const QString& f, const QString&) { return f + "/renamed.mp3"; }, anotherSongWithItsPicture, nullptr,
         End::Whole, true},
        {"moved into a folder below its own",
         [](const QString& f, const QString&) { return f + "/Artist/Album/01 moved.mp3"; }, nullptr, nullptr,
         End::Whole, false},
        {"moved into a folder below its own, another song saved under its name, without extended attributes",
         [](const QString& f, const QString&) { return f + "/Artist/Album/01 moved.mp3"; }, anotherSongFor, nullptr,
         End::Whole, true},
        {"moved below its folder, and another program changed its audio there",
         [](const QString& f, const QString&) { return f + "/Artist/01 moved.mp3"; }, nullptr,
         [](const QString& at) {
             QByteArray b = readFile(at);
             b.replace(b.size() / 2, 64, QByteArray(64, 'X'));
             writeWhole(at, b);
         },
         End::Damaged, false},
        {"moved to another drive, another song saved under its name",
         [](const QString&, const QString& o) { return o; }, anotherSongFor, nullptr, End::Replaced, false},
        {"moved to another drive, another song with its picture saved under its name",
         [](const QString&, const QString& o) { return o; }, anotherSongWithItsPicture, nullptr, End::Replaced,
         false},
        {"moved to another drive, another song with its picture saved under its name, without extended attributes",
         [](const QString&, const QString& o) { return o; }, anotherSongWithItsPicture, nullptr, End::Replaced, true},
        {"moved to another drive", [](const QString&, const QString& o) { return o; }, nullptr, nullptr, End::Gone,
         false},
        // The folders beside it hold other songs: the search does not go there.
        {"moved into a folder beside its own",
         [](const QString& f, const QString&) { return QFileInfo(f).path() + "/beside/01 moved.mp3"; }, nullptr,
         nullptr, End::Gone, false},
        {"moved into a folder beside its own, without extended attributes",
         [](const QString& f, const QString&) { return QFileInfo(f).path() + "/beside/01 moved.mp3"; }, nullptr,
         nullptr, End::Gone, true},
        // Nothing shows it was ever the torn file: a file that took its inode.
        {"renamed, its mark gone and another song written into it",
         [](const QString& f, const QString&) { return f + "/renamed.mp3"; }, nullptr,
         [](const QString& at) {
             removeMark(at);
             writeWhole(at, anotherSong());
         },
         End::Gone, false},
    };
    QString path;
    long torn = 0;
    for (const bool attributes : {true, false}) {
        SCOPED_TRACE(attributes ? "marked by an extended attribute" : "marked beside the file");
        if (!attributes)
            qputenv("KELVANE_TEST_NO_XATTR", "1");
        const bool usable = tagio::setExtendedAttributesUsable(attributes);
        const auto restoreAttributes = qScopeGuard([usable] {
            tagio::setExtendedAttributesUsable(usable);
            qunsetenv("KELVANE_TEST_NO_XATTR");
        });
        const Scenario s = attributes ? movingScenario() : linked;
        ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
        for (const auto& c : cases) {
            if (c.withoutAttributes == attributes)
                continue;
            SCOPED_TRACE(c.what);
            ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
            QDir(keptFolderNow()).removeRecursively();
            const QString folder = QFileInfo(path).absolutePath();
            const QString at = c.moveTo(folder, outside);
            if (at == outside && away.isEmpty())
                continue;
            QFile::remove(outside);
            QFile::remove(away + "/" + linkName(s));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(at).absolutePath()));
            // To another drive a move is a copy, its name here removed.
            ASSERT_TRUE(QFile::rename(path, at));
            if (s.hardLinked && QFileInfo(at).absolutePath() != folder) {
                const QString link = folder + "/" + linkName(s);
                ASSERT_TRUE(QFile::rename(link, QFileInfo(at).absolutePath() + "/" + linkName(s)));
            }
            const QByteArray another = c.another ? c.another(s) : QByteArray();
            if (c.another)
                writeWhole(path, another);
            if (c.happen)
                c.happen(at);
            const QByteArray before = readFile(at);

            tagio::recoverPendingWrites();
            const QStringList notices = tagio::takeRecoveryNotices();
            EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
            if (c.another) {
                EXPECT_TRUE(readFile(path) == another) << "the song saved under its name was written";
                EXPECT_EQ(markOf(path), QString()) << "the song saved under its name carries the cut write's mark";
            }
            switch (c.end) {
            case End::Whole:
                EXPECT_TRUE(readFile(at) == s.original) << describe(at, s);
                EXPECT_EQ(notices, QStringList());
                EXPECT_EQ(markOf(at), QString()) << "the file still carries the cut write's mark";
                EXPECT_EQ(QDir(folder).entryList({"*.kvtag-*"}, QDir::Files | QDir::Hidden), QStringList())
                    << "a marker stayed in its old folder";
                break;
            case End::Damaged: {
                EXPECT_TRUE(readFile(at) == before) << "the other program's change was undone";
                const QString kept = theKeptFile();
                EXPECT_TRUE(readFile(kept) == s.original);
                EXPECT_TRUE(kept.endsWith("-" + QFileInfo(at).fileName())) << "the kept copy is not named after "
                                                                               "the file as it is now: "
                                                                            << kept.toStdString();
                EXPECT_EQ(notices, QStringList{damagedNotice(at, theKeptFile())});
                break;
            }
            case End::Replaced:
            case End::Gone: {
                EXPECT_TRUE(readFile(at) == before) << "a file nobody could tell for the torn one was written";
                const QString kept = theKeptFile();
                EXPECT_TRUE(readFile(kept) == s.original);
                EXPECT_EQ(notices, QStringList{c.end == End::Gone ? goneDamagedNotice(path, kept)
                                                                  : replacedNotice(path, kept)});
                EXPECT_EQ(QDir(folder).entryList({"*.kvtag-*"}, QDir::Files | QDir::Hidden), QStringList())
                    << "a marker stayed in its folder";
                break;
            }
            }
            QFile::remove(outside);
            QFile::remove(away + "/" + linkName(s));
            QDir(QFileInfo(folder).path() + "/beside").removeRecursively();
            if (HasFailure())
                return;
        }
    }
    if (away.isEmpty())
        GTEST_SKIP() << "no folder on another drive than " << tempFolder().toStdString()
                     << ": the cases of a file moved to another drive were left out";
}

// A write that moves the audio, of the ID3v2 tag alone, is cut while it
// moves it: the file is at its new length, the old ID3v1 block moved to its
// end. Another program's ordinary save (mutagen's) then writes its ID3v2 tag
// in place and rewrites that ID3v1 block where it found it. Both are its
// tags: they are kept, its ID3v1 block back where the old file's was, and
// the old audio put back between them. Nothing is told; the mend killed at
// each of its writes is taken up again by the next recovery.
TEST_F(TagWriteCrash, AnotherProgramsSaveOfATornFileAtItsNewLengthIsMended)
{
    Scenario s = movingScenario();
    s.change = "grow-v2";
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    const QByteArray tornBytes = readFile(path);
    ASSERT_GT(tornBytes.size(), s.original.size()) << "the torn file is not at its new length";
    ASSERT_TRUE(tornBytes.right(128) == s.original.right(128)) << "the old ID3v1 block is not at the new end";
    const QString save = "import sys\nfrom mutagen.id3 import ID3, TALB\nt = ID3(sys.argv[1])\n"
                         "t.add(TALB(encoding=0, text='Their album'))\nt.save()\n";
    if (!mutagenSave(path, save))
        GTEST_SKIP() << "mutagen is not available under /usr/bin/python3";
    const QByteArray theirs = readFile(path);
    const qint64 oldSpace = readV23(s.original).space(), endTags = s.original.size() - 128;
    ASSERT_EQ(theirs.size(), tornBytes.size()) << "mutagen did not save in place";
    ASSERT_EQ(readV23(theirs).space(), oldSpace);
    ASSERT_TRUE(theirs.right(128).startsWith("TAG") && theirs.right(128) != tornBytes.right(128))
        << "mutagen did not rewrite the ID3v1 block at the end";
    const QByteArray expected = theirs.left(oldSpace) + s.original.mid(oldSpace, endTags - oldSpace) + theirs.right(128);

    bool killed = false;
    const QByteArray out = recoverInProbe(0, &killed);
    ASSERT_FALSE(killed);
    EXPECT_FALSE(out.contains("notice:")) << out.constData();
    EXPECT_TRUE(readFile(path) == expected) << "not the old audio between that program's tags";
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
    EXPECT_EQ(markOf(path), QString());
    const long mendSteps = out.mid(out.indexOf("steps ") + 6).trimmed().split('\n').value(0).toLong();
    ASSERT_GE(mendSteps, 3) << out.constData();

    for (long at = 1; at <= mendSteps; ++at) {
        SCOPED_TRACE("the mend killed at its step " + std::to_string(at));
        ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
        ASSERT_TRUE(mutagenSave(path, save));
        ASSERT_TRUE(readFile(path) == theirs);
        (void)recoverInProbe(at, &killed);
        ASSERT_TRUE(killed);
        expectMarkNamesAJournal(path);
        tagio::recoverPendingWrites();
        expectPutRightUntold(path, expected);
        if (HasFailure())
            return;
    }
}

namespace {
std::atomic<int> g_refusedTruncates{0};
// FUSE FAT's answer to a truncate to the length the file has.
int fatTruncate(int fd, off_t length)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == length) {
        ++g_refusedTruncates;
        errno = EPERM;
        return -1;
    }
    return ::ftruncate(fd, length);
}
} // namespace

// On a filesystem that refuses a truncate to the length a file already has
// (FAT served by FUSE), a cut write that kept the file's length is put right
// all the same, and the file is written again afterwards.
TEST_F(TagWriteCrash, ARollBackToTheLengthTheFileHasAsksNoTruncate)
{
    const SmallPieces small;
    const Scenario s = largeScenario(kScale);
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    ASSERT_EQ(readFile(path).size(), s.original.size());
    g_refusedTruncates = 0;
    const auto previous = tagio::setTruncateFunction(&fatTruncate);
    const auto restoreTruncate = qScopeGuard([previous] { tagio::setTruncateFunction(previous); });
    tagio::recoverPendingWrites();
    expectPutRightUntold(path, s.original);
    EXPECT_EQ(g_refusedTruncates, 0);

    cMP3ID3v1 v1;
    ASSERT_TRUE(v1.setMP3File(path));
    v1.setTitle(QStringLiteral("Written after"));
    EXPECT_TRUE(v1.Update()) << qPrintable(v1.LastError().Description);
    EXPECT_EQ(tagsOf(path).v1Title, QStringLiteral("Written after"));
}

namespace {
// The scenario's file, in a fresh folder, killed once its write had ended:
// all of it in place and its mark gone, only its journal left.
void finishedButJournalLeft(const Scenario& s, QString* path, QByteArray* written)
{
    crashFolder();
    long steps = 0;
    *written = writtenWhole(s, &steps);
    for (long step = steps; step >= 1; --step) {
        crashFolder();
        QDir(tagio::pendingWritesFolder()).removeRecursively();
        ASSERT_NO_FATAL_FAILURE(killedAt(s, step, path));
        if (markOf(*path).isEmpty() && !finishedJournals(tagio::pendingWritesFolder()).isEmpty() &&
            readFile(*path) == *written)
            return;
    }
    FAIL() << "no kill left a finished write's journal";
}
} // namespace

// A write killed after it had finished, before its journal went, on FAT:
// the drive mounted again gives the file another inode number, or keeps a
// time older than the journal's (FAT's creation time) under the same one.
// The file holds the whole new file: the write had finished and the user's
// edit stays; nothing is told.
TEST_F(TagWriteCrash, AFinishedWriteOnFatIsNotUndone)
{
    const Scenario s = movingScenario();
    for (const bool sameInode : {false, true}) {
        SCOPED_TRACE(sameInode ? "the same inode number, its time older than the journal's"
                               : "another inode number after a remount");
        const QString folder = QDir(crashFolder()).absolutePath();
        const UsingTestDrive drive(folder, true, 0x4d44);
        QString path;
        QByteArray written;
        ASSERT_NO_FATAL_FAILURE(finishedButJournalLeft(s, &path, &written));
        if (sameInode) {
            ASSERT_NO_FATAL_FAILURE(setJournalTime(QDateTime::currentDateTime().addSecs(3600)));
        } else {
            const QString copy = folder + "/copy";
            writeWhole(copy, readFile(path));
            ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
        }
        tagio::recoverPendingWrites();
        expectPutRightUntold(path, written);
        if (HasFailure())
            return;
    }
}

// A growing write of the ID3v2 tag alone is killed once it had ended, as
// its journal was being removed; another program then writes an album into
// the new tag's padding, where nothing of the old file is left to tell the
// file by. The write was done: that program's change stays, nothing is
// told, and the journal goes.
TEST_F(TagWriteCrash, AWriteKilledAsItsJournalWentStaysDoneWhateverFollows)
{
    Scenario s = movingScenario();
    s.change = "grow-v2";
    QString path;
    QByteArray written;
    ASSERT_NO_FATAL_FAILURE(finishedButJournalLeft(s, &path, &written));
    const QByteArray theirs = withTheirAlbum(written);
    ASSERT_FALSE(theirs.isEmpty()) << "the new tag has no room for their album";
    writeWhole(path, theirs);
    tagio::recoverPendingWrites();
    expectPutRightUntold(path, theirs);
    EXPECT_EQ(markOf(path), QString());
}

// A block copy of the drive, taken right before a write to a file on it was
// cut (the same UUID, f_fsid and inode numbers; the file as it was, without
// the write's mark, its times as they were), mounted in the drive's place:
// its file is not the journal's, though it changed but a moment before the
// journal was written. The journal waits, untold, and puts right the
// drive's own file once that is mounted again. A small ext4 disk of its own.
TEST_F(TagWriteCrash, ABlockCopyOfTheDriveTakenJustBeforeTheCutIsNotTakenForIt)
{
    const Scenario s = movingScenario();
    LoopDrive drive(QDir(crashFolder()).absolutePath());
    if (!drive.ok())
        GTEST_SKIP() << "no disk of its own can be mounted here: " << drive.why().toStdString();
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));

    crashFolder();
    QDir(tagio::pendingWritesFolder()).removeRecursively();
    path = prepare(s);
    const QString copy = tempFolder() + "/../block-copy.img";
    ASSERT_TRUE(drive.copyImage(copy)) << drive.why().toStdString();
    const auto removeCopy = qScopeGuard([copy] { QFile::remove(copy); });
    Probe p;
    ASSERT_TRUE(p.start(path, s.change, torn));
    ASSERT_TRUE(p.finish());
    ASSERT_TRUE(p.killed());
    ASSERT_NE(readFile(path), s.original);
    ASSERT_EQ(finishedJournals(tagio::pendingWritesFolder()).size(), 1);

    ASSERT_TRUE(drive.mount(copy)) << drive.why().toStdString();
    tagio::recoverPendingWrites();
    tagio::recoverPendingWrites(path);
    EXPECT_TRUE(readFile(path) == s.original) << "the copy's file was written";
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()).size(), 1) << "the journal was spent on the copy";
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());

    ASSERT_TRUE(drive.mount()) << drive.why().toStdString();
    tagio::recoverPendingWrites();
    expectPutRightUntold(path, s.original);
}

// A drive no UUID or f_fsid tells from a twin of its size, at another
// device number: an inode number there says nothing of which file it is. A
// file of the journal's inode number at the journal's path, without the
// write's mark, is judged by what it holds: another song is not written,
// the journal is kept aside and the user told, never to copy the kept file
// over it; the torn file (a copy of it, that lost the mark) is rolled back.
TEST_F(TagWriteCrash, OnADriveNotToldFromATwinAnInodeNumberSaysNothing)
{
    const Scenario s = movingScenario();
    const QString folder = QDir(crashFolder()).absolutePath();
    const UsingTestDrive drive(folder, false);
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    for (const bool anotherSongThere : {true, false}) {
        SCOPED_TRACE(anotherSongThere ? "another song at its path" : "the torn file at its path, its mark gone");
        ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
        QDir(keptFolderNow()).removeRecursively();
        if (anotherSongThere)
            writeWhole(path, anotherSong());
        removeMark(path);
        tagio::recoverPendingWrites();
        EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
        if (!anotherSongThere) {
            EXPECT_TRUE(readFile(path) == s.original) << "the torn file was left torn: " << describe(path, s);
            EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
            continue;
        }
        EXPECT_TRUE(readFile(path) == anotherSong()) << "a file the journal cannot tell for its own was written";
        const QString kept = theKeptFile();
        EXPECT_TRUE(readFile(kept) == s.original);
        EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList{replacedNotice(path, kept)});
    }
}

// A write through a copy killed with its hidden copy half written beside the
// file, on a drive that is away at the next start: its journal is kept
// until the drive is back, and the copy then goes.
TEST_F(TagWriteCrash, ACopysJournalWaitsForItsDriveSoThatTheCopyGoes)
{
    const auto all = scenarios(200'000, 400);
    const Scenario s = all[2];
    ASSERT_EQ(s.way, Way::Copy);
    const QString folder = QDir(crashFolder()).absolutePath();
    const UsingTestDrive drive(folder);
    const auto copies = [&] {
        return QDir(folder).entryList({"." + s.file + ".kvtag-*"}, QDir::Files | QDir::Hidden);
    };
    long steps = 0;
    (void)writtenWhole(s, &steps);
    QString path;
    long at = 1;
    for (; at <= steps; ++at) {
        crashFolder();
        QDir(tagio::pendingWritesFolder()).removeRecursively();
        ASSERT_NO_FATAL_FAILURE(killedAt(s, at, &path));
        if (!copies().isEmpty() && !finishedJournals(tagio::pendingWritesFolder()).isEmpty())
            break;
    }
    ASSERT_LE(at, steps) << "no kill left a copy half written";

    const QString away = folder + ".away";
    QDir(away).removeRecursively();
    ASSERT_TRUE(QDir().rename(folder, away));
    TestDrive::state = TestDrive::Away;
    tagio::recoverPendingWrites();
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()).size(), 1) << "the journal went while its drive was away";

    ASSERT_TRUE(QDir().rename(away, folder));
    TestDrive::state = TestDrive::Here;
    tagio::recoverPendingWrites();
    EXPECT_EQ(copies(), QStringList()) << "the half-written copy stayed on the drive";
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
    EXPECT_TRUE(readFile(path) == s.original);
}

// The journal of a write that moved the audio, cut short: the old file is
// rebuilt as far as the journal holds it, and the user told that the audio
// was moving, what is missing of it, and (as the refusal of a write says)
// that nothing is written into the file while the journal is kept.
TEST_F(TagWriteCrash, AJournalCutShortRebuildsWhatItHoldsAndSaysWhatIsMissing)
{
    const Scenario s = movingScenario();
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    const qint64 length = s.original.size();
    const struct {
        const char* what;
        qint64 held; // of the old file's bytes
    } cases[] = {
        {"one byte short of the old file", length - 1},
        {"cut in the middle of the old file", length / 2},
        {"cut right after its header", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
        QDir(keptFolderNow()).removeRecursively();
        const QString journal = tagio::pendingWritesFolder() + "/" + finishedJournals(tagio::pendingWritesFolder())[0];
        QByteArray bytes = readFile(journal);
        // The header, the old file, and the CRC.
        const qint64 oldFileAt = bytes.size() - 4 - length;
        ASSERT_GT(oldFileAt, 0);
        bytes.truncate(oldFileAt + c.held);
        writeWhole(journal, bytes);
        const QByteArray tornBytes = readFile(path);

        tagio::recoverPendingWrites(path);
        EXPECT_TRUE(readFile(path) == tornBytes) << "a journal cut short was written into the file";
        const QString id = QFileInfo(journal).completeBaseName();
        const QString kept = keptFolderNow() + "/" + id + ".kvtag-unreadable";
        EXPECT_TRUE(readFile(kept) == bytes) << "the journal was not kept as it was";
        const QStringList rebuilt = QDir(keptFolderNow()).entryList({id + "-*"}, QDir::Files);
        const QString tell = "A tag write to " + path + " was cut short while it moved the audio, and its journal " +
                             kept + " (" + FormatFileSize(bytes.size()) + ") does not read back whole";
        const QString keep = "Kelvane writes no tags into it while that journal is kept; delete the journal to write "
                             "them again (Kelvane deletes ";
        cMP3ID3v1 v1;
        ASSERT_TRUE(v1.setMP3File(path));
        v1.setTitle(QStringLiteral("Written after"));
        EXPECT_FALSE(v1.Update()) << "a tag was written into a file that may be torn";
        if (c.held == 0) {
            EXPECT_EQ(rebuilt, QStringList()) << "a file was rebuilt from nothing";
            EXPECT_EQ(tagio::takeRecoveryNotices(),
                      QStringList{tell + " and holds none of the file's bytes, so Kelvane could not put the file "
                                         "right: its audio may be damaged. Play " +
                                  path + " to check it. " + keep + "it 30 days from now)."});
            EXPECT_EQ(v1.LastError().Description,
                      path + " was not written: a tag write to it was cut short, and its journal " + kept +
                          " does not read back whole, so Kelvane cannot tell whether the file is whole. Play the file "
                          "to check it, then delete " +
                          kept + " to write its tags again.");
        } else {
            ASSERT_EQ(rebuilt.size(), 1);
            const QString file = keptFolderNow() + "/" + rebuilt[0];
            EXPECT_TRUE(readFile(file) == s.original.left(c.held)) << "not the start of the old file";
            const QString counts = "the first " + QString::number(c.held) + " of the " + QString::number(length) +
                                   " bytes the file had before that write";
            EXPECT_EQ(tagio::takeRecoveryNotices(),
                      QStringList{tell + ", so Kelvane could not put the file right: its audio may be damaged. The "
                                         "journal holds only " +
                                  counts + ": they are saved as " + file + " (" + FormatFileSize(c.held) +
                                  "), a few of them maybe wrong, and its last " + QString::number(length - c.held) +
                                  " bytes are missing. Play " + path + " to check it. " + keep +
                                  "both 30 days from now)."});
            EXPECT_EQ(v1.LastError().Description,
                      path + " was not written: a tag write to it that moved its audio was cut short, and its "
                             "journal " +
                          kept + " does not read back whole, so Kelvane cannot tell whether the file is whole. That "
                                 "journal holds only " +
                          counts + ", saved as " + file + ": play the file to check it. Then delete " + kept +
                          " to write its tags again.");
        }
        EXPECT_TRUE(readFile(path) == tornBytes);
        if (HasFailure())
            return;
    }
}

// A copy that cannot be given the file's permissions (fchmod refused) is not
// put in the file's place: the write fails with the file as it was, and
// says why.
TEST_F(TagWriteCrash, ACopyThatCannotKeepTheFilesPermissionsIsNotWritten)
{
    crashFolder();
    const QByteArray original = tag(3, frame(3, "TIT2", latin1Text("Old")), 100) + mpegAudio(60, 5) +
                                v1Block("Old v1 title", "artist", "", "2001", "", 17);
    const QString path = writeFile(QStringLiteral("crash/mode.mp3"), original);
    const int previous = tagio::setModeError(EPERM);
    const auto restoreMode = qScopeGuard([previous] { tagio::setModeError(previous); });
    cMP3ID3v2 v2;
    ASSERT_TRUE(v2.setMP3File(path));
    v2.setTitle(QStringLiteral("New"));
    v2.setLyrics(QString(6000, QLatin1Char('g'))); // outgrows its space: a copy
    EXPECT_FALSE(v2.Update());
    EXPECT_EQ(v2.LastError().Number, 70);
    EXPECT_EQ(v2.LastError().Description, path + " was not written: its rewritten copy could not be given the file's "
                                                 "permissions (Operation not permitted).");
    EXPECT_TRUE(readFile(path) == original);
    EXPECT_EQ(leftovers(QFileInfo(path).absolutePath(), Scenario{"", {}, "", Way::Copy, "mode.mp3"}), QStringList());
}

namespace {

// Stands for a filesystem without extended attributes, in this process and
// the probes it starts, while it lives (or with them, as given).
struct Attributes {
    explicit Attributes(bool usable) : m_previous(tagio::setExtendedAttributesUsable(usable))
    {
        if (!usable)
            qputenv("KELVANE_TEST_NO_XATTR", "1");
    }
    ~Attributes()
    {
        tagio::setExtendedAttributesUsable(m_previous);
        qunsetenv("KELVANE_TEST_NO_XATTR");
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    bool m_previous;
};

// The markers and hidden copies in a folder.
QStringList markersIn(const QString& folder)
{
    return QDir(folder).entryList({"*.kvtag-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

// A write of the ID3v1 title of the file at path, as the editor's Apply does.
void expectWritable(const QString& path)
{
    cMP3ID3v1 v1;
    ASSERT_TRUE(v1.setMP3File(path));
    v1.setTitle(QStringLiteral("Written after"));
    EXPECT_TRUE(v1.Update()) << qPrintable(v1.LastError().Description);
    EXPECT_EQ(tagsOf(path).v1Title, QStringLiteral("Written after"));
}

} // namespace

// A torn file whose album folder, or the artist folder above it, was renamed
// before the next start or open (as a library tool renames an album) is
// found on its drive by its inode and put right where it is now, marked by
// an extended attribute or by markers beside it: its marks go, nothing is
// told, and it is written again like any other file. Where the search of
// the drive ends before it comes to the file, the start tells the user the
// file may be damaged wherever it is now, and the file is not refused for
// good; opened where it is now, it is put right. A torn file deleted from a
// folder that is there is told as gone.
TEST_F(TagWriteCrash, ATornFileWhoseFolderWasRenamedIsFoundOnItsDrive)
{
    // Without extended attributes a marker by the file's name stands beside
    // it: a short name.
    Scenario linked = linkedGrowingScenario();
    Scenario moving = movingScenario();
    for (Scenario* s : {&linked, &moving})
        s->file = "Artist/Album/" + s->file;
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> renames;
        const char* now;
    } cases[] = {
        {"the album folder renamed", {{"Artist/Album", "Artist/Album (2009)"}}, "Artist/Album (2009)"},
        {"the artist folder renamed", {{"Artist", "Artist B"}}, "Artist B/Album"},
        {"both renamed", {{"Artist/Album", "Artist/Best of"}, {"Artist", "Artist B"}}, "Artist B/Best of"},
    };
    QString path;
    long torn = 0;
    for (const bool attributes : {true, false}) {
        SCOPED_TRACE(attributes ? "marked by an extended attribute" : "marked beside the file");
        const Attributes usable(attributes);
        const Scenario& s = attributes ? moving : linked;
        const QString name = QFileInfo(s.file).fileName();
        ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
        const QString crash = tempFolder() + "/crash";
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            for (const bool atOpen : {false, true}) {
                SCOPED_TRACE(atOpen ? "at the open" : "at the start");
                ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
                for (const auto& [from, to] : c.renames)
                    ASSERT_TRUE(QDir().rename(crash + "/" + from, crash + "/" + to));
                const QString now = crash + "/" + c.now + "/" + name;
                recover(now, atOpen ? 0 : 1);
                EXPECT_TRUE(readFile(now) == s.original) << describe(now, s);
                EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
                EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
                EXPECT_EQ(markOf(now), QString()) << "the file still carries the cut write's mark";
                EXPECT_EQ(markersIn(QFileInfo(now).absolutePath()), QStringList()) << "a marker stayed beside it";
                ASSERT_NO_FATAL_FAILURE(expectWritable(now));
                if (HasFailure())
                    return;
            }
        }

        SCOPED_TRACE("the search ends before it comes to the file");
        const int entries = tagio::setSearchedEntries(20);
        const auto restoreEntries = qScopeGuard([entries] { tagio::setSearchedEntries(entries); });
        for (const bool atOpen : {false, true}) {
            SCOPED_TRACE(atOpen ? "at the open" : "at the start");
            ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
            QDir(keptFolderNow()).removeRecursively();
            for (int i = 0; i < 40; ++i)
                writeWhole(crash + "/Artist/" + QString::number(i) + ".txt", "a file of the artist's");
            ASSERT_TRUE(QDir().rename(crash + "/Artist/Album", crash + "/Artist/Album (2009)"));
            const QString now = crash + "/Artist/Album (2009)/" + name;
            const QByteArray tornBytes = readFile(now);
            recover(now, atOpen ? 0 : 1);
            EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
            if (atOpen) {
                // The file being opened is looked at too.
                EXPECT_TRUE(readFile(now) == s.original) << describe(now, s);
                EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
            } else {
                EXPECT_TRUE(readFile(now) == tornBytes) << "a file the search did not find was written";
                const QString kept = theKeptFile();
                EXPECT_TRUE(readFile(kept) == s.original);
                EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList{goneDamagedNotice(path, kept)});
            }
            ASSERT_NO_FATAL_FAILURE(expectWritable(now));
        }
    }

    SCOPED_TRACE("deleted");
    const Scenario& s = moving;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    QDir(keptFolderNow()).removeRecursively();
    ASSERT_TRUE(QFile::remove(path));
    tagio::recoverPendingWrites();
    const QString kept = theKeptFile();
    EXPECT_TRUE(readFile(kept) == s.original);
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList{goneDamagedNotice(path, kept)});
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
}

// A growing write is cut while it moves the audio; the torn file is then
// deleted, moved to another drive or into a folder beside its own, and a
// near-twin of it is saved under its name: another copy of the recording
// with another album's tags (in a tag of another size, of the new tag's
// size, of the old tag's, or with the old tag's picture page for page), an
// extended version that holds all its audio, or a copy whose audio starts
// later. None holds what the write put in place: the twin is not written,
// keeps no mark, and the user is told the torn file may be damaged wherever
// it is now and to copy the kept file over that file, not over the twin.
// The torn file elsewhere is not touched.
TEST_F(TagWriteCrash, ANearTwinSavedUnderTheTornFilesNameIsAnotherFile)
{
    const OtherDrive other;
    const struct {
        const char* what;
        // Where the torn file goes; empty: it is deleted.
        QString (*moveTo)(const QString& folder, const QString& otherDrive);
    } wheres[] = {
        {"deleted", [](const QString&, const QString&) { return QString(); }},
        {"moved into a folder beside its own",
         [](const QString& f, const QString&) { return f + "/../beside/torn.mp3"; }},
        {"moved to another drive", [](const QString&, const QString& o) { return o.isEmpty() ? o : o + "/torn.mp3"; }},
    };
    for (const bool attributes : {true, false}) {
        SCOPED_TRACE(attributes ? "marked by an extended attribute" : "marked beside the file");
        const Attributes usable(attributes);
        const Scenario s = growingScenario(attributes);
        QString path;
        long torn = 0;
        QByteArray written;
        ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn, &written));
        for (const auto& where : wheres) {
            SCOPED_TRACE(where.what);
            for (const NearTwin& t : kNearTwins) {
                SCOPED_TRACE(t.what);
                ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
                QDir(keptFolderNow()).removeRecursively();
                const QString folder = QFileInfo(path).absolutePath();
                const QString at = where.moveTo(folder, other.folder);
                if (at.isEmpty() && !QString(where.what).startsWith("deleted"))
                    continue;
                const QByteArray tornBytes = readFile(path);
                if (at.isEmpty()) {
                    ASSERT_TRUE(QFile::remove(path));
                } else {
                    QFile::remove(at);
                    ASSERT_TRUE(QDir().mkpath(QFileInfo(at).absolutePath()));
                    ASSERT_TRUE(QFile::rename(path, at));
                }
                if (s.hardLinked) {
                    ASSERT_TRUE(QFile::remove(folder + "/" + linkName(s)));
                }
                const QByteArray twin = nearTwin(s, t, written);
                writeWhole(path, twin);

                tagio::recoverPendingWrites();
                EXPECT_TRUE(readFile(path) == twin) << "the near-twin was written";
                EXPECT_EQ(markOf(path), QString()) << "the near-twin carries the cut write's mark";
                EXPECT_EQ(markersIn(folder), QStringList()) << "a marker stayed beside the near-twin";
                const QString kept = theKeptFile();
                EXPECT_TRUE(readFile(kept) == s.original) << "the file kept is not the file as it was";
                EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList{replacedNotice(path, kept)});
                EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
                if (!at.isEmpty()) {
                    EXPECT_TRUE(readFile(at) == tornBytes) << "the torn file elsewhere was written";
                    QFile::remove(at);
                }
                ASSERT_NO_FATAL_FAILURE(expectWritable(path));
                if (HasFailure())
                    return;
            }
        }
    }
    if (other.folder.isEmpty())
        GTEST_SKIP() << "no folder on another drive than " << tempFolder().toStdString()
                     << ": the cases of a file moved to another drive were left out";
}

// On an ext4 disk a file made right after another was deleted takes that
// one's inode number. A torn file is moved to another drive (a copy there,
// its name here removed), or deleted, and another song, or a near-twin of
// the torn file (another copy of its recording, an extended version), is
// saved under its name, taking its inode number: whatever that number and
// the markers beside it say, that song is not the torn file. Another
// program's write of it is not refused; the next start neither writes it,
// nor ends the journal on it, nor names it as damaged, but tells that the
// torn file may be damaged wherever it is now and where the file as it was
// is kept. A small ext4 disk of its own.
TEST_F(TagWriteCrash, AnotherSongThatTookTheTornFilesInodeNumberIsNotTakenForIt)
{
    LoopDrive drive(QDir(crashFolder()).absolutePath());
    if (!drive.ok())
        GTEST_SKIP() << "no disk of its own can be mounted here: " << drive.why().toStdString();
    const QString configB = tempFolder() + "/configB";
    const QString moved = tempFolder() + "/moved away.mp3";
    std::vector<std::pair<bool, const NearTwin*>> songs{{false, nullptr}, {true, nullptr}};
    for (const NearTwin& t : kNearTwins)
        songs.push_back({true, &t});
    songs.push_back({false, &kNearTwins[1]});
    for (const bool attributes : {true, false}) {
        SCOPED_TRACE(attributes ? "marked by an extended attribute" : "marked beside the file");
        const Attributes usable(attributes);
        const Scenario s = growingScenario(attributes);
        QString path;
        long torn = 0;
        QByteArray written;
        ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn, &written));
        for (const auto& [deleted, twin] : songs) {
            SCOPED_TRACE(deleted ? "deleted" : "moved to another drive");
            SCOPED_TRACE(twin ? twin->what : "another song");
            ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
            QDir(keptFolderNow()).removeRecursively();
            QDir(configB).removeRecursively();
            const QString folder = QFileInfo(path).absolutePath();
            const ino_t inode = statOf(path).st_ino;
            const QByteArray tornBytes = readFile(path);
            QFile::remove(moved);
            if (!deleted) {
                ASSERT_TRUE(QFile::copy(path, moved));
            }
            ASSERT_TRUE(QFile::remove(path));
            if (s.hardLinked) {
                ASSERT_TRUE(QFile::remove(folder + "/" + linkName(s)));
            }
            // With an ID3v1 block: the other program's title goes in place, the
            // song keeping its inode number.
            const QByteArray song =
                twin ? nearTwin(s, *twin, written) : anotherSong() + v1Block("Another song", "someone else", "", "1999", "", 3);
            writeWhole(path, song);
            ASSERT_EQ(statOf(path).st_ino, inode) << "the song saved under its name did not take its inode number";
            if (!attributes) {
                ASSERT_FALSE(markOf(path).isEmpty()) << "no marker beside it names the journal";
            }

            // Another program (a config folder of its own) writes the song.
            ProgramProbe b;
            ASSERT_TRUE(b.run(configB, path, "v1", 0, QStringLiteral("B's title"), attributes));
            EXPECT_TRUE(b.done()) << "the song was refused: " << b.err.constData();
            ASSERT_EQ(statOf(path).st_ino, inode);
            const QByteArray theirs = readFile(path);

            tagio::recoverPendingWrites();
            EXPECT_TRUE(readFile(path) == theirs) << "the song that took its inode number was written";
            const QString kept = theKeptFile();
            EXPECT_TRUE(readFile(kept) == s.original);
            EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList{replacedNotice(path, kept)});
            EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
            EXPECT_EQ(markersIn(folder), QStringList()) << "a marker stayed beside the song";
            if (!deleted) {
                EXPECT_TRUE(readFile(moved) == tornBytes) << "the torn file moved to another drive was written";
            }
            ASSERT_NO_FATAL_FAILURE(expectWritable(path));
            if (HasFailure())
                return;
        }
    }
    QFile::remove(moved);
    QDir(configB).removeRecursively();
}

// The search of the drive for a torn file goes by inode numbers on that
// drive alone. A backup disk holds a copy of the torn file under the same
// inode number: mounted in a folder below the torn file's, the torn file
// deleted, the copy is neither written nor taken for it, and the user is
// told the torn file is gone. Mounted over the torn file's own folder, it
// hides what the journal's drive holds there, which is not gone: the copy
// is not written, nothing is told and the journal waits; once that disk is
// unmounted, the torn file is put right. Two small ext4 disks of their own.
TEST_F(TagWriteCrash, TheSearchForATornFileStaysOnItsDrive)
{
    Scenario s = movingScenario();
    s.file = "Album/" + s.file;
    const QString crash = QDir(crashFolder()).absolutePath();
    LoopDrive drive(crash);
    if (!drive.ok())
        GTEST_SKIP() << "no disk of its own can be mounted here: " << drive.why().toStdString();
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    for (const bool overItsFolder : {false, true}) {
        SCOPED_TRACE(overItsFolder ? "mounted over its folder" : "mounted in a folder below its own");
        ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
        QDir(keptFolderNow()).removeRecursively();
        const QByteArray tornBytes = readFile(path);
        const ino_t inode = statOf(path).st_ino;
        const QString album = QFileInfo(path).absolutePath();
        const QString at = overItsFolder ? album : album + "/backup";
        ASSERT_TRUE(QDir().mkpath(at));
        LoopDrive backup(at);
        ASSERT_TRUE(backup.ok()) << backup.why().toStdString();
        ASSERT_TRUE(QDir(at + "/lost+found").removeRecursively());
        // A copy under the torn file's inode number: the numbers before it
        // given to files that stay.
        const QString copy = at + "/" + QFileInfo(path).fileName();
        for (int i = 0;; ++i) {
            writeWhole(copy, tornBytes);
            const ino_t got = statOf(copy).st_ino;
            if (got == inode)
                break;
            ASSERT_LT(got, inode) << "the backup disk gave no file the torn file's inode number";
            ASSERT_TRUE(QFile::rename(copy, at + "/" + QString::number(i)));
        }

        if (!overItsFolder) {
            ASSERT_TRUE(QFile::remove(path));
            tagio::recoverPendingWrites();
            EXPECT_TRUE(readFile(copy) == tornBytes) << "the copy on the backup disk was written";
            const QString kept = theKeptFile();
            EXPECT_TRUE(readFile(kept) == s.original);
            EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList{goneDamagedNotice(path, kept)});
            EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
            continue;
        }
        for (const bool atOpen : {false, true}) {
            SCOPED_TRACE(atOpen ? "at the open" : "at the start");
            recover(path, atOpen ? 0 : 1);
            EXPECT_TRUE(readFile(copy) == tornBytes) << "the copy on the backup disk was written";
            EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()).size(), 1)
                << "the journal was spent on the copy";
            EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
        }
        ASSERT_TRUE(backup.unmount()) << backup.why().toStdString();
        ASSERT_TRUE(readFile(path) == tornBytes);
        tagio::recoverPendingWrites();
        expectPutRightUntold(path, s.original);
    }
}

// Another program replaced a torn file with a copy of it (a new inode at its
// path, as a save through a copy makes) while the torn inode kept its other
// name (a hard link): both are put right, the copy at its path and the torn
// inode under its other name. Nothing is told.
TEST_F(TagWriteCrash, ACopyAtItsPathAndTheTornInodeUnderItsOtherNameAreBothPutRight)
{
    const Scenario s = linkedGrowingScenario();
    for (const bool attributes : {true, false}) {
        SCOPED_TRACE(attributes ? "marked by an extended attribute" : "marked beside the file");
        const Attributes usable(attributes);
        QString path;
        long torn = 0;
        ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
        for (const bool atOpen : {false, true}) {
            SCOPED_TRACE(atOpen ? "at the open" : "at the start");
            ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
            const QString folder = QFileInfo(path).absolutePath();
            const QString link = folder + "/" + linkName(s);
            writeWhole(path + ".copy", readFile(path));
            ASSERT_EQ(::rename(QFile::encodeName(path + ".copy").constData(), QFile::encodeName(path).constData()), 0);
            ASSERT_NE(statOf(path).st_ino, statOf(link).st_ino);
            recover(path, atOpen ? 0 : 1);
            EXPECT_TRUE(readFile(path) == s.original) << "the copy at its path: " << describe(path, s);
            EXPECT_TRUE(readFile(link) == s.original) << "the torn inode under its other name: " << describe(link, s);
            EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
            EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
            EXPECT_EQ(markersIn(folder), QStringList());
            EXPECT_EQ(markOf(link), QString());
            if (HasFailure())
                return;
        }
    }
}

// On FAT (no extended attributes; inode numbers that say nothing across
// mounts) a torn file is renamed, and a copy of the whole file the write
// would have made is put at its name. That copy ends nothing by itself: the
// renamed file, found by its inode number, or (the drive mounted again, its
// files numbered anew) by what it holds, is rolled back whole; the copy
// keeps the new tags; nothing is told and no marker stays.
TEST_F(TagWriteCrash, OnFatATornFileRenamedBesideAFinishedCopyAtItsNameIsRolledBack)
{
    const Scenario s = linkedGrowingScenario();
    const Attributes usable(false);
    const QString folder = QDir(crashFolder()).absolutePath();
    const UsingTestDrive drive(folder, true, 0x4d44);
    long steps = 0;
    const QByteArray written = writtenWhole(s, &steps);
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    for (const bool renumbered : {false, true}) {
        SCOPED_TRACE(renumbered ? "the drive mounted again: new inode numbers" : "the same inode numbers");
        for (const bool atOpen : {false, true}) {
            SCOPED_TRACE(atOpen ? "at the open" : "at the start");
            ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
            const QString renamed = folder + "/renamed.mp3";
            ASSERT_TRUE(QFile::remove(folder + "/" + linkName(s)));
            ASSERT_TRUE(QFile::rename(path, renamed));
            if (renumbered) {
                writeWhole(renamed + ".new", readFile(renamed));
                ASSERT_TRUE(QFile::remove(renamed));
                ASSERT_TRUE(QFile::rename(renamed + ".new", renamed));
            }
            writeWhole(path, written);
            recover(path, atOpen ? 0 : 1);
            EXPECT_TRUE(readFile(renamed) == s.original) << "the renamed file: " << describe(renamed, s);
            EXPECT_TRUE(readFile(path) == written) << "the finished copy at its name";
            EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
            EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
            EXPECT_EQ(markersIn(folder), QStringList());
            if (HasFailure())
                return;
        }
    }
}

// On FAT (no extended attributes; inode numbers that say nothing across
// mounts; no change time kept across them) a block copy of the drive, taken
// right before a write to a file on it was cut (the same UUID; the file as
// it was, no marker beside it, its modification time as it was), is mounted
// in the drive's place: its file is not the journal's, and holds nothing the
// write put there. The journal waits, untold, the copy's file is not
// written, and the drive's own file is put right once that is mounted again.
TEST_F(TagWriteCrash, OnFatABlockCopyOfTheDriveTakenJustBeforeTheCutIsNotTakenForIt)
{
    // Markers beside the file by its name: a short one.
    const Scenario s = linkedGrowingScenario();
    const Attributes usable(false);
    const QString folder = QDir(crashFolder()).absolutePath();
    const UsingTestDrive drive(folder, true, 0x4d44);
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));

    crashFolder();
    QDir(tagio::pendingWritesFolder()).removeRecursively();
    path = prepare(s);
    const struct stat before = statOf(path);
    Probe p;
    ASSERT_TRUE(p.start(path, s.change, torn));
    ASSERT_TRUE(p.finish());
    ASSERT_TRUE(p.killed());
    ASSERT_NE(readFile(path), s.original);
    const QByteArray tornBytes = readFile(path);

    const QString real = folder + ".real";
    QDir(real).removeRecursively();
    ASSERT_TRUE(QDir().rename(folder, real));
    const auto putBack = qScopeGuard([&] {
        QDir(folder).removeRecursively();
        QDir().rename(real, folder);
    });
    ASSERT_TRUE(QDir().mkpath(folder));
    writeWhole(path, s.original);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    for (const bool atOpen : {false, true}) {
        SCOPED_TRACE(atOpen ? "at the open" : "at the start");
        recover(path, atOpen ? 0 : 1);
        EXPECT_TRUE(readFile(path) == s.original) << "the copy's file was written";
        EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()).size(), 1) << "the journal was spent on the copy";
        EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
    }

    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QDir().rename(real, folder));
    ASSERT_TRUE(readFile(path) == tornBytes);
    tagio::recoverPendingWrites();
    expectPutRightUntold(path, s.original);
    EXPECT_TRUE(readFile(folder + "/" + linkName(s)) == s.original);
    EXPECT_EQ(markersIn(folder), QStringList());
}

// A journal left unspent with its file's mark gone (by a build that did not
// spend its journals, or a power cut that lost the spending) of a write in
// place that had finished: the file holds the write's new bytes, and the
// write ended. On a drive that keeps its inode numbers that is the
// journal's own inode without its mark; on FUSE FAT, which never changes a
// file's modification time, the file even keeps the size and times the
// journal noted as the write began, as a block copy from before it would,
// but a block copy holds the old bytes where the write wrote. Neither is
// waited for nor rolled back: nothing is told, the journal goes, and the
// file's next write is told as nobody else's.
TEST_F(TagWriteCrash, AFinishedWriteWhoseMarkWentIsNeitherWaitedForNorUndone)
{
    const SmallPieces small;
    const Scenario s = largeScenario(kScale);
    for (const bool fat : {false, true}) {
        SCOPED_TRACE(fat ? "on FUSE FAT" : "on a drive that keeps its inode numbers");
        const Attributes usable(!fat);
        const QString folder = QDir(crashFolder()).absolutePath();
        const UsingTestDrive drive(folder, true, fat ? 0x65735546 : 0x4B56);
        QString path;
        long step = 0;
        ASSERT_NO_FATAL_FAILURE(writtenButMarked(s, &path, &step));
        const auto j = cutJournal();
        ASSERT_TRUE(j.has_value());
        if (fat) {
            for (const QString& marker : markersIn(folder))
                ASSERT_TRUE(QFile::remove(folder + "/" + marker));
            const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(j->mtimeSec), long(j->mtimeNsec)}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        } else {
            ASSERT_NO_FATAL_FAILURE(removeMark(path));
        }
        const QByteArray written = readFile(path);
        ASSERT_EQ(written.size(), s.original.size()) << "the write did not keep the file's length";
        ASSERT_NE(written, s.original);

        tagio::recoverPendingWrites();
        expectPutRightUntold(path, written);
        ASSERT_NO_FATAL_FAILURE(expectWritable(path));
        tagio::recoverPendingWrites();
        EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
        if (HasFailure())
            return;
    }
}

// A torn file is moved into a folder beside its own, where the search does
// not look, and a copy of it is put on another drive; the copy is written
// there, as the editor's Apply does. The journal is the torn file's, on its
// own drive: the copy is written as any file is, never rolled back, and the
// journal is not spent on it. The user is told the torn file may be damaged
// wherever it is now, and the torn file is not touched.
TEST_F(TagWriteCrash, AWriteOfACopyOnAnotherDriveLeavesTheTornFilesJournal)
{
    const OtherDrive other;
    if (other.folder.isEmpty())
        GTEST_SKIP() << "no folder on another drive than " << tempFolder().toStdString();
    const Scenario s = movingScenario();
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    const QByteArray tornBytes = readFile(path);
    const QString copy = other.folder + "/copy.mp3";
    ASSERT_TRUE(QFile::copy(path, copy));
    const QString beside = tempFolder() + "/beside/" + QFileInfo(path).fileName();
    const auto removeBeside = qScopeGuard([&] { QDir(tempFolder() + "/beside").removeRecursively(); });
    ASSERT_TRUE(QDir().mkpath(QFileInfo(beside).absolutePath()));
    ASSERT_TRUE(QFile::rename(path, beside));

    cMP3ID3v1 v1;
    ASSERT_TRUE(v1.setMP3File(copy));
    v1.setTitle(QStringLiteral("Written after"));
    EXPECT_TRUE(v1.Update()) << qPrintable(v1.LastError().Description);
    EXPECT_TRUE(readFile(copy).left(tornBytes.size() - 128) == tornBytes.left(tornBytes.size() - 128))
        << "the copy on another drive was rolled back";
    const QString kept = theKeptFile();
    EXPECT_TRUE(readFile(kept) == s.original);
    EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList{goneDamagedNotice(path, kept)});
    EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
    EXPECT_TRUE(readFile(beside) == tornBytes) << "the torn file beside its folder was written";
}

namespace {

// An APEv2 tag without a header, `bytes` long in all.
QByteArray apeTag(int bytes)
{
    const auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char(v >> (8 * i));
        return b;
    };
    const int value = bytes - 32 - 8 - 8;
    QByteArray item = le32(quint32(value)) + le32(0) + QByteArray("Comment\0", 8) + QByteArray(value, 'c');
    return item + "APETAGEX" + le32(2000) + le32(quint32(item.size() + 32)) + le32(1) + le32(0) + QByteArray(8, '\0');
}

} // namespace

// A write that moves the audio, of the ID3v2 tag alone, is cut while it
// moves it: the file is at its new length, the old end tags moved to its
// end, the gap of the tag's growth between the old file's end and the new
// one. Another program's ordinary save then writes its ID3v2 tag in place
// and writes its end tags where it found the old ones: an ID3v1 block, or
// an APE tag and an ID3v1 block that fill the gap exactly. Both are its tags,
// kept, its end tags where the old file's were, the old audio put back
// between them; nothing is told. End tags longer than that gap cannot be
// moved there without overwriting themselves: the file is left as that
// program wrote it, and the user told its audio may be damaged.
TEST_F(TagWriteCrash, AnotherProgramsEndTagsAtATornFilesNewEndAreMendedUpToTheGap)
{
    Scenario s = movingScenario();
    s.change = "grow-v2";
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    const QByteArray tornBytes = readFile(path);
    const qint64 gap = tornBytes.size() - s.original.size();
    ASSERT_GT(gap, 1024) << "the torn file is not at its new length";
    const qint64 oldSpace = readV23(s.original).space(), endTags = s.original.size() - 128;
    const QByteArray theirV1 = v1Block("Their title", "them", "", "2020", "", 9);
    const struct {
        const char* what;
        QByteArray ends;
        bool mended;
    } cases[] = {
        {"an ID3v1 block", theirV1, true},
        {"an APE tag and an ID3v1 block that fill the gap", apeTag(int(gap) - 128) + theirV1, true},
        {"an APE tag and an ID3v1 block a byte longer than the gap", apeTag(int(gap) - 127) + theirV1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
        QDir(keptFolderNow()).removeRecursively();
        QByteArray theirs = withTheirAlbum(readFile(path));
        ASSERT_FALSE(theirs.isEmpty());
        theirs = theirs.left(theirs.size() - 128) + c.ends;
        writeWhole(path, theirs);
        tagio::recoverPendingWrites();
        EXPECT_EQ(finishedJournals(tagio::pendingWritesFolder()), QStringList());
        EXPECT_EQ(markOf(path), QString());
        if (c.mended) {
            const QByteArray expected = theirs.left(oldSpace) + s.original.mid(oldSpace, endTags - oldSpace) + c.ends;
            EXPECT_TRUE(readFile(path) == expected) << "not the old audio between that program's tags";
            EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList());
        } else {
            EXPECT_TRUE(readFile(path) == theirs) << "that program's save was undone";
            const QString kept = theKeptFile();
            EXPECT_TRUE(readFile(kept) == s.original);
            EXPECT_EQ(tagio::takeRecoveryNotices(), QStringList{damagedNotice(path, kept)});
        }
        if (HasFailure())
            return;
    }
}

namespace {

// The journal left in the folder of pending writes rewritten as a journal
// of `version` was written: what later versions added left out.
void rewriteJournalAs(quint32 version)
{
    const QString path = tagio::pendingWritesFolder() + "/" + finishedJournals(tagio::pendingWritesFolder()).value(0);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path.toStdString();
    auto j = tagio::decodeJournal(fd);
    ASSERT_TRUE(j.has_value());
    for (tagio::Saved& s : j->undo) {
        s.bytes.resize(s.size);
        ASSERT_TRUE(tagio::readOld(fd, *j, s.offset, s.bytes.data(), s.size));
    }
    ::close(fd);
    j->version = version;
    const QString fresh = tempFolder() + "/older-journal";
    const int out = ::open(QFile::encodeName(fresh).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    bool fileFailed = false;
    const bool written = tagio::writeJournal(out, *j, -1, fileFailed);
    ::close(out);
    ASSERT_TRUE(written);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(fresh, path));
}

} // namespace

// A journal an older version wrote (version 2, 3 or 4: before journals
// noted the drive, the sectors and the end tags, the samples of the audio
// and the file's times) still reads back and puts its torn file right, at
// its path or renamed in its folder.
TEST_F(TagWriteCrash, AJournalOfAnOlderVersionStillPutsItsFileRight)
{
    const Scenario s = movingScenario();
    QString path;
    long torn = 0;
    ASSERT_NO_FATAL_FAILURE(tearFile(s, &path, &torn));
    for (const quint32 version : {2u, 3u, 4u}) {
        SCOPED_TRACE("version " + std::to_string(version));
        for (const bool renamed : {false, true}) {
            SCOPED_TRACE(renamed ? "renamed in its folder" : "at its path");
            ASSERT_NO_FATAL_FAILURE(tornAgain(s, torn, &path));
            ASSERT_NO_FATAL_FAILURE(rewriteJournalAs(version));
            const QString at = renamed ? QFileInfo(path).absolutePath() + "/renamed.mp3" : path;
            ASSERT_TRUE(QFile::rename(path, at) || !renamed);
            tagio::recoverPendingWrites();
            expectPutRightUntold(at, s.original);
            EXPECT_EQ(markOf(at), QString());
            if (HasFailure())
                return;
        }
    }
}
