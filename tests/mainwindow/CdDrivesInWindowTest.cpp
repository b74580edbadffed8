// CD drive nodes inside the main window: the drives in its tree, its disc
// polling timer and the error box of its CD ripper, and the CD ripper
// launched over a drive, which follows the drive's disc while it is open.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>
#include <functional>

#include "cdtools/frmCDRipper.h"
#include "cdtools/frmFreeDB.h"
#include "components/disc/cAudioCDRipper.h"
#include "components/controls/cGrid.h"
#include "components/controls/cTreeView.h"
#include "lists/ItemRow.h"
#include "lists/CdDrives.h"
#include "lists/ListLoader.h"
#include "lists/ListTree.h"
#include "tests/components/disc/CdImageFixture.h"
#include "tests/components/disc/HeldGate.h"
#include "tests/mainwindow/MainWindowTestSupport.h"
#include "tests/support/TestEnv.h"
#include "platform/SettingsStore.h"
#include "core/Startup.h"

using namespace cdimage;

namespace {

TEST(CdDrivesInWindow, DrivesListPollAndReportThroughTheWindow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    g_sItemsListDir = dir.path() + "/Lists/";
    writeImage(dir.path(), "disc", {{2 * kSecond}, {3 * kSecond}}, 1);
    writeImage(dir.path(), "data", {{2 * kSecond, false}}, 3);
    writeImage(dir.path(), "audio", {{2 * kSecond}}, 4);
    qputenv("KELVANE_CD_IMAGES", QStringList({dir.path() + "/data.cue", dir.path() + "/audio.cue",
                                              dir.path() + "/disc.cue"}).join(':').toLocal8Bit());
    testenv::ScriptedMessageBoxes boxes;
    mwtest::setEdition([] { g_lAppIncCDRipper = 1; });
    FrmMain* w = frmMain();

    ASSERT_TRUE(g_nodAudioCDs);
    ASSERT_EQ(g_nodAudioCDs.ChildNodes().NodeCount(), 3);
    const cTreeNode x = g_nodAudioCDs.ChildNodes().NodeItem("##CD" + w->cAudioCDRipper1->DeviceName(2));
    ASSERT_TRUE(x);
    EXPECT_EQ(x.NodeText(), "X:");
    cTreeView1_NodeClick(x);
    EXPECT_EQ(w->cGrid1->RowCount(), 2);
    ASSERT_TRUE(w->tmrCDs->isActive());
    EXPECT_EQ(w->tmrCDs->interval(), 5000);

    // The window's own timer notices the replaced disc (polled sooner here).
    w->tmrCDs->setInterval(50);
    writeImage(dir.path(), "disc", {{kSecond}, {kSecond}, {kSecond}}, 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->cGrid1->RowCount() == 3; }, 5000));

    // "-addaudiocd" loads the drive with the audio CD, not the data disc before it.
    cTreeView1_NodeClick(g_nodItemsLists.ChildNodes().NodeItem(1));
    w->ProcessCommandLine("-AddAudioCD");
    EXPECT_EQ(w->cTreeView1->SelectedNode(), g_nodAudioCDs.ChildNodes().NodeItem(2));
    EXPECT_EQ(w->lblListName->text(), "Y:");

    emit w->cAudioCDRipper1->JobError(5, "Read failed");
    ASSERT_EQ(boxes.prompts(), QStringList({"Read failed (5)"}));
    UnloadMain();
}

// The main window over image drives: Z: holds a disc of two tracks, the
// others what a test puts there.
class CdRipperFromTheTree : public mwtest::FreshMainWindow {
protected:
    void SetUp() override
    {
        FreshMainWindow::SetUp();
        ASSERT_TRUE(dir.isValid());
        testenv::installMachineKeys();
        g_sItemsListDir = dir.path() + "/Lists/";
        writeImage(dir.path(), "disc", {{2 * kSecond}, {3 * kSecond}}, 1);
        mwtest::setEdition([] { g_lAppIncCDRipper = 1; });
        g_bAutoFreeDB = false;
    }
    void TearDown() override
    {
        qunsetenv("KELVANE_CD_IMAGES");
        FreshMainWindow::TearDown();
    }
    QString cue(const QString& base) const { return dir.path() + "/" + base + ".cue"; }
    // The image drives Z:, Y:, ... for these cue sheets, and the window over them.
    void open(const QStringList& bases)
    {
        QStringList cues;
        for (const QString& b : bases)
            cues << cue(b);
        qputenv("KELVANE_CD_IMAGES", cues.join(':').toLocal8Bit());
        w = frmMain();
    }
    // The drive node of Z: (1), Y: (2), ...
    cTreeNode drive(int n) const { return g_nodAudioCDs.ChildNodes().NodeItem(n); }
    QString mainHint() const { return w->lblAddorDrag->text(); }

    // Sends "Audio CD Ripper" and runs `inside` once the ripper shows
    // modally; the ripper is closed after it. The ripper's disc is read while
    // it is prepared, so nothing here waits before it shows.
    void runRipper(const std::function<void(FrmCDRipper*)>& inside)
    {
        bool ran = false;
        QTimer shown;
        shown.setInterval(5);
        QObject::connect(&shown, &QTimer::timeout, [&] {
            if (ran || !g_frmCDRipperLoaded() || QApplication::activeModalWidget() != g_frmCDRipper())
                return;
            ran = true;
            shown.stop();
            FrmCDRipper* tool = g_frmCDRipper();
            // Closed whatever this test finds, so the command returns.
            const auto closeTool = qScopeGuard([tool] { tool->close(); });
            inside(tool);
        });
        shown.start();
        // A ripper that never shows ends the command too.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            if (!ran && g_frmCDRipperLoaded())
                g_frmCDRipper()->close();
        });
        deadline.start(30000);
        w->SendCommand("Audio CD Ripper");
        ASSERT_TRUE(ran) << "the ripper did not open";
        EXPECT_FALSE(g_frmCDRipperLoaded());
    }

    // The Time cells of a grid's rows, one blank between them.
    static std::string times(cGrid* grid)
    {
        QStringList out;
        for (int row = 1; row <= grid->RowCount(); ++row)
            out << grid->CellText(row, grid->ColumnIndex(COL_TIME));
        return out.join(' ').toStdString();
    }

    QTemporaryDir dir;
    FrmMain* w = nullptr;
};

// A drive whose image is refused lists nothing to mark: the ripper's command
// says why instead of asking for marks, and opens no window. A disc of data
// tracks only was taken as a disc: it has nothing marked, as an empty drive
// has (the ripper's own CD check calls it no audio CD).
TEST_F(CdRipperFromTheTree, TheRipperCommandSaysWhyARefusedImageListsNothing)
{
    const QString noBin = writeBadCue(cue("nobin"), BadCue::MissingBin);
    const QString noStart = writeBadCue(cue("nostart"), BadCue::TrackWithoutStart);
    QFile garbage(cue("garbage"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("this is no cue sheet\r\n");
    garbage.close();
    writeImage(dir.path(), "data", {{2 * kSecond, false}}, 3);
    const QString emptyBin = writeBadCue(cue("empty"), BadCue::EmptyBin);
    open({"disc", "nobin", "nostart", "garbage", "absent", "data", "empty"});
    struct Case {
        const char* letter;
        QString message;
    } cases[] = {
        {"Y:", noBin},
        {"X:", noStart},
        {"W:", "The image " + cue("garbage") + " is not a cue sheet with one binary file."},
        {"V:", "Mark the items to rip." + QString(29, ' ')}, // no image there: an empty drive
        {"U:", "Mark the items to rip." + QString(29, ' ')}, // data tracks only
        {"T:", emptyBin},
    };
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        const cTreeNode node = drive(++n);
        ASSERT_EQ(GetCDNameNode(node.NodeKey()), c.letter);
        w->cTreeView1_NodeClick(node);
        ASSERT_EQ(w->cGrid1->RowCount(), 0);
        testenv::ScriptedMessageBoxes boxes;
        w->SendCommand("Audio CD Ripper");
        EXPECT_EQ(boxes.prompts().join('\n').toStdString(), c.message.toStdString());
        EXPECT_FALSE(g_frmCDRipperLoaded());
    }
}

// The tree's polling is off while the ripper is open; the ripper looks at its
// disc itself, and a disc replaced there is listed again in the tree and in
// the ripper, a refused one with its reason. Rip looks too before it starts.
TEST_F(CdRipperFromTheTree, AnOpenRipperFollowsItsDiscAsTheTreeDoes)
{
    open({"disc"});
    const cTreeNode z = drive(1);
    ASSERT_EQ(GetCDNameNode(z.NodeKey()), "Z:");
    w->cTreeView1_NodeClick(z);
    ASSERT_EQ(w->cGrid1->RowCount(), 2);

    runRipper([&](FrmCDRipper* tool) {
        EXPECT_EQ(tool->lblCDStatus->text(), "OK: 2 CDA tracks");
        EXPECT_EQ(tool->cGrid1->RowCount(), 2);
        EXPECT_FALSE(w->tmrCDs->isActive());
        QTimer* look = tool->findChild<QTimer*>("tmrDisc");
        ASSERT_TRUE(look && look->isActive()) << "the ripper does not look at its disc";
        EXPECT_EQ(look->interval(), 5000);

        // Each image put in place between two looks of the ripper (sooner here).
        QString status;
        auto replace = [&](const std::function<QString()>& write) {
            look->stop();
            status = write();
            look->start(50);
            return QTest::qWaitFor([&] { return tool->lblCDStatus->text() == status; }, 10000);
        };
        ASSERT_TRUE(replace([&] { return writeBadCue(cue("disc"), BadCue::MissingBin); }))
            << "the ripper still shows: " << tool->lblCDStatus->text().toStdString();
        const QString noBin = status;
        EXPECT_EQ(tool->cGrid1->RowCount(), 0);
        EXPECT_EQ(tool->lblFilesToConvert->text(), "0 items to convert.");
        EXPECT_EQ(w->cGrid1->RowCount(), 0);
        EXPECT_EQ(mainHint(), noBin);
        EXPECT_FALSE(w->tmrCDs->isActive()) << "the tree's polling came back on";
        // The reason shows whichever page is up, not only on the Settings page.
        EXPECT_EQ(tool->lblCurrentTrack->text().toStdString(), noBin.toStdString());

        ASSERT_TRUE(replace([&] {
            writeImage(dir.path(), "disc", {{kSecond}, {kSecond}, {4 * kSecond}}, 2);
            return QStringLiteral("OK: 3 CDA tracks");
        })) << "the ripper still shows: " << tool->lblCDStatus->text().toStdString();
        EXPECT_EQ(tool->cGrid1->RowCount(), 3);
        EXPECT_EQ(tool->lblFilesToConvert->text(), "3 items to convert.");
        EXPECT_EQ(tool->g_ltmrItemSecsTotal, 6);
        EXPECT_EQ(w->cGrid1->RowCount(), 3);
        EXPECT_FALSE(w->tmrCDs->isActive());
        EXPECT_EQ(tool->lblCurrentTrack->text(), "Ready.");

        // Another disc, and Rip pressed before the ripper looked: the new
        // tracks are listed, and the user reads why nothing was ripped.
        look->stop();
        writeImage(dir.path(), "disc", {{2 * kSecond}, {kSecond}}, 4);
        {
            testenv::ScriptedMessageBoxes boxes;
            tool->cmdConvert->click();
            EXPECT_EQ(boxes.prompts(),
                      QStringList({"Nothing was ripped: the disc in Z: changed since its tracks were listed."}));
        }
        EXPECT_EQ(times(tool->cGrid1), "00:00:02 00:00:01");
        EXPECT_EQ(tool->lblFilesToConvert->text(), "2 items to convert.");
        EXPECT_TRUE(tool->txtLog->toPlainText().isEmpty());
        EXPECT_TRUE(tool->cmdConvert->isEnabled());

        // Replaced again, and Rip pressed before the ripper looked: it looks,
        // says why and rips nothing.
        look->stop();
        const QString noStart = writeBadCue(cue("disc"), BadCue::TrackWithoutStart);
        testenv::ScriptedMessageBoxes boxes;
        tool->cmdConvert->click();
        EXPECT_EQ(boxes.prompts().join('\n').toStdString(), noStart.toStdString());
        EXPECT_EQ(tool->lblCDStatus->text().toStdString(), noStart.toStdString());
        EXPECT_EQ(tool->cGrid1->RowCount(), 0);
        EXPECT_TRUE(tool->cmdConvert->isEnabled());
        EXPECT_TRUE(tool->txtLog->toPlainText().isEmpty());
        EXPECT_EQ(mainHint().toStdString(), noStart.toStdString());
    });

    // Back over the drive: the tree's polling runs again.
    EXPECT_TRUE(w->tmrCDs->isActive());
}

// A disc swapped for one of as many tracks, of other lengths, is another
// disc: the ripper's rows, and the tree's, follow it.
TEST_F(CdRipperFromTheTree, AnOpenRipperTellsADiscOfAsManyTracksFromTheOneListed)
{
    open({"disc"});
    w->cTreeView1_NodeClick(drive(1));
    ASSERT_EQ(times(w->cGrid1), "00:00:02 00:00:03");
    runRipper([&](FrmCDRipper* tool) {
        tool->tmrDisc->stop();
        writeImage(dir.path(), "disc", {{5 * kSecond}, {kSecond}}, 3);
        tool->tmrDisc_Timer();
        EXPECT_EQ(times(tool->cGrid1), "00:00:05 00:00:01");
        EXPECT_EQ(tool->g_ltmrItemSecsTotal, 6);
        EXPECT_EQ(times(w->cGrid1), "00:00:05 00:00:01");
    });
}

// The ripper's look at its disc reads the drive off the window's thread: while
// the read is held, the ripper and the main window go on (timers fire, a
// click is handled) and Rip waits. The disc it finds is listed in the tree
// without the CD database lookup, even with the lookup set to follow every
// listing.
TEST_F(CdRipperFromTheTree, TheRippersLookAtItsDiscLetsTheWindowsGoOnAndOpensNoLookup)
{
    open({"disc"});
    w->cTreeView1_NodeClick(drive(1));
    ASSERT_EQ(w->cGrid1->RowCount(), 2);
    // On where the program reads it: opening a tool reads the options again.
    const QString general = MachineKeyRoot() + "\\General";
    ASSERT_TRUE(platform::SettingsStore::setValue(platform::Hive::LocalMachine, general, "chkAutoFreeDB", "1"));
    g_bAutoFreeDB = true;
    qputenv("KELVANE_CDDB_SERVER", "127.0.0.1:1");
    const auto unsetServer = qScopeGuard([general] {
        qunsetenv("KELVANE_CDDB_SERVER");
        platform::SettingsStore::setValue(platform::Hive::LocalMachine, general, "chkAutoFreeDB", "0");
        g_bAutoFreeDB = false;
    });
    // Any lookup window that opens is noted and closed; a lookup that cannot
    // reach its server says so in a message instead.
    bool lookupOpened = false;
    QTimer lookupWatch;
    QObject::connect(&lookupWatch, &QTimer::timeout, [&] {
        if (!g_frmFreeDBLoaded())
            return;
        lookupOpened = true;
        g_frmFreeDB()->Unload();
    });
    lookupWatch.start(5);
    auto lookedUp = [&](const testenv::ScriptedMessageBoxes& boxes) {
        return lookupOpened || !boxes.prompts().filter("CD database").isEmpty();
    };

    runRipper([&](FrmCDRipper* tool) {
        tool->tmrDisc->stop();
        testenv::ScriptedMessageBoxes boxes;
        writeImage(dir.path(), "disc", {{4 * kSecond}, {kSecond}}, 5);
        HeldDiscRead held(cue("disc"));
        bool checked = false;
        QTimer whileHeld;
        QObject::connect(&whileHeld, &QTimer::timeout, [&] {
            if (checked || held.held() == 0)
                return;
            checked = true;
            EXPECT_FALSE(tool->cmdConvert->isEnabled()) << "Rip acts on a disc not yet read";
            EXPECT_EQ(tool->lblCDStatus->text(), "Reading the disc in Z:...");
            const bool overwrite = tool->chkOverWrite->isChecked();
            QTest::mouseClick(tool->chkOverWrite, Qt::LeftButton, {}, QPoint(8, tool->chkOverWrite->height() / 2));
            EXPECT_NE(tool->chkOverWrite->isChecked(), overwrite) << "the ripper took no click";
            tool->cmdConvert_Click();
            EXPECT_TRUE(tool->txtLog->toPlainText().isEmpty());
            bool mainTimer = false;
            QTimer::singleShot(0, w, [&] { mainTimer = true; });
            EXPECT_TRUE(QTest::qWaitFor([&] { return mainTimer; }, 5000)) << "the main window's timers stood";
            held.letGo();
        });
        whileHeld.start(1);

        EXPECT_TRUE(g_bAutoFreeDB) << "the lookup is off at the ripper's refresh: nothing is tested";
        tool->tmrDisc_Timer();

        whileHeld.stop();
        EXPECT_TRUE(checked) << "no read was held off the window's thread";
        EXPECT_EQ(held.readsOnWindowThread(), 0);
        EXPECT_TRUE(tool->cmdConvert->isEnabled());
        EXPECT_EQ(tool->lblCDStatus->text(), "OK: 2 CDA tracks");
        EXPECT_EQ(times(tool->cGrid1), "00:00:04 00:00:01");
        EXPECT_EQ(times(w->cGrid1), "00:00:04 00:00:01");
        EXPECT_FALSE(lookedUp(boxes)) << "the ripper's look ran the CD database lookup";
        EXPECT_TRUE(boxes.prompts().isEmpty()) << boxes.prompts().join('\n').toStdString();
    });
    EXPECT_FALSE(lookupOpened);

    // The control: with the option as it is, the tree's own listing of a
    // new disc does run the lookup.
    ASSERT_TRUE(g_bAutoFreeDB);
    writeImage(dir.path(), "disc", {{3 * kSecond}, {kSecond}, {kSecond}}, 6);
    testenv::ScriptedMessageBoxes boxes;
    w->cTreeView1_NodeClick(drive(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lookedUp(boxes); }, 10000)) << "the tree's listing ran no lookup";
}

// The tree's polling reads the drives off the window's thread: while the read
// is held the window takes a click on another node, and the polling then
// leaves the list the user went to as it is.
TEST_F(CdRipperFromTheTree, TheTreesPollingLetsTheWindowGoOnWhileTheDriveIsRead)
{
    open({"disc"});
    w->show();
    w->cTreeView1_NodeClick(drive(1));
    ASSERT_EQ(w->cGrid1->RowCount(), 2);
    const cTreeNode list = g_nodItemsLists.ChildNodes().NodeItem(1);
    ASSERT_TRUE(list);
    writeImage(dir.path(), "disc", {{kSecond}, {kSecond}, {kSecond}}, 6);
    HeldDiscRead held(cue("disc"));
    bool checked = false;
    QTimer whileHeld;
    QObject::connect(&whileHeld, &QTimer::timeout, [&] {
        if (checked || held.held() == 0)
            return;
        checked = true;
        QTreeWidget* tw = w->cTreeView1->treeWidget();
        QTreeWidgetItem* item = nullptr;
        for (QTreeWidgetItemIterator it(tw); *it; ++it)
            if (w->cTreeView1->nodeFromItem(*it) == list)
                item = *it;
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(tw->viewport(), Qt::LeftButton, {}, tw->visualItemRect(item).center());
        EXPECT_EQ(w->cTreeView1->SelectedNode(), list) << "the window took no click";
        held.letGo();
    });
    whileHeld.start(1);

    tmrCDs_Timer();

    whileHeld.stop();
    EXPECT_TRUE(checked) << "no read was held off the window's thread";
    EXPECT_EQ(held.readsOnWindowThread(), 0);
    EXPECT_EQ(w->cTreeView1->SelectedNode(), list);
    EXPECT_EQ(w->lblListName->text(), list.NodeText());
    EXPECT_EQ(w->cGrid1->RowCount(), 0);
    // Back on the drive, its new disc shows.
    w->cTreeView1_NodeClick(drive(1));
    EXPECT_EQ(w->cGrid1->RowCount(), 3);
}

} // namespace
