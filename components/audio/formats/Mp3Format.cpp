// MP3 (MPEG audio layers I to III): a chain of frames, each telling its own
// format, between tags. Its length comes from a Xing/Info or VBRI header, or
// without one from the first frame's bitrate; either stands only where it
// agrees with the frames the file holds, else the frames are walked. Tags:
// the ID3v2 tag at its start, over its ID3v1 block.
#include "components/audio/formats/Mp3Format.h"

#include <QByteArray>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "components/audio/FFmpegUtil.h"
#include "components/audio/formats/AudioFormat.h"
#include "components/audio/formats/Homes.h"
#include "components/audio/formats/Id3Texts.h"
#include "components/audio/formats/MpegFrames.h"

namespace kvaudio {
namespace {

// The demuxer's time base: a tick of every MPEG audio rate.
constexpr AVRational kMpegTicks{1, 14112000};
constexpr AVRational kMs{1, 1000};
// A walk of the frames reads at most this much (an hour of a usual MP3, a
// tenth of a second's reading); the rest of the file is taken to go at the
// rate walked so far.
constexpr int64_t kMaxWalkedBytes = int64_t(64) << 20;
// A Lyrics3 v1 block holds at most this much.
constexpr int64_t kMaxLyrics3v1Bytes = 5100 + 20;

uint32_t le32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

// Whether the n bytes at pos are `what`.
bool bytesAre(const Mp3ByteReader& read, int64_t pos, const char* what, int n)
{
    char b[16];
    return pos >= 0 && n <= int(sizeof b) && read(pos, b, n) == n && std::memcmp(b, what, size_t(n)) == 0;
}

// The tag that ends at `end`, not before `start`; none (start -1) when no tag ends there.
Mp3Layout::Tag tagBefore(const Mp3ByteReader& read, int64_t start, int64_t end)
{
    using Kind = Mp3Layout::TagKind;
    if (end - 128 >= start && bytesAre(read, end - 128, "TAG", 3))
        return {Kind::Id3v1, end - 128, end};
    char ape[32];
    if (end - 32 >= start && read(end - 32, ape, 32) == 32 && std::memcmp(ape, "APETAGEX", 8) == 0) {
        // Its size counts its items and this footer; a header may come first.
        const int64_t size = le32(ape + 12);
        const bool hasHeader = le32(ape + 20) & 0x80000000u;
        const int64_t from = end - size - (hasHeader ? 32 : 0);
        if (size >= 32 && from >= start)
            return {Kind::Ape, from, end};
    }
    char lyrics[15];
    if (end - 15 < start || read(end - 15, lyrics, 15) != 15)
        return {Kind::Id3v1, -1, -1};
    if (std::memcmp(lyrics + 6, "LYRICS200", 9) == 0) {
        bool ok = false;
        const int64_t size = QByteArray(lyrics, 6).toLongLong(&ok);
        const int64_t from = end - 15 - size;
        if (ok && from >= start && bytesAre(read, from, "LYRICSBEGIN", 11))
            return {Kind::Lyrics3v2, from, end};
    }
    if (std::memcmp(lyrics + 6, "LYRICSEND", 9) == 0) {
        const int64_t from = std::max(start, end - kMaxLyrics3v1Bytes);
        QByteArray bytes(end - from, Qt::Uninitialized);
        const int64_t got = read(from, bytes.data(), bytes.size());
        bytes.resize(std::max<int64_t>(0, got));
        const int64_t at = bytes.lastIndexOf("LYRICSBEGIN");
        if (at >= 0)
            return {Kind::Lyrics3v1, from + at, end};
    }
    return {Kind::Id3v1, -1, -1};
}

// Frames sampled for their mean length.
struct FrameSample {
    int64_t frames = 0;
    int64_t bytes = 0;
    void add(int64_t f, int64_t b)
    {
        frames += f;
        bytes += b;
    }
    // The frames audioBytes hold at the mean length; -1 for no sample.
    int64_t estimate(int64_t audioBytes) const { return bytes > 0 ? audioBytes * frames / bytes : -1; }
};

// Whether a count and an estimate of the frames disagree by more than a fifth of the count.
bool disagree(int64_t count, int64_t estimate) { return estimate >= 0 && std::llabs(estimate - count) * 5 > count; }

// Whether the counts fit audioBytes of frames from the header's frame on
// (the file's size is fileSize; the header's frame, `slack` bytes long,
// starts at firstPos; `first` is the first frame of audio). Encoders count
// the header's own frame, and sometimes the tags, in or out.
bool countsFitTheFile(const FrameCounts& c, const MpegHeader& first, int64_t slack, int64_t audioBytes,
                      int64_t firstPos, int64_t fileSize)
{
    if (c.bytes > 0) {
        const bool audioOnly = c.bytes + slack >= audioBytes && c.bytes <= fileSize - firstPos + slack;
        const bool wholeFile = std::llabs(c.bytes - fileSize) <= slack;
        if (!audioOnly && !wholeFile)
            return false;
    }
    // Each frame holds between the stream's smallest and largest frame; an
    // Info header marks a stream of one bitrate: its first audio frame's (the
    // header's own frame may be larger, to hold the encoder's tag).
    const int* rates = MpegBitrates(first);
    const bool info = c.kind == FrameCounts::Info;
    const int64_t shortest = MpegFrameLength(first, info ? first.kbps : rates[1]);
    const int64_t longest = MpegFrameLength(first, info ? first.kbps : rates[14]) + 4;
    return audioBytes + slack >= c.frames * shortest && audioBytes <= (c.frames + 1) * longest + slack;
}

class Mp3File final : public FormatFile {
public:
    explicit Mp3File(SourceFile& file) : FormatFile(file) { m_span = Mp3AudioSpan(file); }

    bool streamKnownFromHeaders(const AVCodecParameters* par) const override { return isMpegAudio(par->codec_id); }

    SourceLength length(const OpenedStream& opened) override
    {
        const AVStream* st = opened.fmt->streams[opened.streamIndex];
        // The encoder's delay, which decoding leaves out, is given as the
        // stream's start and counted in its duration.
        const int64_t delayMs =
            st->start_time != AV_NOPTS_VALUE && st->start_time > 0 ? av_rescale_q(st->start_time, st->time_base, kMs)
                                                                   : 0;
        SourceLength length = HeaderLength(opened.fmt, opened.streamIndex);
        if (length.ms > 0)
            length.ms = std::max<int64_t>(1, length.ms - delayMs);
        if (verdict() == SourceVerdict::Fine && m_counts.frames > 0 && m_counts.startSkip > 0) {
            const int64_t ms = gaplessMs(m_counts.frames, m_firstAudio.sampleRate);
            if (ms > 0)
                length = {ms, true};
        }
        // A guess from the bitrate is no length: the frames tell it.
        if (verdict() == SourceVerdict::Measure || length.ms <= 0 || (m_counts.frames > 0 && demuxerDropsCount())) {
            const FrameWalk walk = WalkMpegFrames(m_file, m_audioStart, m_span.end, m_first.first, kMaxWalkedBytes);
            int64_t ms = walk.ms();
            if (walk.capped && walk.walkedBytes > 0)
                ms = ms * (m_span.end - m_audioStart) / walk.walkedBytes;
            // The decoder leaves out the encoder's padding where the frames
            // reach as far as the header counts.
            if (m_counts.startSkip > 0 && m_counts.frames > 0 && walk.frames >= m_counts.frames &&
                m_firstAudio.sampleRate > 0)
                ms -= endPaddingLeftOut() * 1000 / m_firstAudio.sampleRate;
            if (walk.frames > 0)
                length = {std::max<int64_t>(1, ms - delayMs), true};
        }
        if (length.ms <= 0 && opened.sampleRate > 0)
            length = {int64_t(opened.firstFrameSamples) * 1000 / opened.sampleRate, false};
        return length;
    }

    bool tagsNeedContainer() const override { return false; }

    bool readTags(const AVFormatContext*, TagTexts* tags) override
    {
        *tags = TagTexts();
        TagTexts v2, v1;
        if (!Id3v2TagTexts(m_file, 0, m_file.size(), &v2) || !Id3v1BlockTexts(m_file, &v1))
            return false;
        FillTagsFrom(v2, v1);
        *tags = v2;
        tags->year = YearOfDate(tags->year);
        return true;
    }

    // A stream whose header counts its frames, and whose frames agree.
    bool headerFacts(HeaderFacts* facts) override
    {
        if (verdict() != SourceVerdict::Fine || m_counts.frames <= 0)
            return false;
        const MpegHeader& h = m_firstAudio;
        if (demuxerDropsCount())
            return false;
        // Samples must be left once the decoder drops the encoder's delay and
        // padding (none left: an opening finds nothing to decode).
        const int64_t delay = m_counts.startSkip > 0 ? m_counts.startSkip - 529 : 0;
        if (m_counts.frames * h.samples <= delay + m_counts.endPadding)
            return false;
        int64_t ms = 0;
        if (m_counts.startSkip > 0) {
            ms = gaplessMs(m_counts.frames, h.sampleRate);
        } else {
            const int64_t duration = av_rescale_q(m_counts.frames, AVRational{h.samples, h.sampleRate}, kMpegTicks);
            ms = av_rescale_q(duration, kMpegTicks, kMs);
        }
        facts->sampleRate = h.sampleRate;
        facts->channels = h.mono ? 1 : 2;
        facts->bitsPerSample = 16;
        facts->durationMs = ms;
        return ms > 0;
    }

protected:
    SourceVerdict checkShape() override
    {
        // Frame headers turn up in other formats' data (a WAV's samples, a
        // FLAC's frames): there they are that format's bytes, whatever tag
        // stands in front of it.
        if (AnotherFormatOpens(m_file, Mp3Home()))
            return SourceVerdict::NotAudio;
        const int64_t start = m_span.start, end = m_span.end;
        if (end <= start)
            return SourceVerdict::Empty;
        // The first frames: a few KB of a usual file; junk before the audio is
        // looked through further.
        QByteArray headRoom, tailRoom;
        QByteArrayView head;
        for (const int64_t want : {int64_t(16) << 10, int64_t(512) << 10}) {
            const int64_t len = std::min(end - start, want);
            head = m_file.bytesAt(start, len, &headRoom);
            m_first = FindFrameChain(head, start, end, nullptr, start);
            if (m_first.pos >= 0 || len == end - start)
                break;
        }
        if (m_first.pos < 0)
            return SourceVerdict::NotAudio;
        const auto* h = reinterpret_cast<const unsigned char*>(head.data());
        // The decoder takes a header frame only where the audio starts, and
        // there whether or not a chain of frames follows it (an editor's cut
        // that kept the header of the whole): the two agree on the header.
        MpegHeader atStart;
        if (m_first.pos == start) {
            m_counts = ReadFrameCounts(h, head.size(), m_first.first);
        } else if (head.size() >= 4 && ParseMpegHeader(h, &atStart)) {
            const FrameCounts c = ReadFrameCounts(h, head.size(), atStart);
            if (c.kind != FrameCounts::None && (c.frames > 0 || c.bytes > 0)) {
                m_counts = c;
                m_first.pos = start;
                m_first.first = atStart;
            }
        }
        const bool headerFrame = m_counts.kind != FrameCounts::None && (m_counts.frames > 0 || m_counts.bytes > 0);
        m_audioStart = m_first.pos + (headerFrame ? m_first.first.length : 0);
        m_firstAudio = m_first.first;
        FrameSample sample;
        // The frames of the head after a header frame, for their mean length.
        for (int64_t pos = m_audioStart - start; pos + 4 <= head.size();) {
            MpegHeader f;
            if (!ParseMpegHeader(h + pos, &f) || f.family != m_first.first.family || pos + f.length > head.size())
                break;
            if (sample.frames == 0)
                m_firstAudio = f;
            sample.add(1, f.length);
            pos += f.length;
        }

        // The last frames: the one that reaches the end must be whole. Zero
        // bytes after them (a writer's padding) hold no audio.
        const int64_t tailStart = std::max(m_first.pos, end - (int64_t(8) << 10));
        const QByteArrayView tail = m_file.bytesAt(tailStart, end - tailStart, &tailRoom);
        FrameChain last = FindFrameChain(tail, tailStart, end, &m_first.first, m_first.pos);
        int64_t audioEnd = end;
        bool zeroTail = false;
        if (last.pos < 0) {
            int64_t z = tail.size();
            while (z > 0 && tail[z - 1] == '\0')
                --z;
            zeroTail = z == 0;
            if (z > 0 && z < tail.size()) {
                last = FindFrameChain(tail.first(z), tailStart, tailStart + z, &m_first.first, m_first.pos);
                audioEnd = tailStart + z;
            }
        }
        // A last frame cut short, without a frame count no chain of the
        // stream at the end (zero bytes where frames should be, a change of
        // rate, junk), or whatever the count an end of zero bytes (a download
        // never finished): the frames tell the length. A count that fits the
        // file stands over an end of other bytes: its decoding then ends
        // early, which the reading reports.
        if (last.cut || (last.pos < 0 && (m_counts.frames <= 0 || zeroTail)))
            return SourceVerdict::Measure;
        if (m_counts.frames > 0) {
            if (!countsFitTheFile(m_counts, m_firstAudio, m_first.first.length, audioEnd - m_first.pos, m_first.pos,
                                  m_file.size()))
                return SourceVerdict::Measure;
            // The count must agree with the frames there are, as far as
            // frames sampled at the head and the end (and the middle, where
            // those disagree) tell.
            const int64_t audioBytes = audioEnd - m_audioStart;
            if (last.pos >= 0)
                sample.add(last.frames, last.bytes);
            if (!disagree(m_counts.frames, sample.estimate(audioBytes)))
                return SourceVerdict::Fine;
            for (int i = 1; i <= 4; ++i) {
                const int64_t pos = m_audioStart + audioBytes * i / 5;
                QByteArray room;
                const QByteArrayView piece = m_file.bytesAt(pos, std::min<int64_t>(4096, audioEnd - pos), &room);
                const FrameChain c = FindFrameChain(piece, pos, audioEnd, &m_first.first, m_first.pos);
                if (c.pos >= 0)
                    sample.add(c.frames, c.bytes);
            }
            return disagree(m_counts.frames, sample.estimate(audioBytes)) ? SourceVerdict::Measure
                                                                          : SourceVerdict::Fine;
        }
        // No frame count: the first frame's bitrate must be every frame's.
        const bool oneBitrate = m_first.oneBitrate && last.oneBitrate && last.first.kbps == m_first.first.kbps;
        return oneBitrate ? SourceVerdict::Fine : SourceVerdict::Measure;
    }

private:
    // The demuxer drops a count whose byte count is far below the audio's
    // (a file made of several), and guesses from the bitrate.
    bool demuxerDropsCount() const
    {
        const int64_t bytesAfterHeader = m_span.end - m_span.start - 4;
        return m_counts.kind != FrameCounts::Vbri && m_counts.bytes > 0 && bytesAfterHeader > m_counts.bytes &&
               bytesAfterHeader - m_counts.bytes > m_counts.bytes >> 4;
    }

    // Of the encoder's padding at the end, the samples a decoder leaves out
    // (the rest stands for its own delay, left out at the start).
    int64_t endPaddingLeftOut() const { return std::max(0, m_counts.endPadding - 529); }
    // The samples `frames` frames give once the encoder's delay and padding
    // are left out, in ms.
    int64_t gaplessMs(int64_t frames, int rate) const
    {
        if (rate <= 0)
            return 0;
        const int64_t samples = frames * m_firstAudio.samples - m_counts.startSkip - endPaddingLeftOut();
        return samples > 0 ? std::max<int64_t>(1, samples * 1000 / rate) : 0;
    }

    FrameChain m_first;
    MpegHeader m_firstAudio; // the first frame a decoder gives samples for
    FrameCounts m_counts;
    int64_t m_audioStart = 0; // past a header frame
};

class Mp3Format final : public AudioFormat {
public:
    const char* demuxer() const override { return "mp3"; }
    bool named(const QString& ext) const override { return ext == QLatin1String("mp3"); }
    // A frame's header: MP3 has no signature of its own.
    bool opensAt(SourceFile& file, int64_t at) const override
    {
        unsigned char b[4];
        MpegHeader h;
        return file.readAt(at, reinterpret_cast<char*>(b), 4) == 4 && ParseMpegHeader(b, &h);
    }
    Match recognise(SourceFile& file) const override
    {
        const int64_t at = LeadingId3v2End(file);
        if (opensAt(file, at))
            return Sure;
        // Frames after junk: an ID3v2 tag leads such files.
        return at > 0 ? Likely : No;
    }
    std::unique_ptr<FormatFile> read(SourceFile& file) const override { return std::make_unique<Mp3File>(file); }
};

} // namespace

Mp3Layout ReadMp3Layout(const Mp3ByteReader& read, int64_t size)
{
    Mp3Layout layout;
    const int64_t start = std::min(LeadingId3v2End(read), size);
    if (start > 0)
        layout.tags.push_back({Mp3Layout::TagKind::Id3v2, 0, start});
    std::vector<Mp3Layout::Tag> atEnd;
    int64_t end = size;
    for (int n = 0; n < 8; ++n) {
        const Mp3Layout::Tag t = tagBefore(read, start, end);
        if (t.start < 0)
            break;
        atEnd.push_back(t);
        end = t.start;
    }
    layout.tags.insert(layout.tags.end(), atEnd.rbegin(), atEnd.rend());
    layout.audio = {start, std::max(end, start)};
    return layout;
}

ContainerSpan Mp3AudioSpan(SourceFile& file)
{
    return ReadMp3Layout([&](int64_t pos, char* dst, int64_t len) { return file.readAt(pos, dst, len); },
                         file.size())
        .audio;
}

bool IsMp3(int fd)
{
    SourceFile file;
    if (file.borrow(fd) != SourceFile::Ok || file.size() == 0)
        return false;
    const SourceVerdict v = Mp3Home().read(file)->verdict();
    return v != SourceVerdict::NotAudio && v != SourceVerdict::Empty;
}

const AudioFormat& Mp3Home()
{
    static const Mp3Format home;
    return home;
}

} // namespace kvaudio
