// The reader fuzzer never writes a tag, so it never asks where an MP3's end
// tags lie: the layout reader, which lives with the FFmpeg side of the tree,
// stands here as "no tags at the end, all of it audio".
#include "components/audio/formats/Mp3Format.h"

namespace kvaudio {

Mp3Layout ReadMp3Layout(const Mp3ByteReader&, int64_t size)
{
    Mp3Layout layout;
    layout.audio = {0, size};
    return layout;
}

} // namespace kvaudio
