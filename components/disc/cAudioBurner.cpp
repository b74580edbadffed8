#include "components/disc/cAudioBurner.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "components/disc/CdWriters.h"
#include "components/disc/DriveWork.h"

namespace {

// How long a burn told to stop (Abort, the way out) may take to see it
// before it is let go: one stuck in a read of a source or a write of an
// image on a share that stopped answering never does.
constexpr auto kStopWait = std::chrono::seconds(5);

} // namespace

cAudioBurner::cAudioBurner(QObject* parent) : QObject(parent), m_writers(cdwrite::enumerateWriters()) {}

cAudioBurner::~cAudioBurner() = default;

const cdwrite::Writer* cAudioBurner::writerFor(const QString& drive) const
{
    const QString letter = drive.left(1).toUpper();
    if (letter.isEmpty())
        return nullptr;
    for (const cdwrite::Writer& w : m_writers)
        if (w.name.left(1) == letter)
            return &w;
    return nullptr;
}

int cAudioBurner::DriveCount() const
{
    return int(m_writers.size());
}

QString cAudioBurner::DriveName(int index) const
{
    if (index < 1 || index > DriveCount())
        return {};
    return m_writers[size_t(index - 1)].name;
}

// A real drive is grabbed to be looked at, which takes time: the questions a
// window asks together about one drive share one look (a disc is not
// changed by hand within a second). An image is looked at every time.
const cdwrite::DiscStatus& cAudioBurner::statusOf(const cdwrite::Writer& w)
{
    // A burn let go may still hold the drive: nothing asks it anything.
    if (drivework::IsUnsettled(w.source)) {
        m_status = std::make_unique<cdwrite::DiscStatus>();
        m_status->state = drivework::UnsettledText();
        m_statusOf.clear();
        return *m_status;
    }
    if (!m_status || m_statusOf != w.name || w.kind != cdwrite::Writer::Drive || !m_statusAge.isValid()
        || m_statusAge.elapsed() > 1000) {
        // On the writer's own thread: a drive, or a share holding an image,
        // that stops answering holds the window no longer than the bound.
        const auto look = drivework::LookAt<cdwrite::DiscStatus>(w.source, QStringLiteral("inspect"),
                                                                 [w] { return cdwrite::inspect(w); });
        if (drivework::WaitFor(look.task, drivework::AnswerBoundMs())) {
            m_status = std::make_unique<cdwrite::DiscStatus>(*look.result);
        } else {
            m_status = std::make_unique<cdwrite::DiscStatus>();
            m_status->state = drivework::NotAnsweringText();
        }
        m_statusOf = w.name;
        m_statusAge.start();
    }
    return *m_status;
}

void cAudioBurner::forgetStatus()
{
    m_status.reset();
}

int cAudioBurner::SpeedCount(const QString& drive)
{
    m_speeds.clear();
    if (const cdwrite::Writer* w = writerFor(drive))
        m_speeds = statusOf(*w).speeds;
    return int(m_speeds.size());
}

int cAudioBurner::SpeedKBs(int index) const
{
    if (index < 1 || index > int(m_speeds.size()))
        return 0;
    return m_speeds[size_t(index - 1)];
}

qint64 cAudioBurner::DiscSize(const QString& drive)
{
    const cdwrite::Writer* w = writerFor(drive);
    return w ? statusOf(*w).sectors * kSectorBytes : 0;
}

qint64 cAudioBurner::DiscCapacity(const QString& drive)
{
    const cdwrite::Writer* w = writerFor(drive);
    return w ? statusOf(*w).sectors / cdwrite::kSectorsPerSecond * kCapacityPerSecond : 0;
}

QString cAudioBurner::DiscState(const QString& drive)
{
    const cdwrite::Writer* w = writerFor(drive);
    if (!w)
        return QStringLiteral("No such drive.");
    return statusOf(*w).state;
}

QString cAudioBurner::DriveFolder(const QString& drive) const
{
    const cdwrite::Writer* w = writerFor(drive);
    if (!w || w->kind != cdwrite::Writer::Image)
        return {};
    return QFileInfo(w->source).absolutePath() + QLatin1Char('/');
}

bool cAudioBurner::AddTrack(const QString& path)
{
    if (m_burning)
        return false;
    const std::optional<qint64> sectors = ReadTrack(path);
    return sectors && AddReadTrack(path, *sectors);
}

std::optional<qint64> cAudioBurner::ReadTrack(const QString& path)
{
    qint64 sectors = 0;
    if (!cdwrite::probeItem(path, &sectors))
        return std::nullopt;
    return sectors;
}

bool cAudioBurner::AddReadTrack(const QString& path, qint64 estimatedSectors)
{
    if (m_burning)
        return false;
    m_tracks.push_back(TrackEntry{path, estimatedSectors});
    return true;
}

int cAudioBurner::TrackCount() const
{
    return int(m_tracks.size());
}

long cAudioBurner::BurnToDrive(const QString& drive, long speed)
{
    if (m_burning)
        return ResultBusy;
    auto raise = [this](int code, const QString& text) {
        emit BurnError(code, text);
        return long(ResultError);
    };
    const cdwrite::Writer* w = writerFor(drive);
    if (!w)
        return raise(ErrNoDrive, QStringLiteral("There is no writer '%1'.").arg(drive.left(1)));
    if (m_tracks.empty())
        return raise(ErrNoTracks, QStringLiteral("Nothing to burn."));
    forgetStatus();
    const cdwrite::DiscStatus status = statusOf(*w);
    if (!status.state.isEmpty())
        return raise(ErrNotBlank, status.state);
    // Refused before anything is written, on the lengths the files declare;
    // the writer checks again on the decoded audio.
    qint64 estimate = 0;
    for (const TrackEntry& t : m_tracks)
        estimate += t.estimatedSectors;
    if (estimate > status.sectors)
        return raise(ErrTooBig, TooBigText());

    cdwrite::Request rq;
    rq.writer = *w;
    for (const TrackEntry& t : m_tracks)
        rq.files << t.path;
    rq.speedKBs = speed <= 0 || speed >= 65535 ? 0 : int(speed);
    rq.capacitySectors = status.sectors;

    m_burning = true;
    auto abort = std::make_shared<std::atomic<bool>>(false);
    m_abort = abort;
    m_abortAsked.invalidate();
    QPointer<cAudioBurner> self(this);
    QEventLoop loop;
    // What the burn's thread and this call share: the thread may outlive the
    // call when it is let go.
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        cdwrite::Request rq;
        cdwrite::Outcome outcome;
        bool ended = false;
        int pending = 0;            // events posted, not yet delivered
        bool unpaced = false;       // nobody delivers events any more: posts neither wait nor go
        bool dropped = false;       // events still queued are dropped on arrival
        QEventLoop* loop = nullptr; // cleared under m before the loop goes
    };
    auto shared = std::make_shared<Shared>();
    shared->rq = std::move(rq);
    // The worker stays at most a few events ahead of the window, so the
    // progress shown is the burn's own and an abort lands where it was asked.
    auto post = [self, shared](const cdwrite::Event& e) {
        {
            std::unique_lock<std::mutex> lock(shared->m);
            shared->cv.wait_for(lock, std::chrono::seconds(1),
                                [&] { return shared->pending < 4 || shared->unpaced; });
            if (shared->unpaced)
                return;
            ++shared->pending;
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, shared, e] {
                bool dropped = false;
                {
                    std::lock_guard<std::mutex> lock(shared->m);
                    --shared->pending;
                    dropped = shared->dropped;
                }
                shared->cv.notify_all();
                if (!self || dropped)
                    return;
                switch (e.type) {
                case cdwrite::Event::TrackProgress:
                    emit self->TrackProgress(e.a, e.b);
                    break;
                case cdwrite::Event::CurrentProgress:
                    emit self->CurrentProgress(e.a, 0);
                    break;
                case cdwrite::Event::ClosingSession:
                    emit self->ClosingSession();
                    break;
                case cdwrite::Event::ClosingTrack:
                    emit self->ClosingTrack(e.b);
                    break;
                case cdwrite::Event::CachingTrack:
                    emit self->CachingTrack();
                    break;
                case cdwrite::Event::WritingTrack:
                    emit self->WritingTrack();
                    break;
                }
            },
            Qt::QueuedConnection);
    };
    shared->loop = &loop;
    m_burnLoop = &loop;
    std::thread worker([shared, abort, post] {
        cdwrite::Outcome outcome = cdwrite::burn(shared->rq, *abort, post);
        std::lock_guard<std::mutex> lock(shared->m);
        shared->outcome = std::move(outcome);
        shared->ended = true;
        shared->cv.notify_all();
        // Queued behind every event the burn posted, so they all arrive first.
        if (shared->loop)
            QMetaObject::invokeMethod(shared->loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    // Read while the burner is known to be there: the way out may delete it under the loop.
    const qint64 abortAskedMs = self && m_abortAsked.isValid() ? m_abortAsked.elapsed() : -1;
    bool ended = false;
    cdwrite::Outcome outcome;
    {
        std::unique_lock<std::mutex> lock(shared->m);
        shared->loop = nullptr;
        if (!shared->ended) {
            // The loop was left before the burn ended: the way out, where no
            // loop delivers the burn's events any more, or an Abort the burn
            // did not see in time. The burn stops as by its Abort, and one
            // that does not stop soon is let go.
            *abort = true;
            shared->unpaced = true;
            shared->cv.notify_all();
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kStopWait);
            if (abortAskedMs >= 0)
                wait = std::max(std::chrono::milliseconds(0), wait - std::chrono::milliseconds(abortAskedMs));
            shared->cv.wait_for(lock, wait, [&] { return shared->ended; });
        }
        shared->dropped = true;
        ended = shared->ended;
        if (ended)
            outcome = shared->outcome;
    }
    if (ended) {
        worker.join();
    } else {
        worker.detach();
        drivework::MarkUnsettled(shared->rq.writer.source);
        outcome = cdwrite::Outcome{cdwrite::Outcome::Aborted, 0, QString()};
    }
    if (!self)
        return ResultAborted;
    m_abort.reset();
    m_burning = false;
    forgetStatus();

    if (outcome.kind == cdwrite::Outcome::Aborted)
        return ResultAborted;
    if (outcome.kind == cdwrite::Outcome::Error)
        return raise(outcome.code, outcome.text);
    emit BurnFinished();
    return ResultDone;
}

void cAudioBurner::ResetBurner()
{
    if (!m_burning)
        m_tracks.clear();
}

void cAudioBurner::AbortJob()
{
    if (m_abort)
        *m_abort = true;
    // A burn that has not seen it by the bound is let go.
    if (m_burning && m_burnLoop && !m_abortAsked.isValid()) {
        m_abortAsked.start();
        QTimer::singleShot(kStopWait, m_burnLoop.data(), [loop = m_burnLoop] {
            if (loop)
                loop->quit();
        });
    }
}

void cAudioBurner::EjectTray(const QString& drive)
{
    if (m_burning)
        return;
    forgetStatus();
    if (const cdwrite::Writer* w = writerFor(drive); w && !drivework::IsUnsettled(w->source))
        drivework::Queue(w->source, [writer = *w] { cdwrite::eject(writer); });
}

void cAudioBurner::CloseTray(const QString& drive)
{
    if (m_burning)
        return;
    forgetStatus();
    if (const cdwrite::Writer* w = writerFor(drive); w && !drivework::IsUnsettled(w->source))
        drivework::Queue(w->source, [writer = *w] { cdwrite::closeTray(writer); });
}

void cAudioBurner::ReleaseComponent()
{
    // Drives are held only while a call uses them; a running burn is stopped.
    AbortJob();
}
