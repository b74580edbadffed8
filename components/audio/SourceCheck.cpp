#include "components/audio/SourceCheck.h"

#include <QByteArray>
#include <QIODevice>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "components/audio/SourceFile.h"
#include "components/audio/WavFile.h"

namespace kvaudio {
namespace {

uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint64_t le64(const unsigned char* p) { return le32(p) | (uint64_t(le32(p + 4)) << 32); }
uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

QByteArray readAt(QIODevice& f, qint64 pos, qint64 len)
{
    if (pos < 0 || !f.seek(pos))
        return {};
    return f.read(len);
}

// ---- WAV: the data chunk must hold something. One that runs past the end of
// the file, or gives no size (0, or all bits set: a streaming writer's
// placeholder), is read up to the end of the file.
SourceShape wavShape(const WavChunk& data, int64_t fileSize)
{
    SourceShape shape;
    const int64_t present = WavDataBytesPresent(data, fileSize);
    if (!WavDataSizeUnknown(data) && int64_t(data.size) == present)
        return shape;
    if (present == 0)
        shape.verdict = data.size == 0 ? SourceVerdict::Empty : SourceVerdict::Truncated;
    shape.wavDataBytes = present;
    return shape;
}

SourceShape checkWav(QIODevice& f, const WavChunk* known)
{
    if (known)
        return wavShape(*known, f.size());
    bool found = false;
    WavChunk data;
    WalkWavChunks(f, [&](const WavChunk& c) {
        if (c.id != "data")
            return true;
        found = true;
        data = c;
        return false;
    });
    if (!found)
        return {SourceVerdict::NotAudio};
    return wavShape(data, f.size());
}

// ---- MP3: the audio is a chain of frames. The demuxer takes its length
// from a Xing/Info or VBRI header, or, without one, from the first frame's
// bitrate: either stands only when it agrees with the frames the file holds.
struct MpegHeader {
    int version = 0; // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    int layer = 0;
    int sampleRate = 0;
    int kbps = 0;
    int length = 0;
    bool mono = false;
    uint32_t family = 0; // bits that stay the same over a stream
};

const int kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};

const int* bitrates(const MpegHeader& h) { return kBitrates[h.version == 1 ? 0 : 1][h.layer - 1]; }

// Bytes of a frame of h's stream at kbps, without its padding byte.
int frameLength(const MpegHeader& h, int kbps)
{
    if (h.layer == 1)
        return 12 * kbps * 1000 / h.sampleRate * 4;
    if (h.layer == 3 && h.version != 1)
        return 72 * kbps * 1000 / h.sampleRate;
    return 144 * kbps * 1000 / h.sampleRate;
}

bool parseMpegHeader(const unsigned char* b, MpegHeader* out)
{
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return false;
    const int verBits = (b[1] >> 3) & 3, layerBits = (b[1] >> 1) & 3;
    const int brIdx = b[2] >> 4, srIdx = (b[2] >> 2) & 3, pad = (b[2] >> 1) & 1;
    if (verBits == 1 || layerBits == 0 || brIdx == 0 || brIdx == 15 || srIdx == 3)
        return false;
    static const int rates[3] = {44100, 48000, 32000};
    MpegHeader h;
    h.version = verBits == 3 ? 1 : verBits == 2 ? 2 : 25;
    h.layer = 4 - layerBits;
    h.sampleRate = rates[srIdx] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
    h.kbps = bitrates(h)[brIdx];
    h.length = frameLength(h, h.kbps) + pad * (h.layer == 1 ? 4 : 1);
    h.mono = ((b[3] >> 6) & 3) == 3;
    h.family = (uint32_t(b[1]) << 8 | (b[2] & 0x0C));
    if (h.length < 21)
        return false;
    *out = h;
    return true;
}

// A chain of frames found in a piece of the file.
struct FrameChain {
    qint64 pos = -1; // file offset of its first frame; -1: none found
    MpegHeader first;
    bool cut = false;       // its last frame runs past the end of the audio
    bool oneBitrate = true; // all its frames have the first one's bitrate
};

// Finds a frame at which a chain of frames starts inside buf (file offset
// base; the audio ends at end). Without `like` it wants three frames in a
// row, or a chain that ends exactly at the end of the audio. With `like`
// (the stream's first frame, at firstPos) it follows a chain of that stream
// to the end of the audio and tells whether the last frame runs past it.
FrameChain findChain(const QByteArray& buf, qint64 base, qint64 end, const MpegHeader* like, qint64 firstPos)
{
    const auto* b = reinterpret_cast<const unsigned char*>(buf.constData());
    const qint64 n = buf.size();
    for (qint64 i = 0; i + 4 <= n; ++i) {
        MpegHeader h0;
        if (b[i] != 0xFF || !parseMpegHeader(b + i, &h0))
            continue;
        if (like && h0.family != like->family)
            continue;
        qint64 pos = i;
        int frames = 0;
        MpegHeader h = h0;
        bool ok = false, cut = false, oneBitrate = true;
        while (true) {
            const qint64 next = pos + h.length;
            ++frames;
            oneBitrate = oneBitrate && h.kbps == h0.kbps;
            if (base + next == end) {
                ok = true;
                break;
            }
            if (base + next > end) {
                cut = true;
                ok = frames >= 3 || base + i == firstPos;
                break;
            }
            if (!like && frames >= 3) {
                ok = true;
                break;
            }
            if (next + 4 > n) {
                ok = like != nullptr && frames >= 3; // a few stray bytes before the end
                break;
            }
            MpegHeader hn;
            if (!parseMpegHeader(b + next, &hn) || hn.family != h0.family)
                break;
            pos = next;
            h = hn;
        }
        if (ok) {
            FrameChain chain;
            chain.pos = base + i;
            chain.first = h0;
            chain.cut = cut;
            chain.oneBitrate = oneBitrate;
            return chain;
        }
    }
    return {};
}

// What a Xing/Info or VBRI header in the first frame counts; 0 where it
// counts nothing.
struct FrameCounts {
    enum Kind { None, Info, Xing, Vbri } kind = None;
    qint64 frames = 0;
    qint64 bytes = 0;
};

FrameCounts readFrameCounts(const unsigned char* fb, qint64 avail, const MpegHeader& first)
{
    FrameCounts c;
    const int side = first.version == 1 ? (first.mono ? 17 : 32) : (first.mono ? 9 : 17);
    const unsigned char* x = fb + 4 + side;
    if (avail >= 4 + side + 8 && (memcmp(x, "Xing", 4) == 0 || memcmp(x, "Info", 4) == 0)) {
        c.kind = memcmp(x, "Info", 4) == 0 ? FrameCounts::Info : FrameCounts::Xing;
        const uint32_t flags = be32(x + 4);
        int off = 8;
        if ((flags & 1) && avail >= 4 + side + off + 4) {
            c.frames = be32(x + off);
            off += 4;
        }
        if ((flags & 2) && avail >= 4 + side + off + 4)
            c.bytes = be32(x + off);
    } else if (avail >= 36 + 18 && memcmp(fb + 36, "VBRI", 4) == 0) {
        c.kind = FrameCounts::Vbri;
        c.bytes = be32(fb + 36 + 10);
        c.frames = be32(fb + 36 + 14);
    }
    return c;
}

// Whether the counts fit audioBytes of frames from the header's frame on
// (the file's size is fileSize; the frame starts at firstPos). Encoders count
// the header's own frame, and sometimes the tags, in or out.
bool countsFitTheFile(const FrameCounts& c, const MpegHeader& first, qint64 audioBytes, qint64 firstPos,
                      qint64 fileSize)
{
    const qint64 slack = first.length;
    if (c.bytes > 0) {
        const bool audioOnly = c.bytes + slack >= audioBytes && c.bytes <= fileSize - firstPos + slack;
        const bool wholeFile = std::llabs(c.bytes - fileSize) <= slack;
        if (!audioOnly && !wholeFile)
            return false;
    }
    // Each frame holds between the stream's smallest and largest frame; an
    // Info header marks a stream of one bitrate: its own.
    const int* rates = bitrates(first);
    const qint64 shortest = c.kind == FrameCounts::Info ? frameLength(first, first.kbps) : frameLength(first, rates[1]);
    const qint64 longest =
        (c.kind == FrameCounts::Info ? frameLength(first, first.kbps) : frameLength(first, rates[14])) + 4;
    return audioBytes + slack >= c.frames * shortest && audioBytes <= (c.frames + 1) * longest + slack;
}

SourceShape checkMp3(QIODevice& f)
{
    const qint64 size = f.size();
    qint64 start = 0;
    // One or more ID3v2 tags may stand before the audio.
    for (int n = 0; n < 8; ++n) {
        const QByteArray t = readAt(f, start, 10);
        if (t.size() < 10 || !t.startsWith("ID3"))
            break;
        const auto* p = reinterpret_cast<const unsigned char*>(t.constData());
        if ((p[6] | p[7] | p[8] | p[9]) & 0x80)
            break;
        const qint64 len = (qint64(p[6]) << 21) | (p[7] << 14) | (p[8] << 7) | p[9];
        start += 10 + len + ((p[5] & 0x10) ? 10 : 0);
    }
    // Tags at the end are not audio.
    qint64 end = size;
    for (int n = 0; n < 4; ++n) {
        if (end - 128 >= start && readAt(f, end - 128, 3) == "TAG") {
            end -= 128;
            continue;
        }
        const QByteArray ape = readAt(f, end - 32, 32);
        if (ape.size() == 32 && ape.startsWith("APETAGEX")) {
            const auto* p = reinterpret_cast<const unsigned char*>(ape.constData());
            const qint64 tagSize = le32(p + 12);
            const bool hasHeader = le32(p + 20) & 0x80000000u;
            if (tagSize >= 32 && end - tagSize - (hasHeader ? 32 : 0) >= start) {
                end -= tagSize + (hasHeader ? 32 : 0);
                continue;
            }
        }
        break;
    }
    if (end <= start)
        return {SourceVerdict::Empty};

    // The first frames: a few KB of a usual file; junk before the audio is
    // looked through further.
    QByteArray head;
    FrameChain first;
    for (const qint64 want : {qint64(16) << 10, qint64(512) << 10}) {
        const qint64 len = qMin(end - start, want);
        head = readAt(f, start, len);
        first = findChain(head, start, end, nullptr, -1);
        if (first.pos >= 0 || len == end - start)
            break;
    }
    if (first.pos < 0)
        return {SourceVerdict::NotAudio};
    const FrameCounts counts = readFrameCounts(reinterpret_cast<const unsigned char*>(head.constData()) +
                                                   (first.pos - start),
                                               head.size() - (first.pos - start), first.first);

    // The last frames: the one that reaches the end must be whole.
    const qint64 tailStart = qMax(first.pos, end - (qint64(8) << 10));
    const FrameChain last = findChain(readAt(f, tailStart, end - tailStart + 4), tailStart, end, &first.first,
                                      first.pos);
    if (last.pos >= 0 && last.cut)
        return {SourceVerdict::Measure};
    if (counts.frames > 0)
        return {countsFitTheFile(counts, first.first, end - first.pos, first.pos, size) ? SourceVerdict::Fine
                                                                                          : SourceVerdict::Measure};
    // No frame count: the first frame's bitrate must be every frame's.
    const bool oneBitrate = first.oneBitrate && (last.pos < 0 || (last.oneBitrate && last.first.kbps ==
                                                                                         first.first.kbps));
    return {oneBitrate ? SourceVerdict::Fine : SourceVerdict::Measure};
}

// ---- Ogg: the demuxer takes the length from the last whole page's position,
// whatever follows it.
SourceShape checkOgg(QIODevice& f)
{
    return {readAt(f, 0, 4) == "OggS" ? SourceVerdict::Fine : SourceVerdict::NotAudio};
}

// ---- ASF: the header must be whole; a data object that runs past the end of
// the file holds fewer packets than the header's length counts.
SourceShape checkAsf(QIODevice& f)
{
    static const unsigned char header[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const unsigned char data[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                           0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const qint64 size = f.size();
    const QByteArray h = readAt(f, 0, 24);
    if (h.size() < 24 || memcmp(h.constData(), header, 16) != 0)
        return {SourceVerdict::NotAudio};
    const uint64_t headerLen = le64(reinterpret_cast<const unsigned char*>(h.constData()) + 16);
    if (headerLen > uint64_t(size))
        return {SourceVerdict::Truncated};
    const QByteArray d = readAt(f, qint64(headerLen), 24);
    if (d.size() < 24 || memcmp(d.constData(), data, 16) != 0)
        return {headerLen == uint64_t(size) ? SourceVerdict::Empty : SourceVerdict::Fine};
    const uint64_t dataLen = le64(reinterpret_cast<const unsigned char*>(d.constData()) + 16);
    if (dataLen >= 50 && headerLen + dataLen > uint64_t(size))
        return {SourceVerdict::Measure};
    return {SourceVerdict::Fine};
}

} // namespace

SourceShape checkSourceShape(QIODevice& file, const QString& container, const WavChunk* wavData)
{
    if (file.size() == 0)
        return {SourceVerdict::Empty};
    if (container == QLatin1String("wav"))
        return checkWav(file, wavData);
    if (container == QLatin1String("mp3"))
        return checkMp3(file);
    if (container == QLatin1String("ogg"))
        return checkOgg(file);
    if (container == QLatin1String("asf"))
        return checkAsf(file);
    return {};
}

SourceVerdict checkSourceStructure(const QString& path, const QString& container)
{
    SourceFile file;
    if (file.open(path) != SourceFile::Ok)
        return SourceVerdict::NotAudio;
    return checkSourceShape(file.device(), container).verdict;
}

} // namespace kvaudio
