// The orderly exit: the question, then, on the way out, the teardown in its
// fixed order.
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QPointer>
#include <functional>
#include <utility>

#include "components/disc/cAudioCDRipper.h"
#include "components/audio/cAudioConverter.h"
#include "components/audio/cAudioGraph.h"
#include "components/audio/cPlayer.h"
#include "components/controls/cSysTray.h"
#include "core/Edition.h"
#include "core/Startup.h"
#include "core/ToolFrameServices.h"
#include "core/WindowHelpers.h"
#include "lists/ListFile.h"
#include "lists/ListLoader.h"
#include "lists/ListTree.h"
#include "mainwindow/frmMain.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "platform/WayOut.h"
#include "settings/AppState.h"
#include "settings/Options.h"

namespace {

// A job that runs would be cut off half-way, its output left unfinished.
bool refuseWhileToolJobRuns(QWidget* owner)
{
    if (!ToolJobRunning())
        return false;
    MsgBox(QStringLiteral("A job is still running. Stop it, or wait until it has finished, and then exit."),
           vbExclamation | vbOKOnly, QString(), owner);
    return true;
}

bool askExit(QWidget* owner)
{
    return MsgBox("Are you sure you want to exit '" + g_sAppName + " " + g_sAppVersion + "' ?",
                  vbYesNo | vbInformation, QString(), owner) != vbNo;
}

// Every other window of the program: the windows without a parent. Each
// runs its own unload handling as it closes. One that refuses to close is
// never deleted: it may hold what its user must not lose. Nothing is waited
// for here: work a window leaves under way (a tag write that has its file)
// goes on without it, and the quit waits for it in one place, at the top.
// The windows closed go once the way out is back at the top.
void unloadOtherWindows(QWidget* main)
{
    // Held as they were when the unload began: a window's close may process
    // events (a stopped job's end), and another window may go meanwhile.
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != main)
            windows << w;
    for (const QPointer<QWidget>& window : windows) {
        if (!window || window->parentWidget())
            continue;
        const QString name = window->objectName();
        if (!name.startsWith(QLatin1String("frm")) && !name.startsWith(QLatin1String("g_frm")))
            continue;
        if (window->close() && window)
            window->deleteLater();
    }
}

} // namespace

void FrmMain::closeEvent(QCloseEvent* e)
{
    // The way out's own close: the window goes.
    if (m_bClosingOnWayOut) {
        QMainWindow::closeEvent(e);
        return;
    }
    // Any other close (the close box, Exit, the shutdown) may only ask for
    // the way out: the window goes at the top of the program, once every
    // loop open over it has been left.
    e->ignore();
    if (platform::onWayOut())
        return;
    int Cancel = 0;
    Form_Unload(Cancel);
}

void FrmMain::Form_Unload(int& Cancel)
{
    if (refuseWhileToolJobRuns(this)) {
        Cancel = 1;
        return;
    }

    // 1.-2. The question.
    g_bAppClosing = true;
    if (g_bDisplayMSGWhenExit && !m_bExitConfirmed && !askExit(this)) {
        Cancel = 1;
        g_bAppClosing = false;
        return;
    }

    // 3.-10. On the way out (TakeWayOut).
    platform::askForWayOut();
}

void FrmMain::TakeWayOut()
{
    if (m_bTakingWayOut)
        return;
    m_bTakingWayOut = true;
    // 1. Also for a way out that asked nothing (a termination signal).
    g_bAppClosing = true;

    // 3. Off the topmost level; the menu's marks stay as they are.
    SetFormOnTop(this, false);

    // 4. Playback stops as the "Stop" button stops it.
    if (cPlayer1->IsPlaybackPaused())
        cPlayer1->ResumePlayback();
    if (cPlayer1->IsPlaying())
        StopPlay();

    // 5. The shown list, when it is a list, is emptied if the option says so.
    const QString key = cTreeView1->SelectedNode().NodeKey();
    if (g_bClearOnExit && !key.isEmpty() && !IsMainNode(key) && !IsCDNode(key))
        DoClearTheList();

    // 6. Every other window.
    unloadOtherWindows(this);

    // 7. The temporary audio files.
    QFile::remove(AppPath() + "/tmpeditor.wav");
    QFile::remove(AppPath() + "/tmptts.wav");

    // 8. The hosted components.
    cPlayer1->ReleaseComponent();
    cAudioGraphAmp->ReleaseComponent();
    cAudioGraphFreq->ReleaseComponent();
    if (cAudioConverter1)
        cAudioConverter1->ReleaseComponent();
    if (cAudioCDRipper1)
        cAudioCDRipper1->ReleaseComponent();

    // 9. The window size, height first.
    m_cRegistry.setSubkey(QStringLiteral("General"));
    m_cRegistry.SetRegistryValue(QStringLiteral("lHeight"), QString::number(Height()), REG_SZ);
    m_cRegistry.SetRegistryValue(QStringLiteral("lWidth"), QString::number(Width()), REG_SZ);

    // 10. The tray icon.
    cSysTray1->RemoveTrayIcon();

    // The list saves under way land before anything ends the program: each
    // is waited for while its file answers. One whose file has stopped
    // answering is left, the file as it was, and said.
    for (const QString& left : FinishListSavesAtQuit())
        platform::sayOnWayOut(g_sAppName, left);

    // What waited for the saves (the shutdown's power-off request).
    const std::function<void()> afterSaves = std::exchange(m_afterExitSaves, nullptr);
    if (afterSaves)
        afterSaves();

    m_bClosingOnWayOut = true;
    close();
}

void FrmMain::Form_Terminate() { SetNoGPFaultErrorMode(); }

bool FrmMain::ConfirmExit()
{
    if (refuseWhileToolJobRuns(this))
        return false;
    return !g_bDisplayMSGWhenExit || askExit(this);
}

bool FrmMain::ExitWithoutAsking()
{
    m_bExitConfirmed = true;
    close();
    m_bExitConfirmed = false;
    return platform::onWayOut();
}

void FrmMain::AfterExitSaves(const std::function<void()>& then)
{
    if (platform::onWayOut() && !m_bTakingWayOut)
        m_afterExitSaves = then;
    else
        then();
}

bool FrmMain::CmdExit(int)
{
    // An exit on its way leaves nothing to refresh.
    close();
    return !platform::onWayOut();
}

bool FrmMain::CmdRCExit(int ItemNumber) { return CmdExit(ItemNumber); }
