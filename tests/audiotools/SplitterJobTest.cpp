// The splitter job: part lengths in both modes, part names, what it refuses
// to start on, the overwrite question and aborting.
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include "audiotools/frmSplitter.h"
#include "components/audio/cAudioConverter.h"
#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "lists/ItemRow.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/components/audio/HeldWork.h"
#include "tests/components/audio/StalledReads.h"
#include "tests/audiotools/AudioToolsTestSupport.h"
#include "tests/toolframe/ToolFrameTestSupport.h"

namespace {

class SplitterJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        attest::startProgram();
        audio = testenv::tempRoot() + "/audio/";
        out = testenv::tempRoot() + "/out/";
        for (const QString& d : {audio, out}) {
            QDir(d).removeRecursively();
            QDir().mkpath(d);
        }
        main = std::make_unique<tftest::FakeMain>(&services);
    }
    void TearDown() override
    {
        if (g_frmSplitterLoaded() && w->cmdConvert->isEnabled())
            w->close();
    }

    // The splitter over one file, writing WAV parts into `out`.
    FrmSplitter* open(const QString& path, const QString& format = "WAV")
    {
        w = g_frmSplitter();
        w->g_sFileToSplit = path;
        w->cGrid1->SetCell(1, w->cGrid1->ColumnIndex(COL_FILE), path);
        w->txtToPath->setEditText(out);
        attest::chooseFormat(w, format);
        for (QCheckBox* box : {w->chkPlaySound, w->chkOpenDestFolder, w->chkTurnOffComputer, w->chkNoticeApp})
            box->setChecked(false);
        return w;
    }
    void byParts(const QString& n)
    {
        w->ptnSplitByParts->setChecked(true);
        w->txtSplitParts->setText(n);
    }
    void bySeconds(const QString& s)
    {
        w->ptnSplitBySecs->setChecked(true);
        w->txtSplitSecs->setText(s);
    }
    void run()
    {
        w->cmdConvert->click();
        ASSERT_TRUE(attest::waitForJobEnd(w));
    }
    QStringList log() const { return attest::logMessages(w->txtLog); }
    QList<double> partSeconds() const
    {
        QList<double> s;
        for (const QString& name : attest::filesIn(out))
            s << fixtures::probe(out + name).seconds;
        return s;
    }

    tftest::ServiceLog services;
    std::unique_ptr<tftest::FakeMain> main;
    FrmSplitter* w = nullptr;
    QString audio, out;
};

TEST_F(SplitterJobTest, PartsFollowTheModeAndAddUpToTheSource)
{
    // The 25.4 s tone has a dot inside its name, so each case also checks that the part name keeps
    // "take.one" whole.
    const QString src = fixtures::writeToneWav(audio + "take.one.wav", 25.4);
    struct Case {
        bool parts;
        const char* value;
        QList<double> seconds;
    };
    // Worked cases. Ten seconds gives 10 + 10 + 5.4. A 25 s part leaves a 0.4 s tail that becomes
    // a part of its own. A 9.5 s length rounds to 10, so it matches the 10 s case. Three parts:
    // 25.4 / 3 ≈ 8.47, so the first two parts get 8 s each and the last takes the remaining 9.4 s.
    // One part is the whole source.
    const Case cases[] = {
        {false, "10", {10.0, 10.0, 5.4}},
        {false, "25", {25.0, 0.4}},
        {false, "9.5", {10.0, 10.0, 5.4}}, // halves round to even
        {true, "3", {8.0, 8.0, 9.4}},
        {true, "1", {25.4}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.parts ? "parts " : "seconds ") + k.value);
        // The folder is wiped for each case so that partSeconds sees only this run's parts.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        open(src);
        k.parts ? byParts(k.value) : bySeconds(k.value);
        // Balloons are cleared here so that value(0) is this run's first notice.
        main->balloons.clear();
        run();
        const QList<double> got = partSeconds();
        ASSERT_EQ(got.size(), k.seconds.size()) << attest::filesIn(out).join(",").toStdString();
        for (int i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], k.seconds[i], 0.01) << i;
        EXPECT_EQ(attest::filesIn(out).first(), "Part_1_take.one.WAV");
        EXPECT_EQ(w->prgTotal->ProgressValue(), w->prgTotal->ProgressMax());
        // The total bar is expected to run to 100 per part; three parts give 300.
        EXPECT_EQ(w->prgTotal->ProgressMax(), 100 * k.seconds.size());
        // A balloon's fields are split by '|', and the first field is the outcome text.
        EXPECT_EQ(main->balloons.value(0).section('|', 0, 0), "Done.");
        w->close();
    }
    // The log read through w after the last case is expected to open with one run's four lines.
    const QStringList lines = log();
    EXPECT_EQ(lines.mid(0, 4), QStringList({"Preparing to split: take.one.wav..", "Destination format: WAV",
                                            "Start to split: take.one.wav...", "Done."}));
}

TEST_F(SplitterJobTest, BadNumbersAndShortSourcesStartNothing)
{
    const QString src = fixtures::writeToneWav(audio + "short.wav", 25.4);
    struct Case {
        bool parts;
        const char* value;
        const char* message; // the start of the message
    };
    // Part counts must be whole and positive. Lengths of 0.5 s or below zero, or that are not
    // numbers, are refused. 26 parts, 26 s, and even 25.4 s (a length equal to the source) are all
    // refused, so a part must be shorter than this source.
    const Case cases[] = {
        {true, "0", "Enter the number of parts"},      {true, "-2", "Enter the number of parts"},
        {true, "abc", "Enter the number of parts"},    {true, "2.5", "Enter the number of parts"},
        {true, "", "Enter the number of parts"},       {true, "26", "Source file length is to small."},
        {false, "0.5", "Enter the length of a part"},  {false, "-10", "Enter the length of a part"},
        {false, "ten", "Enter the length of a part"},  {false, "26", "Source file length is to small."},
        {false, "25.4", "Source file length is to small."},
    };
    // One window serves every case, so each refused click must leave Convert enabled for the next
    // case.
    open(src);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.parts ? "parts " : "seconds ") + k.value);
        k.parts ? byParts(k.value) : bySeconds(k.value);
        // The boxes are made anew for each case, so shown() holds only this click's message.
        testenv::ScriptedMessageBoxes boxes;
        w->cmdConvert->click();
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_TRUE(boxes.shown()[0].prompt.startsWith(k.message)) << boxes.shown()[0].prompt.toStdString();
        EXPECT_TRUE(w->cmdConvert->isEnabled());
        // The short wait lets anything the click queued run before the folder is checked for
        // parts.
        QTest::qWait(20);
        EXPECT_TRUE(attest::filesIn(out).isEmpty());
        EXPECT_FALSE(log().contains("Start to split: short.wav..."));
        // Only the length refusals come after the job has logged its preparing and format lines;
        // the number refusals come before any job line.
        if (QString(k.message).startsWith("Source")) {
            // The job's first lines get their outcome, in the log and the status line.
            const QStringList lines = log();
            ASSERT_GE(lines.size(), 3);
            EXPECT_EQ(lines.last(), "Source file length is to small.");
            EXPECT_TRUE(lines.at(lines.size() - 3).startsWith("Preparing to split: short.wav"));
            EXPECT_TRUE(lines.at(lines.size() - 2).startsWith("Destination format:"));
            EXPECT_EQ(w->lblCurrentTrack->text(), "Source file length is to small.");
        }
    }
}

TEST_F(SplitterJobTest, PartNamesKeepTheNameAndTakeTheFormatKey)
{
    // The source named here is never written. GetPartFileName is called directly, with no job run.
    open(audio + "x.wav");
    struct Case {
        const char* source;
        const char* format;
        long part;
        const char* name;
    };
    // A name is "Part_<n>_", then the source's name without its last extension, then "." and the
    // format key. "my.song" keeps its inner dot, "noext" has nothing to strip, and ".hidden" stays
    // whole.
    const Case cases[] = {
        {"/music/song.mp3", "MP3", 2, "Part_2_song.MP3"},
        {"/music/song.flac", "MP3", 1, "Part_1_song.MP3"},
        {"/music/my.song.wav", "ACM", 3, "Part_3_my.song.ACM"},
        {"/music/noext", "WMA", 1, "Part_1_noext.WMA"},
        {"/music/.hidden", "WAV", 1, "Part_1_.hidden.WAV"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source);
        attest::chooseFormat(w, k.format);
        // m_lPartNumber supplies the <n> in the part name.
        w->m_lPartNumber = k.part;
        EXPECT_EQ(w->GetPartFileName(k.source), k.name);
    }
}

TEST_F(SplitterJobTest, OverwriteQuestionAndAPartThatWouldReplaceItsSource)
{
    const QString src = fixtures::writeToneWav(audio + "s.wav", 3.0);
    struct Case {
        int answer;
        QStringList tail;
        int parts; // parts written
    };
    // With three parts, the existing Part_2 raises the question after part 1 is written. No ends
    // the job and Cancel also logs "Aborted." Yes overwrites and goes on to write all three parts.
    // Each tail is read from the log's sixth line on.
    const Case cases[] = {
        {vbNo, {"File already exists."}, 1},
        {vbCancel, {"File already exists.", "Aborted."}, 1},
        {vbYes, {"File already exists.", "Overwrite it...", "Done.", "Start to split: s.wav...", "Done."}, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.answer);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        // The content "kept" lets the No and Cancel cases prove the file was left untouched.
        fixtures::writeBytes(out + "Part_2_s.WAV", "kept");
        open(src);
        byParts("3");
        testenv::ScriptedMessageBoxes boxes;
        boxes.answer(k.answer);
        main->balloons.clear();
        run();
        EXPECT_EQ(log().mid(5), k.tail) << log().join("\n").toStdString();
        const QString end = k.answer == vbYes ? "Done." : "Aborted.";
        EXPECT_EQ(w->lblCurrentTrack->text(), end);
        EXPECT_EQ(main->balloons.value(0).section('|', 0, 0), end);
        if (k.answer != vbYes)
            EXPECT_EQ(fixtures::readAll(out + "Part_2_s.WAV"), QByteArray("kept"));
        // Without Yes, the folder holds part 1 plus the kept file, which makes two files; with Yes
        // it holds three parts.
        EXPECT_EQ(attest::filesIn(out).size(), k.answer == vbYes ? 3 : 2);
        w->close();
    }

    // A link at a part's path that leads to the source: that part fails, the
    // source stays, the other parts are made and the end says so.
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    // A symbolic link named as part 1 points at the source. chkOverWrite is set just below, so no
    // question is asked.
    ASSERT_TRUE(QFile::link(src, out + "Part_1_s.WAV"));
    const QByteArray before = fixtures::readAll(src);
    open(src);
    byParts("3");
    w->chkOverWrite->setChecked(true);
    main->balloons.clear();
    run();
    EXPECT_EQ(fixtures::readAll(src), before);
    // Exactly one Error line is expected, and it ends with the code (31) as printed.
    EXPECT_EQ(log().filter(QRegularExpression("^Error: .+\\(31\\)$")).size(), 1) << log().join("\n").toStdString();
    EXPECT_EQ(log().last(), "Parts with errors: 1 of 3.");
    EXPECT_EQ(main->balloons.value(0).section('|', 0, 0), "Done with errors.");
    // Part 3 still probes as audio, which shows the job went on past the failed part.
    EXPECT_TRUE(fixtures::probe(out + "Part_3_s.WAV").ok);
}

// MP3 parts carry the header that makes decoders drop the encoder's delay
// and padding, behind the item's ID3 tag: each decodes to its own length.
TEST_F(SplitterJobTest, Mp3PartsDecodeToTheirLength)
{
    // By the earlier rule, a 7 s tone in three parts gives parts of 2, 2 and 3 s. At 44100 frames
    // a second, those are the expected frame counts.
    open(fixtures::writeToneWav(audio + "seven.wav", 7.0), "MP3");
    // The title is set in row 1's tag column, and each part must carry it.
    w->cGrid1->SetCell(1, w->cGrid1->ColumnIndex(COL_TAG_TITLE), "Seven");
    byParts("3");
    run();
    const QStringList parts = attest::filesIn(out);
    ASSERT_EQ(parts, QStringList({"Part_1_seven.MP3", "Part_2_seven.MP3", "Part_3_seven.MP3"}));
    const qint64 frames[] = {2 * 44100, 2 * 44100, 3 * 44100};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(parts[i].toStdString());
        // The tolerance of 1152 is one MPEG-1 Layer III frame's sample count.
        EXPECT_NEAR(fixtures::ffmpegDecodedFrames(out + parts[i]), frames[i], 1152);
        EXPECT_EQ(fixtures::probe(out + parts[i]).tags.value("title").toStdString(), "Seven");
    }
}

TEST_F(SplitterJobTest, AbortLeavesNoPartialPart)
{
    // A 120 s MP3 job gives abortMidWay time to abort while a part is still being written.
    open(fixtures::writeToneWav(audio + "long.wav", 120.0), "MP3");
    byParts("2");
    testenv::ScriptedMessageBoxes boxes;
    ASSERT_TRUE(attest::abortMidWay(w, boxes));
    // The single box shown is the abort question.
    EXPECT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(log().last(), "Aborted.");
    EXPECT_EQ(w->lblCurrentTrack->text(), "Aborted.");
    EXPECT_EQ(main->balloons.size(), 1);
    EXPECT_TRUE(main->balloons[0].startsWith("Aborted.|"));
    // Up to 5 s are allowed for a part that was being written to disappear after the abort.
    EXPECT_TRUE(QTest::qWaitFor([&] { return attest::filesIn(out).isEmpty(); }, 5000))
        << attest::filesIn(out).join(",").toStdString();
}

// The caption keeps the program's title while the parts are written and at
// the end; the progress shows in the bars only.
TEST_F(SplitterJobTest, TheCaptionKeepsTheProgramsTitle)
{
    const QString title = g_sAppName + " " + g_sAppVersion;
    open(fixtures::writeToneWav(audio + "two.wav", 20.0));
    byParts("2");
    // HeldWork(10) is expected to stop the job with the current bar at 10 or more. That gives a
    // mid-job moment to check the caption before letGo lets the job finish.
    HeldWork held(10);
    w->cmdConvert->click();
    ASSERT_TRUE(held.waitHeld());
    EXPECT_GE(w->prgCurrnet->ProgressValue(), 10);
    EXPECT_EQ(w->windowTitle(), title);
    held.letGo();
    ASSERT_TRUE(attest::waitForJobEnd(w));
    EXPECT_EQ(attest::filesIn(out).size(), 2);
    EXPECT_EQ(w->lblCurrentTrack->text(), "Done.");
    EXPECT_EQ(w->windowTitle(), title);
}

// The source is read away from the window's thread. Held while the window's
// timer ticks through it: a WAV of 12.5 million empty chunks is then refused;
// a read that never ends gives way to Abort, which the status line says.
TEST_F(SplitterJobTest, TheSourceIsReadWithTheWindowAnswering)
{
    // The hole is 100,000,000 bytes before the data chunk. At 8 bytes per empty chunk header, that
    // is the 12.5 million chunks named above.
    const QString chunky =
        fixtures::writeWavWithHole(audio + "chunky.wav", 30, 100'000'000, fixtures::WavHole::BeforeData);
    ASSERT_FALSE(chunky.isEmpty());
    // There are two passes on the same file. In the first, the held read is let through and the
    // file is refused; in the second, Abort is clicked while the read is held.
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort while the read hangs" : "the read goes on");
        open(chunky);
        byParts("2");
        testenv::ScriptedMessageBoxes boxes;
        // Yes answers the abort question in the second pass; in the first pass no question is
        // expected.
        boxes.answer(vbYes);
        StalledReads opens;
        bool released = false, rescued = false;
        int ticksWhileHeld = 0;
        QElapsedTimer clock;
        clock.start();
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // Only a real hang gets here: the wait is ended so that the test fails.
            if (!rescued && clock.elapsed() > 60000) {
                rescued = true;
                opens.letThrough();
                for (int i = 0; i < 64; ++i)
                    opens.releaseOne();
                w->cmdAbort->click();
            }
            // The timer acts once, and only after a read is stalled and five ticks have passed
            // during the stall. Those ticks can only happen if the window's event loop runs while
            // the source is read.
            if (opens.stalled() == 0 || released || ++ticksWhileHeld < 5)
                return;
            released = true;
            if (abort) {
                w->cmdAbort->click();
            } else {
                opens.letThrough();
                opens.releaseOne();
            }
        });
        ticker.start();
        // The checks follow the click directly, so the click is expected to return only after the
        // job has ended, with the timer ticking inside it.
        w->cmdConvert->click();
        ticker.stop();
        ASSERT_FALSE(rescued) << "the source's read did not end within a minute";
        EXPECT_EQ(opens.onWindowThread(), 0) << "the source was opened on the window's thread";
        // The count is exactly 5 because, once released is set, the test returns before
        // ticksWhileHeld is increased again.
        EXPECT_EQ(ticksWhileHeld, 5) << "the window did not answer while the source was read";
        ASSERT_TRUE(released);
        if (abort) {
            // One open is still waiting, so the aborted job ended without waiting for the read to
            // come back.
            EXPECT_EQ(opens.waiting(), 1) << "Abort waited for the read";
        }
        // Once let through, the read finishes and the file is refused with code (2). An abort ends
        // with "Aborted." instead.
        const QString end = abort ? QString("Aborted.") : QString("Error: The file 'chunky.wav' cannot be read.(2)");
        EXPECT_EQ(log().last(), end);
        EXPECT_EQ(w->lblCurrentTrack->text(), end);
        EXPECT_TRUE(w->cmdConvert->isEnabled());
        EXPECT_TRUE(attest::filesIn(out).isEmpty());
        w->close();
    }
}

} // namespace
