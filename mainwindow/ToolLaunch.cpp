// The tool commands of the router: each opens its tool window modally over
// the rows of the selected list, once the router's checks have passed.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <cmath>

#include "components/controls/cImageList.h"
#include "components/controls/cGrid.h"
#include "components/controls/cStatusBar.h"
#include "components/controls/cTreeView.h"
#include "core/PathNames.h"
#include "core/TimeText.h"
#include "lists/ItemRow.h"
#include "lists/ListTree.h"
#include "mainwindow/frmMain.h"
#include "toolframe/ToolWindow.h"
#include "toolframe/frmConverter.h"

// Returns false when the launch has no loader or the loader yields no window; otherwise the window
// is filled, shown modally, and true is returned, so the router refreshes afterwards.
bool FrmMain::LaunchBatchTool(const ToolLaunch& launch)
{
    setCursor(Qt::WaitCursor);
    QPointer<ToolWindow> tool = launch.load ? launch.load() : nullptr;
    if (!tool) {
        unsetCursor();
        return false;
    }
    FillBatchTool(launch, tool);
    unsetCursor();

    // No disc polling while a tool works over the rows.
    if (tmrCDs)
        tmrCDs->stop();
    tool->exec(); // the tool unloads itself when it closes
    // Polling resumes only when the selected node is a CD drive; over an items list it stays off.
    if (tmrCDs && IsCDNode(cTreeView1->SelectedNode().NodeKey()))
        tmrCDs->start();
    unsetCursor();
    return true;
}

void FrmMain::FillBatchTool(const ToolLaunch& launch, ToolWindow* tool)
{
    const long marked = GetMarkedCount(cGrid1);
    const double total = TotalSeconds(true, cGrid1);
    // A negative, NaN or infinite total becomes 0; a finite total is floored, so 125.7 seconds
    // shows as 125.
    const long seconds = std::isfinite(total) && total > 0 ? long(std::floor(total)) : 0;
    if (tool->lblFilesToConvert)
        tool->lblFilesToConvert->setText(QString::number(marked) + launch.countText);
    if (launch.totalSeconds)
        tool->g_ltmrItemSecsTotal = seconds;
    if (tool->cStatusBar1) {
        tool->cStatusBar1->setPanelText(QStringLiteral("Total Size"), "Total Size: " + GetTotalSize(true, cGrid1));
        tool->cStatusBar1->setPanelText(QStringLiteral("Total Time"), "Total Time: " + SecondsToTimeText(int(seconds)));
    }
    if (launch.subFolderName && tool->txtUndeForlder)
        tool->txtUndeForlder->setText(CleanFileName(cTreeView1->SelectedNode().NodeText()));
    // With markedOnly false, unmarked rows are copied too.
    CopyGridRows(cGrid1, tool->cGrid1, launch.markedOnly);
    // The launch's own filling runs last, so it sees the rows already copied into the tool's grid.
    if (launch.fill)
        launch.fill(tool);
}

bool FrmMain::CmdAudioConverter(int)
{
    ToolLaunch launch;
    launch.load = [] { return static_cast<ToolWindow*>(g_frmConverter()); };
    launch.countText = QStringLiteral(" items to convert.");
    return LaunchBatchTool(launch);
}
