#include "components/audio/SourceLength.h"

#include <QtGlobal>
#include <cstring>

#include "components/audio/FFmpegUtil.h"
#include "components/audio/SourceCheck.h"

namespace kvaudio {
namespace {

constexpr AVRational kMs{1, 1000};

// The length the demuxer read from the headers (or guessed); 0 for none.
SourceLength headerLength(const AVFormatContext* fmt, const AVStream* st)
{
    SourceLength length;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        length.ms = av_rescale_q(st->duration, st->time_base, kMs);
    else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        length.ms = av_rescale(fmt->duration, 1000, AV_TIME_BASE);
    // An MP3 encoder's delay, which decoding leaves out, is given as the
    // stream's start and counted in its duration.
    if (length.ms > 0 && std::strcmp(fmt->iformat->name, "mp3") == 0 && st->start_time != AV_NOPTS_VALUE &&
        st->start_time > 0)
        length.ms = qMax<int64_t>(1, length.ms - av_rescale_q(st->start_time, st->time_base, kMs));
    length.exact = length.ms > 0 && fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    return length;
}

// A WAV's data that runs to the end of the file: its whole frames. 0 where
// its codec has no fixed frame size. A frame is the codec's bits for each
// channel: the block of a 4-bit ADPCM codec holds many frames.
int64_t wavDataMs(const AVCodecParameters* par, int64_t dataBytes)
{
    const int bits = av_get_exact_bits_per_sample(par->codec_id);
    const int channels = par->ch_layout.nb_channels;
    if (par->sample_rate <= 0 || bits <= 0 || channels <= 0)
        return 0;
    return dataBytes * 8 / (int64_t(bits) * channels) * 1000 / par->sample_rate;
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

// The stream's packets read through to the end of the file, without
// decoding: where the last one that holds a frame ends. Past kMaxCountedBytes
// (an hour of a usual MP3, a tenth of a second's reading) the rest of the
// file is taken to go at the rate counted so far.
constexpr int64_t kMaxCountedBytes = int64_t(64) << 20;

int64_t countedMs(AVFormatContext* scan, int streamIndex)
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

} // namespace

SourceLength measureSourceLength(const AVFormatContext* fmt, int streamIndex, const SourceShape& shape,
                                 int firstFrameSamples, int sampleRate, const std::function<Container()>& reopen)
{
    const AVStream* st = fmt->streams[streamIndex];
    const AVCodecParameters* par = st->codecpar;
    if (shape.wavDataBytes >= 0) {
        if (const int64_t ms = wavDataMs(par, shape.wavDataBytes); ms > 0)
            return {ms, true};
    }
    SourceLength length = headerLength(fmt, st);
    // A compressed WAV's length is the count of its fact chunk, which its
    // writer may have left behind the data (a recording cut, an edit): its
    // packets are counted.
    const bool compressedWav =
        std::strcmp(fmt->iformat->name, "wav") == 0 && av_get_exact_bits_per_sample(par->codec_id) <= 0;
    const bool measure = shape.verdict == SourceVerdict::Measure || shape.wavDataBytes >= 0 || compressedWav;
    if (measure || length.ms <= 0) {
        if (const Container scan = reopen()) {
            if (const int64_t ms = countedMs(scan.get(), streamIndex); ms > 0)
                length = {ms, true};
        }
    }
    if (length.ms <= 0 && sampleRate > 0)
        length = {int64_t(firstFrameSamples) * 1000 / sampleRate, false};
    return length;
}

} // namespace kvaudio
