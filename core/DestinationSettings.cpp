/*
 * Describes each destination format's settings as one static table: the dialog page it uses, the
 * stored values with their kind, the variable each fills and its starting and first-run text, and
 * the call that hands a job its settings. destinationSettings builds the table once and checks
 * that it has exactly one entry per destination. destinationSettingsByCode looks an entry up in
 * that table by output code. The helper value covers the usual case, where a first run stores the
 * same text the dialog starts with.
 */
#include "core/DestinationSettings.h"

#include <array>

#include "components/audio/AudioCodecLists.h"
#include "components/audio/AudioJobTarget.h"
#include "components/audio/EncoderSettings.h"
#include "core/FormatSettings.h"

namespace {

using Kind = FormatValueKind;
using Settings = kvaudio::EncoderSettings;

// The stored forms of a check box and of an option button.
const QString kTicked = QStringLiteral("1");
// Check boxes store "1" ticked and "0" clear, while option buttons store the words "True" and
// "False", so a value's kind decides which pair applies.
const QString kClear = QStringLiteral("0");
const QString kChosen = QStringLiteral("True");
const QString kNotChosen = QStringLiteral("False");

// A value a first run stores as the dialog starts with it.
FormatValue value(const char* name, Kind kind, FormatVariable variable, const QString& loadState)
{
    // Fills both loadState and firstRun with the same text. Entries whose starting state differs
    // from their first-run value, such as the ACM format, are written out in full instead of using
    // this helper.
    return {QString::fromLatin1(name), kind, variable, loadState, loadState};
}

} // namespace

const DestinationSettingsTable& destinationSettings()
{
    // Built on the first call and kept for the life of the program. std::to_array takes its size
    // from the initializer, so adding or dropping an entry changes the array's type, and the
    // assertion below then catches the mismatch.
    static const auto table = std::to_array<DestinationSettings>({
        {kvaudio::DestWav, "froToWAV",
         {
             value("cboSamplesWAV", Kind::EntryNumber, &g_lSamplesWAV, "44100"),
             value("cboBitrateWAV", Kind::EntryNumber, &g_lBitrateWAV, "16"),
             value("cboChannelsWAV", Kind::Position, &g_lChannelsWAV, "1"), // "Stereo"
         },
         [](AudioJobTarget& t, const Settings& s) { t.SetWAVSettings(s.wav); }},
        {kvaudio::DestAcmWav, "froToACM",
         {
             value("cboTags", Kind::EntryText, &g_sACMTag, "PCM"),
             // The dialog starts on the codec's first format; a first run on CD audio.
             {QStringLiteral("cboFormats"), Kind::EntryText, &g_sACMFormat, QString(),
              kvaudio::acmFormatName({44100, 16, 2})},
         },
         [](AudioJobTarget& t, const Settings& s) { t.SetACMFormat(s.acmTag, s.acmFormat); }},
        {kvaudio::DestMp3, "froToMP3",
         {
             value("cboMP3Bitrate", Kind::EntryNumber, &g_lMP3Bitrate, "128"),
             value("cboMP3Quality", Kind::EntryNumber, &g_lMP3Quality, "5 "),
             value("cboMP3Samplerate", Kind::EntryNumber, &g_lMP3Samplerate, "44100"),
             value("cboMP3Mode", Kind::Position, &g_lMP3Mode, "0"),
             value("chkMP3ErrorProtect", Kind::Check, &g_bMP3ErrorProtect, kClear),
             value("chkMP3Original", Kind::Check, &g_bMP3Original, kTicked),
             value("chkMP3Copyright", Kind::Check, &g_bMP3Copyright, kTicked),
             value("chkMP3StrictISO", Kind::Check, &g_bMP3StrictISO, kClear),
             value("cboMP3VBRQuality", Kind::EntryPosition, &g_lMP3VBRQuality, "5 "),
             value("cboMP3MinBitrate", Kind::EntryPosition, &g_lMP3MinBitrate, "96"),
             value("cboMP3MaxBitrate", Kind::EntryPosition, &g_lMP3MaxBitrate, "128"),
             value("chkMP3VBRTag", Kind::Check, &g_bMP3VBRTag, kTicked),
             value("chkMP3VBRForceMinBitrate", Kind::Check, &g_bMP3VBRForceMinBitrate, kClear),
             value("chkMP3ABR", Kind::Check, &g_bMP3ABR, kClear),
             value("cboMP3ABRBitrate", Kind::EntryNumber, &g_lMP3ABRBitrate, "96"),
             value("lblMP3Advanced", Kind::Caption, {}, "Advanced..."),
         },
         [](AudioJobTarget& t, const Settings& s) { t.SetMP3Settings(s.mp3); }},
        {kvaudio::DestWma, "froToWMA",
         {
             value("cboWMACodecs", Kind::Position, &g_lWMACodecs, "0"),
             value("cboWMAFormat", Kind::Position, &g_lWMAFormat, "0"),
         },
         [](AudioJobTarget& t, const Settings& s) { t.SetWMASettings(s.wma); }},
        {kvaudio::DestOgg, "froToOGG",
         {
             value("ptnQualityOGG", Kind::Choice, &g_bQualityOGG, kChosen),
             value("sldOGG", Kind::Number, &g_lOGGQuality, "50"),
             value("optOggBit", Kind::Choice, &g_bOGGBitrate, kNotChosen),
             value("cboOggBitNom", Kind::EntryNumber, &g_lOGGBitNom, "32"),
         },
         [](AudioJobTarget& t, const Settings& s) { t.SetOGGSettings(s.ogg); }},
        {kvaudio::DestApe, "froToAPE",
         {
             value("cboAPELevel", Kind::Position, &g_lAPELevel, "0"), // "Fast"
         },
         [](AudioJobTarget& t, const Settings& s) { t.SetAPESettings(s.apeLevel); }},
    });
    // Checks only the count of entries. It cannot see their order, so a new entry must still be
    // placed where its destination sits in the destination table.
    static_assert(std::tuple_size_v<decltype(table)> == kvaudio::kDestinationCount,
                  "one entry for each destination of the destination table");
    // Returns a reference to the one static table, which callers share.
    return table;
}

// Searches the same static table by its code field; per the header, the result is null for a code
// no format has.
const DestinationSettings* destinationSettingsByCode(int code)
{
    return kvaudio::entryByCode(destinationSettings(), code);
}
