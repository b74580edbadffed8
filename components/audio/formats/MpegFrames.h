#pragma once
// MPEG audio frames as they lie in a file: their headers, chains of them, the
// frame counts a Xing/Info or VBRI header gives with the encoder's delay, and
// a walk through all of them. What the MP3 home knows of its stream.
#include <QByteArrayView>
#include <cstdint>
#include <map>

namespace kvaudio {

class SourceFile;

struct MpegHeader {
    int version = 0; // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    int layer = 0;
    int sampleRate = 0;
    int kbps = 0;
    int length = 0; // bytes, its padding included
    int samples = 0; // per channel
    bool mono = false;
    uint32_t family = 0; // bits that stay the same over a stream
};

// The header at b (4 bytes), when it is one a decoder takes: free-format
// frames, which tell no length, are none.
bool ParseMpegHeader(const unsigned char* b, MpegHeader* out);

// Bytes of a frame of h's stream at kbps, without its padding byte.
int MpegFrameLength(const MpegHeader& h, int kbps);
// The bitrates of h's version and layer, by index (1 to 14 hold frames).
const int* MpegBitrates(const MpegHeader& h);

// A chain of frames found in a piece of the file.
struct FrameChain {
    int64_t pos = -1; // file offset of its first frame; -1: none found
    MpegHeader first;
    bool cut = false;       // its last frame runs past the end of the audio
    bool oneBitrate = true; // all its frames have the first one's bitrate
    int frames = 0;         // in the piece
    int64_t bytes = 0;      // of those frames
};

// Finds a frame at which a chain of frames starts inside buf (file offset
// base; the audio ends at end). Without `like` it wants three frames in a
// row, or a chain that ends exactly at the end of the audio; at firstPos,
// where the audio starts, two frames, or a whole frame and a cut one, do. With `like`
// (the stream's first frame, at firstPos) it follows a chain of that stream
// to the end of the audio and tells whether the last frame runs past it.
FrameChain FindFrameChain(QByteArrayView buf, int64_t base, int64_t end, const MpegHeader* like, int64_t firstPos);

// What a Xing/Info or VBRI header in a stream's first frame tells.
struct FrameCounts {
    enum Kind { None, Info, Xing, Vbri } kind = None;
    int64_t frames = 0; // 0: counts none
    int64_t bytes = 0;  // 0: counts none
    // Samples a decoder leaves out at the start (the encoder's delay and the
    // decoder's own), as an encoder that writes it records it; 0 for none.
    int startSkip = 0;
    // The encoder's padding after the last sample, where it records it.
    int endPadding = 0;
};

// The header in the frame at fb (avail bytes of it); kind None for none.
FrameCounts ReadFrameCounts(const unsigned char* fb, int64_t avail, const MpegHeader& first);

// The frames of a stream walked from pos to end: every whole frame that
// follows the one before it, or starts a new chain past junk, a run of zero
// bytes or a change of the stream's rate. Counted per sample rate.
struct FrameWalk {
    std::map<int, int64_t> samplesByRate;
    int64_t frames = 0;
    int64_t walkedBytes = 0; // from pos to the end of the last frame walked
    bool capped = false;     // stopped at the cap: the rest is not walked
    int64_t ms() const;
};

// Walks at most capBytes of the file (all of it for <= 0).
FrameWalk WalkMpegFrames(SourceFile& file, int64_t pos, int64_t end, const MpegHeader& first, int64_t capBytes);

} // namespace kvaudio
