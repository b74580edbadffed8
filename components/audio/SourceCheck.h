#pragma once
// Whether a file's headers tell the audio it holds: the verdict of its
// format's home (formats/AudioFormat.h), for readers that need no decoding.
#include <QString>

#include "components/audio/formats/SourceStatus.h"

namespace kvaudio {

// The verdict for the file at path read as the format the container library
// names `demuxer` ("mp3", "wav"): NotAudio when it cannot be read or is no
// format Kelvane reads.
SourceVerdict checkSourceStructure(const QString& path, const QString& demuxer);

} // namespace kvaudio
