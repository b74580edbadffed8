// The destination table end to end: each entry's encoder writes a file its
// own reader accepts, and every window, store and job shows and uses the
// entry's texts and keys, unchanged. Nothing outside the table lists the
// formats.
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "components/audio/AudioEncoder.h"
#include "components/audio/Destinations.h"
#include "components/audio/OutputCheck.h"
#include "components/controls/cTabControl.h"
#include "core/DestinationSettings.h"
#include "core/Edition.h"
#include "core/Formats.h"
#include "core/InstallStep.h"
#include "core/Startup.h"
#include "platform/SettingsStore.h"
#include "settings/frmAudioProp.h"
#include "settings/frmOptions.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/settings/FreshSettingsWindows.h"
#include "tests/support/TestEnv.h"
#include "toolframe/JobParameters.h"
#include "toolframe/NameMacros.h"

using kvaudio::Destination;
using platform::Hive;
using platform::SettingsStore;

namespace {

// What each destination shows, stores and writes today. Settings and list
// files hold these texts, so a change to any of them is a fault.
struct Expected {
    // The destination's number. It is its 1-based place in the table, and code-1 is its position
    // in the boxes and tabs.
    int code;
    const char* key;
    // Subkey under the machine key root where the destination's page values are stored.
    const char* settingsKey;
    // Text shown in the format boxes, which also selects the destination when a job is set up from
    // text.
    const char* entry;
    // The full log line, including the "Destination format: " prefix.
    const char* logLine;
    const char* tabTitle;
    const char* tabDescription;
    const char* extension;     // the file's own (GetExt)
    // Differs from extension only for ACM: it names as "acm" but writes a .wav file.
    const char* nameExtension; // what "[dest_extension]" gives
    // Container a probe reports for the written file, e.g. "asf" for WMA.
    const char* container;
    // Points at the global switch that SetSupportedDestinations sets to 1 when the destination is
    // offered.
    int* offered;              // its switch
    // Name the recording target logs for the settings call, which is the same as the key.
    const char* call;          // a job's settings call
};
// The rows follow the destination table's order, so row i is code i+1.
const Expected kExpected[] = {
    {1, "WAV", "Formats\\WAV", "WAV - Waveform Audio Format (*.wav)", "Destination format: WAV", "WAV -",
     "Waveform audio format", "wav", "wav", "wav", &g_lDestWAV, "WAV"},
    {2, "ACM", "Formats\\ACM", "ACM - Waveform ACM Codecs (*.wav)", "Destination format: ACM WAV", "WAV(ACM) -",
     "Waveform audio format with ACM codec", "wav", "acm", "wav", &g_lDestACM, "ACM"},
    {3, "MP3", "Formats\\MP3", "MP3 - MPEG-1 Audio Layer 3 (*.mp3)", "Destination format: MP3", "MP3 -",
     "MPEG-1 Audio Layer 3", "mp3", "mp3", "mp3", &g_lDestMP3, "MP3"},
    {4, "WMA", "Formats\\WMA", "WMA - Windows Media Audio files (*.wma)", "Destination format: WMA", "WMA -",
     "Windows Media Audio", "wma", "wma", "asf", &g_lDestWMA, "WMA"},
    {5, "OGG", "Formats\\OGG", "OGG - Ogg Media Format (*.ogg)", "Destination format: OGG", "OGG -",
     "Ogg Media format", "ogg", "ogg", "ogg", &g_lDestOGG, "OGG"},
    {6, "APE", "Formats\\APE", "APE - Monkey 's Audio (*.ape)", "Destination format: APE", "APE -",
     "Monkey\u2019s Audio file format", "ape", "ape", "ape", &g_lDestAPE, "APE"},
};

// Logs only the output code and the name of each settings call, in order. Tag setters log nothing,
// so a job set-up shows exactly its two calls.
class RecordingTarget : public AudioJobTarget {
public:
    QStringList calls;
    void setOutputFormat(int code) override { calls << "OutputFormat " + QString::number(code); }
    void SetWAVSettings(const WAVSettings&) override { calls << "WAV"; }
    void SetACMFormat(const QString&, const QString&) override { calls << "ACM"; }
    void SetMP3Settings(const MP3Settings&) override { calls << "MP3"; }
    void SetWMASettings(const WMASettings&) override { calls << "WMA"; }
    void SetOGGSettings(const OGGSettings&) override { calls << "OGG"; }
    void SetAPESettings(int) override { calls << "APE"; }
    void setTagAlbum(const QString&) override {}
    void setTagArtist(const QString&) override {}
    void setTagComment(const QString&) override {}
    void setTagGenre(const QString&) override {}
    void setTagTitle(const QString&) override {}
    void setTagTrack(const QString&) override {}
    void setTagYear(const QString&) override {}
};

// Half a second of a 440/660 Hz tone, CD shape.
std::vector<float> tone()
{
    // 22050 stereo frames interleaved left/right, which is half a second at 44100 Hz. An amplitude
    // of 0.3 keeps every sample well inside ±1.
    std::vector<float> pcm(size_t(22050) * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        pcm[2 * i] = float(0.3 * std::sin(2 * M_PI * 440 * double(i) / 44100));
        pcm[2 * i + 1] = float(0.3 * std::sin(2 * M_PI * 660 * double(i) / 44100));
    }
    return pcm;
}

// Joins a subkey to the machine key root with a backslash, e.g. root\Formats\MP3.
QString machineKey(const QString& sub) { return MachineKeyRoot() + "\\" + sub; }

bool isInside(const QWidget* w, const QWidget* page)
{
    // Walks up the parent chain. A null widget, such as a control name findChild did not find,
    // returns false and so fails the caller's check.
    for (; w; w = w->parentWidget())
        if (w == page)
            return true;
    return false;
}

// Gives the tests below the settingstest::FreshSettingsWindows set-up and tear-down.
class DestinationTable : public settingstest::FreshSettingsWindows {};

} // namespace

TEST_F(DestinationTable, HoldsTheSixFormatsWithTheirTextsUnchanged)
{
    const auto& table = kvaudio::destinations();
    // The table has exactly the six rows of kExpected and keeps their order.
    ASSERT_EQ(table.size(), std::size(kExpected));
    for (size_t i = 0; i < table.size(); ++i) {
        const Destination& d = table[i];
        const Expected& e = kExpected[i];
        SCOPED_TRACE(e.key);
        EXPECT_EQ(d.code, e.code);
        EXPECT_STREQ(d.key, e.key);
        EXPECT_STREQ(d.settingsKey, e.settingsKey);
        EXPECT_STREQ(d.entryText, e.entry);
        // The table holds only the tail of the log line, and the prefix is added here.
        EXPECT_EQ("Destination format: " + QString::fromUtf8(d.logName), e.logLine);
        EXPECT_STREQ(d.tabTitle, e.tabTitle);
        EXPECT_STREQ(d.tabDescription, e.tabDescription);
        EXPECT_STREQ(d.extension, e.extension);
        EXPECT_STREQ(d.readBackAs, e.container);
        // Lookup by code returns the table's own entry object, not a copy.
        EXPECT_EQ(kvaudio::destinationByCode(e.code), &d);
        // Lookup by entry text ignores case, since the lower-cased text still finds the entry.
        EXPECT_EQ(kvaudio::destinationForText(QString(e.entry).toLower()), &d);
    }
    // Codes outside 1..6 and unknown texts find nothing.
    EXPECT_EQ(kvaudio::destinationByCode(0), nullptr);
    EXPECT_EQ(kvaudio::destinationByCode(7), nullptr);
    EXPECT_EQ(kvaudio::destinationForText("FLAC - Free Lossless"), nullptr);
    // The default edition switches on WAV, ACM, MP3 and WMA and leaves OGG and APE off.
    EXPECT_EQ(DefaultEditionDestinations(), (DestinationSwitches{1, 1, 1, 1, 0, 0}));
}

// Each entry's encoder writes a file that opens as its container, that the
// entry's reader decodes, and whose name and length are right.
TEST_F(DestinationTable, EachEncoderWritesWhatItsReaderReadsBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<float> pcm = tone();
    for (const Destination& d : kvaudio::destinations()) {
        SCOPED_TRACE(d.key);
        kvaudio::EncoderSettings s;
        s.outputFormat = d.code;
        // Every pass fills the ACM and WMA fields, and outputFormat picks the destination written.
        s.acmTag = "IMA ADPCM";
        s.acmFormat = "44100 Hz, 4 bit, Stereo";
        s.wma = {0, 2};
        // Names such as tone-2.wav for ACM; the code keeps its file apart from WAV's tone-1.wav.
        const QString target = dir.path() + "/tone-" + QString::number(d.code) + "." + d.extension;
        kvaudio::AudioEncoder enc;
        // Runs open, write, finish and commit in that order. The first failure stops this
        // destination and shows the encoder's error text.
        ASSERT_TRUE(enc.open(target, s, 44100, 2)) << enc.errorText().toStdString();
        // write takes a frame count: 44100 samples over 2 channels gives 22050 frames.
        ASSERT_TRUE(enc.write(pcm.data(), int(pcm.size() / 2))) << enc.errorText().toStdString();
        ASSERT_TRUE(enc.finish()) << enc.errorText().toStdString();
        ASSERT_TRUE(enc.commit()) << enc.errorText().toStdString();

        // An empty text from the check means the written file passed.
        EXPECT_EQ(kvaudio::checkWrittenAudio(target, d.readBackAs), QString());
        const fixtures::Probe p = fixtures::probe(target);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.container, QString::fromLatin1(d.readBackAs));
        // 22050 frames at 44100 Hz is 0.5 s, allowed to be off by up to 0.1 s.
        EXPECT_NEAR(p.seconds, 0.5, 0.1);
    }
}

// The boxes, the job set-up, the output names, the Audio Format dialog, its
// store and the first run all show and use the entry's own values.
TEST_F(DestinationTable, WindowsStoresAndJobsUseEachEntry)
{
    SetAppModes();
    SetDefaultEditionTools();
    testenv::installMachineKeys();
    // Every destination is switched on, so the box lists all six.
    SetAllDestinationsOn();
    QComboBox box;
    FillDestinationFormats(&box);
    ASSERT_EQ(box.count(), int(std::size(kExpected)));

    FrmAudioProp* a = g_frmAudioProp();
    QStringList tabs;
    // Tab positions are 1-based here, while the tabs list starts at 0.
    for (int i = 1; i <= a->cTabControl1->TabCount(); ++i)
        tabs << a->cTabControl1->TabKey(i);
    EXPECT_EQ(tabs, FrmAudioProp::formatKeys());

    const QList<FirstRunValue> firstRun = FirstRunValues();
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.key);
        const QString entry = QString::fromUtf8(e.entry);
        EXPECT_EQ(box.itemText(e.code - 1), entry);
        EXPECT_EQ(GetDestinationFormatIndex(entry), e.code - 1);
        EXPECT_EQ(DestinationFormatLogLine(e.code - 1), e.logLine);
        RecordingTarget job;
        // Setting up a job from the entry text gives exactly two calls: the output code first,
        // then the format's settings call.
        ASSERT_TRUE(SetDestinationForTarget(job, entry));
        ASSERT_EQ(job.calls.size(), 2);
        EXPECT_EQ(job.calls[0], "OutputFormat " + QString::number(e.code));
        EXPECT_EQ(job.calls[1], e.call);
        EXPECT_EQ(GetExt(entry), e.extension);
        // Only ACM differs from GetExt, naming as "acm" for a .wav file.
        EXPECT_EQ(DestExtensionOf(entry), e.nameExtension);

        // Its tab shows its page, title and description; OK makes it the
        // options' default entry.
        EXPECT_EQ(tabs.value(e.code - 1), e.key);
        // Each page is the QFrame named "froTo" plus the key, e.g. froToMP3.
        const QFrame* page = a->findChild<QFrame*>(QStringLiteral("froTo") + e.key);
        ASSERT_NE(page, nullptr);
        a->cTabControl1->SelectTab(e.key);
        // The tab click handler is called directly after selecting, so the page, title and
        // description are updated before they are checked.
        a->cTabControl1_TabClick(a->cTabControl1->TabIndexForKey(e.key));
        EXPECT_FALSE(page->isHidden());
        EXPECT_EQ(a->lblTitle->text(), QString::fromUtf8(e.tabTitle));
        EXPECT_EQ(a->lblFormatDesc->text(), QString::fromUtf8(e.tabDescription));
        // OK copies the selected tab's entry into the options window's target format box.
        a->cmdOk_Click();
        EXPECT_EQ(frmOptions()->cboTargetFormat->currentText(), entry);

        // The store keeps the page's values under the entry's key, and the
        // first run starts that key with values of that page only.
        const QStringList stored = SettingsStore::valueNames(Hive::LocalMachine, machineKey(e.settingsKey));
        EXPECT_FALSE(stored.isEmpty());
        // Every value stored under the destination's key belongs to a control on that
        // destination's page.
        for (const QString& name : stored)
            EXPECT_TRUE(isInside(a->findChild<QWidget*>(name), page)) << qPrintable(name);
        EXPECT_TRUE(MachineSubKeys().contains(e.settingsKey));
        int firstRunValues = 0;
        // Each first-run value for this subkey must be one of the stored names. Together with the
        // count check below, the first-run names match the stored ones.
        for (const FirstRunValue& v : firstRun) {
            if (v.subKey != QLatin1String(e.settingsKey))
                continue;
            ++firstRunValues;
            EXPECT_TRUE(stored.contains(v.name)) << qPrintable(v.name);
        }
        EXPECT_EQ(firstRunValues, stored.size());
    }
    // The first run's General\cboTargetFormat value picks MP3 as the starting destination.
    const auto chosen = std::find_if(firstRun.begin(), firstRun.end(), [](const FirstRunValue& v) {
        return v.subKey == "General" && v.name == "cboTargetFormat";
    });
    ASSERT_NE(chosen, firstRun.end());
    EXPECT_EQ(chosen->value, "MP3 - MPEG-1 Audio Layer 3 (*.mp3)");
}

// Each destination's settings entry, in the destination table's order: its
// switch, its page, the values of that page it stores (each with a control
// of that page that can hold it, and a first-run text) and its job's call.
TEST_F(DestinationTable, EachDestinationHasItsSwitchPageValuesAndSettingsCall)
{
    SetAppModes();
    SetDefaultEditionTools();
    testenv::installMachineKeys();
    FrmAudioProp* a = g_frmAudioProp();
    // The settings table must follow the destination table's order and length.
    const DestinationSettingsTable& table = destinationSettings();
    ASSERT_EQ(table.size(), std::size(kExpected));
    QStringList pages;
    QStringList names;
    for (size_t i = 0; i < table.size(); ++i) {
        const DestinationSettings& d = table[i];
        const Expected& e = kExpected[i];
        SCOPED_TRACE(e.key);
        EXPECT_EQ(d.code, e.code);
        EXPECT_EQ(destinationSettingsByCode(e.code), &d);

        // Its switch, and no other, follows its place in the build-time table.
        DestinationSwitches only{};
        only[i] = 1;
        SetDestinationTable(only);
        SetSupportedDestinations();
        for (const Expected& other : kExpected) {
            EXPECT_EQ(*other.offered, &other == &e ? 1 : 0) << other.key;
            EXPECT_EQ(DestinationOffered(other.code), &other == &e) << other.key;
        }

        ASSERT_NE(d.page, nullptr);
        // The page name is "froTo" plus the key, the same name the Audio Format dialog uses.
        EXPECT_EQ(QString::fromLatin1(d.page), QStringLiteral("froTo") + e.key);
        pages << QString::fromLatin1(d.page);
        const QFrame* page = a->findChild<QFrame*>(d.page);
        ASSERT_NE(page, nullptr);

        EXPECT_FALSE(d.values.isEmpty());
        for (const FormatValue& v : d.values) {
            SCOPED_TRACE(v.name.toStdString());
            // The names collect across all destinations, so a value name may appear on only one
            // page.
            EXPECT_FALSE(names.contains(v.name)) << "stored twice";
            names << v.name;
            QWidget* control = a->findChild<QWidget*>(v.name);
            ASSERT_NE(control, nullptr);
            EXPECT_TRUE(isInside(control, page)) << "not on its destination's page";
            // Each value kind needs the control class that can hold it: boxes for entries and
            // positions, check boxes, radio buttons, scroll bars for numbers and labels for
            // captions.
            switch (v.kind) {
            case FormatValueKind::EntryNumber:
            case FormatValueKind::EntryText:
            case FormatValueKind::EntryPosition:
            case FormatValueKind::Position:
                EXPECT_NE(qobject_cast<QComboBox*>(control), nullptr);
                break;
            case FormatValueKind::Check:
                EXPECT_NE(qobject_cast<QCheckBox*>(control), nullptr);
                break;
            case FormatValueKind::Choice:
                EXPECT_NE(qobject_cast<QRadioButton*>(control), nullptr);
                break;
            case FormatValueKind::Number:
                EXPECT_NE(qobject_cast<QScrollBar*>(control), nullptr);
                break;
            case FormatValueKind::Caption:
                EXPECT_NE(qobject_cast<QLabel*>(control), nullptr);
                break;
            }
            // A null first-run text fails, while an empty but set text passes.
            EXPECT_FALSE(v.firstRun.isNull()) << "no first-run text";
        }

        ASSERT_NE(d.handOver, nullptr);
        RecordingTarget job;
        // handOver makes only the settings call. The output code is sent separately by
        // ApplyDestinationFormat.
        d.handOver(job, kvaudio::EncoderSettings{});
        EXPECT_EQ(job.calls, QStringList{e.call});
    }
    // The dialog's pages are listed in the settings table's order.
    QStringList shown;
    for (const QFrame* page : a->pages())
        shown << page->objectName();
    EXPECT_EQ(shown, pages);
}

// Nothing outside the table spells the list again: no entry text, tab text,
// settings key or log name of a destination in a string, no list of format
// keys or extensions, no format code written as a number.
TEST(DestinationSources, NoOtherSourceSpellsTheDestinations)
{
    QStringList needles;
    // Writes text the way a C++ literal would hold it, e.g. the key Formats\WAV becomes
    // "Formats\\WAV" with the quotes.
    const auto quoted = [](const QString& text) {
        // As a source writes it: backslashes doubled, non-ASCII escaped.
        QString s;
        for (const QChar c : text) {
            if (c == '\\')
                s += "\\\\";
            else if (c.unicode() > 0x7f)
                s += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar('0'));
            else
                s += c;
        }
        return '"' + s + '"';
    };
    for (const Destination& d : kvaudio::destinations()) {
        for (const char* text : {d.entryText, d.settingsKey, d.tabTitle, d.tabDescription}) {
            needles << quoted(QString::fromUtf8(text));
            // The unescaped form is searched as well, which catches literals holding the text as
            // plain characters.
            needles << '"' + QString::fromUtf8(text) + '"';
        }
        // A log name equal to its key, such as MP3, is not searched on its own. Only ACM's "ACM
        // WAV" differs and is added.
        if (QString::fromUtf8(d.logName) != QLatin1String(d.key))
            needles << quoted(QString::fromUtf8(d.logName));
    }
    needles << QStringLiteral("\"Destination format: WAV\"") << QStringLiteral("\"Destination format: ACM WAV\"");
    needles.removeDuplicates();
    // Matches two quoted keys or extensions next to each other in a list, e.g. "wav", "mp3". A
    // single quoted key does not match.
    const QString keys = "(WAV|ACM|MP3|WMA|OGG|APE|wav|acm|mp3|wma|ogg|ape|asf)";
    const QRegularExpression list("\"" + keys + "\"\\s*,\\s*\"" + keys + "\"");
    // Matches a format code written as a number, e.g. setOutputFormat(3), outputFormat == 2 or
    // OutputFormat() == 1.
    const QRegularExpression code("(setOutputFormat\\(\\s*\\d+\\s*\\)|outputFormat\\s*==\\s*\\d|OutputFormat\\(\\)\\s*==\\s*\\d)");

    // Scans the tree whose root is KELVANE_SOURCE_DIR, using paths relative to it.
    const QString root = QStringLiteral(KELVANE_SOURCE_DIR);
    QStringList found;
    int files = 0;
    for (const char* folder : {"app", "audiotools", "cdtools", "components", "core", "lists", "mainwindow", "platform",
                               "settings", "tags", "toolframe"}) {
        QDirIterator it(root + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The relative path, e.g. core/Formats.h, used both to skip files and in the report.
            const QString rel = path.mid(root.size() + 1);
            // The table itself, and the input formats' homes, which read
            // files of these kinds and write none.
            if (rel.startsWith("components/audio/Destinations.") || rel.startsWith("components/audio/formats/"))
                continue;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
            ++files;
            const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
            for (int n = 0; n < lines.size(); ++n) {
                QString line = lines[n];
                // Everything from the first // on a line is ignored, so comments may name the
                // formats.
                const int comment = line.indexOf("//");
                if (comment >= 0)
                    line.truncate(comment);
                // A line is reported when either pattern matches or it holds any needle.
                bool hit = list.match(line).hasMatch() || code.match(line).hasMatch();
                for (const QString& needle : needles)
                    hit = hit || line.contains(needle);
                if (hit)
                    found << rel + ":" + QString::number(n + 1) + ": " + lines[n].trimmed();
            }
        }
    }
    // More than 100 files must be scanned, so a wrong root that finds nothing cannot pass.
    EXPECT_GT(files, 100);
    EXPECT_TRUE(found.isEmpty()) << qPrintable(found.join("\n"));
}
