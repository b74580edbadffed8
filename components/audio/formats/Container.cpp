#include "components/audio/formats/Container.h"

#include "components/audio/FFmpegUtil.h"
#include "components/audio/SourceFile.h"

namespace kvaudio {
namespace {

// The container library's reads, as its own file reading makes them.
constexpr int kContainerBufferBytes = 32 << 10;

} // namespace

namespace {

// What the container library's reading of a SourceFile holds.
struct ContainerReading {
    SourceFile* file = nullptr;
    ContainerSpan span;
    int64_t pos = 0; // from the span's start
    const std::atomic<bool>* interrupt = nullptr;
};

int readPacket(void* opaque, uint8_t* buf, int size)
{
    auto* r = static_cast<ContainerReading*>(opaque);
    // A job's abort ends its waits on a slow file at the next read.
    if (r->interrupt && r->interrupt->load(std::memory_order_relaxed))
        return AVERROR_EXIT;
    // The library asks for a buffer's worth where the opening needs a few
    // headers: it is given what was read already, and asks again for more.
    const int64_t room = r->span.end - r->span.start - r->pos;
    if (room <= 0)
        return AVERROR_EOF;
    const int64_t n =
        r->file->readSome(r->span.start + r->pos, reinterpret_cast<char*>(buf), std::min<int64_t>(size, room));
    if (n < 0)
        return AVERROR(EIO);
    if (n == 0)
        return AVERROR_EOF;
    r->pos += n;
    return int(n);
}

int64_t seekPacket(void* opaque, int64_t offset, int whence)
{
    auto* r = static_cast<ContainerReading*>(opaque);
    int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return r->span.end - r->span.start;
    case SEEK_SET:
        to = offset;
        break;
    case SEEK_CUR:
        to = r->pos + offset;
        break;
    case SEEK_END:
        to = r->span.end - r->span.start + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (to < 0)
        return AVERROR(EINVAL);
    r->pos = to;
    return to;
}

int interruptWhenSet(void* flag)
{
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

void freeReading(AVIOContext* pb)
{
    if (!pb)
        return;
    delete static_cast<ContainerReading*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
}

} // namespace

void ContainerCloser::operator()(AVFormatContext* fmt) const
{
    AVIOContext* pb = fmt->pb;
    avformat_close_input(&fmt);
    freeReading(pb);
}

Container OpenContainer(SourceFile& file, const ContainerSpan& span, int* err, const AVInputFormat* format,
                        const std::atomic<bool>* interrupt)
{
    initFFmpeg();
    AVFormatContext* fmt = avformat_alloc_context();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kContainerBufferBytes));
    auto* reading = new ContainerReading{&file, span, 0, interrupt};
    AVIOContext* pb = buffer ? avio_alloc_context(buffer, kContainerBufferBytes, 0, reading, readPacket, nullptr,
                                                  seekPacket)
                             : nullptr;
    if (!fmt || !pb) {
        if (pb)
            freeReading(pb);
        else {
            delete reading;
            av_free(buffer);
        }
        avformat_free_context(fmt);
        *err = AVERROR(ENOMEM);
        return nullptr;
    }
    fmt->pb = pb;
    if (interrupt) {
        // The library's own loops give up once the flag is set, too.
        fmt->interrupt_callback.callback = interruptWhenSet;
        fmt->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(interrupt);
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "format_whitelist", AllowedDemuxers(), 0);
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    // A PCM WAV is taken for what its header says: sniffing its samples for
    // other codecs costs milliseconds per file, which lists of thousands of
    // items cannot afford. Nor is a timestamp awaited that a WAV's packets
    // never carry: the wait reads 200 KB of samples.
    av_dict_set(&opts, "max_probe_packets", "1", 0);
    av_dict_set(&opts, "max_ts_probe", "1", 0);
    // The name counts where the demuxer is guessed: it tells the extension.
    *err = avformat_open_input(&fmt, ffFileUrl(file.path()).constData(), format, &opts);
    av_dict_free(&opts);
    if (*err < 0) {
        // The library freed its context, not the reading it was given.
        freeReading(pb);
        return nullptr;
    }
    return Container(fmt);
}

} // namespace kvaudio
