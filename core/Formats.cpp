#include "core/Formats.h"

#include <QComboBox>

#include "components/audio/Destinations.h"

int g_lDestWAV = 0;
int g_lDestACM = 0;
int g_lDestMP3 = 0;
int g_lDestWMA = 0;
int g_lDestOGG = 0;
int g_lDestAPE = 0;

namespace {
std::array<int, 6>& table()
{
#ifdef KELVANE_ALL_TOOLS
    static std::array<int, 6> t{1, 1, 1, 1, 1, 1};
#else
    static std::array<int, 6> t = DefaultEditionDestinations();
#endif
    return t;
}

std::array<int*, 6> switches()
{
    return {&g_lDestWAV, &g_lDestACM, &g_lDestMP3, &g_lDestWMA, &g_lDestOGG, &g_lDestAPE};
}
} // namespace

std::array<int, 6> DefaultEditionDestinations()
{
    std::array<int, 6> on{};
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
    const auto s = switches();
    for (size_t i = 0; i < s.size(); ++i)
        *s[i] = table()[i];
    return QString();
}

void FillDestinationFormats(QComboBox* combo)
{
    SetSupportedDestinations();
    if (!combo)
        return;
    combo->clear();
    const auto s = switches();
    for (size_t i = 0; i < s.size(); ++i)
        if (*s[i] == 1)
            combo->addItem(DestinationFormatTexts()[int(i)]);
    combo->setCurrentIndex(-1);
}

int GetDestinationFormatIndex(const QString& text)
{
    const kvaudio::Destination* d = kvaudio::destinationForText(text);
    return d ? d->code - 1 : 0;
}

void SetDestinationTable(const std::array<int, 6>& switches)
{
    table() = switches;
}

void SetAllDestinationsOn()
{
    table() = {1, 1, 1, 1, 1, 1};
}
