/*
 * Runs a private dbus-daemon for the whole test process, serves the two login-manager methods the
 * program calls and records each call, and gives tests an exit check and a way to press the
 * turn-off form's button. The bus starts once, on the first theBus() call. It exports
 * LogindManager on a thread of its own, sets DBUS_SYSTEM_BUS_ADDRESS to the daemon, and is torn
 * down by stopBus when the application object ends. StandInLogind notes the call count when it is
 * built, so Calls() returns only later calls, and it swaps the platform power service until it is
 * destroyed. ExitCheckingMain answers the exit question from ToolJobRunning().
 */
#include "tests/cdtools/PowerOffFixture.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QMutex>
#include <QProcess>
#include <QThread>
#include <sys/prctl.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/Shutdown.h"
#include "core/ToolFrameServices.h"
#include "platform/MessageBox.h"
#include "platform/Power.h"
#include "tests/support/TestEnv.h"
#include "toolframe/ToolFrameInstall.h"

namespace poweroff {

namespace {

// Guards g_calls: the manager's thread appends to it and the test thread reads it through Calls().
QMutex g_callsLock;
QStringList g_calls;

void record(const QString& call)
{
    QMutexLocker lock(&g_callsLock);
    g_calls << call;
}

} // namespace

// The two methods of org.freedesktop.login1.Manager the program calls. It
// answers on a thread of its own: the program's call blocks its thread.
class LogindManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public slots:
    // Answers yes on every call, after recording it.
    QString CanPowerOff()
    {
        record(QStringLiteral("CanPowerOff"));
        return QStringLiteral("yes");
    }
    // Records only the flag, as PowerOff(true) or PowerOff(false); nothing is shut down.
    void PowerOff(bool interactive)
    {
        record(QStringLiteral("PowerOff(%1)").arg(interactive ? "true" : "false"));
    }
};

namespace {

// Holds what the bus needs for the whole run; problem stays empty unless starting or registering
// failed.
struct PrivateBus {
    QProcess daemon;
    QThread thread;
    LogindManager* manager = nullptr;
    QString problem;
};

// Declared ahead because startBus registers it as a post routine.
void stopBus();

PrivateBus* startBus()
{
    auto* bus = new PrivateBus;
    const QString socket = testenv::tempRoot() + "/system_bus_socket";
    // The daemon gets SIGTERM when this process dies, so a crashed run leaves no daemon running.
    bus->daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    bus->daemon.start(QStringLiteral("dbus-daemon"),
                      {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + socket});
    // Each wait is bounded at 10 s; on failure the bus is still returned, with the reason in
    // problem.
    if (!bus->daemon.waitForStarted(10000) || !bus->daemon.waitForReadyRead(10000)) {
        bus->problem = "dbus-daemon did not start: " + bus->daemon.errorString();
        return bus;
    }
    // With --print-address=1 the daemon's first stdout line is the address to connect to.
    const QString address = QString::fromLocal8Bit(bus->daemon.readLine()).trimmed();
    // Read by the program's system bus connection when it is first made.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toLocal8Bit());

    // A named connection of its own, apart from the program's system bus connection; stopBus
    // disconnects it by the same name.
    QDBusConnection conn = QDBusConnection::connectToBus(address, QStringLiteral("stand-in-logind"));
    bus->manager = new LogindManager;
    // Moved before the thread starts, so the slots run on that thread and can answer while the
    // program's calling thread is blocked.
    bus->manager->moveToThread(&bus->thread);
    bus->thread.start();
    if (!conn.isConnected() || !conn.registerService(QStringLiteral("org.freedesktop.login1"))
        || !conn.registerObject(QStringLiteral("/org/freedesktop/login1"), bus->manager,
                                QDBusConnection::ExportAllSlots))
        bus->problem = "the stand-in cannot serve on " + address + ": " + conn.lastError().message();
    // Runs stopBus when the QCoreApplication is destroyed.
    qAddPostRoutine(stopBus);
    return bus;
}

PrivateBus* theBus()
{
    // Function-local static: startBus runs once, on the first call, and every later call gets the
    // same bus.
    static PrivateBus* bus = startBus();
    return bus;
}

void stopBus()
{
    PrivateBus* b = theBus();
    // Disconnected first, so no further call reaches the manager while it is being deleted.
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-logind"));
    // The manager lives on the bus thread, so its deletion is queued to that thread.
    QMetaObject::invokeMethod(b->manager, &QObject::deleteLater);
    b->thread.quit();
    // At the end of the run, with no test left to fail: a thread that never
    // ends is said and ends the run.
    if (!b->thread.wait(QDeadlineTimer(30000))) {
        std::fprintf(stderr, "the stand-in login manager's thread did not end within 30 s\n");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    b->daemon.kill();
    b->daemon.waitForFinished(5000);
}

// The power service that was in place before the fixture; only one fixture may exist at a time,
// since a second would overwrite it.
platform::PowerService* g_previous = nullptr;

} // namespace

StandInLogind::StandInLogind()
{
    // Makes sure the bus runs and the address variable is set before the test goes on.
    theBus();
    QMutexLocker lock(&g_callsLock);
    // Calls recorded before this point belong to earlier fixtures, and Calls() skips them.
    m_firstCall = int(g_calls.size());
    // The program's own service, the one that talks to the login manager.
    g_previous = platform::setPowerService(nullptr);
}

StandInLogind::~StandInLogind()
{
    // Restores the service the constructor saved.
    platform::setPowerService(g_previous);
}

QString StandInLogind::Problem() const
{
    // Empty when the bus came up and the manager is registered; otherwise the reason, for the test
    // to report.
    return theBus()->problem;
}

QStringList StandInLogind::Calls() const
{
    QMutexLocker lock(&g_callsLock);
    // Returns a copy taken under the lock, so appends from the manager's thread cannot race the
    // read.
    return g_calls.mid(m_firstCall);
}

ExitCheckingMain::ExitCheckingMain(tftest::ServiceLog* log) : tftest::FakeMain(log), m_log(log)
{
    // The program's answer to "does a tool job run?".
    InstallToolFrameServices();
}

ExitCheckingMain::~ExitCheckingMain()
{
    setToolJobQuery({});
}

// Logs the question, then shows a warning and refuses while a tool job runs; m_log may be null, so
// every log line checks it.
bool ExitCheckingMain::ConfirmExit()
{
    if (m_log)
        m_log->events << "exit question";
    if (ToolJobRunning()) {
        if (m_log)
            m_log->events << "exit refused: a job runs";
        MsgBox(QStringLiteral("A job is still running. Stop it, or wait until it has finished, and then exit."),
               vbExclamation | vbOKOnly);
        return false;
    }
    return true;
}

bool ExitCheckingMain::ExitWithoutAsking()
{
    if (m_log)
        m_log->events << "exit";
    return true;
}

// Polls every 5 ms until the turn-off form is loaded and visible, logs its countdown text and
// clicks its turn-off-now button once. The caller owns the timer, and destroying it ends the
// polling. log must not be null, because the lambda uses it without a check.
std::unique_ptr<QTimer> PressShutdownNowWhenShown(tftest::ServiceLog* log)
{
    auto poll = std::make_unique<QTimer>();
    poll->setInterval(5);
    QTimer* t = poll.get();
    QObject::connect(t, &QTimer::timeout, t, [log, t] {
        if (g_frmTurnOffLoaded() && g_frmTurnOff()->isVisible()) {
            log->events << "turnoff " + g_frmTurnOff()->lblSecToShutDown->text();
            // Stopped before the click, so a click that runs the event loop cannot let the timer
            // fire again and click a second time.
            t->stop();
            g_frmTurnOff()->cmdTurnOffNow->click();
        }
    });
    t->start();
    return poll;
}

} // namespace poweroff

#include "PowerOffFixture.moc"
