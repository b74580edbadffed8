#pragma once
// The destination formats: one entry per format a job can write, and the only
// place that spells them. An entry holds everything that differs between
// them: the output code the components take, the key its settings and its
// Audio Format tab go by, the texts the windows show and store, the file's
// extension, how its encoder is set up and which reader checks what it wrote.
// The destination boxes, the Audio Format dialog, the first run, the tools'
// jobs and the encoder all read this table; nothing else lists the formats,
// so adding one, or changing how one is written, touches this file and its
// .cpp only, plus its settings: its entry of the destinations' settings
// (core/DestinationSettings.cpp) and its own page.
#include <QString>
#include <array>
#include <memory>

namespace kvaudio {

class EncoderBackend;
struct EncoderSettings;

// The output format codes (the converter's `OutputFormat`): a format's
// position in the list plus one, whichever formats an edition offers.
enum DestinationCode : int { DestWav = 1, DestAcmWav, DestMp3, DestWma, DestOgg, DestApe };
constexpr int kDestinationCount = 6;

struct Destination {
    int code;
    // "ACM": the first three letters of its entry text, the Audio Format
    // dialog's tab key, and the splitter's part-file extension.
    const char* key;
    // The registry sub-key of its format settings.
    const char* settingsKey;
    // The destination boxes' entry, stored as chosen ("ACM - Waveform ACM
    // Codecs (*.wav)"); it never changes, since settings hold it.
    const char* entryText;
    // The job log's name: "Destination format: ACM WAV".
    const char* logName;
    // The Audio Format dialog's title strip and description for its tab.
    const char* tabTitle;
    const char* tabDescription;
    // The written file's own extension, lower case ("wav" for ACM WAV too).
    const char* extension;
    // The demuxer a finished file must open and decode as.
    const char* readBackAs;
    // Offered by the default edition.
    bool inDefaultEdition;
    // The writer for these settings and this input (rate, channels), or null
    // with the reason the settings cannot be written.
    std::unique_ptr<EncoderBackend> (*makeEncoder)(const EncoderSettings& settings, int inputRate,
                                                   int inputChannels, QString* error);
};

// The entry with that output code in a table of entries by code (the
// destinations, or their settings); null for a code no entry has.
template <class Entry, std::size_t N>
const Entry* entryByCode(const std::array<Entry, N>& table, int code)
{
    for (const Entry& e : table)
        if (e.code == code)
            return &e;
    return nullptr;
}

// Every destination, in code order (WAV, ACM WAV, MP3, WMA, OGG, APE).
const std::array<Destination, kDestinationCount>& destinations();
// By output code; null for a code no format has.
const Destination* destinationByCode(int code);
// By the first three letters of a destination text, in any case ("mp3 - ..."
// gives MP3); null when they name no format.
const Destination* destinationForText(const QString& text);
// The format a first run chooses for the tools.
const Destination& firstRunDestination();

} // namespace kvaudio
