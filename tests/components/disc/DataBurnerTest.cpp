// Both data burner components against stdio: writers (files standing for
// discs): what they list and check, the image they write read back through
// libisofs, and their event contracts on success, refusal and cancel.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <libisofs/libisofs.h>
#include <sys/stat.h>
#include <thread>

#include "components/disc/DriveWork.h"
#include "components/disc/DataBurnWorker.h"
#include "components/disc/DataDiscBurn.h"
#include "components/disc/cAudioDataBurner.h"
#include "components/disc/cBurner.h"
#include "platform/WayOut.h"
#include "tests/components/disc/HeldGate.h"
#include "tests/components/disc/IsoReadBack.h"

namespace {

QByteArray Pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed * 7) & 0xff);
    return b;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A temporary folder with files to burn and the stdio writers named in
// KELVANE_DATA_WRITERS ("Z:" the first, "Y:" the second).
class DataBurnerTest : public ::testing::Test {
protected:
    // Clears any burn an earlier test left unsettled, then points the writer list at two files
    // inside this test's own temporary folder. Neither file exists yet, so every test starts with
    // two blank stdio discs. The list is colon-separated, and its entries are listed as Z: and Y:
    // in that order.
    void SetUp() override
    {
        drivework::ForgetUnsettled(); // a burn an earlier test let go
        ASSERT_TRUE(m_dir.isValid());
        m_target = m_dir.filePath("disc.iso");
        m_second = m_dir.filePath("second.iso");
        // Every test here creates its burners after this line, so they all see the writer list
        // through this variable.
        qputenv("KELVANE_DATA_WRITERS", (m_target + ":" + m_second).toLocal8Bit());
    }
    // Unsetting keeps the writers out of any later suite. The temporary folder and everything in
    // it go away when m_dir is destroyed.
    void TearDown() override { qunsetenv("KELVANE_DATA_WRITERS"); }

    // Writes the bytes into the temporary folder. A failed write is recorded as a non-fatal
    // expectation, and the path is returned anyway so the caller's checks still run.
    QString MakeFile(const QString& name, const QByteArray& bytes)
    {
        const QString p = m_dir.filePath(name);
        EXPECT_TRUE(WriteFile(p, bytes));
        return p;
    }

    QTemporaryDir m_dir;
    // The first writer's disc. It does not exist until a burn succeeds, and the tests treat its
    // absence as a blank disc.
    QString m_target;
    QString m_second;
};

// The events of a first-engine burn, in order.
struct V1Events {
    // Event labels in arrival order. Progress is recorded only at 100, so the exact-sequence
    // checks do not depend on how many intermediate percentages a burn sends.
    QStringList log;
    // Code and text of the last BurnStopped, compared with the datadisc error codes.
    long stopCode = 0;
    QString stopText;
    // The lambdas capture this and have no context object, so each connection lasts as long as the
    // burner does.
    void attach(cAudioDataBurner& b)
    {
        QObject::connect(&b, &cAudioDataBurner::BurnStarted, [this] { log << "started"; });
        QObject::connect(&b, &cAudioDataBurner::BurnProgress, [this](int p) {
            if (p == 100)
                log << "100%";
        });
        QObject::connect(&b, &cAudioDataBurner::ClosingSession, [this] { log << "closing"; });
        QObject::connect(&b, &cAudioDataBurner::BurnFinished, [this] { log << "finished"; });
        QObject::connect(&b, &cAudioDataBurner::BurnStopped, [this](long code, const QString& text) {
            stopCode = code;
            stopText = text;
            log << "stopped";
        });
    }
    bool ended() const { return log.contains("finished") || log.contains("stopped"); }
    // Runs the Qt event loop for up to 60 s so that queued signals get delivered. Returns whether
    // an end event arrived in time; the short extra wait afterwards does not change that result.
    bool wait()
    {
        const bool ok = QTest::qWaitFor([&] { return ended(); }, 60000);
        QTest::qWait(100); // a second end event would show here
        return ok;
    }
};

// The events of a second-engine burn, in order.
struct V2Events {
    // "add" entries keep only the file name, so the temporary folder's path never shows up in the
    // compared sequence.
    QStringList log;
    void attach(cBurner& b)
    {
        QObject::connect(&b, &cBurner::BurnerInitializing, [this] { log << "init"; });
        QObject::connect(&b, &cBurner::BurnerAdding, [this](const QString& p) { log << "add " + QFileInfo(p).fileName(); });
        QObject::connect(&b, &cBurner::BurnerFileCount,
                         [this](long files, long dirs) { log << QStringLiteral("count %1 %2").arg(files).arg(dirs); });
        QObject::connect(&b, &cBurner::StartBurning, [this] { log << "start"; });
        QObject::connect(&b, &cBurner::BurnerFinalization, [this] { log << "final"; });
        QObject::connect(&b, &cBurner::BurnerCompleted, [this] { log << "completed"; });
        QObject::connect(&b, &cBurner::BurnerDoneBurn, [this] { log << "done"; });
        QObject::connect(&b, &cBurner::BurnerCanceled, [this] { log << "canceled"; });
        // Only the first argument is logged. The tests compare it with an error code printed as a
        // number, for example "message " followed by ErrNotBlank.
        QObject::connect(&b, &cBurner::BurnerMessage,
                         [this](const QString& first, const QString& second) { log << "message " + first; });
        QObject::connect(&b, &cBurner::BurnerEnd, [this] { log << "end"; });
    }
    // A second-engine burn counts as over on end, on canceled, or on any message, because its
    // refusals report through a message and never send end.
    bool ended() const
    {
        return log.contains("end") || log.contains("canceled") ||
               std::any_of(log.begin(), log.end(), [](const QString& s) { return s.startsWith("message"); });
    }
    bool wait()
    {
        const bool ok = QTest::qWaitFor([&] { return ended(); }, 60000);
        QTest::qWait(100);
        return ok;
    }
};

// The stdio writers come after the machine's own drives. With n drives, the first engine numbers
// them 1..n, so Z is n-1 and Y is n, and both 0 and n+1 name nothing. The second engine numbers
// them from 0, so Z is n-2 and index n is out of range. Both engines report the same count.
TEST_F(DataBurnerTest, ListsTheStdioWritersByLetterAfterTheMachinesDrives)
{
    cAudioDataBurner burner;
    const int n = burner.DriveCount();
    ASSERT_GE(n, 2);
    EXPECT_EQ(burner.DriveName(n - 1), "Z: stdio:" + m_target);
    EXPECT_EQ(burner.DriveName(n), "Y: stdio:" + m_second);
    EXPECT_EQ(burner.DriveName(0), "");
    EXPECT_EQ(burner.DriveName(n + 1), "");

    cBurner v2;
    ASSERT_EQ(v2.DriveCount(), n);
    EXPECT_EQ(v2.DrivePath(n - 2), "Z:");
    EXPECT_EQ(v2.DriveName(n - 2), "stdio:" + m_target);
    EXPECT_EQ(v2.DrivePath(n), "");
}

// A full first-engine burn. Probing readiness and blankness must not create the target. After the
// burn the image is read back: the ISO descriptor carries the label in upper case with
// underscores, while the Joliet descriptor keeps the label and long names as typed, with the bytes
// unchanged.
TEST_F(DataBurnerTest, BurnsBothFilesWithLabelAndJolietNamesAndEqualBytes)
{
    const QByteArray a = Pattern(300000, 1), b = Pattern(5000, 2);
    const QString fa = MakeFile("First Song - long name.mp3", a);
    const QString fb = MakeFile("b.wma", b);

    cAudioDataBurner burner;
    // Every first-engine test calls DriveCount before it uses a drive letter.
    burner.DriveCount();
    EXPECT_TRUE(burner.IsDriveReady("Z"));
    EXPECT_TRUE(burner.IsDiscEmpty("Z"));
    EXPECT_FALSE(QFileInfo::exists(m_target)) << "checking a drive writes nothing";
    ASSERT_TRUE(burner.AddDiscFile(fa));
    ASSERT_TRUE(burner.AddDiscFile(fb));
    burner.setVolumeLabel("My List");
    burner.setFileSystem("CDFS");
    burner.setIdentityText1("Kelvane");
    burner.setIdentityText2("Kelvane");
    burner.setBurnFlag(false);

    V1Events ev;
    ev.attach(burner);
    burner.BurnToDrive("Z", 65535);
    EXPECT_TRUE(ev.log.isEmpty()) << "events arrive queued, never inside the call";
    ASSERT_TRUE(ev.wait());
    // Exact order and exact count: one start, a full progress, closing, and one finish, with no
    // stop.
    EXPECT_EQ(ev.log, QStringList({"started", "100%", "closing", "finished"}));
    EXPECT_FALSE(burner.Burning());

    const IsoContents iso = ReadIsoImage(m_target);
    ASSERT_TRUE(iso.ok) << iso.error.toStdString();
    // "My List" becomes "MY_LIST": upper case, and the space turned into an underscore.
    EXPECT_EQ(iso.isoVolumeId, "MY_LIST");
    EXPECT_EQ(iso.jolietVolumeId, "My List");
    EXPECT_TRUE(iso.hasJoliet);
    ASSERT_EQ(iso.rootFiles.keys(), QStringList({"First Song - long name.mp3", "b.wma"}));
    EXPECT_EQ(iso.rootFiles.value("First Song - long name.mp3"), a);
    EXPECT_EQ(iso.rootFiles.value("b.wma"), b);

    // Written once, the disc is no longer empty; the added files were used up.
    EXPECT_TRUE(burner.IsDriveReady("Z"));
    EXPECT_FALSE(burner.IsDiscEmpty("Z"));
    EXPECT_TRUE(burner.DiscFiles().isEmpty());
}

// Every case goes to the same burner in order. The file in the subfolder is therefore refused
// because a file named a.mp3 was already accepted, even though its path differs. Only the first
// path stays on the list.
TEST_F(DataBurnerTest, AcceptsOnlyReadableFilesEachNameOnce)
{
    const QString good = MakeFile("a.mp3", "abc");
    QDir().mkpath(m_dir.filePath("sub"));
    const QString sameName = m_dir.filePath("sub/a.mp3");
    // The result is not checked; only the file's name matters to the case.
    WriteFile(sameName, "xyz");
    struct Case {
        const char* what;
        QString path;
        bool accepted;
    } cases[] = {
        {"a readable file", good, true},
        {"the same name again", sameName, false},
        {"a missing file", m_dir.filePath("missing.mp3"), false},
        {"a folder", m_dir.filePath("sub"), false},
        {"an empty path", QString(), false},
    };
    cAudioDataBurner burner;
    for (const Case& c : cases)
        EXPECT_EQ(burner.AddDiscFile(c.path), c.accepted) << c.what;
    EXPECT_EQ(burner.DiscFiles(), QStringList({good}));
}

// The ISO volume id is upper-cased, gets '_' for each character outside its set, and is cut at 32.
// The Joliet id keeps case and Unicode and is cut at 16 UTF-16 units without splitting a pair. For
// example, 40 'x' gives 32 'X' and 16 'x'. In "a😀b" the emoji becomes a single '_'. Fifteen 'y'
// plus an emoji would need 17 units, so Joliet drops the emoji whole.
TEST_F(DataBurnerTest, LabelsAndPublisherTakeEachDescriptorsCharacters)
{
    struct Case {
        QString typed;
        QString iso;
        QString joliet;
    } cases[] = {
        {"", "", ""},
        {"Road-Trip 2024", "ROAD_TRIP_2024", "Road-Trip 2024"},
        {QString(40, 'x'), QString(32, 'X'), QString(16, 'x')},
        {QString::fromUtf8("Sommer äöü Mix"), "SOMMER_____MIX", QString::fromUtf8("Sommer äöü Mix")},
        {QString::fromUtf8("a😀b"), "A_B", QString::fromUtf8("a😀b")},
        {QString(15, 'y') + QString::fromUtf8("😀"), QString(15, 'Y') + "_", QString(15, 'y')}, // no half character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(datadisc::IsoVolumeId(c.typed), c.iso) << c.typed.toStdString();
        EXPECT_EQ(datadisc::JolietVolumeId(c.typed), c.joliet) << c.typed.toStdString();
    }
    // In the publisher id, '-', '.', '(', ')' and spaces stay, while 'ä', 'ö' and '#' each become
    // '_'.
    EXPECT_EQ(datadisc::IsoPublisherId(QString::fromUtf8("Pub-Co. (äö) #1")), "PUB-CO. (__) _1");

    // What both engines write, read from the descriptors.
    const QString f = MakeFile("x.mp3", "123");
    // This label has 25 characters. The ISO id keeps all of them, as SOMMER_____MIX_2024_EXTRA.
    // The Joliet id keeps the first 16: "Sommer äöü Mix 2".
    const QString label = QString::fromUtf8("Sommer äöü Mix 2024 extra");
    {
        cAudioDataBurner burner;
        burner.DriveCount();
        burner.AddDiscFile(f);
        burner.setVolumeLabel(label);
        burner.setPublisherID("Publisher");
        V1Events ev;
        ev.attach(burner);
        burner.BurnToDrive("Z", 65535);
        ASSERT_TRUE(ev.wait());
        ASSERT_TRUE(ev.log.contains("finished")) << ev.stopText.toStdString();
    }
    // The second engine burns to the second writer twice, without and with UDF. The first engine's
    // disc at m_target stays from the block above. It is checked again in the non-UDF pass and
    // skipped in the UDF pass. With UDF the image still carries both ISO descriptors, and the UDF
    // label keeps all 25 characters.
    for (bool udf : {false, true}) {
        cBurner burner;
        // In the second engine's 0-based numbering, count minus one is the second stdio writer.
        const int y = burner.DriveCount() - 1;
        burner.NewDiscImage();
        burner.setUseJoliet(true);
        burner.setUseUDF(udf);
        burner.setVolumeLabel(label);
        burner.setPublisherID("Publisher");
        burner.AddDiscFile(f);
        V2Events ev;
        ev.attach(burner);
        burner.BurnToDrive(y);
        ASSERT_TRUE(ev.wait());
        ASSERT_TRUE(ev.log.contains("end")) << ev.log.join(",").toStdString();
        for (const QString& disc : {m_target, m_second}) {
            if (disc == m_target && udf)
                continue;
            const IsoContents iso = ReadIsoImage(disc);
            const std::string what = (disc == m_target ? "first engine" : udf ? "UDF" : "second engine");
            ASSERT_TRUE(iso.ok) << what;
            EXPECT_EQ(iso.isoVolumeId, "SOMMER_____MIX_2024_EXTRA") << what;
            EXPECT_EQ(iso.jolietVolumeId, label.left(16)) << what;
            EXPECT_EQ(iso.isoPublisherId, "PUBLISHER") << what;
            EXPECT_EQ(iso.jolietPublisherId, "Publisher") << what;
        }
        if (udf) {
            const UdfContents u = ReadUdfImage(m_second);
            ASSERT_TRUE(u.ok) << u.error.toStdString();
            EXPECT_EQ(u.label, label);
        }
        // Removed so that the next pass burns to a blank disc.
        QFile::remove(m_second);
    }
    // isoinfo, a reader of its own, sees the publisher too.
    QProcess isoinfo;
    // An external reader: "-d" prints the primary volume descriptor. If the tool cannot be
    // started, waitForFinished returns false and the test fails there.
    isoinfo.start("isoinfo", {"-d", "-i", m_target});
    ASSERT_TRUE(isoinfo.waitForFinished(30000));
    EXPECT_TRUE(QString::fromUtf8(isoinfo.readAllStandardOutput()).contains("Publisher id: PUBLISHER"));
}

// A 124-character name is cut to 99 'a' plus ".mp3", which is 103 characters. The 114-character
// name would be cut to that same name, so it takes "~1" before the extension and gives up two more
// base characters (97 'a') to stay the same length. The output order follows the input order.
TEST_F(DataBurnerTest, NamesTooLongForJolietAreCutKeepingTheirExtensionAndStayUnique)
{
    const QString dir = m_dir.path() + "/";
    const QString long1 = QString(120, 'a') + ".mp3";
    const QString long2 = QString(110, 'a') + ".mp3"; // cut to the same name as long1
    const QString exact = QString(99, 'b') + ".mp3";   // 103: stays
    const QStringList names = datadisc::DiscNames({dir + long1, dir + "short.mp3", dir + long2, dir + exact});
    EXPECT_EQ(names, QStringList({QString(99, 'a') + ".mp3", "short.mp3", QString(97, 'a') + "~1.mp3", exact}));
    for (const QString& n : names)
        EXPECT_LE(n.size(), datadisc::kJolietNameLimit);
}

// A target file that already holds bytes counts as ready but not blank. The burn's only event is
// the stop with ErrNotBlank, and the file keeps every one of its old bytes.
TEST_F(DataBurnerTest, ATargetHoldingDataIsNotEmptyAndIsLeftAlone)
{
    const QByteArray old = Pattern(4096, 9);
    ASSERT_TRUE(WriteFile(m_target, old));
    const QString f = MakeFile("a.mp3", "abc");

    cAudioDataBurner burner;
    burner.DriveCount();
    EXPECT_TRUE(burner.IsDriveReady("Z"));
    EXPECT_FALSE(burner.IsDiscEmpty("Z"));
    burner.AddDiscFile(f);
    V1Events ev;
    ev.attach(burner);
    burner.BurnToDrive("Z", 65535);
    ASSERT_TRUE(ev.wait());
    EXPECT_EQ(ev.log, QStringList({"stopped"}));
    EXPECT_EQ(ev.stopCode, datadisc::ErrNotBlank);
    QFile t(m_target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), old);
}

// A letter that names no writer is not ready and offers no speeds, and an empty letter is not
// blank. A burn to such a letter stops with ErrNoWriter.
TEST_F(DataBurnerTest, UnknownDriveLettersAreRefused)
{
    cAudioDataBurner burner;
    burner.DriveCount();
    EXPECT_FALSE(burner.IsDriveReady("Q"));
    EXPECT_FALSE(burner.IsDiscEmpty(""));
    EXPECT_EQ(burner.SpeedCount("Q"), 0);
    V1Events ev;
    ev.attach(burner);
    burner.BurnToDrive("Q", 65535);
    ASSERT_TRUE(ev.wait());
    EXPECT_EQ(ev.stopCode, datadisc::ErrNoWriter);
}

// The 64 MiB file is made by resize, so it needs no written data. On BurnStarted the cancel is set
// before the held image is let go, so the burn resumes already cancelled. It must end with a
// single stop carrying ErrCancelled and "Aborted.", and the target must never appear.
TEST_F(DataBurnerTest, ACancelledBurnEndsAbortedAndLeavesTheTargetBlank)
{
    // The image is held at its first read of the file until the burn, seen
    // writing, has been cancelled.
    const QString big = m_dir.filePath("big.wav");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(64) * 1024 * 1024));
    }
    HeldImage image;
    cAudioDataBurner burner;
    burner.DriveCount();
    burner.AddDiscFile(big);
    V1Events ev;
    ev.attach(burner);
    // The burner is the context object, so this connection ends with the burner.
    QObject::connect(&burner, &cAudioDataBurner::BurnStarted, &burner, [&] {
        burner.CancelBurn();
        image.letGo();
    });
    burner.BurnToDrive("Z", 65535);
    ASSERT_TRUE(ev.wait()) << "the burn did not end within 60 s";
    // held() shows the image reached its first read. !timedOut() shows that BurnStarted arrived
    // while the image was still held.
    EXPECT_TRUE(image.held());
    EXPECT_FALSE(image.timedOut()) << "the burn was not seen writing while its image was held";
    EXPECT_EQ(ev.log.last(), "stopped");
    EXPECT_FALSE(ev.log.contains("finished"));
    EXPECT_EQ(ev.stopCode, datadisc::ErrCancelled);
    EXPECT_EQ(ev.stopText, "Aborted.");
    EXPECT_FALSE(QFileInfo::exists(m_target)) << "a cancelled burn leaves the pseudo-disc blank";
    EXPECT_TRUE(burner.IsDiscEmpty("Z"));
}

// The second engine, once with Joliet on and once with it off. The missing file is dropped without
// a message: the log shows one "add" and "count 1 0", and the burn still ends normally. With
// Joliet off the image has no Joliet descriptor, so its Joliet id reads empty.
TEST_F(DataBurnerTest, SecondEngineBurnsTheLayoutAndFollowsTheJolietSwitch)
{
    const QByteArray a = Pattern(70000, 3);
    const QString fa = MakeFile("Track One.mp3", a);
    const QString missing = m_dir.filePath("gone.mp3");
    for (bool joliet : {true, false}) {
        QFile::remove(m_target);
        cBurner burner;
        // Count minus two is Z in the second engine's 0-based numbering.
        const int z = burner.DriveCount() - 2;
        burner.NewDiscImage();
        burner.setUseISO9660(true);
        burner.setUseJoliet(joliet);
        burner.setUseUDF(false);
        burner.setVolumeLabel("Disc");
        burner.AddDiscFile(fa);
        burner.AddDiscFile(missing);
        V2Events ev;
        ev.attach(burner);
        burner.BurnToDrive(z);
        EXPECT_TRUE(ev.log.isEmpty());
        ASSERT_TRUE(ev.wait());
        EXPECT_EQ(ev.log, QStringList({"init", "add Track One.mp3", "count 1 0", "start", "final", "completed", "done",
                                       "end"}));
        const IsoContents iso = ReadIsoImage(m_target);
        ASSERT_TRUE(iso.ok) << iso.error.toStdString() << " joliet " << joliet;
        EXPECT_EQ(iso.hasJoliet, joliet);
        EXPECT_EQ(iso.isoVolumeId, "DISC");
        EXPECT_EQ(iso.jolietVolumeId, joliet ? "Disc" : "");
        ASSERT_EQ(iso.rootFiles.size(), 1);
        EXPECT_EQ(iso.rootFiles.first(), a);
    }
}

// Three ways a second-engine burn ends without end. A written target gives a message with
// ErrNotBlank. A list with no readable file gives init, a zero count, then a message with
// ErrNoFiles. A cancel gives canceled, with no target and no leftover UDF folder.
TEST_F(DataBurnerTest, SecondEngineReportsRefusalsAndCancelAsItsEnd)
{
    const QString f = MakeFile("a.mp3", Pattern(1000, 4));
    {
        // A written target.
        WriteFile(m_target, "data");
        cBurner burner;
        const int z = burner.DriveCount() - 2;
        burner.NewDiscImage();
        burner.AddDiscFile(f);
        V2Events ev;
        ev.attach(burner);
        burner.BurnToDrive(z);
        ASSERT_TRUE(ev.wait());
        EXPECT_EQ(ev.log.last(), QStringLiteral("message %1").arg(datadisc::ErrNotBlank));
        EXPECT_FALSE(ev.log.contains("end"));
        QFile::remove(m_target);
    }
    {
        // Nothing readable to burn.
        cBurner burner;
        const int z = burner.DriveCount() - 2;
        burner.NewDiscImage();
        burner.AddDiscFile(m_dir.filePath("none.mp3"));
        V2Events ev;
        ev.attach(burner);
        burner.BurnToDrive(z);
        ASSERT_TRUE(ev.wait());
        EXPECT_EQ(ev.log, QStringList({"init", "count 0 0", QStringLiteral("message %1").arg(datadisc::ErrNoFiles)}));
    }
    {
        // Cancelled as soon as it starts writing, and (UDF) while its image is made.
        const QString big = m_dir.filePath("big.wav");
        QFile b(big);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        // The 400 MiB file keeps the burn running long enough for the cancel to land mid-work.
        ASSERT_TRUE(b.resize(qint64(400) * 1024 * 1024));
        b.close();
        // The three moments are: at StartBurning with a plain image, at StartBurning with UDF, and
        // at BurnerFileCount with UDF, which per the block's comment falls while the UDF image is
        // being made.
        for (const char* when : {"writing", "writing udf", "making udf"}) {
            SCOPED_TRACE(when);
            const bool udf = QByteArray(when).contains("udf");
            cBurner burner;
            const int z = burner.DriveCount() - 2;
            burner.NewDiscImage();
            burner.setUseUDF(udf);
            burner.AddDiscFile(big);
            V2Events ev;
            ev.attach(burner);
            // This connection is made after attach, and Qt calls slots in connection order, so the
            // event is logged before the cancel runs.
            if (QByteArray(when) == "making udf")
                QObject::connect(&burner, &cBurner::BurnerFileCount, &burner, [&] { burner.CancelBurn(); });
            else
                QObject::connect(&burner, &cBurner::StartBurning, &burner, [&] { burner.CancelBurn(); });
            burner.BurnToDrive(z);
            ASSERT_TRUE(ev.wait());
            EXPECT_EQ(ev.log.last(), "canceled");
            EXPECT_FALSE(ev.log.contains("end"));
            EXPECT_FALSE(QFileInfo::exists(m_target));
            // The pattern includes this process's id, so UDF folders left by other processes do
            // not count.
            EXPECT_TRUE(QDir(QDir::tempPath())
                            .entryList({QStringLiteral("kelvane-udf-%1-*").arg(QCoreApplication::applicationPid())},
                                       QDir::Dirs)
                            .isEmpty())
                << "the UDF image goes with the burn";
        }
    }
}

// The release is made from inside the BurnStarted slot. Once it has returned, the test waits 200
// ms so that any late stop or finish would reach the log. None may arrive: the log stays at
// "started" alone, the burner is idle, and no target exists.
TEST_F(DataBurnerTest, ReleasingDuringABurnStopsItWithoutEvents)
{
    // The image is held at its first read of the file until the burn is
    // seen writing; then it is released, which waits for the burn to stop.
    const QString big = m_dir.filePath("big.wav");
    QFile b(big);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    ASSERT_TRUE(b.resize(qint64(64) * 1024 * 1024));
    b.close();
    HeldImage image;
    cAudioDataBurner burner;
    burner.DriveCount();
    burner.AddDiscFile(big);
    V1Events ev;
    ev.attach(burner);
    bool released = false;
    QObject::connect(&burner, &cAudioDataBurner::BurnStarted, &burner, [&] {
        // The release cancels at once, long before the rest of the image is made.
        image.letGo();
        burner.ReleaseComponent();
        released = true;
    });
    burner.BurnToDrive("Z", 65535);
    // released is set only after ReleaseComponent has returned, so this wait also covers the
    // release's own wait for the burn to stop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return released; }, 60000)) << "the burn was not seen writing within 60 s";
    EXPECT_TRUE(image.held());
    EXPECT_FALSE(image.timedOut()) << "the burn was not seen writing while its image was held";
    QTest::qWait(200);
    EXPECT_EQ(ev.log, QStringList({"started"}));
    EXPECT_FALSE(burner.Burning());
    EXPECT_FALSE(QFileInfo::exists(m_target));
}

} // namespace

namespace {

// Runs datadisc::BurnImage on the calling thread with the label "Disc" and a cancel flag nobody
// sets. onWriting runs once, at the first progress strictly between 0 and 100, which is when the
// writer has begun writing.
datadisc::BurnResult BurnNow(const QString& address, const QStringList& files, bool udf = false,
                             const std::function<void()>& onWriting = {})
{
    datadisc::ImageLayout layout;
    layout.files = files;
    layout.volumeLabel = "Disc";
    layout.udf = udf;
    std::atomic<bool> cancel{false};
    datadisc::BurnEvents ev;
    // Once the writer has written something (its file exists then).
    bool called = false;
    ev.progress = [&](int percent) {
        if (percent > 0 && percent < 100 && !called && onWriting) {
            called = true;
            onWriting();
        }
    };
    const datadisc::BurnResult r = datadisc::BurnImage(address, layout, 0, cancel, ev);
    // Only a successful burn is required to have passed through writing, since a refused or failed
    // one may end earlier.
    if (!called && onWriting && r.code == datadisc::Ok)
        ADD_FAILURE() << "the burn ended before it was seen writing";
    return r;
}

// Hidden files are included so that a dot-named temporary image such as ".dest.iso.burning" would
// show up. Names are sorted, which makes the list comparable to a fixed one.
QStringList FilesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// A target that cannot take a disc is refused with its own cause, and left as it was.
TEST_F(DataBurnerTest, StdioTargetsThatCannotTakeADiscSayWhy)
{
    // For each address, the probe never reports ready and blank. The probe's reason equals the
    // burn's text, except for a non-blank target, whose probe gives no reason. Afterwards the pipe
    // is still a pipe and the full file still holds "data".
    const QString f = MakeFile("a.mp3", Pattern(3000, 5));
    const QString fifo = m_dir.filePath("pipe.iso");
    // POSIX mkfifo makes a named pipe with owner read and write, which is not a regular file.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString full = m_dir.filePath("full.iso");
    WriteFile(full, "data");
    QDir().mkpath(m_dir.filePath("folder.iso"));
    struct Case {
        QString address;
        int code;
        QString text;
    } cases[] = {
        {"stdio:", datadisc::ErrNoWriter, "The writer names no file to write the disc to."},
        {"stdio:" + fifo, datadisc::ErrNoWriter, "The target is not a regular file."},
        {"stdio:" + m_dir.filePath("folder.iso"), datadisc::ErrNoWriter, "The target is a folder."},
        {"stdio:" + m_dir.filePath("no/such/disc.iso"), datadisc::ErrNoWriter,
         "The folder of the target does not exist."},
        {"stdio:" + full, datadisc::ErrNotBlank, "The disc is not empty."},
    };
    for (const Case& c : cases) {
        const datadisc::DriveState st = datadisc::ProbeDrive(c.address);
        EXPECT_FALSE(st.ready && st.blank) << c.address.toStdString();
        EXPECT_EQ(st.why, c.code == datadisc::ErrNotBlank ? QString() : c.text) << c.address.toStdString();
        const datadisc::BurnResult r = BurnNow(c.address, {f});
        EXPECT_EQ(r.code, c.code) << c.address.toStdString();
        EXPECT_EQ(r.text, c.text) << c.address.toStdString();
    }
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    QFile t(full);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), "data");
}

// A link standing for the disc: a good burn writes where it leads, a failed
// one leaves the link and no file behind it.
TEST_F(DataBurnerTest, ALinkTargetGetsTheDiscOnlyWhenTheBurnEndsWell)
{
    // link.iso points at dest.iso, which does not exist yet. A failed burn must leave exactly the
    // three starting files. A good burn must write the image where the link leads and keep the
    // link itself.
    const QString small = MakeFile("a.mp3", Pattern(3000, 6));
    const QString link = m_dir.filePath("link.iso");
    const QString dest = m_dir.filePath("dest.iso");
    ASSERT_TRUE(QFile::link(dest, link));
    const QString big = m_dir.filePath("big.wav");
    {
        QFile b(big);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        ASSERT_TRUE(b.resize(qint64(200) * 1024 * 1024));
    }
    // Failed: the big file changes while it is burned.
    bool partSeen = false, targetSeen = true;
    // At the first mid-write progress, the part file next to the link's destination (dot,
    // destination name, ".burning") already exists, but the destination does not. The big file is
    // then shrunk to 4096 bytes, so the rest of it cannot be read at its stated size.
    const datadisc::BurnResult failed = BurnNow("stdio:" + link, {big}, false, [&] {
        partSeen = QFileInfo::exists(m_dir.filePath(".dest.iso.burning"));
        targetSeen = QFileInfo::exists(dest);
        QFile b(big);
        b.open(QIODevice::ReadWrite);
        b.resize(4096);
    });
    EXPECT_EQ(failed.code, datadisc::ErrRead) << failed.text.toStdString();
    EXPECT_TRUE(failed.text.contains(big)) << failed.text.toStdString();
    EXPECT_TRUE(partSeen) << "the image is written under a temporary name";
    EXPECT_FALSE(targetSeen);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_EQ(FilesIn(m_dir.path()), QStringList({"a.mp3", "big.wav", "link.iso"}));

    const datadisc::BurnResult good = BurnNow("stdio:" + link, {small});
    ASSERT_EQ(good.code, datadisc::Ok) << good.text.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    const IsoContents iso = ReadIsoImage(dest);
    ASSERT_TRUE(iso.ok);
    EXPECT_EQ(iso.rootFiles.value("a.mp3"), Pattern(3000, 6));
}

// Files removed, cut short or rewritten in place at their size while the
// burn runs, with either kind of image.
TEST_F(DataBurnerTest, AFileRemovedTruncatedOrRewrittenDuringTheBurnFailsItNamingTheFile)
{
    // Each case lists the 100 MiB file before the victim, and the hook changes the victim at the
    // first mid-write progress. In all six cases the burn fails with ErrRead, naming the victim,
    // and leaves neither the target nor its part file.
    const QString big = m_dir.filePath("a_big.wav");
    enum Change { Removed, Truncated, Rewritten };
    struct Case {
        bool udf;
        Change change;
    } cases[] = {{false, Removed}, {false, Truncated}, {false, Rewritten},
                 {true, Removed},  {true, Truncated},  {true, Rewritten}};
    for (const Case& c : cases) {
        // The trace reads iso or udf, followed by 0, 1 or 2 for Removed, Truncated and Rewritten.
        SCOPED_TRACE(std::string(c.udf ? "udf " : "iso ") + std::to_string(int(c.change)));
        // Every case starts from a blank disc.
        QFile::remove(m_target);
        {
            QFile b(big);
            ASSERT_TRUE(b.open(QIODevice::WriteOnly));
            ASSERT_TRUE(b.resize(qint64(100) * 1024 * 1024));
        }
        const QString victim = MakeFile("z_victim.mp3", Pattern(200000, 7));
        const datadisc::BurnResult r = BurnNow("stdio:" + m_target, {big, victim}, c.udf, [&] {
            QFile v(victim);
            const QDateTime written = QFileInfo(victim).lastModified();
            // Any change other than removal opens the file without truncating it, so Rewritten
            // overwrites the bytes in place at the same size.
            ASSERT_TRUE(c.change == Removed ? v.remove() : v.open(QIODevice::ReadWrite));
            if (c.change == Truncated)
                v.resize(1000);
            if (c.change == Rewritten) {
                // Other bytes at the same size, written later than the first ones.
                v.write(Pattern(200000, 8));
                // Moving the modification time 2 s past the first write lets the change show even
                // though the size is the same.
                v.setFileTime(written.addSecs(2), QFileDevice::FileModificationTime);
            }
        });
        EXPECT_EQ(r.code, datadisc::ErrRead);
        EXPECT_EQ(r.text, QStringLiteral("The file %1 %2 while it was burned.")
                              .arg(victim, c.change == Removed ? "was removed" : "changed"));
        EXPECT_FALSE(QFileInfo::exists(m_target));
        EXPECT_FALSE(QFileInfo::exists(datadisc::StdioPartPath("stdio:" + m_target)));
    }
}

// libburn writes the whole image well, yet the image library reported a
// problem making it: through its message queue, a file it read short, or a
// return code.
TEST_F(DataBurnerTest, AProblemTheImageLibraryAloneReportsFailsTheBurn)
{
    // Three ways the image library alone reports a problem. A message submitted to its queue
    // mid-write must fail the burn with that message's text. A file that reads shorter than its
    // stated size must fail it naming the file. Two files given the same disc name must fail with
    // ErrImage, naming the second file.
    const QString big = m_dir.filePath("a_big.wav");
    {
        QFile b(big);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        ASSERT_TRUE(b.resize(qint64(100) * 1024 * 1024));
    }
    const QString small = MakeFile("b_small.mp3", Pattern(5000, 9));
    // Another user of the library in this process starts it again, which
    // sets its message queue back to keeping nothing.
    ASSERT_GE(iso_init(), 0);
    // A kernel attribute file: its size says 4096 bytes, a read gives a few.
    const QString shortRead = "/sys/devices/system/cpu/online";
    char queued[] = "Queued by the test";
    struct Case {
        const char* what;
        QStringList files;
        QStringList names;
        std::function<void()> whileWriting;
        int code;
        QString text;
    } cases[] = {
        {"a message in its queue", {big, small}, {}, [&] {
             char sorry[] = "SORRY";
             // Submits the test's text with error code ISO_FILE_CANT_WRITE, errno 0, severity
             // "SORRY" and origin 0.
             iso_msgs_submit(int(ISO_FILE_CANT_WRITE), queued, 0, sorry, 0);
         },
         datadisc::ErrRead, queued},
        {"a file it reads short", {shortRead}, {}, {}, datadisc::ErrRead, shortRead},
        {"a name it refuses", {big, small}, {"same.mp3", "same.mp3"}, {}, datadisc::ErrImage,
         "Couldn't add the file " + small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(m_target);
        // A machine without that kernel file skips the case with a note rather than failing it.
        if (!QFileInfo(c.files.first()).isFile()) {
            std::printf("[   NOTE   ] %s: %s is missing here\n", c.what, qPrintable(c.files.first()));
            continue;
        }
        datadisc::ImageLayout layout;
        layout.files = c.files;
        layout.names = c.names;
        std::atomic<bool> cancel{false};
        datadisc::BurnEvents ev;
        bool called = false;
        ev.progress = [&](int percent) {
            if (percent > 0 && percent < 100 && !called && c.whileWriting) {
                called = true;
                c.whileWriting();
            }
        };
        const datadisc::BurnResult r = datadisc::BurnImage("stdio:" + m_target, layout, 0, cancel, ev);
        // The hook must have run exactly when the case has one. A case without a hook must never
        // set called.
        EXPECT_EQ(called, bool(c.whileWriting)) << "the burn ended before it was seen writing";
        EXPECT_EQ(r.code, c.code) << r.text.toStdString();
        EXPECT_TRUE(r.text.contains(c.text)) << r.text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(m_target));
        EXPECT_FALSE(QFileInfo::exists(datadisc::StdioPartPath("stdio:" + m_target)));
    }
}

TEST_F(DataBurnerTest, AnImageLargerThanTheDiscIsRefusedBeforeWriting)
{
    // Two files of 423,000,000 bytes each make 846,000,000 bytes, which is 806.8 MiB and prints as
    // 807. The file system can push the image to 808, so the pattern accepts either number against
    // the disc's 703.
    QStringList files;
    for (const char* name : {"one.wav", "two.wav"}) {
        QFile f(m_dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(423) * 1000 * 1000));
        files << f.fileName();
    }
    EXPECT_GT(datadisc::LayoutBytes(files), datadisc::kCdCapacityBytes);
    EXPECT_EQ(datadisc::ProbeDrive("stdio:" + m_target).capacityBytes, datadisc::kCdCapacityBytes);
    bool started = false;
    const datadisc::BurnResult r = BurnNow("stdio:" + m_target, files, false, [&] { started = true; });
    EXPECT_EQ(r.code, datadisc::ErrTooBig);
    // The image itself: the files' 807 MB and its file system.
    const QRegularExpression refusal("^The files need 80[78] MB, more than the 703 MB the disc holds\\.$");
    EXPECT_TRUE(refusal.match(r.text).hasMatch())
        << r.text.toStdString();
    // The refusal comes before any progress, so the hook never runs and neither the target nor its
    // part file appears.
    EXPECT_FALSE(started);
    EXPECT_FALSE(QFileInfo::exists(m_target));
    EXPECT_FALSE(QFileInfo::exists(datadisc::StdioPartPath("stdio:" + m_target)));
}

TEST_F(DataBurnerTest, WithoutGenisoimageAUdfBurnSaysSoAndWritesNothing)
{
    // PATH is narrowed to the temporary folder, which holds no genisoimage, and restored right
    // after the call. A UDF burn then reports ErrNoTool with its own text and writes nothing.
    const QString f = MakeFile("a.mp3", Pattern(1000, 8));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", m_dir.path().toLocal8Bit());
    const datadisc::BurnResult r = BurnNow("stdio:" + m_target, {f}, true);
    qputenv("PATH", path);
    EXPECT_EQ(r.code, datadisc::ErrNoTool);
    EXPECT_EQ(r.text, "UDF discs are made by genisoimage, which is not installed.");
    EXPECT_FALSE(QFileInfo::exists(m_target));
}

TEST_F(DataBurnerTest, AStaleTemporaryDiscIsClearedAndNothingElse)
{
    // The part path is the target's name with a leading dot and ".burning" added, in the same
    // folder.
    const QString part = datadisc::StdioPartPath("stdio:" + m_target);
    EXPECT_EQ(part, m_dir.filePath(".disc.iso.burning"));
    WriteFile(part, "half");
    WriteFile(m_second, "kept");
    // UDF images of a process that cannot be running (above any pid_max), and of this one.
    const QString goneDir = QDir::tempPath() + QStringLiteral("/kelvane-udf-999999999-test");
    const QString ownDir =
        QDir::tempPath() + QStringLiteral("/kelvane-udf-%1-test").arg(QCoreApplication::applicationPid());
    for (const QString& d : {goneDir, ownDir}) {
        QDir().mkpath(d);
        WriteFile(d + "/disc.iso", "half");
    }
    cAudioDataBurner burner;
    burner.ClearStaleImages();
    // The clean-up runs on the writer's own thread and the temporary
    // folder's, ahead of what is asked of them next.
    ASSERT_TRUE(drivework::WaitFor(drivework::Queue("stdio:" + m_target, [] {}), 0));
    ASSERT_TRUE(drivework::WaitFor(drivework::Queue(QDir::tempPath(), [] {}), 0));
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_TRUE(QFileInfo::exists(m_second));
    EXPECT_FALSE(QFileInfo::exists(goneDir));
    EXPECT_TRUE(QFileInfo::exists(ownDir + "/disc.iso"));
    // Removed by hand, because the clean-up keeps this process's own folder.
    QDir(ownDir).removeRecursively();
    // The clean-up is also called for an address that names no file.
    datadisc::ClearStaleImage("stdio:"); // names no file: nothing to do
}

TEST_F(DataBurnerTest, AWriterEntryMayNameItsDiscsCapacity)
{
    const QString small = m_dir.filePath("small.iso");
    // Overrides the list set in SetUp; TearDown still unsets it. The "=1m" suffix gives the second
    // disc a capacity of 1 MiB, that is 1,048,576 bytes, while the first keeps the CD default.
    qputenv("KELVANE_DATA_WRITERS", (m_target + ":" + small + "=1m").toLocal8Bit());
    cBurner burner;
    const int n = burner.DriveCount();
    ASSERT_GE(n, 2);
    EXPECT_EQ(burner.DriveName(n - 1), "stdio:" + small);
    EXPECT_EQ(burner.DiscCapacity(n - 1), 1024 * 1024);
    EXPECT_EQ(burner.DiscCapacity(n - 2), datadisc::kCdCapacityBytes);

    burner.NewDiscImage();
    // A 2 MiB file does not fit on a 1 MiB disc. The burn must end with a message carrying
    // ErrTooBig before StartBurning, and the target is never created.
    burner.AddDiscFile(MakeFile("two.mp3", Pattern(2 * 1024 * 1024, 9)));
    V2Events ev;
    ev.attach(burner);
    burner.BurnToDrive(n - 1);
    ASSERT_TRUE(ev.wait());
    EXPECT_EQ(ev.log.last(), QStringLiteral("message %1").arg(datadisc::ErrTooBig));
    EXPECT_FALSE(ev.log.contains("start"));
    EXPECT_FALSE(QFileInfo::exists(small));
}

// The wait for work off the window's thread (a drive's probe, a scan of the
// drives, a tray moved): the window's loop runs until the work ends; on the
// way out, work that stops when told ends the call as done, and work that
// never returns (a drive that stopped answering) is left within the bound,
// still running, what it owns kept alive by it.
TEST(RunOffThread, TheWayOutLeavesWorkThatNeverReturns)
{
    // Three kinds of work. Work that ends returns true without the way out. Work that stops when
    // told is told through the leave callback and also counts as ended. Work that never returns is
    // left behind: the call returns false while the work still runs.
    enum class Work { Ends, StopsWhenTold, NeverReturns };
    const struct {
        const char* what;
        Work work;
        bool wayOut;
        bool ended;
    } cases[] = {
        {"work that ends", Work::Ends, false, true},
        {"the way out, work that stops when told", Work::StopsWhenTold, true, true},
        {"the way out, work that never returns", Work::NeverReturns, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct Held {
            Gate gate{"the work that never returns"};
            std::atomic<bool> stop{false}, ended{false};
        };
        // Shared ownership lets work that outlives the call keep its gate and flags alive.
        const auto held = std::make_shared<Held>();
        const Work kind = c.work;
        const auto work = [held, kind] {
            if (kind == Work::StopsWhenTold) {
                const auto until = testenv::GateDeadline::deadlineFromNow();
                // Polls the stop flag every millisecond, up to the gate deadline.
                while (!held->stop && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (kind == Work::NeverReturns) {
                held->gate.hold();
            }
            held->ended = true;
        };
        // A zero-delay timer fires only once an event loop runs, which here is the loop
        // RunOffThread spins while it waits, so the way out is asked mid-wait.
        if (c.wayOut)
            QTimer::singleShot(0, [] { platform::askForWayOut(); });
        int lefts = 0;
        const bool ended = RunOffThread(work, false, [&] {
            ++lefts;
            held->stop = true;
        });
        // Read before the gate opens, so it shows whether the work was still running when the call
        // returned.
        const bool stillRunning = !held->ended;
        held->gate.open();
        // Waiting for every case's work to finish keeps a held thread from running into the next
        // case.
        ASSERT_TRUE(QTest::qWaitFor([&] { return held->ended.load(); }, int(testenv::kGateDeadline.count())));
        platform::forgetWayOut();

        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(stillRunning, !c.ended) << "the call returned before the work it says ended, or after the work";
        EXPECT_EQ(lefts, c.wayOut ? 1 : 0);
        EXPECT_FALSE(held->gate.timedOut());
    }

    // Calls in a row on the way out share the bound: the second one left
    // finds it spent by the first.
    auto gate = std::make_shared<Gate>("work of the way out that never returns");
    QTimer::singleShot(0, [] { platform::askForWayOut(); });
    const bool first = RunOffThread([gate] { gate->hold(); });
    QElapsedTimer second;
    second.start();
    // Both calls block on the same gate. The second must give up in under half the bound, because
    // the first call already spent the shared bound.
    const bool again = RunOffThread([gate] { gate->hold(); });
    const qint64 secondMs = second.elapsed();
    // Opening the gate lets both abandoned threads finish.
    gate->open();
    platform::forgetWayOut();
    EXPECT_FALSE(first);
    EXPECT_FALSE(again);
    EXPECT_LT(secondMs, kLeftWorkWaitMs / 2) << "the second call waited the whole bound again";
}
