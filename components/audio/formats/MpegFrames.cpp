#include "components/audio/formats/MpegFrames.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "components/audio/SourceFile.h"

namespace kvaudio {
namespace {

uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
uint32_t be24(const unsigned char* p) { return (uint32_t(p[0]) << 16) | (p[1] << 8) | p[2]; }

const int kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};

// The longest frame there is (a layer II frame at 384 kbit/s and 32 kHz,
// padded), with room to spare: how far a look at the next frames reaches.
constexpr int kLongestFrame = 2048;

} // namespace

const int* MpegBitrates(const MpegHeader& h) { return kBitrates[h.version == 1 ? 0 : 1][h.layer - 1]; }

int MpegFrameLength(const MpegHeader& h, int kbps)
{
    if (h.layer == 1)
        return 12 * kbps * 1000 / h.sampleRate * 4;
    if (h.layer == 3 && h.version != 1)
        return 72 * kbps * 1000 / h.sampleRate;
    return 144 * kbps * 1000 / h.sampleRate;
}

bool ParseMpegHeader(const unsigned char* b, MpegHeader* out)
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
    h.kbps = MpegBitrates(h)[brIdx];
    h.length = MpegFrameLength(h, h.kbps) + pad * (h.layer == 1 ? 4 : 1);
    h.samples = h.layer == 1 ? 384 : (h.layer == 3 && h.version != 1) ? 576 : 1152;
    h.mono = ((b[3] >> 6) & 3) == 3;
    h.family = (uint32_t(b[1]) << 8 | (b[2] & 0x0C));
    if (h.length < 21)
        return false;
    *out = h;
    return true;
}

FrameChain FindFrameChain(QByteArrayView buf, int64_t base, int64_t end, const MpegHeader* like, int64_t firstPos)
{
    const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
    const int64_t n = buf.size();
    for (int64_t i = 0; i + 4 <= n; ++i) {
        MpegHeader h0;
        if (b[i] != 0xFF || !ParseMpegHeader(b + i, &h0))
            continue;
        if (like && h0.family != like->family)
            continue;
        int64_t pos = i;
        int frames = 0;
        int64_t bytes = 0;
        MpegHeader h = h0;
        bool ok = false, cut = false, oneBitrate = true;
        while (true) {
            const int64_t next = pos + h.length;
            ++frames;
            oneBitrate = oneBitrate && h.kbps == h0.kbps;
            if (base + next == end) {
                bytes += h.length;
                ok = true;
                break;
            }
            if (base + next > end) {
                --frames;
                cut = true;
                ok = frames >= 2 || (base + i == firstPos && (like || frames >= 1));
                break;
            }
            bytes += h.length;
            if (!like && frames >= 3) {
                ok = true;
                break;
            }
            if (next + 4 > n) {
                ok = like != nullptr && frames >= 3; // a few stray bytes before the end
                break;
            }
            MpegHeader hn;
            if (!ParseMpegHeader(b + next, &hn) || hn.family != h0.family) {
                // Where the audio starts, two frames are a stream: a decoder
                // starts there without searching.
                ok = !like && base + i == firstPos && frames >= 2;
                break;
            }
            pos = next;
            h = hn;
        }
        if (ok) {
            FrameChain chain;
            chain.pos = base + i;
            chain.first = h0;
            chain.cut = cut;
            chain.oneBitrate = oneBitrate;
            chain.frames = frames;
            chain.bytes = bytes;
            return chain;
        }
    }
    return {};
}

FrameCounts ReadFrameCounts(const unsigned char* fb, int64_t avail, const MpegHeader& first)
{
    FrameCounts c;
    // Only layer III streams carry such a header.
    if (first.layer != 3)
        return c;
    const int side = first.version == 1 ? (first.mono ? 17 : 32) : (first.mono ? 9 : 17);
    const unsigned char* x = fb + 4 + side;
    const int64_t room = avail - 4 - side;
    if (room >= 8 && (memcmp(x, "Xing", 4) == 0 || memcmp(x, "Info", 4) == 0)) {
        c.kind = memcmp(x, "Info", 4) == 0 ? FrameCounts::Info : FrameCounts::Xing;
        const uint32_t flags = be32(x + 4);
        int64_t off = 8;
        if ((flags & 1) && room >= off + 4) {
            c.frames = be32(x + off);
            off += 4;
        }
        if (flags & 2) {
            if (room >= off + 4)
                c.bytes = be32(x + off);
            off += 4;
        }
        if (flags & 4)
            off += 100; // the seek table
        if (flags & 8)
            off += 4; // the quality
        // The encoder's tag: its name, then its delay 21 bytes on. Decoders
        // leave out that delay and their own 529 samples.
        if (room >= off + 24) {
            const unsigned char* v = x + off;
            if (memcmp(v, "LAME", 4) == 0 || memcmp(v, "Lavf", 4) == 0 || memcmp(v, "Lavc", 4) == 0) {
                c.startSkip = int(be24(v + 21) >> 12) + 529;
                c.endPadding = int(be24(v + 21) & 0xFFF);
            }
        }
    } else if (avail >= 36 + 18 && memcmp(fb + 36, "VBRI", 4) == 0) {
        // Version 1 is the only one there is.
        if (fb[40] == 0 && fb[41] == 1) {
            c.kind = FrameCounts::Vbri;
            c.bytes = be32(fb + 36 + 10);
            c.frames = be32(fb + 36 + 14);
        }
    }
    return c;
}

int64_t FrameWalk::ms() const
{
    double ms = 0;
    for (const auto& [rate, samples] : samplesByRate)
        ms += double(samples) * 1000.0 / rate;
    return int64_t(ms);
}

namespace {

// Bytes of the file read a block at a time for a walk from front to back.
class BlockReader {
public:
    BlockReader(SourceFile& file, int64_t end) : m_file(file), m_end(end), m_buf(kBlock + 4 * kLongestFrame) {}

    // The n bytes at pos, as far as the audio holds them (*got of them);
    // null when none can be read.
    const unsigned char* at(int64_t pos, int64_t n, int64_t* got)
    {
        ensure(pos, n);
        if (pos < m_pos || pos >= m_pos + m_len)
            return nullptr;
        *got = std::min(n, m_pos + m_len - pos);
        return reinterpret_cast<const unsigned char*>(m_buf.data()) + (pos - m_pos);
    }

    // The bytes read from pos on, with room to look a few frames ahead of
    // any of them but the last; *len of them.
    const unsigned char* from(int64_t pos, int64_t* len)
    {
        ensure(pos, 4 * kLongestFrame);
        if (pos < m_pos || pos >= m_pos + m_len)
            return nullptr;
        *len = m_pos + m_len - pos;
        return reinterpret_cast<const unsigned char*>(m_buf.data()) + (pos - m_pos);
    }

private:
    static constexpr int64_t kBlock = 256 << 10;

    // Reads from pos on unless the buffer holds pos and n bytes after it,
    // or all there is after it.
    void ensure(int64_t pos, int64_t n)
    {
        const bool holds = pos >= m_pos && pos < m_pos + m_len;
        if (holds && (pos + n <= m_pos + m_len || m_pos + m_len >= m_end))
            return;
        const int64_t want = std::min<int64_t>(int64_t(m_buf.size()), m_end - pos);
        const int64_t got = want > 0 ? m_file.readAt(pos, m_buf.data(), want) : 0;
        m_pos = pos;
        m_len = std::max<int64_t>(0, got);
    }

    SourceFile& m_file;
    int64_t m_end;
    std::vector<char> m_buf;
    int64_t m_pos = 0;
    int64_t m_len = 0;
};

// Whether `count` more whole frames of h's family follow the frame h at pos,
// or its chain ends exactly at the end of the audio.
bool chainFollows(BlockReader& r, int64_t pos, const MpegHeader& h, int count, int64_t end)
{
    MpegHeader at = h;
    for (int i = 0; i < count; ++i) {
        pos += at.length;
        if (pos == end)
            return true;
        int64_t got = 0;
        const unsigned char* b = r.at(pos, 4, &got);
        MpegHeader next;
        if (!b || got < 4 || !ParseMpegHeader(b, &next) || next.family != h.family)
            return false;
        at = next;
    }
    return pos + at.length <= end;
}

} // namespace

FrameWalk WalkMpegFrames(SourceFile& file, int64_t pos, int64_t end, const MpegHeader& first, int64_t capBytes)
{
    FrameWalk w;
    const int64_t start = pos;
    const int64_t stop = capBytes > 0 ? std::min(end, pos + capBytes) : end;
    BlockReader r(file, end);
    uint32_t family = first.family;
    int64_t lastEnd = pos;
    while (pos + 4 <= end) {
        if (pos >= stop) {
            w.capped = true;
            break;
        }
        int64_t got = 0;
        const unsigned char* b = r.at(pos, 4, &got);
        if (!b || got < 4)
            break;
        MpegHeader h;
        // A frame follows the one before it; a frame of another kind (a rate
        // that changes) counts once frames of its kind follow it.
        if (ParseMpegHeader(b, &h) && (h.family == family || chainFollows(r, pos, h, 2, end))) {
            if (pos + h.length > end) {
                // Cut short: the decoder still gives its samples.
                w.samplesByRate[h.sampleRate] += h.samples;
                ++w.frames;
                lastEnd = end;
                break;
            }
            w.samplesByRate[h.sampleRate] += h.samples;
            ++w.frames;
            family = h.family;
            pos += h.length;
            lastEnd = pos;
            continue;
        }
        // Past junk or zero bytes: the next place where three frames of one
        // kind follow each other, or a chain runs to the end of the audio.
        ++pos;
        bool found = false;
        while (!found && pos + 4 <= end) {
            int64_t len = 0;
            const unsigned char* p = r.from(pos, &len);
            if (!p)
                break;
            const int64_t scan = std::max<int64_t>(1, len - 3);
            const auto* hit = static_cast<const unsigned char*>(memchr(p, 0xFF, size_t(scan)));
            if (!hit) {
                pos += scan;
                continue;
            }
            pos += hit - p;
            MpegHeader c;
            if (pos + 4 <= end && ParseMpegHeader(hit, &c) && chainFollows(r, pos, c, 2, end)) {
                found = true;
                family = c.family;
                break;
            }
            ++pos;
        }
    }
    w.walkedBytes = (w.capped ? pos : lastEnd) - start;
    return w;
}

} // namespace kvaudio
