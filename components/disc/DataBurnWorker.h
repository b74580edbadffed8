#pragma once
// The worker both data burner components run their burns and drive checks
// on, so the GUI thread never waits on a disc. Events reach the owner queued.
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "components/disc/DataDiscBurn.h"
#include "components/disc/DriveWork.h"

class DataBurnWorker {
public:
    // Events are queued to `owner`'s thread; none arrives after the worker is gone.
    explicit DataBurnWorker(QObject* owner);
    ~DataBurnWorker();

    bool Running() const { return m_running.load(); }
    // Starts the burn; the callbacks run on the owner's thread, `ended` exactly once.
    bool Start(const QString& address, const datadisc::ImageLayout& layout, int speedKBs,
               std::function<void()> started, std::function<void(int)> progress, std::function<void()> closing,
               std::function<void(const datadisc::BurnResult&)> ended);
    // Asks the running burn to stop; it ends with ErrCancelled, and one that
    // has not seen it kStopWaitMs later (stuck in a write to a share that
    // stopped answering) is let go and ends so then.
    void Cancel();
    // Cancels a running burn and waits for it at most kLeftWorkWaitMs,
    // letting go of one that does not stop; no event follows.
    void Stop();

    // Shorter than the way out's wait for a window's job, so that the window goes.
    static constexpr int kStopWaitMs = 3000;

private:
    struct Run;
    // Leaves the burn to its thread: the drive is asked nothing until the program ends.
    void letGo();
    // Drops the events still queued, and any the burn sends later.
    void dropEvents();

    QObject* m_owner;
    std::unique_ptr<QObject> m_context; // receives the queued calls; deleted first to drop late ones
    std::thread m_thread;
    std::shared_ptr<Run> m_run;
    std::atomic<bool> m_running{false};
};

// The drive's state, looked at on the drive's own thread (a look under way
// there is shared); a drive that has not answered within the answer bound,
// or by the way out, or whose burn was let go, is not ready, and says so.
datadisc::DriveState ProbeDriveOffThread(const QString& address);
// The same look without a wait: `done` gets the state on receiver's thread
// once the drive has answered, unless the receiver has gone by then.
void ProbeDriveLater(const QString& address, QObject* receiver, std::function<void(const datadisc::DriveState&)> done);
// Whether the drive is ready and, with `blank`, holds a blank disc; *why
// says why not (empty when it is).
bool CheckDriveOffThread(const QString& address, bool blank, QString* why);
