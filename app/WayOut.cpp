#include "app/WayOut.h"

#include <QApplication>
#include <QLabel>

#include "app/TagWritesAtQuit.h"
#include "core/Edition.h"
#include "mainwindow/frmMain.h"
#include "platform/MessageBox.h"
#include "platform/WayOut.h"

void AskForWayOutOnTermination(QuitOnTermination& termination)
{
    // A second signal on the way out (a session manager's, an impatient
    // user's) finds it under way: nothing new, the wait goes on.
    termination.quitWith([] { platform::askForWayOut(); });
}

int RunToTheWayOut()
{
    if (!platform::onWayOut())
        QCoreApplication::exec();
    return TakeTheWayOut();
}

namespace {
// How long the quit waits for a tag write that writes nothing.
constexpr int kTagWriteStallMs = 60 * 1000;
} // namespace

int TakeTheWayOut()
{
    // A loop that ended without being asked to ends the program the same way.
    platform::askForWayOut();
    // Whatever code the teardown runs, a loop it starts returns at once:
    // what the way out waits for, it waits for by processing events.
    QCoreApplication::exit(0);

    if (frmMainLoaded())
        frmMain()->TakeWayOut();

    // A tag write still under way (its window closed by the teardown, or the
    // start's roll-back of a cut one) ends first: cut off, it would be rolled
    // back at the next start. Nothing before it waits for a tag write (the
    // teardown waits only for list saves, each while its file answers), and
    // nothing waits for a load. A wait the user would
    // notice is said in a small window of its own. A write that goes on is
    // waited for as long as a large file on a slow disk takes; one that
    // reads and writes nothing for a minute is on a drive that stopped answering, and
    // is left to the next start: far sooner than a session's shutdown kills
    // what it waits for (90 s).
    QLabel* waiting = nullptr;
    QString left;
    const bool written = FinishTagWritesBeforeQuit(
        30 * 60 * 1000, 1000,
        [&waiting](const QString& text) {
            waiting = new QLabel(text);
            waiting->setObjectName(QStringLiteral("lblQuitting"));
            waiting->setAccessibleName(text);
            waiting->setWindowTitle(g_sAppName);
            waiting->setWordWrap(true);
            waiting->setMargin(16);
            waiting->setMinimumWidth(420);
            waiting->show();
        },
        kTagWriteStallMs, &left);
    delete waiting;
    if (!written)
        platform::sayOnWayOut(g_sAppName, left);
    // What the start's recovery found, and the end of a write whose window
    // has closed, reach their boxes (on standard error now).
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Nothing has a loop on the stack here: the windows closed go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
