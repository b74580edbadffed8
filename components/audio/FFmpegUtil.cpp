#include "components/audio/FFmpegUtil.h"

#include <mutex>

namespace kvaudio {

void initFFmpeg()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

QString ffErrorText(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

QByteArray ffFileUrl(const QString& path)
{
    return QByteArrayLiteral("file:") + path.toUtf8();
}

bool isMpegAudio(AVCodecID id)
{
    return id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1;
}

AVChannelLayout defaultLayout(int channels)
{
    AVChannelLayout l;
    // Three channels without a speaker mask are left, right and centre, as
    // a WAV's channel order has them; the library's own guess takes the third
    // for the LFE, which every mix to stereo or mono then leaves out.
    if (channels == 3)
        l = AV_CHANNEL_LAYOUT_SURROUND;
    else
        av_channel_layout_default(&l, channels);
    return l;
}

} // namespace kvaudio
