#pragma once
// Quitting lets the tag writes of this process end first: a write, or the
// roll-back of one a crash cut short (the start's, or an open's in the tags
// editor). Cut off, a write is rolled back at the next start, so nothing is
// lost; waited for, its change is kept and the next start has nothing to do.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QSocketNotifier;

// What the user is told while the program waits: which files it still writes.
QString TagWritesAtQuitText(const QStringList& files);

// Waits until the tag worker has finished what it was asked (its writes and
// roll-backs), at most limitMs. Once it has waited noticeAfterMs, tell() gets
// the text above, once. Events are processed meanwhile, so that a window
// showing it paints, but not the user's input: nothing starts while the
// program quits. True when no write is left; false when one still runs at
// the limit.
bool FinishTagWritesBeforeQuit(int limitMs, int noticeAfterMs, const std::function<void(const QString&)>& tell);

// A termination signal (SIGTERM: a logout, a shutdown; SIGINT: Ctrl+C;
// SIGHUP: its terminal closed) would end the program at once, cutting the
// start's roll-back or a write short. While this lives, it does not: the
// signal is noted, and once quitWith() has named how to quit, that runs for
// it on this thread, from the event loop (for a signal noted before, too),
// so that the program quits as its Exit command does, letting what is under
// way end first. A signal the program was started to ignore (nohup) stays
// ignored. One at a time; the signals' earlier handling comes back at its
// end.
class QuitOnTermination {
public:
    QuitOnTermination();
    ~QuitOnTermination();
    QuitOnTermination(const QuitOnTermination&) = delete;
    QuitOnTermination& operator=(const QuitOnTermination&) = delete;
    // False when the signal could not be caught: it still ends the program at once.
    bool catching() const { return m_notifier != nullptr; }
    void quitWith(std::function<void()> quit);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_quit;
};
