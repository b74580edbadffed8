#pragma once
// The calls a tool window makes on its audio component before work starts:
// the output format with that format's encoder settings, and the tag texts
// of each unit. Every audio component that writes a destination (converter,
// joiner, CD ripper) takes the same calls.
#include <QString>

#include "components/audio/AudioFormatRecords.h"

class AudioJobTarget {
public:
    virtual ~AudioJobTarget() = default;

    // A destination code (components/audio/Destinations.h).
    virtual void setOutputFormat(int code) = 0;
    virtual void SetWAVSettings(const WAVSettings& s) = 0;
    virtual void SetACMFormat(const QString& formatTag, const QString& format) = 0;
    virtual void SetMP3Settings(const MP3Settings& s) = 0;
    virtual void SetWMASettings(const WMASettings& s) = 0;
    virtual void SetOGGSettings(const OGGSettings& s) = 0;
    virtual void SetAPESettings(int level) = 0;

    virtual void setTagAlbum(const QString& s) = 0;
    virtual void setTagArtist(const QString& s) = 0;
    virtual void setTagComment(const QString& s) = 0;
    virtual void setTagGenre(const QString& s) = 0;
    virtual void setTagTitle(const QString& s) = 0;
    virtual void setTagTrack(const QString& s) = 0;
    virtual void setTagYear(const QString& s) = 0;
};
