#pragma once
// What opening a source found (its status, the readers' result) and what its
// format's home makes of its headers (its verdict).

namespace kvaudio {

enum SourceStatus {
    SourceOk = 0,
    SourceMissing = 1,
    SourceUnreadable = 2,
    SourceNotAudio = 3,
    SourceTruncated = 5, // the file ends before its first frame of audio
    SourceEmpty = 6,
};

enum class SourceVerdict {
    Fine,      // the headers' length stands
    Measure,   // the headers disagree with the file: count the frames present
    NotAudio,  // no audio frame in it
    Empty,     // a container without audio
    Truncated, // the file ends before its first audio frame
};

} // namespace kvaudio
