// "MP3 CD Maker" and "WMA CD Maker": one data CD maker window in two modes,
// told apart by its title and the format it starts on.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "cdtools/frmDataBurner3.h"
#include "components/audio/Destinations.h"
#include "components/controls/cTreeView.h"
#include "core/PathNames.h"
#include "mainwindow/frmMain.h"

namespace {

// Builds one launch for either data CD maker. The key becomes the window's title, and the format
// is the entry the target-format box starts on.
FrmMain::ToolLaunch DataBurnerLaunch(FrmMain* main, const QString& key, const QString& format)
{
    FrmMain::ToolLaunch launch;
    // The key is captured by value, and the title and the window title are set again on each load.
    launch.load = [key] {
        FrmDataBurner3* w = g_frmDataBurner3();
        w->lblTitle->setText(key);
        w->setWindowTitle(w->lblTitle->text());
        return static_cast<ToolWindow*>(w);
    };
    launch.countText = QStringLiteral(" items to burn.");
    launch.subFolderName = false;
    // The CD name is read from the tree's selected node when the launch is built, not when the
    // window fills.
    const QString name = CleanFileName(main->cTreeView1->SelectedNode().NodeText());
    launch.fill = [format, name](ToolWindow* tool) {
        auto* w = static_cast<FrmDataBurner3*>(tool);
        // Only an exact, case-sensitive match selects an entry; with no match, the box keeps
        // whatever entry it already had.
        const int index = w->cboTargetFormat->findText(format, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            w->cboTargetFormat->setCurrentIndex(index);
        w->txtCDName->setText(name);
    };
    return launch;
}

} // namespace

bool FrmMain::CmdMP3CDMaker(int)
{
    // The format text is the MP3 destination's entryText, so it selects only if an item of
    // cboTargetFormat has exactly that text.
    return LaunchBatchTool(DataBurnerLaunch(this, QStringLiteral("MP3 CD Maker"),
                                            QString::fromUtf8(kvaudio::destinationByCode(kvaudio::DestMp3)->entryText)));
}

bool FrmMain::CmdWMACDMaker(int)
{
    return LaunchBatchTool(DataBurnerLaunch(this, QStringLiteral("WMA CD Maker"),
                                            QString::fromUtf8(kvaudio::destinationByCode(kvaudio::DestWma)->entryText)));
}
