#include "core/Formats.h"

#include <QComboBox>

#include "components/audio/Destinations.h"
#include "core/DestinationSettings.h"

int g_lDestWAV = 0;
int g_lDestACM = 0;
int g_lDestMP3 = 0;
int g_lDestWMA = 0;
int g_lDestOGG = 0;
int g_lDestAPE = 0;

namespace {
DestinationSwitches& table()
{
#ifdef KELVANE_ALL_TOOLS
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
    for (const DestinationSettings& d : destinationSettings())
        *d.offered = table()[size_t(d.code - 1)];
    return QString();
}

void FillDestinationFormats(QComboBox* combo)
{
    SetSupportedDestinations();
    if (!combo)
        return;
    combo->clear();
    for (const DestinationSettings& d : destinationSettings())
        if (*d.offered == 1)
            combo->addItem(DestinationFormatTexts()[d.code - 1]);
    combo->setCurrentIndex(-1);
}

int GetDestinationFormatIndex(const QString& text)
{
    const kvaudio::Destination* d = kvaudio::destinationForText(text);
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
