// The Text To Speech window on the real engine: its controls, the stored
// choices, speaking with the highlight, and Save As through the one-file
// conversion window.
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>
#include <gtest/gtest.h>

#include "audiotools/frmAudioEditorProc.h"
#include "audiotools/frmWaveTTS.h"
#include "components/controls/cSlider.h"
#include "components/controls/cTabControl.h"
#include "settings/frmAudioProp.h"
#include <QElapsedTimer>
#include <QTimer>
#include "components/audio/cWaveTTS.h"
#include "core/Edition.h"
#include "platform/ProgramDir.h"
#include "platform/UserSettings.h"
#include "settings/SettingsWidgets.h"
#include "settings/frmOptions.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/audiotools/AudioToolsTestSupport.h"
#include "tests/components/audio/HeldWork.h"
#include "tests/components/audio/PlayerFixtures.h"
#include "tests/components/audio/PrivateSink.h"

namespace {

// Each test starts the program afresh under an application name built from the test's own name, so
// stored TTS choices from other tests are not read, and it gets an emptied folder for its output
// files.
class SpeechWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        attest::startProgram();
        g_lAppIncTTS = 1;
        // A name of its own: nothing is stored for it yet.
        g_sAppName = QStringLiteral("KelvaneSpeech") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The folder is removed and made again so that files from an earlier run cannot satisfy or
        // spoil the existence checks, such as the ones expecting never.wav or huge.wav to be
        // absent.
        dir = testenv::tempRoot() + "/tts/";
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
    }
    void TearDown() override
    {
        // Calling g_frmWaveTTS() loads the window, as the tests that reopen it show, so the loaded
        // check keeps teardown from creating a window only to close it.
        if (g_frmWaveTTSLoaded())
            g_frmWaveTTS()->close();
        // Gives events queued by the close a turn before the next test starts the program again.
        playerfx::pump(20);
    }
    // Selects the target format entry that starts with the key. The loop does not stop at the
    // first match, so the last matching entry wins, and no match leaves the selection as it was.
    static void chooseTarget(FrmWaveTTS* w, const QString& key)
    {
        for (int i = 0; i < w->cboTargetFormat->count(); ++i)
            if (w->cboTargetFormat->itemText(i).startsWith(key))
                w->cboTargetFormat->setCurrentIndex(i);
    }
    QString dir;
};

TEST_F(SpeechWindowTest, OpensWithTheVoicesFormatsAndDefaults)
{
    // Nothing stored yet: the defaults apply.
    FrmWaveTTS* w = g_frmWaveTTS();
    EXPECT_EQ(w->windowTitle(), "Text To Speech");
    cWaveTTS probe;
    // The voice list is compared with a separate engine instance: the window must list every voice
    // the engine reports.
    ASSERT_EQ(w->cboVoices->count(), probe.VoiceCount());
    EXPECT_EQ(w->cboVoices->currentIndex(), 0);
    EXPECT_EQ(w->cboFormats->currentText(), "SAFT22kHz16BitMono");
    // Besides its text, the format entry carries its number as item data; that number is what
    // reaches the component.
    EXPECT_EQ(w->cboFormats->currentData().toLongLong(), 8);
    EXPECT_EQ(w->sldRate->SliderValue(), 0);
    EXPECT_EQ(w->sldRate->minimum(), -10);
    EXPECT_EQ(w->sldVolume->SliderValue(), 50);
    EXPECT_EQ(w->sldVolume->maximum(), 100);
    EXPECT_EQ(w->lblRateVal->text(), "0");
    EXPECT_EQ(w->lblValumeVal->text(), "50");
    EXPECT_EQ(w->txtSpeak->toPlainText(), "This sample shows you how to use the 'Text To Speech'.");
    EXPECT_TRUE(w->lblClearText->isEnabled());
    // The window's target format starts on the options dialog's selection.
    EXPECT_EQ(w->cboTargetFormat->currentIndex(), frmOptions()->cboTargetFormat->currentIndex());
    struct Row {
        QWidget* control;
        const char* text;
        const char* tip;
    } rows[] = {
        {w->cmdSay, "Say It", "Say it"},
        {w->cmdStop, "Stop", "Stop"},
        {w->cmdSaveAs, "Save As...", "Save 'Text To Speech' as..."},
        {w->cmdAdd, "Add to Items List", "Add to items list."},
        {w->cmdEditTargetFormat, "Edit", "Edit Target Audio Formats"},
        {w->lblID3Tags, "ID3Tags", "Set the ID3 tags"},
        {w->lblClearText, "Clear Text", "Clear Text"},
        {w->cmdToolsIcon[2], "", "Save 'Text To Speech' as a wav file."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tip);
        // The text check depends on the control's type; a control that is neither a push button
        // nor a label has only its tooltip checked.
        if (auto* b = qobject_cast<QPushButton*>(r.control))
            EXPECT_EQ(b->text(), r.text);
        if (auto* l = qobject_cast<QLabel*>(r.control))
            EXPECT_EQ(l->text(), r.text);
        EXPECT_EQ(r.control->toolTip(), r.tip);
    }
    // Sliders change only their labels.
    w->sldRate->setSliderValue(-7);
    w->sldVolume->setSliderValue(80);
    EXPECT_EQ(w->lblRateVal->text(), "-7");
    EXPECT_EQ(w->lblValumeVal->text(), "80");
}

// The four pictures beside the buttons have no actions: assistive technology
// must not be offered them as buttons (a "Stop" that does not stop).
TEST_F(SpeechWindowTest, ThePicturesBesideTheButtonsAreNoButtons)
{
    FrmWaveTTS* w = g_frmWaveTTS();
    for (QWidget* picture : w->cmdToolsIcon) {
        SCOPED_TRACE(picture->toolTip().toStdString());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(picture);
        ASSERT_NE(a, nullptr);
        EXPECT_NE(a->role(), QAccessible::Button);
        // Passes either with no action interface at all or with one that names no actions.
        EXPECT_TRUE(!a->actionInterface() || a->actionInterface()->actionNames().isEmpty());
        EXPECT_EQ(picture->focusPolicy(), Qt::NoFocus);
        EXPECT_FALSE(picture->toolTip().isEmpty());
    }
}

TEST_F(SpeechWindowTest, FormatAndVoiceComeBackAndUnknownOnesFallBack)
{
    FrmWaveTTS* w = g_frmWaveTTS();
    ASSERT_GT(w->cboVoices->count(), 3);
    // Index 3 is used instead of the default index 0, so the later fallback check can tell a
    // restored voice from a fallback.
    w->cboVoices->setCurrentIndex(3);
    w->cboFormats->setCurrentText("SAFT8kHz8BitMono");
    const QString voice = w->cboVoices->currentText();
    w->close();
    // Closing the window is what stores the voice, under the test's own application name.
    EXPECT_EQ(GetSetting(g_sAppName, "TTS", "Voice"), voice);

    w = g_frmWaveTTS();
    EXPECT_EQ(w->cboVoices->currentText(), voice);
    EXPECT_EQ(w->cboFormats->currentText(), "SAFT8kHz8BitMono");
    w->close();

    // Stored values that match no entry: the voice falls back to the first entry and the format to
    // no selection.
    SaveSetting(g_sAppName, "TTS", "Voice", "No Such Voice");
    SaveSetting(g_sAppName, "TTS", "Format", "SAFT96kHz64BitSurround");
    w = g_frmWaveTTS();
    EXPECT_EQ(w->cboVoices->currentIndex(), 0);
    EXPECT_EQ(w->cboFormats->currentIndex(), -1);
    // No format chosen: the component keeps its own.
    w->cWaveTTS1->setSpeechFormat(4);
    w->txtSpeak->setPlainText("");
    w->close();
    // Closing stores what is selected, even nothing.
    EXPECT_EQ(GetSetting(g_sAppName, "TTS", "Format", "x"), "");
}

TEST_F(SpeechWindowTest, ClearTextAsksAndAnEmptyTextIsNotSpoken)
{
    testenv::ScriptedMessageBoxes boxes;
    FrmWaveTTS* w = g_frmWaveTTS();
    // With No, the text must survive; with Yes, it is cleared and the Clear Text label is
    // disabled.
    boxes.answer(vbNo);
    w->lblClearText->click();
    ASSERT_EQ(boxes.prompts(), QStringList{"This action will clear the Text-Box, continue?"});
    EXPECT_EQ(boxes.shown().at(0).buttons(), vbYesNo);
    EXPECT_FALSE(w->txtSpeak->toPlainText().isEmpty());
    boxes.answer(vbYes);
    w->lblClearText->click();
    EXPECT_TRUE(w->txtSpeak->toPlainText().isEmpty());
    EXPECT_FALSE(w->lblClearText->isEnabled());

    // Earlier prompts are dropped, so the check below sees only Say It's message.
    boxes.clear();
    w->cmdSay->click();
    EXPECT_EQ(boxes.prompts(), QStringList{"There is no text to speak."});
    EXPECT_FALSE(w->cWaveTTS1->IsSpeaking());
}

TEST_F(SpeechWindowTest, SayItHighlightsEachWordAsItIsHeard)
{
    // The test needs a real output device, because the word positions come from actual speaking.
    if (!playerfx::haveOutput())
        GTEST_SKIP() << "no audio output";
    FrmWaveTTS* w = g_frmWaveTTS();
    w->txtSpeak->setPlainText("one two three");
    QStringList highlighted;
    // The highlight is the text box's selection, so each word-position signal records what is
    // selected at that moment.
    QObject::connect(w->cWaveTTS1, &cWaveTTS::WordPosition, w, [&] {
        highlighted << w->txtSpeak->textCursor().selectedText();
    });
    bool done = false;
    QObject::connect(w->cWaveTTS1, &cWaveTTS::SpeakDone, w, [&] { done = true; });
    w->cmdSay->click();
    // Speaking must already be under way when the click returns, so the second click below lands
    // while speaking.
    ASSERT_TRUE(w->cWaveTTS1->IsSpeaking());
    // While speaking, Say It applies nothing anew.
    const long format = w->cWaveTTS1->SpeechFormat();
    w->cboFormats->setCurrentText("SAFT44kHz16BitMono");
    w->cmdSay->click();
    EXPECT_EQ(w->cWaveTTS1->SpeechFormat(), format);
    ASSERT_TRUE(playerfx::waitFor([&] { return done; }, 20000));
    // Three or more positions are accepted, but the first three must be the words in order.
    ASSERT_GE(highlighted.size(), 3);
    EXPECT_EQ(highlighted.mid(0, 3), (QStringList{"one", "two", "three"}));
    // When speaking ends, the whole text is left selected.
    EXPECT_EQ(w->txtSpeak->textCursor().selectedText(), "one two three");
}

TEST_F(SpeechWindowTest, SaveAsSpeaksIntoTheChosenFileAndStaysOpen)
{
    testenv::ScriptedDialogs dialogs;
    testenv::ScriptedMessageBoxes boxes;
    FrmWaveTTS* w = g_frmWaveTTS();
    // The temporary speech file lives in the program folder. It is removed first, so its existence
    // later shows that this run wrote it.
    const QString temp = AppPath() + "/tmptts.wav";
    QFile::remove(temp);

    chooseTarget(w, "ACM");
    // Cancelling the dialog still records the request, which lets its title, suffix and filters be
    // checked; nothing is spoken, so the temporary file is not made.
    dialogs.cancel();
    w->cmdSaveAs->click();
    ASSERT_EQ(dialogs.requests().size(), 1u);
    EXPECT_EQ(dialogs.requests().at(0).title, "Save As");
    // The default suffix is the chosen format's first three letters in lower case: "ACM" gives
    // "acm".
    EXPECT_EQ(dialogs.requests().at(0).defaultSuffix, "acm");
    EXPECT_TRUE(dialogs.requests().at(0).nameFilters.join("|").contains("*.acm"));
    EXPECT_FALSE(QFileInfo::exists(temp));

    chooseTarget(w, "WAV");
    const QString out = dir + "spoken.wav";
    dialogs.choose({out});
    w->cmdSaveAs->click();
    EXPECT_TRUE(boxes.prompts().isEmpty()) << boxes.prompts().join("\n").toStdString();
    // Save As leaves the speech window open after the conversion, and the temporary speech file
    // stays behind.
    EXPECT_TRUE(g_frmWaveTTSLoaded());
    const fixtures::Probe p = fixtures::probe(out);
    ASSERT_TRUE(p.ok);
    EXPECT_GT(p.seconds, 2.0);
    EXPECT_TRUE(QFileInfo::exists(temp));
}

TEST_F(SpeechWindowTest, AFailedSpeakingConvertsNothingAndSaysWhy)
{
    testenv::ScriptedDialogs dialogs;
    testenv::ScriptedMessageBoxes boxes;
    FrmWaveTTS* w = g_frmWaveTTS();
    // A folder where the temporary speech file goes: it cannot be written.
    const QString temp = AppPath() + "/tmptts.wav";
    QFile::remove(temp);
    // mkpath makes the temporary file's path a folder, with a folder inside it, so the speech file
    // cannot be written at that path.
    ASSERT_TRUE(QDir().mkpath(temp + "/blocked"));
    const QString out = dir + "never.wav";
    dialogs.choose({out});
    w->cmdSaveAs->click();
    // The blocking folder is removed before the assertions, so a failing assertion cannot leave it
    // behind for later tests.
    QDir(temp).removeRecursively();
    ASSERT_EQ(boxes.prompts().size(), 1);
    EXPECT_TRUE(boxes.prompts().at(0).startsWith("The speech file cannot be written"));
    EXPECT_FALSE(QFileInfo::exists(out));
    // The conversion window is never loaded, so no conversion was attempted.
    EXPECT_FALSE(g_frmAudioEditorProcLoaded());
}

TEST_F(SpeechWindowTest, AHugeTextKeepsTheWindowAliveAndClosingStopsIt)
{
    testenv::ScriptedDialogs dialogs;
    testenv::ScriptedMessageBoxes boxes;
    FrmWaveTTS* w = g_frmWaveTTS();
    QString text;
    // 200,000 words: every tenth is "river.", giving 20,000 sentences and 180,000 × 6 + 20,000 × 7
    // = 1,220,000 characters.
    for (int i = 0; i < 200000; ++i)
        text += (i % 10 == 9) ? QStringLiteral("river. ") : QStringLiteral("stone ");
    w->txtSpeak->setPlainText(text);
    const QString out = dir + "huge.wav";
    dialogs.choose({out});
    // The speaking is held after its first piece; the window's timer ticks
    // through the hold, then the window is closed, which must end the
    // speaking: the gate lets it go only on a stop.
    HeldWork held(0);
    // Counts ticks that arrive while the speaking is held, which shows the event loop still runs
    // during the hold.
    int ticksWhileHeld = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (held.held())
            ++ticksWhileHeld;
    });
    // At 50 ms, the five ticks awaited below mean the hold has lasted at least about 250 ms.
    ticker.start(50);
    bool closed = false, rescued = false;
    QElapsedTimer clock;
    clock.start();
    QTimer closer;
    // With the window as context, the connection ends when the window is destroyed.
    QObject::connect(&closer, &QTimer::timeout, w, [&] {
        // Only a real hang gets here: the speaking is stopped so that the test fails.
        if (!rescued && clock.elapsed() > 60000) {
            rescued = true;
            w->cWaveTTS1->StopSpeaking();
            held.letGo();
        }
        if (closed || ticksWhileHeld < 5)
            return;
        closed = true;
        EXPECT_FALSE(w->cmdSaveAs->isEnabled()); // no second command meanwhile
        w->close();
    });
    closer.start(10);
    // The click returns only once the speaking has ended, whether by the close or by the rescue
    // after a minute.
    w->cmdSaveAs->click();
    closer.stop();
    ASSERT_FALSE(rescued) << "the speaking still ran a minute after it started";
    EXPECT_TRUE(closed);
    // The window has up to two more seconds to finish unloading after the click returns.
    ASSERT_TRUE(playerfx::waitFor([] { return !g_frmWaveTTSLoaded(); }, 2000));
    EXPECT_TRUE(boxes.prompts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_FALSE(g_frmAudioEditorProcLoaded());
}

TEST_F(SpeechWindowTest, EditOpensTheChosenFormatsPageAndThenFollowsTheOptionsDefault)
{
    FrmWaveTTS* w = g_frmWaveTTS();
    const int optionsDefault = frmOptions()->cboTargetFormat->currentIndex();
    // Picks an entry other than the options default: "MP3" when the default is index 0, "WAV"
    // otherwise; the ASSERT below checks they differ.
    const QString other = optionsDefault == 0 ? "MP3" : "WAV";
    chooseTarget(w, other);
    ASSERT_NE(w->cboTargetFormat->currentIndex(), optionsDefault);
    QString pageShown;
    // The click blocks in the properties dialog's modal show, so this queued call runs inside that
    // loop, waits for the dialog to appear and records its page.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitFor([] { return g_frmAudioProp()->isVisible(); }));
        cTabControl* tabs = g_frmAudioProp()->cTabControl1;
        pageShown = tabs->TabKey(tabs->SelectedTab());
        g_frmAudioProp()->reject(); // Cancel
    });
    w->cmdEditTargetFormat->click();
    EXPECT_EQ(pageShown, other);
    // Even after Cancel, the window's target format goes back to the options dialog's selection.
    EXPECT_EQ(w->cboTargetFormat->currentIndex(), optionsDefault);
}

// Speaking to a file uses the output, voice and format of the window with
// rate 0 and volume 100: the sliders are for "Say It" only.
TEST_F(SpeechWindowTest, SpeakingToAFileIgnoresTheSliders)
{
    testenv::ScriptedDialogs dialogs;
    testenv::ScriptedMessageBoxes boxes;
    FrmWaveTTS* w = g_frmWaveTTS();
    chooseTarget(w, "WAV");
    const QString text = "Rate and volume.";
    w->txtSpeak->setPlainText(text);
    w->sldRate->setSliderValue(-7);
    w->sldVolume->setSliderValue(20);
    dialogs.choose({dir + "sliders.wav"});
    w->cmdSaveAs->click();
    ASSERT_TRUE(boxes.prompts().isEmpty()) << boxes.prompts().join("\n").toStdString();
    // The temporary file holds the raw speech before any conversion, so it is what is measured.
    const recfx::WavFile spoken = recfx::readWav(AppPath() + "/tmptts.wav");
    ASSERT_TRUE(spoken.valid);

    // The same text at rate 0 and volume 100 straight from the component:
    // as long, and as loud (the sliders' -7 and 20 would be far slower and softer).
    cWaveTTS reference;
    reference.InitSpeech();
    reference.setSpeechOutput(w->cboAudioOutputs->currentIndex());
    reference.setSpeechVoice(w->cboVoices->currentIndex());
    reference.setSpeechRate(0);
    reference.setSpeechVolume(100);
    reference.setSpeechOptions(11);
    reference.setSpeechFormat(long(w->cboFormats->currentData().toLongLong()));
    const QString expected = dir + "reference.wav";
    // SpeakToFile must return 0 for the reference to count.
    ASSERT_EQ(reference.SpeakToFile(text, expected), 0);
    const recfx::WavFile ref = recfx::readWav(expected);
    ASSERT_TRUE(ref.valid);
    // With at least 0.3 s of speech, the 10 % length tolerance below can still tell a slowed-down
    // rate apart.
    ASSERT_GT(ref.seconds(), 0.3);
    EXPECT_NEAR(spoken.seconds(), ref.seconds(), ref.seconds() * 0.1);
    // Reads the data as little-endian signed 16-bit samples and returns the largest magnitude: the
    // bytes 0x00 0x80 give -32768, so the peak is 32768.
    auto peak = [](const recfx::WavFile& f) {
        int top = 0;
        for (int i = 0; i + 1 < f.data.size(); i += 2)
            top = qMax(top, qAbs(int(qint16(quint8(f.data[i]) | (quint8(f.data[i + 1]) << 8)))));
        return top;
    };
    // The bit depth is checked because the peak reading assumes 16-bit samples.
    ASSERT_EQ(spoken.bits, 16);
    EXPECT_NEAR(peak(spoken), peak(ref), peak(ref) * 0.2);
}

// "Add to Items List" names the file with the first three letters of the
// destination format: an ACM WAV file ends in ".acm".
TEST_F(SpeechWindowTest, AddNamesTheFileAfterTheDestinationFormat)
{
    testenv::ScriptedMessageBoxes boxes;
    // Leftover TTS_ files are removed first, so the count afterwards holds only this run's file.
    const QStringList before = QDir(AppPath()).entryList({"TTS_*"}, QDir::Files);
    for (const QString& f : before)
        QFile::remove(AppPath() + "/" + f);
    FrmWaveTTS* w = g_frmWaveTTS();
    chooseTarget(w, "ACM");
    ASSERT_TRUE(w->cboTargetFormat->currentText().startsWith("ACM"));
    w->txtSpeak->setPlainText("Short.");
    w->cmdAdd->click();
    EXPECT_TRUE(boxes.prompts().isEmpty()) << boxes.prompts().join("\n").toStdString();
    // Unlike Save As, Add closes the speech window.
    EXPECT_FALSE(g_frmWaveTTSLoaded());
    const QStringList made = QDir(AppPath()).entryList({"TTS_*"}, QDir::Files);
    ASSERT_EQ(made.size(), 1) << made.join(",").toStdString();
    EXPECT_TRUE(made.first().endsWith(".acm")) << made.first().toStdString();
    const fixtures::Probe p = fixtures::probe(AppPath() + "/" + made.first());
    EXPECT_TRUE(p.ok);
    // The made file is removed, so later runs start without it.
    QFile::remove(AppPath() + "/" + made.first());
}

} // namespace
