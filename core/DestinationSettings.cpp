#include "core/DestinationSettings.h"

#include <array>

#include "components/audio/AudioCodecLists.h"
#include "components/audio/AudioJobTarget.h"
#include "components/audio/EncoderSettings.h"
#include "core/Formats.h"

namespace {

using Kind = FormatValueKind;
using Settings = kvaudio::EncoderSettings;

// The stored forms of a check box and of an option button.
const QString kTicked = QStringLiteral("1");
const QString kClear = QStringLiteral("0");
const QString kChosen = QStringLiteral("True");
const QString kNotChosen = QStringLiteral("False");

// A value a first run stores as the dialog starts with it.
FormatValue value(const char* name, Kind kind, const QString& loadState)
{
    return {QString::fromLatin1(name), kind, loadState, loadState};
}

} // namespace

const DestinationSettingsTable& destinationSettings()
{
    static const auto table = std::to_array<DestinationSettings>({
        {kvaudio::DestWav, &g_lDestWAV, "froToWAV",
         {
             value("cboSamplesWAV", Kind::EntryNumber, "44100"),
             value("cboBitrateWAV", Kind::EntryNumber, "16"),
             value("cboChannelsWAV", Kind::Position, "1"), // "Stereo"
         },
         [](AudioJobTarget& t, const Settings& s) { t.SetWAVSettings(s.wav); }},
        {kvaudio::DestAcmWav, &g_lDestACM, "froToACM",
         {
             value("cboTags", Kind::EntryText, "PCM"),
             // The dialog starts on the codec's first format; a first run on CD audio.
             {QStringLiteral("cboFormats"), Kind::EntryText, QString(), kvaudio::acmFormatName({44100, 16, 2})},
         },
         [](AudioJobTarget& t, const Settings& s) { t.SetACMFormat(s.acmTag, s.acmFormat); }},
        {kvaudio::DestMp3, &g_lDestMP3, "froToMP3",
         {
             value("cboMP3Bitrate", Kind::EntryNumber, "128"),
             value("cboMP3Quality", Kind::EntryNumber, "5 "),
             value("cboMP3Samplerate", Kind::EntryNumber, "44100"),
             value("cboMP3Mode", Kind::Position, "0"),
             value("chkMP3ErrorProtect", Kind::Check, kClear),
             value("chkMP3Original", Kind::Check, kTicked),
             value("chkMP3Copyright", Kind::Check, kTicked),
             value("chkMP3StrictISO", Kind::Check, kClear),
             value("cboMP3VBRQuality", Kind::EntryPosition, "5 "),
             value("cboMP3MinBitrate", Kind::EntryPosition, "96"),
             value("cboMP3MaxBitrate", Kind::EntryPosition, "128"),
             value("chkMP3VBRTag", Kind::Check, kTicked),
             value("chkMP3VBRForceMinBitrate", Kind::Check, kClear),
             value("chkMP3ABR", Kind::Check, kClear),
             value("cboMP3ABRBitrate", Kind::EntryNumber, "96"),
             value("lblMP3Advanced", Kind::Caption, "Advanced..."),
         },
         [](AudioJobTarget& t, const Settings& s) { t.SetMP3Settings(s.mp3); }},
        {kvaudio::DestWma, &g_lDestWMA, "froToWMA",
         {
             value("cboWMACodecs", Kind::Position, "0"),
             value("cboWMAFormat", Kind::Position, "0"),
         },
         [](AudioJobTarget& t, const Settings& s) { t.SetWMASettings(s.wma); }},
        {kvaudio::DestOgg, &g_lDestOGG, "froToOGG",
         {
             value("ptnQualityOGG", Kind::Choice, kChosen),
             value("sldOGG", Kind::Number, "50"),
             value("optOggBit", Kind::Choice, kNotChosen),
             value("cboOggBitNom", Kind::EntryNumber, "32"),
         },
         [](AudioJobTarget& t, const Settings& s) { t.SetOGGSettings(s.ogg); }},
        {kvaudio::DestApe, &g_lDestAPE, "froToAPE",
         {
             value("cboAPELevel", Kind::Position, "0"), // "Fast"
         },
         [](AudioJobTarget& t, const Settings& s) { t.SetAPESettings(s.apeLevel); }},
    });
    static_assert(std::tuple_size_v<decltype(table)> == kvaudio::kDestinationCount,
                  "one entry for each destination of the destination table");
    return table;
}

const DestinationSettings* destinationSettingsByCode(int code)
{
    return kvaudio::entryByCode(destinationSettings(), code);
}
