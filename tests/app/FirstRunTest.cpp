// A first run as a user meets it: the install step's values on an empty or
// a used settings store, the windows they give, and the desktop entry.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

#include "audiotools/frmSplitter.h"
#include "components/audio/cAudioGraph.h"
#include "components/controls/cGrid.h"
#include "components/controls/cTreeView.h"
#include "core/Edition.h"
#include "core/Formats.h"
#include "core/InstallStep.h"
#include "core/Startup.h"
#include "lists/ListFile.h"
#include "mainwindow/frmMain.h"
#include "platform/Colors.h"
#include "platform/ProgramDir.h"
#include "platform/SettingsStore.h"
#include "core/FormatSettings.h"
#include "settings/Options.h"
#include "settings/frmAudioProp.h"
#include "settings/frmOptions.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/lists/ListRecords.h"
#include "tests/support/TestEnv.h"
#include "toolframe/frmConverter.h"

using platform::Hive;
using platform::SettingsStore;

// GoogleTest finds this overload when it prints a QString operand of a failed assertion, so the
// message shows the text in quotes instead of the object's bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The target-format text exactly as the install step stores it; the tests compare it both with the
// store and with the converter's combo box.
const QString kMp3 = QStringLiteral("MP3 - MPEG-1 Audio Layer 3 (*.mp3)");

// Reads a value under the machine hive's program key; a value that is not there comes back as the
// text "<missing>", so a test can tell it from a stored empty string.
QString machineValue(const QString& subKey, const QString& name)
{
    return SettingsStore::value(Hive::LocalMachine, MachineKeyRoot() + "\\" + subKey, name).value_or("<missing>");
}

bool setMachineValue(const QString& subKey, const QString& name, const QString& value)
{
    return SettingsStore::setValue(Hive::LocalMachine, MachineKeyRoot() + "\\" + subKey, name, value);
}

// Every file of the store with its content and time of change.
QMap<QString, QString> storeSnapshot()
{
    QMap<QString, QString> files;
    // Walks the files in all subfolders below the store root, not only its top level.
    QDirIterator it(testenv::registryRoot(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        // Joining the modification time in milliseconds to the content means that even a rewrite
        // with identical content changes the snapshot.
        files[path] = QString::fromUtf8(f.readAll()) + "@" +
                      QString::number(it.fileInfo().lastModified().toMSecsSinceEpoch());
    }
    return files;
}

// The contrast ratio of two colours as the accessibility guidelines measure it.
double relativeLuminance(QRgb c)
{
    // Turns an 8-bit channel into linear light: up to 0.03928 of full scale it is scaled linearly,
    // and above that it follows the power curve; 0 gives 0 and 255 gives 1.0.
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // The weights sum to 1, so white gives 0.2126 + 0.7152 + 0.0722 = 1.0 and black gives 0.
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrastRatio(QRgb a, QRgb b)
{
    double la = relativeLuminance(a), lb = relativeLuminance(b);
    // Puts the lighter colour on top, so the ratio is at least 1 whichever argument is lighter.
    if (la < lb)
        std::swap(la, lb);
    // The 0.05 offsets keep black from dividing by zero: white on black gives (1 + 0.05) / (0 +
    // 0.05) = 21, and any colour on itself gives 1.
    return (la + 0.05) / (lb + 0.05);
}

// Reads a title strip from a picture of its window: the strip's colour is
// its most frequent one, the text's colour the one standing out most from
// it among those drawn on a fair number of pixels (so that the edges of
// smoothed letters do not count).
struct StripReading {
    // The background: the most frequent colour, with alpha dropped.
    QRgb strip = 0;
    QRgb text = 0;
    // The pixels of every colour contrasting at least 3:1 with the strip, however few pixels each
    // colour has.
    int textPixels = 0;
    // Starts at 1.0, the ratio of a colour with itself, so a strip with no qualifying colour keeps
    // contrast 1.0 and text 0.
    double contrast = 1.0;
};

StripReading readStrip(const QImage& shot, const QRect& strip)
{
    // Counts each colour over the rectangle, including its right and bottom edges; masking with
    // 0xFFFFFF drops alpha, so one colour at different alphas counts once.
    QHash<QRgb, int> counts;
    for (int y = strip.top(); y <= strip.bottom(); ++y)
        for (int x = strip.left(); x <= strip.right(); ++x)
            ++counts[shot.pixel(x, y) & 0xFFFFFF];
    StripReading r;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            r.strip = it.key();
        }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double c = contrastRatio(it.key(), r.strip);
        // A colour needs at least 4 pixels to become the text colour, so a few smoothed edge
        // pixels cannot win even when they contrast more.
        if (it.value() >= 4 && c > r.contrast) {
            r.contrast = c;
            r.text = it.key();
        }
        // The strip colour has ratio 1 with itself, so it never adds to textPixels.
        if (c >= 3.0)
            r.textPixels += it.value();
    }
    return r;
}

void checkReadableStrip(QWidget* window, QWidget* strip, const QString& keepAs)
{
    const QImage shot = window->grab().toImage();
    // When this variable names a folder, the picture is also saved there under keepAs; when it is
    // unset or empty, nothing is saved.
    const QByteArray keep = qgetenv("KELVANE_HELP_SHOTS");
    if (!keep.isEmpty())
        shot.save(QDir(QString::fromLocal8Bit(keep)).filePath(keepAs));
    // Maps the strip's top-left corner into window coordinates, so the rectangle indexes the
    // window's picture.
    const QRect rect(strip->mapTo(window, QPoint(0, 0)), strip->size());
    // Stops before reading if the strip reaches outside the picture, where pixel() would have
    // nothing to read.
    ASSERT_TRUE(shot.rect().contains(rect));
    const StripReading r = readStrip(shot, rect);
    // Any failure below then prints both colours as six hex digits, for example a strip of
    // 0x8C5A2B as 8c5a2b.
    SCOPED_TRACE(QStringLiteral("strip #%1, text #%2").arg(r.strip, 6, 16, QChar('0')).arg(r.text, 6, 16, QChar('0'))
                     .toStdString());
    // The stored colour is in BGR order, so it is converted before it is compared with the
    // picture's RGB.
    EXPECT_EQ(QColor(r.strip), platform::colorFromBgr(g_lAppColor));
    EXPECT_GE(r.textPixels, 30); // the title is drawn, not just a bare strip
    // 4.5 is the guidelines' minimum contrast for normal-size text.
    EXPECT_GE(r.contrast, 4.5);
}

// A fresh store in every test: the keys as the install creates them, then
// the first-run values, and the windows loaded from them.
class FirstRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Unloads the three windows first, so each test loads them again from the fresh store
        // instead of keeping an earlier test's values.
        UnloadMain();
        UnloadOptions();
        UnloadAudioProp();
        // Deleting and recreating the root leaves no value from an earlier test.
        QDir(testenv::registryRoot()).removeRecursively();
        QDir().mkpath(testenv::registryRoot());
        SetAppModes();
        // The install step writes nothing without these keys, as WithoutTheKeysNothingIsWritten
        // checks.
        ASSERT_TRUE(CreateMachineKeys());
    }
    void TearDown() override
    {
        UnloadMain();
        UnloadOptions();
        UnloadAudioProp();
    }
    // The start-up's order: the two settings dialogs read the store, then the main window.
    FrmMain* startLikeTheProgram()
    {
        frmOptions();
        g_frmAudioProp();
        // Set before the main window is created, so its tree shows this test's list folder.
        g_sItemsListDir = lists;
        FrmMain* w = frmMain();
        w->show();
        // Lets the shown window lay out and paint before the tests check visibility or grab it.
        QApplication::processEvents();
        return w;
    }
    // Empty lists, audio and destination folders, and the list First.flst
    // holding one marked item: a tone of that name and length.
    bool listOfOneTone(const QString& name, double seconds)
    {
        // Clearing all three folders leaves only this test's tone and list, and an empty
        // destination, which the file-count checks below rely on.
        for (const QString& d : {lists, audio, dest}) {
            QDir(d).removeRecursively();
            QDir().mkpath(d);
        }
        // An empty path means the tone could not be written.
        const QString tone = fixtures::writeToneWav(audio + name, seconds);
        return !tone.isEmpty() &&
               WriteItemsListFile(lists + "First.flst",
                                  listrec::itemRecord({{"Inc", "1"}, {"Type", "Audio"}, {"Item Name", name},
                                                       {"COL_FILE", tone}, {"COL_RANGE_ALL", "1"}}) +
                                      "\r\n");
    }
    // Each folder ends in a slash, so file names are appended directly.
    QString lists = testenv::tempRoot() + "/firstrun-lists/";
    QString audio = testenv::tempRoot() + "/firstrun-audio/";
    QString dest = testenv::tempRoot() + "/firstrun-dest/";
};

TEST_F(FirstRun, InstallStepWritesWhatIsMissingAndKeepsWhatIsThere)
{
    // Runs on the empty keys from SetUp, so every value checked below is a first-run seed.
    ASSERT_TRUE(WriteFirstRunValues(AppPath()));
    const struct {
        const char* subKey;
        const char* name;
        QString value;
    } fresh[] = {
        {"General", "chkDisplayTitle", "1"},
        {"General", "chkDisplayPlayer", "1"},
        {"General", "chkDisplayAudioGraph", "1"},
        {"General", "chkDisplayMSGWhenExit", "0"},
        {"General", "cboTargetFormat", kMp3},
        {"General", "cboFileName", "[file_name].[dest_extension]"},
        {"General", "picColor", "9198123"}, // 0x8C5A2B: red 0x2B, green 0x5A, blue 0x8C
        {"General", "picTextColor", "16777215"},
        {"General", "cboDevices", "-1"},
        {"Display", "picColor", "9198123"},
        {"Events", "chkPlaySound", "0"},
        {"Events", "chkTurnOffComputer", "0"},
        {"Events", "txtPlayAtEnd", AppPath() + "/sound/notify.wav"},
        {"Events", "txtAppNotice", ""},
        {"ID3 Tags", "chkCopyID3FromSource", "1"},
        {"ID3 Tags", "txtTagArtist", ""},
        // Left to the program, which also records it in the path history.
        {"General", "txtToPath", "<missing>"},
    };
    // The streamed sub-key and name show which row failed.
    for (const auto& v : fresh)
        EXPECT_EQ(machineValue(v.subKey, v.name), v.value) << v.subKey << "/" << v.name;

    // A second run rewrites nothing.
    const auto before = storeSnapshot();
    // The wait gives any rewrite, even one with identical content, a later modification time than
    // the snapshot recorded.
    QTest::qWait(20);
    ASSERT_TRUE(WriteFirstRunValues(AppPath()));
    EXPECT_EQ(storeSnapshot(), before);

    // A user's choices, an empty text among them, stand; what is missing comes back.
    const struct {
        const char* subKey;
        const char* name;
        QString value;
    } chosen[] = {
        {"General", "picColor", "255"},
        {"General", "picTextColor", "0"},
        {"General", "cboTargetFormat", "WAV - Waveform Audio Format (*.wav)"},
        {"General", "cboFileName", ""},
        {"General", "chkDisplayPlayer", "0"},
        {"Events", "chkPlaySound", "1"},
        {"Events", "txtPlayAtEnd", "/home/me/bell.wav"},
        {"ID3 Tags", "chkCopyID3FromSource", "0"},
    };
    for (const auto& v : chosen)
        ASSERT_TRUE(setMachineValue(v.subKey, v.name, v.value));
    // The delete must report 0; one value removed beside kept ones checks that a missing value
    // comes back without disturbing the others.
    ASSERT_EQ(SettingsStore::deleteValue(Hive::LocalMachine, MachineKeyRoot() + "\\General", "chkDisplayTitle"), 0);
    ASSERT_TRUE(WriteFirstRunValues(AppPath()));
    for (const auto& v : chosen)
        EXPECT_EQ(machineValue(v.subKey, v.name), v.value) << v.subKey << "/" << v.name;
    EXPECT_EQ(machineValue("General", "chkDisplayTitle"), "1");
}

TEST_F(FirstRun, WithoutTheKeysNothingIsWritten)
{
    // Removes the keys that SetUp created, so the install step has no key to write into.
    QDir(testenv::registryRoot()).removeRecursively();
    QDir().mkpath(testenv::registryRoot());
    EXPECT_FALSE(WriteFirstRunValues(AppPath()));
    // The failing step must not create the General key itself either.
    EXPECT_FALSE(SettingsStore::keyExists(Hive::LocalMachine, MachineKeyRoot() + "\\General"));
}

TEST_F(FirstRun, MainWindowShowsTitlePlayerAndGraphsReadably)
{
    ASSERT_TRUE(WriteFirstRunValues(AppPath()));
    FrmMain* w = startLikeTheProgram();
    EXPECT_TRUE(g_bDisplayTitle);
    EXPECT_TRUE(g_bDisplayPlayer);
    EXPECT_TRUE(g_bDisplayAudioGraph);
    EXPECT_TRUE(w->picTitle->isVisible());
    EXPECT_TRUE(w->picPlayer->isVisible());
    EXPECT_TRUE(w->cAudioGraphAmp->isVisible());
    EXPECT_TRUE(w->cAudioGraphFreq->isVisible());
    checkReadableStrip(w, w->picTitle, "main-window.png");
}

TEST_F(FirstRun, ConverterStartsOnMp3WithATemplateAndWritesMp3Files)
{
    ASSERT_TRUE(WriteFirstRunValues(AppPath()));
    ASSERT_TRUE(listOfOneTone("tone.wav", 2.0));
    FrmMain* w = startLikeTheProgram();
    // Clicks the list's node in the tree, the way a user opens First.flst.
    w->cTreeView1_NodeClick(w->cTreeView1->Nodes().NodeItem(lists + "First.flst"));
    EXPECT_EQ(g_sTargetFormat, kMp3);

    bool ran = false;
    // SendCommand returns only after the tool is closed (ran is checked right after it), so the
    // checks are queued on a zero-delay timer that fires inside its event loop.
    QTimer::singleShot(0, [&] {
        // An ASSERT in a lambda returns only from the lambda; ran then stays false, and the check
        // after SendCommand reports it.
        ASSERT_TRUE(QTest::qWaitFor([] { return g_frmConverterLoaded() && g_frmConverter()->isVisible(); }));
        ran = true;
        FrmConverter* tool = g_frmConverter();
        EXPECT_EQ(tool->cboTargetFormat->currentText(), kMp3);
        EXPECT_EQ(tool->cboFileName->currentText(), "[file_name].[dest_extension]");
        checkReadableStrip(tool, tool->picTitle, "converter-window.png");
        tool->txtToPath->setEditText(dest);
        // Without a subfolder the output lands directly in dest, where the file list is read.
        tool->chkCreateSubFolder->setChecked(false);
        tool->cmdConvert->click();
        // The convert button is disabled while converting, so waiting up to two minutes for it to
        // come back waits for the conversion.
        EXPECT_TRUE(QTest::qWaitFor([tool] { return tool->cmdConvert->isEnabled(); }, 120000));
        tool->close();
    });
    w->SendCommand("Audio Converter");
    ASSERT_TRUE(ran);
    const QStringList made = QDir(dest).entryList(QDir::Files, QDir::Name);
    // Exactly one file, named after the source with the mp3 extension, as the seeded name template
    // gives.
    ASSERT_EQ(made, QStringList({"tone.mp3"}));
    const fixtures::Probe p = fixtures::probe(dest + "tone.mp3");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.codec, "mp3");
    // The 2-second tone keeps its length within 0.1 s; MP3 encoding can add a little padding.
    EXPECT_NEAR(p.seconds, 2.0, 0.1);
}

// Every stored format value, by sub-key and name.
QMap<QString, QString> formatValues()
{
    QMap<QString, QString> out;
    // Gathers only sub-keys beginning with Formats, such as Formats\WAV, under keys of the form
    // sub-key/name.
    for (const QString& sub : MachineSubKeys()) {
        if (!sub.startsWith("Formats"))
            continue;
        const QString key = MachineKeyRoot() + "\\" + sub;
        for (const QString& name : SettingsStore::valueNames(Hive::LocalMachine, key))
            out[sub + "/" + name] = SettingsStore::value(Hive::LocalMachine, key, name).value_or("<missing>");
    }
    return out;
}

// A fresh install starts every format where the Audio Format dialog starts,
// with CD audio for WAV: a stereo file splits into stereo WAV parts.
TEST_F(FirstRun, FormatSettingsStartAsTheAudioFormatDialogAndWavStaysStereo)
{
    ASSERT_TRUE(WriteFirstRunValues(AppPath()));
    const QMap<QString, QString> seeded = formatValues();
    g_lAppIncSplit = 1;
    ASSERT_TRUE(listOfOneTone("take.wav", 4.0));
    FrmMain* w = startLikeTheProgram();

    EXPECT_EQ(g_lSamplesWAV, 44100);
    EXPECT_EQ(g_lBitrateWAV, 16);
    EXPECT_EQ(g_lChannelsWAV, 1); // stereo
    EXPECT_EQ(g_sACMTag, "PCM");
    EXPECT_EQ(g_sACMFormat, "44100 Hz, 16 bit, Stereo");
    EXPECT_EQ(g_lMP3Bitrate, 128);
    EXPECT_EQ(g_lMP3Quality, 5);
    EXPECT_EQ(g_lMP3Samplerate, 44100);
    EXPECT_EQ(g_lMP3Mode, 0);
    EXPECT_FALSE(g_bMP3ErrorProtect);
    EXPECT_TRUE(g_bMP3Original);
    EXPECT_TRUE(g_bMP3Copyright);
    EXPECT_FALSE(g_bMP3StrictISO);
    EXPECT_EQ(g_lMP3VBRQuality, 5);
    EXPECT_EQ(g_lMP3MinBitrate, 9);
    EXPECT_EQ(g_lMP3MaxBitrate, 11);
    EXPECT_TRUE(g_bMP3VBRTag);
    EXPECT_FALSE(g_bMP3VBRForceMinBitrate);
    EXPECT_FALSE(g_bMP3ABR);
    EXPECT_EQ(g_lMP3ABRBitrate, 96);
    EXPECT_EQ(g_lWMACodecs, 0);
    EXPECT_EQ(g_lWMAFormat, 0);
    EXPECT_TRUE(g_bQualityOGG);
    EXPECT_EQ(g_lOGGQuality, 50);
    EXPECT_FALSE(g_bOGGBitrate);
    EXPECT_EQ(g_lOGGBitNom, 32);
    EXPECT_EQ(g_lAPELevel, 0);
    // isVisibleTo judges the panel relative to the dialog, so the check holds whether or not the
    // dialog itself is on screen.
    EXPECT_FALSE(g_frmAudioProp()->picMP3Advanced->isVisibleTo(g_frmAudioProp()));

    // The seeds are the dialog's own stored forms: its OK writes them back unchanged.
    g_frmAudioProp()->cmdOk->click();
    EXPECT_EQ(formatValues(), seeded);

    w->cTreeView1_NodeClick(w->cTreeView1->Nodes().NodeItem(lists + "First.flst"));
    w->cGrid1->setSelectedRow(1);
    bool ran = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitFor([] { return g_frmSplitterLoaded() && g_frmSplitter()->isVisible(); }));
        ran = true;
        FrmSplitter* tool = g_frmSplitter();
        // The loop does not stop at the first match, so the last entry starting with WAV is the
        // one selected.
        for (int i = 0; i < tool->cboTargetFormat->count(); ++i)
            if (tool->cboTargetFormat->itemText(i).startsWith("WAV"))
                tool->cboTargetFormat->setCurrentIndex(i);
        tool->txtToPath->setEditText(dest);
        tool->chkCreateSubFolder->setChecked(false);
        // Two equal parts of the 4-second take should give two parts of about 2 s each, as checked
        // below.
        tool->ptnSplitByParts->setChecked(true);
        tool->txtSplitParts->setText("2");
        tool->cmdConvert->click();
        EXPECT_TRUE(QTest::qWaitFor([tool] { return tool->cmdConvert->isEnabled(); }, 120000));
        tool->close();
    });
    w->SendCommand("Audio Splitter");
    ASSERT_TRUE(ran);
    const QStringList parts = QDir(dest).entryList(QDir::Files, QDir::Name);
    // On a wrong count, the message lists the files that were found.
    ASSERT_EQ(parts.size(), 2) << parts.join(", ").toStdString();
    for (const QString& part : parts) {
        SCOPED_TRACE(part.toStdString());
        const fixtures::Probe p = fixtures::probe(dest + part);
        ASSERT_TRUE(p.ok);
        // pcm_s16le is 16-bit little-endian PCM, the encoding named by "44100 Hz, 16 bit, Stereo".
        EXPECT_EQ(p.codec, "pcm_s16le");
        EXPECT_EQ(p.sampleRate, 44100);
        EXPECT_EQ(p.channels, 2);
        // The parts are uncompressed, so their lengths are held to 0.01 s.
        EXPECT_NEAR(p.seconds, 2.0, 0.01);
    }

    // A user's format choice stands through a later install step.
    ASSERT_TRUE(setMachineValue("Formats\\WAV", "cboChannelsWAV", "0"));
    // An empty text is a choice too: the step must not treat it as missing and seed it again.
    ASSERT_TRUE(setMachineValue("Formats\\MP3", "cboMP3Bitrate", ""));
    ASSERT_TRUE(WriteFirstRunValues(AppPath()));
    EXPECT_EQ(machineValue("Formats\\WAV", "cboChannelsWAV"), "0");
    EXPECT_EQ(machineValue("Formats\\MP3", "cboMP3Bitrate"), "");
}

// The entry is what desktop-file-validate accepts, for program folders
// whose paths need quoting as well as for plain ones.
TEST(DesktopEntry, ValidatesAndStartsTheProgramOfItsFolder)
{
    // Without the validator on PATH, the test is skipped rather than failed.
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    // Each case pairs a folder with its expected Exec line: a plain path stays bare, a space needs
    // quotes, % is doubled, and $ or a double quote gets a backslash that the entry file's own
    // escaping doubles, hence two in the written line.
    const struct {
        QString programDir;
        QString exec;
    } cases[] = {
        {"/opt/kelvane", "Exec=/opt/kelvane/kelvane"},
        {"/opt/My Programs/kelvane", "Exec=\"/opt/My Programs/kelvane/kelvane\""},
        {"/opt/it's/100%", "Exec=\"/opt/it's/100%%/kelvane\""},
        {"/opt/a$b", "Exec=\"/opt/a\\\\$b/kelvane\""},
        {"/opt/x\"y", "Exec=\"/opt/x\\\\\"y/kelvane\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.programDir.toStdString());
        const QString share = testenv::tempRoot() + "/share";
        // Removed for each case, so a file left by the previous case cannot make this one pass.
        QDir(share).removeRecursively();
        ASSERT_TRUE(InstallDesktopEntry(share, c.programDir));
        const QString entry = share + "/applications/kelvane.desktop";
        QFile f(entry);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        // Compares whole lines, so an Exec line with extra text fails.
        EXPECT_TRUE(lines.contains(c.exec)) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains("Icon=kelvane"));

        QProcess validate;
        validate.start(validator, {entry});
        ASSERT_TRUE(validate.waitForFinished(30000));
        const QString said = QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
        EXPECT_EQ(validate.exitCode(), 0) << said.toStdString();
        // The validator must also print nothing, so warnings fail just as errors do.
        EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();

        // Each size must hold a picture of exactly that size; a missing file loads as a null image
        // of size 0x0 and fails.
        for (int size : {16, 24, 32, 48}) {
            const QImage icon(share + QStringLiteral("/icons/hicolor/%1x%1/apps/kelvane.png").arg(size));
            EXPECT_EQ(icon.size(), QSize(size, size));
        }
    }
}

} // namespace

namespace {

// Every link and picture of the help page leads somewhere: a file beside it,
// or an anchor of the page it names.
TEST(HelpFile, EveryLinkResolves)
{
    // The source folder macro is a string literal, joined to the path at compile time.
    const QString folder = QStringLiteral(KELVANE_SOURCE_DIR "/app/help");
    QFile page(folder + "/Help.html");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    QSet<QString> ids;
    // Collects the value of every id attribute as an anchor target.
    const QRegularExpression idRe(QStringLiteral("\\bid=\"([^\"]+)\""));
    for (auto m = idRe.globalMatch(html); m.hasNext();)
        ids.insert(m.next().captured(1));
    // Matches href and src values, empty ones included.
    const QRegularExpression linkRe(QStringLiteral("\\b(?:href|src)=\"([^\"]*)\""));
    int links = 0;
    for (auto m = linkRe.globalMatch(html); m.hasNext();) {
        const QString link = m.next().captured(1);
        SCOPED_TRACE(link.toStdString());
        ++links;
        EXPECT_FALSE(link.contains("://")) << "the page works offline";
        // Splits at the first #: before it is a file, after it an anchor; a link with no # is all
        // file.
        const int hash = link.indexOf('#');
        const QString file = hash < 0 ? link : link.left(hash);
        const QString anchor = hash < 0 ? QString() : link.mid(hash + 1);
        // A link to another file may not carry an anchor, since only this page's ids are
        // collected.
        if (!file.isEmpty()) {
            EXPECT_TRUE(QFileInfo(folder + "/" + file).isFile());
            EXPECT_TRUE(anchor.isEmpty()) << "anchors are checked on this page only";
        } else {
            // A bare #anchor must name an id of this page; an empty link looks for an empty id,
            // which the id pattern never captures, so it fails.
            EXPECT_TRUE(ids.contains(anchor));
        }
    }
    // Requiring at least 10 links keeps a page whose links the pattern misses from passing with
    // nothing checked.
    EXPECT_GE(links, 10);
    // Each text must appear verbatim somewhere in the page.
    for (const char* topic : {"KELVANE_CD_IMAGES", "KELVANE_CD_WRITERS", "KELVANE_DATA_WRITERS", "kelvane/registry",
                              "Audio Converter", "What Kelvane does not do"})
        EXPECT_TRUE(html.contains(QLatin1String(topic))) << topic;
}

} // namespace
