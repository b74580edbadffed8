/*
 * Builds the encoder records for each output format from the global g_ settings and hands a chosen
 * destination to an audio job target. Each Make*Settings function starts from a zeroed record and
 * copies and converts the matching globals, and MakeFormatSettings gathers all of them into one
 * EncoderSettings. ApplyDestinationFormat takes a 0-based index, looks up code index+1 and falls
 * back to WAV. It sends setOutputFormat first, then that entry's own settings call.
 * DestinationFormatLogLine uses the same lookup and fallback for its text. SetDestinationForTarget
 * finds the entry by its text instead, and it returns false with no fallback.
 */
#include "toolframe/JobParameters.h"

#include <QStringList>
#include <limits>

#include "components/audio/Destinations.h"
#include "core/DestinationSettings.h"
#include "core/FormatSettings.h"

namespace {

// Booleans are stored as -1 for true and 0 for false.
int16_t flag(bool value) { return value ? -1 : 0; }

// A value that does not fit 16 bits leaves the field 0.
int16_t narrow(int value)
{
    // For example 70000 is above 32767, so the field gets 0 instead of a wrapped value.
    if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
        return 0;
    return int16_t(value);
}

} // namespace

WAVSettings MakeWAVSettings()
{
    WAVSettings s{};
    s.SampleRate = g_lSamplesWAV;
    // The global is a 0-based channel choice, so 0 becomes 1 channel and 1 becomes 2.
    s.Channels = narrow(g_lChannelsWAV + 1);
    s.BitsPerSample = narrow(g_lBitrateWAV);
    return s;
}

MP3Settings MakeMP3Settings()
{
    MP3Settings s{};
    s.ABRBitrate = g_lMP3ABRBitrate;
    s.Bitrate = g_lMP3Bitrate;
    s.Copyright = flag(g_bMP3Copyright);
    s.ErrorProtection = flag(g_bMP3ErrorProtect);
    s.Mode = g_lMP3Mode;
    s.Original = flag(g_bMP3Original);
    s.SampleRate = g_lMP3Samplerate;
    s.Quality = g_lMP3Quality;
    s.StrictISO = flag(g_bMP3StrictISO);
    s.VBRMode = 0;
    // The VBR tag sets mode 4 and turns WriteVBRTag on. Without it WriteVBRTag keeps the record's
    // zero.
    if (g_bMP3VBRTag) {
        s.VBRMode = 4;
        s.WriteVBRTag = -1;
    }
    // Average bitrate wins over the variable one; the VBR tag stays as set.
    if (g_bMP3ABR)
        s.VBRMode = 3;
    s.VBRForceMinBitrate = flag(g_bMP3VBRForceMinBitrate);
    s.MinBitrate = g_lMP3MinBitrate;
    s.MaxBitrate = g_lMP3MaxBitrate;
    s.VBRQuality = g_lMP3VBRQuality;
    return s;
}

WMASettings MakeWMASettings()
{
    WMASettings s{};
    s.CodecIndex = g_lWMACodecs;
    s.FormatIndex = g_lWMAFormat;
    return s;
}

OGGSettings MakeOGGSettings()
{
    OGGSettings s{};
    // Bitrate mode is 2 with the nominal bitrate. Otherwise Mode stays 0 and only Quality is set.
    if (g_bOGGBitrate) {
        s.Mode = 2;
        s.NominalBitrate = g_lOGGBitNom;
    } else {
        s.Quality = g_lOGGQuality;
    }
    return s;
}

kvaudio::EncoderSettings MakeFormatSettings()
{
    kvaudio::EncoderSettings s;
    s.wav = MakeWAVSettings();
    s.acmTag = g_sACMTag;
    s.acmFormat = g_sACMFormat;
    s.mp3 = MakeMP3Settings();
    s.wma = MakeWMASettings();
    s.ogg = MakeOGGSettings();
    s.apeLevel = g_lAPELevel;
    return s;
}

void ApplyDestinationFormat(AudioJobTarget& target, int index)
{
    // The index is 0-based, so index 2 gives code 3, MP3. An index with no entry, such as 9 giving
    // code 10, falls back to the WAV entry.
    const DestinationSettings* d = destinationSettingsByCode(index + 1);
    if (!d)
        d = destinationSettingsByCode(kvaudio::DestWav);
    // The output format is set before the format's own settings call, which is the order the tests
    // expect.
    target.setOutputFormat(d->code);
    // Each format's own settings call, its record built from the format settings.
    d->handOver(target, MakeFormatSettings());
}

QString DestinationFormatLogLine(int index)
{
    const kvaudio::Destination* d = kvaudio::destinationByCode(index + 1);
    if (!d)
        d = kvaudio::destinationByCode(kvaudio::DestWav);
    // Only the name comes from the table, so WAV gives "Destination format: WAV" and ACM gives
    // "Destination format: ACM WAV".
    return QStringLiteral("Destination format: ") + QString::fromUtf8(d->logName);
}

bool SetDestinationForTarget(AudioJobTarget& target, const QString& sTarget)
{
    const kvaudio::Destination* d = kvaudio::destinationForText(sTarget);
    if (!d)
        return false;
    // The code goes back to a 0-based index here because ApplyDestinationFormat adds 1 again.
    ApplyDestinationFormat(target, d->code - 1);
    return true;
}
