// The CD ripper window over image drives: the CD check, ripping marked
// tracks into named and tagged files, the overwrite question, errors,
// aborting and the end-of-job actions.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QFile>
#include <QPixmap>
#include <QTabBar>
#include <QTimer>
#include <gtest/gtest.h>
#include <QScopeGuard>
#include <atomic>


#include "cdtools/frmCDRipper.h"
#include "components/audio/AudioJobRunner.h"
#include "components/disc/DriveWork.h"
#include "components/disc/cAudioCDRipper.h"
#include "components/controls/cGrid.h"
#include "components/controls/cImageList.h"
#include "components/controls/cProgressBar.h"
#include "components/controls/cTabControl.h"
#include "core/TimeText.h"
#include "lists/ItemRow.h"
#include "platform/ProgramDir.h"
#include "core/FormatSettings.h"
#include "settings/Options.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/audiotools/AudioToolsTestSupport.h"
#include "tests/components/disc/CdImageFixture.h"
#include "tests/lists/StallingShare.h"
#include "tests/support/NamedPipe.h"
#include "tests/toolframe/ToolFrameTestSupport.h"

namespace {

using namespace cdimage;
using Cells = QMap<QString, QString>;

class CdRipperJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        attest::startProgram();
        // WAV as the disc holds it, so that a rip can be compared byte for byte.
        g_lSamplesWAV = 44100;
        g_lChannelsWAV = 1;
        g_lBitrateWAV = 16;
        // Disc images and rip output live in two directories that are emptied at the start of each
        // test.
        discs = testenv::tempRoot() + "/discs/";
        out = testenv::tempRoot() + "/out/";
        for (const QString& d : {discs, out}) {
            QDir(d).removeRecursively();
            QDir().mkpath(d);
        }
        // The tests read the end-of-job actions (sound, open, turnoff) from services.events, and
        // this fake main window is built over that log.
        main = std::make_unique<tftest::FakeMain>(&services);
    }
    void TearDown() override
    {
        // The window is closed only when cmdConvert is enabled, which is the state the tests show
        // once no job is running.
        if (g_frmCDRipperLoaded() && w && w->cmdConvert->isEnabled())
            w->close();
        qunsetenv("KELVANE_CD_IMAGES");
    }

    // The images as drives Z:, Y:, ... in this order.
    void useImages(const QStringList& bases)
    {
        // The cue paths are joined with ':'. The first becomes Z: and the fourth W:, which is what
        // the CD check test relies on.
        QStringList cues;
        for (const QString& b : bases)
            cues << discs + b + ".cue";
        qputenv("KELVANE_CD_IMAGES", cues.join(':').toLocal8Bit());
    }
    // One row per track of the image as the drive's listing gives it, with
    // the marks given and the tags of `tags` (the same for every row).
    void addTrackRows(const Image& img, const QList<bool>& marks, const Cells& tags = {})
    {
        // Track t spans from starts[t - 1] to starts[t], so the difference divided by kSecond is
        // its length in seconds. A 2-second track 1 gives TimeCellText(2).
        for (int t = 1; t <= int(marks.size()); ++t) {
            const QString name = QStringLiteral("Track%1.cda").arg(t, 2, 10, QLatin1Char('0'));
            Cells c = {{"Item Name", name},
                       {"Time", TimeCellText((img.starts[t] - img.starts[t - 1]) / kSecond)},
                       {"COL_FILE", "Z:/" + name},
                       {"COL_RANGE_ALL", "1"}};
            // Tags are inserted after the fixed cells, so a key in tags replaces the fixed value
            // of the same name.
            for (auto it = tags.begin(); it != tags.end(); ++it)
                c.insert(it.key(), it.value());
            main->addRow(marks[t - 1], c);
        }
    }
    // The window over the main grid's rows, writing into `out` by the template.
    FrmCDRipper* open(const QString& format = "WAV", const QString& nameTemplate = "[file_name].[dest_extension]")
    {
        w = g_frmCDRipper();
        // The window takes its rows from the fake main grid.
        CopyGridRows(main->cGrid1, w->cGrid1, false);
        w->txtToPath->setEditText(out);
        attest::chooseFormat(w, format);
        attest::chooseTemplate(w, nameTemplate);
        w->chkCreateSubFolder->setChecked(false);
        // Every end-of-job action is turned off, so each test switches on only the ones it checks.
        for (QCheckBox* box :
             {w->chkPlaySound, w->chkOpenDestFolder, w->chkTurnOffComputer, w->chkNoticeApp, w->chkOpenCDdrive})
            box->setChecked(false);
        return w;
    }
    void run()
    {
        // Starts the job and waits for it to end. A failed wait ends the calling test through
        // ASSERT_TRUE.
        w->cmdConvert->click();
        ASSERT_TRUE(attest::waitForJobEnd(w));
    }
    QStringList log() const { return attest::logMessages(w->txtLog); }

    tftest::ServiceLog services;
    std::unique_ptr<tftest::FakeMain> main;
    FrmCDRipper* w = nullptr;
    QString discs, out;
};

TEST_F(CdRipperJobTest, TheCdCheckTellsEachDriveAndRipRefusesADiscWithoutAudio)
{
    // One 2-second track marked as not audio makes this image a data disc.
    writeImage(discs, "data", {{2 * kSecond, false}}, 2);
    // A cue sheet over 1 MB is refused, and the check says so.
    const Image big = writeImage(discs, "big", {{kSecond}}, 3);
    padCuePastOneMegabyte(big.cue);
    // A cue naming a bin that is not there, and one whose track has no start.
    const QString noBin = writeBadCue(discs + "nobin.cue", BadCue::MissingBin);
    const QString noStart = writeBadCue(discs + "nostart.cue", BadCue::TrackWithoutStart);
    // A cue over a bin of 0 bytes: no track of no length, a refusal.
    const QString emptyBin = writeBadCue(discs + "empty.cue", BadCue::EmptyBin);
    // The seven drives run in order from Z: to T:. The "absent" image has no cue written, and
    // "audio" is written just below, before open reads the images.
    useImages({"audio", "data", "big", "absent", "nobin", "nostart", "empty"});
    const Image img = writeImage(discs, "audio", {{kSecond}, {kSecond}, {kSecond}}, 1);
    addTrackRows(img, {true, true, true});
    open();
    // The absent image still gives a drive, which is why there are seven.
    ASSERT_EQ(w->cboDevices->count(), 7);

    const QString tooLarge = "The cue sheet " + discs + "big.cue is too large (over 1 MB).";
    struct Case {
        int device;
        QString text;
        QColor colour;
    } cases[] = {
        {1, "'Y:\\' is not an Audio CD.", Qt::red},
        {2, tooLarge, Qt::red},
        {3, "'W:\\' is not an Audio CD.", Qt::red}, // no image there: no disc
        {4, noBin, Qt::red},
        {5, noStart, Qt::red},
        {6, emptyBin, Qt::red},
        {0, "OK: 3 CDA tracks", Qt::black},
    };
    // Selecting each device reruns the check. The last case goes back to Z:, whose three audio
    // tracks pass.
    for (const Case& c : cases) {
        w->cboDevices->setCurrentIndex(c.device);
        EXPECT_EQ(w->lblCDStatus->text().toStdString(), c.text.toStdString()) << c.device;
        EXPECT_EQ(w->lblCDStatus->palette().color(QPalette::WindowText), c.colour) << c.device;
        // A screen reader reads what the label says.
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(w->lblCDStatus);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->text(QAccessible::Name).toStdString(), c.text.toStdString()) << c.device;
    }
    EXPECT_EQ(w->cboDevices->currentText().left(2), "Z:");

    // Rip from the data disc or the refused image: one message, no job, no file.
    for (auto [device, message] :
         {std::pair{1, QStringLiteral("'Y:\\' is not an Audio CD.")}, std::pair{2, tooLarge}, std::pair{4, noBin},
          std::pair{6, emptyBin}}) {
        w->cboDevices->setCurrentIndex(device);
        testenv::ScriptedMessageBoxes boxes;
        w->cmdConvert->click();
        EXPECT_EQ(boxes.prompts().join('\n').toStdString(), message.toStdString());
        // cmdConvert still being enabled shows that no job began.
        EXPECT_TRUE(w->cmdConvert->isEnabled());
        EXPECT_TRUE(log().isEmpty());
        EXPECT_TRUE(attest::filesIn(out).isEmpty());
    }
}

TEST_F(CdRipperJobTest, RipsTheMarkedTracksIntoNamedTaggedMp3FilesInTheSubFolder)
{
    // Three tracks of 2, 3 and 4 seconds; the probes below expect those lengths.
    const Image img = writeImage(discs, "disc", {{2 * kSecond}, {3 * kSecond}, {4 * kSecond}}, 7);
    useImages({"disc"});
    // Only tracks 1 and 3 are marked. "[TRACK_NUM]" in the track tag becomes each row's own track
    // number.
    addTrackRows(img, {true, false, true},
                 {{"COL_TAG_ARTIST", "Ann Artist"}, {"COL_TAG_ALBUM", "Night Album"}, {"COL_TAG_TITLE", "Song"},
                  {"COL_TAG_TRACK", "[TRACK_NUM]"}});
    // [123] takes the track number, not the count of marked rows, so the third track is named
    // Track03_3 and not Track03_2.
    open("MP3", "[file_name]_[123].[dest_extension]");
    w->chkCreateSubFolder->setChecked(true);
    // With the subfolder box ticked, the files go into out + "Night/".
    w->txtUndeForlder->setText("Night");
    EXPECT_EQ(w->lblCDStatus->text(), "OK: 3 CDA tracks");

    run();

    // The preparing line counts all three rows even though only two are ripped, and track 2 leaves
    // no line at all.
    EXPECT_EQ(log(), QStringList({"Preparing to rip: 3 tracks.", "Destination format: MP3",
                                  "Start to rip: Track01.cda...", "Done.", "Start to rip: Track03.cda...", "Done."}));
    EXPECT_EQ(attest::filesIn(out + "Night/"), QStringList({"Track01_1.mp3", "Track03_3.mp3"}));
    struct Expect {
        QString file, track;
        double seconds;
    } files[] = {{"Track01_1.mp3", "1", 2.0}, {"Track03_3.mp3", "3", 4.0}};
    for (const Expect& e : files) {
        const fixtures::Probe p = fixtures::probe(out + "Night/" + e.file);
        ASSERT_TRUE(p.ok) << e.file.toStdString();
        EXPECT_EQ(p.codec, "mp3");
        EXPECT_NEAR(p.seconds, e.seconds, 0.1) << e.file.toStdString();
        EXPECT_EQ(p.tags.value("artist"), "Ann Artist");
        EXPECT_EQ(p.tags.value("album"), "Night Album");
        EXPECT_EQ(p.tags.value("title"), "Song");
        EXPECT_EQ(p.tags.value("track"), e.track) << e.file.toStdString();
    }
    EXPECT_EQ(w->lblCurrentTrack->text(), "Done.");
    EXPECT_EQ(w->windowTitle(), "Done.");
    // The total bar ends at 300.
    EXPECT_EQ(w->prgTotal->ProgressValue(), 300);
    // Exactly one notice reaches the fake main window, and it begins with the end text.
    EXPECT_EQ(main->balloons.size(), 1);
    EXPECT_TRUE(main->balloons.value(0).startsWith("Done.|"));
}

TEST_F(CdRipperJobTest, WavRipsHoldTheImagesTrackBytesForWholeTracksAndRanges)
{
    const Image img = writeImage(discs, "disc", {{2 * kSecond}, {3 * kSecond, true, 40}, {4 * kSecond}}, 11);
    useImages({"disc"});
    addTrackRows(img, {true, true, true});
    // Track 3 from its second 1, for 2 seconds.
    main->cGrid1->SetCell(3, main->cGrid1->ColumnIndex(COL_RANGE_ALL), "0");
    main->cGrid1->SetCell(3, main->cGrid1->ColumnIndex(COL_RANGE_START_TIME), "1");
    main->cGrid1->SetCell(3, main->cGrid1->ColumnIndex(COL_RANGE_LENGTH_TIME), "2");
    open("WAV");

    run();

    ASSERT_EQ(attest::filesIn(out), QStringList({"Track01.wav", "Track02.wav", "Track03.wav"}));
    EXPECT_TRUE(wavPcm(out + "Track01.wav") == img.track(1));
    EXPECT_TRUE(wavPcm(out + "Track02.wav") == img.track(2));
    // Track 3 begins at starts[2]. The range starts kSecond sectors later and runs for 2 * kSecond
    // sectors, which is seconds 1 to 3 of the track.
    EXPECT_TRUE(wavPcm(out + "Track03.wav") == img.sectors(img.starts[2] + kSecond, 2 * kSecond));
}

TEST_F(CdRipperJobTest, OverwriteAnswersSkipOrCancelAndATickedBoxAsksNothing)
{
    const Image img = writeImage(discs, "disc", {{kSecond}, {kSecond}, {kSecond}}, 3);
    useImages({"disc"});
    addTrackRows(img, {true, true, true});
    // Tracks 1 and 3 already exist as four-byte files, so each raises the overwrite question.
    for (const char* name : {"Track01.wav", "Track03.wav"})
        fixtures::writeBytes(out + name, "kept");
    open("WAV");
    w->chkPlaySound->setChecked(true);
    testenv::ScriptedMessageBoxes boxes;
    // The first question, for Track01, is answered No, which skips that track. The second, for
    // Track03, is answered Cancel, which aborts the job.
    boxes.answer(vbNo);
    boxes.answer(vbCancel);

    run();

    // Track 2, which falls between the two questions, is ripped normally.
    EXPECT_EQ(log(), QStringList({"Preparing to rip: 3 tracks.", "Destination format: WAV",
                                  "Start to rip: Track01.cda...", "File already exists.",
                                  "Start to rip: Track02.cda...", "Done.", "Start to rip: Track03.cda...",
                                  "File already exists.", "Aborted."}));
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[0].prompt, "The file: '" + out + "Track01.wav' already exists.\r\n\r\nOverwrite it?");
    EXPECT_EQ(fixtures::readAll(out + "Track01.wav"), "kept");
    EXPECT_EQ(fixtures::readAll(out + "Track03.wav"), "kept");
    EXPECT_TRUE(wavPcm(out + "Track02.wav") == img.track(2));
    EXPECT_EQ(w->lblCurrentTrack->text(), "Aborted.");
    EXPECT_EQ(w->windowTitle(), "Aborted.");
    EXPECT_TRUE(main->balloons.value(0).startsWith("Aborted.|"));
    EXPECT_FALSE(services.events.join(' ').contains("sound")); // no end-of-job actions

    // A second job in the same window, with the box ticked: no question.
    w->chkOverWrite->setChecked(true);
    run();
    // There are still only two boxes, because the ticked box overwrote both old files without
    // asking.
    EXPECT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(w->lblCurrentTrack->text(), "Done.");
    for (int t = 1; t <= 3; ++t)
        EXPECT_TRUE(wavPcm(out + QStringLiteral("Track%1.wav").arg(t, 2, 10, QLatin1Char('0'))) == img.track(t)) << t;
    // Three one-second tracks were done.
    EXPECT_EQ(w->m_ltmrDoneItemsSecs, 3);
}

TEST_F(CdRipperJobTest, EndOfJobActionsRunAfterACleanJobAndAFailedTrackKeepsTheComputerOn)
{
    struct Case {
        const char* name;
        bool dataTrack; // track 2 is a data track, marked: its rip fails
        QString endText;
        bool turnOff;
    } cases[] = {
        {"clean", false, "Done.", true},
        {"failed", true, "Done with errors.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the failed case track 2 is marked as not audio, so its rip fails.
        const Image img = writeImage(discs, c.name, {{kSecond}, {kSecond, !c.dataTrack}, {kSecond}}, 5);
        useImages({c.name});
        main.reset(); // the old one unregisters before the new one registers
        main = std::make_unique<tftest::FakeMain>(&services);
        // Events from the earlier case are dropped, so each case checks only its own.
        services.events.clear();
        addTrackRows(img, {true, true, true});
        open("WAV");
        QDir().mkpath(out + c.name);
        // Each case writes into its own subfolder, so the file counts below do not mix.
        w->txtToPath->setEditText(out + c.name + "/");
        for (QCheckBox* box : {w->chkPlaySound, w->chkOpenDestFolder, w->chkTurnOffComputer, w->chkOpenCDdrive})
            box->setChecked(true);
        // Only the clean case is expected to reach the turn-off step, which is then cancelled.
        if (c.turnOff)
            services.cancelTurnOffWhenShown();

        run();

        EXPECT_EQ(w->lblCurrentTrack->text(), c.endText);
        const QString events = services.events.join('\n');
        // The sound and the folder opening come after both jobs, failed track or not; only the
        // turn-off depends on a clean job.
        EXPECT_TRUE(events.contains("sound ")) << events.toStdString();
        EXPECT_TRUE(events.contains("open " + out + c.name + "/")) << events.toStdString();
        EXPECT_EQ(events.contains("turnoff"), c.turnOff) << events.toStdString();
        // The failed data track leaves no file behind.
        EXPECT_EQ(attest::filesIn(out + c.name).size(), c.dataTrack ? 2 : 3);
        if (c.dataTrack) {
            EXPECT_TRUE(log().contains("Rows with errors: 1 of 3."));
        }
        w->close();
        QTest::qWait(50); // the closing window lets go of the image
    }
}

TEST_F(CdRipperJobTest, AbortDuringARipEndsAbortedWithoutAPartialFile)
{
    // A 120-second first track keeps the rip running long enough for it to be aborted partway
    // through.
    const Image img = writeImage(discs, "disc", {{120 * kSecond}, {kSecond}}, 9);
    useImages({"disc"});
    addTrackRows(img, {true, true});
    open("MP3");
    w->chkPlaySound->setChecked(true);
    testenv::ScriptedMessageBoxes boxes;
    // Exactly one box is expected after cmdAbort is clicked, and it is answered Yes.
    boxes.answer(vbYes);
    bool asked = false;
    // On the first progress value of at least 1, the handler clicks cmdAbort. The flag asked keeps
    // later progress from clicking again.
    QObject::connect(w->cAudioCDRipper1, &cAudioCDRipper::JobProgress, w, [&](int p) {
        if (p >= 1 && !asked) {
            asked = true;
            w->cmdAbort->click();
        }
    });

    run();

    ASSERT_TRUE(asked);
    EXPECT_EQ(boxes.shown().size(), 1u);
    // mid(2) skips the two preparing lines; track 2 never starts.
    EXPECT_EQ(log().mid(2), QStringList({"Start to rip: Track01.cda...", "Aborted."}));
    EXPECT_EQ(w->lblCurrentTrack->text(), "Aborted.");
    // The aborted track 1 leaves no partial file behind.
    EXPECT_TRUE(attest::filesIn(out).isEmpty()) << attest::filesIn(out).join(' ').toStdString();
    EXPECT_FALSE(services.events.join(' ').contains("sound"));
}

TEST_F(CdRipperJobTest, ADiscSwappedDuringARipStopsItWithTheReasonOnTheRowsLeft)
{
    // Both images have the same layout of eight one-second tracks, so the swap leaves the track
    // listing unchanged.
    const Image img = writeImage(discs, "disc", std::vector<TrackSpec>(8, {kSecond}), 31);
    QDir().mkpath(discs + "other");
    const Image other = writeImage(discs + "other", "disc", std::vector<TrackSpec>(8, {kSecond}), 32);
    useImages({"disc"});
    addTrackRows(img, QList<bool>(8, true));
    open("WAV");
    // The other disc goes in while track 3 is being read.
    std::atomic<int> starts{0};
    std::atomic<bool> swapped{false};
    kvaudio::setJobStartHook([&] { ++starts; });
    // The progress hook swaps the images once the third job has started. exchange returns true to
    // every later call, so moveImageOver runs only once.
    kvaudio::setProgressHook([&](int, int, const std::atomic<bool>&) {
        if (starts.load() != 3 || swapped.exchange(true))
            return;
        moveImageOver(other, img);
    });
    // The guard clears both hooks when the test ends, even after a failed assertion, so later
    // tests run without them.
    auto noHooks = qScopeGuard([] {
        kvaudio::setJobStartHook({});
        kvaudio::setProgressHook({});
    });

    run();

    ASSERT_TRUE(swapped.load());
    EXPECT_EQ(attest::filesIn(out), QStringList({"Track01.wav", "Track02.wav"}));
    EXPECT_TRUE(wavPcm(out + "Track02.wav") == img.track(2));
    const QString reason = "The disc in Z: is not the one its tracks were listed from.";
    // The error line is the reason followed by cAudioCDRipper::ErrDiscChanged in brackets.
    const QString error = "Error: " + reason + "(" + QString::number(cAudioCDRipper::ErrDiscChanged) + ")";
    QStringList tail = {"Start to rip: Track03.cda...", error};
    // Tracks 4 to 8 are never started, and each gets a line with the reason.
    for (int t = 4; t <= 8; ++t)
        tail << QStringLiteral("Track%1.cda: not ripped. ").arg(t, 2, 10, QChar('0')) + reason;
    EXPECT_EQ(log().mid(log().size() - tail.size()).join('\n').toStdString(), tail.join('\n').toStdString());
    EXPECT_EQ(log().filter("Start to rip").size(), 3);
    EXPECT_EQ(w->lblCurrentTrack->text(), error);
    // cmdConvert is enabled again because the job has ended.
    EXPECT_TRUE(w->cmdConvert->isEnabled());
}

} // namespace

namespace {

// Renders an icon at 16 x 16 so that two icons can be compared pixel by pixel.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage();
}

// Names from disc and server texts: no control characters, each step at most
// 255 bytes cut on a character boundary, a short extension kept.
TEST(RipFileNames, ControlCharactersGoAndLongStepsAreCutOnACharacter)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xB5"); // four bytes, two UTF-16 units
    // Each expected name fits in 255 UTF-8 bytes. 251 'a' plus ".mp3" makes 255. 125 two-byte
    // characters plus ".wav" make 254, where 126 would make 256. 62 four-byte characters plus
    // ".ogg" make 252, where 63 would make 256. An extension too long to keep is cut like the
    // rest: "x." plus 253 'c' makes 255.
    struct Case {
        const char* what;
        QString name, expected;
    } cases[] = {
        {"controls", QStringLiteral("A\tB\x1b" "C\x07" "D\rE\x7f" "F\x85.mp3"), "ABCDEF.mp3"},
        {"short stays", "Song.mp3", "Song.mp3"},
        {"1,000 characters", QString(1000, 'a') + ".mp3", QString(251, 'a') + ".mp3"},
        {"two-byte characters", QString(1000, QChar(0x00e9)) + ".wav", QString(125, QChar(0x00e9)) + ".wav"},
        {"four-byte characters", emoji.repeated(100) + ".ogg", emoji.repeated(62) + ".ogg"},
        {"no extension", QString(300, 'b'), QString(255, 'b')},
        {"an extension too long to keep", "x." + QString(300, 'c'), "x." + QString(253, 'c')},
        {"each step", QString(300, 'd') + "/" + QString(300, 'e') + ".mp3",
         QString(255, 'd') + "/" + QString(251, 'e') + ".mp3"},
    };
    for (const Case& c : cases) {
        const QString got = RipFileName(c.name);
        EXPECT_EQ(got.toStdString(), c.expected.toStdString()) << c.what;
        // Each '/'-separated step is checked on its own, since the "each step" case cuts both.
        for (const QString& step : got.split('/'))
            EXPECT_LE(step.toUtf8().size(), 255) << c.what;
    }
    // Only a .cda extension, in either letter case, is dropped from an item name.
    EXPECT_EQ(TrackItemName("Low Hum.cda"), "Low Hum");
    EXPECT_EQ(TrackItemName("Low Hum.CDA"), "Low Hum");
    EXPECT_EQ(TrackItemName("Low Hum.wav"), "Low Hum.wav");
}

class CdRipperWindowTest : public CdRipperJobTest {
protected:
    void TearDown() override
    {
        // Removes the templates file that each case writes, so it cannot reach later tests.
        QFile::remove(AppPath() + "/FileNameFormats.txt");
        CdRipperJobTest::TearDown();
    }
};

// The user's own templates may hold neither the default template nor a
// second entry, or none at all (blank lines are no templates): the window
// still opens with one, and the rip names its files.
TEST_F(CdRipperWindowTest, OwnTemplatesStillGiveATemplateAndTheSettingsTabItsIcon)
{
    const Image img = writeImage(discs, "disc", {{kSecond}}, 41);
    useImages({"disc"});
    struct Case {
        const char* what;
        QByteArray file;
        QString defaultTemplate, expected, fileName;
    } cases[] = {
        {"one entry", "[item_name]-[123].[dest_extension]\r\n", "", "[item_name]-[123].[dest_extension]",
         "Low Hum-1.wav"},
        {"default not listed", "[123] [item_name].[dest_extension]\r\nmine_[item_name].[dest_extension]\r\n",
         "[file_name].[dest_extension]", "mine_[item_name].[dest_extension]", "mine_Low Hum.wav"},
        {"an empty file", "", "", "[file_name].[source_extension].[dest_extension]", "Track01.cda.wav"},
        {"blank lines only", "  \r\n\t\r\n\r\n  ", "", "[file_name].[source_extension].[dest_extension]",
         "Track01.cda.wav"},
    };
    // The default template is saved here and restored after the last case.
    const QString saved = g_sFileNameFormat;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its own templates file before the window opens and reads it.
        fixtures::writeBytes(AppPath() + "/FileNameFormats.txt", c.file);
        g_sFileNameFormat = c.defaultTemplate;
        main.reset();
        main = std::make_unique<tftest::FakeMain>(&services);
        main->addRow(true, {{"Item Name", "Low Hum.cda"},
                            {"Time", TimeCellText(1)},
                            {"COL_FILE", "Z:/Track01.cda"},
                            {"COL_RANGE_ALL", "1"}});
        // Two images the tab could show, told apart by colour.
        for (auto [index, colour] : {std::pair{9, Qt::red}, std::pair{25, Qt::blue}}) {
            QPixmap p(16, 16);
            p.fill(colour);
            main->imgMenu->setImage(index, QIcon(p));
        }
        w = g_frmCDRipper();
        // In the second case the chosen template is the second entry, neither the first nor the
        // unlisted default. With no usable entry, the window falls back to
        // "[file_name].[source_extension].[dest_extension]".
        EXPECT_EQ(w->cboFileName->currentText(), c.expected);
        // The settings tab shows image 25, the blue one, and not image 9.
        EXPECT_EQ(iconImage(w->cTabControl1->tabBar()->tabIcon(0)), iconImage(w->cTabControl1->ImageList()->Image(25)));
        CopyGridRows(main->cGrid1, w->cGrid1, false);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        w->txtToPath->setEditText(out);
        attest::chooseFormat(w, "WAV");
        w->chkCreateSubFolder->setChecked(false);
        for (QCheckBox* box :
             {w->chkPlaySound, w->chkOpenDestFolder, w->chkTurnOffComputer, w->chkNoticeApp, w->chkOpenCDdrive})
            box->setChecked(false);
        run();
        EXPECT_EQ(w->lblCurrentTrack->text(), "Done.") << log().join('\n').toStdString();
        // "[item_name]" gives "Low Hum" with the .cda dropped, "[123]" gives 1, and "[file_name]"
        // with "[source_extension]" comes from COL_FILE, giving "Track01.cda".
        EXPECT_EQ(attest::filesIn(out), QStringList({c.fileName}));
        w->close();
        // As in the end-of-job test, this waits for the closing window to let go of the image.
        QTest::qWait(50);
    }
    g_sFileNameFormat = saved;
}

// A FIFO named as a disc image: the window opens at once and the drive says why it holds no disc.
TEST_F(CdRipperWindowTest, AFifoCueOpensAtOnceAsADriveWithoutADisc)
{
    testenv::NamedPipe pipe(discs + "pipe.cue");
    ASSERT_TRUE(pipe.ok());
    const QString fifo = pipe.path();
    qputenv("KELVANE_CD_IMAGES", fifo.toLocal8Bit());
    // The timer's ticks show that the event loop kept running while the window opened.
    int ticks = 0;
    QTimer painter;
    QObject::connect(&painter, &QTimer::timeout, [&] { ++ticks; });
    painter.start(20);

    w = g_frmCDRipper();
    w->show();
    // The event loop runs with the window open, and nothing waited on the FIFO for a writer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 30000));
    // Nothing opened the FIFO for reading, so nothing waited for a writer.
    EXPECT_FALSE(pipe.heldAReader());
    EXPECT_TRUE(w->cboDevices->currentText().startsWith("Z:"));
    // The check refuses the cue because it is not a regular file.
    EXPECT_EQ(w->lblCDStatus->text(), "The cue sheet " + fifo + " is not a regular file.");
    EXPECT_FALSE(w->CDCheckPassed());
    w->close();
}

// A disc image on a share that stopped answering: the window opens within
// the bound and says the drive does not answer; Rip says the same and rips
// nothing, asking nothing of the share again; the window closes.
TEST_F(CdRipperJobTest, ADriveThatDoesNotAnswerIsSaidSoAndNothingIsRipped)
{
    StallingShare share;
    // The test is skipped, with its reason, where the stalling share cannot be set up.
    if (!share.ok())
        GTEST_SKIP() << share.why().toStdString();
    const int bound = drivework::AnswerBoundMs();
    // The answer bound is cut to one second for this test, and the guard puts the old value back
    // afterwards.
    const auto restore = qScopeGuard([bound] { drivework::SetAnswerBoundMs(bound); });
    drivework::SetAnswerBoundMs(1000);
    const QString name = "stall-stat-album.cue";
    qputenv("KELVANE_CD_IMAGES", (share.mount() + name).toLocal8Bit());
    main->addRow(true, {{"Item Name", "Track01.cda"}, {"COL_FILE", "Z:/Track01.cda"}, {"COL_RANGE_ALL", "1"}});
    open();
    // Waits until the share holds a stat on the image, which shows that the window asked and was
    // left waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return share.held("stat", name); }, 60000)) << "the image was never read";
    EXPECT_EQ(w->lblCDStatus->text(), "'Z:\\' does not answer.");
    EXPECT_FALSE(w->CDCheckPassed());

    testenv::ScriptedMessageBoxes boxes;
    w->cmdConvert->click();
    // Rip gives the drive's status text in a single box.
    EXPECT_EQ(boxes.prompts(), QStringList({"'Z:\\' does not answer."}));
    // No file, hidden ones included, reaches out.
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // close succeeds while the share is still stalled, and the window unloads.
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(g_frmCDRipperLoaded());
}

} // namespace
