/*
 * Drives one encoding job from PCM frames to a file at the target path. open takes a backend from
 * the output format's destination record and reserves a part file in the target's folder. When the
 * input rate or channel count differs from the backend's, open also sets up a resampler. write and
 * writeS16 pass frames through that resampler, or straight to the backend, and count the frames
 * that reach it. finish drains the resampler, closes the backend, runs the test hook and reads the
 * file back; only then can commit rename it over the target. Any failure stores a code and text
 * and deletes the temporary file.
 */
#include "components/audio/AudioEncoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "components/audio/AudioEncoderBackends.h"
#include "components/audio/AudioJobErrors.h"
#include "components/audio/Destinations.h"
#include "components/audio/FFmpegUtil.h"
#include "components/audio/OutputCheck.h"
#include "components/audio/PartFiles.h"
#include "components/audio/Resampler.h"

namespace kvaudio {

// State for one job, kept between open and commit or discard; code and text hold the last failure
// until the next open clears them.
struct AudioEncoder::Impl {
    std::unique_ptr<EncoderBackend> backend;
    QString target, temp;
    const char* readBackAs = "wav"; // the container written, to read it back as
    int64_t framesOut = 0;        // frames handed to the writer
    PartFile part;                // locked while temp may be written
    int inRate = 0, inChannels = 0;
    Resampler swr;
    // Scratch buffers kept across calls so each write reuses their storage: converted holds
    // resampler output in the backend's shape, fromS16 holds writeS16 input as floats.
    std::vector<float> converted, fromS16;
    bool finished = false, committed = false;
    int code = 0;
    QString text;

    ~Impl()
    {
        // The backend goes first so it lets go of the temporary file before removeTemp deletes it.
        backend.reset();
        removeTemp();
    }
    void removeTemp()
    {
        // Once committed, the temporary name has already become the target, so nothing is removed;
        // the part file is released in every case.
        if (!temp.isEmpty() && !committed)
            QFile::remove(temp);
        temp.clear();
        part.release();
    }
    // Returns false so every error path can end with return m.fail(...); the backend and temporary
    // file are dropped, and the job must be opened again.
    bool fail(int c, const QString& t)
    {
        code = c;
        text = t;
        backend.reset();
        removeTemp();
        return false;
    }
};

AudioEncoder::AudioEncoder() : d(std::make_unique<Impl>()) {}
AudioEncoder::~AudioEncoder() = default;

int AudioEncoder::outputRate() const { return d->backend ? d->backend->rate() : 0; }
int AudioEncoder::outputChannels() const { return d->backend ? d->backend->channels() : 0; }
QString AudioEncoder::temporaryPath() const { return d->temp; }
int AudioEncoder::errorCode() const { return d->code; }
QString AudioEncoder::errorText() const { return d->text; }

namespace {

// Function-local statics are built on first use, so the hook and its mutex exist whatever order
// static objects are initialised in.
std::mutex& hookMutex()
{
    static std::mutex m;
    return m;
}
std::function<void(const QString&)>& writtenHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

} // namespace

void setWrittenOutputHook(std::function<void(const QString&)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex());
    writtenHook() = std::move(hook);
}

bool AudioEncoder::open(const QString& target, const EncoderSettings& s, int inputRate, int inputChannels)
{
    Impl& m = *d;
    // A live backend, or a temporary path still waiting for commit or discard after finish, means
    // a job is in progress.
    if (m.backend || !m.temp.isEmpty())
        return m.fail(ErrBusy, QStringLiteral("The encoder is already in use."));
    // Flags and counters from the previous job are cleared only after the busy check.
    m.code = 0;
    m.text.clear();
    m.finished = m.committed = false;
    m.framesOut = 0;
    if (inputRate <= 0 || inputChannels <= 0)
        return m.fail(ErrSettings, QStringLiteral("The audio to encode has no valid format."));
    const Destination* dest = destinationByCode(s.outputFormat);
    if (!dest)
        return m.fail(ErrSettings, QStringLiteral("Unknown output format %1.").arg(s.outputFormat));
    m.readBackAs = dest->readBackAs;
    QString why;
    // On failure the destination's factory leaves its reason in why, which becomes the error text.
    m.backend = dest->makeEncoder(s, inputRate, inputChannels, &why);
    if (!m.backend)
        return m.fail(ErrSettings, why);

    // The temporary file, beside the target.
    const QFileInfo fi(target);
    if (target.isEmpty() || fi.fileName().isEmpty())
        return m.fail(ErrOutputPath, QStringLiteral("No output file is given."));
    if (fi.isDir())
        return m.fail(ErrOutputPath, QStringLiteral("The output '%1' is a folder.").arg(target));
    const QDir dir = fi.absoluteDir();
    if (!dir.exists())
        return m.fail(ErrOutputPath, QStringLiteral("The folder '%1' does not exist.").arg(QDir::toNativeSeparators(dir.path())));
    // The part file lives in the target's own folder so the rename in commit stays on one
    // filesystem.
    if (!m.part.create(dir.path()))
        return m.fail(ErrOutputPath, QStringLiteral("Cannot write in the folder '%1'.").arg(dir.path()));
    m.temp = m.part.path();
    m.target = fi.absoluteFilePath();
    QString err;
    if (!m.backend->open(m.temp, &err))
        return m.fail(ErrSettings, err);

    m.inRate = inputRate;
    m.inChannels = inputChannels;
    // The resampler is opened only when the shapes differ: 48000 Hz stereo into a 44100 Hz stereo
    // backend goes through it, while 44100 Hz stereo goes straight to the backend.
    if (inputRate != m.backend->rate() || inputChannels != m.backend->channels()) {
        AVChannelLayout in = defaultLayout(inputChannels), out = defaultLayout(m.backend->channels());
        const int r = m.swr.open(in, AV_SAMPLE_FMT_FLT, inputRate, out, AV_SAMPLE_FMT_FLT, m.backend->rate());
        // The layouts are only needed while opening, so they are freed whatever the result.
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (r < 0)
            return m.fail(ErrSettings, QStringLiteral("The audio cannot be converted to the output format."));
    }
    return true;
}

bool AudioEncoder::write(const float* interleaved, int frames)
{
    Impl& m = *d;
    // Writing after finish is an error, because the backend is already closed.
    if (!m.backend || m.finished)
        return m.fail(ErrWrite, QStringLiteral("The encoder is not open."));
    if (frames <= 0)
        return true;
    QString err;
    if (!m.swr.isOpen()) {
        if (!m.backend->write(interleaved, frames, &err))
            return m.fail(ErrWrite, err);
        m.framesOut += frames;
        return true;
    }
    // room(frames) gives the output capacity for this many input frames, so the buffer holds cap
    // frames of the backend's channel count.
    const int cap = m.swr.room(frames);
    m.converted.resize(size_t(cap) * m.backend->channels());
    const uint8_t* in = reinterpret_cast<const uint8_t*>(interleaved);
    const int got = m.swr.convert(reinterpret_cast<uint8_t*>(m.converted.data()), cap, &in, frames);
    if (got < 0)
        return m.fail(ErrWrite, QStringLiteral("The audio cannot be converted to the output format."));
    // got can be 0 while the resampler still holds input back; that is not an error.
    if (got > 0 && !m.backend->write(m.converted.data(), got, &err))
        return m.fail(ErrWrite, err);
    m.framesOut += got;
    return true;
}

bool AudioEncoder::writeS16(const int16_t* interleaved, int frames)
{
    if (frames <= 0)
        return true;
    // Samples are counted in the input's channels, since conversion happens in write: 1024 stereo
    // frames give 2048 floats.
    const size_t n = size_t(frames) * d->inChannels;
    d->fromS16.resize(n);
    for (size_t i = 0; i < n; ++i)
        d->fromS16[i] = interleaved[i] / 32768.0f;
    return write(d->fromS16.data(), frames);
}

bool AudioEncoder::finish()
{
    Impl& m = *d;
    if (!m.backend)
        return m.fail(ErrWrite, QStringLiteral("The encoder is not open."));
    if (m.finished)
        return true;
    QString err;
    if (m.swr.isOpen()) {
        // owed() is the output the resampler still holds; it is drained before closing so the end
        // of the audio is not lost.
        m.converted.resize(size_t(m.swr.owed()) * m.backend->channels());
        const int got = m.swr.drain(reinterpret_cast<uint8_t*>(m.converted.data()));
        m.swr.close();
        if (got < 0)
            return m.fail(ErrWrite, QStringLiteral("The audio cannot be converted to the output format."));
        if (got > 0 && !m.backend->write(m.converted.data(), got, &err))
            return m.fail(ErrWrite, err);
        m.framesOut += qMax(got, 0);
    }
    if (!m.backend->finish(&err))
        return m.fail(ErrWrite, err);
    // Dropping the backend closes the file before the hook and the read-back open it.
    m.backend.reset();
    const QString name = QFileInfo(m.target).fileName();
    // A file with no frames is an error even when the backend finished cleanly.
    if (m.framesOut == 0)
        return m.fail(ErrWrite, QStringLiteral("No audio reached the output file '%1'.").arg(name));
    // The hook is copied under the lock and called outside it, so a hook that calls
    // setWrittenOutputHook cannot deadlock.
    std::function<void(const QString&)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        hook = writtenHook();
    }
    if (hook)
        hook(m.temp);
    // A non-empty result is the reason the file did not decode as the container it was written in.
    const QString why = checkWrittenAudio(m.temp, m.readBackAs);
    if (!why.isEmpty())
        return m.fail(ErrWrite, QStringLiteral("The output file '%1' cannot be read back: %2.").arg(name, why));
    m.finished = true;
    return true;
}

bool AudioEncoder::commit()
{
    Impl& m = *d;
    // commit needs a successful finish and a temporary file that has not been discarded.
    if (!m.finished || m.temp.isEmpty())
        return m.fail(ErrWrite, QStringLiteral("There is no finished output to keep."));
    const QByteArray temp = QFile::encodeName(m.temp), target = QFile::encodeName(m.target);
    // The new file takes the old one's permissions, reaches the disk before
    // it replaces the old one, and the rename itself is made durable: a
    // crash leaves either file whole, never an empty one.
    struct stat old;
    // Masking with 07777 copies the permission, setuid, setgid and sticky bits; with no existing
    // target, the temporary file keeps its own mode.
    if (::stat(target.constData(), &old) == 0)
        ::chmod(temp.constData(), old.st_mode & 07777);
    const int fd = ::open(temp.constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced || ::rename(temp.constData(), target.constData()) != 0)
        return m.fail(ErrWrite, QStringLiteral("The output file '%1' cannot be written.").arg(QFileInfo(m.target).fileName()));
    // The folder is synced so the rename itself survives a crash; by now the rename has happened,
    // so a failure here is ignored.
    const int dirFd = ::open(QFile::encodeName(QFileInfo(m.target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    // committed keeps removeTemp from deleting anything later.
    m.committed = true;
    m.temp.clear();
    m.part.release();
    return true;
}

// Works in any state; afterwards backend and temp are empty, so open can start a new job.
void AudioEncoder::discard()
{
    d->backend.reset();
    d->removeTemp();
    d->finished = false;
}

} // namespace kvaudio
