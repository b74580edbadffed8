#pragma once
// Cheap structural checks of an audio file's container, made before decoding:
// they find files that hold no audio, and files whose headers promise more or
// less audio than the file holds (a recording cut short, a streaming writer's
// placeholder sizes, a wrong header), whose length must then be measured from
// what is there. They read a few KB of a usual file.
#include <QString>
#include <cstdint>

class QIODevice;

namespace kvaudio {

struct WavChunk;

enum class SourceVerdict {
    Fine,      // the headers' length stands
    Measure,   // the headers disagree with the file: count the frames present
    NotAudio,  // no audio frame in it
    Empty,     // a container without audio
    Truncated, // the file ends before its first audio frame
};

struct SourceShape {
    SourceVerdict verdict = SourceVerdict::Fine;
    // A WAV whose data chunk runs past the end of the file, or gives no size:
    // the bytes of it the file holds. -1 otherwise.
    int64_t wavDataBytes = -1;
};

// container is the demuxer's name: "wav", "mp3", "ogg" or "asf". For a WAV,
// wavData is its data chunk when a walk through its chunks found it already
// (nullptr: walk again).
SourceShape checkSourceShape(QIODevice& file, const QString& container, const WavChunk* wavData = nullptr);

// The verdict for the file at path.
SourceVerdict checkSourceStructure(const QString& path, const QString& container);

} // namespace kvaudio
