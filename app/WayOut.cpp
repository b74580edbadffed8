#include "app/WayOut.h"

#include <QApplication>
#include <QLabel>
#include <cstdio>

#include "app/TagWritesAtQuit.h"
#include "core/Edition.h"
#include "mainwindow/frmMain.h"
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
    // back at the next start. The quit's one wait: nothing before it waits
    // for a write. A wait the user would notice is said in a small window of
    // its own.
    QLabel* waiting = nullptr;
    const bool written = FinishTagWritesBeforeQuit(30 * 60 * 1000, 1000, [&waiting](const QString& text) {
        waiting = new QLabel(text);
        waiting->setObjectName(QStringLiteral("lblQuitting"));
        waiting->setAccessibleName(text);
        waiting->setWindowTitle(g_sAppName);
        waiting->setWordWrap(true);
        waiting->setMargin(16);
        waiting->setMinimumWidth(420);
        waiting->show();
    });
    delete waiting;
    if (!written)
        std::fprintf(stderr, "%s: a tag write was still under way when the program quit; the next start puts it "
                             "right.\n",
                     qPrintable(g_sAppName));
    // What the start's recovery found, and the end of a write whose window
    // has closed, reach their boxes (on standard error now).
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Nothing has a loop on the stack here: the windows closed go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
