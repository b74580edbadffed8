// WAV: RIFF, RIFX (big-endian), RF64 and BW64 (sizes past 4 GB in a ds64
// chunk), ACM WAVs under .acm. Its audio starts at its RIFF header, after any
// ID3v2 tag a tagger put in front of it; its length is its data chunk's
// frames, up to the end of the file where the chunk runs past it or gives no
// size. Tags: an ID3v2 tag before the header, over its ID3 chunk, over its
// INFO list.
#include <QFileInfo>
#include <QStringDecoder>
#include <cstring>
#include <optional>

#include "components/audio/FFmpegUtil.h"
#include "components/audio/formats/AudioFormat.h"
#include "components/audio/formats/Homes.h"
#include "components/audio/formats/Id3Texts.h"
#include "components/audio/formats/WavChunks.h"

namespace kvaudio {
namespace {

// Bytes of the chunks the WAV demuxer reads whole (tags, broadcast notes):
// more than any real file holds, less than a second of its reading.
constexpr uint64_t kMaxWavReadWholeBytes = 16u << 20;
// Tag bytes read at once at most.
constexpr int64_t kMaxTagBytes = 16 << 20;
// The demuxer looks for other audio sent in a PCM WAV's samples' place (IEC
// 61937 bursts) as far as this into its sound where it finds no burst's sync
// code; where it finds one, it looks further.
constexpr int64_t kSpdifProbeBytes = 2 * 16384 + 3;

uint16_t le16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint16_t(u[0] | u[1] << 8);
}

uint32_t le32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

QByteArray readBytes(SourceFile& file, int64_t pos, int64_t len)
{
    QByteArray bytes(len, Qt::Uninitialized);
    const int64_t got = pos >= 0 && len > 0 ? file.readAt(pos, bytes.data(), len) : 0;
    bytes.resize(std::max<int64_t>(0, got));
    return bytes;
}

// Whether bytes hold the sync code of an IEC 61937 burst (its two words,
// little-endian): a search for its rarest byte first.
bool holdsBurstSync(QByteArrayView bytes)
{
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (end - p >= 4) {
        p = static_cast<const char*>(std::memchr(p, 0xF8, size_t(end - p - 2)));
        if (!p)
            return false;
        if (p > bytes.data() && uchar(p[-1]) == 0x72 && uchar(p[1]) == 0x1F && uchar(p[2]) == 0x4E)
            return true;
        ++p;
    }
    return false;
}

// An INFO text ends at its first zero byte. Writers put UTF-8 or a single-byte
// code page there: bytes that are no UTF-8 are taken as Latin-1.
QString infoText(const char* p, int n)
{
    const int len = int(qstrnlen(p, uint(n)));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(QByteArrayView(p, len));
    return utf8.hasError() ? QString::fromLatin1(p, len) : text;
}

// The texts of a LIST chunk of the INFO kind ("INFO" and its entries).
TagTexts infoTexts(const QByteArray& list, bool bigEndian)
{
    TagTexts t;
    const char* p = list.constData();
    const qint64 n = list.size();
    qint64 pos = 4;
    while (pos + 8 <= n) {
        const auto* s = reinterpret_cast<const unsigned char*>(p + pos + 4);
        const quint32 len = bigEndian ? quint32(s[0]) << 24 | quint32(s[1]) << 16 | quint32(s[2]) << 8 | s[3]
                                      : quint32(s[3]) << 24 | quint32(s[2]) << 16 | quint32(s[1]) << 8 | s[0];
        const qint64 start = pos + 8;
        const QString text = infoText(p + start, int(qMin<qint64>(len, n - start)));
        const QByteArray id(p + pos, 4);
        QString* field = nullptr;
        if (id == "INAM")
            field = &t.title;
        else if (id == "IART")
            field = &t.artist;
        else if (id == "IPRD")
            field = &t.album;
        else if (id == "ICMT")
            field = &t.comment;
        else if (id == "IGNR")
            field = &t.genre;
        else if (id == "ICRD")
            field = &t.year;
        else if (id == "ITRK" || id == "IPRT")
            field = &t.track;
        if (field && !text.isEmpty())
            *field = text;
        pos = start + qint64(len) + (len & 1);
    }
    return t;
}

// The frames of a WAV's data that runs to the end of the file: its whole
// frames. 0 where its codec has no fixed frame size. A frame is the codec's
// bits for each channel: the block of a 4-bit ADPCM codec holds many frames.
int64_t wavDataMs(const AVCodecParameters* par, int64_t dataBytes)
{
    const int bits = av_get_exact_bits_per_sample(par->codec_id);
    const int channels = par->ch_layout.nb_channels;
    if (par->sample_rate <= 0 || bits <= 0 || channels <= 0)
        return 0;
    return dataBytes * 8 / (int64_t(bits) * channels) * 1000 / par->sample_rate;
}

class WavFormatFile final : public FormatFile {
public:
    explicit WavFormatFile(SourceFile& file) : FormatFile(file) { m_span.start = LeadingId3v2End(file); }

    int checkBeforeOpening(QString* text) override
    {
        walk();
        const auto name = [&] { return QFileInfo(m_file.path()).fileName(); };
        if (m_end == WavWalkEnd::TooManyChunks) {
            if (text)
                *text = QStringLiteral("The file '%1' is damaged or no WAV file that can be read: it holds more than "
                                       "%2 chunks.")
                            .arg(name())
                            .arg(kMaxWavChunks);
            return SourceNotAudio;
        }
        if (m_end == WavWalkEnd::Stopped) {
            if (text)
                *text = QStringLiteral("The file '%1' is damaged or no WAV file that can be read: its tag chunks hold "
                                       "more than %2 MB.")
                            .arg(name())
                            .arg(kMaxWavReadWholeBytes >> 20);
            return SourceNotAudio;
        }
        return SourceOk;
    }

    bool streamKnownFromHeaders(const AVCodecParameters* par) const override
    {
        return par->codec_id >= AV_CODEC_ID_FIRST_AUDIO && par->codec_id < AV_CODEC_ID_ADPCM_IMA_QT &&
               par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
    }

    // Cut as the demuxer cuts it: whole frames, 4 KB at least.
    bool firstPacketBytes(const AVCodecParameters* par, int64_t* offset, int64_t* size) const override
    {
        const int align = par->block_align;
        if (!m_data || align <= 0)
            return false;
        const int64_t present = WavDataBytesPresent(*m_data, m_file.size());
        *size = std::min<int64_t>(std::max(4096, align), present) / align * align;
        *offset = m_data->offset;
        return *size > 0;
    }

    SourceLength length(const OpenedStream& opened) override
    {
        const AVCodecParameters* par = opened.fmt->streams[opened.streamIndex]->codecpar;
        verdict();
        if (m_dataBytes >= 0) {
            if (const int64_t ms = wavDataMs(par, m_dataBytes); ms > 0)
                return {ms, true};
        }
        SourceLength length = HeaderLength(opened.fmt, opened.streamIndex);
        // A compressed WAV's length is the count of its fact chunk, which its
        // writer may have left behind the data (a recording cut, an edit): its
        // packets are counted.
        const bool compressed = av_get_exact_bits_per_sample(par->codec_id) <= 0;
        // Cut inside its first block: that part block, decoded at the
        // opening, is all the audio there is.
        if (compressed && m_data && par->block_align > 0 && opened.sampleRate > 0 && opened.firstFrameSamples > 0 &&
            WavDataBytesPresent(*m_data, m_file.size()) < par->block_align)
            return {int64_t(opened.firstFrameSamples) * 1000 / opened.sampleRate, true};
        if (m_dataBytes >= 0 || compressed || length.ms <= 0) {
            if (const Container scan = opened.reopen ? opened.reopen() : nullptr) {
                if (const int64_t ms = CountedPacketsMs(scan.get(), opened.streamIndex); ms > 0)
                    length = {ms, true};
            }
        }
        if (length.ms <= 0 && opened.sampleRate > 0)
            length = {int64_t(opened.firstFrameSamples) * 1000 / opened.sampleRate, false};
        return length;
    }

    bool tagsNeedContainer() const override { return false; }

    // The first tag of each kind counts.
    bool readTags(const AVFormatContext*, TagTexts* tags) override
    {
        *tags = TagTexts();
        walk();
        if (m_readFailed || m_end == WavWalkEnd::NotWav || m_end == WavWalkEnd::CutShort)
            return false;
        const int64_t size = m_file.size();
        auto room = [&](const WavChunk& c) { return int64_t(std::min<uint64_t>(c.size, uint64_t(size - c.offset))); };
        TagTexts leading, fromId3, fromInfo;
        if (m_span.start > 0 && !Id3v2TagTexts(m_file, 0, m_span.start, &leading))
            return false;
        if (m_id3 && !Id3v2TagTexts(m_file, m_id3->offset, room(*m_id3), &fromId3))
            return false;
        if (m_info) {
            const QByteArray bytes = readBytes(m_file, m_info->offset, std::min(room(*m_info), kMaxTagBytes));
            if (bytes.size() < std::min(room(*m_info), kMaxTagBytes))
                return false;
            fromInfo = infoTexts(bytes, m_form == "RIFX");
        }
        FillTagsFrom(fromId3, fromInfo);
        FillTagsFrom(leading, fromId3);
        *tags = leading;
        tags->year = YearOfDate(tags->year);
        return true;
    }

    // A PCM or float WAV whose data chunk is whole: its fmt chunk says all.
    bool headerFacts(HeaderFacts* facts) override
    {
        if (verdict() != SourceVerdict::Fine || !m_fmt || !m_data || m_form == "RIFX")
            return false;
        if (m_fmt->size < 16 || m_fmt->size > 4096)
            return false;
        QByteArray room;
        const QByteArrayView f = m_file.bytesAt(m_fmt->offset, int64_t(m_fmt->size), &room);
        if (f.size() < int64_t(m_fmt->size))
            return false;
        const char* p = f.data();
        const int tag = le16(p);
        const int channels = le16(p + 2);
        const int rate = int(le32(p + 4));
        const int align = le16(p + 12);
        const int bits = le16(p + 14);
        int kind = tag;
        if (tag == 0xFFFE) {
            // The extensible form: its valid bits and speaker mask must agree
            // with the rest, its sub-format names the samples.
            if (f.size() < 40 || le16(p + 16) < 22)
                return false;
            const int valid = le16(p + 18);
            const uint32_t mask = le32(p + 20);
            if ((valid != 0 && valid != bits) || (mask != 0 && __builtin_popcount(mask) != channels))
                return false;
            static const char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, char(0x80),
                                               0x00, 0x00, char(0xAA), 0x00, 0x38, char(0x9B), 0x71};
            if (std::memcmp(p + 26, kGuidTail, sizeof kGuidTail) != 0)
                return false;
            kind = le16(p + 24);
        }
        const bool pcm = kind == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
        const bool flt = kind == 3 && (bits == 32 || bits == 64);
        if (!(pcm || flt) || channels < 1 || channels > 64 || rate <= 0 || align != channels * bits / 8)
            return false;
        // Sound that may carry other audio in its samples' place: an opening
        // tells what the demuxer makes of it.
        if (tag == 1) {
            // It reads on past a short data chunk.
            const int64_t probe = std::min<int64_t>(kSpdifProbeBytes, m_span.end - m_data->offset);
            const QByteArrayView sound = m_file.bytesAt(m_data->offset, probe, &room);
            if (sound.size() < probe || holdsBurstSync(sound))
                return false;
        }
        const int64_t frames = int64_t(m_data->size) * 8 / (int64_t(channels) * bits);
        facts->sampleRate = rate;
        facts->channels = channels;
        facts->bitsPerSample = bits;
        // Under half a millisecond shows as none, as an opening finds it.
        facts->durationMs = av_rescale_q(frames, AVRational{1, rate}, AVRational{1, 1000});
        return frames > 0;
    }

protected:
    // The data chunk must hold something. One that runs past the end of the
    // file, or gives no size (0, or all bits set: a streaming writer's
    // placeholder), is read up to the end of the file.
    SourceVerdict checkShape() override
    {
        walk();
        if (!m_data)
            return SourceVerdict::NotAudio;
        const int64_t present = WavDataBytesPresent(*m_data, m_file.size());
        if (!WavDataSizeUnknown(*m_data) && int64_t(m_data->size) == present)
            return SourceVerdict::Fine;
        m_dataBytes = present;
        if (present == 0)
            return m_data->size == 0 ? SourceVerdict::Empty : SourceVerdict::Truncated;
        return SourceVerdict::Measure;
    }

private:
    // One walk through the chunks: whatever the file holds, it reads at most
    // kMaxWavChunks chunk headers and stops where the chunks the demuxer
    // reads whole would make its own walk long.
    void walk()
    {
        if (m_walked)
            return;
        m_walked = true;
        const int64_t size = m_file.size();
        uint64_t readWhole = 0;
        m_end = WalkWavChunks(
            m_file.device(),
            [&](const WavChunk& c) {
                if (c.id == "LIST" || c.id == "bext" || c.id == "id3 " || c.id == "ID3 ")
                    readWhole += std::min<uint64_t>(c.size, uint64_t(size - c.offset));
                if (c.id == "fmt " && !m_fmt)
                    m_fmt = c;
                else if (c.id == "data" && !m_data)
                    m_data = c;
                else if ((c.id == "id3 " || c.id == "ID3 ") && !m_id3)
                    m_id3 = c;
                else if (c.id == "LIST" && !m_info && c.size >= 4) {
                    char kind[4];
                    if (m_file.readAt(c.offset, kind, 4) != 4)
                        m_readFailed = true;
                    else if (std::memcmp(kind, "INFO", 4) == 0)
                        m_info = c;
                }
                return readWhole <= kMaxWavReadWholeBytes;
            },
            &m_form, m_span.start);
    }

    bool m_walked = false;
    WavWalkEnd m_end = WavWalkEnd::NotWav;
    QByteArray m_form;
    bool m_readFailed = false;
    std::optional<WavChunk> m_fmt, m_data, m_id3, m_info;
    // Data that runs past the end of the file or gives no size: the bytes of
    // it the file holds. -1 otherwise.
    int64_t m_dataBytes = -1;
};

class WavFormat final : public AudioFormat {
public:
    const char* demuxer() const override { return "wav"; }
    bool named(const QString& ext) const override { return ext == QLatin1String("wav") || ext == QLatin1String("acm"); }
    // The demuxer reads the first 64 KB of a PCM WAV's sound, looking for
    // other audio sent in its samples' place: they come with the header.
    int64_t headBytes() const override { return 68 << 10; }
    bool opensAt(SourceFile& file, int64_t at) const override
    {
        char h[12];
        if (file.readAt(at, h, 12) != 12 || std::memcmp(h + 8, "WAVE", 4) != 0)
            return false;
        for (const char* form : {"RIFF", "RIFX", "RF64", "BW64"})
            if (std::memcmp(h, form, 4) == 0)
                return true;
        return false;
    }
    Match recognise(SourceFile& file) const override { return opensAt(file, LeadingId3v2End(file)) ? Sure : No; }
    std::unique_ptr<FormatFile> read(SourceFile& file) const override { return std::make_unique<WavFormatFile>(file); }
};

} // namespace

const AudioFormat& WavHome()
{
    static const WavFormat home;
    return home;
}

} // namespace kvaudio
