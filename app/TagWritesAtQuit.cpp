#include "app/TagWritesAtQuit.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/MessageBox.h"
#include "tags/TagError.h"
#include "tags/TagWorker.h"

namespace {

// What the program is doing, as a clause after "is" or "was still": what it
// writes, what it puts right.
QString underWayClause(const TagWorker::UnderWay& u)
{
    QStringList parts;
    if (u.writes.size() == 1)
        parts << QStringLiteral("finishing a tag write to ") + u.writes.first();
    else if (u.writes.size() > 1)
        parts << QStringLiteral("finishing tag writes to ") + u.writes.join(QStringLiteral(", "));
    else if (u.write || !u.rollBack)
        parts << QStringLiteral("finishing a tag write");
    if (u.rollBacks.size() == 1)
        parts << QStringLiteral("putting right ") + u.rollBacks.first() + QStringLiteral(", whose tag write was cut short");
    else if (u.rollBacks.size() > 1)
        parts << QStringLiteral("putting right ") + u.rollBacks.join(QStringLiteral(", ")) +
                     QStringLiteral(", whose tag writes were cut short");
    else if (u.rollBack)
        parts << QStringLiteral("putting right the tag writes a crash cut short");
    return parts.join(QStringLiteral(" and "));
}

} // namespace

QString TagWritesAtQuitText(const TagWorker::UnderWay& u)
{
    const bool writesOnly = u.rollBacks.isEmpty() && !u.rollBack;
    // A clause that names what a cut write left ends in an aside: "A, whose ... short,".
    return tagerr::productName() + QStringLiteral(" is ") + underWayClause(u) +
           (u.rollBacks.isEmpty() ? QString() : QStringLiteral(",")) +
           QStringLiteral(" before it quits. It quits by itself as soon as ") +
           (!writesOnly ? QStringLiteral("that is done.")
            : u.writes.size() > 1 ? QStringLiteral("the writes are done.")
                                  : QStringLiteral("the write is done."));
}

bool FinishTagWritesBeforeQuit(int limitMs, int noticeAfterMs, const std::function<void(const QString&)>& tell,
                               int stallMs, QString* left)
{
    bool stalled = false;
    const bool done = TagWorker::finish(
        limitMs, noticeAfterMs,
        [&tell](const TagWorker::UnderWay& u) {
            if (tell)
                tell(TagWritesAtQuitText(u));
        },
        stallMs, &stalled);
    if (!done && left) {
        *left = QStringLiteral("The program quit while it was still ") + underWayClause(TagWorker::underWay());
        if (stalled)
            *left += QStringLiteral(": nothing was read or written for %1 s (its drive may have stopped answering)")
                         .arg((stallMs + 999) / 1000);
        *left += QStringLiteral(". The next start puts it right.");
    }
    return done;
}

void StartTagWork(QObject* context)
{
    TellTagWritesOfClosedWindows(context);
    TagWorker::recover(context, [](const QStringList& notices) {
        for (const QString& notice : notices)
            MsgBox(notice, vbExclamation);
    });
}

namespace {

// The signal's side of a self-pipe: the handler only writes a byte. Made
// as the program begins, kept to its end; its other end is read by the
// watch of the moment, if any.
int g_terminationPipe[2] = {-1, -1};
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

void noteTermination(int)
{
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_terminationPipe[1], "t", 1);
    errno = saved;
}

// True when a signal had been noted.
bool drainTerminationPipe()
{
    bool noted = false;
    char drained[16];
    while (::read(g_terminationPipe[0], drained, sizeof drained) > 0)
        noted = true;
    return noted;
}

} // namespace

// Runs before any library's own start code (main.cpp), where only plain
// system calls and constant data may be used.
bool CatchTerminationSignals()
{
    if (g_terminationPipe[0] < 0 && ::pipe2(g_terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_terminationPipe[0] = g_terminationPipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = noteTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool all = true;
    for (const int signal : kTerminationSignals) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) != 0) {
            all = false;
            continue;
        }
        // A signal the program was started to ignore stays ignored: a closed
        // terminal under nohup, Ctrl+C meant for the job in the foreground.
        if (now.sa_handler == SIG_IGN || now.sa_handler == noteTermination)
            continue;
        if (::sigaction(signal, &action, nullptr) != 0)
            all = false;
    }
    return all;
}

QuitOnTermination::QuitOnTermination()
{
    m_catching = CatchTerminationSignals();
    if (g_terminationPipe[0] < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_terminationPipe[0], QSocketNotifier::Read);
    m_notifier->setEnabled(false);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
        if (drainTerminationPipe() && m_quit)
            m_quit();
    });
}

void QuitOnTermination::quitWith(std::function<void()> quit)
{
    m_quit = std::move(quit);
    if (!m_notifier)
        return;
    m_notifier->setEnabled(true);
    // Noted before there was anything to run: run now, not at the start's
    // next turn of the event loop, which may be a long way off.
    if (drainTerminationPipe() && m_quit)
        m_quit();
}

QuitOnTermination::~QuitOnTermination()
{
    // The signals stay caught: one noted from now on changes nothing.
    m_notifier.reset();
    drainTerminationPipe();
}

void TellTagWritesOfClosedWindows(QObject* context)
{
    TagWorker::setTeller(context, [](const TagWorker::Report& report) {
        MsgBox(report.text, report.style, report.title);
    });
}
