#pragma once
// What a job asks the encoder (AudioEncoder.h) to write: the destination and
// its format settings. Apart from the encoder so that the table of
// destinations (Destinations.h), which the encoder reads, reads it too.
#include <QString>

#include "components/audio/AudioFormatRecords.h"
#include "components/audio/AudioTags.h"

namespace kvaudio {

struct EncoderSettings {
    int outputFormat = 1; // a destination code (Destinations.h)
    WAVSettings wav{44100, 2, 16};
    QString acmTag = QStringLiteral("PCM");
    QString acmFormat = QStringLiteral("44100 Hz, 16 bit, Stereo");
    MP3Settings mp3 = defaultMp3();
    WMASettings wma{};
    OGGSettings ogg{0, 0, 50};
    int apeLevel = 0;
    TagTexts tags;

    static MP3Settings defaultMp3()
    {
        MP3Settings m;
        m.Bitrate = 128;
        m.ABRBitrate = 128;
        m.Mode = 1;
        m.SampleRate = 44100;
        m.Quality = 5;
        m.VBRQuality = 5;
        m.MinBitrate = 9;
        m.MaxBitrate = 11;
        return m;
    }
};

} // namespace kvaudio
