#include "components/disc/DataBurnWorker.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/WayOut.h"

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
    m_cancel = false;
    m_running = true;
    QPointer<QObject> ctx = m_context.get();
    auto post = [ctx](std::function<void()> f) {
        if (ctx)
            QMetaObject::invokeMethod(ctx.data(), std::move(f), Qt::QueuedConnection);
    };
    m_thread = std::thread([this, address, layout, speedKBs, started, progress, closing, ended, post] {
        datadisc::BurnEvents ev;
        ev.started = [post, started] { post(started); };
        ev.progress = [post, progress](int p) { post([progress, p] { progress(p); }); };
        ev.closing = [post, closing] { post(closing); };
        const datadisc::BurnResult r = datadisc::BurnImage(address, layout, speedKBs, m_cancel, ev);
        std::atomic<bool>* running = &m_running;
        post([running, ended, r] {
            running->store(false);
            ended(r);
        });
    });
    return true;
}

void DataBurnWorker::Cancel() { m_cancel = true; }

void DataBurnWorker::Stop()
{
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
    // Drop the events still queued: a stopped burn reports nothing.
    m_context = std::make_unique<QObject>();
    m_running = false;
}

namespace {
// The way out waits for the work it leaves at most kLeftWorkWaitMs in all,
// counted from the first wait: several calls in a row on the way out (a
// window's load that looks at a drive that stopped answering again and
// again) share it.
std::optional<std::chrono::steady_clock::time_point> g_leftUntil;
} // namespace

bool RunOffThread(std::function<void()> work, bool userInput, const std::function<void()>& left)
{
    if (!platform::onWayOut())
        g_leftUntil.reset();
    // What the work and the caller share: the work may outlive the call.
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        QEventLoop* loop = nullptr; // cleared under the mutex before the loop goes
    };
    const auto shared = std::make_shared<Shared>();
    QEventLoop loop;
    shared->loop = &loop;
    std::thread([shared, work = std::move(work)]() mutable {
        work();
        work = nullptr;
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->done = true;
        if (shared->loop)
            QMetaObject::invokeMethod(shared->loop, "quit", Qt::QueuedConnection);
        shared->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->done) {
        lock.unlock();
        loop.exec(userInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
        lock.lock();
    }
    shared->loop = nullptr;
    if (shared->done)
        return true;
    lock.unlock();
    if (left)
        left();
    if (!g_leftUntil)
        g_leftUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLeftWorkWaitMs);
    lock.lock();
    return shared->cv.wait_until(lock, *g_leftUntil, [&] { return shared->done; });
}

datadisc::DriveState ProbeDriveOffThread(const QString& address)
{
    const auto result = std::make_shared<datadisc::DriveState>();
    if (RunOffThread([result, address] { *result = datadisc::ProbeDrive(address); }))
        return *result;
    datadisc::DriveState left;
    left.why = QStringLiteral("The drive had not answered when the program quit.");
    return left;
}

bool CheckDriveOffThread(const QString& address, bool blank, QString* why)
{
    const datadisc::DriveState st = ProbeDriveOffThread(address);
    *why = !st.ready ? st.why : (blank && !st.blank) ? QStringLiteral("The disc is not empty.") : QString();
    return st.ready && (!blank || st.blank);
}
