#pragma once
// The chunk walk of a WAV (RIFF, RIFX, or RF64/BW64 with its ds64 chunk): what
// the WAV home, the audio editor and the writer's checks read of its layout.
#include <QByteArray>
#include <cstdint>
#include <functional>

class QIODevice;

namespace kvaudio {

// Chunks a WAV may hold: before its format and data chunks are both found
// (the editor stops there), and in the whole file (a demuxer walks them all).
constexpr int kMaxWavChunks = 1024;

// One chunk of a WAV as its header declares it.
struct WavChunk {
    QByteArray id;      // four characters
    int64_t offset = 0; // first byte of the body
    uint64_t size = 0;  // as declared; an RF64 data chunk's from its ds64 chunk
};

enum class WavWalkEnd {
    Stopped,       // the visitor asked to stop
    FileEnd,       // no further chunk header in the file
    NotWav,        // no RIFF, RIFX, RF64 or BW64 WAVE header
    CutShort,      // the file ends inside its RIFF header or its ds64 chunk
    TooManyChunks, // kMaxWavChunks chunks visited and another follows
};

// Whether a data chunk gives no size (0, or all bits set), as a streaming
// writer leaves it: its sound runs to the end of the file.
bool WavDataSizeUnknown(const WavChunk& data);

// The bytes of sound a data chunk holds in a file of fileSize bytes: its size,
// or all the file holds from its start on where the size is unknown or runs
// past the end of the file (a recording cut short, a placeholder size).
int64_t WavDataBytesPresent(const WavChunk& data, int64_t fileSize);

// Visits the chunks of a WAV in file order from its RIFF header at `start`
// (after any tag before it), seeking over every body: whatever the file
// holds, the walk reads at most kMaxWavChunks chunk headers. RIFX sizes are
// big-endian. A data chunk of unknown size ends the walk. *form gets the
// header's first four bytes before the first visit. The visitor may move the
// file's position.
WavWalkEnd WalkWavChunks(QIODevice& file, const std::function<bool(const WavChunk&)>& visit, QByteArray* form = nullptr,
                         int64_t start = 0);

} // namespace kvaudio
