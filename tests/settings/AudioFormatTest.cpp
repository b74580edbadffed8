/*
 * Tests of the audio format dialog: what it loads from an empty or hand-written settings store,
 * how each stored text fills its global format variable, what OK and Exit write and keep, which
 * tabs and pages it shows, and how its ACM and WMA codec lists refill. Each test starts from a
 * fresh fixture and calls install(), then reaches the dialog through g_frmAudioProp(), which loads
 * it and reads the store into the globals. The helpers store and stored read and write values
 * under the machine key. kBound lists every stored value with the variable it fills, and
 * storeSnapshot and variables turn it into whole-state lists that tests compare before and after
 * an action.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <variant>

#include "components/audio/cAudioConverter.h"
#include "components/controls/cImageList.h"
#include "components/controls/cTabControl.h"
#include "core/DestinationSettings.h"
#include "core/Edition.h"
#include "core/FormatSettings.h"
#include "core/Formats.h"
#include "core/Startup.h"
#include "core/WindowHelpers.h"
#include "platform/SettingsStore.h"
#include "settings/AppState.h"
#include "settings/SettingsWidgets.h"
#include "settings/frmAudioProp.h"
#include "settings/frmOptions.h"
#include "tests/components/audio/StalledReads.h"
#include "tests/support/TestEnv.h"
#include "tests/settings/FreshSettingsWindows.h"

using platform::Hive;
using platform::SettingsStore;

namespace {

// Joins the machine root and a subkey with a backslash, so key("Formats\\MP3") is the root
// followed by "\Formats\MP3".
QString key(const QString& sub) { return MachineKeyRoot() + "\\" + sub; }

void store(const QString& sub, const QString& name, const QString& value)
{
    // A failed ASSERT here returns only from this helper, not from the test that called it, though
    // the test is still marked failed.
    ASSERT_TRUE(SettingsStore::setValue(Hive::LocalMachine, key(sub), name, value)) << qPrintable(name);
}

QString stored(const QString& sub, const QString& name)
{
    // An absent value reads as "<missing>", so a test can tell an unwritten value from an empty
    // one with a plain string comparison.
    return SettingsStore::value(Hive::LocalMachine, key(sub), name).value_or("<missing>");
}

// The default edition, whichever edition this build is.
void install()
{
    // The edition's modes and tools are set before the machine keys are installed, so the keys
    // match the edition this build has.
    SetAppModes();
    SetDefaultEditionTools();
    testenv::installMachineKeys();
}

QStringList entries(const QComboBox* list)
{
    QStringList out;
    // Reads every item, not just the shown one, in list order, so an order check also covers
    // sorting.
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

QStringList tabKeys(FrmAudioProp* a)
{
    QStringList keys;
    // Tab indices start at 1 and the last is TabCount itself, hence the inclusive bound.
    for (int i = 1; i <= a->cTabControl1->TabCount(); ++i)
        keys << a->cTabControl1->TabKey(i);
    return keys;
}

QString shownPage(FrmAudioProp* a)
{
    QStringList shown;
    // Names of all pages not hidden, joined by commas: two shown pages give "a,b" and none gives
    // "", so a comparison with one page name fails in both cases.
    for (QFrame* page : a->pages())
        if (!page->isHidden())
            shown << page->objectName();
    return shown.join(",");
}

// Every stored value of the format pages, in the order the dialog reads them,
// with the variable it fills (none for the link's caption).
struct Bound {
    // The subkey under the machine key that holds the value.
    const char* sub;
    // The stored value's name, which is also the object name of the control that edits it (the
    // table test finds each control by it).
    const char* name;
    // A pointer to the global the value fills, or std::monostate when the value fills no variable.
    FormatVariable variable;
};
// The order is checked: the table test compares the table's names with this list entry by entry,
// and cboTags must come before cboFormats because the codec decides which formats exist.
const Bound kBound[] = {
    {"Formats\\WAV", "cboSamplesWAV", &g_lSamplesWAV},
    {"Formats\\WAV", "cboBitrateWAV", &g_lBitrateWAV},
    {"Formats\\WAV", "cboChannelsWAV", &g_lChannelsWAV},
    {"Formats\\ACM", "cboTags", &g_sACMTag},
    {"Formats\\ACM", "cboFormats", &g_sACMFormat},
    {"Formats\\MP3", "cboMP3Bitrate", &g_lMP3Bitrate},
    {"Formats\\MP3", "cboMP3Quality", &g_lMP3Quality},
    {"Formats\\MP3", "cboMP3Samplerate", &g_lMP3Samplerate},
    {"Formats\\MP3", "cboMP3Mode", &g_lMP3Mode},
    {"Formats\\MP3", "chkMP3ErrorProtect", &g_bMP3ErrorProtect},
    {"Formats\\MP3", "chkMP3Original", &g_bMP3Original},
    {"Formats\\MP3", "chkMP3Copyright", &g_bMP3Copyright},
    {"Formats\\MP3", "chkMP3StrictISO", &g_bMP3StrictISO},
    {"Formats\\MP3", "cboMP3VBRQuality", &g_lMP3VBRQuality},
    {"Formats\\MP3", "cboMP3MinBitrate", &g_lMP3MinBitrate},
    {"Formats\\MP3", "cboMP3MaxBitrate", &g_lMP3MaxBitrate},
    {"Formats\\MP3", "chkMP3VBRTag", &g_bMP3VBRTag},
    {"Formats\\MP3", "chkMP3VBRForceMinBitrate", &g_bMP3VBRForceMinBitrate},
    {"Formats\\MP3", "chkMP3ABR", &g_bMP3ABR},
    {"Formats\\MP3", "cboMP3ABRBitrate", &g_lMP3ABRBitrate},
    {"Formats\\MP3", "lblMP3Advanced", {}},
    {"Formats\\WMA", "cboWMACodecs", &g_lWMACodecs},
    {"Formats\\WMA", "cboWMAFormat", &g_lWMAFormat},
    {"Formats\\OGG", "ptnQualityOGG", &g_bQualityOGG},
    {"Formats\\OGG", "sldOGG", &g_lOGGQuality},
    {"Formats\\OGG", "optOggBit", &g_bOGGBitrate},
    {"Formats\\OGG", "cboOggBitNom", &g_lOGGBitNom},
    {"Formats\\APE", "cboAPELevel", &g_lAPELevel},
};

// A variable's value as text; "none" for no variable.
QString shown(const FormatVariable& variable)
{
    // get_if yields a pointer to the stored int*, so two dereferences reach the variable's current
    // value.
    if (int* const* n = std::get_if<int*>(&variable))
        return QString::number(**n);
    if (bool* const* flag = std::get_if<bool*>(&variable))
        return **flag ? "true" : "false";
    if (QString* const* text = std::get_if<QString*>(&variable))
        return **text;
    // Reached for std::monostate, which is only the lblMP3Advanced entry.
    return "none";
}

// The name of a variable of kBound, to name a wrong binding in a failure.
QString variableName(const FormatVariable& variable)
{
    // Variant equality compares the stored pointers, so a table entry bound to another entry's
    // variable is named after that other entry.
    if (std::holds_alternative<std::monostate>(variable))
        return "no variable";
    for (const Bound& b : kBound)
        if (b.variable == variable)
            return QStringLiteral("the variable of ") + b.name;
    // A pointer that matches no entry of kBound.
    return "a variable of no stored value";
}

// Every stored value of the dialog with the text its control would store now.
QStringList storeSnapshot()
{
    QStringList out;
    // One "name=text" line per entry, "<missing>" for absent values, so two snapshots differ if
    // any single value or its order differs.
    for (const Bound& b : kBound)
        out << QString(b.name) + "=" + stored(b.sub, b.name);
    return out;
}

// Every format variable's value, by the name of the value that fills it.
QStringList variables()
{
    QStringList out;
    // Skips the caption, so the list has one entry fewer than kBound; two calls still line up
    // index by index, which the move test relies on.
    for (const Bound& b : kBound)
        if (!std::holds_alternative<std::monostate>(b.variable))
            out << QString(b.name) + "=" + shown(b.variable);
    return out;
}

// A short MP3 made by the test: 22050 Hz mono.
QString makeMp3(const QString& name)
{
    // An empty path means no MP3 could be made: ffmpeg is not on the path, exits with an error, or
    // takes over 30 s; the callers then skip.
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty())
        return {};
    const QString path = testenv::tempRoot() + "/" + name;
    QProcess p;
    // One second of a 440 Hz tone at 22050 Hz, forced to one channel: the tests list codecs for
    // exactly this rate and channel count.
    p.start(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=1",
                     "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k", path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return path;
}

} // namespace

// Three names for one fixture, so results group by what they test.
class FormatStore : public settingstest::FreshSettingsWindows {};
class AudioFormatDialog : public settingstest::FreshSettingsWindows {};
class CodecLists : public settingstest::FreshSettingsWindows {};

TEST_F(FormatStore, EmptySubKeysLoadTheDefaults)
{
    install();
    // Loading the dialog reads the empty store into the globals checked below.
    FrmAudioProp* a = g_frmAudioProp();
    EXPECT_EQ(g_lSamplesWAV, 44100);
    EXPECT_EQ(g_lBitrateWAV, 16);
    EXPECT_EQ(g_lChannelsWAV, 0); // mono: a missing position reads as 0
    EXPECT_EQ(g_sACMTag, "PCM");
    EXPECT_EQ(g_sACMFormat, a->cboFormats->itemText(0));
    EXPECT_FALSE(g_sACMFormat.isEmpty());
    EXPECT_EQ(g_lMP3Bitrate, 128);
    // The list entry keeps its trailing space while the variable holds the plain number.
    EXPECT_EQ(a->cboMP3Quality->currentText(), "5 ");
    EXPECT_EQ(g_lMP3Quality, 5);
    EXPECT_EQ(g_lMP3Samplerate, 44100);
    EXPECT_EQ(g_lMP3Mode, 0);
    for (bool flag : {g_bMP3ErrorProtect, g_bMP3Original, g_bMP3Copyright, g_bMP3StrictISO, g_bMP3VBRTag,
                      g_bMP3VBRForceMinBitrate, g_bMP3ABR})
        EXPECT_FALSE(flag);
    EXPECT_EQ(g_lMP3VBRQuality, 5);
    // The bitrate limits are list positions, not kilobits: the stored-text cases read "8 " as
    // position 0 and "320" as position 18.
    EXPECT_EQ(g_lMP3MinBitrate, 9);
    EXPECT_EQ(g_lMP3MaxBitrate, 11);
    EXPECT_EQ(g_lMP3ABRBitrate, 96);
    EXPECT_EQ(a->lblMP3Advanced->text(), "Advanced...");
    EXPECT_TRUE(a->picMP3Advanced->isHidden());
    // A WMA position is 0 when the list has entries and -1 when the machine offers none.
    EXPECT_EQ(g_lWMACodecs, a->cboWMACodecs->count() > 0 ? 0 : -1);
    EXPECT_EQ(g_lWMAFormat, a->cboWMAFormat->count() > 0 ? 0 : -1);
    EXPECT_EQ(g_lOGGQuality, 0);
    EXPECT_EQ(g_lOGGBitNom, 32);
    EXPECT_FALSE(g_bQualityOGG);
    EXPECT_FALSE(g_bOGGBitrate);
    EXPECT_EQ(g_lAPELevel, 0);
    EXPECT_EQ(a->lblSensitivityVal->text(), "0");
    // "VBR Mode" is ticked at load and takes no part in the store.
    EXPECT_TRUE(a->chkMP3VBR->isChecked());
    // Loading reads the store without showing the dialog.
    EXPECT_FALSE(a->isVisible());
}

TEST_F(FormatStore, StoredTextsAreReadByTheirKind)
{
    install();
    const struct {
        const char* sub;
        const char* name;
        const char* text;
        std::function<QString()> read;
        const char* expected;
    } cases[] = {
        {"Formats\\MP3", "cboMP3Quality", "7 ", [] { return QString::number(g_lMP3Quality); }, "7"},
        {"Formats\\MP3", "cboMP3VBRQuality", "7", [] { return QString::number(g_lMP3VBRQuality); }, "5"},
        {"Formats\\MP3", "cboMP3MinBitrate", "128", [] { return QString::number(g_lMP3MinBitrate); }, "11"},
        {"Formats\\MP3", "cboMP3MaxBitrate", "8 ", [] { return QString::number(g_lMP3MaxBitrate); }, "0"},
        {"Formats\\MP3", "cboMP3Bitrate", "320", [] { return QString::number(g_lMP3Bitrate); }, "320"},
        {"Formats\\MP3", "cboMP3Samplerate", "44101", [] { return QString::number(g_lMP3Samplerate); }, "44100"},
        {"Formats\\MP3", "cboMP3Mode", "3", [] { return QString::number(g_lMP3Mode); }, "3"},
        {"Formats\\MP3", "chkMP3Copyright", "1", [] { return QString::number(g_bMP3Copyright); }, "1"},
        {"Formats\\MP3", "chkMP3StrictISO", "yes", [] { return QString::number(g_bMP3StrictISO); }, "0"},
        {"Formats\\WAV", "cboChannelsWAV", "5", [] { return QString::number(g_lChannelsWAV); }, "1"},
        {"Formats\\WAV", "cboSamplesWAV", "8000", [] { return QString::number(g_lSamplesWAV); }, "8000"},
        {"Formats\\WAV", "cboBitrateWAV", "8", [] { return QString::number(g_lBitrateWAV); }, "8"},
        {"Formats\\ACM", "cboTags", "No Such Codec", [] { return g_sACMTag; }, "PCM"},
        {"Formats\\OGG", "ptnQualityOGG", "False", [] { return QString::number(g_bQualityOGG); }, "0"},
        {"Formats\\OGG", "optOggBit", "True", [] { return QString::number(g_bOGGBitrate); }, "1"},
        {"Formats\\OGG", "sldOGG", "70", [] { return QString::number(g_lOGGQuality); }, "70"},
        {"Formats\\OGG", "cboOggBitNom", "196", [] { return QString::number(g_lOGGBitNom); }, "196"},
        {"Formats\\APE", "cboAPELevel", "4", [] { return QString::number(g_lAPELevel); }, "4"},
        {"Formats\\APE", "cboAPELevel", "5", [] { return QString::number(g_lAPELevel); }, "0"},
    };
    for (const auto& c : cases) {
        // Each case writes one text, unloads and reloads so the text is read at load, checks, then
        // deletes it so the next case starts from the defaults; that is what lets cboAPELevel
        // appear twice.
        store(c.sub, c.name, c.text);
        UnloadAudioProp();
        g_frmAudioProp();
        EXPECT_EQ(c.read(), c.expected) << c.name << "=" << c.text;
        SettingsStore::deleteValue(Hive::LocalMachine, key(c.sub), c.name);
    }
}

// The destinations' settings table names every stored value of every format
// page, each with its own variable and a variable of its kind's type, and the
// pages have no other control that edits a setting.
TEST_F(FormatStore, TheTableBindsEveryStoredValueToItsVariable)
{
    install();
    FrmAudioProp* a = g_frmAudioProp();
    QStringList tableNames;
    QList<const QWidget*> storedControls;
    for (const DestinationSettings& d : destinationSettings()) {
        // The subkey is derived from the destination's code, so a value listed under the wrong
        // destination shows as a subkey mismatch below.
        const QString sub = QString::fromLatin1(kvaudio::destinationByCode(d.code)->settingsKey);
        for (const FormatValue& v : d.values) {
            SCOPED_TRACE(v.name.toStdString());
            tableNames << v.name;
            // Looks up the table's value in kBound by name; a name kBound lacks stops the test,
            // since nothing else here would check it.
            const auto bound = std::find_if(std::begin(kBound), std::end(kBound),
                                            [&](const Bound& b) { return v.name == QLatin1String(b.name); });
            ASSERT_NE(bound, std::end(kBound)) << "a stored value this test does not know";
            EXPECT_EQ(sub, bound->sub);
            // Compares pointers: the value must fill its own global, not one of the same type.
            EXPECT_TRUE(v.variable == bound->variable)
                << "bound to " << qPrintable(variableName(v.variable)) << ", not to its own";
            // Each kind needs a matching variable type: text entries a QString, checks and choices
            // a bool, numbers and positions an int, the caption none.
            switch (v.kind) {
            case FormatValueKind::EntryText:
                EXPECT_TRUE(std::holds_alternative<QString*>(v.variable));
                break;
            case FormatValueKind::Check:
            case FormatValueKind::Choice:
                EXPECT_TRUE(std::holds_alternative<bool*>(v.variable));
                break;
            case FormatValueKind::EntryNumber:
            case FormatValueKind::EntryPosition:
            case FormatValueKind::Position:
            case FormatValueKind::Number:
                EXPECT_TRUE(std::holds_alternative<int*>(v.variable));
                break;
            case FormatValueKind::Caption:
                EXPECT_TRUE(std::holds_alternative<std::monostate>(v.variable));
                break;
            }
            // Remembered for the sweep below, which looks for page controls the table leaves out.
            storedControls << a->findChild<QWidget*>(v.name);
        }
    }
    QStringList expected;
    for (const Bound& b : kBound)
        expected << b.name;
    // Same names in the same order as kBound, so the dialog reads them in that order too.
    EXPECT_EQ(tableNames, expected);

    // Two boxes of the pages are not stored; every other list, box, option
    // button and bar is.
    const QStringList unstored = {"chkMP3VBR", "chkBestAccordToSource"};
    for (const QFrame* page : a->pages()) {
        // Walks every descendant of each page that is a list, any button or a slider, which also
        // catches scroll bars.
        for (const QWidget* w : page->findChildren<QWidget*>()) {
            if (!qobject_cast<const QComboBox*>(w) && !qobject_cast<const QAbstractButton*>(w) &&
                !qobject_cast<const QAbstractSlider*>(w))
                continue;
            // A combo box's pop-up view and its scroll bars sit under the combo or in a separate
            // top-level window, so they are not page controls and are skipped.
            if (qobject_cast<const QComboBox*>(w->parent()) || w->window() != a)
                continue; // a list's own pop-up parts
            // Every remaining control must be stored by the table or be one of the two named
            // above.
            EXPECT_TRUE(storedControls.contains(w) || unstored.contains(w->objectName()))
                << qPrintable(page->objectName()) << ": " << qPrintable(w->objectName()) << " is not stored";
        }
    }
}

// Through the dialog: a stored text moves the variable of its own value and
// no other, for every stored value; the caption moves none.
TEST_F(FormatStore, EachStoredValueMovesItsOwnVariableOnly)
{
    install();
    FrmAudioProp* a = g_frmAudioProp();
    ASSERT_EQ(a->cboTags->currentText(), "PCM");
    // A codec other than PCM with a second format, and a second WMA codec and format.
    QString codec;
    QStringList codecFormats;
    // Finds the first codec other than PCM with at least two formats; the loop ends once codec is
    // set.
    for (int i = 0; i < a->cboTags->count() && codec.isEmpty(); ++i) {
        if (a->cboTags->itemText(i) == "PCM")
            continue;
        QStringList formats;
        cAudioConverter probe;
        // The formats are read right after EnumACMFormats returns, so this counts on the signal
        // firing within the call.
        QObject::connect(&probe, &cAudioConverter::ACMFormatFound, [&](const QString& f) { formats << f; });
        probe.EnumACMFormats(a->cboTags->itemText(i));
        if (formats.size() >= 2) {
            codec = a->cboTags->itemText(i);
            codecFormats = formats;
        }
    }
    ASSERT_FALSE(codec.isEmpty()) << "no ACM codec with two formats besides PCM";
    ASSERT_GE(a->cboWMACodecs->count(), 2);
    ASSERT_GE(a->cboWMAFormat->count(), 2);

    // From the state every value reads when nothing is stored (entries keep
    // what an earlier round chose): the stored text, and its variable then.
    struct Move {
        QString text;
        QString value;
    };
    // cboFormats takes the codec's second format so its move differs from the first, which a codec
    // change selects; cboMP3MinBitrate "8 " lands on position 0 and cboMP3MaxBitrate "320" on
    // position 18.
    const QHash<QString, Move> moves = {
        {"cboSamplesWAV", {"8000", "8000"}},
        {"cboBitrateWAV", {"8", "8"}},
        {"cboChannelsWAV", {"1", "1"}},
        {"cboTags", {codec, codec}}, // read first: the formats below are this codec's
        {"cboFormats", {codecFormats[1], codecFormats[1]}},
        {"cboMP3Bitrate", {"320", "320"}},
        {"cboMP3Quality", {"7 ", "7"}},
        {"cboMP3Samplerate", {"48000", "48000"}},
        {"cboMP3Mode", {"3", "3"}},
        {"chkMP3ErrorProtect", {"1", "true"}},
        {"chkMP3Original", {"1", "true"}},
        {"chkMP3Copyright", {"1", "true"}},
        {"chkMP3StrictISO", {"1", "true"}},
        {"cboMP3VBRQuality", {"2 ", "2"}},
        {"cboMP3MinBitrate", {"8 ", "0"}},
        {"cboMP3MaxBitrate", {"320", "18"}},
        {"chkMP3VBRTag", {"1", "true"}},
        {"chkMP3VBRForceMinBitrate", {"1", "true"}},
        {"chkMP3ABR", {"1", "true"}},
        {"cboMP3ABRBitrate", {"256", "256"}},
        {"lblMP3Advanced", {"Simple...", "none"}},
        {"cboWMACodecs", {"1", "1"}},
        {"cboWMAFormat", {"1", "1"}},
        {"ptnQualityOGG", {"True", "true"}},
        {"sldOGG", {"70", "70"}},
        {"optOggBit", {"True", "true"}},
        {"cboOggBitNom", {"196", "196"}},
        {"cboAPELevel", {"4", "4"}},
    };
    // Together with the contains check below, this makes sure every entry of kBound has exactly
    // one move.
    ASSERT_EQ(moves.size(), qsizetype(std::size(kBound)));
    for (const Bound& b : kBound) {
        SCOPED_TRACE(b.name);
        ASSERT_TRUE(moves.contains(b.name));
        const Move& m = moves[b.name];
        // Reading first with the value absent gives the baseline; after the stored text is read
        // again, only its own variable may differ.
        a->GetOptions();
        const QStringList before = variables();
        store(b.sub, b.name, m.text);
        a->GetOptions();
        const QStringList after = variables();
        EXPECT_EQ(shown(b.variable).toStdString(), m.value.toStdString())
            << "its variable did not take the stored text";
        // before and after come from variables(), so equal indices name the same variable.
        for (qsizetype i = 0; i < after.size(); ++i) {
            // A codec lists its own formats, the first chosen.
            if (QLatin1String(b.name) == "cboTags" && after[i].startsWith("cboFormats="))
                continue;
            if (!after[i].startsWith(QString(b.name) + "="))
                EXPECT_EQ(after[i].toStdString(), before[i].toStdString()) << "moved by the stored " << b.name;
        }
        // Deleted again so the next entry's baseline reads with nothing stored for this one.
        SettingsStore::deleteValue(Hive::LocalMachine, key(b.sub), b.name);
    }
}

TEST_F(FormatStore, AdvancedPanelFollowsItsStoredCaption)
{
    install();
    // Stored before the first load, so the panel opens as the dialog reads it.
    store("Formats\\MP3", "lblMP3Advanced", "Simple...");
    FrmAudioProp* a = g_frmAudioProp();
    EXPECT_FALSE(a->picMP3Advanced->isHidden());
    // Each click swaps the caption between "Advanced..." and "Simple..." and hides or shows the
    // panel with it.
    a->lblMP3Advanced->click();
    EXPECT_EQ(a->lblMP3Advanced->text(), "Advanced...");
    EXPECT_TRUE(a->picMP3Advanced->isHidden());
    a->lblMP3Advanced->click();
    EXPECT_EQ(a->lblMP3Advanced->text(), "Simple...");
    // OK writes the caption as it stands, so the panel's state survives a reload.
    a->cmdOk_Click();
    EXPECT_EQ(stored("Formats\\MP3", "lblMP3Advanced"), "Simple...");

    // Read through GetOptions on the loaded dialog rather than a fresh load.
    store("Formats\\MP3", "lblMP3Advanced", "Odd text");
    a->GetOptions();
    EXPECT_FALSE(a->picMP3Advanced->isHidden()); // any caption but "Advanced..." opens it
    a->lblMP3Advanced->click();                  // and the link then does nothing
    EXPECT_EQ(a->lblMP3Advanced->text(), "Odd text");
}

TEST_F(FormatStore, OkStoresExactTextsAndReloadingGivesTheSameState)
{
    install();
    FrmAudioProp* a = g_frmAudioProp();
    // Index 2 of the WAV rates is stored as its text, "11025", while index 1 of the channels is
    // stored as the position "1".
    a->cboSamplesWAV->setCurrentIndex(2);
    a->cboChannelsWAV->setCurrentIndex(1);
    a->cboMP3Quality->setCurrentText("7 ");
    a->cboMP3VBRQuality->setCurrentText("2 ");
    a->cboMP3MinBitrate->setCurrentText("8 ");
    a->cboMP3MaxBitrate->setCurrentText("320");
    // Stored as the position "5", like the channel list.
    a->cboMP3Mode->setCurrentIndex(5);
    a->chkMP3ErrorProtect->setChecked(true);
    a->chkMP3ABR->setChecked(true);
    a->optOggBit->setChecked(true);
    a->sldOGG->setValue(33);
    a->cboOggBitNom->setCurrentText("350");
    a->cboAPELevel->setCurrentIndex(3);
    // Switches to whichever of the first two codecs is not selected, so OK writes a codec change;
    // the format then expected is whatever the refilled list shows.
    if (a->cboTags->count() > 1)
        a->cboTags->setCurrentIndex(a->cboTags->currentIndex() == 0 ? 1 : 0);

    a->cmdOk_Click();

    const QStringList texts = storeSnapshot();
    // Texts by kind: combo entries exactly, trailing space included; check boxes as "1" or "0";
    // option buttons as "True" or "False"; the slider as its number.
    for (const char* expected :
         {"cboSamplesWAV=11025", "cboBitrateWAV=16", "cboChannelsWAV=1", "cboMP3Bitrate=128", "cboMP3Quality=7 ",
          "cboMP3Samplerate=44100", "cboMP3Mode=5", "chkMP3ErrorProtect=1", "chkMP3Original=0",
          "chkMP3Copyright=0", "chkMP3StrictISO=0", "cboMP3VBRQuality=2 ", "cboMP3MinBitrate=8 ",
          "cboMP3MaxBitrate=320", "chkMP3VBRTag=0", "chkMP3VBRForceMinBitrate=0", "chkMP3ABR=1",
          "cboMP3ABRBitrate=96", "lblMP3Advanced=Advanced...", "ptnQualityOGG=False", "sldOGG=33",
          "optOggBit=True", "cboOggBitNom=350", "cboAPELevel=3"})
        EXPECT_TRUE(texts.contains(expected)) << expected << "\n" << qPrintable(texts.join("\n"));
    EXPECT_TRUE(texts.contains("cboTags=" + a->cboTags->currentText()));
    EXPECT_TRUE(texts.contains("cboFormats=" + a->cboFormats->currentText()));
    // The stored "8 " and "320" become positions 0 and 18 in the variables.
    EXPECT_EQ(g_lMP3VBRQuality, 2);
    EXPECT_EQ(g_lMP3MinBitrate, 0);
    EXPECT_EQ(g_lMP3MaxBitrate, 18);
    EXPECT_TRUE(g_bOGGBitrate);
    EXPECT_EQ(g_lOGGQuality, 33);

    // Reloading from what OK wrote gives the same variables, and OK again writes the same texts:
    // the round trip is stable.
    const QStringList before = variables();
    UnloadAudioProp();
    g_frmAudioProp();
    EXPECT_EQ(variables(), before);
    g_frmAudioProp()->cmdOk_Click();
    EXPECT_EQ(storeSnapshot(), texts);
}

TEST_F(FormatStore, FailedWriteIsReportedOnceAndKeepsTheEdits)
{
    install();
    FrmAudioProp* a = g_frmAudioProp();
    a->show();
    // With the OGG subkey deleted, OK is expected to report one failure that names that key.
    ASSERT_EQ(SettingsStore::deleteKey(Hive::LocalMachine, key("Formats\\OGG")), 0);
    a->cboMP3Bitrate->setCurrentText("320");
    a->sldOGG->setValue(80);
    // Captures the boxes shown while it exists instead of waiting on a user.
    testenv::ScriptedMessageBoxes boxes;
    a->cmdOk_Click();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_TRUE(boxes.shown()[0].prompt.contains(key("Formats\\OGG")));
    // After the failure the dialog stays open and keeps the slider edit.
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(a->sldOGG->value(), 80);
    // The MP3 text was already written before the failure, yet its variable keeps the default 128:
    // the variables do not take a failed OK.
    EXPECT_EQ(g_lMP3Bitrate, 128);
    EXPECT_EQ(stored("Formats\\MP3", "cboMP3Bitrate"), "320");
}

TEST_F(AudioFormatDialog, TabsFollowTheDestinationSwitches)
{
    install();
    FrmAudioProp* a = g_frmAudioProp();
    // The default edition turns on four destinations, so four tabs, the first page shown.
    EXPECT_EQ(tabKeys(a), (QStringList{"WAV", "ACM", "MP3", "WMA"}));
    EXPECT_EQ(shownPage(a), "froToWAV");
    // Pages of formats without a tab exist all the same.
    EXPECT_NE(a->froToOGG, nullptr);
    EXPECT_NE(a->froToAPE, nullptr);

    // Tabs are built at load, so the dialog is unloaded before the switches change and reloaded by
    // the next call.
    UnloadAudioProp();
    SetAllDestinationsOn();
    EXPECT_EQ(tabKeys(g_frmAudioProp()), (QStringList{"WAV", "ACM", "MP3", "WMA", "OGG", "APE"}));
}

TEST_F(AudioFormatDialog, TabClickShowsPageTitleAndDescription)
{
    install();
    SetAllDestinationsOn();
    FrmAudioProp* a = g_frmAudioProp();
    const struct {
        const char* key;
        const char* page;
        QString title;
        QString description;
    } cases[] = {
        {"MP3", "froToMP3", "MP3 -", "MPEG-1 Audio Layer 3"},
        {"ACM", "froToACM", "WAV(ACM) -", "Waveform audio format with ACM codec"},
        {"APE", "froToAPE", "APE -", QString::fromUtf8("Monkey\u2019s Audio file format")},
        {"OGG", "froToOGG", "OGG -", "Ogg Media format"},
        {"WMA", "froToWMA", "WMA -", "Windows Media Audio"},
        {"WAV", "froToWAV", "WAV -", "Waveform audio format"},
    };
    for (const auto& c : cases) {
        // Selecting a tab alone is not checked; the click handler is what shows the page and sets
        // the labels.
        a->cTabControl1->SelectTab(c.key);
        a->cTabControl1_TabClick(a->cTabControl1->TabIndexForKey(c.key));
        EXPECT_EQ(shownPage(a), c.page);
        EXPECT_EQ(a->lblTitle->text(), c.title);
        EXPECT_EQ(a->lblFormatDesc->text(), c.description);
        // The description starts 80 twips right of the title's end: with the title at x 10 and 50
        // wide, it starts at 60 plus TwipsToPixels(80).
        EXPECT_EQ(a->lblFormatDesc->x(), a->lblTitle->x() + a->lblTitle->width() + TwipsToPixels(80));
    }
}

TEST_F(AudioFormatDialog, OkSetsTheOptionsDefaultFormatToTheOpenTab)
{
    install();
    FrmAudioProp* a = g_frmAudioProp();
    for (const auto& [tab, entry] : {std::pair{"MP3", "MP3 - MPEG-1 Audio Layer 3 (*.mp3)"},
                                     std::pair{"WMA", "WMA - Windows Media Audio files (*.wma)"},
                                     std::pair{"WAV", "WAV - Waveform Audio Format (*.wav)"}}) {
        // Each OK picks the options list entry of the open tab.
        a->cTabControl1->SelectTab(tab);
        a->cmdOk_Click();
        EXPECT_EQ(frmOptions()->cboTargetFormat->currentText(), entry);
    }
    // Exit leaves it as it was.
    a->cTabControl1->SelectTab("ACM");
    // After the WAV round, Exit on the ACM tab must leave the WAV entry.
    a->cmdExit_Click();
    EXPECT_EQ(frmOptions()->cboTargetFormat->currentText(), "WAV - Waveform Audio Format (*.wav)");
}

TEST_F(AudioFormatDialog, ExitKeepsEditsInTheDialogOnly)
{
    install();
    FrmAudioProp* a = g_frmAudioProp();
    a->show();
    a->cboMP3Bitrate->setCurrentText("64");
    // Exit only hides: the same dialog stays loaded with its edit, while the variable and the
    // store keep their values.
    a->cmdExit_Click();
    EXPECT_FALSE(a->isVisible());
    EXPECT_EQ(g_frmAudioProp(), a);
    EXPECT_EQ(g_lMP3Bitrate, 128);
    EXPECT_EQ(stored("Formats\\MP3", "cboMP3Bitrate"), "<missing>");
    a->show();
    EXPECT_EQ(a->cboMP3Bitrate->currentText(), "64");
    a->cmdOk_Click();
    EXPECT_EQ(g_lMP3Bitrate, 64);
    EXPECT_EQ(stored("Formats\\MP3", "cboMP3Bitrate"), "64");

    // The closing flag is set so close and unload really end the dialog; it is a global, so it is
    // cleared for the tests after this one.
    g_bAppClosing = true;
    a->close();
    UnloadAudioProp();
    EXPECT_FALSE(g_frmAudioPropLoaded());
    g_bAppClosing = false;
}

TEST_F(AudioFormatDialog, OggLabelFollowsOnlyTheDraggedThumb)
{
    install();
    FrmAudioProp* a = g_frmAudioProp();
    // The thumb is pressed, moved and released, which is what updates the label.
    a->sldOGG->setSliderDown(true);
    a->sldOGG->setSliderPosition(70);
    a->sldOGG->setSliderDown(false);
    EXPECT_EQ(a->lblSensitivityVal->text(), "70");
    // A step moves the value to 71 without dragging, and the label stays at 70.
    a->sldOGG->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(a->sldOGG->value(), 71);
    EXPECT_EQ(a->lblSensitivityVal->text(), "70");
}

TEST_F(CodecLists, AcmCodecsListPcmAndEveryCodecRefillsItsFormats)
{
    install();
    FrmAudioProp* a = g_frmAudioProp();
    const QStringList codecs = entries(a->cboTags);
    ASSERT_TRUE(codecs.contains("PCM"));
    ASSERT_GE(codecs.size(), 2);
    QStringList sorted = codecs;
    // The list must already be in case-insensitive order, so a sort changes nothing.
    std::sort(sorted.begin(), sorted.end(), [](const QString& x, const QString& y) {
        return QString::compare(x, y, Qt::CaseInsensitive) < 0;
    });
    EXPECT_EQ(codecs, sorted);
    EXPECT_EQ(a->cboTags->currentText(), "PCM");
    EXPECT_GE(a->cboFormats->count(), 1);
    EXPECT_EQ(a->cboFormats->currentIndex(), 0);

    for (int i = 0; i < codecs.size(); ++i) {
        // Choosing a codec refills the format list from that codec's enumeration.
        a->cboTags->setCurrentIndex(i);
        // The format list is this codec's, with the first format selected.
        QStringList expected;
        cAudioConverter probe;
        QObject::connect(&probe, &cAudioConverter::ACMFormatFound, [&](const QString& f) { expected << f; });
        probe.EnumACMFormats(codecs[i]);
        EXPECT_EQ(entries(a->cboFormats), expected) << qPrintable(codecs[i]);
        // The first format is selected, or none when the codec lists no formats.
        EXPECT_EQ(a->cboFormats->currentIndex(), expected.isEmpty() ? -1 : 0) << qPrintable(codecs[i]);
    }
}

TEST_F(CodecLists, WmaCodecsRefillTheirFormatsWithTheFirstSelected)
{
    install();
    FrmAudioProp* a = g_frmAudioProp();
    cAudioConverter probe;
    const int n = probe.WMACodecCount();
    ASSERT_EQ(a->cboWMACodecs->count(), n);
    ASSERT_GE(n, 1);
    EXPECT_EQ(a->cboWMACodecs->currentIndex(), 0);
    // Walks backward from the last codec, so each choice differs from the one before and must
    // refill; the format is first moved to the last entry so that reselecting the first is
    // visible.
    for (int c = n - 1; c >= 0; --c) {
        a->cboWMAFormat->setCurrentIndex(a->cboWMAFormat->count() - 1);
        a->cboWMACodecs->setCurrentIndex(c);
        EXPECT_EQ(a->cboWMACodecs->itemText(c), probe.WMACodecName(c));
        ASSERT_EQ(a->cboWMAFormat->count(), probe.WMAFormatCount(c));
        for (int j = 0; j < a->cboWMAFormat->count(); ++j)
            EXPECT_EQ(a->cboWMAFormat->itemText(j), probe.WMAFormatName(c, j));
        EXPECT_EQ(a->cboWMAFormat->currentIndex(), a->cboWMAFormat->count() > 0 ? 0 : -1);
    }
    // Stored positions come back after the codec's formats are listed.
    store("Formats\\WMA", "cboWMACodecs", QString::number(n - 1));
    store("Formats\\WMA", "cboWMAFormat", QString::number(probe.WMAFormatCount(n - 1) - 1));
    a->cboWMACodecs->setCurrentIndex(0);
    a->GetOptions();
    EXPECT_EQ(g_lWMACodecs, n - 1);
    EXPECT_EQ(g_lWMAFormat, probe.WMAFormatCount(n - 1) - 1);
}

TEST_F(CodecLists, RecommendedCodecsForAnMp3AndCancelRestoresTheLists)
{
    install();
    const QString mp3 = makeMp3("source.mp3");
    if (mp3.isEmpty())
        GTEST_SKIP() << "ffmpeg cannot make an MP3 here";
    FrmAudioProp* a = g_frmAudioProp();
    testenv::ScriptedDialogs dialogs;
    // Choose a codec other than the first, so that a restore is visible.
    a->cboTags->setCurrentIndex(a->cboTags->count() - 1);
    const QStringList allCodecs = entries(a->cboTags);
    const QString codec = a->cboTags->currentText();
    const QStringList formats = entries(a->cboFormats);

    // Cancelled, and several files (no single path): nothing to recommend from.
    dialogs.cancel();
    // The cancel and the two-file answer are used one per click, across the two rounds below.
    dialogs.choose({mp3, testenv::tempRoot() + "/other.mp3"});
    for (int round = 0; round < 2; ++round) {
        // Each attempt finds no single file, so the box stays unticked and both lists stay as they
        // were.
        a->chkBestAccordToSource->click();
        EXPECT_FALSE(a->chkBestAccordToSource->isChecked());
        EXPECT_EQ(entries(a->cboTags), allCodecs);
        EXPECT_EQ(a->cboTags->currentText(), codec);
        EXPECT_EQ(entries(a->cboFormats), formats);
    }
    ASSERT_EQ(dialogs.requests().size(), 2u);
    EXPECT_EQ(dialogs.requests()[0].title, "Open MP3 audio file");

    // One file: the codecs that convert from its format (22050 Hz, mono, 16 bits).
    QStringList expected;
    cAudioConverter probe;
    QObject::connect(&probe, &cAudioConverter::ACMFormatTagFound, [&](const QString& c) { expected << c; });
    // The same enumeration the dialog is expected to run for the MP3's rate and channel count,
    // sorted as the dialog sorts.
    probe.EnumACMFormatTags(1, 22050, 1, 16, 0x100000);
    std::sort(expected.begin(), expected.end(),
              [](const QString& x, const QString& y) { return QString::compare(x, y, Qt::CaseInsensitive) < 0; });

    dialogs.choose({mp3});
    a->chkBestAccordToSource->click();
    EXPECT_TRUE(a->chkBestAccordToSource->isChecked());
    // With one file the codec list is narrowed to those codecs, the first selected, or none when
    // no codec fits.
    EXPECT_EQ(entries(a->cboTags), expected);
    EXPECT_EQ(a->cboTags->currentIndex(), expected.isEmpty() ? -1 : 0);
    EXPECT_EQ(a->cboFormats->currentIndex(), a->cboFormats->count() > 0 ? 0 : -1);
    // The variables change only with OK.
    EXPECT_EQ(g_sACMTag, "PCM");

    // Unticking lists every codec again, the alphabetically first chosen.
    a->chkBestAccordToSource->click();
    // Unticking brings back every codec, but the choice made before ticking is not restored.
    EXPECT_EQ(entries(a->cboTags), allCodecs);
    EXPECT_EQ(a->cboTags->currentIndex(), 0);
    EXPECT_EQ(a->cboFormats->currentIndex(), a->cboFormats->count() > 0 ? 0 : -1);
}

namespace {

// The chosen file is read away from the dialog's thread, as on a stalled
// mount: held while the dialog's timer ticks through it, then its codecs are
// listed. A pipe chosen in its place is refused once read, as a file that
// cannot be read; Exit while a read hangs ends the wait, the lists as they were.
TEST_F(CodecLists, TheChosenFileIsReadWithTheDialogAnswering)
{
    install();
    const QString mp3 = makeMp3("source.mp3");
    if (mp3.isEmpty())
        GTEST_SKIP() << "ffmpeg cannot make an MP3 here";
    const QString pipe = testenv::tempRoot() + "/pipe.mp3";
    // mkfifo fails when the path exists, so any pipe left by an earlier run is removed first.
    QFile::remove(pipe);
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    FrmAudioProp* a = g_frmAudioProp();
    // Shown so the Exit button in the third case has a visible dialog to close.
    a->show();
    const QStringList allCodecs = entries(a->cboTags);
    QStringList fromMp3;
    cAudioConverter probe;
    QObject::connect(&probe, &cAudioConverter::ACMFormatTagFound, [&](const QString& c) { fromMp3 << c; });
    probe.EnumACMFormatTags(1, 22050, 1, 16, 0x100000);
    std::sort(fromMp3.begin(), fromMp3.end(),
              [](const QString& x, const QString& y) { return QString::compare(x, y, Qt::CaseInsensitive) < 0; });

    struct Case {
        const char* name;
        QString file;
        // Clicks Exit while the read is held instead of letting it finish.
        bool exitWhileHeld;
        // Whether the box is ticked at the end: only a readable file with a single path ticks it.
        bool ticked;
        // The codec list expected at the end: the MP3's codecs, or every codec when nothing was
        // recommended.
        QStringList codecs;
    };
    const Case cases[] = {
        {"an MP3", mp3, false, true, fromMp3},
        {"a pipe", pipe, false, false, allCodecs},
        {"Exit while held", mp3, true, false, allCodecs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ScriptedDialogs dialogs;
        dialogs.choose({c.file});
        StalledReads opens;
        bool enabledWhileHeld = true;
        // The first function clicks the box; the second runs while the read is held, and the count
        // returned is checked against five dialog ticks below.
        const int ticksWhileHeld = opens.whileHeld([&] { a->chkBestAccordToSource->click(); }, [&] {
            enabledWhileHeld = a->chkBestAccordToSource->isEnabled();
            // Exit during the hold ends the wait, leaving the box unticked and the lists as they
            // were.
            if (c.exitWhileHeld) {
                a->cmdExit->click();
            } else {
                opens.letThrough();
                opens.releaseOne();
            }
        });
        // No open of the chosen file may run on the dialog's thread.
        EXPECT_EQ(opens.onWindowThread(), 0) << "the file was opened on the dialog's thread";
        EXPECT_GE(ticksWhileHeld, 5) << "the dialog did not answer while the file was read";
        // The box is disabled during the read so a second click cannot start another, and enabled
        // again afterwards.
        EXPECT_FALSE(enabledWhileHeld) << "the box could be clicked again while its file was read";
        EXPECT_TRUE(a->chkBestAccordToSource->isEnabled());
        EXPECT_EQ(a->chkBestAccordToSource->isChecked(), c.ticked);
        EXPECT_EQ(entries(a->cboTags), c.codecs);
        if (c.ticked)
            a->chkBestAccordToSource->click(); // back to every codec
        // Shown again, since the Exit case hides the dialog.
        a->show();
    }
}

} // namespace
