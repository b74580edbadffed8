// The launch of the CD ripper over the selected drive's tracks.
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include "cdtools/frmCDRipper.h"
#include "components/controls/cTreeView.h"
#include "lists/CdDrives.h"
#include "lists/ListTree.h"
#include "mainwindow/frmMain.h"

// Every track comes along with its mark, so grid row n stays track n; the
// ripper is set to the drive of the node and kept there.
bool FrmMain::CmdAudioCDRipper(int)
{
    ToolLaunch launch;
    launch.countText = QStringLiteral(" items to convert.");
    launch.markedOnly = false;
    launch.fill = [this](ToolWindow* tool) {
        auto* ripper = static_cast<FrmCDRipper*>(tool);
        const QString drive = GetCDNameNode(cTreeView1->SelectedNode().NodeKey());
        for (int i = 0; i < ripper->cboDevices->count(); ++i) {
            if (!ripper->cboDevices->itemText(i).startsWith(drive))
                continue;
            ripper->cboDevices->setCurrentIndex(i);
            ripper->cboDevices->setEnabled(false);
            ripper->cmdOpenCD->setEnabled(false);
        }
    };
    // The ripper looks at its disc while it is open, the tree's polling being
    // off; a disc that changed there is listed again in the tree from what
    // the ripper read (no lookup, nothing read twice), and the ripper is
    // filled from the new rows.
    launch.load = [this, refill = launch] {
        FrmCDRipper* ripper = g_frmCDRipper();
        connect(ripper, &FrmCDRipper::DiscChanged, ripper, [this, ripper, refill] {
            const QString drive = GetCDNameNode(cTreeView1->SelectedNode().NodeKey());
            if (drive.isEmpty() || !ripper->cboDevices->currentText().startsWith(drive))
                return; // the ripper's drive is not the node's: its rows are not the tree's
            const bool polling = tmrCDs && tmrCDs->isActive();
            ShowCDReading(ripper->LastReading());
            // Listing the drive switches the polling on: it stays off while the tool is open.
            if (tmrCDs && !polling)
                tmrCDs->stop();
            // The ripper cleared its rows before it told of the change.
            FillBatchTool(refill, ripper);
        });
        return static_cast<ToolWindow*>(ripper);
    };
    // No polling while the ripper is prepared either: the rows it is handed
    // stay those of the disc it reads.
    const bool polling = tmrCDs && tmrCDs->isActive();
    if (tmrCDs)
        tmrCDs->stop();
    const bool shown = LaunchBatchTool(launch);
    if (!shown && polling)
        tmrCDs->start();
    return shown;
}
