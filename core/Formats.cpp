/*
 * Keeps two sets of destination switches: the build-time table, which tests may replace, and the
 * offered set that DestinationOffered and the g_lDest names read. SetSupportedDestinations copies
 * the table into the offered set, so a change to the table shows only after the next such call;
 * FillDestinationFormats makes that call itself. The file also builds the open dialog's filter,
 * the combo entry texts and the file-name templates.
 */
#include "core/Formats.h"

#include <QComboBox>

#include "components/audio/Destinations.h"

namespace {
// The switches as set, by format index.
DestinationSwitches s_offered{};

// The build-time table they are set from.
DestinationSwitches& table()
{
#ifdef KELVANE_ALL_TOOLS
    // With KELVANE_ALL_TOOLS every format starts on; otherwise the table starts as the default
    // edition's. As a function-local static, it is built on first use and keeps every later
    // change.
    static DestinationSwitches t = [] {
        DestinationSwitches all;
        all.fill(1);
        return all;
    }();
#else
    static DestinationSwitches t = DefaultEditionDestinations();
#endif
    return t;
}
} // namespace

// Each reference is bound once to its element of s_offered, which is all zeros until
// SetSupportedDestinations runs, so every switch reads 0 before then.
constinit int& g_lDestWAV = s_offered[kvaudio::DestWav - 1];
constinit int& g_lDestACM = s_offered[kvaudio::DestAcmWav - 1];
constinit int& g_lDestMP3 = s_offered[kvaudio::DestMp3 - 1];
constinit int& g_lDestWMA = s_offered[kvaudio::DestWma - 1];
constinit int& g_lDestOGG = s_offered[kvaudio::DestOgg - 1];
constinit int& g_lDestAPE = s_offered[kvaudio::DestApe - 1];

DestinationSwitches DefaultEditionDestinations()
{
    DestinationSwitches on{};
    for (const kvaudio::Destination& d : kvaudio::destinations())
        on[size_t(d.code - 1)] = d.inDefaultEdition ? 1 : 0;
    return on;
}

QString GetAudioFilesFilter()
{
    static const char* const parts[] = {
        "All supported audio files (*.acm;*.wav;*.mp3;*.wma)",         "*.acm;*.wav;*.mp3;*.wma",
        "Windows legacy audio components (*.acm;*.wav)",               "*.acm;*.wav",
        "MPEG-1 Audio Layer 3 (MP3) (*.mp3)",                          "*.mp3",
        "Waveform audio format (*.wav)",                               "*.wav",
        "Windows Media Audio files (*.wma)",                           "*.wma",
    };
    QString filter;
    for (const char* p : parts)
        filter += QString::fromLatin1(p) + QChar(0);
    return filter;
}

const QStringList& DestinationFormatTexts()
{
    static const QStringList texts = [] {
        QStringList t;
        for (const kvaudio::Destination& d : kvaudio::destinations())
            t << QString::fromUtf8(d.entryText);
        return t;
    }();
    return texts;
}

const QStringList& DesignFileNameTemplates()
{
    static const QStringList templates = {
        QStringLiteral("[file_name].[dest_extension]"),
        QStringLiteral("[file_name].[source_extension].[dest_extension]"),
        QStringLiteral("[file_name]_[123].[dest_extension]"),
        QStringLiteral("[file_name]_[123].[source_extension].[dest_extension]"),
        QStringLiteral("[123].[dest_extension]"),
        QStringLiteral("[123].[source_extension].[dest_extension]"),
    };
    return templates;
}

QString SetSupportedDestinations()
{
    s_offered = table();
    return QString();
}

bool DestinationOffered(int code)
{
    // Codes are 1-based, and a code outside 1..kDestinationCount reads false rather than indexing
    // outside the array.
    return code >= 1 && code <= kvaudio::kDestinationCount && s_offered[size_t(code - 1)] == 1;
}

void FillDestinationFormats(QComboBox* combo)
{
    // Refreshed first, so a table set by SetDestinationTable shows up in the box.
    SetSupportedDestinations();
    if (!combo)
        return;
    combo->clear();
    for (const kvaudio::Destination& d : kvaudio::destinations())
        if (DestinationOffered(d.code))
            combo->addItem(DestinationFormatTexts()[d.code - 1]);
    // The box is left with no entry selected, and the caller picks one.
    combo->setCurrentIndex(-1);
}

int GetDestinationFormatIndex(const QString& text)
{
    const kvaudio::Destination* d = kvaudio::destinationForText(text);
    // Text that names no destination gives 0, the WAV index.
    return d ? d->code - 1 : 0;
}

void SetDestinationTable(const DestinationSwitches& switches)
{
    table() = switches;
}

DestinationSwitches DestinationTable() { return table(); }

void SetAllDestinationsOn()
{
    table().fill(1);
}
