#include "components/disc/DiscCopyJob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <mutex>
#include <optional>
#include <thread>

#include "components/audio/AudioFormatRecords.h"
#include "components/audio/Destinations.h"
#include "components/disc/DriveWork.h"
#include "components/disc/cAudioBurner.h"
#include "components/disc/cAudioCDRipper.h"

namespace {

// A file that cannot be deleted is skipped.
void emptyFolder(const QString& folder)
{
    if (folder.isEmpty())
        return;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(dir.filePath(name));
}

} // namespace

// A file read as a track on a thread of its own. The job lets a read go by
// clearing `job`; the read then reports to nobody, however long it takes.
struct DiscCopyJob::PendingRead {
    std::mutex mutex;
    DiscCopyJob* job = nullptr;
};

DiscCopyJob::DiscCopyJob(cAudioCDRipper* ripper, cAudioBurner* burner, const QString& tempFolder, QObject* parent)
    : QObject(parent), m_ripper(ripper), m_burner(burner), m_folder(tempFolder)
{
    connect(m_ripper, &cAudioCDRipper::JobProgress, this, [this](int percent) {
        if (m_step == Step::Ripping)
            emit TrackProgress(m_track, percent);
    });
    connect(m_ripper, &cAudioCDRipper::JobDone, this, [this] { onRipDone(); });
    connect(m_ripper, &cAudioCDRipper::JobError, this,
            [this](int code, const QString& text) { onRipError(code, text); });
    connect(m_ripper, &cAudioCDRipper::JobAborted, this, [this] { onRipAborted(); });
    // Raised before the burn call returns: the result then says why.
    connect(m_burner, &cAudioBurner::BurnError, this, [this](int code, const QString& text) {
        if (m_step != Step::Writing)
            return;
        m_burnErrorCode = code;
        m_burnErrorText = text;
    });
}

DiscCopyJob::~DiscCopyJob()
{
    dropPendingRead();
}

bool DiscCopyJob::Start(const Request& request)
{
    if (Running())
        return false;
    ++m_run;
    m_request = request;
    m_abort = false;
    m_track = 1;
    m_trackOutput.clear();
    m_ripped.clear();
    m_stopCode = 0;
    m_stopText.clear();
    m_burnList.clear();
    m_nextAdd = 0;
    m_result = Result{};
    QDir().mkpath(m_folder);
    // Nothing ripped for an earlier copy (another disc's tracks, kept after a
    // stop or an abort) reaches this one.
    emptyFolder(m_folder);
    // What a disc holds, as the burner writes it.
    m_ripper->setOutputFormat(kvaudio::DestWav);
    WAVSettings wav;
    wav.SampleRate = 44100;
    wav.Channels = 2;
    wav.BitsPerSample = 16;
    m_ripper->SetWAVSettings(wav);
    m_ripper->setRipDevice(request.device);
    m_step = Step::Ripping;
    post([this] { ripNext(); });
    return true;
}

void DiscCopyJob::Abort()
{
    if (!Running() || m_abort)
        return;
    m_abort = true;
    switch (m_step) {
    case Step::Ripping:
        // Its JobAborted ends the copy; a track that ended first, the step after it.
        m_ripper->AbortJob();
        break;
    case Step::AddingTracks:
        dropPendingRead();
        post([this] {
            if (m_step == Step::AddingTracks)
                finish(Result::Aborted);
        });
        break;
    case Step::Writing:
        m_burner->AbortJob();
        break;
    case Step::AskingForDisc: // the copy ends once the question is answered
    case Step::Idle:
        break;
    }
}

void DiscCopyJob::DiscardTracks()
{
    if (!Running() && !m_result.tracksKept)
        emptyFolder(m_folder);
}

void DiscCopyJob::post(std::function<void()> step)
{
    QPointer<DiscCopyJob> self(this);
    auto due = [self, run = m_run, step = std::move(step)] {
        if (self && self->m_run == run)
            step();
    };
    if (postStep)
        postStep(std::move(due));
    else
        QTimer::singleShot(0, this, std::move(due));
}

// ---------------------------------------------------------------------------
// The rip

void DiscCopyJob::ripNext()
{
    if (m_step != Step::Ripping)
        return;
    if (m_abort) {
        finish(Result::Aborted);
        return;
    }
    if (!m_stopText.isEmpty()) {
        finish(Result::SourceLost, m_stopCode, m_stopText);
        return;
    }
    if (m_track > m_request.tracks) {
        burn();
        return;
    }
    m_trackOutput = m_folder + QString::number(m_track) + QStringLiteral(".wav");
    QPointer<DiscCopyJob> self(this);
    emit TrackStarted(m_track);
    if (!self || m_step != Step::Ripping)
        return;
    m_ripper->setRipTrack(m_track);
    m_ripper->setOutputFile(m_trackOutput);
    m_ripper->StartRip();
}

void DiscCopyJob::onRipDone()
{
    if (m_step != Step::Ripping)
        return;
    // Only a track this copy read whole is burned.
    m_ripped << m_trackOutput;
    const int track = m_track++;
    QPointer<DiscCopyJob> self(this);
    emit TrackDone(track);
    if (self)
        post([this] { ripNext(); });
}

void DiscCopyJob::onRipError(int code, const QString& text)
{
    if (m_step != Step::Ripping)
        return;
    // The disc went or another came: the tracks left are not the listed
    // disc's, and a copy of part of it is no copy.
    if (code == cAudioCDRipper::ErrDiscChanged || code == cAudioCDRipper::ErrNoDisc) {
        m_stopCode = code;
        m_stopText = text;
    }
    const int track = m_track++;
    QPointer<DiscCopyJob> self(this);
    emit TrackFailed(track, code, text);
    if (self)
        post([this] { ripNext(); });
}

void DiscCopyJob::onRipAborted()
{
    if (m_step == Step::Ripping)
        finish(Result::Aborted);
}

// ---------------------------------------------------------------------------
// The burn

void DiscCopyJob::burn()
{
    m_burnList.clear();
    for (const QString& path : m_ripped) {
        const QFileInfo fi(path);
        if (fi.isFile() && fi.size() > 0)
            m_burnList << path;
    }
    m_step = Step::AskingForDisc;
    QPointer<DiscCopyJob> self(this);
    emit RipEnded(m_burnList);
    if (!self || m_step != Step::AskingForDisc)
        return;
    for (;;) {
        m_ripper->ReleaseComponent();
        if (m_abort) {
            finish(Result::Aborted);
            return;
        }
        const QString state = m_burner->DiscState(m_request.writer);
        if (state.isEmpty())
            break;
        // No disc put in makes a writer that does not answer, or whose burn was let go, take one.
        if (state == drivework::NotAnsweringText() || state == drivework::UnsettledText()) {
            finish(Result::BurnFailed, cAudioBurner::ErrNotBlank, state);
            return;
        }
        m_burner->EjectTray(m_request.writer);
        const bool putIn = askForBlankDisc && askForBlankDisc(m_request.writer);
        if (!self || m_step != Step::AskingForDisc)
            return;
        if (!putIn) {
            finish(Result::Aborted);
            return;
        }
    }
    m_burner->ResetBurner();
    m_step = Step::AddingTracks;
    m_nextAdd = 0;
    addNextTrack();
}

// Each file is opened and its first block decoded off the owner's thread: a
// file on a stalled mount never holds the window that shows the copy.
void DiscCopyJob::addNextTrack()
{
    if (m_step != Step::AddingTracks)
        return;
    if (m_nextAdd >= m_burnList.size()) {
        write();
        return;
    }
    auto read = std::make_shared<PendingRead>();
    read->job = this;
    m_read = read;
    std::thread([read, path = m_burnList[m_nextAdd]] {
        const std::optional<qint64> sectors = cAudioBurner::ReadTrack(path);
        const std::lock_guard<std::mutex> lock(read->mutex);
        if (DiscCopyJob* job = read->job)
            QMetaObject::invokeMethod(
                job, [job, read, readable = sectors.has_value(), n = sectors.value_or(0)] { job->onTrackRead(read, readable, n); },
                Qt::QueuedConnection);
    }).detach();
}

void DiscCopyJob::onTrackRead(const std::shared_ptr<PendingRead>& read, bool readable, qint64 sectors)
{
    if (read != m_read)
        return; // let go
    m_read.reset();
    post([this, readable, sectors] {
        if (m_step != Step::AddingTracks || m_abort)
            return;
        const QString path = m_burnList[m_nextAdd++];
        if (!readable || !m_burner->AddReadTrack(path, sectors)) {
            QPointer<DiscCopyJob> self(this);
            emit TrackRefused(path);
            // An Abort asked meanwhile has its end posted already.
            if (!self || m_step != Step::AddingTracks || m_abort)
                return;
        }
        addNextTrack();
    });
}

void DiscCopyJob::write()
{
    m_step = Step::Writing;
    const int tracks = m_burner->TrackCount();
    if (tracks < 1) {
        finish(Result::NothingToBurn);
        return;
    }
    QPointer<DiscCopyJob> self(this);
    emit BurnStarting(tracks);
    if (!self || m_step != Step::Writing)
        return;
    // Asked before the burner burns: there is no burn yet to stop.
    if (m_abort) {
        finish(Result::Aborted);
        return;
    }
    m_burnErrorCode = 0;
    m_burnErrorText.clear();
    m_burner->BurnOption = false;
    const long result = m_burner->BurnToDrive(m_request.writer, m_request.speed);
    if (!self || m_step != Step::Writing)
        return;
    m_burner->ResetBurner();
    m_burner->ReleaseComponent();
    if (result == cAudioBurner::ResultDone) {
        m_burner->EjectTray(m_request.writer);
        emptyFolder(m_folder);
        finish(Result::Done);
    } else if (result == cAudioBurner::ResultAborted) {
        finish(Result::Aborted);
    } else {
        finish(Result::BurnFailed, m_burnErrorCode, m_burnErrorText);
    }
}

void DiscCopyJob::dropPendingRead()
{
    if (!m_read)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_read->mutex);
        m_read->job = nullptr;
    }
    m_read.reset();
}

void DiscCopyJob::finish(Result::Outcome outcome, int code, const QString& text)
{
    if (m_step == Step::Idle)
        return;
    dropPendingRead();
    Result r;
    r.outcome = outcome;
    r.atBurn = m_step != Step::Ripping;
    // Said only where the rip left files for the burn: a rip that read no
    // track keeps none.
    r.tracksKept = r.atBurn && outcome != Result::Done && !m_burnList.isEmpty();
    r.code = code;
    r.text = text;
    if (r.atBurn)
        m_burner->ResetBurner();
    m_result = r;
    m_step = Step::Idle;
    emit Ended(r);
}
