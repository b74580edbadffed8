// ASF (WMA): a header object, then a data object of packets. The header must
// be whole; a data object that runs past the end of the file holds fewer
// packets than the header's length counts, which are then counted. Its tags
// are the header's attributes, which the container's metadata gives.
#include <algorithm>
#include <cstring>

#include "components/audio/formats/AudioFormat.h"
#include "components/audio/formats/Homes.h"

namespace kvaudio {
namespace {

const unsigned char kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                         0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const unsigned char kDataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

uint64_t le64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

class AsfFile final : public FormatFile {
public:
    using FormatFile::FormatFile;

protected:
    SourceVerdict checkShape() override
    {
        const uint64_t size = uint64_t(m_file.size());
        unsigned char h[24];
        if (m_file.readAt(0, reinterpret_cast<char*>(h), 24) != 24 || std::memcmp(h, kHeaderObject, 16) != 0)
            return SourceVerdict::NotAudio;
        const uint64_t headerLen = le64(h + 16);
        if (headerLen > size)
            return SourceVerdict::Truncated;
        unsigned char d[24];
        if (m_file.readAt(int64_t(headerLen), reinterpret_cast<char*>(d), 24) != 24 ||
            std::memcmp(d, kDataObject, 16) != 0)
            return headerLen == size ? SourceVerdict::Empty : SourceVerdict::Fine;
        const uint64_t dataLen = le64(d + 16);
        if (dataLen >= 50 && headerLen + dataLen > size)
            return SourceVerdict::Measure;
        // A download never finished: the space of its last packets is zeros,
        // which hold no audio; the packets there are are counted. (A packet's
        // own padding is zeros too: more than a packet of them is wanted.)
        const int64_t dataEnd = int64_t(std::min<uint64_t>(size, headerLen + dataLen));
        char tail[512];
        const int64_t packet = packetSize(headerLen);
        if (packet > 0 && dataEnd - int64_t(sizeof tail) > int64_t(headerLen) + 50 &&
            m_file.readAt(dataEnd - int64_t(sizeof tail), tail, sizeof tail) == int64_t(sizeof tail) &&
            std::all_of(tail, tail + sizeof tail, [](char c) { return c == 0; })) {
            const int64_t from = zerosFrom(int64_t(headerLen) + 50, dataEnd);
            if (dataEnd - from > packet) {
                m_zerosFrom = from;
                return SourceVerdict::Measure;
            }
        }
        return SourceVerdict::Fine;
    }

public:
    int64_t audioBytes() override
    {
        verdict();
        return (m_zerosFrom > 0 ? m_zerosFrom : m_span.end) - m_span.start;
    }

private:
    // The size of every data packet, from the file properties object; 0 when not found.
    int64_t packetSize(uint64_t headerLen)
    {
        static const unsigned char kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                          0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
        for (uint64_t at = 30; at + 100 <= headerLen;) {
            unsigned char o[100];
            if (m_file.readAt(int64_t(at), reinterpret_cast<char*>(o), 100) != 100)
                return 0;
            const uint64_t len = le64(o + 16);
            if (std::memcmp(o, kFileProperties, 16) == 0)
                return int64_t(uint32_t(o[96]) | uint32_t(o[97]) << 8 | uint32_t(o[98]) << 16 | uint32_t(o[99]) << 24);
            if (len < 24)
                return 0;
            at += len;
        }
        return 0;
    }

    // Where the run of zeros that ends at `to` starts (looked for over 64 MB at most).
    int64_t zerosFrom(int64_t start, int64_t to)
    {
        char block[65536];
        for (int64_t end = to; end > start && to - end < (int64_t(64) << 20);) {
            const int64_t from = std::max(start, end - int64_t(sizeof block));
            if (m_file.readAt(from, block, end - from) != end - from)
                break;
            for (int64_t i = end - from; i > 0; --i)
                if (block[i - 1] != 0)
                    return from + i;
            end = from;
        }
        return to;
    }

    int64_t m_zerosFrom = 0;
};

class AsfFormat final : public AudioFormat {
public:
    const char* demuxer() const override { return "asf"; }
    bool named(const QString& ext) const override { return ext == QLatin1String("wma"); }
    // The header object's GUID.
    bool opensAt(SourceFile& file, int64_t at) const override
    {
        unsigned char h[16];
        return file.readAt(at, reinterpret_cast<char*>(h), 16) == 16 && std::memcmp(h, kHeaderObject, 16) == 0;
    }
    Match recognise(SourceFile& file) const override { return opensAt(file, 0) ? Sure : No; }
    std::unique_ptr<FormatFile> read(SourceFile& file) const override { return std::make_unique<AsfFile>(file); }
};

} // namespace

const AudioFormat& AsfHome()
{
    static const AsfFormat home;
    return home;
}

} // namespace kvaudio
