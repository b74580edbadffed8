// The data CD maker window end to end over stdio: writers: rows turned into
// files of the temporary folder (converted or copied), the burn question, and
// the disc image both engines write, read back.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "cdtools/frmDataBurner3.h"
#include "components/audio/AudioJobErrors.h"
#include "components/disc/DriveWork.h"
#include "components/disc/cAudioDataBurner.h"
#include "components/disc/cBurner.h"
#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "core/Shutdown.h"
#include "platform/SettingsStore.h"
#include "platform/UserSettings.h"
#include "platform/WayOut.h"
#include "settings/SettingsWidgets.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/audiotools/AudioToolsTestSupport.h"
#include "tests/components/disc/HeldGate.h"
#include "tests/components/disc/IsoReadBack.h"
#include "tests/lists/StallingShare.h"
#include "tests/toolframe/ToolFrameTestSupport.h"

namespace {

using Cells = QMap<QString, QString>;

const QString kBurnQuestion = "Burn CD?" + QString(46, ' ');

class DataBurnerWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drivework::ForgetUnsettled(); // a burn an earlier test let go
        attest::startProgram();
        audio = testenv::tempRoot() + "/audio/";
        discs = testenv::tempRoot() + "/discs/";
        for (const QString& d : {audio, discs}) {
            QDir(d).removeRecursively();
            QDir().mkpath(d);
        }
        target = discs + "disc.iso";
        qputenv("KELVANE_DATA_WRITERS", target.toLocal8Bit());
        SaveSetting(g_sAppName, "BurnerEngine", "cmbEngine", "0");
        main = std::make_unique<tftest::FakeMain>(&services);
        answerBound = drivework::AnswerBoundMs();
    }
    void TearDown() override
    {
        if (g_frmDataBurner3Loaded() && w && w->cmdConvert->isEnabled())
            w->close();
        qunsetenv("KELVANE_DATA_WRITERS");
        drivework::SetAnswerBoundMs(answerBound);
    }

    static Cells whole(const QString& path, int seconds = 1)
    {
        return {{"Item Name", QFileInfo(path).fileName()},
                {"Time", TimeCellText(seconds)},
                {"COL_FILE", path},
                {"COL_RANGE_ALL", "1"}};
    }
    // The window over the rows, on the stdio writer, with the end actions
    // that reach outside the test switched off.
    FrmDataBurner3* open(const QList<Cells>& rows, const QString& format = "MP3", const QString& label = "Road-Trip")
    {
        for (const Cells& r : rows)
            main->addRow(true, r);
        w = g_frmDataBurner3();
        CopyGridRows(main->cGrid1, w->cGrid1, true);
        attest::chooseFormat(w, format);
        w->txtCDName->setText(label);
        for (QCheckBox* box : {w->chkPlaySound, w->chkOpenDestFolder, w->chkTurnOffComputer, w->chkNoticeApp})
            box->setChecked(false);
        // Either engine's entry for the writer, whichever was stored.
        int z = w->cboDrv->findText("Z: stdio:" + target);
        if (z < 0)
            z = w->cboDrv->findText("Z: - stdio:" + target);
        EXPECT_GE(z, 0);
        w->cboDrv->setCurrentIndex(z);
        return w;
    }
    // Clicks Burn and waits until neither the rows nor a burn are at work.
    void run()
    {
        w->cmdConvert->click();
        ASSERT_TRUE(QTest::qWaitFor([this] { return w->cmdConvert->isEnabled() && !w->Burning(); }, 120000))
            << "the job did not end within 120 s";
        QTest::qWait(50);
    }
    QStringList log() const { return attest::logMessages(w->txtLog); }
    QString temp() const { return w->GetTempFolder(); }

    tftest::ServiceLog services;
    std::unique_ptr<tftest::FakeMain> main;
    FrmDataBurner3* w = nullptr;
    QString audio, discs, target;
    int answerBound = 0;
};

TEST_F(DataBurnerWindowTest, ConvertsTwoRowsAndBurnsThemUnderTheListsName)
{
    const QString a = fixtures::writeToneWav(audio + "alpha.wav", 1.0);
    const QString b = fixtures::writeToneWav(audio + "beta.wav", 2.0);
    open({whole(a), whole(b, 2)});
    w->chkEraseTempfiles->setChecked(false); // keep the converted files to compare with the disc
    testenv::ScriptedMessageBoxes boxes;
    boxes.answer(vbOK);

    run();

    EXPECT_EQ(boxes.prompts(), QStringList({kBurnQuestion}));
    EXPECT_EQ(boxes.shown()[0].style, vbOKCancel);
    EXPECT_EQ(log(), QStringList({"Preparing to burn: 2 tracks.", "Destination format: MP3",
                                  "Start to convert: alpha.wav...", "Start to convert: beta.wav...",
                                  "Add files to burn.", "Start the burning process...", "Closing session...",
                                  "Finished", "Done."}));
    EXPECT_EQ(w->lblCurrentTrack->text(), "Done.");
    EXPECT_EQ(main->balloons, QStringList({"Done.|" + g_sAppName + " " + g_sAppVersion + "|1|30"}));

    ASSERT_EQ(attest::filesIn(temp()), QStringList({"alpha.mp3", "beta.mp3"}));
    for (const char* name : {"alpha.mp3", "beta.mp3"})
        EXPECT_EQ(fixtures::probe(temp() + name).codec, "mp3") << name;
    const IsoContents iso = ReadIsoImage(target);
    ASSERT_TRUE(iso.ok) << iso.error.toStdString();
    EXPECT_EQ(iso.isoVolumeId, "ROAD_TRIP");
    EXPECT_EQ(iso.jolietVolumeId, "Road-Trip");
    EXPECT_EQ(iso.isoPublisherId, "PUBLISHER");
    EXPECT_TRUE(iso.hasJoliet);
    ASSERT_EQ(iso.rootFiles.keys(), QStringList({"alpha.mp3", "beta.mp3"}));
    for (const QString& name : iso.rootFiles.keys())
        EXPECT_EQ(iso.rootFiles.value(name), fixtures::readAll(temp() + name)) << name.toStdString();

    // The written target is no blank disc for the next job.
    boxes.clear();
    run();
    EXPECT_EQ(boxes.prompts(), QStringList({"Please insert an empty media into drive: Z:"}));
}

TEST_F(DataBurnerWindowTest, ATargetHoldingDataStopsTheJobBeforeAnythingIsPrepared)
{
    const QString a = fixtures::writeToneWav(audio + "alpha.wav", 1.0);
    fixtures::writeBytes(target, QByteArray(5000, 'x'));
    open({whole(a)});
    testenv::ScriptedMessageBoxes boxes;

    run();

    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].prompt, "Please insert an empty media into drive: Z:");
    EXPECT_EQ(boxes.shown()[0].style, vbInformation | vbOKOnly);
    EXPECT_EQ(log(), QStringList({"Preparing to burn: 1 tracks.", "The CD drive 'Z:' is not empty.", "Aborted."}));
    EXPECT_TRUE(attest::filesIn(temp()).isEmpty());
    EXPECT_EQ(fixtures::readAll(target), QByteArray(5000, 'x'));
}

TEST_F(DataBurnerWindowTest, CopyOnlyKeepsEachSourceAndAFailedMiddleRowKeepsTheComputerOn)
{
    const QString a = audio + "a.wma";
    ASSERT_TRUE(fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "wmav2", a}));
    const QString c = audio + "c.mp3";
    ASSERT_TRUE(fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=f=330:d=1", "-c:a", "libmp3lame", c}));
    open({whole(a), whole(audio + "missing.mp3"), whole(c)});
    w->chkDoNotConvertSource->setChecked(true);
    EXPECT_FALSE(w->cboTargetFormat->isEnabled());
    w->chkTurnOffComputer->setChecked(true);
    services.cancelTurnOffWhenShown();
    testenv::ScriptedMessageBoxes boxes;
    boxes.answer(vbOK);

    run();

    const QStringList lines = log();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.mid(0, 2), QStringList({"Preparing to burn: 3 tracks.", "Destination format: MP3"}));
    EXPECT_TRUE(QRegularExpression("^Error: .+\\(32\\)$").match(lines[2]).hasMatch()) << lines[2].toStdString();
    EXPECT_EQ(lines.mid(3), QStringList({"Add files to burn.", "Couldn't add the file missing.mp3",
                                         "Start the burning process...", "Closing session...", "Finished",
                                         "Rows with errors: 1 of 3.", "Erase temp files...", "Done with errors."}));
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[1].prompt, "Couldn't add the file " + temp() + "missing.mp3");
    EXPECT_EQ(boxes.shown()[1].title, "Error");

    const IsoContents iso = ReadIsoImage(target);
    ASSERT_TRUE(iso.ok) << iso.error.toStdString();
    ASSERT_EQ(iso.rootFiles.keys(), QStringList({"a.wma", "c.mp3"}));
    EXPECT_EQ(iso.rootFiles.value("a.wma"), fixtures::readAll(a));
    EXPECT_EQ(iso.rootFiles.value("c.mp3"), fixtures::readAll(c));
    EXPECT_TRUE(w->m_bJobError);
    EXPECT_FALSE(g_frmTurnOffLoaded());
    EXPECT_FALSE(services.events.join(",").contains("turnoff"));
    EXPECT_TRUE(attest::filesIn(temp()).isEmpty()) << "the temporary files go after a good burn";
}

TEST_F(DataBurnerWindowTest, CopyOnlyAsksBeforeASecondRowReplacesAnEqualName)
{
    QDir().mkpath(audio + "one");
    QDir().mkpath(audio + "two");
    const QString first = fixtures::writeBytes(audio + "one/song.mp3", "first row's bytes");
    const QString second = fixtures::writeBytes(audio + "two/song.mp3", "second row's bytes");
    const QString third = fixtures::writeBytes(audio + "three.mp3", "third row's bytes");
    // Cancel ends the copying where it is: the row after the question is
    // not copied, so the burn cannot add it.
    const struct {
        int answer;
        QString kept;
        bool thirdBurned;
    } cases[] = {{vbYes, second, true}, {vbNo, first, true}, {vbCancel, first, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        QFile::remove(target);
        open({whole(first), whole(second), whole(third)});
        w->chkDoNotConvertSource->setChecked(true);
        testenv::ScriptedMessageBoxes boxes;
        boxes.answer(c.answer);
        boxes.answer(vbOK); // "Burn CD?"
        run();
        ASSERT_EQ(boxes.shown().size(), c.thirdBurned ? 2u : 3u);
        EXPECT_EQ(boxes.shown()[0].prompt,
                  "The file name song.mp3 is already existed in the list to be burn. \r\n\r\nOverwtie it?");
        EXPECT_EQ(boxes.shown()[0].style, vbYesNoCancel | vbInformation);
        if (!c.thirdBurned) {
            EXPECT_EQ(boxes.shown()[2].prompt, "Couldn't add the file " + temp() + "three.mp3");
        }
        const IsoContents iso = ReadIsoImage(target);
        ASSERT_TRUE(iso.ok);
        EXPECT_EQ(iso.rootFiles.value("song.mp3"), fixtures::readAll(c.kept));
        EXPECT_EQ(iso.rootFiles.contains("three.mp3"), c.thirdBurned);
        w->close();
        main->cGrid1->ClearRows();
    }
}

TEST_F(DataBurnerWindowTest, NoRowFileMeansNothingToBurnAndNoQuestion)
{
    open({whole(audio + "gone1.wav"), whole(audio + "gone2.wav")});
    testenv::ScriptedMessageBoxes boxes;
    run();
    EXPECT_TRUE(boxes.prompts().isEmpty()) << boxes.prompts().join("|").toStdString();
    EXPECT_EQ(log().last(), "Nothing to burn.");
    EXPECT_EQ(w->lblCurrentTrack->text(), "Nothing to burn.");
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(DataBurnerWindowTest, CancelAtTheQuestionKeepsThePreparedFilesUntilTheNextBurn)
{
    const QString a = fixtures::writeToneWav(audio + "alpha.wav", 1.0);
    open({whole(a)});
    fixtures::writeBytes(temp() + "stale.bin", "old");
    testenv::ScriptedMessageBoxes boxes;
    boxes.answer(vbCancel);
    run();
    EXPECT_EQ(boxes.prompts(), QStringList({kBurnQuestion}));
    EXPECT_EQ(attest::filesIn(temp()), QStringList({"alpha.mp3"})) << "the job starts from an empty folder";
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(log().last(), "Start to convert: alpha.wav...");

    // "Erase temp files now." empties the folder and says so.
    boxes.clear();
    w->lblErasetempfilesnow->click();
    EXPECT_EQ(boxes.prompts(), QStringList({"Done." + QString(28, ' ')}));
    EXPECT_TRUE(attest::filesIn(temp()).isEmpty());

    // Closing the window empties it too.
    fixtures::writeBytes(temp() + "left.mp3", "x");
    w->close();
    EXPECT_FALSE(g_frmDataBurner3Loaded());
    EXPECT_TRUE(QDir(testenv::programDir() + "/datacdtmp").entryList(QDir::Files).isEmpty());
    w = nullptr;
}

// A burn that is still writing when Abort is answered Yes.
TEST_F(DataBurnerWindowTest, AbortDuringTheBurnCancelsItAndTheWindowCanClose)
{
    const QString a = fixtures::writeToneWav(audio + "alpha.wav", 1.0);
    open({whole(a)});
    // At the burn question the prepared file grows (sparsely) past the
    // image's first read of it, where the image is held until Abort has
    // been answered.
    HeldImage image;
    std::vector<QString> prompts;
    auto previous = platform::setMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
        prompts.push_back(r.prompt);
        if (r.prompt == kBurnQuestion) {
            QFile f(temp() + "alpha.mp3");
            f.open(QIODevice::ReadWrite);
            f.resize(qint64(64) * 1024 * 1024);
            return int(vbOK);
        }
        return int(vbYes); // "Abort operation?"
    });
    QObject::connect(w->cAudioDataBurner1, &cAudioDataBurner::BurnStarted, w, [&] {
        w->cmdAbort->click();
        image.letGo();
    });

    run();
    image.letGo();
    platform::setMessageBoxHandler(previous);

    EXPECT_TRUE(image.held()) << "the image never read the file";
    EXPECT_FALSE(image.timedOut()) << "the burn was not seen writing while the image was held";
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_TRUE(prompts[1].startsWith("Abort operation?"));
    EXPECT_EQ(log().mid(log().size() - 2), QStringList({"Start the burning process...", "Aborted."}));
    EXPECT_EQ(w->lblCurrentTrack->text(), "Aborted.");
    EXPECT_FALSE(QFileInfo::exists(target)) << "the cancelled disc is blank again";
    w->cmdExit->click();
    EXPECT_FALSE(g_frmDataBurner3Loaded());
}

// Each choice of file systems, read back by readers that are not ours: UDF
// through udfinfo and 7z, ISO 9660 and Joliet through their descriptors and libisofs.
TEST_F(DataBurnerWindowTest, TheSecondEngineWritesEachFileSystemChoiceReadableFromOutside)
{
    const QByteArray bytesA = QByteArray(300000, 'a') + "end", bytesB = QByteArray(7000, 'b');
    const QString longName = QString(110, 'L') + ".mp3";
    const QString a = fixtures::writeBytes(audio + QString::fromUtf8("Café = Bar.mp3"), bytesA);
    const QString b = fixtures::writeBytes(audio + longName, bytesB);
    const QString cutName = QString(99, 'L') + ".mp3";
    struct Case {
        const char* what;
        bool iso, joliet, udf;
    } cases[] = {
        {"UDF alone", false, false, true},
        {"ISO, Joliet and UDF", true, true, true},
        {"ISO and Joliet", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(target);
        open({whole(a), whole(b)}, "MP3", QString::fromUtf8("Straße Mix"));
        w->cmbEngine->setCurrentIndex(1);
        w->chkDoNotConvertSource->setChecked(true);
        w->chkISO->setChecked(c.iso);
        w->chkJOLIET->setChecked(c.joliet);
        w->chkUDF->setChecked(c.udf);
        testenv::ScriptedMessageBoxes boxes;
        boxes.answer(vbOK);
        run();
        const QStringList lines = log();
        ASSERT_TRUE(lines.contains("BurnerEnd.")) << lines.join("\n").toStdString();
        EXPECT_EQ(lines.last(), "Done.");
        EXPECT_TRUE(lines.contains("Name on the disc: " + cutName + " (was " + longName + ")"));

        const IsoContents iso = ReadIsoImage(target);
        ASSERT_TRUE(iso.ok) << iso.error.toStdString();
        EXPECT_EQ(iso.isoVolumeId, "STRA_E_MIX");
        EXPECT_EQ(iso.isoPublisherId, "PUBLISHER");
        EXPECT_EQ(iso.hasJoliet, c.joliet);
        if (c.joliet) {
            EXPECT_EQ(iso.jolietVolumeId, QString::fromUtf8("Straße Mix"));
            EXPECT_EQ(iso.rootFiles.keys(), QStringList({QString::fromUtf8("Café = Bar.mp3"), cutName}));
        }
        // Whatever names the ISO side has, its bytes are the files'.
        QList<QByteArray> isoBytes = iso.rootFiles.values();
        std::sort(isoBytes.begin(), isoBytes.end());
        EXPECT_EQ(isoBytes, QList<QByteArray>({bytesA, bytesB}));

        const UdfContents udf = ReadUdfImage(target);
        EXPECT_EQ(udf.ok, c.udf) << udf.error.toStdString();
        if (c.udf) {
            EXPECT_EQ(udf.label, QString::fromUtf8("Straße Mix"));
            EXPECT_EQ(udf.fileCount, 2);
            ASSERT_EQ(udf.rootFiles.keys(), QStringList({QString::fromUtf8("Café = Bar.mp3"), cutName}));
            EXPECT_EQ(udf.rootFiles.value(QString::fromUtf8("Café = Bar.mp3")), bytesA);
            EXPECT_EQ(udf.rootFiles.value(cutName), bytesB);
        }
        w->close();
        main->cGrid1->ClearRows();
    }
}

// Both engines look at the disc before a row is copied or converted.
TEST_F(DataBurnerWindowTest, EachEngineNamesTheCauseWhenTheTargetCannotTakeADiscBeforeAnythingIsPrepared)
{
    const QString a = fixtures::writeBytes(audio + "a.mp3", "abc");
    const struct {
        int engine;
        bool fifo; // else the target holds data
    } cases[] = {{0, true}, {0, false}, {1, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.engine) + (c.fifo ? " fifo" : " holding data"));
        QFile::remove(target);
        if (c.fifo)
            ASSERT_EQ(mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        else
            fixtures::writeBytes(target, "data");
        open({whole(a)});
        w->cmbEngine->setCurrentIndex(c.engine);
        w->cboDrv->setCurrentIndex(w->cboDrv->findText(c.engine == 0 ? "Z: stdio:" + target : "Z: - stdio:" + target));
        w->chkDoNotConvertSource->setChecked(true);
        testenv::ScriptedMessageBoxes boxes;
        boxes.answer(vbOK);
        run();
        EXPECT_EQ(boxes.prompts(), QStringList({"Please insert an empty media into drive: Z:"}));
        const QStringList cause = c.fifo ? QStringList({"The CD drive 'Z:' is not ready.", "The target is not a regular file."})
                                         : QStringList({"The CD drive 'Z:' is not empty."});
        EXPECT_EQ(log(), QStringList({"Preparing to burn: 1 tracks."}) + cause + QStringList({"Aborted."}));
        EXPECT_TRUE(attest::filesIn(temp()).isEmpty()) << "nothing copied";
        EXPECT_TRUE(w->cmdExit->isEnabled());
        if (!c.fifo) {
            EXPECT_EQ(fixtures::readAll(target), QByteArray("data"));
        }
        w->close();
        main->cGrid1->ClearRows();
    }
    QFile::remove(target);
}

// Whatever way a burn ends, the caption says what the status line says.
TEST_F(DataBurnerWindowTest, TheCaptionAtTheEndOfABurnAgreesWithTheStatus)
{
    const QString a = fixtures::writeBytes(audio + "a.mp3", "abc");
    const struct {
        int engine;
        bool fails;
        QString status;
    } cases[] = {
        {0, false, "Done."},
        {1, false, "Done."},
        {0, true, "The disc is not empty."},
        {1, true, "The disc is not empty. (202)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.engine) + (c.fails ? " failing" : " good"));
        QFile::remove(target);
        open({whole(a)});
        w->cmbEngine->setCurrentIndex(c.engine);
        w->cboDrv->setCurrentIndex(w->cboDrv->findText(c.engine == 0 ? "Z: stdio:" + target : "Z: - stdio:" + target));
        w->chkDoNotConvertSource->setChecked(true);
        // At the burn question the disc gets written by someone else.
        auto previous = platform::setMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
            if (r.prompt == kBurnQuestion && c.fails)
                fixtures::writeBytes(target, "data");
            return int(vbOK);
        });
        run();
        platform::setMessageBoxHandler(previous);
        EXPECT_EQ(w->lblCurrentTrack->text(), c.status);
        EXPECT_EQ(w->windowTitle(), c.status);
        w->close();
        main->cGrid1->ClearRows();
    }
}

// Abort while a big file is copied: the copy stops at once, and neither it
// nor the rows copied before stay in the temporary folder.
TEST_F(DataBurnerWindowTest, AbortDuringTheCopyEndsAtOnceAndLeavesNoCopy)
{
    qputenv("KELVANE_DATA_WRITERS", (target + "=4G").toLocal8Bit()); // a disc the big file fits
    const QString small = fixtures::writeBytes(audio + "a_small.mp3", "abc");
    const QString big = audio + "b_big.wav";
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(1024) * 1024 * 1024));
    }
    open({whole(small), whole(big)});
    w->chkDoNotConvertSource->setChecked(true);
    testenv::ScriptedMessageBoxes boxes;
    boxes.answer(vbYes); // "Abort operation?"

    // The copy of the big file holds after its first step until Abort has
    // been answered on the window's thread; the copy must stop at the next step.
    Gate answered("the copy of the big file, held until Abort was answered");
    std::atomic<int> stepsOfBig{0}, stepsAfterAbort{0};
    std::atomic<bool> aborted{false};
    auto previous = FrmDataBurner3::setCopyStepWatch([&](qint64, qint64 size) {
        if (size != QFileInfo(big).size())
            return;
        if (aborted)
            ++stepsAfterAbort;
        if (++stepsOfBig == 1) {
            QMetaObject::invokeMethod(w, [&] {
                w->cmdAbort->click();
                aborted = true;
                answered.open();
            });
            answered.hold();
        }
    });
    run();
    answered.open();
    FrmDataBurner3::setCopyStepWatch(previous);

    EXPECT_FALSE(answered.timedOut()) << "Abort was not answered while the copy was held";
    EXPECT_TRUE(aborted);
    EXPECT_EQ(stepsAfterAbort, 0) << "the copy went on after Abort";
    EXPECT_TRUE(boxes.prompts().value(0).startsWith("Abort operation?"));
    EXPECT_EQ(boxes.prompts().size(), 1u) << "no burn question";
    EXPECT_EQ(log().last(), "Aborted.");
    EXPECT_EQ(w->lblCurrentTrack->text(), "Aborted.");
    EXPECT_EQ(w->windowTitle(), "Aborted.");
    EXPECT_TRUE(QDir(temp()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target));
}

// The way out while the disc is written: the window is closed at the top of
// the program, where its burn is cancelled as by Abort, without asking; the
// window goes once the burn has stopped, the disc is blank again and the
// end is said on standard error.
TEST_F(DataBurnerWindowTest, TheWayOutCancelsABurnWithoutAskingAndTheWindowGoes)
{
    const QString a = fixtures::writeToneWav(audio + "alpha.wav", 1.0);
    open({whole(a)});
    // The image is held at its first read of the prepared file (grown at the
    // burn question), until the way out has cancelled the burn.
    HeldImage image;
    QStringList prompts;
    auto previous = platform::setMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
        prompts << r.prompt;
        if (r.prompt == kBurnQuestion) {
            QFile f(temp() + "alpha.mp3");
            f.open(QIODevice::ReadWrite);
            f.resize(qint64(64) * 1024 * 1024);
        }
        return int(vbOK);
    });
    const auto restore = qScopeGuard([&] { platform::setMessageBoxHandler(previous); });
    QObject::connect(w->cAudioDataBurner1, &cAudioDataBurner::BurnStarted, w, [] { platform::askForWayOut(); });
    testing::internal::CaptureStderr();
    w->cmdConvert->click();
    const bool asked = QTest::qWaitFor([] { return platform::onWayOut(); }, 120000);
    QPointer<FrmDataBurner3> window(w);
    // Let go once the window has stopped the burn and waits for its end.
    QTimer::singleShot(0, [&image] { image.letGo(); });
    // A window the top closed before this one goes only once the top is
    // through with them all: the wait deletes nothing from under it.
    QPointer<QWidget> closedBefore = new QWidget;
    closedBefore->deleteLater();
    const bool closed = asked && w->close();
    EXPECT_TRUE(closedBefore) << "a deferred delete ran while the window waited for its burn";
    image.letGo();
    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
    ASSERT_TRUE(asked);
    EXPECT_TRUE(image.held()) << "the image never read the file";
    EXPECT_TRUE(closed);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->Unloaded());
    EXPECT_FALSE(window->Burning());
    EXPECT_EQ(window->lblCurrentTrack->text(), "Aborted.");
    EXPECT_TRUE(err.contains("Audio Data Burner: Aborted.")) << err.toStdString();
    EXPECT_FALSE(err.contains("Abort operation?")) << err.toStdString();
    EXPECT_EQ(prompts, QStringList({kBurnQuestion}));
    // Nothing new shows on the way out, a balloon neither.
    EXPECT_TRUE(main->balloons.isEmpty()) << main->balloons.join("|").toStdString();
    EXPECT_FALSE(QFileInfo::exists(target)) << "the cancelled disc is blank again";
    EXPECT_TRUE(QDir(discs).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w = nullptr;
    platform::forgetWayOut();
}

// The way out while a big file is copied: the copy stops at once as by
// Abort, the job ends "Aborted." without its burn question, and no copy stays.
TEST_F(DataBurnerWindowTest, TheWayOutDuringTheCopyStopsItAsAbortDoes)
{
    qputenv("KELVANE_DATA_WRITERS", (target + "=4G").toLocal8Bit()); // a disc the big file fits
    const QString small = fixtures::writeBytes(audio + "a_small.mp3", "abc");
    const QString big = audio + "b_big.wav";
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(1024) * 1024 * 1024));
    }
    open({whole(small), whole(big)});
    w->chkDoNotConvertSource->setChecked(true);
    testenv::ScriptedMessageBoxes boxes;

    // The copy of the big file holds after its first step until the way out
    // has been asked on the window's thread; it must stop soon after.
    Gate asked("the copy of the big file, held until the way out was asked");
    std::atomic<int> stepsOfBig{0}, stepsAfterWayOut{0};
    std::atomic<bool> wayOut{false};
    auto previous = FrmDataBurner3::setCopyStepWatch([&](qint64, qint64 size) {
        if (size != QFileInfo(big).size())
            return;
        if (wayOut)
            ++stepsAfterWayOut;
        if (++stepsOfBig == 1) {
            QMetaObject::invokeMethod(w, [&] {
                platform::askForWayOut();
                wayOut = true;
                asked.open();
            });
            asked.hold();
        }
    });
    testing::internal::CaptureStderr();
    w->cmdConvert->click();
    const bool ended = QTest::qWaitFor([&] { return wayOut && w->cmdConvert->isEnabled(); }, 120000);
    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
    asked.open();
    FrmDataBurner3::setCopyStepWatch(previous);

    ASSERT_TRUE(ended);
    EXPECT_FALSE(asked.timedOut()) << "the way out was not asked while the copy was held";
    // The way out stops the copy once the window's wait has been left, a few
    // steps on at most; the whole file is 128 steps of 8 MB.
    EXPECT_LT(stepsAfterWayOut, 64) << "the copy went on after the way out";
    EXPECT_TRUE(boxes.prompts().isEmpty());
    EXPECT_FALSE(err.contains(kBurnQuestion.trimmed())) << err.toStdString();
    EXPECT_TRUE(err.contains("Audio Data Burner: Aborted.")) << err.toStdString();
    EXPECT_EQ(log().last(), "Aborted.");
    EXPECT_EQ(w->lblCurrentTrack->text(), "Aborted.");
    EXPECT_TRUE(QDir(temp()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target));
    platform::forgetWayOut();
}

// A copy stuck in a read that never returns (a source on a share that
// stopped answering, which never sees its stop), then the way out, or
// Abort: neither waits for it past its bound; the copy is left where it is,
// the job ends "Aborted." without its burn question, the window answering,
// and nothing of the copy is put in place or stays.
TEST_F(DataBurnerWindowTest, AbortAndTheWayOutLeaveACopyStuckInARead)
{
    qputenv("KELVANE_DATA_WRITERS", (target + "=4G").toLocal8Bit()); // a disc the file fits
    const QString stuck = audio + "stuck.wav";
    {
        QFile f(stuck);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(64) * 1024 * 1024));
    }
    const struct {
        const char* what;
        bool wayOut;
    } cases[] = {{"the way out", true}, {"Abort", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        main.reset(); // a grid of its own: one row
        main = std::make_unique<tftest::FakeMain>(&services);
        open({whole(stuck)});
        w->chkDoNotConvertSource->setChecked(true);
        testenv::ScriptedMessageBoxes boxes;
        boxes.answer(vbYes); // "Abort operation?"

        // Held after its first step, standing for the read after it, until
        // the test lets it go; what the copy's thread holds outlives the
        // test's wait.
        struct Stuck {
            Gate gate{"the copy stuck in a read"};
            std::atomic<bool> in{false}, out{false};
        };
        const auto held = std::make_shared<Stuck>();
        const bool wayOut = c.wayOut;
        auto previous = FrmDataBurner3::setCopyStepWatch(
            [held, wayOut, window = QPointer<FrmDataBurner3>(w)](qint64, qint64) {
                if (held->in.exchange(true))
                    return;
                QMetaObject::invokeMethod(window, [wayOut, window] {
                    if (wayOut)
                        platform::askForWayOut();
                    else if (window)
                        window->cmdAbort->click();
                });
                held->gate.hold();
                held->out = true;
            });
        const auto restore = qScopeGuard([&] {
            held->gate.open();
            FrmDataBurner3::setCopyStepWatch(previous);
            platform::forgetWayOut();
        });
        // The window answers while it waits for the stopped copy.
        int turns = 0;
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
        turn.start(10);
        testing::internal::CaptureStderr();
        w->cmdConvert->click();
        const bool stillStuck = !held->out;
        const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
        turn.stop();

        ASSERT_TRUE(held->in) << "the copy never began";
        EXPECT_EQ(platform::onWayOut(), c.wayOut);
        EXPECT_TRUE(stillStuck) << "the copy stuck in a read was waited for";
        EXPECT_TRUE(w->cmdConvert->isEnabled());
        if (!c.wayOut)
            EXPECT_GT(turns, 10) << "the window did not answer while Abort waited for the copy";
        EXPECT_EQ(boxes.prompts().size(), c.wayOut ? 0 : 1) << boxes.prompts().join("|").toStdString();
        EXPECT_FALSE(err.contains(kBurnQuestion.trimmed())) << err.toStdString();
        if (c.wayOut)
            EXPECT_TRUE(err.contains("Audio Data Burner: Aborted.")) << err.toStdString();
        EXPECT_EQ(log().last(), "Aborted.");
        EXPECT_TRUE(QDir(temp()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(target));

        // Its read back, the copy sees it was stopped and puts nothing in place.
        held->gate.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return held->out.load(); }, int(testenv::kGateDeadline.count())));
        EXPECT_FALSE(held->gate.timedOut());
        EXPECT_FALSE(QFileInfo::exists(temp() + "stuck.wav"));
        platform::forgetWayOut();
        w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        w = nullptr;
    }
}

// The end of a good burn erases the temporary files on another thread: the
// window's events run meanwhile, Burn and Exit stay off and the window stays
// open until the files are gone, then the job says "Done.".
TEST_F(DataBurnerWindowTest, TheTempFilesAreErasedAtTheEndWithTheWindowAnswering)
{
    const QString a = fixtures::writeBytes(audio + "a.mp3", QByteArray(300000, 'a'));
    const QString b = fixtures::writeBytes(audio + "b.mp3", QByteArray(5000, 'b'));
    open({whole(a), whole(b)});
    w->chkDoNotConvertSource->setChecked(true);
    ASSERT_TRUE(w->chkEraseTempfiles->isChecked());
    testenv::ScriptedMessageBoxes boxes;
    boxes.answer(vbOK);

    std::atomic<int> erases{0};
    std::atomic<bool> held{false};
    struct Seen {
        bool ran = false, burnEnabled = true, exitEnabled = true, closed = true;
        QStringList files, log;
    } whileHeld;
    Gate seen("the erase at the end of the job, held until the window's thread looked");
    auto previous = FrmDataBurner3::setTempEraseWatch([&] {
        if (++erases != 2)
            return; // the erase at the start of the job
        held = true;
        // Posted to the window's thread, which runs it only while it answers.
        QMetaObject::invokeMethod(
            w,
            [&] {
                if (seen.timedOut())
                    return; // too late: the erase is no longer held
                whileHeld.ran = true;
                whileHeld.burnEnabled = w->cmdConvert->isEnabled();
                whileHeld.exitEnabled = w->cmdExit->isEnabled();
                whileHeld.files = attest::filesIn(temp());
                whileHeld.log = log();
                whileHeld.closed = w->close();
                seen.open();
            },
            Qt::QueuedConnection);
        seen.hold();
    });
    run();
    seen.open();
    FrmDataBurner3::setTempEraseWatch(previous);

    ASSERT_TRUE(held) << "the temporary files were not erased at the end";
    ASSERT_FALSE(seen.timedOut()) << "the window's thread did not run while the erase was held";
    ASSERT_TRUE(whileHeld.ran);
    ASSERT_FALSE(whileHeld.closed) << "the window closed while its files were erased";
    EXPECT_EQ(whileHeld.files, QStringList({"a.mp3", "b.mp3"}));
    EXPECT_EQ(whileHeld.log.mid(whileHeld.log.size() - 2), QStringList({"Finished", "Erase temp files..."}));
    EXPECT_FALSE(whileHeld.burnEnabled);
    EXPECT_FALSE(whileHeld.exitEnabled);

    EXPECT_TRUE(g_frmDataBurner3Loaded());
    EXPECT_TRUE(QDir(temp()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(log().mid(log().size() - 3), QStringList({"Finished", "Erase temp files...", "Done."}));
    EXPECT_EQ(w->lblCurrentTrack->text(), "Done.");
    EXPECT_EQ(w->windowTitle(), "Done.");
    EXPECT_TRUE(w->cmdExit->isEnabled());
    const IsoContents iso = ReadIsoImage(target);
    ASSERT_TRUE(iso.ok) << iso.error.toStdString();
    EXPECT_EQ(iso.rootFiles.value("a.mp3"), fixtures::readAll(a));
    EXPECT_EQ(iso.rootFiles.value("b.mp3"), fixtures::readAll(b));
}

// A file of the layout removed or cut short while the burn reads it: the
// burn fails naming it and the disc is blank.
TEST_F(DataBurnerWindowTest, AFileThatChangesDuringTheBurnFailsItAndLeavesTheDiscBlank)
{
    const struct {
        int engine;
        bool remove;
    } cases[] = {{0, true}, {0, false}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.engine) + (c.remove ? " removed" : " truncated"));
        const QString big = audio + "a_big.wav", victim = audio + "z_victim.mp3";
        fixtures::writeBytes(victim, QByteArray(100000, 'v'));
        {
            QFile f(big);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.resize(qint64(64) * 1024 * 1024));
        }
        open({whole(big), whole(victim)});
        w->cmbEngine->setCurrentIndex(c.engine);
        w->cboDrv->setCurrentIndex(w->cboDrv->findText(c.engine == 0 ? "Z: stdio:" + target : "Z: - stdio:" + target));
        w->chkDoNotConvertSource->setChecked(true);
        testenv::ScriptedMessageBoxes boxes;
        boxes.answer(vbOK);
        const QString copied = w->GetTempFolder() + "z_victim.mp3";
        bool erased = true;
        auto change = [&] {
            if (c.remove) {
                QFile::remove(copied);
            } else {
                QFile f(copied);
                f.open(QIODevice::ReadWrite);
                f.resize(10);
            }
            // The link cannot empty the folder under the running burn.
            boxes.answer(vbOK);
            w->lblErasetempfilesnow->click();
            erased = attest::filesIn(w->GetTempFolder()).isEmpty();
        };
        QMetaObject::Connection conn =
            c.engine == 0 ? QObject::connect(w->cAudioDataBurner1, &cAudioDataBurner::BurnStarted, w, change)
                          : QObject::connect(w->cBurner1, &cBurner::StartBurning, w, change);
        run();
        QObject::disconnect(conn);
        EXPECT_FALSE(erased);
        EXPECT_EQ(boxes.prompts().last(), "The temporary files are in use until the job ends.");
        const QString lastLine = log().last();
        EXPECT_TRUE(lastLine.contains(copied) && lastLine.contains(c.remove ? "removed" : "changed"))
            << lastLine.toStdString();
        EXPECT_FALSE(log().contains("Done."));
        EXPECT_FALSE(QFileInfo::exists(target)) << "the disc is blank";
        EXPECT_TRUE(QDir(discs).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no partial image beside it";
        w->close();
        main->cGrid1->ClearRows();
    }
}

TEST_F(DataBurnerWindowTest, ACopyOnlyDiscLargerThanACdIsRefusedBeforeAnythingIsWritten)
{
    QStringList sources;
    for (const char* name : {"one.wav", "two.wav"}) {
        QFile f(audio + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(423) * 1000 * 1000));
        sources << f.fileName();
    }
    for (int engine : {0, 1}) {
        open({whole(sources[0]), whole(sources[1])});
        w->cmbEngine->setCurrentIndex(engine);
        w->chkDoNotConvertSource->setChecked(true);
        testenv::ScriptedMessageBoxes boxes;
        run();
        ASSERT_EQ(boxes.prompts().size(), 1u) << engine;
        EXPECT_EQ(boxes.prompts()[0], "The files need 808 MB, more than the 703 MB the disc holds.");
        EXPECT_EQ(log().last(), "Aborted.");
        EXPECT_TRUE(attest::filesIn(temp()).isEmpty()) << "nothing copied";
        EXPECT_FALSE(QFileInfo::exists(target));
        w->close();
        main->cGrid1->ClearRows();
    }
}

// Converted files are only known once converted: they are measured before the question.
TEST_F(DataBurnerWindowTest, ConvertedFilesTooBigForTheDiscAreRefusedBeforeTheBurnQuestion)
{
    qputenv("KELVANE_DATA_WRITERS", (target + "=1M").toLocal8Bit());
    const QString a = fixtures::writeToneWav(audio + "alpha.wav", 1.0);
    open({whole(a)});
    testenv::ScriptedMessageBoxes boxes;
    run();
    EXPECT_EQ(boxes.prompts(), QStringList({"The files need 2 MB, more than the 1 MB the disc holds."}));
    EXPECT_EQ(log().mid(log().size() - 2),
              QStringList({"The files need 2 MB, more than the 1 MB the disc holds.", "Aborted."}));
    EXPECT_EQ(w->lblCurrentTrack->text(), "Aborted.");
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(DataBurnerWindowTest, OpeningTheToolClearsWhatABurnThatNeverEndedLeft)
{
    QDir().mkpath(testenv::programDir() + "/datacdtmp");
    fixtures::writeBytes(testenv::programDir() + "/datacdtmp/left.mp3", "x");
    const QString part = discs + ".disc.iso.burning";
    fixtures::writeBytes(part, QByteArray(4096, 'p'));
    open({});
    EXPECT_TRUE(attest::filesIn(temp()).isEmpty());
    // The writer's file is cleared on the writer's own thread, before the
    // window's look at the writer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->lblCDStatus->text() == "Ready."; }, 60000))
        << w->lblCDStatus->text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_FALSE(QFileInfo::exists(target));
}

// The engine is read from the store at the window's load, and stored at its
// close only when the user changed it: a choice left alone leaves the store
// as it was, nothing stored included, whatever the box shows of it.
TEST_F(DataBurnerWindowTest, TheEngineChoiceIsStoredAndRestoredAndItsControlsFollowIt)
{
    const std::optional<QString> none;
    struct Case {
        std::optional<QString> stored;
        int index;
        bool fileSystems;
        int chosen; // the user's choice before the close, -2 for none
        std::optional<QString> storedAfter;
    } cases[] = {
        {QStringLiteral("1"), 1, true, -2, QStringLiteral("1")},
        {QStringLiteral("0"), 0, false, -2, QStringLiteral("0")},
        {QStringLiteral("abc"), 0, false, -2, QStringLiteral("abc")},
        {QStringLiteral("7"), -1, true, -2, QStringLiteral("7")},
        {none, 0, false, -2, none},
        {none, 0, false, 1, QStringLiteral("1")},
        {QStringLiteral("1"), 1, true, 0, QStringLiteral("0")},
        {QStringLiteral("abc"), 0, false, 1, QStringLiteral("1")},
    };
    const QString key = platform::userSettingsKey(g_sAppName, "BurnerEngine");
    const auto stored = [&] { return platform::SettingsStore::value(platform::Hive::CurrentUser, key, "cmbEngine"); };
    for (const Case& c : cases) {
        const std::string what = c.stored.value_or("(nothing)").toStdString() + " then " + std::to_string(c.chosen);
        SCOPED_TRACE(what);
        if (c.stored)
            SaveSetting(g_sAppName, "BurnerEngine", "cmbEngine", *c.stored);
        else
            platform::SettingsStore::deleteValue(platform::Hive::CurrentUser, key, "cmbEngine");
        w = g_frmDataBurner3();
        EXPECT_EQ(w->cmbEngine->currentIndex(), c.index);
        EXPECT_EQ(!w->chkISO->isHidden(), c.fileSystems);
        EXPECT_EQ(w->cboFileName->currentIndex(), 0);
        // The first engine lists the speeds; a stdio writer reports none, so
        // "Max." alone stands, the fastest.
        if (c.index == 0) {
            EXPECT_EQ(w->cboSpeed->count(), 1);
            EXPECT_EQ(w->cboSpeed->currentText(), "Max.");
            EXPECT_EQ(w->cboSpeed->currentData().toInt(), 65535);
        }
        if (c.chosen != -2)
            w->cmbEngine->setCurrentIndex(c.chosen);
        EXPECT_EQ(stored(), c.stored) << "stored before the close";
        w->close();
        EXPECT_EQ(stored().value_or("(nothing)").toStdString(), c.storedAfter.value_or("(nothing)").toStdString());
    }
    w = nullptr;
}

// A writer whose disc lies on a share that stopped answering a look at it:
// the window opens at once, the writer's look held, says so, then that the
// drive does not answer; meanwhile it takes another drive, its Burn on the
// silent drive ends at once naming it, with nothing copied, and it closes.
TEST_F(DataBurnerWindowTest, AWriterThatDoesNotAnswerLeavesTheWindowOpenAndAnswering)
{
    StallingShare share;
    if (!share.ok())
        GTEST_SKIP() << share.why().toStdString();
    drivework::SetAnswerBoundMs(1000);
    const QString silentName = "stall-stat-disc.iso";
    const QString silent = share.mount() + silentName;
    qputenv("KELVANE_DATA_WRITERS", (silent + ":" + target).toLocal8Bit());
    const QString a = fixtures::writeBytes(audio + "a.mp3", "abc");
    main->addRow(true, whole(a));
    testenv::ScriptedMessageBoxes boxes;

    w = g_frmDataBurner3();
    ASSERT_TRUE(g_frmDataBurner3Loaded());
    CopyGridRows(main->cGrid1, w->cGrid1, true);
    w->chkDoNotConvertSource->setChecked(true);
    ASSERT_EQ(w->cboDrv->currentText(), "Z: stdio:" + silent);
    EXPECT_EQ(w->lblCDStatus->text(), "Looking at the drive...");
    EXPECT_EQ(w->cboSpeed->currentText(), "Max.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return share.held("stat", silentName); }, 60000))
        << "the look never reached the share";
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->lblCDStatus->text() != "Looking at the drive..."; }, 60000));
    EXPECT_EQ(w->lblCDStatus->text(), "The drive does not answer.");

    // Another drive is looked at while the silent one is held.
    w->cboDrv->setCurrentIndex(w->cboDrv->findText("Y: stdio:" + target));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->lblCDStatus->text() != "Looking at the drive..."; }, 60000));
    EXPECT_EQ(w->lblCDStatus->text(), "Ready.");

    // Back on the silent one, Burn asks nothing of it that it already waited for.
    w->cboDrv->setCurrentIndex(0);
    run();
    EXPECT_EQ(boxes.prompts(), QStringList({"The CD drive 'Z:' does not answer."}));
    EXPECT_EQ(log(), QStringList({"Preparing to burn: 1 tracks.", "The CD drive 'Z:' is not ready.",
                                  "The drive does not answer.", "Aborted."}));
    EXPECT_TRUE(attest::filesIn(temp()).isEmpty()) << "nothing copied";
    EXPECT_FALSE(QFileInfo::exists(target));

    EXPECT_TRUE(w->close());
    EXPECT_FALSE(g_frmDataBurner3Loaded());
    w = nullptr;
}

// Copy-only measures its sources before anything is copied: a source whose
// look never answers is named as a file that could not be read and the burn
// does not start, the window painting meanwhile; one whose look fails is only
// no file, its row's copy failing as before.
TEST_F(DataBurnerWindowTest, ACopyOnlySourceThatDoesNotAnswerStopsTheBurnBeforeAnythingIsCopied)
{
    StallingShare share;
    if (!share.ok())
        GTEST_SKIP() << share.why().toStdString();
    fixtures::writeBytes(share.backing() + "fail-b.mp3", "bbb");
    const QString a = fixtures::writeBytes(audio + "a.mp3", "abc");
    const struct {
        const char* name;
        bool answers;
    } cases[] = {{"fail-b.mp3", true}, {"stall-stat-b.mp3", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(target);
        const QString b = share.mount() + c.name;
        open({whole(a), whole(b)});
        w->chkDoNotConvertSource->setChecked(true);
        testenv::ScriptedMessageBoxes boxes;
        boxes.answer(vbOK);
        int turns = 0;
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
        turn.start(10);
        run();
        turn.stop();
        const QStringList lines = log();
        if (!c.answers) {
            const QString said = "The file could not be read:\r\n" + b + "\r\nIt does not answer.";
            EXPECT_EQ(boxes.prompts(), QStringList({said}));
            EXPECT_EQ(lines, QStringList({"Preparing to burn: 2 tracks.",
                                          "Error: " + said.simplified() + "(" +
                                              QString::number(kvaudio::ErrSourceUnreadable) + ")",
                                          "Aborted."}));
            EXPECT_TRUE(share.held("stat", c.name));
            EXPECT_GT(turns, 10) << "the window did not paint while the source was looked at";
            EXPECT_TRUE(attest::filesIn(temp()).isEmpty()) << "nothing copied";
            EXPECT_FALSE(QFileInfo::exists(target));
        } else {
            EXPECT_TRUE(lines.contains("Finished")) << lines.join("\n").toStdString();
            const IsoContents iso = ReadIsoImage(target);
            ASSERT_TRUE(iso.ok) << iso.error.toStdString();
            EXPECT_EQ(iso.rootFiles.keys(), QStringList({"a.mp3"}));
        }
        w->close();
        main->cGrid1->ClearRows();
    }
}

// A writer whose share stops answering as the disc is written to it: Abort,
// or the way out, lets the burn go within its bound, the window answering;
// the job ends "Aborted." and the writer takes no burn until the program
// ends, since the burn let go may still hold it.
TEST_F(DataBurnerWindowTest, ABurnStuckInAWriteIsLetGoAtAbortAndAtTheWayOut)
{
    StallingShare share;
    if (!share.ok())
        GTEST_SKIP() << share.why().toStdString();
    const QString a = fixtures::writeBytes(audio + "a.mp3", "abc");
    const struct {
        const char* what;
        bool wayOut;
    } cases[] = {{"Abort", false}, {"the way out", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A writer of its own: the one whose burn was let go takes no other.
        const QString name = QStringLiteral("stall-write-%1.iso").arg(c.wayOut ? "out" : "abort");
        const QString written = "." + name + ".burning";
        target = share.mount() + name;
        qputenv("KELVANE_DATA_WRITERS", target.toLocal8Bit());
        main.reset(); // a grid of its own: one row
        main = std::make_unique<tftest::FakeMain>(&services);
        open({whole(a)});
        w->chkDoNotConvertSource->setChecked(true);
        testenv::ScriptedMessageBoxes boxes;
        boxes.answer(vbOK);  // "Burn CD?"
        boxes.answer(vbYes); // "Abort operation?"
        QTimer stop;
        QObject::connect(&stop, &QTimer::timeout, w, [&] {
            if (!share.held("write", written))
                return;
            stop.stop();
            if (c.wayOut)
                platform::askForWayOut();
            else
                w->cmdAbort->click();
        });
        stop.start(20);
        int turns = 0;
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
        turn.start(10);
        testing::internal::CaptureStderr();
        w->cmdConvert->click();
        if (c.wayOut) {
            ASSERT_TRUE(QTest::qWaitFor([] { return platform::onWayOut(); }, 60000));
            // The top of the program closes the window, its burn stopped first.
            QPointer<FrmDataBurner3> window(w);
            EXPECT_TRUE(w->close());
            const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
            ASSERT_TRUE(window);
            EXPECT_TRUE(window->Unloaded());
            EXPECT_FALSE(window->Burning());
            EXPECT_TRUE(err.contains("Audio Data Burner: Aborted.")) << err.toStdString();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            w = nullptr;
            platform::forgetWayOut();
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return w->cmdConvert->isEnabled() && !w->Burning(); }, 60000));
            testing::internal::GetCapturedStderr();
            turn.stop();
            EXPECT_GT(turns, 10) << "the window did not answer while the burn was stopping";
            EXPECT_EQ(log().last(), "Aborted.");
            EXPECT_EQ(w->lblCurrentTrack->text(), "Aborted.");

            boxes.clear();
            run();
            EXPECT_EQ(boxes.prompts(), QStringList({"The last burn did not stop; the disc's state is not known."}));
            w->close();
        }
        EXPECT_TRUE(share.held("write", written)) << "the burn never wrote to the share";
    }
}

} // namespace
