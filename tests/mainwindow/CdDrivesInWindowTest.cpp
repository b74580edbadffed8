// CD drive nodes inside the main window: the drives in its tree, its disc
// polling timer and the error box of its CD ripper, and the CD ripper
// launched over a drive, which follows the drive's disc while it is open.
#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>

#include "cdtools/frmCDRipper.h"
#include "components/disc/cAudioCDRipper.h"
#include "components/controls/cGrid.h"
#include "components/controls/cTreeView.h"
#include "lists/ItemRow.h"
#include "lists/ListLoader.h"
#include "lists/ListTree.h"
#include "tests/components/disc/CdImageFixture.h"
#include "tests/mainwindow/MainWindowTestSupport.h"
#include "tests/support/TestEnv.h"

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

    QTemporaryDir dir;
    FrmMain* w = nullptr;
};

// A drive whose image is refused lists nothing to mark: the ripper's command
// says why instead of asking for marks, and opens no window.
TEST_F(CdRipperFromTheTree, TheRipperCommandSaysWhyARefusedImageListsNothing)
{
    const QString noBin = writeBadCue(cue("nobin"), BadCue::MissingBin);
    const QString noStart = writeBadCue(cue("nostart"), BadCue::TrackWithoutStart);
    QFile garbage(cue("garbage"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("this is no cue sheet\r\n");
    garbage.close();
    open({"disc", "nobin", "nostart", "garbage", "absent"});
    struct Case {
        const char* letter;
        QString message;
    } cases[] = {
        {"Y:", noBin},
        {"X:", noStart},
        {"W:", "The image " + cue("garbage") + " is not a cue sheet with one binary file."},
        {"V:", "Mark the items to rip." + QString(29, ' ')}, // no image there: an empty drive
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

    bool ran = false;
    QTimer opened; // goes with the test, should the ripper never open
    opened.setSingleShot(true);
    QObject::connect(&opened, &QTimer::timeout, [&] {
        ASSERT_TRUE(QTest::qWaitFor([] { return g_frmCDRipperLoaded() && g_frmCDRipper()->isVisible(); }, 10000))
            << "the ripper did not open";
        FrmCDRipper* tool = g_frmCDRipper();
        // Closed whatever this test finds, so the command returns.
        const auto closeTool = qScopeGuard([tool] { tool->close(); });
        ran = true;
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

        ASSERT_TRUE(replace([&] {
            writeImage(dir.path(), "disc", {{kSecond}, {kSecond}, {4 * kSecond}}, 2);
            return QStringLiteral("OK: 3 CDA tracks");
        })) << "the ripper still shows: " << tool->lblCDStatus->text().toStdString();
        EXPECT_EQ(tool->cGrid1->RowCount(), 3);
        EXPECT_EQ(tool->lblFilesToConvert->text(), "3 items to convert.");
        EXPECT_EQ(tool->g_ltmrItemSecsTotal, 6);
        EXPECT_EQ(w->cGrid1->RowCount(), 3);
        EXPECT_FALSE(w->tmrCDs->isActive());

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
    opened.start(0);
    w->SendCommand("Audio CD Ripper");
    ASSERT_TRUE(ran);
    EXPECT_FALSE(g_frmCDRipperLoaded());
    // Back over the drive: the tree's polling runs again.
    EXPECT_TRUE(w->tmrCDs->isActive());
}

} // namespace
