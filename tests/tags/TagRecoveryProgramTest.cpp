// The program itself, started after growing tag writes were cut short while
// they moved the audio and near-twins of the torn files took their names, or
// their inode numbers: each near-twin is left as it is, byte for byte, and
// never named as the file to copy the kept one over; the file as it was
// before each write is kept and the user told. The writes are cut by the
// tags tests' probe, in the program's own config folder.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

#include "tests/support/GateDeadline.h"
#include "tests/support/TestEnv.h"
#include "tests/tags/TagTestUtil.h"

using namespace tagtest;

namespace {

QByteArray picture(int bytes)
{
    QByteArray p = QByteArray("\0image/jpeg\0\x03\0", 13);
    quint32 x = 7;
    while (p.size() < bytes + 13) {
        x = x * 1103515245u + 12345u;
        p.append(char(x >> 16));
    }
    return p;
}

// A song with a cover picture, its ID3v2 tag about to outgrow its space.
QByteArray song()
{
    return tag(3, frame(3, "TIT2", latin1Text("Old")) + frame(3, "APIC", picture(200'000)), 4096) +
           mpegAudio(1200, 5) + v1Block("Old v1 title", "artist", "", "2001", "", 17);
}

// The probe with the program's config folder, without extended attributes
// where asked: a write of the file at path cut at `step` (0: to its end),
// or a lock held on it ("hold" as the change) until its input closes.
struct ProbeRun {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    bool start(const QString& config, bool attributes, const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        if (!attributes)
            env.insert(QStringLiteral("KELVANE_TEST_NO_XATTR"), QStringLiteral("1"));
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(KELVANE_TAG_WRITE_PROBE), args);
        return process->waitForStarted(60000);
    }
    bool finish() { return process->waitForFinished(120000); }
    bool killed() const { return process->exitStatus() == QProcess::CrashExit; }
};

QStringList journalsIn(const QString& config)
{
    return QDir(config + "/kelvane/tag-writes").entryList({QStringLiteral("*.kvtag-journal")}, QDir::Files);
}

// The file as the cut write finds it: at path, with a second name beside it
// (a file with two names is written in place, under a journal).
void prepare(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(song()), song().size());
    f.close();
    const QString link = path + ".link";
    QFile::remove(link);
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
}

// The first step of the growing write at which a kill leaves the file torn:
// neither its old bytes nor its new ones, and its journal there.
long tornStep(const QString& config, bool attributes, QByteArray* written)
{
    const QString path = tempFolder() + "/steps/song.mp3";
    prepare(path);
    ProbeRun whole;
    EXPECT_TRUE(whole.start(config, attributes, {path, QStringLiteral("grow"), QStringLiteral("0")}) && whole.finish());
    const QByteArray out = whole.process->readAllStandardOutput();
    const long steps = out.mid(out.indexOf("steps ") + 6).trimmed().toLong();
    *written = readFile(path);
    const QStringList before = journalsIn(config);
    for (long step = 1; step <= steps; ++step) {
        prepare(path);
        ProbeRun cut;
        EXPECT_TRUE(cut.start(config, attributes, {path, QStringLiteral("grow"), QString::number(step)}) &&
                    cut.finish());
        QStringList journals = journalsIn(config);
        for (const QString& j : before)
            journals.removeAll(j);
        const QByteArray now = readFile(path);
        const bool torn = !journals.isEmpty() && now != song() && now != *written;
        for (const QString& j : journals)
            QFile::remove(config + "/kelvane/tag-writes/" + j);
        QFile::remove(path + ".link");
        QFile::remove(path);
        if (torn)
            return step;
    }
    ADD_FAILURE() << "no kill left the file torn";
    return 0;
}

// Another copy of the song's recording with another album's tags: a tag of
// `space` bytes, the audio, maybe more audio after it, its own ID3v1 block.
QByteArray twin(qint64 space, const QByteArray& more = {})
{
    const QByteArray old = song();
    const qint64 oldSpace = readV23(old).space();
    const QByteArray frames =
        frame(3, "TIT2", latin1Text("Old, the live take")) + frame(3, "TALB", latin1Text("Another album"));
    return tag(3, frames, int(space - 10 - frames.size())) + old.mid(oldSpace, old.size() - 128 - oldSpace) + more +
           v1Block("Old, the live take", "artist", "Another album", "2004", "", 17);
}

struct Case {
    std::string what;
    QString path;
    // At the torn file's inode number (it was deleted), or only at its name
    // (it was moved beside its folder, to `moved`).
    bool atInode = false;
    QString moved;
    QByteArray twin;
    QByteArray tornBytes;
    ino_t inode = 0;
    std::unique_ptr<ProbeRun> hold;
};

// What a notice kept: why, which file, and where the file as it was lies.
struct Told {
    QString kind;
    QString file;
    QString kept;
};
std::vector<Told> toldIn(const QString& config)
{
    const QDir kept(config + "/kelvane/tag-writes/kept");
    std::vector<Told> out;
    for (const QString& name : kept.entryList({QStringLiteral("*.told")}, QDir::Files)) {
        const QStringList lines = QString::fromUtf8(readFile(kept.absoluteFilePath(name))).split('\n');
        out.push_back({lines.value(0), lines.value(1), lines.value(2)});
    }
    return out;
}

bool carriesAMark(const QString& path)
{
    if (::getxattr(QFile::encodeName(path).constData(), "user.kelvane.tag-write", nullptr, 0) >= 0)
        return true;
    return !QDir(QFileInfo(path).absolutePath())
                .entryList({QStringLiteral("*.kvtag-torn*")}, QDir::Files | QDir::Hidden)
                .isEmpty();
}

} // namespace

TEST(TagRecoveryProgram, ANearTwinOfATornFileIsLeftAsItIsAndTheTornFileTold)
{
    testenv::installMachineKeys();
    const QString config = tempFolder() + "/program-config";
    QDir(config).removeRecursively();
    const QString names = tempFolder() + "/at-name", moved = tempFolder() + "/moved";
    const QString inodes = tempFolder() + "/at-inode";
    for (const QString& f : {names, moved, inodes}) {
        QDir(f).removeRecursively();
        QDir().mkpath(f);
    }
    // An ext4 disk of its own gives a file made right after one was deleted
    // that one's inode number.
    LoopDrive drive(inodes);

    const qint64 oldSpace = readV23(song()).space();
    std::vector<std::unique_ptr<Case>> cases;
    for (const bool attributes : {true, false}) {
        QByteArray written;
        const long step = tornStep(config, attributes, &written);
        ASSERT_GT(step, 0);
        const qint64 newSpace = readV23(written).space();
        ASSERT_GT(newSpace, oldSpace);
        const struct {
            const char* what;
            QByteArray bytes;
        } twins[] = {
            {"another copy with another album's tags", twin((oldSpace + newSpace) / 2)},
            {"another copy whose audio starts later in the file", twin(newSpace + 3 * 4096)},
            {"an extended version", twin(oldSpace, mpegAudio(1200, 9))},
        };
        for (const bool atInode : {false, true}) {
            if (atInode && !drive.ok())
                continue;
            for (const auto& t : twins) {
                auto c = std::make_unique<Case>();
                c->what = std::string(t.what) + (atInode ? ", at its inode number" : ", at its name") +
                          (attributes ? ", marked by an attribute" : ", marked beside it");
                const QString folder = (atInode ? inodes : names) + "/" + QString::number(cases.size());
                c->path = folder + "/song.mp3";
                c->atInode = atInode;
                c->twin = t.bytes;
                prepare(c->path);
                const QStringList before = journalsIn(config);
                ProbeRun cut;
                ASSERT_TRUE(cut.start(config, attributes, {c->path, QStringLiteral("grow"), QString::number(step)}));
                ASSERT_TRUE(cut.finish());
                ASSERT_TRUE(cut.killed()) << c->what;
                QStringList after = journalsIn(config);
                for (const QString& j : before)
                    after.removeAll(j);
                ASSERT_EQ(after.size(), 1) << c->what;
                // Held while the next writes are cut: their probes put right
                // what they find first, as any open does.
                c->hold = std::make_unique<ProbeRun>();
                ASSERT_TRUE(c->hold->start(config, attributes,
                                           {config + "/kelvane/tag-writes/" + after[0], QStringLiteral("hold"),
                                            QStringLiteral("flock")}));
                ASSERT_TRUE(c->hold->process->waitForReadyRead(60000));
                c->tornBytes = readFile(c->path);
                ASSERT_NE(c->tornBytes, song()) << c->what;
                ASSERT_NE(c->tornBytes, written) << c->what;
                cases.push_back(std::move(c));
            }
        }
    }

    // The torn files go, and their near-twins take their names (and, on the
    // ext4 disk, their inode numbers).
    for (const auto& c : cases) {
        SCOPED_TRACE(c->what);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(c->path).constData(), &st), 0);
        ASSERT_TRUE(QFile::remove(c->path + ".link"));
        if (c->atInode) {
            ASSERT_TRUE(QFile::remove(c->path));
        } else {
            c->moved = moved + "/" + QFileInfo(QFileInfo(c->path).absolutePath()).fileName() + ".mp3";
            ASSERT_TRUE(QFile::rename(c->path, c->moved));
        }
        QFile f(c->path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(c->twin), c->twin.size());
        f.close();
        struct stat now {};
        ASSERT_EQ(::stat(QFile::encodeName(c->path).constData(), &now), 0);
        if (c->atInode) {
            ASSERT_EQ(now.st_ino, st.st_ino) << "the near-twin did not take the torn file's inode number";
        }
    }
    for (const auto& c : cases) {
        c->hold->process->closeWriteChannel();
        ASSERT_TRUE(c->hold->finish());
    }

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KELVANE_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    const auto end = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    });
    // Its start puts right what it can and tells the rest: every journal
    // gone, and every notice written as one was kept aside taken to be told.
    const QDir kept(config + "/kelvane/tag-writes/kept");
    QElapsedTimer waited;
    waited.start();
    while (!journalsIn(config).isEmpty() || !kept.entryList({QStringLiteral("*.notice")}, QDir::Files).isEmpty()) {
        ASSERT_EQ(program.state(), QProcess::Running) << "the program ended before its start's recovery did";
        ASSERT_LT(waited.elapsed(), 2 * testenv::kGateDeadline.count())
            << "the start's recovery did not end: journals left " << journalsIn(config).join(", ").toStdString();
        program.waitForFinished(50);
    }
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.waitForFinished(int(testenv::kGateDeadline.count()))) << "SIGTERM did not end the program";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QByteArray errors = program.readAllStandardError();
    for (const char* mark : {"ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"})
        EXPECT_FALSE(errors.contains(mark)) << errors.constData();

    const std::vector<Told> told = toldIn(config);
    for (const auto& c : cases) {
        SCOPED_TRACE(c->what);
        EXPECT_TRUE(readFile(c->path) == c->twin) << "the near-twin was written";
        EXPECT_FALSE(carriesAMark(c->path)) << "the near-twin carries the cut write's mark";
        if (!c->moved.isEmpty()) {
            EXPECT_TRUE(readFile(c->moved) == c->tornBytes) << "the torn file beside its folder was written";
        }
        const auto it = std::find_if(told.begin(), told.end(), [&](const Told& t) { return t.file == c->path; });
        std::string all;
        for (const Told& t : told)
            all += "\n  " + t.kind.toStdString() + " " + t.file.toStdString();
        EXPECT_NE(it, told.end()) << "nothing was told of the torn file; told:" << all;
        if (it == told.end())
            continue;
        // "Replaced": the file now at its name is another one, not to be
        // copied over; the torn file may be damaged wherever it is now.
        EXPECT_EQ(it->kind, QStringLiteral("replaced"));
        EXPECT_TRUE(readFile(it->kept) == song()) << "the file kept is not the file as it was";
    }
    EXPECT_EQ(told.size(), cases.size());
    if (!drive.ok())
        GTEST_SKIP() << "no ext4 disk of its own here (" << drive.why().toStdString()
                     << "): the cases at the torn file's inode number were left out";
}
