#include "platform/WayOut.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "platform/OpenDialogs.h"

namespace platform {
namespace {

bool g_asked = false;

} // namespace

bool askForWayOut()
{
    if (g_asked)
        return false;
    g_asked = true;
    // A popup's loop ends as the popup closes: closed here, none stays on
    // screen over the windows going.
    for (int i = 0; i < 8; ++i) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup)
            break;
        popup->close();
    }
    // A native dialog's loop is not Qt's: the dialog ends it, rejected.
    rejectOpenDialogs();
    // Every loop open is left, and every loop started from now on returns
    // at once: a dialog's run, a box's, a menu's, a drag's, a wait's.
    QCoreApplication::exit(0);
    return true;
}

bool onWayOut() { return g_asked; }

void forgetWayOut()
{
    if (!g_asked)
        return;
    g_asked = false;
    // Loops run again only once the application's own loop has run: it
    // starts and ends clearing the mark that makes them return at once.
    if (QCoreApplication::instance()) {
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
}

} // namespace platform
