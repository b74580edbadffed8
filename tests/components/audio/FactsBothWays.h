#pragma once
// Reads a file's facts both ways, from its headers where they can be
// trusted (AudioSource::openFacts) and through a full opening, and checks
// that they are the same: status, rate, channels, bits, length to the
// millisecond and tags.
#include <QStringList>
#include <gtest/gtest.h>

#include "components/audio/AudioSource.h"

namespace facts {

struct Seen {
    int status = -1;
    kvaudio::SourceInfo info;
    kvaudio::TagTexts tags;
    bool tagsRead = false;
    bool fromHeaders = false; // the facts came without a decoder
};

inline Seen read(const QString& path, bool factsOnly)
{
    kvaudio::AudioSource s;
    Seen seen;
    seen.status = factsOnly ? s.openFacts(path) : s.open(path);
    if (seen.status != kvaudio::SourceOk)
        return seen;
    seen.info = s.info();
    seen.fromHeaders = !s.isOpen();
    seen.tagsRead = s.readOpenTags(&seen.tags);
    return seen;
}

inline std::string tagsText(const kvaudio::TagTexts& t)
{
    return QStringList{t.album, t.artist, t.comment, t.genre, t.title, t.track, t.year}.join('|').toStdString();
}

// Checks each file; returns how many were read from their headers.
inline int compareBothWays(const QStringList& files)
{
    int fromHeaders = 0;
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        const Seen fast = read(f, true);
        const Seen full = read(f, false);
        EXPECT_EQ(fast.status, full.status);
        if (fast.status != kvaudio::SourceOk || full.status != kvaudio::SourceOk)
            continue;
        fromHeaders += fast.fromHeaders;
        EXPECT_EQ(fast.info.sampleRate, full.info.sampleRate);
        EXPECT_EQ(fast.info.channels, full.info.channels);
        EXPECT_EQ(fast.info.bitsPerSample, full.info.bitsPerSample);
        EXPECT_EQ(fast.info.durationMs, full.info.durationMs);
        EXPECT_EQ(fast.tagsRead, full.tagsRead);
        EXPECT_EQ(tagsText(fast.tags), tagsText(full.tags));
    }
    return fromHeaders;
}

} // namespace facts
