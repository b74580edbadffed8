#include "components/audio/AudioFileFacts.h"

#include <cmath>

#include "components/audio/AudioSource.h"

AudioFileFacts ReadAudioFileFacts(const QString& path, bool withTags)
{
    AudioFileFacts facts;
    // Kept by the thread: the room it read the last file into serves the next.
    thread_local kvaudio::AudioSource source;
    struct Closer {
        kvaudio::AudioSource& source;
        ~Closer() { source.close(); }
    } closer{source};
    kvaudio::SourceFileFacts seen;
    facts.status = source.openFacts(path, nullptr, &seen);
    facts.statted = seen.statted;
    facts.stat = seen.stat;
    if (!facts.ok())
        return facts;
    const kvaudio::SourceInfo& info = source.info();
    facts.sampleRate = info.sampleRate;
    facts.channels = info.channels;
    facts.bitsPerSample = info.bitsPerSample;
    facts.durationMs = info.durationMs;
    if (info.durationMs > 0)
        facts.bitrate = int(std::lround(double(info.audioBytes) * 8.0 / double(info.durationMs)));
    if (withTags)
        facts.tagsRead = source.readOpenTags(&facts.tags);
    return facts;
}
