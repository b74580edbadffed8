/*
 * Walks the chunks of a RIFF, RIFX, RF64 or BW64 WAVE file and works out how much sound a data
 * chunk holds. WalkWavChunks checks the 12-byte form header, then reads each 8-byte chunk header
 * in file order and passes it to the visitor. It seeks past each body, padded to an even length.
 * An RF64/BW64 data chunk whose size is all ones takes its size from a ds64 chunk seen earlier in
 * the walk.
 */
#include "components/audio/formats/WavChunks.h"

#include <QIODevice>
#include <algorithm>

namespace kvaudio {
namespace {

uint32_t le32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

uint64_t le64(const char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

} // namespace

bool WavDataSizeUnknown(const WavChunk& data)
{
    return data.size == 0 || data.size == 0xFFFFFFFFu;
}

int64_t WavDataBytesPresent(const WavChunk& data, int64_t fileSize)
{
    // Clamped at 0 so a data offset past the end of the file yields no bytes. For example,
    // fileSize 1000, offset 44 and declared size 2000 give 956.
    const uint64_t present = uint64_t(std::max<int64_t>(0, fileSize - data.offset));
    return int64_t(WavDataSizeUnknown(data) ? present : std::min(data.size, present));
}

WavWalkEnd WalkWavChunks(QIODevice& file, const std::function<bool(const WavChunk&)>& visit, QByteArray* form,
                         int64_t start)
{
    const int64_t size = file.size();
    if (start < 0 || (start > 0 && start >= size) || !file.seek(start))
        return WavWalkEnd::CutShort;
    const QByteArray head = file.read(12);
    const QByteArray kind = head.left(4);
    if (form)
        *form = kind;
    const bool bigEndian = kind == "RIFX";
    const bool ds64Form = kind == "RF64" || kind == "BW64";
    // The form is checked before the header's length, so a short file with other leading bytes
    // reports NotWav rather than CutShort.
    if (kind != "RIFF" && !bigEndian && !ds64Form)
        return WavWalkEnd::NotWav;
    if (head.size() < 12)
        return WavWalkEnd::CutShort;
    if (head.mid(8, 4) != "WAVE")
        return WavWalkEnd::NotWav;
    auto size32 = [bigEndian](const char* p) {
        if (!bigEndian)
            return le32(p);
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
    };
    uint64_t ds64Data = 0;
    int64_t pos = start + 12;
    for (int visited = 0;; ++visited) {
        // Fewer than 8 bytes left means no room for another chunk header.
        if (size - pos < 8 || !file.seek(pos))
            return WavWalkEnd::FileEnd;
        const QByteArray header = file.read(8);
        if (header.size() < 8)
            return WavWalkEnd::FileEnd;
        // Real files hold a handful; a walk through millions is no WAV worth reading.
        if (visited == kMaxWavChunks)
            return WavWalkEnd::TooManyChunks;
        WavChunk chunk;
        chunk.id = header.left(4);
        chunk.offset = pos + 8;
        chunk.size = size32(header.constData() + 4);
        if (ds64Form && chunk.id == "ds64") {
            const QByteArray d = file.read(24);
            if (d.size() < 24)
                return WavWalkEnd::CutShort;
            // The ds64 body follows its 8-byte header, and the data size sits at bytes 8 to 15 of
            // that body.
            ds64Data = le64(d.constData() + 8);
        } else if (ds64Form && chunk.id == "data" && chunk.size == 0xFFFFFFFFu) {
            chunk.size = ds64Data;
        }
        if (!visit(chunk))
            return WavWalkEnd::Stopped;
        // A body that runs past the end leaves no chunk after it; nor does
        // sound whose size a streaming writer never filled in.
        if (chunk.size >= uint64_t(size - chunk.offset) || (chunk.id == "data" && WavDataSizeUnknown(chunk)))
            return WavWalkEnd::FileEnd;
        // Odd-sized bodies carry one pad byte: size 5 at offset 20 puts the next header at 26.
        pos = chunk.offset + int64_t(chunk.size) + int64_t(chunk.size & 1);
    }
}

} // namespace kvaudio
