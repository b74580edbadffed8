// The router's commands of the audio CD maker and the CD duplicator.
#include <QLabel>
#include <QTimer>
#include <cmath>

#include "cdtools/frmAudioCDDuplicator.h"
#include "cdtools/frmCDBurner.h"
#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "components/controls/cStatusBar.h"
#include "components/controls/cTreeView.h"
#include "components/disc/DiscJobErrors.h"
#include "lists/ItemRow.h"
#include "lists/ListTree.h"
#include "mainwindow/frmMain.h"
#include "toolframe/TimeLeft.h"

// Builds the launch for the audio CD burner, and its fill lambda sizes the marked rows of cGrid1
// against an 80-minute disc.
bool FrmMain::CmdAudioCDMaker(int)
{
    ToolLaunch launch;
    launch.load = [] { return static_cast<ToolWindow*>(g_frmCDBurner()); };
    launch.totalSeconds = false;
    launch.subFolderName = false;
    launch.fill = [this](ToolWindow* tool) {
        auto* burner = static_cast<FrmCDBurner*>(tool);
        // The marked items measured in minutes of an 80-minute disc.
        const double total = TotalSeconds(true, cGrid1);
        // A NaN, infinite, zero or negative total counts as 0 seconds, and a finite one loses its
        // fraction, so 125.9 becomes 125.
        const double seconds = std::isfinite(total) && total > 0 ? std::floor(total) : 0;
        // This whole number feeds the labels and the bar: 125 seconds is about 2.08 minutes, so 2.
        const qint64 minutes = RoundHalfToEven(seconds / 60.0);
        const QString n = QString::number(GetMarkedCount(cGrid1));
        const QString m = QString::number(minutes);
        burner->lblFilesToConvert->setText(n + " items to burn (" + m + " minutes).");
        burner->cStatusBar1->setPanelText(QStringLiteral("Total Size"), m + " Min / " + "80" + " Min.");
        burner->cStatusBar1->setPanelText(QStringLiteral("Total Time"), QString());
        burner->prgSize->setProgressMin(0);
        burner->prgSize->setProgressMax(83);
        burner->prgSize->setProgressValue(long(minutes));
        QFont f = burner->lblDataSize->font();
        // The limit is tested on the unrounded minutes, not on the number shown: 4830 seconds is
        // 80.5 minutes, so it counts as too big whatever whole number the rounding shows.
        if (seconds / 60.0 > 80) {
            burner->prgSize->setBarColor(255);
            burner->lblDataSize->setText(kvdisc::TooBigText());
            f.setBold(true);
        } else {
            burner->lblDataSize->setText("Data Size: " + n + " files, " + m + " Min / " + "80" + " Min.");
            f.setBold(false);
        }
        burner->lblDataSize->setFont(f);
    };
    return LaunchBatchTool(launch);
}

bool FrmMain::CmdAudioCDDuplicator(int)
{
    // The CD timer is stopped while the modal duplicator runs, and is restarted only if the tree
    // still has a CD node selected; otherwise it stays stopped.
    if (tmrCDs)
        tmrCDs->stop();
    // The wait cursor stays over the main window for as long as exec blocks.
    setCursor(Qt::WaitCursor);
    FrmAudioCDDuplicator* duplicator = g_frmAudioCDDuplicator();
    duplicator->exec(); // unloads itself when it closes
    unsetCursor();
    if (tmrCDs && IsCDNode(cTreeView1->SelectedNode().NodeKey()))
        tmrCDs->start();
    return true;
}
