#pragma once
// The facts of an audio file (length, format, size, date, tags, bitrate), read
// by the one reader every window asks: the list loader, Add Files, the
// information and player panels, Item Properties, the tools and the settings. One opening per file:
// one open, one look at it, one read of its first bytes, one close; where the
// format's headers say all and agree with the file, no decoder is opened.
// It reads the file: callers keep it off the window's thread.
#include <QString>
#include <sys/stat.h>

#include "components/audio/AudioTags.h"

struct AudioFileFacts {
    int status = -1; // the audio reader's open result; 0 = read
    QString errorText; // why not, a sentence for the user
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    qint64 durationMs = 0;
    int bitrate = 0; // the audio's average, its tags left out, in kbit/s
    // The look at what the path names, when there was something to look at
    // (a folder or a pipe too): its kind, size and dates.
    bool statted = false;
    struct statx stat {};
    // The file's own tag texts, when asked for and read.
    bool tagsRead = false;
    kvaudio::TagTexts tags;
    bool ok() const { return status == 0; }
};

// The facts of the file at path; its tags too when withTags.
AudioFileFacts ReadAudioFileFacts(const QString& path, bool withTags);

// The average bitrate of audioBytes lasting durationMs, in kbit/s; 0 without a length.
int AudioBitrate(qint64 audioBytes, qint64 durationMs);
