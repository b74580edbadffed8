/*
 * Holds the table of destination formats and, for each format, a factory that checks a job's
 * settings and returns a writer or a reason. Each factory checks its own part of EncoderSettings.
 * It then either turns that part into an FFOutputFormat for makeFFBackend, or calls the LAME or
 * APE backend directly, and passes the tag texts along. A refused setting goes through refuse,
 * which fills *error and returns null. The lookups scan the one static table, by code or by the
 * first three letters of a destination text.
 */
#include "components/audio/Destinations.h"

#include <algorithm>

#include "components/audio/AudioCodecLists.h"
#include "components/audio/AudioEncoderBackends.h"
#include "components/audio/EncoderSettings.h"

namespace kvaudio {
namespace {

using Backend = std::unique_ptr<EncoderBackend>;

// Writes through error without a check, so every factory that can refuse needs a non-null error.
Backend refuse(QString* error, const QString& why)
{
    *error = why;
    return nullptr;
}

// Rate and channels come from the settings, not the input. For example, 44100 Hz, 2 channels and
// 16 bits give pcm_s16le stereo. A rate outside 1000–384000 Hz is refused, and so is a channel
// count other than 1 or 2.
Backend wavEncoder(const EncoderSettings& s, int, int, QString* error)
{
    FFOutputFormat out;
    out.rate = s.wav.SampleRate;
    out.channels = s.wav.Channels;
    if (out.rate < 1000 || out.rate > 384000)
        return refuse(error, QStringLiteral("The WAV sample rate %1 Hz is not supported.").arg(out.rate));
    if (out.channels != 1 && out.channels != 2)
        return refuse(error, QStringLiteral("WAV files are written with 1 or 2 channels, not %1.").arg(out.channels));
    // Eight-bit WAV samples are unsigned and sixteen-bit ones are signed little-endian, hence the
    // two encoders.
    if (s.wav.BitsPerSample == 8)
        out.encoder = "pcm_u8";
    else if (s.wav.BitsPerSample == 16)
        out.encoder = "pcm_s16le";
    else
        return refuse(error, QStringLiteral("WAV files are written with 8 or 16 bits, not %1.").arg(s.wav.BitsPerSample));
    out.writeTags = !s.tags.isEmpty(); // a LIST/INFO chunk before the audio
    return makeFFBackend(out, s.tags);
}

Backend acmWavEncoder(const EncoderSettings& s, int, int, QString* error)
{
    // An empty tag gets its own message, distinct from a tag that names no known codec.
    const AcmCodec* codec = findAcmCodec(s.acmTag);
    if (!codec)
        return refuse(error, s.acmTag.isEmpty() ? QStringLiteral("No ACM codec is chosen.")
                                                : QStringLiteral("The ACM codec '%1' is not available.").arg(s.acmTag));
    PcmShape f;
    bool listed = false;
    // listed stays false when the format name does not parse, or when no shape of the codec
    // matches its rate, bits and channels all three.
    if (parseAcmFormatName(s.acmFormat, &f))
        for (const PcmShape& g : codec->formats)
            listed = listed || (g.rate == f.rate && g.bits == f.bits && g.channels == f.channels);
    if (!listed)
        return refuse(error, QStringLiteral("'%1' is not a format of the ACM codec '%2'.").arg(s.acmFormat, s.acmTag));
    FFOutputFormat out;
    // The PCM codec is written like plain WAV, picking the encoder by bits. Any other codec uses
    // the encoder its entry names.
    out.encoder = codec->name == QLatin1String("PCM") ? (f.bits == 8 ? "pcm_u8" : "pcm_s16le") : codec->encoder;
    out.rate = f.rate;
    out.channels = f.channels;
    out.writeTags = !s.tags.isEmpty();
    return makeFFBackend(out, s.tags);
}

Backend mp3Encoder(const EncoderSettings& s, int, int inputChannels, QString* error)
{
    // The rate must be one of these exactly; the input's rate plays no part.
    static const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    const int rate = s.mp3.SampleRate;
    if (std::find(std::begin(rates), std::end(rates), rate) == std::end(rates))
        return refuse(error, QStringLiteral("MP3 files cannot have the sample rate %1 Hz.").arg(rate));
    // Mode 3 writes mono, and mode 4 follows the input up to two channels. Any other mode writes
    // stereo. For example, mode 4 with a 6-channel input gives 2.
    const int ch = s.mp3.Mode == 3 ? 1 : s.mp3.Mode == 4 ? qMin(inputChannels, 2) : 2;
    return makeLameBackend(s.mp3, rate, ch, s.tags);
}

Backend wmaEncoder(const EncoderSettings& s, int, int, QString* error)
{
    const auto& codecs = wmaCodecs();
    const auto& formats = wmaFormats();
    // Both indices are checked against their lists before either is used.
    if (s.wma.CodecIndex < 0 || s.wma.CodecIndex >= codecs.size())
        return refuse(error, QStringLiteral("There is no WMA codec number %1.").arg(s.wma.CodecIndex));
    if (s.wma.FormatIndex < 0 || s.wma.FormatIndex >= formats.size())
        return refuse(error, QStringLiteral("The WMA codec has no format number %1.").arg(s.wma.FormatIndex));
    const WmaFormat& f = formats[s.wma.FormatIndex];
    FFOutputFormat out;
    out.container = "asf";
    out.encoder = codecs[s.wma.CodecIndex].encoder;
    out.rate = f.rate;
    out.channels = f.channels;
    // kbit/s to bit/s in 64 bits: 128 gives 128000.
    out.bitRate = int64_t(f.kbps) * 1000;
    out.writeTags = !s.tags.isEmpty();
    return makeFFBackend(out, s.tags);
}

Backend oggEncoder(const EncoderSettings& s, int inputRate, int inputChannels, QString* error)
{
    FFOutputFormat out;
    out.container = "ogg";
    out.encoder = "libvorbis";
    // Vorbis has no mode for very low or very high rates.
    out.rate = qBound(8000, inputRate, 192000);
    out.channels = qMin(inputChannels, 2);
    // Mode 2 is a nominal bitrate in kbit/s and must be positive. Every other mode uses the
    // quality 0–100, scaled to 0–10: 50 gives 5.0 and 130 gives 10.0.
    if (s.ogg.Mode == 2) {
        if (s.ogg.NominalBitrate <= 0)
            return refuse(error, QStringLiteral("The OGG bitrate %1 kbit/s is not valid.").arg(s.ogg.NominalBitrate));
        out.bitRate = int64_t(s.ogg.NominalBitrate) * 1000;
    } else {
        out.vorbisQuality = qBound(0, s.ogg.Quality, 100) / 10.0;
    }
    out.writeTags = !s.tags.isEmpty();
    return makeFFBackend(out, s.tags);
}

// Never refuses: it follows the input's rate and keeps at most two of its channels.
Backend apeEncoder(const EncoderSettings& s, int inputRate, int inputChannels, QString*)
{
    return makeApeBackend(s.apeLevel, inputRate, qMin(inputChannels, 2), s.tags);
}

} // namespace

const std::array<Destination, kDestinationCount>& destinations()
{
    // Entries are in code order and their fields follow Destination's. WMA reads back as "asf",
    // and both WAV kinds as "wav". OGG and APE are left out of the default edition.
    static const std::array<Destination, kDestinationCount> table = {{
        {DestWav, "WAV", "Formats\\WAV", "WAV - Waveform Audio Format (*.wav)", "WAV", "WAV -",
         "Waveform audio format", "wav", "wav", true, wavEncoder},
        {DestAcmWav, "ACM", "Formats\\ACM", "ACM - Waveform ACM Codecs (*.wav)", "ACM WAV", "WAV(ACM) -",
         "Waveform audio format with ACM codec", "wav", "wav", true, acmWavEncoder},
        {DestMp3, "MP3", "Formats\\MP3", "MP3 - MPEG-1 Audio Layer 3 (*.mp3)", "MP3", "MP3 -",
         "MPEG-1 Audio Layer 3", "mp3", "mp3", true, mp3Encoder},
        {DestWma, "WMA", "Formats\\WMA", "WMA - Windows Media Audio files (*.wma)", "WMA", "WMA -",
         "Windows Media Audio", "wma", "asf", true, wmaEncoder},
        {DestOgg, "OGG", "Formats\\OGG", "OGG - Ogg Media Format (*.ogg)", "OGG", "OGG -", "Ogg Media format",
         "ogg", "ogg", false, oggEncoder},
        {DestApe, "APE", "Formats\\APE", "APE - Monkey 's Audio (*.ape)", "APE", "APE -",
         "Monkey\u2019s Audio file format", "ape", "ape", false, apeEncoder},
    }};
    return table;
}

const Destination* destinationByCode(int code) { return entryByCode(destinations(), code); }

const Destination* destinationForText(const QString& text)
{
    // Upper-cases the first three letters: "mp3 - MPEG…" gives "MP3". A text shorter than three
    // letters yields a shorter key, which matches no three-letter key.
    const QString key = text.left(3).toUpper();
    for (const Destination& d : destinations())
        if (key == QLatin1String(d.key))
            return &d;
    return nullptr;
}

// Dereferenced unchecked; this holds because DestMp3 has an entry in the table.
const Destination& firstRunDestination() { return *destinationByCode(DestMp3); }

} // namespace kvaudio
