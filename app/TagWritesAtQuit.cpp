#include "app/TagWritesAtQuit.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

#include "tags/TagError.h"
#include "tags/TagWorker.h"

QString TagWritesAtQuitText(const QStringList& files)
{
    const QString app = tagerr::productName();
    QString what = QStringLiteral("a tag write");
    if (files.size() == 1)
        what += QStringLiteral(" to ") + files.first();
    else if (files.size() > 1)
        what = QStringLiteral("tag writes to ") + files.join(QStringLiteral(", "));
    return app + QStringLiteral(" is finishing ") + what + QStringLiteral(" before it quits. It quits by itself as soon as ") +
           (files.size() > 1 ? QStringLiteral("the writes are done.") : QStringLiteral("the write is done."));
}

bool FinishTagWritesBeforeQuit(int limitMs, int noticeAfterMs, const std::function<void(const QString&)>& tell)
{
    return TagWorker::finish(limitMs, noticeAfterMs, [&tell](const QStringList& files) {
        if (tell)
            tell(TagWritesAtQuitText(files));
    });
}

namespace {

// The signal's side of a self-pipe: the handler may only write a byte.
int g_terminationPipe[2] = {-1, -1};
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_earlierTermination[std::size(kTerminationSignals)] {};

void noteTermination(int)
{
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_terminationPipe[1], "t", 1);
    errno = saved;
}

void drainTerminationPipe()
{
    char drained[16];
    while (::read(g_terminationPipe[0], drained, sizeof drained) > 0) {
    }
}

} // namespace

QuitOnTermination::QuitOnTermination()
{
    if (g_terminationPipe[0] < 0 && ::pipe2(g_terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_terminationPipe[0] = g_terminationPipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = noteTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        // A signal the program was started to ignore stays ignored: a closed
        // terminal under nohup, Ctrl+C meant for the job in the foreground.
        if (::sigaction(kTerminationSignals[i], nullptr, &g_earlierTermination[i]) == 0 &&
            g_earlierTermination[i].sa_handler == SIG_IGN)
            continue;
        if (::sigaction(kTerminationSignals[i], &action, &g_earlierTermination[i]) != 0) {
            while (i-- > 0)
                ::sigaction(kTerminationSignals[i], &g_earlierTermination[i], nullptr);
            return;
        }
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_terminationPipe[0], QSocketNotifier::Read);
    m_notifier->setEnabled(false);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
        drainTerminationPipe();
        if (m_quit)
            m_quit();
    });
}

void QuitOnTermination::quitWith(std::function<void()> quit)
{
    m_quit = std::move(quit);
    if (m_notifier)
        m_notifier->setEnabled(true);
}

QuitOnTermination::~QuitOnTermination()
{
    if (!m_notifier)
        return;
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i)
        ::sigaction(kTerminationSignals[i], &g_earlierTermination[i], nullptr);
    m_notifier.reset();
    // A signal noted but not yet handled belongs to no one now.
    drainTerminationPipe();
}
