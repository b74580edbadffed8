/*
 * Runs each facts read on a detached thread and hands the result back through a queued call. A
 * shared block with a mutex lets a finishing thread check whether the probe still exists.
 */
#include "components/audio/AudioFileProbe.h"

#include <mutex>
#include <thread>

// What a read thread and the probe both see; the probe may go first.
struct ProbeShared {
    std::mutex mutex;
    AudioFileProbe* owner = nullptr;
};

namespace {

// Enough for every row a user clicks through; the oldest half goes past it.
constexpr int kCacheLimit = 4096;

} // namespace

AudioFileProbe::AudioFileProbe(QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<ProbeShared>())
{
    m_shared->owner = this;
}

AudioFileProbe::~AudioFileProbe()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // This is done under the mutex, so a thread that finishes later finds no owner and drops its
    // result.
    m_shared->owner = nullptr;
}

bool AudioFileProbe::cached(const QString& path, AudioFileFacts* facts) const
{
    const auto it = m_cache.constFind(path);
    if (it == m_cache.constEnd())
        return false;
    if (facts)
        *facts = *it;
    return true;
}

void AudioFileProbe::request(const QString& path)
{
    // Empty paths are ignored, and a path already pending gets no second thread.
    if (path.isEmpty() || m_pending.contains(path))
        return;
    m_pending.insert(path);
    ++m_readsStarted;
    // The thread holds its own share of the block, which keeps the block alive after the probe is
    // gone.
    std::thread([shared = m_shared, path] {
        const AudioFileFacts facts = ReadAudioFileFacts(path, false);
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (AudioFileProbe* owner = shared->owner)
            QMetaObject::invokeMethod(
                owner, [owner, path, facts] { owner->answer(path, facts); }, Qt::QueuedConnection);
    }).detach();
}

void AudioFileProbe::answer(const QString& path, const AudioFileFacts& facts)
{
    m_pending.remove(path);
    if (m_cache.size() >= kCacheLimit)
        m_cache.clear();
    m_cache.insert(path, facts);
    emit factsRead(path, facts);
}
