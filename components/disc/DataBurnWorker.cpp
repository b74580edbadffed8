#include "components/disc/DataBurnWorker.h"

#include <QMetaObject>
#include <QPointer>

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

drivework::Look<datadisc::DriveState> lookAt(const QString& address)
{
    return drivework::LookAt<datadisc::DriveState>(address, QStringLiteral("probe"),
                                                   [address] { return datadisc::ProbeDrive(address); });
}

} // namespace

datadisc::DriveState ProbeDriveOffThread(const QString& address)
{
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
    const auto look = lookAt(address);
    drivework::WhenEnded(look.task, receiver, [result = look.result, done = std::move(done)] { done(*result); });
}

bool CheckDriveOffThread(const QString& address, bool blank, QString* why)
{
    const datadisc::DriveState st = ProbeDriveOffThread(address);
    *why = !st.ready ? st.why : (blank && !st.blank) ? QStringLiteral("The disc is not empty.") : QString();
    return st.ready && (!blank || st.blank);
}
