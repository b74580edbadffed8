// The table of formats, and what the homes share: the length rules where a
// format adds none, and tags kept in the container's own metadata.
#include <QtGlobal>
#include <cstring>

#include "components/audio/FFmpegUtil.h"
#include "components/audio/formats/AudioFormat.h"
#include "components/audio/formats/Homes.h"
#include "components/audio/formats/Id3Texts.h"

namespace kvaudio {
namespace {

constexpr AVRational kMs{1, 1000};

const AudioFormat* const* homes()
{
    static const AudioFormat* const table[] = {&WavHome(), &Mp3Home(), &OggHome(), &AsfHome(), nullptr};
    return table;
}

// Every format a signature tells: the table's, and those Kelvane reads none of.
const FormatSignature* const* signatures()
{
    static const FormatSignature* const all[] = {&WavHome(), &Mp3Home(), &OggHome(), &AsfHome(),
                                                 &FlacHome(), &Mp4Home(), nullptr};
    return all;
}

// Whether a packet can hold a frame the decoder gives samples for. One
// shorter than the codec's block (the end of a file cut inside it) cannot,
// nor an MPEG audio packet without a frame header: junk between frames, or
// the remains of a tag, which the demuxer passes on as it finds them.
bool holdsAFrame(const AVPacket* p, const AVCodecParameters* par)
{
    // MPEG audio comes parsed into its frames, whatever block size a WAV's
    // header gives it.
    if (isMpegAudio(par->codec_id))
        return p->size >= 4 && p->data[0] == 0xFF && (p->data[1] & 0xE0) == 0xE0;
    return par->block_align <= 0 || p->size >= par->block_align;
}

// Past this many bytes of packets (an hour of a usual MP3, a tenth of a
// second's reading) the rest of the file is taken to go at the rate counted
// so far.
constexpr int64_t kMaxCountedBytes = int64_t(64) << 20;

} // namespace

const AudioFormat* FormatNamedBy(const QString& path)
{
    // The text after the last dot of the file's name.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || path.indexOf(QLatin1Char('/'), dot) >= 0)
        return nullptr;
    const QString ext = path.mid(dot + 1).toLower();
    for (const AudioFormat* const* f = homes(); *f; ++f)
        if ((*f)->named(ext))
            return *f;
    return nullptr;
}

const AudioFormat* FormatShownBy(SourceFile& file, const AudioFormat* named)
{
    const AudioFormat::Match byName = named ? named->recognise(file) : AudioFormat::No;
    if (byName == AudioFormat::Sure)
        return named;
    const AudioFormat* likely = byName == AudioFormat::Likely ? named : nullptr;
    for (const AudioFormat* const* f = homes(); *f; ++f) {
        if (*f == named)
            continue;
        const AudioFormat::Match m = (*f)->recognise(file);
        if (m == AudioFormat::Sure)
            return *f;
        if (m == AudioFormat::Likely && !likely)
            likely = *f;
    }
    return likely;
}

bool AnotherFormatOpens(SourceFile& file, const FormatSignature& self)
{
    const int64_t at = LeadingId3v2End(file);
    for (const FormatSignature* const* f = signatures(); *f; ++f)
        if (*f != &self && (*f)->opensAt(file, at))
            return true;
    return false;
}

const AudioFormat* FormatOfDemuxer(const char* name)
{
    for (const AudioFormat* const* f = homes(); *f; ++f)
        if (name && std::strcmp((*f)->demuxer(), name) == 0)
            return *f;
    return nullptr;
}

const AVInputFormat* DemuxerOf(const AudioFormat& format)
{
    // Looked up once: the look-up walks every demuxer the library has.
    struct Found {
        const AudioFormat* format;
        const AVInputFormat* demuxer;
    };
    static const std::vector<Found> found = [] {
        std::vector<Found> all;
        for (const AudioFormat* const* f = homes(); *f; ++f)
            all.push_back({*f, av_find_input_format((*f)->demuxer())});
        return all;
    }();
    for (const Found& f : found)
        if (f.format == &format)
            return f.demuxer;
    return nullptr;
}

const char* AllowedDemuxers()
{
    static const QByteArray list = [] {
        QByteArray all;
        for (const AudioFormat* const* f = homes(); *f; ++f)
            all += (all.isEmpty() ? "" : ",") + QByteArray((*f)->demuxer());
        return all;
    }();
    return list.constData();
}

SourceLength HeaderLength(const AVFormatContext* fmt, int streamIndex)
{
    const AVStream* st = fmt->streams[streamIndex];
    SourceLength length;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        length.ms = av_rescale_q(st->duration, st->time_base, kMs);
    else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        length.ms = av_rescale(fmt->duration, 1000, AV_TIME_BASE);
    length.exact = length.ms > 0 && fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    return length;
}

int64_t CountedPacketsMs(AVFormatContext* scan, int streamIndex)
{
    if (avformat_find_stream_info(scan, nullptr) < 0 || streamIndex >= int(scan->nb_streams))
        return 0;
    const AVStream* st = scan->streams[streamIndex];
    const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    AVPacket* p = av_packet_alloc();
    int64_t end = 0, firstByte = -1, lastByte = 0, lastPts = AV_NOPTS_VALUE, gap = 0;
    while (p && av_read_frame(scan, p) >= 0) {
        if (p->stream_index == streamIndex && p->pts != AV_NOPTS_VALUE && holdsAFrame(p, st->codecpar)) {
            // A packet the demuxer gives no duration lasts as long as the one before it.
            if (lastPts != AV_NOPTS_VALUE && p->pts > lastPts)
                gap = p->pts - lastPts;
            lastPts = p->pts;
            end = qMax(end, p->pts + (p->duration > 0 ? p->duration : gap) - first);
            if (p->pos >= 0) {
                firstByte = firstByte < 0 ? p->pos : firstByte;
                lastByte = p->pos + p->size;
            }
        }
        av_packet_unref(p);
        if (firstByte >= 0 && lastByte - firstByte > kMaxCountedBytes) {
            const int64_t fileSize = avio_size(scan->pb);
            if (fileSize > lastByte)
                end = av_rescale(end, fileSize - firstByte, lastByte - firstByte);
            break;
        }
    }
    av_packet_free(&p);
    return av_rescale_q(end, st->time_base, kMs);
}

SourceLength FormatFile::length(const OpenedStream& opened)
{
    SourceLength length = HeaderLength(opened.fmt, opened.streamIndex);
    if (verdict() == SourceVerdict::Measure || length.ms <= 0) {
        if (const Container scan = opened.reopen ? opened.reopen() : nullptr) {
            if (const int64_t ms = CountedPacketsMs(scan.get(), opened.streamIndex); ms > 0)
                length = {ms, true};
        }
    }
    if (length.ms <= 0 && opened.sampleRate > 0)
        length = {int64_t(opened.firstFrameSamples) * 1000 / opened.sampleRate, false};
    return length;
}

bool FormatFile::readTags(const AVFormatContext* opened, TagTexts* tags)
{
    *tags = TagTexts();
    if (!opened)
        return false;
    const AVFormatContext* fmt = opened;
    // A picture's stream carries its type and description as a comment and a
    // title: only the file's own and its audio streams' texts are tags.
    auto get = [&](const char* key) -> QString {
        const AVDictionaryEntry* e = av_dict_get(fmt->metadata, key, nullptr, 0);
        for (unsigned i = 0; !e && i < fmt->nb_streams; ++i) {
            const AVStream* st = fmt->streams[i];
            if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                e = av_dict_get(st->metadata, key, nullptr, 0);
        }
        return e ? QString::fromUtf8(e->value) : QString();
    };
    tags->album = get("album");
    tags->artist = get("artist");
    tags->comment = get("comment");
    tags->genre = get("genre");
    tags->title = get("title");
    tags->track = get("track");
    // WMA keeps the year under its own attribute name.
    QString year = get("date");
    for (const char* key : {"year", "WM/Year"})
        if (year.isEmpty())
            year = get(key);
    tags->year = YearOfDate(year);
    return true;
}

SourceVerdict FormatFile::verdict()
{
    if (!m_verdict)
        m_verdict = m_file.size() == 0 ? SourceVerdict::Empty : checkShape();
    return *m_verdict;
}

} // namespace kvaudio
