// The CD duplicator from an image drive to an image writer: the source check
// and its poll, a whole copy read back track for track, and the ends of a
// job that does not write a disc.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "cdtools/frmAudioCDDuplicator.h"
#include "components/disc/CdWriters.h"
#include "components/disc/DriveWork.h"
#include "components/disc/cAudioBurner.h"
#include "components/disc/cAudioCDRipper.h"
#include "components/audio/AudioJobRunner.h"
#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "components/controls/cTabControl.h"
#include "lists/ItemRow.h"
#include "platform/ProgramDir.h"
#include "platform/WayOut.h"
#include "tests/cdtools/PowerOffFixture.h"
#include "tests/components/disc/BurnFixture.h"
#include "tests/components/disc/CdImageFixture.h"
#include "tests/components/disc/HeldGate.h"
#include "tests/lists/StallingShare.h"
#include "tests/support/TestEnv.h"
#include "tests/toolframe/ToolFrameTestSupport.h"

namespace {

QStringList logMessages(const QPlainTextEdit* log)
{
    QStringList out;
    for (QString line : log->toPlainText().split('\n', Qt::SkipEmptyParts)) {
        line.remove('\r');
        int colon = -1;
        for (int i = 0; i < 3; ++i)
            colon = line.indexOf(':', colon + 1);
        out << line.mid(colon + 1);
    }
    return out;
}

class DuplicatorWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drivework::ForgetUnsettled(); // a burn an earlier test let go
        testenv::installMachineKeys();
        root = testenv::tempRoot() + "/dup/";
        QDir(root).removeRecursively();
        QDir().mkpath(root + "src");
        QDir().mkpath(root + "disc");
        temp = AppPath() + "/duptmp/";
        QDir(temp).removeRecursively();
        source = cdimage::writeImage(root + "src", "album", {{380}, {450}, {400}}, 7);
        cue = root + "disc/copy.cue";
        qputenv("KELVANE_CD_IMAGES", source.cue.toLocal8Bit());
        qputenv("KELVANE_CD_WRITERS", cue.toLocal8Bit());
        main = std::make_unique<tftest::FakeMain>(&services);
    }
    void TearDown() override
    {
        if (g_frmAudioCDDuplicatorLoaded() && !w->JobRunning())
            w->close();
        qunsetenv("KELVANE_CD_IMAGES");
        qunsetenv("KELVANE_CD_WRITERS");
    }

    FrmAudioCDDuplicator* open()
    {
        w = g_frmAudioCDDuplicator();
        // The image drive comes after any real drive.
        w->cboDevices->setCurrentIndex(w->cboDevices->count() - 1);
        for (QCheckBox* box : {w->chkPlaySound, w->chkNoticeApp, w->chkOpenCDdrive})
            box->setChecked(false);
        w->chkTurnOffComputer->setChecked(true);
        services.cancelTurnOffWhenShown();
        return w;
    }
    bool turnedOff() const { return !services.events.filter("turnoff").isEmpty(); }
    QStringList tempFiles() const { return QDir(temp).entryList(QDir::Files | QDir::Hidden); }

    tftest::ServiceLog services;
    std::unique_ptr<tftest::FakeMain> main;
    testenv::ScriptedMessageBoxes boxes;
    FrmAudioCDDuplicator* w = nullptr;
    QString root, temp, cue;
    cdimage::Image source;
};

TEST_F(DuplicatorWindowTest, CopiesEveryTrackBitForBitAndEmptiesItsTemporaryFolder)
{
    open();
    EXPECT_EQ(w->lblCDStatus->text(), "OK: 3 CDA tracks");
    EXPECT_EQ(w->lblFilesToConvert->text(), "OK: 3 CDA tracks");
    ASSERT_EQ(w->cGrid1->RowCount(), 3);
    EXPECT_EQ(w->cGrid1->CellText(1, w->cGrid1->ColumnIndex(COL_ITEM_NAME)), "Track01.cda");
    EXPECT_TRUE(w->cGrid1->CellText(3, w->cGrid1->ColumnIndex(COL_FILE)).endsWith("/Track03.cda"));
    EXPECT_TRUE(w->cmdConvert->isEnabled());
    EXPECT_EQ(w->cboSpeed->currentText(), "Max.");

    QStringList logAtFinish;
    QObject::connect(w->cAudioBurner1, &cAudioBurner::BurnFinished, w,
                     [&] { logAtFinish = logMessages(w->txtLog); });
    QPointer<FrmAudioCDDuplicator> guard(w);
    w->cmdConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || guard->Unloaded(); }, 60000));

    ASSERT_GE(logAtFinish.size(), 4);
    EXPECT_EQ(logAtFinish.mid(0, 2), QStringList({"Preparing to copy: 3 tracks.", "Destination format: PCM WAV 44100 16 Stereo."}));
    EXPECT_EQ(logAtFinish.filter("Start to rip: ").size(), 3);
    EXPECT_EQ(logAtFinish[2], "Start to rip: Track01.cda...");
    EXPECT_EQ(logAtFinish.last(), "Finished.");
    EXPECT_EQ(boxes.prompts(), QStringList{"Done." + QString(19, ' ')});
    EXPECT_TRUE(turnedOff());

    const burnfixture::ReadBack rb = burnfixture::readImage(cue);
    ASSERT_TRUE(rb.ok) << rb.why.toStdString();
    ASSERT_EQ(rb.tracks.size(), 3u);
    for (int t = 1; t <= 3; ++t)
        EXPECT_TRUE(rb.tracks[size_t(t - 1)] == source.track(t)) << "track " << t;
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(",").toStdString();
}

// Steady tones are where a drive read's overlap matching slipped into the
// next track: every track of the copy is the source's, sample for sample.
TEST_F(DuplicatorWindowTest, CopiesADiscOfSteadyTonesAndSilencesSampleExact)
{
    source = cdimage::writeToneImage(root + "src", "album", cdimage::steadyToneDisc());
    open();
    ASSERT_EQ(w->lblCDStatus->text(), "OK: 8 CDA tracks");
    QPointer<FrmAudioCDDuplicator> guard(w);
    w->cmdConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || guard->Unloaded(); }, 120000));

    const burnfixture::ReadBack rb = burnfixture::readImage(cue);
    ASSERT_TRUE(rb.ok) << rb.why.toStdString();
    ASSERT_EQ(rb.tracks.size(), 8u);
    for (int t = 1; t <= 8; ++t)
        EXPECT_EQ(cdimage::firstDifferingFrame(rb.tracks[size_t(t - 1)], source.track(t)), -1) << "track " << t;
}

// The disc's tracks come with their lengths, and the rip shows the time it
// still needs from them.
TEST_F(DuplicatorWindowTest, TheTimeLeftFollowsTheRipOfTheDiscsTracks)
{
    open();
    ASSERT_EQ(w->cGrid1->RowCount(), 3);
    QStringList times;
    for (int row = 1; row <= 3; ++row)
        times << w->cGrid1->CellText(row, w->cGrid1->ColumnIndex(COL_TIME));
    EXPECT_EQ(times, QStringList({"00:00:05", "00:00:06", "00:00:05"}));
    EXPECT_FALSE(w->lblTimeLeft->isHidden());
    EXPECT_EQ(w->lblTimeLeft->text(), "Time Left: 00:00:00");

    long total = -1;
    QString shown;
    QObject::connect(w->cAudioCDRipper1, &cAudioCDRipper::JobProgress, w, [&](int percent) {
        if (!shown.isEmpty() || percent < 20)
            return;
        total = w->g_ltmrItemSecsTotal;
        w->Timer1_Timer();
        shown = w->lblTimeLeft->text();
    });
    QPointer<FrmAudioCDDuplicator> guard(w);
    w->cmdConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || guard->Unloaded(); }, 60000));
    EXPECT_EQ(total, 16);
    EXPECT_TRUE(shown.startsWith("Time Left: 00:00:")) << shown.toStdString();
    EXPECT_NE(shown, "Time Left: 00:00:00");
}

// A source image that is there but refused says why, and nothing is copied.
TEST_F(DuplicatorWindowTest, ARefusedSourceImageSaysWhy)
{
    struct Case {
        const char* what;
        std::function<QString()> write; // the image refused, and why
    } cases[] = {
        {"cue over 1 MB",
         [&] {
             cdimage::padCuePastOneMegabyte(source.cue);
             return "The cue sheet " + source.cue + " is too large (over 1 MB).";
         }},
        {"bin missing", [&] { return cdimage::writeBadCue(source.cue, cdimage::BadCue::MissingBin); }},
        {"track without a start", [&] { return cdimage::writeBadCue(source.cue, cdimage::BadCue::TrackWithoutStart); }},
        {"bin of 0 bytes", [&] { return cdimage::writeBadCue(source.cue, cdimage::BadCue::EmptyBin); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString reason = c.write();
        open();
        EXPECT_EQ(w->lblCDStatus->text().toStdString(), reason.toStdString());
        EXPECT_EQ(w->lblCDStatus->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        EXPECT_FALSE(w->cmdConvert->isEnabled());
        EXPECT_EQ(w->cGrid1->RowCount(), 0);
        w->close();
        ASSERT_FALSE(g_frmAudioCDDuplicatorLoaded());
    }
    EXPECT_TRUE(boxes.prompts().isEmpty());
}

TEST_F(DuplicatorWindowTest, ADiscOfDataTracksOnlyIsNotAnAudioCd)
{
    cdimage::writeImage(root + "src", "album", {{300, false}}, 9);
    open();
    EXPECT_EQ(w->lblCDStatus->text(), "'Z:\\' is not an Audio CD.");
    EXPECT_EQ(w->lblFilesToConvert->text(), w->lblCDStatus->text());
    EXPECT_EQ(w->lblCDStatus->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(w->cGrid1->RowCount(), 0);
    EXPECT_FALSE(w->cmdConvert->isEnabled());
}

TEST_F(DuplicatorWindowTest, TheSourcePollFollowsTheDisc)
{
    open();
    ASSERT_TRUE(w->cmdConvert->isEnabled());
    ASSERT_TRUE(QFile::remove(source.cue));
    // One poll (three seconds) at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->cmdConvert->isEnabled(); }, 3600));
    EXPECT_EQ(w->cGrid1->RowCount(), 0);
    EXPECT_TRUE(w->lblCDStatus->text().endsWith("\\' is not an Audio CD.")) << w->lblCDStatus->text().toStdString();
    EXPECT_EQ(w->lblCDStatus->palette().color(QPalette::WindowText), QColor(255, 0, 0));

    // Abort asks nothing while no job runs, and the window closes normally.
    w->cmdAbort->click();
    EXPECT_TRUE(boxes.prompts().isEmpty());
    QPointer<FrmAudioCDDuplicator> guard(w);
    w->cmdExit->click();
    EXPECT_TRUE(!guard || guard->Unloaded());
}

// The source poll reads the disc on a worker: while the read is held the
// window goes on (a timer fires, a click is handled) and shows the disc it
// listed; the new disc shows once it is read.
TEST_F(DuplicatorWindowTest, TheSourcePollReadsTheDiscOffTheWindowsThread)
{
    open();
    w->show();
    ASSERT_EQ(w->cGrid1->RowCount(), 3);
    w->tmrState->stop();
    cdimage::writeImage(root + "src", "album", {{300}, {200}}, 8);
    HeldDiscRead held(source.cue);
    bool checked = false;
    QTimer whileHeld;
    QObject::connect(&whileHeld, &QTimer::timeout, [&] {
        if (checked || held.held() == 0)
            return;
        checked = true;
        // The poll's read changes nothing the user sees until the disc is read.
        EXPECT_EQ(w->lblCDStatus->text(), "OK: 3 CDA tracks");
        EXPECT_EQ(w->cGrid1->RowCount(), 3);
        // The Log tab clicked: its page shows.
        QTabBar* tabs = w->cTabControl1->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(w->cTabControl1->TabIndexForKey("Log") - 1).center());
        EXPECT_TRUE(w->TabLog->isVisible()) << "the window took no click";
        held.letGo();
    });
    whileHeld.start(1);

    w->tmrState_Timer();

    whileHeld.stop();
    EXPECT_TRUE(checked) << "no read was held off the window's thread";
    EXPECT_EQ(held.readsOnWindowThread(), 0);
    EXPECT_EQ(w->lblCDStatus->text(), "OK: 2 CDA tracks");
    EXPECT_EQ(w->cGrid1->RowCount(), 2);
    EXPECT_TRUE(w->cmdConvert->isEnabled());
}

// A poll that comes while the source is still read (here a read the user's
// choice started) starts no second read, so a drive slower than the poll
// still gets its tracks listed. And a poll's own read leaves the listing as
// it is until the disc is read: nothing blinks at each poll.
TEST_F(DuplicatorWindowTest, PollsDuringASlowReadStartNoOtherAndNothingBlinks)
{
    open();
    w->show();
    ASSERT_EQ(w->cGrid1->RowCount(), 3);
    ASSERT_EQ(w->lblCDStatus->text(), "OK: 3 CDA tracks");
    w->tmrState->setInterval(20);
    int polls = 0;
    QObject::connect(w->tmrState, &QTimer::timeout, w, [&] { ++polls; });
    // Every look of the source listing, as often as the window can paint.
    QStringList looks;
    auto lookNow = [&] {
        const QString look = QString::number(w->cGrid1->RowCount()) + " | " + w->lblCDStatus->text() + " | " +
                             w->lblFilesToConvert->text() + (w->cmdConvert->isEnabled() ? " | on" : " | off");
        if (looks.isEmpty() || looks.last() != look)
            looks << look;
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, lookNow);
    // The reads wait in the window's own loop: the test acts from a timer.
    QTimer driver;
    std::function<void()> step;
    QObject::connect(&driver, &QTimer::timeout, [&] { step(); });

    {
        SCOPED_TRACE("a read under way");
        cdimage::writeImage(root + "src", "album", {{300}, {200}}, 8);
        HeldDiscRead held(source.cue);
        int pollsAtRead = -1;
        int readsWhileHeld = -1;
        step = [&] {
            if (readsWhileHeld >= 0 || held.held() == 0)
                return;
            if (pollsAtRead < 0)
                pollsAtRead = polls;
            if (polls < pollsAtRead + 5)
                return;
            readsWhileHeld = held.held();
            held.letGo();
        };
        driver.start(1);
        w->cboDevices_Click();
        driver.stop();
        EXPECT_EQ(readsWhileHeld, 1) << "a poll started a read while one was under way";
        EXPECT_EQ(w->lblCDStatus->text(), "OK: 2 CDA tracks");
        EXPECT_EQ(w->cGrid1->RowCount(), 2);
        EXPECT_TRUE(w->cmdConvert->isEnabled());
    }
    {
        SCOPED_TRACE("a poll's read");
        cdimage::writeImage(root + "src", "album", {{300}, {200}, {250}}, 9);
        HeldDiscRead held(source.cue);
        QElapsedTimer sinceHeld;
        step = [&] {
            if (held.held() == 0)
                return;
            if (!sinceHeld.isValid())
                sinceHeld.start();
            if (sinceHeld.elapsed() >= 100) {
                w->tmrState->stop();
                held.letGo();
            }
        };
        looks.clear();
        watch.start(1);
        driver.start(1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->cGrid1->RowCount() == 3 && !w->tmrState->isActive(); }, 10000))
            << "the new disc never showed";
        driver.stop();
        watch.stop();
        lookNow();
        EXPECT_TRUE(sinceHeld.isValid()) << "no poll read the disc";
        EXPECT_EQ(looks.join('\n').toStdString(), "2 | OK: 2 CDA tracks | OK: 2 CDA tracks | on\n"
                                                   "3 | OK: 3 CDA tracks | OK: 3 CDA tracks | on");
    }
}

// A click on Duplicate while a poll reads the disc starts the copy of the
// disc listed: the poll's read gives way.
TEST_F(DuplicatorWindowTest, DuplicateClickedWhileAPollReadsTheDiscStartsTheCopy)
{
    open();
    w->show();
    ASSERT_EQ(w->cGrid1->RowCount(), 3);
    w->tmrState->stop();
    HeldDiscRead held(source.cue);
    bool clicked = false, started = false;
    QTimer whileHeld;
    QObject::connect(&whileHeld, &QTimer::timeout, [&] {
        if (clicked || held.held() == 0)
            return;
        clicked = true;
        QTest::mouseClick(w->cmdConvert, Qt::LeftButton);
        started = w->JobRunning();
        held.letGo();
    });
    whileHeld.start(1);
    QPointer<FrmAudioCDDuplicator> guard(w);

    w->tmrState_Timer();

    whileHeld.stop();
    ASSERT_TRUE(clicked) << "no poll's read was held";
    ASSERT_TRUE(started) << "Duplicate did nothing while the poll read the disc";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || guard->Unloaded(); }, 60000));
    EXPECT_EQ(boxes.prompts(), QStringList{"Done." + QString(19, ' ')});
    const burnfixture::ReadBack rb = burnfixture::readImage(cue);
    ASSERT_TRUE(rb.ok) << rb.why.toStdString();
    ASSERT_EQ(rb.tracks.size(), 3u);
    for (int t = 1; t <= 3; ++t)
        EXPECT_TRUE(rb.tracks[size_t(t - 1)] == source.track(t)) << "track " << t;
}

// The source disc swapped while a track is read, or taken out between two
// tracks: what is left to read is not the listed disc's, so the job stops
// there with the reason. Nothing is burned, no "Done." is said, and the
// window stays with its log.
TEST_F(DuplicatorWindowTest, ADiscSwappedOrTakenOutDuringTheCopyStopsItAndNothingIsBurned)
{
    struct Case {
        const char* what;
        bool swap; // else taken out
        int code;
        QString reason, status;
    } cases[] = {
        {"swapped during track 3", true, cAudioCDRipper::ErrDiscChanged,
         "The disc in Z: is not the one its tracks were listed from.", "OK: 8 CDA tracks"},
        {"taken out before track 3", false, cAudioCDRipper::ErrNoDisc, "No disc image at " + source.cue + ".",
         "'Z:\\' is not an Audio CD."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        source = cdimage::writeImage(root + "src", "album", std::vector<cdimage::TrackSpec>(8, {cdimage::kSecond}), 31);
        QDir().mkpath(root + "other");
        const cdimage::Image other =
            cdimage::writeImage(root + "other", "album", std::vector<cdimage::TrackSpec>(8, {cdimage::kSecond}), 32);
        open();
        ASSERT_EQ(w->cGrid1->RowCount(), 8);
        std::atomic<int> starts{0};
        std::atomic<bool> changed{false};
        kvaudio::setJobStartHook([&] {
            if (++starts == 3 && !c.swap) {
                changed = true;
                QFile::remove(source.bin);
                QFile::remove(source.cue);
            }
        });
        kvaudio::setProgressHook([&](int, int, const std::atomic<bool>&) {
            if (starts.load() != 3 || !c.swap || changed.exchange(true))
                return;
            cdimage::moveImageOver(other, source);
        });
        auto noHooks = qScopeGuard([] {
            kvaudio::setJobStartHook({});
            kvaudio::setProgressHook({});
        });
        QPointer<FrmAudioCDDuplicator> guard(w);
        w->cmdConvert->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || guard->Unloaded() || !guard->JobRunning(); }, 60000));

        ASSERT_TRUE(changed.load());
        ASSERT_TRUE(guard && !guard->Unloaded()) << "the window closed";
        const QString error = "Error: " + c.reason + "(" + QString::number(c.code) + ")";
        const QStringList log = logMessages(w->txtLog);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.first(), "Preparing to copy: 8 tracks.");
        EXPECT_EQ(log.mid(log.size() - 2).join('\n').toStdString(),
                  ("Start to rip: Track03.cda...\n" + error).toStdString());
        EXPECT_EQ(log.filter("Start to rip: ").size(), 3);
        EXPECT_EQ(w->lblCurrentTrack->text(), error);
        EXPECT_EQ(w->windowTitle(), error);
        EXPECT_FALSE(QFileInfo::exists(cue)) << "a disc was burned";
        EXPECT_TRUE(boxes.prompts().isEmpty()) << boxes.prompts().join('|').toStdString();
        EXPECT_TRUE(main->balloons.filter("Done.").isEmpty());
        EXPECT_FALSE(turnedOff());
        // The window looks at its source again.
        EXPECT_EQ(w->lblCDStatus->text().toStdString(), c.status.toStdString());
        EXPECT_EQ(w->cmdConvert->isEnabled(), c.swap);
        EXPECT_TRUE(w->cmdExit->isEnabled());
        w->close();
        ASSERT_FALSE(g_frmAudioCDDuplicatorLoaded());
        boxes.clear();
    }
}

// A copy stopped by a disc swapped in leaves the tracks it read in the
// temporary folder. Duplicate then copies the disc now in the drive, whose
// second track is data: the copy holds that disc's two audio tracks and
// nothing of the first disc, and the first job's stop is not this one's.
TEST_F(DuplicatorWindowTest, ACopyAfterADiscSwapHoldsOnlyTheNewDiscsAudioTracks)
{
    source = cdimage::writeImage(root + "src", "album", std::vector<cdimage::TrackSpec>(3, {cdimage::kSecond}), 41);
    QDir().mkpath(root + "other");
    const cdimage::Image mixed = cdimage::writeImage(root + "other", "album", {{300}, {150, false}, {320}}, 42);
    open();
    ASSERT_EQ(w->cGrid1->RowCount(), 3);
    std::atomic<int> starts{0};
    std::atomic<bool> swapped{false};
    kvaudio::setJobStartHook([&] { ++starts; });
    kvaudio::setProgressHook([&](int, int, const std::atomic<bool>&) {
        if (starts.load() == 3 && !swapped.exchange(true))
            cdimage::moveImageOver(mixed, source);
    });
    auto noHooks = qScopeGuard([] {
        kvaudio::setJobStartHook({});
        kvaudio::setProgressHook({});
    });
    QPointer<FrmAudioCDDuplicator> guard(w);
    w->cmdConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || guard->Unloaded() || !guard->JobRunning(); }, 60000));
    ASSERT_TRUE(swapped.load());
    ASSERT_TRUE(guard && !guard->Unloaded()) << "the window closed";
    ASSERT_TRUE(w->lblCurrentTrack->text().startsWith("Error: The disc in Z: is not the one"))
        << w->lblCurrentTrack->text().toStdString();
    ASSERT_EQ(tempFiles(), QStringList({"1.wav", "2.wav"})) << "the first disc's tracks are not left as this test needs";
    ASSERT_EQ(w->lblCDStatus->text(), "OK: 3 CDA tracks");
    kvaudio::setJobStartHook({});
    kvaudio::setProgressHook({});

    w->cmdConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || guard->Unloaded() || !guard->JobRunning(); }, 60000));
    ASSERT_TRUE(!guard || guard->Unloaded()) << "the copy ended with: " << w->lblCurrentTrack->text().toStdString();
    EXPECT_EQ(boxes.prompts(), QStringList{"Done." + QString(19, ' ')});
    const burnfixture::ReadBack rb = burnfixture::readImage(cue);
    ASSERT_TRUE(rb.ok) << rb.why.toStdString();
    ASSERT_EQ(rb.tracks.size(), 2u);
    EXPECT_TRUE(rb.tracks[0] == mixed.track(1));
    EXPECT_TRUE(rb.tracks[1] == mixed.track(3));
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(",").toStdString();
}

// Tracks an aborted job read stay in the temporary folder; the next job
// finds it empty when it reads its first track.
TEST_F(DuplicatorWindowTest, AJobStartsFromAnEmptyTemporaryFolder)
{
    open();
    boxes.answer(vbYes);
    bool clicked = false;
    QObject::connect(w->cAudioCDRipper1, &cAudioCDRipper::JobProgress, w, [&](int) {
        if (!clicked && w->m_lCurrentRow == 2) {
            clicked = true;
            w->cmdAbort->click();
        }
    });
    w->cmdConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicked && !w->JobRunning(); }, 60000));
    ASSERT_EQ(w->lblCurrentTrack->text(), "Aborted.");
    ASSERT_EQ(tempFiles(), QStringList{"1.wav"});
    QObject::disconnect(w->cAudioCDRipper1, &cAudioCDRipper::JobProgress, w, nullptr);

    std::mutex mutex;
    std::optional<QStringList> atStart;
    kvaudio::setJobStartHook([&] {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!atStart)
            atStart = QDir(temp).entryList(QDir::Files | QDir::Hidden | QDir::System);
    });
    auto noHook = qScopeGuard([] { kvaudio::setJobStartHook({}); });
    boxes.clear();
    QPointer<FrmAudioCDDuplicator> guard(w);
    w->cmdConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || guard->Unloaded() || !guard->JobRunning(); }, 60000));
    ASSERT_TRUE(!guard || guard->Unloaded()) << "the copy ended with: " << w->lblCurrentTrack->text().toStdString();
    const std::lock_guard<std::mutex> lock(mutex);
    ASSERT_TRUE(atStart.has_value()) << "no track was read";
    EXPECT_TRUE(atStart->isEmpty()) << atStart->join(",").toStdString();
    EXPECT_EQ(burnfixture::readImage(cue).tracks.size(), 3u);
}

TEST_F(DuplicatorWindowTest, AUsedDiscCancelledOrAnAbortedBurnKeepsTheRippedTracks)
{
    // A used destination: the question comes, Cancel ends the job without "Done.".
    {
        QFile used(cue);
        ASSERT_TRUE(used.open(QIODevice::WriteOnly));
    }
    open();
    boxes.answer(vbCancel);
    w->cmdConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->JobRunning(); }, 60000));
    ASSERT_EQ(boxes.prompts().size(), 1);
    EXPECT_TRUE(boxes.prompts()[0].startsWith("Insert an empty media to drive "));
    EXPECT_EQ(w->lblCurrentTrack->text(), "Aborted.");
    EXPECT_TRUE(main->balloons.filter("Done.").isEmpty());
    EXPECT_FALSE(turnedOff());
    EXPECT_EQ(logMessages(w->txtLog).last(), "The ripped tracks are kept in " + temp);
    EXPECT_EQ(tempFiles(), QStringList({"1.wav", "2.wav", "3.wav"}));
    EXPECT_TRUE(w->cmdConvert->isEnabled());

    // A blank disc, and Abort pressed during the burn.
    ASSERT_TRUE(QFile::remove(cue));
    boxes.clear();
    boxes.answer(vbYes);
    bool clicked = false;
    QObject::connect(w->cAudioBurner1, &cAudioBurner::TrackProgress, w, [&](int, int) {
        if (!clicked) {
            clicked = true;
            w->cmdAbort->click();
        }
    });
    w->cmdConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicked && !w->JobRunning(); }, 60000));
    EXPECT_EQ(boxes.prompts(), QStringList{"Abort operation?" + QString(38, ' ')});
    EXPECT_EQ(w->lblCurrentTrack->text(), "Aborted.");
    EXPECT_FALSE(turnedOff());
    EXPECT_FALSE(QFileInfo::exists(cue));
    EXPECT_EQ(tempFiles(), QStringList({"1.wav", "2.wav", "3.wav"}));
    EXPECT_TRUE(g_frmAudioCDDuplicatorLoaded());
}

TEST_F(DuplicatorWindowTest, AbortDuringTheRipEndsTheJobAndKeepsTheWindowOpen)
{
    open();
    boxes.answer(vbYes);
    bool clicked = false;
    QObject::connect(w->cAudioCDRipper1, &cAudioCDRipper::JobProgress, w, [&](int) {
        if (!clicked) {
            clicked = true;
            w->cmdAbort->click();
        }
    });
    w->cmdConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicked && !w->JobRunning(); }, 60000));
    EXPECT_EQ(logMessages(w->txtLog).last(), "Aborted.");
    EXPECT_EQ(w->lblCurrentTrack->text(), "Aborted.");
    EXPECT_EQ(w->windowTitle(), "Aborted.");
    EXPECT_TRUE(w->cmdConvert->isEnabled());
    EXPECT_TRUE(w->cboDevices->isEnabled());
    EXPECT_EQ(main->balloons.filter("Aborted.").size(), 1);
    EXPECT_TRUE(logMessages(w->txtLog).filter("Start to rip: Track02").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cue));
    EXPECT_FALSE(turnedOff());
    EXPECT_TRUE(g_frmAudioCDDuplicatorLoaded());
}

// The way out during the copy's burn ends it as Abort does, asking nothing:
// the disc stays blank, the ripped tracks are kept, and the window's end
// (the disc's state, where the tracks are) goes to standard error.
TEST_F(DuplicatorWindowTest, TheWayOutDuringTheBurnEndsItAsAbortDoesAndSaysSoOnStandardError)
{
    open();
    const QString drive = w->cboDrv->currentText();
    QObject::connect(w->cAudioBurner1, &cAudioBurner::TrackProgress, w, [](int, int) { platform::askForWayOut(); });
    QPointer<FrmAudioCDDuplicator> window(w);
    testing::internal::CaptureStderr();
    w->cmdConvert->click();
    const bool ended =
        QTest::qWaitFor([&] { return platform::onWayOut() && (!window || !window->JobRunning()); }, 60000);
    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
    ASSERT_TRUE(ended);
    // A copy that ran to its end closes its window.
    ASSERT_TRUE(window) << err.toStdString();
    EXPECT_EQ(w->lblCurrentTrack->text(), "Aborted.");
    EXPECT_TRUE(err.contains("Audio CD Duplicator: Aborted. The disc in " + drive + ": OK - Ready to be burn."))
        << err.toStdString();
    EXPECT_TRUE(err.contains("Audio CD Duplicator: The ripped tracks are kept in " + temp)) << err.toStdString();
    EXPECT_FALSE(err.contains("Abort operation?")) << err.toStdString();
    EXPECT_TRUE(boxes.prompts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cue));
    EXPECT_TRUE(QDir(root + "disc").entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(tempFiles(), QStringList({"1.wav", "2.wav", "3.wav"}));
    EXPECT_FALSE(turnedOff());
    // Nothing new shows on the way out, a balloon neither.
    EXPECT_TRUE(main->balloons.isEmpty()) << main->balloons.join("|").toStdString();
    platform::forgetWayOut();
}

// The way out during the rip: the window is closed at the top of the program
// (no loop of its own left on the stack), where its job stops as by its
// Abort, without asking, and the window goes once the rip has stopped.
TEST_F(DuplicatorWindowTest, TheWayOutDuringTheRipStopsItWithoutAskingAndTheWindowGoes)
{
    open();
    QObject::connect(&w->Job(), &DiscCopyJob::TrackStarted, w, [](int) { platform::askForWayOut(); });
    testing::internal::CaptureStderr();
    w->cmdConvert->click();
    const bool asked = QTest::qWaitFor([] { return platform::onWayOut(); }, 60000);
    QPointer<FrmAudioCDDuplicator> window(w);
    // What the top of the program does with every window.
    const bool closed = asked && w->close();
    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
    ASSERT_TRUE(asked);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->Unloaded());
    EXPECT_FALSE(window->JobRunning());
    EXPECT_EQ(window->lblCurrentTrack->text(), "Aborted.");
    EXPECT_TRUE(err.contains("Audio CD Duplicator: Aborted.")) << err.toStdString();
    EXPECT_FALSE(err.contains("Abort operation?")) << err.toStdString();
    EXPECT_TRUE(boxes.prompts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cue));
    EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(",").toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    w = nullptr;
    platform::forgetWayOut();
}

// "Turn off computer" at the end of a copy: the countdown comes once the job
// has ended, so the exit finds no running job and the power-off request goes
// out to the login manager.
TEST_F(DuplicatorWindowTest, TurnOffAtTheEndPowersOffAfterTheCopy)
{
    poweroff::StandInLogind logind;
    ASSERT_TRUE(logind.Problem().isEmpty()) << logind.Problem().toStdString();
    main.reset();
    main = std::make_unique<poweroff::ExitCheckingMain>(&services);
    open();
    services.polls.clear();
    const auto press = poweroff::PressShutdownNowWhenShown(&services);
    QPointer<FrmAudioCDDuplicator> guard(w);
    w->cmdConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || guard->Unloaded(); }, 60000));

    EXPECT_EQ(services.events.filter(QRegularExpression("^(turnoff|exit)")),
              QStringList({"turnoff 30", "exit question", "exit"}))
        << services.events.join("|").toStdString();
    EXPECT_EQ(logind.Calls(), QStringList({"CanPowerOff", "PowerOff(false)"})) << logind.Calls().join("|").toStdString();
    EXPECT_EQ(boxes.prompts(), QStringList{"Done." + QString(19, ' ')});
    EXPECT_EQ(burnfixture::readImage(cue).tracks.size(), 3u);
}

// Every event is handled in its turn: the log keeps the order of the rip
// and of the burn, and the caption's share of the job only grows.
TEST_F(DuplicatorWindowTest, TheRipAndTheBurnReportInTheirOrder)
{
    open();
    QStringList titles, logAtFinish;
    QObject::connect(w, &QWidget::windowTitleChanged, w, [&](const QString& t) { titles << t; });
    QObject::connect(w->cAudioBurner1, &cAudioBurner::BurnFinished, w,
                     [&] { logAtFinish = logMessages(w->txtLog); });
    QPointer<FrmAudioCDDuplicator> guard(w);
    w->cmdConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || guard->Unloaded(); }, 60000));

    EXPECT_EQ(logAtFinish.mid(2),
              QStringList({"Start to rip: Track01.cda...", "Done.", "Start to rip: Track02.cda...", "Done.",
                           "Start to rip: Track03.cda...", "Done.", "Writing track...", "Closing track...",
                           "Writing track...", "Closing track...", "Writing track...", "Closing track...",
                           "Closing session, please wait...", "Finished."}));
    const QRegularExpression caption(R"(^Converting\.\.\. \[ (\d+)% / ([0-9.e+-]+)% \]$)");
    double last = 0;
    int shown = 0;
    for (const QString& t : titles) {
        const auto m = caption.match(t);
        if (!m.hasMatch())
            continue;
        ++shown;
        const double share = m.captured(2).toDouble();
        EXPECT_LE(share, 100.0) << t.toStdString();
        EXPECT_GE(share, last) << t.toStdString();
        last = share;
    }
    EXPECT_GT(shown, 0);
    ASSERT_TRUE(titles.contains("Done."));
    EXPECT_TRUE(titles.mid(titles.indexOf("Done.")).filter("Converting").isEmpty()) << titles.join("|").toStdString();
}

// Abort asked while the last track is still being ripped: the user reads
// the question while the rip ends. The job then ends there: no question of
// the burn opens over it or after it, and nothing stale is shown.
TEST_F(DuplicatorWindowTest, AnAbortAskedDuringTheRipIsTheOnlyQuestion)
{
    {
        QFile used(cue); // the burn would ask for an empty disc
        ASSERT_TRUE(used.open(QIODevice::WriteOnly));
    }
    open();
    bool lastTrackEnded = false, clicked = false;
    QObject::connect(w->cAudioCDRipper1, &cAudioCDRipper::JobDone, w, [&] { lastTrackEnded = w->m_lCurrentRow > 3; });
    QObject::connect(w->cAudioCDRipper1, &cAudioCDRipper::JobProgress, w, [&](int) {
        if (!clicked && w->m_lCurrentRow == 3) {
            clicked = true;
            w->cmdAbort->click();
        }
    });
    QStringList asked;
    struct Boxes {
        platform::MessageBoxHandler previous;
        ~Boxes() { platform::setMessageBoxHandler(previous); }
    } scripted{platform::setMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
        asked << r.prompt;
        if (!r.prompt.startsWith("Abort operation?"))
            return int(vbCancel);
        EXPECT_TRUE(QTest::qWaitFor([&] { return lastTrackEnded; }, 20000));
        // ... and on until the step after it has come due: it waits for the
        // answer, or the job went on to the burn.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return w->JobSteps().waiting() > 0 || !w->JobRunning() || asked.size() > 1; }, 30000));
        return int(vbYes);
    })};

    w->cmdConvert->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicked && !w->JobRunning(); }, 60000));
    // What the job's end queued has been handled.
    bool drained = false;
    QTimer::singleShot(0, w, [&] { drained = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, 30000));
    EXPECT_EQ(asked, QStringList{"Abort operation?" + QString(38, ' ')});
    EXPECT_EQ(logMessages(w->txtLog).last(), "Aborted.");
    EXPECT_EQ(w->lblCurrentTrack->text(), "Aborted.");
    EXPECT_EQ(w->windowTitle(), "Aborted.");
    EXPECT_EQ(w->prgCurrnet->ProgressValue(), w->prgCurrnet->ProgressMin());
    EXPECT_EQ(w->prgTotal->ProgressValue(), w->prgTotal->ProgressMin());
    EXPECT_EQ(QFileInfo(cue).size(), 0);
    EXPECT_FALSE(turnedOff());
    EXPECT_TRUE(w->cmdConvert->isEnabled());
}

// OK at the empty-media question looks at the disc again: a blank one is
// burned, at the speed chosen; the same used one is asked about again.
TEST_F(DuplicatorWindowTest, OkAtTheEmptyMediaQuestionLooksAtTheDiscAgain)
{
    const struct { const char* name; bool blankAfterFirst; int questions; QString end; } cases[] = {
        {"a blank disc put in", true, 1, "Done."},
        {"the used disc left in", false, 2, "Aborted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(cue);
        QFile::remove(cdwrite::imageBinPath(cue));
        {
            QFile used(cue);
            ASSERT_TRUE(used.open(QIODevice::WriteOnly));
        }
        open();
        const int speed = w->cboSpeed->findText("3528 KB/s (20x)");
        ASSERT_GE(speed, 0);
        w->cboSpeed->setCurrentIndex(speed);
        QList<int> speeds;
        struct Watch {
            cdwrite::RequestWatch previous;
            ~Watch() { cdwrite::setRequestWatch(previous); }
        } watch{cdwrite::setRequestWatch([&](const cdwrite::Request& r) { speeds << r.speedKBs; })};
        int questions = 0;
        struct Boxes {
            platform::MessageBoxHandler previous;
            ~Boxes() { platform::setMessageBoxHandler(previous); }
        } scripted{platform::setMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
            if (!r.prompt.startsWith("Insert an empty media to drive "))
                return int(vbOK);
            ++questions;
            if (questions == 1) {
                if (c.blankAfterFirst)
                    QFile::remove(cue);
                return int(vbOK);
            }
            return int(vbCancel);
        })};

        QPointer<FrmAudioCDDuplicator> guard(w);
        w->cmdConvert->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || guard->Unloaded() || !guard->JobRunning(); }, 60000));
        EXPECT_EQ(questions, c.questions);
        if (c.blankAfterFirst) {
            EXPECT_TRUE(!guard || guard->Unloaded());
            EXPECT_EQ(burnfixture::readImage(cue).tracks.size(), 3u);
            EXPECT_EQ(speeds, QList<int>{3528});
        } else {
            ASSERT_TRUE(guard);
            EXPECT_EQ(w->lblCurrentTrack->text(), c.end);
            EXPECT_TRUE(speeds.isEmpty());
            EXPECT_EQ(QFileInfo(cue).size(), 0);
            w->close();
        }
    }
}

// A source disc image on a share that stopped answering its look or its
// read: the window opens within the bound, says the drive does not answer
// with Duplicate off and no tracks, its poll says the same, and it closes.
TEST_F(DuplicatorWindowTest, ASourceThatDoesNotAnswerIsSaidSoAndTheWindowCloses)
{
    const int bound = drivework::AnswerBoundMs();
    const auto restore = qScopeGuard([bound] { drivework::SetAnswerBoundMs(bound); });
    drivework::SetAnswerBoundMs(1000);
    for (const char* kind : {"stat", "read"}) {
        SCOPED_TRACE(kind);
        // A share of its own: a look held at a share may hold the other looks in its folder.
        StallingShare share;
        if (!share.ok())
            GTEST_SKIP() << share.why().toStdString();
        const QString name = QStringLiteral("stall-%1-album.cue").arg(kind);
        qputenv("KELVANE_CD_IMAGES", (share.mount() + name).toLocal8Bit());
        open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return share.held(kind, name); }, 60000)) << "the image was never read";
        EXPECT_EQ(w->lblCDStatus->text(), "'Z:\\' does not answer.");
        EXPECT_FALSE(w->cmdConvert->isEnabled());
        EXPECT_EQ(w->cGrid1->RowCount(), 0);
        w->PollSource();
        EXPECT_EQ(w->lblCDStatus->text(), "'Z:\\' does not answer.");
        EXPECT_FALSE(w->cmdConvert->isEnabled());
        EXPECT_TRUE(w->close());
        EXPECT_FALSE(g_frmAudioCDDuplicatorLoaded());
    }
}

} // namespace
