#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/StoreCheck.h"
#include "app/TagWritesAtQuit.h"
#include "app/WayOut.h"
#include "components/audio/NotifySound.h"
#include "core/Edition.h"
#include "core/Startup.h"
#include "mainwindow/frmMain.h"
#include "platform/SettingsStore.h"
#include "platform/SingleInstance.h"
#include "platform/WayOut.h"
#include "settings/frmAudioProp.h"
#include "settings/frmOptions.h"
#include "toolframe/ToolFrameInstall.h"

namespace {

// Before anything else runs, even the libraries' own start code: from the
// program's first instruction to its end a termination signal is only noted
// (app/TagWritesAtQuit.h), never its default action.
void catchTerminationFirst(int, char**, char**) { CatchTerminationSignals(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*g_catchTerminationFirst)(int, char**, char**) =
    catchTerminationFirst;

int run(int argc, char** argv)
{
    QApplication app(argc, argv);
    // From here on a logout or a shutdown (SIGTERM), Ctrl+C (SIGINT) or a
    // closed terminal (SIGHUP) ends the program through the way out, as
    // Mode > Exit does, whatever is open; one that came before, during the
    // start so far, asks for it now, so that the start ends that way too.
    QuitOnTermination termination;
    AskForWayOutOnTermination(termination);
    app.setQuitOnLastWindowClosed(false);
    InstallToolFrameServices();
    // The end-of-job sound plays through the program's own sound layer.
    kvaudio::InstallNotifySound();

    StartupWindows windows;
    windows.loadOptions = [] { frmOptions(); };
    windows.loadAudioProp = [] { g_frmAudioProp(); };
    windows.loadMain = [] { frmMain(); };
    windows.showMain = [] { frmMain()->show(); };
    windows.startMainInTray = [] {
        FrmMain* w = frmMain();
        w->show();
        w->GoSysTray();
    };

    // A second start brings the running program to the front and leaves.
    SingleInstance instance(platform::SettingsStore::rootFolder());
    if (!instance.claim())
        return 0;
    // A tag write whose window has closed tells its end in a box of its own.
    // Tag writes a crash cut short are rolled back, their copies deleted, by
    // the tag worker beside the start (quitting meanwhile waits for it, then
    // shows what it found); what could not be rolled back (another program
    // changed the file since) is told once, here or in the window that met it.
    StartTagWork(&app);
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [] {
        if (!frmMainLoaded())
            return;
        FrmMain* w = frmMain();
        if (w->m_bInTray)
            w->ToggleFromTray();
        w->showNormal();
        w->raise();
        w->activateWindow();
    });

    QStringList args = app.arguments();
    args.removeFirst();
    if (!Main(args, windows))
        return TakeTheWayOut();
    if (!platform::onWayOut()) {
        // Said once, now: otherwise every change to the settings would go unkept without a word.
        WarnIfSettingsStoreUnwritable(platform::SettingsStore::rootFolder(), frmMain());
        // The command line's own commands run once the window shows, from the message loop.
        const QString commandLine = args.join(' ');
        QTimer::singleShot(0, &app, [commandLine] {
            if (frmMainLoaded() && !platform::onWayOut())
                frmMain()->ProcessCommandLine(commandLine);
        });
    }
    return RunToTheWayOut();
}

} // namespace

int main(int argc, char** argv)
{
    const int rc = run(argc, argv);
    // Everything is saved by now. The library destructors that would run at
    // exit are skipped: the sound server's client library keeps its own
    // thread running to the end, and nothing it may still use is torn down
    // under it.
    std::fflush(nullptr);
    std::_Exit(rc);
}
