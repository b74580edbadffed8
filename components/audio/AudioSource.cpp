#include "components/audio/AudioSource.h"

#include <QFileInfo>
#include <cstring>
#include <mutex>
#include <vector>

#include "components/audio/AudioJobErrors.h"
#include "components/audio/FFmpegUtil.h"
#include "components/audio/Resampler.h"
#include "components/audio/SourceFile.h"
#include "components/audio/formats/AudioFormat.h"

namespace kvaudio {
namespace {

// The demuxer's answer when a file opened: one audio stream whose length
// its headers give, and whose home says those headers tell all an opening
// needs (no packets read ahead to learn more); -1 otherwise.
int streamKnownFromHeaders(const AVFormatContext* fmt, const FormatFile& reading)
{
    int audio = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (fmt->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (audio >= 0)
            return -1;
        audio = int(i);
    }
    if (audio < 0 || fmt->streams[audio]->duration == AV_NOPTS_VALUE || fmt->streams[audio]->duration <= 0)
        return -1;
    return reading.streamKnownFromHeaders(fmt->streams[audio]->codecpar) ? audio : -1;
}

// The status of a file the SourceFile could not open.
int openedStatus(SourceFile::Opened opened, const QString& path, QString* text)
{
    switch (opened) {
    case SourceFile::Ok:
        return SourceOk;
    case SourceFile::Missing:
        return SourceMissing;
    case SourceFile::NotRegular:
        // A folder or a pipe where the file should be: it exists, but is no file to read.
        if (text)
            *text = QStringLiteral("The file '%1' cannot be read: it is not a regular file.")
                        .arg(QFileInfo(path).fileName());
        return SourceUnreadable;
    case SourceFile::Unreadable:
        return SourceUnreadable;
    }
    return SourceUnreadable;
}

// A file opened and read as its format's home reads it: the home its bytes
// show (the one its name promises first), with the container library opened
// on the span of its audio. A file whose bytes show none is left to the
// library's guess, and then read as the home of what it found.
struct OpenedFile {
    const AudioFormat* format = nullptr;
    std::unique_ptr<FormatFile> reading;
    Container container;
};

// The home's checks before the library reads the file; 0 or a status.
int startReading(OpenedFile& o, const AudioFormat* format, SourceFile& file, QString* text)
{
    o.format = format;
    o.reading = format->read(file);
    return o.reading->checkBeforeOpening(text);
}

// Opens the container on a file whose home was found (o.reading set), or
// guesses: 0, or a status with *text where it says more than the status.
int openContainer(OpenedFile& o, SourceFile& file, const std::atomic<bool>* interrupt, QString* text)
{
    int err = 0;
    if (o.reading)
        o.container = OpenContainer(file, o.reading->span(), &err, DemuxerOf(*o.format), interrupt);
    if (o.container)
        return SourceOk;
    const ContainerSpan whole{0, file.size()};
    o.container = OpenContainer(file, whole, &err, nullptr, interrupt);
    if (!o.container)
        return SourceNotAudio;
    // A file named for one supported type that holds another (a WAV named
    // .mp3) plays in every player: it is read as what it holds. Other
    // contents never get this far: the container library opens only the
    // containers of the table.
    const AudioFormat* found = FormatOfDemuxer(o.container->iformat->name);
    if (!found)
        return SourceNotAudio;
    if (found != o.format)
        if (const int status = startReading(o, found, file, text))
            return status;
    if (!(o.reading->span() == whole)) {
        const AVInputFormat* demuxer = o.container->iformat;
        o.container = OpenContainer(file, o.reading->span(), &err, demuxer, interrupt);
        if (!o.container)
            return SourceNotAudio;
    }
    return SourceOk;
}

// Never destroyed: a read thread still under way at exit may look at it.
struct OpenHook {
    std::mutex mutex;
    std::function<void()> hook;
};
OpenHook& openHook()
{
    static auto* h = new OpenHook;
    return *h;
}

void runOpenHook()
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(openHook().mutex);
        hook = openHook().hook;
    }
    if (hook)
        hook();
}

} // namespace

struct AudioSource::Impl {
    const std::atomic<bool>* interrupt = nullptr;
    SourceFile file;   // every read of the open file goes through it
    OpenedFile opened; // its home's reading, the container read from file
    AVFormatContext* fmt = nullptr; // the container's
    bool factsOnly = false; // opened for its facts, which its headers gave
    AVCodecContext* dec = nullptr;
    Resampler swr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    SourceInfo info;
    bool durationReliable = false;

    int outRate = 0, outChannels = 0;
    // swr's current input
    int swrInRate = 0, swrInFormat = -1;
    AVChannelLayout swrInLayout{};

    std::vector<float> pending; // converted samples not yet handed out
    size_t pendingPos = 0;       // in floats
    bool haveStashed = false;    // frame holds a decoded frame not yet converted
    // Nothing read through the demuxer since the open: the first read starts
    // at the start, takes its origin from its first frame and makes sure the
    // decoder is for the codec the demuxer found in the first packet.
    bool pristine = false;
    bool originPending = false;
    bool checkCodec = false;
    bool demuxEnded = false, decoderDrained = false, swrDrained = false;

    int64_t originPts = AV_NOPTS_VALUE;
    int64_t seekTarget = -1;     // input samples from the origin; -1: none
    int64_t nextInputSample = 0; // where the next frame starts when it has no timestamp
    // The time of the decoded input samples kept (after trimming), each
    // frame's at its own rate: a stream may change it.
    double inputMsOut = 0;
    bool seeked = false;

    int packets = 0, badPackets = 0;
    int64_t framesOut = 0;

    ~Impl() { reset(); }

    void reset()
    {
        swr.close();
        if (dec)
            avcodec_free_context(&dec);
        opened.container.reset();
        opened.reading.reset();
        opened.format = nullptr;
        fmt = nullptr;
        factsOnly = false;
        file.close();
        if (pkt)
            av_packet_free(&pkt);
        if (frame)
            av_frame_free(&frame);
        av_channel_layout_uninit(&swrInLayout);
        streamIndex = -1;
        info = SourceInfo();
        pending.clear();
        pendingPos = 0;
        haveStashed = demuxEnded = decoderDrained = swrDrained = false;
        pristine = originPending = checkCodec = false;
        originPts = AV_NOPTS_VALUE;
        seekTarget = -1;
        nextInputSample = 0;
        inputMsOut = 0;
        packets = badPackets = 0;
        framesOut = 0;
        seeked = false;
    }

    AVStream* stream() const { return fmt->streams[streamIndex]; }

    // A decoder of codec for the stream as its parameters stand, in place of
    // the one there was.
    bool openDecoder(const AVCodec* codec)
    {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        if (!c || avcodec_parameters_to_context(c, stream()->codecpar) < 0) {
            avcodec_free_context(&c);
            return false;
        }
        c->pkt_timebase = stream()->time_base;
        if (avcodec_open2(c, codec, nullptr) < 0) {
            avcodec_free_context(&c);
            return false;
        }
        if (dec)
            avcodec_free_context(&dec);
        dec = c;
        return true;
    }

    // Decodes the stream's first packet from the bytes of the file where its
    // home says it lies: the samples it gave, 0 for none. The decoder is left
    // as it was.
    int decodeFromBytes(int64_t offset, int64_t size)
    {
        if (size <= 0 || size > INT32_MAX || av_new_packet(pkt, int(size)) < 0)
            return 0;
        int samples = 0;
        if (file.readAt(offset, reinterpret_cast<char*>(pkt->data), size) == size &&
            avcodec_send_packet(dec, pkt) >= 0 && avcodec_receive_frame(dec, frame) >= 0)
            samples = frame->nb_samples;
        av_packet_unref(pkt);
        av_frame_unref(frame);
        avcodec_flush_buffers(dec);
        return samples;
    }

    // Next decoded frame into `frame`: 1 got one, 0 end of stream, <0 error.
    int decodeNext(QString* errorText)
    {
        for (int idle = 0; idle < 100000; ++idle) {
            int r = avcodec_receive_frame(dec, frame);
            if (r >= 0)
                return 1;
            if (r == AVERROR_EOF)
                return 0;
            if (badData(r)) {
                ++badPackets;
                if (tooDamaged()) {
                    if (errorText)
                        *errorText = QStringLiteral("The audio data is damaged and cannot be decoded.");
                    return -1;
                }
                continue;
            }
            if (r != AVERROR(EAGAIN)) {
                if (errorText)
                    *errorText = QStringLiteral("Decoding failed: %1.").arg(ffErrorText(r));
                return -1;
            }
            if (demuxEnded) {
                if (decoderDrained)
                    return 0;
                avcodec_send_packet(dec, nullptr);
                decoderDrained = true;
                continue;
            }
            r = av_read_frame(fmt, pkt);
            pristine = false;
            if (r == AVERROR_EOF || (r == AVERROR(EIO) && avio_feof(fmt->pb))) {
                demuxEnded = true;
                continue;
            }
            if (r < 0) {
                if (errorText)
                    *errorText = QStringLiteral("The file cannot be read: %1.").arg(ffErrorText(r));
                return -1;
            }
            if (pkt->stream_index != streamIndex) {
                av_packet_unref(pkt);
                continue;
            }
            if (checkCodec) {
                // The demuxer looks at the first packet of a PCM WAV for
                // another codec: what it finds is decoded as that.
                checkCodec = false;
                const AVCodec* found = stream()->codecpar->codec_id != dec->codec_id
                                           ? avcodec_find_decoder(stream()->codecpar->codec_id)
                                           : nullptr;
                if (found && !openDecoder(found)) {
                    av_packet_unref(pkt);
                    if (errorText)
                        *errorText = QStringLiteral("Decoding failed: the decoder cannot be opened.");
                    return -1;
                }
            }
            ++packets;
            r = avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
            if (badData(r)) {
                ++badPackets;
                if (tooDamaged()) {
                    if (errorText)
                        *errorText = QStringLiteral("The audio data is damaged and cannot be decoded.");
                    return -1;
                }
            } else if (r < 0 && r != AVERROR(EAGAIN)) {
                if (errorText)
                    *errorText = QStringLiteral("Decoding failed: %1.").arg(ffErrorText(r));
                return -1;
            }
        }
        if (errorText)
            *errorText = QStringLiteral("The audio data is damaged and cannot be decoded.");
        return -1;
    }

    bool tooDamaged() const { return badPackets > 16 && badPackets * 4 > packets; }
    // A packet the decoder cannot decode: damaged data, which older decoders
    // (WMA's) report as -1 rather than as invalid data.
    static bool badData(int r) { return r == AVERROR_INVALIDDATA || r == -1; }

    bool setupSwr(QString* errorText)
    {
        AVChannelLayout in{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
            in = defaultLayout(frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : info.channels);
        else
            av_channel_layout_copy(&in, &frame->ch_layout);
        if (swr.isOpen() && swrInRate == frame->sample_rate && swrInFormat == frame->format
            && av_channel_layout_compare(&swrInLayout, &in) == 0) {
            av_channel_layout_uninit(&in);
            return true;
        }
        // The stream changes its format: what the old resampler holds comes first.
        if (swr.isOpen() && !drainSwr(errorText)) {
            av_channel_layout_uninit(&in);
            return false;
        }
        AVChannelLayout out = defaultLayout(outChannels);
        const int r = swr.open(in, AVSampleFormat(frame->format), frame->sample_rate, out, AV_SAMPLE_FMT_FLT, outRate);
        av_channel_layout_uninit(&out);
        av_channel_layout_uninit(&swrInLayout);
        swrInLayout = in;
        swrInRate = frame->sample_rate;
        swrInFormat = frame->format;
        if (r < 0) {
            if (errorText)
                *errorText = QStringLiteral("The audio format cannot be converted: %1.").arg(ffErrorText(r));
            return false;
        }
        return true;
    }

    // Converts `frame` (less the samples before a seek target) into pending.
    bool convertFrame(QString* errorText)
    {
        if (frame->sample_rate <= 0 || frame->nb_samples <= 0)
            return true;
        const int64_t ts = frame->best_effort_timestamp;
        int64_t start = nextInputSample;
        if (ts != AV_NOPTS_VALUE && originPts != AV_NOPTS_VALUE)
            start = av_rescale_q(ts - originPts, stream()->time_base, AVRational{1, frame->sample_rate});
        int skip = 0;
        if (seekTarget >= 0) {
            if (start + frame->nb_samples <= seekTarget) {
                nextInputSample = start + frame->nb_samples;
                return true;
            }
            if (start < seekTarget)
                skip = int(seekTarget - start);
            seekTarget = -1;
        }
        nextInputSample = start + frame->nb_samples;
        if (!setupSwr(errorText))
            return false;
        const int n = frame->nb_samples - skip;
        inputMsOut += n * 1000.0 / frame->sample_rate;
        const uint8_t* in[AV_NUM_DATA_POINTERS] = {};
        const int bps = av_get_bytes_per_sample(AVSampleFormat(frame->format));
        const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
        const int chans = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : info.channels;
        for (int c = 0; c < (planar ? chans : 1) && c < AV_NUM_DATA_POINTERS; ++c)
            in[c] = frame->extended_data[c] + size_t(skip) * bps * (planar ? 1 : chans);
        return runSwr(in, n, errorText);
    }

    bool runSwr(const uint8_t** in, int n, QString* errorText)
    {
        return appendSwr(swr.room(n), [&](uint8_t* out, int room) { return swr.convert(out, room, in, n); }, errorText);
    }

    // Ends the resampler's stream: its last frames go to pending.
    bool drainSwr(QString* errorText)
    {
        const bool ok = appendSwr(swr.owed(), [&](uint8_t* out, int) { return swr.drain(out); }, errorText);
        swr.close();
        return ok;
    }

    // Appends to pending what the resampler gives into room frames.
    template <class Produce> bool appendSwr(int room, Produce produce, QString* errorText)
    {
        compactPending();
        const size_t old = pending.size();
        pending.resize(old + size_t(room) * outChannels);
        const int got = produce(reinterpret_cast<uint8_t*>(pending.data() + old), room);
        if (got < 0) {
            pending.resize(old);
            if (errorText)
                *errorText = QStringLiteral("The audio format cannot be converted: %1.").arg(ffErrorText(got));
            return false;
        }
        pending.resize(old + size_t(got) * outChannels);
        return true;
    }

    void compactPending()
    {
        if (pendingPos > 0) {
            pending.erase(pending.begin(), pending.begin() + pendingPos);
            pendingPos = 0;
        }
    }
};

AudioSource::AudioSource() : d(std::make_unique<Impl>()) {}
AudioSource::~AudioSource() = default;

bool AudioSource::isOpen() const { return d->dec != nullptr; }
bool AudioSource::hasFacts() const { return isOpen() || d->factsOnly; }
const SourceInfo& AudioSource::info() const { return d->info; }
int AudioSource::outputRate() const { return d->outRate; }
int AudioSource::outputChannels() const { return d->outChannels; }
int64_t AudioSource::framesRead() const { return d->framesOut; }

void AudioSource::close() { d->reset(); }

void AudioSource::setInterruptFlag(const std::atomic<bool>* flag) { d->interrupt = flag; }

QString AudioSource::statusText(int status, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    switch (status) {
    case SourceOk:
        return QString();
    case SourceMissing:
        return QStringLiteral("The file '%1' does not exist.").arg(name);
    case SourceUnreadable:
        return QStringLiteral("The file '%1' cannot be read.").arg(name);
    case SourceNotAudio:
        return QStringLiteral("The file '%1' holds no audio that can be decoded.").arg(name);
    case SourceTruncated:
        return QStringLiteral("The file '%1' is incomplete: it ends before its audio does.").arg(name);
    case SourceEmpty:
        return QStringLiteral("The file '%1' holds no audio.").arg(name);
    }
    return QStringLiteral("The file '%1' cannot be opened.").arg(name);
}

void setSourceOpenHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(openHook().mutex);
    openHook().hook = std::move(hook);
}

void runSourceOpenHook()
{
    runOpenHook();
}

int AudioSource::open(const QString& path, QString* errorText, SourceFileFacts* facts)
{
    return openFor(path, errorText, facts, false);
}

int AudioSource::openFacts(const QString& path, QString* errorText, SourceFileFacts* facts)
{
    return openFor(path, errorText, facts, true);
}

int AudioSource::openFor(const QString& path, QString* errorText, SourceFileFacts* facts, bool factsOnly)
{
    d->reset();
    if (facts)
        facts->statted = false;
    runOpenHook();
    QString refusal;
    auto fail = [&](int status) {
        d->reset();
        if (errorText)
            *errorText = refusal.isEmpty() ? statusText(status, path) : refusal;
        return status;
    };
    const AudioFormat* named = FormatNamedBy(path);
    const SourceFile::Opened opened = d->file.open(path, named ? named->headBytes() : SourceFile::kHeadBytes);
    if (facts && d->file.statted()) {
        facts->statted = true;
        facts->stat = d->file.stat();
    }
    if (const int status = openedStatus(opened, path, &refusal))
        return fail(status);
    if (d->file.size() == 0)
        return fail(SourceEmpty);

    OpenedFile& o = d->opened;
    if (const AudioFormat* shown = FormatShownBy(d->file, named))
        if (const int status = startReading(o, shown, d->file, &refusal))
            return fail(status);
    // A file whose headers say all, and agree with the file, needs no more.
    HeaderFacts header;
    if (factsOnly && o.reading && o.reading->headerFacts(&header)) {
        d->info.sampleRate = header.sampleRate;
        d->info.channels = header.channels;
        d->info.bitsPerSample = header.bitsPerSample;
        d->info.durationMs = header.durationMs;
        d->info.audioBytes = o.reading->audioBytes();
        d->factsOnly = true;
        if (errorText)
            errorText->clear();
        return SourceOk;
    }
    if (const int status = openContainer(o, d->file, d->interrupt, &refusal))
        return fail(status);
    d->fmt = o.container.get();
    switch (o.reading->verdict()) {
    case SourceVerdict::Fine:
    case SourceVerdict::Measure:
        break;
    case SourceVerdict::Truncated:
        return fail(SourceTruncated);
    case SourceVerdict::NotAudio:
        return fail(SourceNotAudio);
    case SourceVerdict::Empty:
        return fail(SourceEmpty);
    }
    const AVCodec* codec = nullptr;
    d->streamIndex = streamKnownFromHeaders(d->fmt, *o.reading);
    const bool knownFromHeaders = d->streamIndex >= 0;
    if (knownFromHeaders) {
        codec = avcodec_find_decoder(d->stream()->codecpar->codec_id);
    } else {
        if (avformat_find_stream_info(d->fmt, nullptr) < 0)
            return fail(SourceNotAudio);
        d->streamIndex = av_find_best_stream(d->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    }
    if (d->streamIndex < 0 || !codec)
        return fail(SourceNotAudio);
    for (unsigned i = 0; i < d->fmt->nb_streams; ++i)
        if (int(i) != d->streamIndex)
            d->fmt->streams[i]->discard = AVDISCARD_ALL;
    AVStream* st = d->stream();
    const AVCodecParameters* par = st->codecpar;
    // An MP3 read on its headers alone learns its format from its first frame.
    const bool formatFromFrame = isMpegAudio(par->codec_id);
    if (!formatFromFrame && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0))
        return fail(SourceNotAudio);
    d->pkt = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->pkt || !d->frame || !d->openDecoder(codec))
        return fail(SourceNotAudio);

    // The first frame must decode. A stream read on its headers whose first
    // packet its home can point at (a PCM WAV's) decodes it from the bytes
    // read already: the demuxer's own reading of it, which sniffs it for
    // other codecs with every demuxer there is, waits for the first read.
    // Else the first frame is kept for that read.
    int firstSamples = 0;
    int64_t packetAt = 0, packetSize = 0;
    if (knownFromHeaders && o.reading->firstPacketBytes(par, &packetAt, &packetSize) &&
        (firstSamples = d->decodeFromBytes(packetAt, packetSize)) > 0) {
        d->pristine = d->originPending = d->checkCodec = true;
        // Its samples count from its first: what a seek before the first
        // read goes by.
        d->originPts = 0;
    } else {
        QString decodeError;
        const int r = d->decodeNext(&decodeError);
        if (r < 0)
            return fail(SourceNotAudio);
        if (r == 0) // nothing but headers, or every sample is encoder delay
            return fail(SourceEmpty);
        d->haveStashed = true;
        d->originPts = d->frame->best_effort_timestamp;
        firstSamples = d->frame->nb_samples;
    }

    SourceInfo& in = d->info;
    in.sampleRate = par->sample_rate > 0 ? par->sample_rate : d->frame->sample_rate;
    in.channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : d->frame->ch_layout.nb_channels;
    if (in.sampleRate <= 0 || in.channels <= 0)
        return fail(SourceNotAudio);
    const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
    const int coded = par->bits_per_coded_sample;
    // What the decoder tells of its samples counts where the headers tell nothing.
    const int raw = par->bits_per_raw_sample > 0 ? par->bits_per_raw_sample : d->dec->bits_per_raw_sample;
    if (desc && (desc->props & AV_CODEC_PROP_LOSSLESS) && coded >= 8 && coded <= 64 && coded % 8 == 0)
        in.bitsPerSample = coded;
    else if (raw > 0)
        in.bitsPerSample = raw;
    else
        in.bitsPerSample = 16;

    d->outRate = in.sampleRate;
    d->outChannels = qMin(in.channels, 2);

    OpenedStream stream;
    stream.fmt = d->fmt;
    stream.streamIndex = d->streamIndex;
    stream.firstFrameSamples = firstSamples;
    stream.sampleRate = in.sampleRate;
    stream.reopen = [&] {
        int reopenErr = 0;
        return OpenContainer(d->file, o.reading->span(), &reopenErr, d->fmt->iformat, d->interrupt);
    };
    const SourceLength length = o.reading->length(stream);
    in.durationMs = length.ms;
    in.audioBytes = o.reading->audioBytes();
    d->durationReliable = length.exact;
    if (errorText)
        errorText->clear();
    return SourceOk;
}

void AudioSource::setOutputFormat(int sampleRate, int channels)
{
    if (sampleRate > 0)
        d->outRate = sampleRate;
    if (channels > 0)
        d->outChannels = channels;
    d->swr.close();
    d->swrInRate = 0;
}

bool AudioSource::seekMs(int64_t ms)
{
    if (!isOpen())
        return false;
    if (ms < 0)
        ms = 0;
    Impl& s = *d;
    const bool fresh = (s.haveStashed || s.pristine) && s.framesOut == 0 && !s.seeked;
    if (ms == 0 && fresh)
        return true;
    AVStream* st = s.stream();
    const int64_t origin = s.originPts != AV_NOPTS_VALUE ? s.originPts
                                                         : (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
    // A second early, so that the decoder has settled when the target comes.
    const int64_t target = origin + av_rescale_q(qMax<int64_t>(0, ms - 1000), AVRational{1, 1000}, st->time_base);
    if (av_seek_frame(s.fmt, s.streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) {
        if (!fresh)
            return false;
        // Not seekable: decode from the start and drop what comes before.
        s.seekTarget = ms * s.info.sampleRate / 1000;
        s.seeked = true;
        return true;
    }
    avcodec_flush_buffers(s.dec);
    s.swr.close();
    s.swrInRate = 0;
    s.pending.clear();
    s.pendingPos = 0;
    s.haveStashed = false;
    s.demuxEnded = s.decoderDrained = s.swrDrained = false;
    s.seekTarget = ms * s.info.sampleRate / 1000;
    s.nextInputSample = 0;
    s.inputMsOut = 0;
    s.framesOut = 0;
    s.seeked = true;
    return true;
}

int AudioSource::read(float* dst, int maxFrames, QString* errorText)
{
    if (!isOpen()) {
        if (errorText)
            *errorText = QStringLiteral("No file is open.");
        return -1;
    }
    Impl& s = *d;
    const int ch = s.outChannels;
    int done = 0;
    while (done < maxFrames) {
        const size_t availFrames = (s.pending.size() - s.pendingPos) / ch;
        if (availFrames > 0) {
            const int n = int(qMin<size_t>(availFrames, size_t(maxFrames - done)));
            std::memcpy(dst + size_t(done) * ch, s.pending.data() + s.pendingPos, sizeof(float) * size_t(n) * ch);
            s.pendingPos += size_t(n) * ch;
            done += n;
            continue;
        }
        if (s.swrDrained)
            break;
        if (s.haveStashed) {
            s.haveStashed = false;
            if (!s.convertFrame(errorText))
                return -1;
            av_frame_unref(s.frame);
            continue;
        }
        const int r = s.decodeNext(errorText);
        if (r < 0)
            return -1;
        if (r > 0 && s.originPending) {
            s.originPending = false;
            if (!s.seeked)
                s.originPts = s.frame->best_effort_timestamp;
        }
        if (r > 0) {
            const bool ok = s.convertFrame(errorText);
            av_frame_unref(s.frame);
            if (!ok)
                return -1;
            continue;
        }
        // End of the stream: drain the resampler, then check that the audio
        // lasted as long as the headers said.
        s.swrDrained = true;
        if (s.swr.isOpen() && !s.drainSwr(errorText))
            return -1;
        if (!s.seeked && s.durationReliable) {
            const int64_t gotMs = int64_t(s.inputMsOut);
            if (gotMs + 500 < s.info.durationMs && gotMs * 10 < s.info.durationMs * 9) {
                if (errorText)
                    *errorText = QStringLiteral("The audio ends early: the file is incomplete or damaged.");
                return -1;
            }
        }
        if (s.packets > 0 && s.tooDamaged()) {
            if (errorText)
                *errorText = QStringLiteral("The audio data is damaged and cannot be decoded.");
            return -1;
        }
    }
    s.framesOut += done;
    return done;
}

size_t AudioSource::readForStream(void* dst, size_t bytes)
{
    const size_t frameBytes = sizeof(float) * size_t(qMax(1, d->outChannels));
    const int frames = int(qMin<size_t>(bytes / frameBytes, size_t(INT32_MAX)));
    const int got = frames > 0 ? read(static_cast<float*>(dst), frames, nullptr) : 0;
    return got > 0 ? size_t(got) * frameBytes : 0;
}

bool AudioSource::readTags(const QString& path, TagTexts* tags)
{
    *tags = TagTexts();
    SourceFile file;
    const AudioFormat* named = FormatNamedBy(path);
    if (file.open(path, named ? named->headBytes() : SourceFile::kHeadBytes) != SourceFile::Ok || file.size() == 0)
        return false;
    OpenedFile o;
    if (const AudioFormat* shown = FormatShownBy(file, named))
        if (startReading(o, shown, file, nullptr) != SourceOk)
            return false;
    // A format that keeps its tags in its own bytes needs no container.
    if (o.reading && !o.reading->tagsNeedContainer())
        return o.reading->readTags(nullptr, tags);
    if (openContainer(o, file, nullptr, nullptr) != SourceOk)
        return false;
    return o.reading->readTags(o.container.get(), tags);
}

bool AudioSource::readOpenTags(TagTexts* tags)
{
    *tags = TagTexts();
    FormatFile* reading = d->opened.reading.get();
    if (!hasFacts() || !reading)
        return false;
    // Opened on its headers alone: the container is opened now, on the same
    // reading of the file, where the tags are the container's.
    if (reading->tagsNeedContainer() && !d->opened.container) {
        int err = 0;
        d->opened.container = OpenContainer(d->file, reading->span(), &err, DemuxerOf(*d->opened.format), d->interrupt);
        if (!d->opened.container)
            return false;
    }
    return reading->readTags(d->opened.container.get(), tags);
}

} // namespace kvaudio
