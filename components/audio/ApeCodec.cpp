/*
 * Encodes 16-bit PCM into APE frames and builds the file head and the APE tag that go around them.
 * Each frame runs the decoder's stages backwards. The predictor turns a sample into a residual,
 * the level's NNFilters are undone last-first, and the range coder writes the result under an
 * adaptive Rice model. A CRC of the PCM leads each frame, and the bytes are stored as reversed
 * 4-byte groups. All coder, filter and predictor state is made fresh for each frame. buildFileHead
 * needs every frame's size, so it runs after all frames are encoded.
 */
#include "components/audio/ApeCodec.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>

#include "components/audio/AudioTags.h"
#include "id3/Id3v2Comments.h"

extern "C" {
#include <libavutil/crc.h>
}

namespace kvaudio::ape {
namespace {

// Range coder: 32-bit code, bytes out as soon as no carry can reach them.
constexpr uint32_t kTop = 1u << 31;
// Renormalization starts once the range falls to 2^23 or below, keeping at least 23 bits of
// precision.
constexpr uint32_t kBottom = kTop >> 8;
// Shifting low right by this picks out the top byte of its 31 bits, the byte about to leave.
constexpr int kShiftBits = 23;

class RangeEncoder {
public:
    // Appends to the caller's vector, which must outlive the encoder.
    explicit RangeEncoder(std::vector<uint8_t>& out) : m_out(out) {}

    // A symbol of width `width` starting at `start` within a total of 2^shift.
    void encodeShift(int shift, uint32_t width, uint32_t start)
    {
        normalize();
        // r is one unit of the 2^shift scale. low moves to the symbol's start and range shrinks to
        // its width, and the part of range below one unit is dropped.
        const uint32_t r = m_range >> shift;
        m_range = r * width;
        m_low += r * start;
    }
    void encodeFreq(uint32_t total, uint32_t width, uint32_t start)
    {
        normalize();
        // Works like encodeShift for a total that is not a power of two. Every caller passes a
        // nonzero total.
        const uint32_t r = m_range / total;
        m_range = r * width;
        m_low += r * start;
    }
    // Leaves a code inside the final interval, then enough bytes for a
    // decoder that reads ahead.
    void finish()
    {
        normalize();
        // t is one past low's top byte. A t of 0x100 means a carry into the held byte, so the
        // pending run turns to zeros.
        const uint32_t t = (m_low >> kShiftBits) + 1;
        if (t > 0xFF) {
            put(m_buffer + 1);
            for (; m_pending; --m_pending)
                put(0x00);
        } else {
            put(m_buffer);
            for (; m_pending; --m_pending)
                put(0xFF);
        }
        put(t & 0xFF);
        put(0);
        put(0);
        put(0);
    }

private:
    void put(uint32_t b) { m_out.push_back(uint8_t(b)); }
    void normalize()
    {
        // Emits bytes until range rises above kBottom. A top byte below 0xFF can no longer change,
        // so the held byte and any pending 0xFF run go out. If low's bit 31 is set, a carry has
        // happened: the held byte goes out plus one and the run goes out as zeros. A top byte of
        // exactly 0xFF must wait, because a later carry could still turn it.
        while (m_range <= kBottom) {
            if (m_low < (0xFFu << kShiftBits)) {
                put(m_buffer);
                for (; m_pending; --m_pending)
                    put(0xFF);
                m_buffer = m_low >> kShiftBits;
            } else if (m_low & kTop) {
                put(m_buffer + 1);
                for (; m_pending; --m_pending)
                    put(0x00);
                m_buffer = (m_low >> kShiftBits) & 0xFF;
            } else {
                ++m_pending; // a run of 0xFF whose fate the next carry decides
            }
            // Keeps low to 31 bits; the departing byte is now in the buffer or counted as pending.
            m_low = (m_low << 8) & (kTop - 1);
            m_range <<= 8;
        }
    }

    std::vector<uint8_t>& m_out;
    uint32_t m_low = 0, m_range = kTop, m_buffer = 0, m_pending = 0;
};

// The overflow model of the residual coder.
constexpr std::array<uint16_t, 22> kCounts = {0,     19578, 36160, 48417, 56323, 60899, 63265, 64435,
                                              64971, 65232, 65351, 65416, 65447, 65466, 65476, 65482,
                                              65485, 65488, 65490, 65491, 65492, 65493};
constexpr int kModelElements = 64;

// ksum is a decaying sum, about 32 times the recent mean of (x+1)/2. k steps down when ksum falls
// below 2^(k+4), and steps up, to at most 24, once ksum reaches 2^(k+5). For example, from the
// start (k 10, ksum 16384), coding x = 0 subtracts 512, leaving 15872, which is below 16384, so k
// becomes 9.
struct Rice {
    uint32_t k = 10;
    uint32_t ksum = (1u << 10) * 16;
    void update(uint32_t x)
    {
        // With k at 0 the limit is 0, and an unsigned ksum is never below it, so k stops at 0.
        const uint32_t lim = k ? (1u << (k + 4)) : 0;
        ksum += ((x + 1) / 2) - ((ksum + 16) >> 5);
        if (ksum < lim)
            --k;
        else if (ksum >= (1u << (k + 5)) && k < 24)
            ++k;
    }
};

void encodeValue(RangeEncoder& rc, Rice& rice, int32_t v)
{
    // Folds the sign into an unsigned value: 1 gives 1, 2 gives 3, 0 gives 0, -1 gives 2 and -2
    // gives 4, so small magnitudes of either sign stay small.
    const uint32_t x = v > 0 ? (uint32_t(v) << 1) - 1 : uint32_t(0) - (uint32_t(v) << 1);
    // The pivot is ksum's running mean, at least 1, and x splits into whole pivots and a
    // remainder. With the starting ksum of 16384 the pivot is 512, so x = 1300 gives overflow 2
    // and base 276.
    uint32_t pivot = rice.ksum >> 5;
    if (pivot == 0)
        pivot = 1;
    const uint32_t overflow = x / pivot;
    const uint32_t base = x % pivot;

    // Overflows 0 to 20 take the band between neighbouring table entries on a scale of 65536.
    // Overflows 21 to 62 take one code point each, from 65493 to 65534. Any larger overflow is
    // escaped with point 65535 and then sent as two 16-bit halves.
    if (overflow < kCounts.size() - 1) {
        rc.encodeShift(16, kCounts[overflow + 1] - kCounts[overflow], kCounts[overflow]);
    } else if (overflow < kModelElements - 1) {
        // Rare overflows each take one code point at the top of the model.
        rc.encodeShift(16, 1, overflow + 65535 - (kModelElements - 1));
    } else {
        rc.encodeShift(16, 1, 65535);
        rc.encodeShift(16, 1, overflow >> 16);
        rc.encodeShift(16, 1, overflow & 0xFFFF);
    }

    // The base is coded uniformly over the pivot's values. A pivot of 0x10000 or more is split
    // into a high part of at most 16 bits and the low `bits` bits. For example, pivot 0x30000
    // shifts twice to 0xC000, so base 0x2ABCD goes as 0xAAF3 of 0xC001, then 1 of 4.
    if (pivot < 0x10000) {
        rc.encodeFreq(pivot, 1, base);
    } else {
        uint32_t hi = pivot;
        int bits = 0;
        while (hi & ~0xFFFFu) {
            hi >>= 1;
            ++bits;
        }
        rc.encodeFreq(hi + 1, 1, base >> bits);
        rc.encodeFreq(1u << bits, 1, base & ((1u << bits) - 1));
    }
    // The model adapts only after the value is coded, so the decoder, which learns x by decoding
    // it, makes the same update at the same point.
    rice.update(x);
}

// A positive value gives -1, a negative one +1 and zero gives 0. Every adaption step below takes
// its direction from this.
inline int32_t signOf(int32_t x) { return (x < 0) - (x > 0); } // inverted on purpose

// Sign-LMS filter over 16-bit history. The memory layout (coefficients,
// then a history in which the adaption values trail the outputs by `order`)
// is part of the format: its rounding of old values decides the result.
constexpr int kHistorySize = 512;

// Undoes one decoder filter. encode predicts from the last order stored outputs, subtracts that
// prediction, and moves the coefficients by the stored adaption signs, just as the decoder does
// after it rebuilds the value.
class NNFilter {
public:
    NNFilter(int order, int fracBits)
        : m_order(order), m_fracBits(fracBits), m_mem(size_t(order) * 3 + kHistorySize, 0)
    {
        // The write points start with zeros behind them, so the first predictions of a frame see
        // an all-zero history.
        m_coeffs = m_mem.data();
        m_history = m_coeffs + order;
        m_delay = m_history + order * 2;
        m_adapt = m_history + order;
    }

    // Given the value the decoder must produce, returns the value it is fed.
    int32_t encode(int32_t out)
    {
        // The dot product wraps in 32 bits, and rounding adds half of 2^fracBits before the shift.
        // With fracBits 11, a dot of 3072 gives (3072 + 1024) >> 11 = 2.
        const int16_t* d = m_delay - m_order;
        uint32_t dot = 0;
        for (int i = 0; i < m_order; ++i)
            dot += uint32_t(int32_t(m_coeffs[i]) * int32_t(d[i]));
        const int32_t pred = int32_t((int64_t(int32_t(dot)) + (int64_t(1) << (m_fracBits - 1))) >> m_fracBits);
        // The value fed to the decoder is the target minus the prediction, wrapped in 32 bits, so
        // the decoder's addition restores out exactly.
        const int32_t in = int32_t(uint32_t(out) - uint32_t(pred));

        // The decoder adapts by the sign of what it was fed, which is in. With the inverted
        // signOf, a positive in subtracts the adaption values.
        const int mul = signOf(in);
        if (mul) {
            const int16_t* a = m_adapt - m_order;
            for (int i = 0; i < m_order; ++i)
                m_coeffs[i] = int16_t(m_coeffs[i] + mul * a[i]);
        }

        *m_delay++ = int16_t(std::clamp(out, -32768, 32767));
        // The stored adaption value is ±8, ±16 or ±32, by how far |out| stands above the running
        // average: above 4/3 of it doubles the value, and above three times it doubles again. For
        // example, with avg 30 and out 100, both tests pass (100 > 90 and 100 > 40), giving 32,
        // stored as -32.
        const uint32_t absres = out < 0 ? uint32_t(0) - uint32_t(out) : uint32_t(out);
        if (absres) {
            const int shift = (int64_t(absres) > int64_t(m_avg) * 3) + (int64_t(absres) > int64_t(m_avg) + m_avg / 3);
            *m_adapt = int16_t(signOf(out) * (8 << shift));
        } else {
            *m_adapt = 0;
        }
        // The average moves a sixteenth of the way toward |out|. The difference is taken as
        // signed, so a smaller value lowers the average.
        m_avg += int32_t(absres - uint32_t(m_avg)) / 16;
        // The older adaption values 1, 2 and 8 steps back are halved, so recent signs weigh more.
        m_adapt[-1] >>= 1;
        m_adapt[-2] >>= 1;
        m_adapt[-8] >>= 1;
        ++m_adapt;

        // When the write point reaches the end, the last order*2 values move to the front so the
        // reads behind both points stay inside the block.
        if (m_delay == m_history + kHistorySize + m_order * 2) {
            std::memmove(m_history, m_delay - m_order * 2, size_t(m_order) * 2 * sizeof(int16_t));
            m_delay = m_history + m_order * 2;
            m_adapt = m_history + m_order;
        }
        return in;
    }

private:
    int m_order, m_fracBits;
    std::vector<int16_t> m_mem;
    int16_t* m_coeffs;
    int16_t* m_history;
    int16_t* m_delay;
    int16_t* m_adapt;
    int32_t m_avg = 0;
};

struct FilterSpec {
    int order, fracBits;
};
// Filters per compression level, applied by the decoder in this order.
const std::vector<FilterSpec>& filtersFor(int level)
{
    // Levels map to entries through level/1000 - 1, clamped to 0..4. Level 1000 uses no filter,
    // 3000 uses {64,11}, and 4000 uses {32,10} and then {256,13}. Levels out of range are clamped.
    static const std::vector<FilterSpec> specs[5] = {
        {}, {{16, 11}}, {{64, 11}}, {{32, 10}, {256, 13}}, {{16, 11}, {256, 13}, {1280, 15}}};
    return specs[std::clamp(level / 1000 - 1, 0, 4)];
}

// The stage after the filters: a fixed first-order filter over an adaptive
// predictor; in stereo the side channel also predicts from the mid one.
constexpr int kPredictorOrder = 8;
// One sample's window spans kPredictorSize values. The offsets place each channel's A and B delays
// and their sign slots inside it, so one advance per sample shifts them all together.
constexpr int kPredictorSize = 50;
constexpr int kYDelayA = 18 + kPredictorOrder * 4;
constexpr int kYDelayB = 18 + kPredictorOrder * 3;
constexpr int kXDelayA = 18 + kPredictorOrder * 2;
constexpr int kXDelayB = 18 + kPredictorOrder;
constexpr int kYAdaptA = 18;
constexpr int kXAdaptA = 14;
constexpr int kYAdaptB = 10;
constexpr int kXAdaptB = 5;

// Undoes the decoder's last stage for one or two channels. Given the sample the decoder must
// output, it returns the value the decoder must receive, and updates its state exactly as the
// decoder will.
class Predictor {
public:
    Predictor()
    {
        // Both channels start with the same A coefficients; the B coefficients start at zero.
        for (auto& c : m_coeffsA)
            c = {360, 317, uint32_t(-109), 98};
        m_buf = m_history.data();
    }

    // Stereo: channel 0 (side), then channel 1 (mid) of one sample.
    int32_t encodeStereo(int32_t out, int filter)
    {
        const int delayA = filter ? kXDelayA : kYDelayA;
        const int delayB = filter ? kXDelayB : kYDelayB;
        const int adaptA = filter ? kXAdaptA : kYAdaptA;
        const int adaptB = filter ? kXAdaptB : kYAdaptB;
        int32_t* b = m_buf;

        // The A part uses the last lastA value and its first difference, storing their inverted
        // signs for adaption.
        b[delayA] = m_lastA[filter];
        b[adaptA] = signOf(b[delayA]);
        b[delayA - 1] = int32_t(uint32_t(b[delayA]) - uint32_t(b[delayA - 1]));
        b[adaptA - 1] = signOf(b[delayA - 1]);
        const uint32_t* cA = m_coeffsA[filter].data();
        const int32_t predA = int32_t(uint32_t(b[delayA]) * cA[0] + uint32_t(b[delayA - 1]) * cA[1]
                                      + uint32_t(b[delayA - 2]) * cA[2] + uint32_t(b[delayA - 3]) * cA[3]);

        // The B part uses the other channel's last output minus 31/32 of this channel's stored B
        // value. For the side channel that output is the previous sample's mid; for the mid
        // channel it is this sample's side.
        b[delayB] = int32_t(uint32_t(m_filterA[filter ^ 1]) - uint32_t(int32_t(uint32_t(m_filterB[filter]) * 31u) >> 5));
        b[adaptB] = signOf(b[delayB]);
        b[delayB - 1] = int32_t(uint32_t(b[delayB]) - uint32_t(b[delayB - 1]));
        b[adaptB - 1] = signOf(b[delayB - 1]);
        m_filterB[filter] = m_filterA[filter ^ 1];
        const uint32_t* cB = m_coeffsB[filter].data();
        const int32_t predB = int32_t(uint32_t(b[delayB]) * cB[0] + uint32_t(b[delayB - 1]) * cB[1]
                                      + uint32_t(b[delayB - 2]) * cB[2] + uint32_t(b[delayB - 3]) * cB[3]
                                      + uint32_t(b[delayB - 4]) * cB[4]);

        // lastA removes 31/32 of the previous output. Then the A prediction plus half the B
        // prediction, scaled down by 2^10, comes off. For example, out 1000 after a previous
        // output of 320 gives 320*31>>5 = 310, so lastA = 690.
        const int32_t lastA = int32_t(uint32_t(out) - uint32_t(int32_t(uint32_t(m_filterA[filter]) * 31u) >> 5));
        const int32_t decoded = int32_t(uint32_t(lastA) - uint32_t(int32_t(uint32_t(predA) + uint32_t(predB >> 1)) >> 10));
        m_lastA[filter] = lastA;
        m_filterA[filter] = out;

        // The coefficients move by the stored signs times the sign of the decoded value, with
        // unsigned arithmetic so that they wrap instead of overflowing.
        const uint32_t sign = uint32_t(signOf(decoded));
        for (int i = 0; i < 4; ++i)
            m_coeffsA[filter][i] += uint32_t(b[adaptA - i]) * sign;
        for (int i = 0; i < 5; ++i)
            m_coeffsB[filter][i] += uint32_t(b[adaptB - i]) * sign;
        return decoded;
    }

    // Mono uses only the A part, with no B prediction and predA shifted by 10 on its own. It
    // advances the window itself, while stereo leaves that to the caller after both channels.
    int32_t encodeMono(int32_t out)
    {
        int32_t* b = m_buf;
        b[kYDelayA] = m_lastA[0];
        b[kYDelayA - 1] = int32_t(uint32_t(b[kYDelayA]) - uint32_t(b[kYDelayA - 1]));
        const uint32_t* cA = m_coeffsA[0].data();
        const int32_t predA = int32_t(uint32_t(b[kYDelayA]) * cA[0] + uint32_t(b[kYDelayA - 1]) * cA[1]
                                      + uint32_t(b[kYDelayA - 2]) * cA[2] + uint32_t(b[kYDelayA - 3]) * cA[3]);
        const int32_t currentA = int32_t(uint32_t(out) - uint32_t(int32_t(uint32_t(m_filterA[0]) * 31u) >> 5));
        const int32_t a = int32_t(uint32_t(currentA) - uint32_t(predA >> 10));

        b[kYAdaptA] = signOf(b[kYDelayA]);
        b[kYAdaptA - 1] = signOf(b[kYDelayA - 1]);
        const uint32_t sign = uint32_t(signOf(a));
        for (int i = 0; i < 4; ++i)
            m_coeffsA[0][i] += uint32_t(b[kYAdaptA - i]) * sign;
        advance();
        m_filterA[0] = out;
        m_lastA[0] = currentA;
        return a;
    }

    void advance()
    {
        // At the end of the history, the last kPredictorSize values go to the front. The array
        // holds that many extra, so the window never runs past it.
        if (++m_buf == m_history.data() + kHistorySize) {
            std::memmove(m_history.data(), m_buf, kPredictorSize * sizeof(int32_t));
            m_buf = m_history.data();
        }
    }

private:
    std::array<int32_t, kHistorySize + kPredictorSize> m_history{};
    int32_t* m_buf;
    int32_t m_lastA[2] = {0, 0};
    int32_t m_filterA[2] = {0, 0};
    int32_t m_filterB[2] = {0, 0};
    std::array<uint32_t, 4> m_coeffsA[2];
    std::array<uint32_t, 5> m_coeffsB[2] = {};
};

// CRC-32 of the samples taken as little-endian bytes, so the result does not depend on the host's
// byte order. It uses FFmpeg's table, starts from all ones and inverts at the end.
uint32_t pcmCrc(const int16_t* pcm, size_t samples)
{
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
    uint32_t crc = UINT32_MAX;
    uint8_t le[2];
    for (size_t i = 0; i < samples; ++i) {
        qToLittleEndian<int16_t>(pcm[i], le);
        crc = av_crc(table, crc, le, 2);
    }
    return ~crc;
}

void putLE16(QByteArray& b, uint16_t v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}
void putLE32(QByteArray& b, uint32_t v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

} // namespace

// Positions 0 to 4 give levels 1000 to 5000; out-of-range positions are clamped, so 7 gives 5000.
int compressionLevelForPosition(int position) { return (std::clamp(position, 0, 4) + 1) * 1000; }

// Levels of 4000 and above put four times as many blocks in each frame.
int blocksPerFrame(int compressionLevel) { return compressionLevel >= 4000 ? 73728 * 4 : 73728; }

// blocks counts sample frames, so pcm must hold blocks * channels interleaved values. A channels
// value of 2 takes the stereo path and any other value takes the mono one.
QByteArray encodeFrame(const int16_t* pcm, int blocks, int channels, int compressionLevel)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(blocks) * channels + 64);
    // The CRC leads the frame; its top bit would announce frame flags.
    const uint32_t crc = pcmCrc(pcm, size_t(blocks) * channels) >> 1;
    for (int s = 24; s >= 0; s -= 8)
        bytes.push_back(uint8_t(crc >> s));

    RangeEncoder rc(bytes);
    Rice riceY, riceX;
    Predictor predictor;
    const auto& specs = filtersFor(compressionLevel);
    // Each channel gets its own filters and Rice model; the predictor keeps separate state per
    // channel.
    std::vector<NNFilter> filtersY, filtersX;
    for (const FilterSpec& f : specs) {
        filtersY.emplace_back(f.order, f.fracBits);
        if (channels == 2)
            filtersX.emplace_back(f.order, f.fracBits);
    }
    // The filters are undone from the last one the decoder applies back to the first.
    auto throughFilters = [](std::vector<NNFilter>& filters, int32_t v) {
        for (auto it = filters.rbegin(); it != filters.rend(); ++it)
            v = it->encode(v);
        return v;
    };

    if (channels == 2) {
        for (int i = 0; i < blocks; ++i) {
            const int32_t left = pcm[2 * i], right = pcm[2 * i + 1];
            // Side is right minus left; mid is left plus half of side, rounded toward zero. For
            // example, left 100 and right 103 give side 3 and mid 101.
            const int32_t side = right - left;
            const int32_t mid = left + side / 2;
            // Side is coded before mid, and advance runs after both, because the mid prediction
            // reads this sample's side.
            const int32_t y = throughFilters(filtersY, predictor.encodeStereo(side, 0));
            const int32_t x = throughFilters(filtersX, predictor.encodeStereo(mid, 1));
            predictor.advance();
            encodeValue(rc, riceY, y);
            encodeValue(rc, riceX, x);
        }
    } else {
        for (int i = 0; i < blocks; ++i)
            encodeValue(rc, riceY, throughFilters(filtersY, predictor.encodeMono(pcm[i])));
    }
    rc.finish();

    // The stream is padded to whole groups of four bytes, and each group is stored reversed: bytes
    // 01 02 03 04 become 04 03 02 01.
    while (bytes.size() % 4)
        bytes.push_back(0);
    QByteArray stored(int(bytes.size()), Qt::Uninitialized);
    for (size_t i = 0; i < bytes.size(); i += 4)
        for (int j = 0; j < 4; ++j)
            stored[int(i + j)] = char(bytes[i + 3 - j]);
    return stored;
}

QByteArray buildFileHead(const StreamInfo& info, const std::vector<uint32_t>& frameSizes)
{
    // The 52-byte descriptor and the 24-byte header are followed by a seek table of 4 bytes per
    // frame. The total audio size is written as a low and a high 32-bit word.
    constexpr uint32_t descriptorLength = 52, headerLength = 24;
    const uint32_t seekTableLength = uint32_t(frameSizes.size()) * 4;
    uint64_t audioBytes = 0;
    for (uint32_t s : frameSizes)
        audioBytes += s;

    QByteArray head;
    head.append("MAC ", 4);
    putLE16(head, kFileVersion);
    putLE16(head, 0);
    putLE32(head, descriptorLength);
    putLE32(head, headerLength);
    putLE32(head, seekTableLength);
    putLE32(head, 0); // no stored WAV header: decoders make one
    putLE32(head, uint32_t(audioBytes));
    putLE32(head, uint32_t(audioBytes >> 32));
    putLE32(head, 0);
    head.append(16, '\0'); // no MD5: it is optional, the frames carry CRCs

    putLE16(head, uint16_t(info.compressionLevel));
    putLE16(head, kFlagCreateWavHeader);
    putLE32(head, info.blocksPerFrame);
    putLE32(head, info.finalFrameBlocks);
    putLE32(head, info.totalFrames);
    putLE16(head, 16);
    putLE16(head, uint16_t(info.channels));
    putLE32(head, uint32_t(info.sampleRate));

    // Seek table: each frame's offset from the start of the file.
    uint64_t pos = descriptorLength + headerLength + seekTableLength;
    // Offsets are cut to 32 bits. For example, frames of 1000 and 1200 bytes give an 8-byte table
    // holding 84 and 1084.
    for (uint32_t s : frameSizes) {
        putLE32(head, uint32_t(pos));
        pos += s;
    }
    return head;
}

// Builds a tag from a 32-byte header, the items and a 32-byte footer; its size field counts the
// items plus the footer. Blank fields are left out, and if every field is blank it returns an
// empty array.
QByteArray buildApeTag(const TagTexts& tags)
{
    // Several comments as one text: readers of APE lists (FFmpeg among them)
    // show only a list's first value.
    const QString comment = id3v2::commentsAsText(tags.comment);
    const std::pair<const char*, const QString*> fields[] = {
        {"Title", &tags.title}, {"Artist", &tags.artist}, {"Album", &tags.album}, {"Year", &tags.year},
        {"Comment", &comment}, {"Track", &tags.track}, {"Genre", &tags.genre}};
    QByteArray items;
    uint32_t count = 0;
    for (const auto& [key, text] : fields) {
        // Values are trimmed and stored as UTF-8. The size is in bytes, so a non-ASCII value
        // counts more than its characters.
        const QByteArray value = text->trimmed().toUtf8();
        if (value.isEmpty())
            continue;
        putLE32(items, uint32_t(value.size()));
        putLE32(items, 0); // UTF-8 text, read-write
        items.append(key);
        items.append('\0');
        items.append(value);
        ++count;
    }
    if (!count)
        return {};

    // Both blocks say a header exists; only the first sets the is-header bit, which tells it apart
    // from the footer.
    constexpr uint32_t kHasHeader = 0x80000000u, kIsHeader = 0x20000000u;
    auto block = [&](uint32_t flags) {
        QByteArray b("APETAGEX", 8);
        putLE32(b, 2000);
        putLE32(b, uint32_t(items.size()) + 32); // items and footer
        putLE32(b, count);
        putLE32(b, flags);
        b.append(8, '\0');
        return b;
    };
    return block(kHasHeader | kIsHeader) + items + block(kHasHeader);
}

} // namespace kvaudio::ape
