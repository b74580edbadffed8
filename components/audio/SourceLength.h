#pragma once
// The length of a source's audio as the file holds it: the demuxer's headers
// where they agree with the file, else measured from what is there (whole
// WAV frames up to the end of the file, or the packets counted through).
// Internal to components/audio/.
#include <cstdint>
#include <functional>

#include "components/audio/SourceFile.h"

namespace kvaudio {

struct SourceShape;

struct SourceLength {
    int64_t ms = 0;
    // Counted or measured, or a count the headers give; not a guess from a bitrate.
    bool exact = false;
};

// fmt is open with its audio stream found and a first frame of
// firstFrameSamples samples at sampleRate decoded. reopen opens the same file
// in a new context for a count of its packets (null when it cannot); the
// count runs only where the shape says the headers disagree with the file,
// they give no length, or the file is a compressed WAV (its fact chunk is a
// count nothing checks).
SourceLength measureSourceLength(const AVFormatContext* fmt, int streamIndex, const SourceShape& shape,
                                 int firstFrameSamples, int sampleRate, const std::function<Container()>& reopen);

} // namespace kvaudio
