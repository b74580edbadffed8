// The router's commands of the audio CD maker and the duplicator: the maker
// opens over the marked items with the disc usage in minutes of an 80-minute
// disc; the duplicator opens over nothing, with the disc polling off.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "cdtools/frmAudioCDDuplicator.h"
#include "cdtools/frmCDBurner.h"
#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "components/controls/cStatusBar.h"
#include "components/controls/cTreeView.h"
#include "core/Edition.h"
#include "lists/ItemRow.h"
#include "lists/ListFile.h"
#include "lists/ListTree.h"
#include "mainwindow/frmMain.h"
#include "platform/ProgramDir.h"
#include "settings/frmOptions.h"
#include "tests/lists/ListRecords.h"
#include "tests/mainwindow/MainWindowTestSupport.h"
#include "tests/support/TestEnv.h"

namespace {

// Formats a count of seconds as zero-padded hours, minutes and seconds. For example, 4740 gives
// "01:19:00": 4740 / 3600 = 1, 4740 / 60 % 60 = 19 and 4740 % 60 = 0. This is the form the grid's
// time cells take below.
QString hms(int seconds)
{
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// A tenth of a second of silence: the list loader wants real audio.
void writeShortWav(const QString& path)
{
    // The data size is 4410 frames, a tenth of 44100 Hz, times 4 bytes per frame for two 16-bit
    // channels, which matches the format fields written below.
    const quint32 data = 4410 * 4;
    QByteArray b("RIFF");
    // Both helpers append their value little-endian, lowest byte first, as RIFF stores its
    // numbers.
    auto u32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) b.append(char(v >> (8 * i))); };
    auto u16 = [&](quint16 v) { b.append(char(v)); b.append(char(v >> 8)); };
    // The RIFF size counts everything after this field: the 36 bytes of "WAVE", the fmt chunk and
    // the data chunk header, plus the sample data itself.
    u32(36 + data);
    b.append("WAVEfmt ");
    // The fmt chunk is 16 bytes long and gives format 1 (PCM), 2 channels, 44100 Hz, 176400 bytes
    // per second, 4-byte blocks and 16 bits per sample.
    u32(16); u16(1); u16(2); u32(44100); u32(44100 * 4); u16(4); u16(16);
    b.append("data");
    u32(data);
    b.append(QByteArray(int(data), '\0'));
    QFile f(path);
    // A file that cannot be opened is left unwritten without any report here.
    if (f.open(QIODevice::WriteOnly))
        f.write(b);
}

class CdLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::installMachineKeys();
        // Each test starts from an emptied list directory, so lists from earlier tests cannot show
        // in the tree.
        dir = testenv::tempRoot() + "/CdLists/";
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        // Both flags are set to 1 so that the two commands tested here are part of the edition.
        mwtest::setEdition([] {
            g_lAppIncAudioBurner = 1;
            g_lAppIncCDDuplicator = 1;
        });
        // The middle file backs the row that is left unmarked in the list below.
        for (const char* name : {"one.wav", "skipped.wav", "two.wav"})
            writeShortWav(dir + name);
        frmOptions();
        g_sItemsListDir = dir;
        g_bDisplayMSGWhenExit = false;
        // The variable is set before any window opens and is removed again in TearDown.
        qputenv("KELVANE_CD_WRITERS", (testenv::tempRoot() + "/nowhere/out.cue").toLocal8Bit());
    }
    void TearDown() override
    {
        UnloadMain();
        qunsetenv("KELVANE_CD_WRITERS");
    }

    // Sends the command; `inside` runs once the window named shows modally,
    // then it is closed. A window may read its drives while it is prepared,
    // so nothing here waits before it shows.
    void launch(const QString& key, const char* name, const std::function<void(ToolWindow*)>& inside)
    {
        // SendCommand returns only after the modal window closes, so the timer has to fire from
        // within that window's own event loop. The flag ran tells whether it did.
        bool ran = false;
        QTimer shown;
        QObject::connect(&shown, &QTimer::timeout, [&] {
            auto* tool = qobject_cast<ToolWindow*>(QApplication::activeModalWidget());
            // Until the named window is the active modal one, each tick just returns and the timer
            // keeps polling. The flag ran stops a tick that was already queued from running inside
            // a second time.
            if (ran || !tool || tool->objectName() != name)
                return;
            shown.stop();
            ran = true;
            inside(tool);
            // Closing the window ends its modal loop, which lets SendCommand return.
            tool->close();
        });
        // Polling starts before the command is sent, so nothing needs to wait once the window
        // shows.
        shown.start(5);
        w->SendCommand(key);
        EXPECT_TRUE(ran) << key.toStdString();
    }

    FrmMain* w = nullptr;
    QString dir;
};

TEST_F(CdLaunchTest, TheMakerShowsTheMarkedItemsInMinutesOfAnEightyMinuteDisc)
{
    struct Case {
        int seconds; // of the two marked rows together
        QString count, panel, label;
        long bar;
        bool warned;
    } cases[] = {
        {150, "2 items to burn (2 minutes).", "2 Min / 80 Min.", "Data Size: 2 files, 2 Min / 80 Min.", 2, false},
        {4800, "2 items to burn (80 minutes).", "80 Min / 80 Min.", "Data Size: 2 files, 80 Min / 80 Min.", 80, false},
        {4801, "2 items to burn (80 minutes).", "80 Min / 80 Min.", "", 80, true},
        {4830, "2 items to burn (80 minutes).", "80 Min / 80 Min.", "", 80, true},
    };
    // This text replaces the size label once the marked total passes 4800 seconds.
    const QString warning = "Data is to big (more then 80 min). Please remove some tracks.";
    // One list; each case gives its marked rows their lengths.
    QString text;
    text += listrec::itemRecord({{"Inc", "1"}, {"Type", "Audio"}, {"Item Name", "one"}, {"COL_FILE", dir + "one.wav"},
                                 {"COL_RANGE_ALL", "1"}});
    text += listrec::itemRecord({{"Inc", "0"}, {"Type", "Audio"}, {"Item Name", "skipped"},
                                 {"COL_FILE", dir + "skipped.wav"}, {"COL_RANGE_ALL", "1"}});
    text += listrec::itemRecord({{"Inc", "1"}, {"Type", "Audio"}, {"Item Name", "two"}, {"COL_FILE", dir + "two.wav"},
                                 {"COL_RANGE_ALL", "1"}});
    ASSERT_TRUE(WriteItemsListFile(dir + "Disc.flst", text + "\r\n"));
    w = frmMain();
    w->cTreeView1_NodeClick(w->cTreeView1->Nodes().NodeItem(dir + "Disc.flst"));
    ASSERT_EQ(w->cGrid1->RowCount(), 3);
    const int time = w->cGrid1->ColumnIndex(COL_TIME);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // The first and last rows are marked; they get seconds - 60 and 60, so their sum is
        // c.seconds. For 150 the first row reads "00:01:30" and the disc shows 2 minutes, with the
        // half minute dropped. For 4801 the minutes still read 80, but the one second over brings
        // the warning.
        w->cGrid1->SetCell(1, time, hms(c.seconds - 60));
        // The unmarked row gets 30 minutes, which would push every case past 80 minutes if it were
        // counted.
        w->cGrid1->SetCell(2, time, "00:30:00");
        w->cGrid1->SetCell(3, time, "00:01:00");
        launch("Audio CD Maker", "g_frmCDBurner", [&](ToolWindow* tool) {
            auto* maker = static_cast<FrmCDBurner*>(tool);
            EXPECT_EQ(maker->lblFilesToConvert->text(), c.count);
            EXPECT_EQ(maker->cStatusBar1->PanelText("Total Size"), c.panel);
            EXPECT_EQ(maker->cStatusBar1->PanelText("Total Time"), "");
            // The bar's maximum stays 83 in every case, while its value stops at 80.
            EXPECT_EQ(maker->prgSize->ProgressMax(), 83);
            EXPECT_EQ(maker->prgSize->ProgressValue(), c.bar);
            EXPECT_EQ(maker->lblDataSize->text(), c.warned ? warning : c.label);
            EXPECT_EQ(maker->lblDataSize->font().bold(), c.warned);
            if (c.warned) {
                EXPECT_EQ(maker->prgSize->palette().color(QPalette::Highlight), QColor(255, 0, 0));
            }
            // Only the two marked rows come into the maker's grid.
            EXPECT_EQ(maker->cGrid1->RowCount(), 2);
            EXPECT_FALSE(w->tmrCDs->isActive());
        });
        // Closing unloads the maker, so the next case opens a fresh one over the new times.
        EXPECT_FALSE(g_frmCDBurnerLoaded());
    }
}

TEST_F(CdLaunchTest, TheDuplicatorOpensOverNothingWithTheDiscPollingOff)
{
    w = frmMain();
    // The timer is started here so that the check inside can show the duplicator stopping it.
    w->tmrCDs->start();
    launch("Audio CD Duplicator", "g_frmAudioCDDuplicator", [&](ToolWindow* tool) {
        EXPECT_FALSE(w->tmrCDs->isActive());
        EXPECT_EQ(tool->windowTitle(), "Audio CD Duplicator");
        EXPECT_EQ(static_cast<FrmAudioCDDuplicator*>(tool)->Job().TempFolder(), AppPath() + "/duptmp/");
    });
    EXPECT_FALSE(g_frmAudioCDDuplicatorLoaded());
}

} // namespace
