// "MP3 CD Maker" and "WMA CD Maker" from the router: the window they open
// over the marked items, and a WMA disc written to a stdio: writer.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "cdtools/frmDataBurner3.h"
#include "components/controls/cGrid.h"
#include "components/controls/cStatusBar.h"
#include "components/controls/cTreeView.h"
#include "lists/ItemRow.h"
#include "lists/ListFile.h"
#include "lists/ListTree.h"
#include "platform/UserSettings.h"
#include "core/FormatSettings.h"
#include "settings/frmAudioProp.h"
#include "settings/frmOptions.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/components/disc/IsoReadBack.h"
#include "tests/lists/ListRecords.h"
#include "tests/mainwindow/MainWindowTestSupport.h"
#include "tests/support/TestEnv.h"

namespace {

// Each test gets emptied list, audio and disc folders under the temp root, an edition with all
// tools on, and a data writer aimed at an ISO file under the discs folder.
class DataBurnerLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::installMachineKeys();
        dir = testenv::tempRoot() + "/Lists/";
        audio = testenv::tempRoot() + "/audio/";
        discs = testenv::tempRoot() + "/discs/";
        // Removing, then recreating, each folder keeps files from an earlier run out of the list,
        // the sources and the disc image.
        for (const QString& d : {dir, audio, discs}) {
            QDir(d).removeRecursively();
            QDir().mkpath(d);
        }
        // The default edition leaves the data CD makers out.
        mwtest::setEdition([] { SetAllToolsOn(); });
        frmOptions();
        g_frmAudioProp();
        g_sItemsListDir = dir;
        g_bCopyID3FromSource = false;
        g_bDisplayMSGWhenExit = false;
        // The ISO path goes into KELVANE_DATA_WRITERS; the WMA test then picks "Z: stdio:" plus
        // this path from the window's drive list, so the burn lands in this file.
        target = discs + "disc.iso";
        qputenv("KELVANE_DATA_WRITERS", target.toLocal8Bit());
        // Engine choice 0 is stored before the window opens, so its engine does not depend on a
        // value left by an earlier run.
        SaveSetting(g_sAppName, "BurnerEngine", "cmbEngine", "0");
    }
    void TearDown() override
    {
        UnloadMain();
        // Cleared after the main window unloads so later tests see no writer list.
        qunsetenv("KELVANE_DATA_WRITERS");
    }

    // A list of three items, the middle one unmarked, selected in the tree.
    void openList()
    {
        // Lengths 1, 1 and 2 s: with beta unmarked, the marked alpha and gamma add up to the 3 s
        // the first test expects.
        const QString a = fixtures::writeToneWav(audio + "alpha.wav", 1.0);
        const QString b = fixtures::writeToneWav(audio + "beta.wav", 1.0);
        const QString c = fixtures::writeToneWav(audio + "gamma.wav", 2.0);
        QString text;
        text += listrec::itemRecord({{"Inc", "1"}, {"Type", "Audio"}, {"Item Name", "alpha.wav"}, {"COL_FILE", a},
                                     {"COL_RANGE_ALL", "1"}, {"Time", "00:00:01"}});
        text += listrec::itemRecord({{"Inc", "0"}, {"Type", "Audio"}, {"Item Name", "beta.wav"}, {"COL_FILE", b},
                                     {"COL_RANGE_ALL", "1"}, {"Time", "00:00:01"}});
        text += listrec::itemRecord({{"Inc", "1"}, {"Type", "Audio"}, {"Item Name", "gamma.wav"}, {"COL_FILE", c},
                                     {"COL_RANGE_ALL", "1"}, {"Time", "00:00:02"}});
        ASSERT_TRUE(WriteItemsListFile(dir + "Road Trip.flst", text + "\r\n"));
        w = frmMain();
        // Clicking the list's node loads its rows into the main grid, which the commands read
        // their items from.
        w->cTreeView1_NodeClick(w->cTreeView1->Nodes().NodeItem(dir + "Road Trip.flst"));
    }

    // Runs `inside` once the window shows; the command returns when it has
    // closed. The window's load waits for its drives in a local event loop,
    // so the test polls instead of waiting inside a single timer call.
    void sendWithWindow(const QString& key, const std::function<void(FrmDataBurner3*)>& inside)
    {
        bool ran = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The timer may fire again while `inside` spins its own waits; `ran` keeps `inside` to
            // one call, and until the window is both loaded and visible the tick does nothing.
            if (ran || !g_frmDataBurner3Loaded() || !g_frmDataBurner3()->isVisible())
                return;
            ran = true;
            poll.stop();
            FrmDataBurner3* tool = g_frmDataBurner3();
            inside(tool);
            // Closes the window only if `inside` has not already closed it.
            if (g_frmDataBurner3Loaded())
                tool->close();
        });
        poll.start();
        w->SendCommand(key);
        // Both checks run after SendCommand returns: `inside` must have run, and the window must
        // be unloaded again.
        EXPECT_TRUE(ran);
        EXPECT_FALSE(g_frmDataBurner3Loaded());
    }

    FrmMain* w = nullptr;
    QString dir, audio, discs, target;
};

TEST_F(DataBurnerLaunchTest, BothCommandsOpenTheWindowInTheirModeOverTheMarkedItems)
{
    openList();
    testenv::ScriptedMessageBoxes boxes;
    // Each command key is also the window's caption and title; `format` is the text the target
    // format box must show for it.
    const struct {
        const char* key;
        const char* format;
    } cases[] = {{"MP3 CD Maker", "MP3 - MPEG-1 Audio Layer 3 (*.mp3)"},
                 {"WMA CD Maker", "WMA - Windows Media Audio files (*.wma)"}};
    for (const auto& c : cases) {
        sendWithWindow(c.key, [&](FrmDataBurner3* tool) {
            EXPECT_EQ(tool->lblTitle->text(), c.key);
            EXPECT_EQ(tool->windowTitle(), c.key);
            EXPECT_EQ(tool->cboTargetFormat->currentText(), c.format);
            // The list "Road Trip" gives the disc name "Road-Trip", with the space turned into a
            // hyphen.
            EXPECT_EQ(tool->txtCDName->text(), "Road-Trip");
            // Only the marked rows come over: alpha and gamma, so 2 items and 1 + 2 = 3 seconds.
            EXPECT_EQ(tool->lblFilesToConvert->text(), "2 items to burn.");
            EXPECT_EQ(tool->g_ltmrItemSecsTotal, 3);
            EXPECT_EQ(tool->cStatusBar1->PanelText(QStringLiteral("Total Time")), "Total Time: 0:00:03");
            ASSERT_EQ(tool->cGrid1->RowCount(), 2);
            // Row 2 is gamma because the unmarked beta was left out.
            EXPECT_EQ(tool->cGrid1->CellText(2, tool->cGrid1->ColumnIndex(COL_ITEM_NAME)), "gamma.wav");
        });
    }
    // Neither launch may raise a message box; any prompt text is printed on failure.
    EXPECT_TRUE(boxes.prompts().isEmpty()) << boxes.prompts().join("|").toStdString();
}

TEST_F(DataBurnerLaunchTest, WmaCdMakerWritesWmaFilesOnTheDisc)
{
    openList();
    testenv::ScriptedMessageBoxes boxes;
    boxes.answer(vbOK); // "Burn CD?"
    sendWithWindow("WMA CD Maker", [&](FrmDataBurner3* tool) {
        tool->cboDrv->setCurrentIndex(tool->cboDrv->findText("Z: stdio:" + target));
        // The after-job actions are switched off so the finished burn plays nothing, opens no
        // folder and does not shut the machine down.
        for (QCheckBox* box : {tool->chkPlaySound, tool->chkOpenDestFolder, tool->chkTurnOffComputer, tool->chkNoticeApp})
            box->setChecked(false);
        tool->cmdConvert->click();
        // The burn is over once Convert is enabled again and Burning() is false; it gets up to 120
        // s.
        ASSERT_TRUE(QTest::qWaitFor([tool] { return tool->cmdConvert->isEnabled() && !tool->Burning(); }, 120000));
        EXPECT_EQ(tool->lblCurrentTrack->text(), "Done.");
    });

    const IsoContents iso = ReadIsoImage(target);
    ASSERT_TRUE(iso.ok) << iso.error.toStdString();
    // The primary volume name is "ROAD_TRIP", upper case with an underscore, while the Joliet name
    // keeps "Road-Trip" as typed.
    EXPECT_EQ(iso.isoVolumeId, "ROAD_TRIP");
    EXPECT_EQ(iso.jolietVolumeId, "Road-Trip");
    // Only the two marked items reach the disc, each with its extension changed to .wma.
    ASSERT_EQ(iso.rootFiles.keys(), QStringList({"alpha.wma", "gamma.wma"}));
    for (const QString& name : iso.rootFiles.keys()) {
        const QString copy = discs + name;
        // Each file is copied out of the image and probed; "asf" is the container WMA audio is
        // carried in.
        fixtures::writeBytes(copy, iso.rootFiles.value(name));
        const fixtures::Probe p = fixtures::probe(copy);
        EXPECT_TRUE(p.ok) << name.toStdString();
        EXPECT_EQ(p.container, "asf") << name.toStdString();
        EXPECT_TRUE(p.codec.startsWith("wma")) << p.codec.toStdString();
    }
}

} // namespace
