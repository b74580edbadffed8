/*
 * Tests the converter tool window through its widgets and public members. Each test sets up the
 * program state the window reads when it loads: app modes, machine keys, the Options and format
 * dialogs, and a FakeMain that supplies the main grid and the image list. Only then does it open
 * the window with g_frmConverter(). State is shared across windows through the global option
 * variables (g_bPlaySound, g_sTargetFormat, g_sFileNameFormat and others), the General settings
 * key and a FileNameFormats.txt in AppPath(). A test that changes one of these and then closes and
 * reopens the window checks what the next window picks up.
 */
#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <gtest/gtest.h>

#include "components/audio/cAudioConverter.h"
#include "components/controls/cImageList.h"
#include "components/controls/cGrid.h"
#include "components/controls/cStatusBar.h"
#include "components/controls/cTabControl.h"
#include "core/Edition.h"
#include "core/Formats.h"
#include "core/Startup.h"
#include "lists/ItemRow.h"
#include "platform/ProgramDir.h"
#include "platform/SettingsStore.h"
#include "core/FormatSettings.h"
#include "settings/Options.h"
#include "settings/SettingsWidgets.h"
#include "settings/frmAudioProp.h"
#include "settings/frmOptions.h"
#include "tests/support/TestEnv.h"
#include "tests/toolframe/ToolFrameTestSupport.h"
#include "toolframe/NameMacros.h"
#include "toolframe/frmConverter.h"
#include "toolframe/JobSteps.h"

using platform::Hive;
using platform::SettingsStore;

namespace {

// Combo texts compared whole against the target format box and the stored General value; kWAV and
// kACM share the *.wav pattern, so only the full text tells them apart.
const QString kWAV = "WAV - Waveform Audio Format (*.wav)";
const QString kACM = "ACM - Waveform ACM Codecs (*.wav)";
const QString kMP3 = "MP3 - MPEG-1 Audio Layer 3 (*.mp3)";
const QString kWMA = "WMA - Windows Media Audio files (*.wma)";

QString generalKey() { return MachineKeyRoot() + "\\General"; }

// ASSERT_TRUE needs a void function; when it fails it returns from this helper only, and the
// calling test goes on and fails later on the value it expected.
void storeGeneral(const QString& name, const QString& value)
{
    ASSERT_TRUE(SettingsStore::setValue(Hive::LocalMachine, generalKey(), name, value));
}

QString storedGeneral(const QString& name)
{
    // "<missing>" stands for a name that was never stored, so a test can check that a click left a
    // value unwritten.
    return SettingsStore::value(Hive::LocalMachine, generalKey(), name).value_or("<missing>");
}

// The program as it stands when a tool opens: the settings dialogs loaded
// with the stored options.
void startProgram()
{
    // The dialogs are created here only for their side effect. A test that needs a stored value in
    // place must store it before frmOptions() runs, as the target format test does before checking
    // g_sTargetFormat.
    SetAppModes();
    testenv::installMachineKeys();
    frmOptions();
    g_frmAudioProp();
}

QStringList shownPages(ToolWindow* w)
{
    // Names the pages that are not hidden, always in the order Settings, Events, Log. isHidden
    // works whether or not the window has been shown.
    QStringList shown;
    for (QWidget* page : {w->TabSettings, w->TabEvents, w->TabLog})
        if (!page->isHidden())
            shown << page->objectName();
    return shown;
}

// What the main window's launch does with the marked rows.
void copyMarkedRows(cGrid* from, cGrid* to)
{
    // With true only the marked rows are copied: of three main rows with the first and third
    // marked, two arrive in the tool grid.
    CopyGridRows(from, to, true);
}

QMap<QString, QString> itemRow(const QString& file, const QString& item)
{
    // A main grid row as column key to cell text. Time 00:03:25 is the 205 seconds RowSeconds
    // gives, and COL_BYTES_SIZE 1048576 matches the shown "1.00 MB".
    return {{"Type", "WAV"},
            {"Item Name", item},
            {"Size", "1.00 MB"},
            {"Time", "00:03:25"},
            {"Created", "2010-11-10 14:05:33"},
            {"Range", "All"},
            {"COL_FILE", file},
            {"COL_RANGE_ALL", "1"},
            {"COL_RANGE_START_TIME", "0"},
            {"COL_RANGE_LENGTH_TIME", "0"},
            {"COL_BYTES_SIZE", "1048576"}};
}

} // namespace

// Each test opens its windows through g_frmConverter() and expects a window in its load state.
class ConverterWindow : public tftest::FreshToolWindows {};

TEST_F(ConverterWindow, LoadsWithItsTabsGridAndStartingState)
{
    startProgram();
    tftest::FakeMain main;
    g_lAppColor = 0x0000FF; // stored as 0x00BBGGRR: red
    g_lTextColor = 0xFF0000; // blue
    FrmConverter* w = g_frmConverter();
    // The colours are set before the window is created, so the title strip and label must take
    // them while it loads.
    EXPECT_EQ(w->picTitle->palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_EQ(w->lblTitle->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    // The window, all three pages and the three event check boxes must paint white whatever the
    // app colour is.
    for (QWidget* painted : {static_cast<QWidget*>(w), w->TabSettings, w->TabEvents, w->TabLog,
                             static_cast<QWidget*>(w->chkPlaySound), static_cast<QWidget*>(w->chkOverWrite),
                             static_cast<QWidget*>(w->chkCreateSubFolder)})
        EXPECT_EQ(painted->palette().color(painted->backgroundRole()), QColor(255, 255, 255))
            << qPrintable(painted->objectName());
    ASSERT_TRUE(g_frmConverterLoaded());
    EXPECT_EQ(w->objectName(), "g_frmConverter");
    EXPECT_EQ(w->windowTitle(), "Audio Converter");
    EXPECT_EQ(w->lblTitle->text(), "Audio Converter");

    cTabControl* tabs = w->cTabControl1;
    ASSERT_EQ(tabs->TabCount(), 3);
    EXPECT_EQ(tabs->ImageList(), main.imgMenu);
    const QStringList keys = {"Settings", "Events", "Log"};
    // Captions keep their trailing spaces and are compared exactly.
    const QStringList captions = {"Converter        ", "Events        ", "Log             "};
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(tabs->TabKey(i), keys[i - 1]);
        EXPECT_EQ(tabs->TabCaption(i), captions[i - 1]);
    }
    EXPECT_EQ(shownPages(w), QStringList{"TabSettings"});

    // The grid: nineteen columns in the item row's order, seven of them shown.
    cGrid* g = w->cGrid1;
    ASSERT_EQ(g->ColumnCount(), 19);
    EXPECT_EQ(g->RowCount(), 0);
    EXPECT_EQ(g->ImageList(), main.imgMenu);
    const QStringList itemKeys = tftest::ItemKeys();
    const QStringList headers = {"", "Type", "Item Name", "Size", "Time-Length", "Created", "Range"};
    const int widths[] = {20, 40, 160, 80, 80, 140, 120};
    // Columns 1 to 7 are visible with their design headers. Columns 8 to 19 are hidden and take
    // their key as the header.
    for (int c = 1; c <= 19; ++c) {
        EXPECT_EQ(g->ColumnKey(c), itemKeys[c - 1]);
        EXPECT_EQ(g->ColumnVisible(c), c <= 7) << c;
        if (c <= 7) {
            EXPECT_EQ(g->ColumnHeader(c), headers[c - 1]);
            // The mark column is narrower than the grid's least width, which wins.
            if (c > 1)
                EXPECT_EQ(g->ColumnWidth(c), widths[c - 1]) << c;
        } else {
            EXPECT_EQ(g->ColumnHeader(c), itemKeys[c - 1]);
        }
    }
    // "Inc" is the key of the mark column, and COL_TAG_TRACK is the last of the nineteen.
    EXPECT_EQ(g->ColumnIndex("Inc"), 1);
    EXPECT_EQ(g->ColumnIndex("COL_TAG_TRACK"), 19);
    EXPECT_EQ(g->RowHeight(), 24);
    EXPECT_TRUE(g->GridLines());
    EXPECT_TRUE(g->HotTrack());

    EXPECT_EQ(w->lblCurrentTrack->text(), "Ready.");
    EXPECT_EQ(w->lblFilesToConvert->text(), "Files: 0/15");
    EXPECT_EQ(w->lblTimeLeft->text(), "Time Left: 00:00:00");
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(w->Timer1->interval(), 1000);
    EXPECT_EQ(w->cmdConvert->text(), "Convert");
    EXPECT_TRUE(w->cmdConvert->isEnabled() && w->cmdAbort->isEnabled() && w->cmdExit->isEnabled());
    EXPECT_FALSE(w->chkOverWrite->isChecked());
    EXPECT_FALSE(w->chkCreateSubFolder->isChecked());
    EXPECT_FALSE(w->txtUndeForlder->isEnabled());
    EXPECT_EQ(w->chkNoticeApp->text(), "Execute external program ");
    EXPECT_EQ(w->lblEventsSettings->text(), "Events Options...");

    ASSERT_EQ(w->cStatusBar1->PanelCount(), 2);
    EXPECT_EQ(w->cStatusBar1->PanelKey(1), "Total Size");
    EXPECT_EQ(w->cStatusBar1->PanelKey(2), "Total Time");
    EXPECT_EQ(w->cStatusBar1->PanelText("Total Size"), "");
    // All five timing counters start at zero in a new window.
    for (long v : {w->g_ltmrItemSecsTotal, w->m_ltmrItemSecsDone, w->m_ltmrSecsElapsed, w->m_ltmrItemSecs,
                   w->m_ltmrDoneItemsSecs})
        EXPECT_EQ(v, 0);

    // Pages follow the selected tab's key, whatever index the handler gets.
    tabs->tabBar()->setCurrentIndex(1); // the user clicks "Events"
    EXPECT_EQ(shownPages(w), QStringList{"TabEvents"});
    tabs->SelectTab("Log");
    // The handler gets the Events index while Log is selected, and the Log page shows, so the
    // selected key decides and the argument does not.
    w->cTabControl1_TabClick(tabs->TabIndexForKey("Events"));
    EXPECT_EQ(shownPages(w), QStringList{"TabLog"});
    // Opening the log page when it already shows leaves it the only page shown.
    w->ShowLogTab();
    EXPECT_EQ(shownPages(w), QStringList{"TabLog"});
    tabs->SelectTab("Settings");
    // Index 0 with Settings selected shows Settings again.
    w->cTabControl1_TabClick(0);
    EXPECT_EQ(shownPages(w), QStringList{"TabSettings"});
}

TEST_F(ConverterWindow, MarkedRowsCopiedByPositionLandUnderTheirKeys)
{
    startProgram();
    tftest::FakeMain main;
    main.addRow(true, itemRow("/music/one.wav", "One"));
    main.addRow(false, itemRow("/music/two.wav", "Two"));
    QMap<QString, QString> third = itemRow("/music/three.mp3", "Three");
    third["COL_TAG_TRACK"] = "[TRACK_NUM]";
    third["COL_TAG_ARTIST"] = "Artist";
    main.addRow(true, third);

    FrmConverter* w = g_frmConverter();
    copyMarkedRows(main.cGrid1, w->cGrid1);
    cGrid* g = w->cGrid1;
    ASSERT_EQ(g->RowCount(), 2);
    // After the copy the first copied row is selected.
    EXPECT_EQ(g->SelectedRow(), 1);
    EXPECT_EQ(g->CellText(1, g->ColumnIndex("COL_FILE")), "/music/one.wav");
    EXPECT_EQ(g->CellText(2, g->ColumnIndex("COL_FILE")), "/music/three.mp3");
    EXPECT_EQ(g->CellText(2, g->ColumnIndex("Item Name")), "Three");
    EXPECT_EQ(g->CellText(2, g->ColumnIndex("Time")), "00:03:25");
    // Placeholders are copied as text; they are expanded only when tags are set for a job.
    EXPECT_EQ(g->CellText(2, g->ColumnIndex("COL_TAG_TRACK")), "[TRACK_NUM]");
    EXPECT_EQ(g->CellText(2, g->ColumnIndex("COL_TAG_ARTIST")), "Artist");
    // The mark column is not copied: no icon shows in the tool grid.
    EXPECT_EQ(g->CellIcon(1, 1), -1);
}

TEST_F(ConverterWindow, RefusesToCloseWhileAJobRunsAndLoadsAfreshAfterwards)
{
    startProgram();
    tftest::FakeMain main;
    // QPointer turns null once the window is deleted, which the test checks after running the
    // deferred deletes.
    QPointer<FrmConverter> w = g_frmConverter();
    w->show();
    w->g_ltmrItemSecsTotal = 600;
    w->m_ltmrDoneItemsSecs = 300;
    w->cmdConvert->setEnabled(false); // a job runs
    w->cmdExit->setEnabled(false);

    // With Convert and Exit disabled, as they are during a job, closing is refused.
    EXPECT_FALSE(w->close());
    // Escape goes through reject, which is refused in the same way.
    w->reject(); // Escape
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(g_frmConverterLoaded());

    w->cmdConvert->setEnabled(true); // the job ended
    w->cmdExit->setEnabled(true);
    w->cmdExit->click();
    EXPECT_FALSE(g_frmConverterLoaded());
    // The closed window is removed with a deferred delete. This call runs it so the QPointer can
    // be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());

    // The next opening is a new window in its load state.
    FrmConverter* again = g_frmConverter();
    // A new window starts from zero and is not the one whose counters were set above.
    EXPECT_EQ(again->g_ltmrItemSecsTotal, 0);
    EXPECT_EQ(again->m_ltmrDoneItemsSecs, 0);
    EXPECT_EQ(again->cGrid1->RowCount(), 0);
}

TEST_F(ConverterWindow, EventBoxesStartFromTheOptionDefaults)
{
    startProgram();
    tftest::FakeMain main;
    // Each flag flips between the two cases, so a box that ignored its flag would fail one of
    // them.
    const struct {
        bool sound, folder, turnOff, notice;
    } cases[] = {{true, false, true, false}, {false, true, false, true}};
    for (const auto& c : cases) {
        g_bPlaySound = c.sound;
        g_bOpenDestFolder = c.folder;
        g_bTurnOffComputer = c.turnOff;
        g_bNoticeApp = c.notice;
        FrmConverter* w = g_frmConverter();
        EXPECT_EQ(w->chkPlaySound->checkState() == Qt::Checked, c.sound);
        EXPECT_EQ(w->chkOpenDestFolder->checkState() == Qt::Checked, c.folder);
        EXPECT_EQ(w->chkTurnOffComputer->checkState() == Qt::Checked, c.turnOff);
        EXPECT_EQ(w->chkNoticeApp->checkState() == Qt::Checked, c.notice);
        // Closing lets the next g_frmConverter() build a window that reads the flags again.
        w->close();
    }
    // Any nonzero flag, negative included, gives the checked value 1; only 0 gives 0.
    EXPECT_EQ(FlagToCheckValue(-1), 1);
    EXPECT_EQ(FlagToCheckValue(5), 1);
    EXPECT_EQ(FlagToCheckValue(0), 0);
}

TEST_F(ConverterWindow, TargetFormatStartsOnTheOptionsDefaultAndSetAsDefaultStoresIt)
{
    // The default edition's formats, whichever edition this build is; the
    // build's own table is put back after the test.
    struct DefaultEditionFormats {
        // The member initializer runs before the constructor body, so built holds the build's
        // table before the default edition's replaces it.
        DestinationSwitches built = DestinationTable();
        DefaultEditionFormats()
        {
            SetDestinationTable(DefaultEditionDestinations());
        }
        ~DefaultEditionFormats()
        {
            // The build's table is put back, and the supported destinations are worked out again
            // from it.
            SetDestinationTable(built);
            SetSupportedDestinations();
        }
    } formats;
    SetAppModes();
    testenv::installMachineKeys();
    storeGeneral("cboTargetFormat", kMP3);
    frmOptions();
    g_frmAudioProp();
    tftest::FakeMain main;
    ASSERT_EQ(g_sTargetFormat, kMP3);

    FrmConverter* w = g_frmConverter();
    EXPECT_EQ(w->cboTargetFormat->count(), 4); // the formats the default edition offers
    EXPECT_EQ(w->cboTargetFormat->currentText(), kMP3);
    // Set-as-default is enabled only while the box differs from the stored default: off on MP3, on
    // for WAV, off again on MP3.
    EXPECT_FALSE(w->lblSetAsDefaultFormat->isEnabled());
    w->cboTargetFormat->setCurrentText(kWAV);
    EXPECT_TRUE(w->lblSetAsDefaultFormat->isEnabled());
    w->cboTargetFormat->setCurrentText(kMP3);
    EXPECT_FALSE(w->lblSetAsDefaultFormat->isEnabled());

    w->cboTargetFormat->setCurrentText(kWMA);
    // One click writes the General value, the global and the Options dialog's box, and then
    // disables the label.
    w->lblSetAsDefaultFormat->click();
    EXPECT_EQ(storedGeneral("cboTargetFormat"), kWMA);
    EXPECT_EQ(g_sTargetFormat, kWMA);
    EXPECT_EQ(frmOptions()->cboTargetFormat->currentText(), kWMA);
    EXPECT_FALSE(w->lblSetAsDefaultFormat->isEnabled());
    // The destination and the template are not stored by it.
    EXPECT_EQ(storedGeneral("cboFileName"), "<missing>");
    w->close();

    FrmConverter* next = g_frmConverter();
    // The next window starts on the format just stored.
    EXPECT_EQ(next->cboTargetFormat->currentText(), kWMA);
    EXPECT_FALSE(next->lblSetAsDefaultFormat->isEnabled());
}

TEST_F(ConverterWindow, EditOpensTheFormatDialogOnThatFormatAndTakesItsChoice)
{
    // This test does its own start, so that WAV is stored before the dialogs load.
    SetAppModes();
    testenv::installMachineKeys();
    storeGeneral("cboTargetFormat", kWAV);
    frmOptions();
    g_frmAudioProp();
    tftest::FakeMain main;
    FrmConverter* w = g_frmConverter();
    w->cboTargetFormat->setCurrentText(kACM);

    // OK on the WMA page.
    QString openedOn;
    // The click returns only after the dialog closes. The timer queued here acts inside the
    // dialog: it records the page it opened on and presses OK on the WMA page.
    QTimer::singleShot(0, [&] {
        FrmAudioProp* d = g_frmAudioProp();
        openedOn = d->cTabControl1->TabKey(d->cTabControl1->SelectedTab());
        d->cTabControl1->SelectTab("WMA");
        d->cmdOk_Click();
    });
    w->cmdEditTargetFormat->click();
    // The dialog opens on the page of the window's current format (ACM), not on the stored default
    // (WAV).
    EXPECT_EQ(openedOn, "ACM");
    EXPECT_EQ(w->cboTargetFormat->currentText(), kWMA);
    EXPECT_EQ(storedGeneral("cboTargetFormat"), kWMA);
    EXPECT_EQ(g_sTargetFormat, kWMA);
    EXPECT_FALSE(w->lblSetAsDefaultFormat->isEnabled());

    // Exit: the window takes the Options dialog's format, stored as default.
    w->cboTargetFormat->setCurrentText(kMP3);
    // Exit closes the dialog without OK. The window then takes the Options format (WMA) in place
    // of the MP3 it showed.
    QTimer::singleShot(0, [&] { g_frmAudioProp()->cmdExit_Click(); });
    w->cmdEditTargetFormat->click();
    EXPECT_EQ(w->cboTargetFormat->currentText(), kWMA);
    EXPECT_EQ(storedGeneral("cboTargetFormat"), kWMA);
}

TEST_F(ConverterWindow, TemplateBoxStartsOnTheStoredDefaultOrTheSecondEntry)
{
    startProgram();
    tftest::FakeMain main;
    // No stored default, so the box falls back to its second entry.
    g_sFileNameFormat.clear();
    FrmConverter* w = g_frmConverter();
    EXPECT_EQ(w->cboFileName->count(), 6);
    EXPECT_EQ(w->cboFileName->itemText(0), "[file_name].[dest_extension]");
    EXPECT_EQ(w->cboFileName->currentText(), "[file_name].[source_extension].[dest_extension]");
    // The second entry differs from the empty default, so set-as-default starts enabled.
    EXPECT_TRUE(w->lblSetAsDefaultFileName->isEnabled());
    w->close();

    g_sFileNameFormat = "[123].[dest_extension]";
    w = g_frmConverter();
    EXPECT_EQ(w->cboFileName->currentText(), "[123].[dest_extension]");
    EXPECT_FALSE(w->lblSetAsDefaultFileName->isEnabled());
    w->cboFileName->setCurrentIndex(0);
    EXPECT_TRUE(w->lblSetAsDefaultFileName->isEnabled());
    w->cboFileName->setCurrentText("[123].[dest_extension]");
    EXPECT_FALSE(w->lblSetAsDefaultFileName->isEnabled());
    w->close();

    // A default that is no longer offered leaves the box without a choice.
    g_sFileNameFormat = "[gone]";
    w = g_frmConverter();
    // "[gone]" matches no entry, so no index is chosen.
    EXPECT_EQ(w->cboFileName->currentIndex(), -1);
}

TEST_F(ConverterWindow, FileNameFormatsFileReplacesTheDesignTemplates)
{
    startProgram();
    tftest::FakeMain main;
    g_sFileNameFormat.clear();
    {
        QFile f(AppPath() + "/FileNameFormats.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Lines end in CRLF. The blank line is dropped, and the leading spaces of the third line
        // are kept, as itemText(1) shows.
        f.write("[item_name]_[date].[dest_extension]\r\n\r\n  [123] spaced.[dest_extension]\r\n");
    }
    FrmConverter* w = g_frmConverter();
    ASSERT_EQ(w->cboFileName->count(), 2);
    EXPECT_EQ(w->cboFileName->itemText(0), "[item_name]_[date].[dest_extension]");
    EXPECT_EQ(w->cboFileName->itemText(1), "  [123] spaced.[dest_extension]");
    EXPECT_EQ(w->cboFileName->currentIndex(), 1);
    w->close();

    // One template and no default: there is no second entry to start on.
    {
        QFile f(AppPath() + "/FileNameFormats.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[file_name].[dest_extension]\r\n");
    }
    w = g_frmConverter();
    EXPECT_EQ(w->cboFileName->count(), 1);
    // With a single template there is no second entry, and no default, so the index is -1.
    EXPECT_EQ(w->cboFileName->currentIndex(), -1);
}

TEST_F(ConverterWindow, TemplateSetAsDefaultStoresItForTheNextWindow)
{
    startProgram();
    tftest::FakeMain main;
    FrmConverter* w = g_frmConverter();
    w->cboFileName->setCurrentIndex(3);
    ASSERT_TRUE(w->lblSetAsDefaultFileName->isEnabled());
    w->lblSetAsDefaultFileName->click();
    // Index 3 of the built-in list holds this template.
    const QString chosen = "[file_name]_[123].[source_extension].[dest_extension]";
    EXPECT_EQ(storedGeneral("cboFileName"), chosen);
    EXPECT_EQ(g_sFileNameFormat, chosen);
    EXPECT_EQ(frmOptions()->cboFileName->currentText(), chosen);
    EXPECT_FALSE(w->lblSetAsDefaultFileName->isEnabled());
    w->close();

    w = g_frmConverter();
    EXPECT_EQ(w->cboFileName->currentText(), chosen);
    EXPECT_FALSE(w->lblSetAsDefaultFileName->isEnabled());
}

TEST_F(ConverterWindow, OutputFilesOfRowsFollowTemplateFolderAndFormat)
{
    startProgram();
    tftest::FakeMain main;
    FrmConverter* w = g_frmConverter();
    // "/out" is typed without the trailing separator; OutputFileForRow adds it.
    w->txtToPath->setEditText("/out"); // typed without the separator
    w->cboTargetFormat->setCurrentText(kMP3);
    for (int i = 1; i <= 3; ++i)
        main.addRow(true, itemRow(QString("/music/Track%1.wav").arg(i, 2, 10, QChar('0')), "Blue Sky.WAV"));
    main.addRow(true, itemRow("/music/x.wav", ".."));
    copyMarkedRows(main.cGrid1, w->cGrid1);

    w->cboFileName->setCurrentText("[file_name]_[123].[source_extension].[dest_extension]");
    // For row 3, [file_name] gives Track03, [123] gives the row number 3, [source_extension] gives
    // wav and [dest_extension] gives mp3.
    EXPECT_EQ(w->ExpandFileNameTemplate(3), "Track03_3.wav.mp3");
    EXPECT_EQ(w->OutputFileForRow(3), "/out/Track03_3.wav.mp3");
    w->chkCreateSubFolder->setChecked(true);
    w->txtUndeForlder->setText("My-List");
    // The subfolder goes between the destination and the name.
    EXPECT_EQ(w->OutputFileForRow(1), "/out/My-List/Track01_1.wav.mp3");

    // A name that would leave the destination fails its row.
    w->cboFileName->setCurrentText("[file_name].[dest_extension]");
    QString problem;
    // Row 4's item name ".." is harmless under [file_name], which gives x.mp3.
    EXPECT_TRUE(w->OutputFileForRow(4, &problem).endsWith("/x.mp3"));
    EXPECT_TRUE(problem.isEmpty());
    {
        QFile f(AppPath() + "/FileNameFormats.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A template of [item_name] alone turns row 4's ".." into a path outside the destination.
        f.write("[item_name]\r\n");
    }
    w->close();
    // The templates file is read when the window loads, so only a new window sees it.
    w = g_frmConverter();
    copyMarkedRows(main.cGrid1, w->cGrid1);
    w->cboFileName->setCurrentIndex(0);
    // The row fails: the result is empty and problem holds the reason.
    EXPECT_EQ(w->OutputFileForRow(4, &problem), "");
    EXPECT_FALSE(problem.isEmpty());
}

TEST_F(ConverterWindow, SetDestinationAndTagsReachTheComponent)
{
    startProgram();
    tftest::FakeMain main;
    FrmConverter* w = g_frmConverter();
    QMap<QString, QString> first = itemRow("/music/song.wav", "Song [YEAR]");
    first["Range"] = "00:00:10 - 00:00:40";
    first["COL_TAG_ALBUM"] = "[PROG_NAME] sampler";
    first["COL_TAG_ARTIST"] = "Artist";
    first["COL_TAG_COMMENT"] = "[SOURCE_NAME] / [ITEM_NAME] / [RANGE]";
    first["COL_TAG_GEN"] = "Rock";
    first["COL_TAG_TITLE"] = "[track_num] title";
    first["COL_TAG_TRACK"] = "[TRACK_NUM]";
    first["COL_TAG_YEAR"] = "[YEAR]";
    main.addRow(true, first);
    main.addRow(true, itemRow("/music/other.wav", "Other")); // no tags at all
    copyMarkedRows(main.cGrid1, w->cGrid1);

    w->cboTargetFormat->setCurrentText(kMP3);
    // MP3 gives output format 3, and the choice is logged.
    EXPECT_EQ(w->SetDestination(), 0);
    EXPECT_EQ(w->cAudioConverter1->OutputFormat(), 3);
    EXPECT_TRUE(w->txtLog->toPlainText().contains(":Destination format: MP3"));
    // With no format chosen, SetDestination falls back to WAV, output format 1.
    w->cboTargetFormat->setCurrentIndex(-1);
    w->SetDestination();
    EXPECT_EQ(w->cAudioConverter1->OutputFormat(), 1);
    EXPECT_TRUE(w->txtLog->toPlainText().contains(":Destination format: WAV"));

    const QString year = QString::number(QDate::currentDate().year());
    w->m_lCurrentRow = 1;
    w->cGrid1->setSelectedRow(1);
    w->SetID3Tags(1);
    cAudioConverter* c = w->cAudioConverter1;
    // [PROG_NAME] becomes g_sAppName. [SOURCE_NAME] becomes the file name, [ITEM_NAME] the item
    // name with its own [YEAR] expanded, and [RANGE] the row's range.
    EXPECT_EQ(c->TagAlbum(), g_sAppName + " sampler");
    EXPECT_EQ(c->TagArtist(), "Artist");
    EXPECT_EQ(c->TagComment(), "song.wav / Song " + year + " / 00:00:10 - 00:00:40");
    EXPECT_EQ(c->TagGenre(), "Rock");
    // The lowercase [track_num] stays as typed; only the uppercase form is replaced.
    EXPECT_EQ(c->TagTitle(), "[track_num] title");
    // [TRACK_NUM] becomes the row number, 1.
    EXPECT_EQ(c->TagTrack(), "1");
    EXPECT_EQ(c->TagYear(), year);

    // The next row sets all seven again, empty ones included.
    w->m_lCurrentRow = 2;
    w->cGrid1->setSelectedRow(2);
    w->SetID3Tags(2);
    // The tags left from the first row would show here if an empty cell skipped its tag.
    for (const QString& tag : {c->TagAlbum(), c->TagArtist(), c->TagComment(), c->TagGenre(), c->TagTitle(),
                               c->TagTrack(), c->TagYear()})
        EXPECT_EQ(tag, "");
    // Uses the current row 2, whose range is "All".
    EXPECT_EQ(w->CreateID3TagsString("[TRACK_NUM]/[ITEM_NAME]/[RANGE]"), "2/Other/All");
}

TEST_F(ConverterWindow, TimeLeftTickShowsTheEstimateAndStopsAfterTheJob)
{
    startProgram();
    tftest::FakeMain main;
    FrmConverter* w = g_frmConverter();
    main.addRow(true, itemRow("/music/a.wav", "a"));
    copyMarkedRows(main.cGrid1, w->cGrid1);
    w->g_ltmrItemSecsTotal = 600;
    w->cmdConvert->setEnabled(false);
    w->ResetJobState();
    // 00:03:25 gives 3*60 + 25 = 205 seconds.
    w->m_ltmrItemSecs = w->RowSeconds(1);
    EXPECT_EQ(w->m_ltmrItemSecs, 205);
    w->m_ltmrItemSecs = 300;
    w->Timer1->start();

    // With no seconds done, the estimate is not computed and the label keeps its load text.
    for (int i = 0; i < 9; ++i)
        w->Timer1_Timer(); // no progress yet: the label keeps its text
    EXPECT_EQ(w->lblTimeLeft->text(), "Time Left: 00:00:00");
    w->NoteRowProgress(0);
    EXPECT_EQ(w->m_ltmrItemSecsDone, 0);
    // 10 of the row's 300 seconds gives 30 seconds done.
    w->NoteRowProgress(10);
    EXPECT_EQ(w->m_ltmrItemSecsDone, 30);
    w->Timer1_Timer(); // the tenth tick: counter 11
    EXPECT_EQ(w->m_ltmrSecsElapsed, 11);
    // The reset left the elapsed counter at 1, and ten ticks bring it to 11. 600 - 30 = 570
    // seconds remain, and 570 * 11 / 30 = 209 seconds, shown as 00:03:29.
    EXPECT_EQ(w->lblTimeLeft->text(), "Time Left: 00:03:29");
    EXPECT_TRUE(w->Timer1->isActive());

    w->NoteRowDone();
    // A finished row adds its full 300 seconds to the done total.
    EXPECT_EQ(w->m_ltmrDoneItemsSecs, 300);
    w->cmdConvert->setEnabled(true); // the job has ended
    // Convert enabled again means the job ended; the tick stops the timer and clears the estimate.
    w->Timer1_Timer();
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(w->lblTimeLeft->text(), "Time Left: 00:00:00");

    // A second job counts its finished rows from zero again, and nothing of
    // the last job's error stays in the status line or the caption.
    NoteRowJobError(w, 7, "The file cannot be read.");
    // The status line shows an error as "Error: <text>(<number>)".
    ASSERT_EQ(w->lblCurrentTrack->text(), "Error: The file cannot be read.(7)");
    w->ResetJobState();
    EXPECT_EQ(w->lblCurrentTrack->text(), "");
    EXPECT_EQ(w->windowTitle(), w->design().caption);
    EXPECT_EQ(w->m_ltmrDoneItemsSecs, 0);
    // The reset puts the elapsed counter at 1, not 0, which the 11 after ten ticks above depends
    // on.
    EXPECT_EQ(w->m_ltmrSecsElapsed, 1);
    EXPECT_FALSE(w->m_bJobError);
}
