// The tool launch of the router, end to end: "Audio Converter" over the
// marked items of a list writes the converted files.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "components/controls/cGrid.h"
#include "components/controls/cImageList.h"
#include "components/controls/cStatusBar.h"
#include "components/controls/cTreeView.h"
#include "core/TimeText.h"
#include "lists/ItemRow.h"
#include "lists/ListFile.h"
#include "lists/ListTree.h"
#include "core/FormatSettings.h"
#include "settings/frmAudioProp.h"
#include "settings/frmOptions.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/mainwindow/MainWindowTestSupport.h"
#include "tests/support/TestEnv.h"
#include "toolframe/frmConverter.h"
#include "audiotools/frmACMConverter.h"
#include "audiotools/frmJoiner.h"
#include "audiotools/frmSplitter.h"
#include "tests/lists/ListRecords.h"
#include "tests/lists/SavesLanded.h"

namespace {

// Splits the log into lines, drops carriage returns, and returns each line's text after its third
// colon; a line with no colon is returned whole.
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

// Each test starts with emptied list, audio and destination folders, options and audio-property
// forms unloaded and then opened again, and MP3 output fixed at 128 kbit/s and 44100 Hz.
class ToolLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::installMachineKeys();
        dir = testenv::tempRoot() + "/Lists/";
        audio = testenv::tempRoot() + "/audio/";
        dest = testenv::tempRoot() + "/dest/";
        // Empty folders: files of an earlier test would raise questions nobody answers.
        for (const QString& d : {dir, audio, dest}) {
            QDir(d).removeRecursively();
            QDir().mkpath(d);
        }
        // Unloading first means the forms opened below do not carry state over from an earlier
        // test.
        UnloadOptions();
        UnloadAudioProp();
        mwtest::setEdition();
        frmOptions();
        g_frmAudioProp();
        g_sItemsListDir = dir;
        g_bCopyID3FromSource = false;
        g_bDisplayMSGWhenExit = false;
        g_lMP3Bitrate = 128;
        g_lMP3Samplerate = 44100;
    }
    void TearDown() override
    {
        // The list saves the test asked land within it.
        listSavesLanded();
        UnloadMain();
    }

    // Runs `inside` once the tool window shows, then the command returns
    // when the window has closed.
    void sendWithWindow(const QString& key, const std::function<void(FrmConverter*)>& inside)
    {
        bool ran = false;
        // The zero-delay shot runs once SendCommand spins the event loop; qWaitFor keeps pumping
        // events until the modal window shows. A failed ASSERT there leaves only this lambda, and
        // `ran` then reports it.
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(QTest::qWaitFor([] { return g_frmConverterLoaded() && g_frmConverter()->isVisible(); }));
            ran = true;
            FrmConverter* tool = g_frmConverter();
            inside(tool);
            // Closes the window only if `inside` has not already closed it; SendCommand returns
            // once it is gone.
            if (g_frmConverterLoaded())
                tool->close();
        });
        w->SendCommand(key);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(g_frmConverterLoaded());
    }

    FrmMain* w = nullptr;
    QString dir, audio, dest;
};

TEST_F(ToolLaunchTest, AudioConverterConvertsTheMarkedItemsIntoTheListsFolder)
{
    // Sources of 3, 5 and 4 s plus a 1 s delta; delta is unmarked, and beta's range (start 1,
    // length 2) uses 2 s of its 5, so the total is 3 + 2 + 4 = 9 s.
    const QString a = fixtures::writeToneWav(audio + "alpha.wav", 3.0);
    const QString b = fixtures::writeToneWav(audio + "beta.wav", 5.0);
    const QString c = audio + "gamma.mp3";
    ASSERT_TRUE(fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=f=330:d=4", "-ac", "2", "-c:a", "libmp3lame", c}));
    const QString d = fixtures::writeToneWav(audio + "delta.wav", 1.0);
    QString text;
    text += listrec::itemRecord({{"Inc", "1"}, {"Type", "Audio"}, {"Item Name", "alpha.wav"}, {"COL_FILE", a},
                    {"COL_RANGE_ALL", "1"}, {"COL_TAG_ARTIST", "Ann"}, {"COL_TAG_TITLE", "First"},
                    {"COL_TAG_ALBUM", "Trip"}, {"COL_TAG_TRACK", "[TRACK_NUM]"}});
    text += listrec::itemRecord({{"Inc", "0"}, {"Type", "Audio"}, {"Item Name", "delta.wav"}, {"COL_FILE", d},
                    {"COL_RANGE_ALL", "1"}});
    text += listrec::itemRecord({{"Inc", "1"}, {"Type", "Audio"}, {"Item Name", "beta.wav"}, {"COL_FILE", b},
                    {"COL_RANGE_ALL", "0"}, {"COL_RANGE_START_TIME", "1"}, {"COL_RANGE_LENGTH_TIME", "2"},
                    {"COL_TAG_ARTIST", "Bob"}, {"COL_TAG_TITLE", "Second"}, {"COL_TAG_TRACK", "[TRACK_NUM]"}});
    text += listrec::itemRecord({{"Inc", "1"}, {"Type", "Audio"}, {"Item Name", "gamma.mp3"}, {"COL_FILE", c},
                    {"COL_RANGE_ALL", "1"}, {"COL_TAG_ARTIST", "Cy"}, {"COL_TAG_TITLE", "Third"},
                    {"COL_TAG_TRACK", "[TRACK_NUM]"}});
    ASSERT_TRUE(WriteItemsListFile(dir + "Road Trip.flst", text + "\r\n"));
    w = frmMain();
    w->cTreeView1_NodeClick(w->cTreeView1->Nodes().NodeItem(dir + "Road Trip.flst"));
    ASSERT_EQ(w->cGrid1->RowCount(), 4);
    // The size is computed from the main grid before launch so the tool's status bar can be
    // compared with it.
    const QString totalSize = GetTotalSize(true, w->cGrid1);
    // The disc timer is started so the test can see the launch stop it and, on a list, leave it
    // stopped.
    w->tmrCDs->start();

    QStringList log;
    sendWithWindow("Audio Converter", [&](FrmConverter* tool) {
        EXPECT_EQ(QApplication::activeModalWidget(), tool);
        EXPECT_FALSE(w->tmrCDs->isActive());
        EXPECT_EQ(tool->lblFilesToConvert->text(), "3 items to convert.");
        // 3 s, the 2 s range of the 5 s file, and 4 s.
        EXPECT_EQ(tool->g_ltmrItemSecsTotal, 9);
        EXPECT_EQ(tool->cStatusBar1->PanelText(QStringLiteral("Total Time")), "Total Time: 0:00:09");
        EXPECT_EQ(tool->cStatusBar1->PanelText(QStringLiteral("Total Size")), "Total Size: " + totalSize);
        // The list name "Road Trip" gives the subfolder "Road-Trip".
        EXPECT_EQ(tool->txtUndeForlder->text(), "Road-Trip");
        ASSERT_EQ(tool->cGrid1->RowCount(), 3);
        EXPECT_EQ(tool->cGrid1->CellText(3, tool->cGrid1->ColumnIndex(COL_ITEM_NAME)), "gamma.mp3");

        tool->txtToPath->setEditText(dest);
        tool->chkCreateSubFolder->setChecked(true);
        for (int i = 0; i < tool->cboTargetFormat->count(); ++i)
            if (tool->cboTargetFormat->itemText(i).startsWith("MP3"))
                tool->cboTargetFormat->setCurrentIndex(i);
        // This pattern names outputs file name, underscore, running number, new extension:
        // alpha.wav becomes alpha_1.mp3.
        tool->cboFileName->setCurrentIndex(tool->cboFileName->findText("[file_name]_[123].[dest_extension]"));
        // The after-job actions are switched off so the finished run needs no answer and leaves
        // the machine alone.
        for (QCheckBox* box : {tool->chkPlaySound, tool->chkOpenDestFolder, tool->chkTurnOffComputer,
                               tool->chkNoticeApp})
            box->setChecked(false);
        tool->cmdConvert->click();
        // Convert is enabled again when the run ends; it gets up to 120 s.
        ASSERT_TRUE(QTest::qWaitFor([tool] { return tool->cmdConvert->isEnabled(); }, 120000));
        // The log is read here because the window and its log are gone once the command returns.
        log = logMessages(tool->txtLog);
    });

    EXPECT_EQ(log, QStringList({"Preparing to convert: 3 tracks.", "Destination format: MP3",
                                "Start to convert: alpha.wav...", "Done.", "Start to convert: beta.wav...", "Done.",
                                "Start to convert: gamma.mp3...", "Done."}));
    // With chkCreateSubFolder on, the outputs go into the list-named subfolder of the destination.
    const QString folder = dest + "Road-Trip/";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              QStringList({"alpha_1.mp3", "beta_2.mp3", "gamma_3.mp3"}));
    const struct {
        const char* name;
        double seconds;
        const char* artist;
        const char* title;
        const char* track;
    } outputs[] = {{"alpha_1.mp3", 3.0, "Ann", "First", "1"},
                   {"beta_2.mp3", 2.0, "Bob", "Second", "2"},
                   {"gamma_3.mp3", 4.0, "Cy", "Third", "3"}};
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.name);
        const fixtures::Probe p = fixtures::probe(folder + o.name);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.container, "mp3");
        EXPECT_EQ(p.codec, "mp3");
        // Lengths are checked to within 0.1 s; beta's output must be its 2 s range, not its 5 s
        // source.
        EXPECT_NEAR(p.seconds, o.seconds, 0.1);
        EXPECT_EQ(p.tags.value("artist"), o.artist);
        EXPECT_EQ(p.tags.value("title"), o.title);
        // Only the start of the track tag is compared, so text after the number does not fail the
        // check.
        EXPECT_TRUE(p.tags.value("track").startsWith(o.track)) << p.tags.value("track").toStdString();
    }
    // Only alpha's record sets an album.
    EXPECT_EQ(fixtures::probe(folder + "alpha_1.mp3").tags.value("album"), "Trip");
    // The list and its file are as they were; polling stays off on a list.
    EXPECT_EQ(w->cGrid1->RowCount(), 4);
    EXPECT_FALSE(w->tmrCDs->isActive());
}

// The marked items' length reaches the tool as a number, to the fraction its
// ranges give, and is cut to whole seconds there once: neither each row's
// length rounded, nor the total rounded to a text's six figures.
TEST_F(ToolLaunchTest, TheToolGetsTheTotalLengthToTheFraction)
{
    const QString a = fixtures::writeToneWav(audio + "alpha.wav", 1.0);
    QString text;
    // The ranges add up to 123451.5 + 2.6 + 2.6 = 123456.7. Rounding each row first would give
    // 123452 + 3 + 3 = 123458, and the total rounded to six figures would give 123457; cutting
    // once gives 123456.
    for (const char* length : {"123451.5", "2.6", "2.6"})
        text += listrec::itemRecord({{"Inc", "1"}, {"Type", "Audio"}, {"Item Name", "alpha.wav"}, {"COL_FILE", a},
                                     {"COL_RANGE_ALL", "0"}, {"COL_RANGE_START_TIME", "0"},
                                     {"COL_RANGE_LENGTH_TIME", length}});
    ASSERT_TRUE(WriteItemsListFile(dir + "Long.flst", text + "\r\n"));
    w = frmMain();
    w->cTreeView1_NodeClick(w->cTreeView1->Nodes().NodeItem(dir + "Long.flst"));
    ASSERT_EQ(w->cGrid1->RowCount(), 3);
    EXPECT_DOUBLE_EQ(TotalSeconds(true, w->cGrid1), 123456.7);
    // The total-time text must parse back to exactly the same number, so no precision is lost on
    // the way.
    EXPECT_EQ(GetTotalTime(true, w->cGrid1).toDouble(), TotalSeconds(true, w->cGrid1));
    sendWithWindow("Audio Converter", [&](FrmConverter* tool) {
        EXPECT_EQ(tool->g_ltmrItemSecsTotal, 123456);
        EXPECT_EQ(tool->cStatusBar1->PanelText(QStringLiteral("Total Time")).toStdString(),
                  ("Total Time: " + SecondsToTimeText(123456)).toStdString());
    });
}

TEST_F(ToolLaunchTest, DiscPollingResumesAfterTheToolOnlyOnACDDrive)
{
    fixtures::writeToneWav(audio + "one.wav", 1.0);
    ASSERT_TRUE(WriteItemsListFile(dir + "Plain.flst",
                                   listrec::itemRecord({{"Inc", "1"}, {"Type", "Audio"}, {"Item Name", "one.wav"},
                                           {"COL_FILE", audio + "one.wav"}, {"COL_RANGE_ALL", "1"}}) +
                                       "\r\n"));
    w = frmMain();
    // The same launch runs first over a list, then over a drive node, to show the timer comes back
    // only for the drive.
    for (bool drive : {false, true}) {
        SCOPED_TRACE(drive ? "drive" : "list");
        if (drive) {
            // A drive node "E:" is added at the end and selected, and the grid is filled as the
            // disc listing leaves it, in place of a list click.
            cTreeNode node = w->cTreeView1->Nodes().AddNode(cTreeNode(), cTreeNodes::tvwLast, "##CDE: DRIVE", "E:");
            node.setNodeSelected(true);
            // The drive's tracks as the disc listing leaves them.
            w->cGrid1->ClearRows();
            // The include cell holds an icon with value 1, which the tool counts as one marked
            // item.
            w->cGrid1->SetCell(1, w->cGrid1->ColumnIndex(COL_INC), QString(), cGrid::kIconCellFormat, 1);
            w->cGrid1->SetCell(1, w->cGrid1->ColumnIndex(COL_ITEM_NAME), "Track01.cda");
        } else {
            w->cTreeView1_NodeClick(w->cTreeView1->Nodes().NodeItem(dir + "Plain.flst"));
        }
        w->tmrCDs->start();
        sendWithWindow("Audio Converter", [&](FrmConverter* tool) {
            EXPECT_FALSE(w->tmrCDs->isActive());
            // The drive "E:" gives the folder "E-", with the colon turned into a hyphen; the list
            // gives "Plain".
            EXPECT_EQ(tool->txtUndeForlder->text(), drive ? "E-" : "Plain");
            EXPECT_EQ(tool->lblFilesToConvert->text(), "1 items to convert.");
        });
        // Afterwards the timer runs again only when a drive was selected.
        EXPECT_EQ(w->tmrCDs->isActive(), drive);
        EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    }
}

TEST_F(ToolLaunchTest, SplitterJoinerAndACMConverterOpenOverTheirRows)
{
    const QString a = fixtures::writeToneWav(audio + "a.wav", 2.0);
    // Beta is 8000 Hz, mono, 16-bit, unlike the others; the ACM check below relies on that.
    const QString b = fixtures::writeToneWav(audio + "b.wav", 3.0, 8000, 1, 16);
    const QString c = fixtures::writeToneWav(audio + "c.wav", 4.0);
    QString text;
    text += listrec::itemRecord({{"Inc", "1"}, {"Type", "Audio"}, {"Item Name", "Alpha"}, {"Time", "00:00:02"},
                                 {"COL_FILE", a}, {"COL_RANGE_ALL", "1"}, {"COL_BYTES_SIZE", "2048"}});
    text += listrec::itemRecord({{"Inc", "0"}, {"Type", "Audio"}, {"Item Name", "Beta"}, {"Time", "00:00:03"},
                                 {"COL_FILE", b}, {"COL_RANGE_ALL", "1"}, {"COL_BYTES_SIZE", "4096"}});
    text += listrec::itemRecord({{"Inc", "1"}, {"Type", "Audio"}, {"Item Name", "Gamma"}, {"Time", "00:00:04"},
                                 {"COL_FILE", c}, {"COL_RANGE_ALL", "1"}});
    ASSERT_TRUE(WriteItemsListFile(dir + "Mix Tape.flst", text + "\r\n"));
    w = frmMain();
    w->cTreeView1_NodeClick(w->cTreeView1->Nodes().NodeItem(dir + "Mix Tape.flst"));
    ASSERT_EQ(w->cGrid1->RowCount(), 3);
    // The splitter and the ACM converter follow the selected row, marked or not.
    w->cGrid1->setSelectedRow(2);

    // Opens the window by its command, checks it, and closes it.
    auto launch = [&](const QString& key, const char* name, const std::function<void(ToolWindow*)>& inside) {
        SCOPED_TRACE(key.toStdString());
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ToolWindow* tool = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                tool = qobject_cast<ToolWindow*>(QApplication::activeModalWidget());
                return tool && tool->objectName() == name;
            }));
            ran = true;
            // The list "Mix Tape" gives "Mix-Tape" in every tool.
            EXPECT_EQ(tool->txtUndeForlder->text(), "Mix-Tape");
            inside(tool);
            tool->close();
        });
        w->SendCommand(key);
        EXPECT_TRUE(ran);
    };

    launch("Audio Splitter", "g_frmSplitter", [&](ToolWindow* tool) {
        auto* splitter = static_cast<FrmSplitter*>(tool);
        // The splitter takes the selected row, Beta, although Beta is unmarked.
        EXPECT_EQ(splitter->lblFilesToConvert->text(), "Split: Beta");
        EXPECT_EQ(splitter->g_sFileToSplit, b);
        ASSERT_EQ(splitter->cGrid1->RowCount(), 1);
        EXPECT_EQ(splitter->cGrid1->CellText(1, splitter->cGrid1->ColumnIndex(COL_FILE)), b);
        // The splitter shows its time with two-digit hours, unlike the joiner's 0:00:06.
        EXPECT_EQ(splitter->cStatusBar1->PanelText("Total Time"), "Total Time: 00:00:03");
        EXPECT_EQ(splitter->cStatusBar1->PanelText("Total Size"), "Total Size: " + FormatFileSize(QFileInfo(b).size()));
    });
    EXPECT_FALSE(g_frmSplitterLoaded());

    launch("Audio Joiner", "g_frmJoiner", [&](ToolWindow* tool) {
        // The joiner takes the marked rows, Alpha and Gamma; its seconds total stays 0 while its
        // status bar still shows 2 + 4 = 6 s.
        EXPECT_EQ(tool->lblFilesToConvert->text(), "2 items to join.");
        EXPECT_EQ(tool->cGrid1->RowCount(), 2);
        EXPECT_EQ(tool->g_ltmrItemSecsTotal, 0);
        EXPECT_EQ(tool->cStatusBar1->PanelText("Total Time"), "Total Time: 0:00:06");
    });
    EXPECT_FALSE(g_frmJoinerLoaded());

    launch("ACM Converter", "g_frmACMConverter", [&](ToolWindow* tool) {
        auto* acm = static_cast<FrmACMConverter*>(tool);
        EXPECT_EQ(acm->lblFilesToConvert->text(), "2 items to convert.");
        // The ACM converter counts the marked rows, 2 + 4 = 6 s, while its item list also offers
        // the selected row.
        EXPECT_EQ(acm->g_ltmrItemSecsTotal, 6);
        // Four entries: entry 0 is "All ACM Codecs" and entry 2 is Beta's file path.
        ASSERT_EQ(acm->cboBestAccordItem->count(), 4);
        EXPECT_EQ(acm->cboBestAccordItem->itemText(0), "All ACM Codecs");
        EXPECT_EQ(acm->cboBestAccordItem->itemText(2), b);
        // The selected item, 8 kHz mono, chose the codecs before the window showed.
        EXPECT_EQ(acm->cboBestAccordItem->currentText(), b);
        // The selected row's format is read off the window's thread.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !acm->ItemPending(); }));
        // Once the selected row's format has been read, GSM 6.10 is offered, and PCM stays the
        // current choice.
        EXPECT_NE(acm->cboTags->findText("GSM 6.10"), -1);
        EXPECT_EQ(acm->cboTags->currentText(), "PCM");
    });
    EXPECT_FALSE(g_frmACMConverterLoaded());
}

} // namespace
