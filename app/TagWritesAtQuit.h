#pragma once
// Quitting lets the tag writes of this process end first: a write, or the
// roll-back of one a crash cut short (the start's, or an open's in the tags
// editor). Cut off, a write is rolled back at the next start, so nothing is
// lost; waited for, its change is kept and the next start has nothing to do.
// A load is never waited for: what it reads is only shown.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "tags/TagWorker.h"

class QObject;
class QSocketNotifier;

// What the user is told while the program waits: which files it still
// writes, and which it puts right.
QString TagWritesAtQuitText(const TagWorker::UnderWay& underWay);

// Waits until the tag worker has finished its writes and roll-backs, at most
// limitMs, and at most stallMs (0: no such bound) in a row in which none of
// them writes anything (a drive that stopped answering). Once it has waited
// noticeAfterMs, tell() gets the text above, once. Events are processed
// meanwhile, so that a window showing it paints, but not the user's input:
// nothing starts while the program quits. True when no write is left; false
// when one still runs at a bound, and then *left (when given) says what, as
// standard error tells it.
bool FinishTagWritesBeforeQuit(int limitMs, int noticeAfterMs, const std::function<void(const QString&)>& tell,
                               int stallMs = 0, QString* left = nullptr);

// The start's tag work, on context's thread from now on: the end of a write
// whose window has closed is told (TellTagWritesOfClosedWindows), and the
// writes a crash cut short are put right by the tag worker beside the start,
// what could not be put right told in boxes.
void StartTagWork(QObject* context);

// What a termination signal does: SIGTERM (a logout, a shutdown), SIGINT
// (Ctrl+C), SIGHUP (its terminal closed). Ended at once, the program would
// cut the start's roll-back or a write short. It never is: from the
// program's first instruction to its end (main.cpp catches them before any
// library's own start code runs, and they are never given back) a signal is
// only noted. A signal the program was started to ignore (nohup) stays
// ignored. Safe to call again; false when they could not be caught (a
// signal then still ends the program at once).
bool CatchTerminationSignals();

// Runs the quit named by quitWith() for the termination signals noted, on
// this thread, from the event loop; a signal noted before, since the
// program's first instruction, runs it at once in quitWith(), so that a
// start cut short by a signal ends as every other start on its way out.
// Needs the application object. The signals stay caught at its end: one
// that comes later, during the teardown or at exit, changes nothing.
class QuitOnTermination {
public:
    QuitOnTermination();
    ~QuitOnTermination();
    QuitOnTermination(const QuitOnTermination&) = delete;
    QuitOnTermination& operator=(const QuitOnTermination&) = delete;
    // False when the signals could not be caught: they still end the program at once.
    bool catching() const { return m_catching; }
    void quitWith(std::function<void()> quit);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_quit;
    bool m_catching = false;
};

// The end of a tag write whose window has closed while it wrote (an Apply
// the tags editor let go on): told in a box of its own, or, on the way out,
// on standard error as every box then. From now on, on context's thread.
void TellTagWritesOfClosedWindows(QObject* context);
