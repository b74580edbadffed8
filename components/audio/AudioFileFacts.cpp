/*
 * Reads a file's facts through one AudioSource per thread, opened for facts only, and derives the
 * average bitrate from them. The source is closed on every return.
 */
#include "components/audio/AudioFileFacts.h"

#include <cmath>

#include "components/audio/AudioSource.h"

int AudioBitrate(qint64 audioBytes, qint64 durationMs)
{
    // Bytes × 8 per millisecond gives kbit/s. For example, 4,000,000 bytes over 250,000 ms give
    // 128.
    return durationMs > 0 ? int(std::lround(double(audioBytes) * 8.0 / double(durationMs))) : 0;
}

AudioFileFacts ReadAudioFileFacts(const QString& path, bool withTags)
{
    AudioFileFacts facts;
    // Kept by the thread: the room it read the last file into serves the next.
    thread_local kvaudio::AudioSource source;
    // Closes the source on each return path, leaving the thread's source ready for the next file.
    struct Closer {
        kvaudio::AudioSource& source;
        ~Closer() { source.close(); }
    } closer{source};
    kvaudio::SourceFileFacts seen;
    facts.status = source.openFacts(path, &facts.errorText, &seen);
    facts.statted = seen.statted;
    facts.stat = seen.stat;
    if (!facts.ok())
        return facts;
    const kvaudio::SourceInfo& info = source.info();
    facts.sampleRate = info.sampleRate;
    facts.channels = info.channels;
    facts.bitsPerSample = info.bitsPerSample;
    facts.durationMs = info.durationMs;
    facts.bitrate = AudioBitrate(info.audioBytes, info.durationMs);
    if (withTags)
        facts.tagsRead = source.readOpenTags(&facts.tags);
    return facts;
}
