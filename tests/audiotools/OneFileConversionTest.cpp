// The one-file conversion window: its caller waits in the modal show until
// the conversion is done or aborted.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "audiotools/frmAudioEditorProc.h"
#include "components/audio/AudioEncoder.h"
#include "components/audio/cAudioConverter.h"
#include "settings/Options.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/audiotools/AudioToolsTestSupport.h"
#include "tests/support/ModalRun.h"
#include "tests/toolframe/ToolFrameTestSupport.h"

namespace {

class OneFileConversionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        attest::startProgram();
        audio = testenv::tempRoot() + "/audio/";
        work = testenv::tempRoot() + "/work/";
        QDir().mkpath(audio);
        QDir().mkpath(work);
        main.g_bAbortedAudioEditor = false;
    }
    void TearDown() override { kvaudio::setWrittenOutputHook({}); }

    // Loads the window, hands it the two paths and waits in its modal show.
    void convert(const QString& source, const QString& dest, const std::function<void(FrmAudioEditorProc*)>& set = {})
    {
        FrmAudioEditorProc* w = g_frmAudioEditorProc();
        if (set)
            set(w);
        w->ConvertFile(source, dest);
        testenv::execWithin(w, "the conversion window");
    }

    tftest::FakeMain main;
    QString audio, work;
};

TEST_F(OneFileConversionTest, ConvertsAndClosesItselfWithTheFormatTheCallerAskedFor)
{
    g_lSamplesWAV = 22050;
    g_lChannelsWAV = 0;
    g_lBitrateWAV = 8;
    g_sTagArtist = "Speaker [TRACK_NUM]";
    g_sTagSong = "[PROG_NAME]";
    g_sTagAlbum = "";
    const QString mp3 = audio + "song.mp3";
    ASSERT_TRUE(fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2", "-ac", "2", "-c:a", "libmp3lame",
                                     "-metadata", "artist=Source", mp3}));
    const QString wav = fixtures::writeToneWav(audio + "tts.wav", 2.0);
    const QString mp3Entry = "MP3 - MPEG-1 Audio Layer 3 (*.mp3)";

    struct Case {
        const char* name;
        QString source, dest;
        bool convertTo;
        QString codec;
        int rate, channels;
        QString artist, title;
    };
    const Case cases[] = {
        // Plain WAV with the WAV settings, no tags, whatever the names say.
        {"plain", mp3, work + "tmpeditor.wav", false, "pcm_u8", 22050, 1, "", ""},
        {"plain, other extension", wav, work + "out.mp3", false, "pcm_u8", 22050, 1, "", ""},
        // The target format with the default tags.
        {"to MP3", wav, work + "TTS_x.mp3", true, "mp3", 44100, 2, "Speaker 1", g_sAppName},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        convert(k.source, k.dest, [&](FrmAudioEditorProc* w) {
            EXPECT_EQ(w->windowTitle(), "Preparing Audio Analyzer");
            EXPECT_EQ(w->lblCurrentTrack->text(), "Preparing...");
            w->g_bConvertTo = k.convertTo;
            w->g_sConvertToTarget = mp3Entry;
        });
        // The window has unloaded itself: the modal show returned.
        EXPECT_FALSE(g_frmAudioEditorProcLoaded());
        EXPECT_FALSE(main.g_bAbortedAudioEditor);
        const fixtures::Probe p = fixtures::probe(k.dest);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.codec, k.codec);
        EXPECT_EQ(p.sampleRate, k.rate);
        EXPECT_EQ(p.channels, k.channels);
        EXPECT_NEAR(p.seconds, 2.0, 0.1);
        EXPECT_EQ(p.tags.value("artist"), k.artist);
        EXPECT_EQ(p.tags.value("title"), k.title);
        QFile::remove(k.dest);
    }
    // A fresh window converts to plain WAV again unless told otherwise.
    EXPECT_FALSE(g_frmAudioEditorProc()->g_bConvertTo);
    g_frmAudioEditorProc()->close();
}

TEST_F(OneFileConversionTest, AbortOrCloseMidWaySetsTheFlagAndLeavesNoFile)
{
    const QString source = fixtures::writeToneWav(audio + "long.wav", 120.0);
    for (bool byClosing : {false, true}) {
        SCOPED_TRACE(byClosing ? "closed" : "aborted");
        main.g_bAbortedAudioEditor = false;
        QString label;
        convert(source, work + "tmpeditor.wav", [&](FrmAudioEditorProc* w) {
            w->g_bConvertTo = true;
            w->g_sConvertToTarget = "MP3 - MPEG-1 Audio Layer 3 (*.mp3)";
            QObject::connect(w->cAudioConverter1, &cAudioConverter::JobProgress, w, [w, byClosing](int) {
                if (w->Unloaded() || !w->Converting())
                    return;
                if (byClosing)
                    w->close();
                else
                    w->cmdAbort->click();
            });
            // Connected after the window's own handler: reads the label it wrote.
            QObject::connect(w->cAudioConverter1, &cAudioConverter::JobAborted, w,
                             [&label, w] { label = w->lblCurrentTrack->text(); });
        });
        EXPECT_FALSE(g_frmAudioEditorProcLoaded());
        EXPECT_TRUE(main.g_bAbortedAudioEditor);
        if (!byClosing)
            EXPECT_EQ(label, "Aborted.");
        EXPECT_TRUE(QTest::qWaitFor([&] { return attest::filesIn(work).isEmpty(); }, 5000))
            << attest::filesIn(work).join(",").toStdString();
    }
}

// A conversion that fails, at once or once its file is written, tells the
// error with its code and closes the window, ending the caller's wait; no
// file comes out and the caller is told so.
TEST_F(OneFileConversionTest, AnErrorIsToldAndClosesTheWindow)
{
    const QString wav = fixtures::writeToneWav(audio + "two.wav", 2.0);
    struct Case {
        const char* name;
        QString source;
        bool damaged; // the written file is damaged before it is read back
        const char* says;
    };
    const Case cases[] = {
        {"missing source", audio + "missing.mp3", false, "(1)"},
        {"damaged output", wav, true, "(32)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        testenv::ScriptedMessageBoxes boxes;
        main.g_bAbortedAudioEditor = false;
        if (k.damaged)
            kvaudio::setWrittenOutputHook([](const QString& path) { QFile::resize(path, 0); });
        QPointer<FrmAudioEditorProc> w = g_frmAudioEditorProc();
        // Once the window has handled its error it must be gone; a window
        // still showing one is closed here, and so is one still open after
        // two minutes, so that the test fails instead of hanging.
        bool stayed = false, timedOut = false;
        QElapsedTimer clock;
        clock.start();
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!w || w->Unloaded())
                return;
            stayed = stayed || w->lblCurrentTrack->text().endsWith(')');
            timedOut = clock.elapsed() > 120000;
            if (stayed || timedOut)
                w->close();
        });
        watch.start();
        w->g_bConvertTo = true;
        w->g_sConvertToTarget = "MP3 - MPEG-1 Audio Layer 3 (*.mp3)";
        w->ConvertFile(k.source, work + "tmpeditor.wav");
        w->exec();
        watch.stop();
        kvaudio::setWrittenOutputHook({});
        EXPECT_FALSE(stayed) << "the window stayed open after its error";
        EXPECT_FALSE(timedOut) << "the conversion was still running after two minutes";
        EXPECT_FALSE(g_frmAudioEditorProcLoaded());
        ASSERT_EQ(boxes.prompts().size(), 1);
        EXPECT_TRUE(boxes.prompts()[0].endsWith(k.says)) << boxes.prompts()[0].toStdString();
        EXPECT_TRUE(main.g_bAbortedAudioEditor);
        EXPECT_TRUE(attest::filesIn(work).isEmpty()) << attest::filesIn(work).join(",").toStdString();
    }
}

} // namespace
