// One program per settings store: a second claim fails and wakes the first;
// a socket left by a crashed run does not keep the program from starting,
// and nothing that becomes of the store's files lets a second one in.
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/SingleInstance.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestEnv.h"

namespace {

TEST(SingleInstance, ASecondStartWakesTheFirstAndAStaleLockIsTakenOver)
{
    QTemporaryDir dir;
    const QString key = dir.path() + "/registry";
    {
        SingleInstance first(key);
        ASSERT_TRUE(first.claim());
        QSignalSpy woken(&first, &SingleInstance::activationRequested);
        SingleInstance second(key);
        EXPECT_FALSE(second.claim());
        EXPECT_TRUE(woken.wait(3000));

        SingleInstance elsewhere(dir.path() + "/other");
        EXPECT_TRUE(elsewhere.claim()) << "another settings store is another program";
    }

    // A crashed run leaves its socket file with nobody listening.
    SingleInstance probe(key);
    const QString path = probe.serverName();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    ASSERT_LT(size_t(p.size()), sizeof(addr.sun_path));
    memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd); // bound, never listened, never removed
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_TRUE(probe.claim());
}

// Another spelling of the same store is the same program: one of them runs,
// the other wakes it.
TEST(SingleInstance, EverySpellingOfTheStoreIsTheSameProgram)
{
    QTemporaryDir dir;
    const QString store = dir.path() + "/registry";
    ASSERT_TRUE(QDir().mkpath(store));
    ASSERT_TRUE(QFile::link(store, dir.path() + "/link"));
    const QString relative = QDir::current().relativeFilePath(store);
    const struct {
        const char* what;
        QString spelling;
    } cases[] = {
        {"a trailing slash", store + "/"},
        {"a doubled slash", dir.path() + "//registry"},
        {"a dot part", dir.path() + "/./registry"},
        {"a dot-dot part", store + "/../registry"},
        {"a symbolic link", dir.path() + "/link"},
        {"a relative path", relative},
    };
    for (const auto& c : cases) {
        SingleInstance first(store);
        ASSERT_TRUE(first.claim()) << c.what;
        QSignalSpy woken(&first, &SingleInstance::activationRequested);
        SingleInstance second(c.spelling);
        EXPECT_FALSE(second.claim()) << c.what;
        EXPECT_TRUE(woken.wait(3000)) << c.what;
    }
}

// The running program's socket file removed from under it (a cleaner of
// temporary files, say): a second start still finds it running.
TEST(SingleInstance, ARunningProgramWhoseSocketWentStillKeepsASecondStartOut)
{
    QTemporaryDir dir;
    const QString key = dir.path() + "/registry";
    SingleInstance first(key);
    ASSERT_TRUE(first.claim());
    ASSERT_TRUE(QFile::remove(first.serverName()));
    SingleInstance second(key);
    EXPECT_FALSE(second.claim());
}

// A start of the program in a process of its own, with its own environment.
class Start {
public:
    // runtimeFolder: its XDG_RUNTIME_DIR; none when the variable is unset.
    // readOnly: the store is read-only for it (readOnlyFolderCommand).
    Start(const QString& store, const std::optional<QString>& runtimeFolder, bool readOnly = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        if (runtimeFolder)
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), *runtimeFolder);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        const QString probe = QStringLiteral(KELVANE_SINGLE_INSTANCE_PROBE);
        if (!readOnly) {
            m_process.start(probe, {store});
            return;
        }
        QStringList command = testenv::readOnlyFolderCommand(store, probe, {store}, &m_said);
        if (!command.isEmpty())
            m_process.start(command.takeFirst(), command);
    }
    ~Start()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }

    // The first of `lines` it says; empty when it says none of them before
    // it ends or 30 s have passed.
    QString firstSaid(const QStringList& lines)
    {
        QString line;
        QTest::qWaitFor(
            [&] {
                m_said += QString::fromLocal8Bit(m_process.readAllStandardOutput());
                for (const QString& l : m_said.split('\n'))
                    if (lines.contains(l)) {
                        line = l;
                        return true;
                    }
                return m_process.state() == QProcess::NotRunning && !m_process.bytesAvailable();
            },
            30000);
        return line;
    }
    void killHard()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
    QString said() { return m_said + QString::fromLocal8Bit(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QString m_said;
};

// Starts on one store whose environments name different runtime folders, or
// none, still meet: the second leaves and wakes the first, and a first start
// killed outright leaves nothing that keeps the next one out.
TEST(SingleInstance, StartsOnOneStoreMeetWhateverRuntimeFolderEachHas)
{
    QTemporaryDir runtimeA, runtimeB;
    ASSERT_TRUE(runtimeA.isValid() && runtimeB.isValid());
    const QString store = testenv::registryRoot();
    const struct {
        const char* what;
        std::optional<QString> first, second;
    } cases[] = {
        {"the second start has no runtime folder", runtimeA.path(), std::nullopt},
        {"each start has a runtime folder of its own", runtimeA.path(), runtimeB.path()},
        {"the first start has no runtime folder", std::nullopt, runtimeB.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start first(store, c.first);
        ASSERT_EQ(first.firstSaid({"running"}).toStdString(), "running") << "the first start never ran: " << first.said().toStdString();

        Start second(store, c.second);
        const std::string met = second.firstSaid({"running", "another runs"}).toStdString();
        EXPECT_EQ(met, "another runs") << "the second start ran beside the first: " << second.said().toStdString();
        if (met == "another runs")
            EXPECT_EQ(first.firstSaid({"woken"}).toStdString(), "woken") << "the first start was not woken: " << first.said().toStdString();

        first.killHard();
        second.killHard();
        Start next(store, c.second);
        EXPECT_EQ(next.firstSaid({"running", "another runs"}).toStdString(), "running")
            << "a start after the first was killed did not run: " << next.said().toStdString();
    }
}

// Nothing in the store keeps a second start out but the running program
// itself: with the files it put in the store's folder deleted while it runs,
// or with the store read-only (a read-only bind mount in a mount namespace
// of each start's own), a second start leaves while the first runs, and
// wakes it when both name the same runtime folder.
TEST(SingleInstance, ASecondStartLeavesWhateverBecameOfTheStoresFiles)
{
    QTemporaryDir dir, runtimeA, runtimeB;
    ASSERT_TRUE(dir.isValid() && runtimeA.isValid() && runtimeB.isValid());
    const QString store = dir.path() + "/registry";
    ASSERT_TRUE(QDir().mkpath(store + "/HKEY_CURRENT_USER"));
    QString cannot;
    if (testenv::readOnlyFolderCommand(store, "true", {}, &cannot).isEmpty())
        GTEST_SKIP() << cannot.toStdString();
    const struct {
        const char* what;
        bool readOnly;
        QString secondRuntime;
    } cases[] = {
        {"the running program's files deleted", false, runtimeA.path()},
        {"the running program's files deleted, another runtime folder", false, runtimeB.path()},
        {"the store read-only", true, runtimeA.path()},
        {"the store read-only, another runtime folder", true, runtimeB.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start first(store, runtimeA.path(), c.readOnly);
        ASSERT_EQ(first.firstSaid({"running"}).toStdString(), "running")
            << "the first start never ran: " << first.said().toStdString();
        if (!c.readOnly) {
            const QFileInfoList files = QDir(store).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
            EXPECT_FALSE(files.isEmpty()) << "the running program noted nothing in the store";
            for (const QFileInfo& f : files)
                ASSERT_TRUE(QFile::remove(f.filePath())) << f.filePath().toStdString();
        }

        Start second(store, c.secondRuntime, c.readOnly);
        const std::string met = second.firstSaid({"running", "another runs"}).toStdString();
        EXPECT_EQ(met, "another runs") << "the second start ran beside the first: " << second.said().toStdString();
        if (met == "another runs" && c.secondRuntime == runtimeA.path()) {
            EXPECT_EQ(first.firstSaid({"woken"}).toStdString(), "woken")
                << "the first start was not woken: " << first.said().toStdString();
        }
    }
}

} // namespace
