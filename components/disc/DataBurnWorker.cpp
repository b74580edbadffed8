#include "components/disc/DataBurnWorker.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "platform/WayOut.h"

// What a burn's thread and its worker share: the thread may outlive the worker.
struct DataBurnWorker::Run {
    QString address;
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    bool watched = false;         // a cancel's watch is under way
    QObject* context = nullptr;   // the worker's, cleared under the mutex before it goes
    std::function<void(const datadisc::BurnResult&)> endedCall; // owner's thread only
};

DataBurnWorker::DataBurnWorker(QObject* owner) : m_owner(owner), m_context(std::make_unique<QObject>()) {}

DataBurnWorker::~DataBurnWorker() { Stop(); }

bool DataBurnWorker::Start(const QString& address, const datadisc::ImageLayout& layout, int speedKBs,
                           std::function<void()> started, std::function<void(int)> progress,
                           std::function<void()> closing, std::function<void(const datadisc::BurnResult&)> ended)
{
    if (m_running.load())
        return false;
    if (m_thread.joinable())
        m_thread.join();
    const auto run = std::make_shared<Run>();
    run->address = address;
    run->endedCall = ended;
    run->context = m_context.get();
    m_run = run;
    m_running = true;
    // Sent under the run's lock, to the context it still names: the worker
    // clears it there before the context goes, a burn let go sends on.
    auto post = [run](std::function<void()> f) {
        std::lock_guard<std::mutex> lock(run->mutex);
        if (run->context)
            QMetaObject::invokeMethod(run->context, std::move(f), Qt::QueuedConnection);
    };
    std::atomic<bool>* running = &m_running;
    m_thread = std::thread([run, address, layout, speedKBs, started, progress, closing, ended, post, running] {
        datadisc::BurnEvents ev;
        ev.started = [post, started] { post(started); };
        ev.progress = [post, progress](int p) { post([progress, p] { progress(p); }); };
        ev.closing = [post, closing] { post(closing); };
        const datadisc::BurnResult r = datadisc::BurnImage(address, layout, speedKBs, run->cancel, ev);
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            run->ended = true;
        }
        run->cv.notify_all();
        // Dropped with the context when the worker let the burn go or went.
        post([running, ended, r] {
            running->store(false);
            ended(r);
        });
    });
    return true;
}

void DataBurnWorker::Cancel()
{
    const std::shared_ptr<Run> run = m_run;
    if (!run || !m_running.load())
        return;
    run->cancel = true;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        if (run->watched || run->ended)
            return;
        run->watched = true;
    }
    // A watch of its own tells a burn that has not stopped by the bound, as
    // a queued call: the way out, waiting for the window's job, delivers
    // those alone.
    std::thread([this, run] {
        std::unique_lock<std::mutex> lock(run->mutex);
        if (run->cv.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return run->ended; }) ||
            !run->context)
            return;
        QMetaObject::invokeMethod(
            run->context,
            [this, run] {
                if (run != m_run)
                    return;
                {
                    // Ended since the watch looked: its own end follows.
                    std::lock_guard<std::mutex> lock(run->mutex);
                    if (run->ended)
                        return;
                }
                const auto ended = run->endedCall;
                letGo();
                ended({datadisc::ErrCancelled, QStringLiteral("Canceled.")});
            },
            Qt::QueuedConnection);
    }).detach();
}

void DataBurnWorker::dropEvents()
{
    if (m_run) {
        std::lock_guard<std::mutex> lock(m_run->mutex);
        m_run->context = nullptr;
    }
    m_context = std::make_unique<QObject>();
}

void DataBurnWorker::letGo()
{
    drivework::MarkUnsettled(m_run->address);
    if (m_thread.joinable())
        m_thread.detach();
    // The stopped burn's end, should it ever come, goes with the events still queued.
    dropEvents();
    m_run.reset();
    m_running = false;
}

void DataBurnWorker::Stop()
{
    if (m_run) {
        m_run->cancel = true;
        std::unique_lock<std::mutex> lock(m_run->mutex);
        if (!m_run->cv.wait_for(lock, std::chrono::milliseconds(kLeftWorkWaitMs), [&] { return m_run->ended; })) {
            lock.unlock();
            letGo();
        }
    }
    if (m_thread.joinable())
        m_thread.join();
    // A stopped burn reports nothing.
    dropEvents();
    m_running = false;
}

namespace {

datadisc::DriveState unsettledState()
{
    datadisc::DriveState st;
    st.why = drivework::UnsettledText();
    return st;
}

drivework::Look<datadisc::DriveState> lookAt(const QString& address)
{
    return drivework::LookAt<datadisc::DriveState>(address, QStringLiteral("probe"),
                                                   [address] { return datadisc::ProbeDrive(address); });
}

} // namespace

datadisc::DriveState ProbeDriveOffThread(const QString& address)
{
    if (drivework::IsUnsettled(address))
        return unsettledState();
    const auto look = lookAt(address);
    if (drivework::WaitFor(look.task, drivework::AnswerBoundMs()))
        return *look.result;
    datadisc::DriveState silent;
    silent.why = platform::onWayOut() ? QStringLiteral("The drive had not answered when the program quit.")
                                      : drivework::NotAnsweringText();
    return silent;
}

void ProbeDriveLater(const QString& address, QObject* receiver, std::function<void(const datadisc::DriveState&)> done)
{
    if (drivework::IsUnsettled(address)) {
        QTimer::singleShot(0, receiver, [done = std::move(done)] { done(unsettledState()); });
        return;
    }
    const auto look = lookAt(address);
    drivework::WhenEnded(look.task, receiver, [result = look.result, done = std::move(done)] { done(*result); });
}

bool CheckDriveOffThread(const QString& address, bool blank, QString* why)
{
    const datadisc::DriveState st = ProbeDriveOffThread(address);
    *why = !st.ready ? st.why : (blank && !st.blank) ? QStringLiteral("The disc is not empty.") : QString();
    return st.ready && (!blank || st.blank);
}
