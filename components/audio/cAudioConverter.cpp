/*
 * Collects a conversion's input, output and optional range, joins them with the shared encoder
 * settings into a ConvertUnit, and hands that unit to an AudioJobRunner. The runner's callbacks
 * are re-emitted as the component's own signals. Each range is consumed by the StartConvert that
 * follows it, while the settings carry over to later units. The codec queries read the shared ACM
 * and WMA tables and emit or return names from them.
 */
#include "components/audio/cAudioConverter.h"

#include "components/audio/AudioCodecLists.h"
#include "components/audio/AudioJobRunner.h"
#include "components/audio/AudioJobWork.h"
#include "components/audio/AudioTags.h"

using namespace kvaudio;

// Holds the state of one unit; the runner is built with four callbacks that turn its progress
// (only the first number is passed on), done, aborted and error reports into signals.
struct cAudioConverter::Impl {
    explicit Impl(cAudioConverter* q)
        : runner(q, AudioJobRunner::Events{[q](int a, int) { emit q->JobProgress(a); }, [q] { emit q->JobDone(); },
                                            [q] { emit q->JobAborted(); },
                                            [q](int code, const QString& text) { emit q->JobError(code, text); }})
    {
    }
    QString input, output;
    // The set flags tell an unset range apart from one explicitly set to 0.
    bool rangeStartSet = false, rangeLengthSet = false;
    int rangeStart = 0, rangeLength = 0;
    AudioJobRunner runner;
};

cAudioConverter::cAudioConverter(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

// The runner is released while the object and its signals still exist, before d is destroyed.
cAudioConverter::~cAudioConverter()
{
    ReleaseComponent();
}

// Negative values count as 0; hours do not wrap, so 3725 gives "01:02:05" and 360000 gives
// "100:00:00", since the field width is only a minimum.
QString cAudioConverter::SecondsToTime(int seconds) const
{
    if (seconds < 0)
        seconds = 0;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString cAudioConverter::TagAlbum() const { return m_settings.tags.album; }
QString cAudioConverter::TagArtist() const { return m_settings.tags.artist; }
QString cAudioConverter::TagComment() const { return m_settings.tags.comment; }
QString cAudioConverter::TagGenre() const { return m_settings.tags.genre; }
QString cAudioConverter::TagTitle() const { return m_settings.tags.title; }
QString cAudioConverter::TagTrack() const { return m_settings.tags.track; }
QString cAudioConverter::TagYear() const { return m_settings.tags.year; }
void cAudioConverter::setInputFile(const QString& path) { d->input = path; }
QString cAudioConverter::InputFile() const { return d->input; }
void cAudioConverter::setOutputFile(const QString& path) { d->output = path; }
QString cAudioConverter::OutputFile() const { return d->output; }

void cAudioConverter::setRangeStart(int seconds)
{
    d->rangeStart = seconds;
    d->rangeStartSet = true;
}

void cAudioConverter::setRangeLength(int seconds)
{
    d->rangeLength = seconds;
    d->rangeLengthSet = true;
}

// When only a start is set, e.g. 30, the unit is ranged with start 30 and length 0.
void cAudioConverter::StartConvert()
{
    ConvertUnit unit;
    unit.input = d->input;
    unit.output = d->output;
    unit.settings = m_settings;
    unit.ranged = d->rangeStartSet || d->rangeLengthSet;
    unit.rangeStart = d->rangeStartSet ? d->rangeStart : 0;
    unit.rangeLength = d->rangeLengthSet ? d->rangeLength : 0;
    // A range belongs to this unit alone.
    d->rangeStartSet = d->rangeLengthSet = false;
    d->rangeStart = d->rangeLength = 0;
    // The lambda holds its own copy of the unit, so setter calls made while the job runs do not
    // change it.
    d->runner.start([unit](JobContext& ctx) { return runConvert(unit, ctx); });
}

void cAudioConverter::AbortJob() { d->runner.abort(); }

void cAudioConverter::EnumACMFormatTags(int formatTag, int sampleRate, int channels, int bitsPerSample, int flags)
{
    constexpr int kConvertOnly = 0x100000;
    // Only format tag 1 with a positive sample rate, channel count and bit depth produces any
    // names.
    if (formatTag != 1 || sampleRate <= 0 || channels <= 0 || bitsPerSample <= 0)
        return;
    // With the kConvertOnly flag only codecs that convert from the given PCM shape are named;
    // without it every ACM codec is.
    for (const AcmCodec& c : acmCodecs())
        if (!(flags & kConvertOnly) || c.convertsFrom(sampleRate, channels, bitsPerSample))
            emit ACMFormatTagFound(c.name);
}

void cAudioConverter::EnumACMFormats(const QString& formatTagName)
{
    // An unknown name emits nothing.
    if (const AcmCodec* c = findAcmCodec(formatTagName))
        for (const PcmShape& f : c->formats)
            emit ACMFormatFound(acmFormatName(f));
}

int cAudioConverter::WMACodecCount() const { return int(wmaCodecs().size()); }

QString cAudioConverter::WMACodecName(int codecIndex) const
{
    return codecIndex >= 0 && codecIndex < wmaCodecs().size() ? wmaCodecs()[codecIndex].name : QString();
}

int cAudioConverter::WMAFormatCount(int codecIndex) const
{
    // Every valid codec index reports the same format list.
    return codecIndex >= 0 && codecIndex < wmaCodecs().size() ? int(wmaFormats().size()) : 0;
}

QString cAudioConverter::WMAFormatName(int codecIndex, int formatIndex) const
{
    if (codecIndex < 0 || codecIndex >= wmaCodecs().size() || formatIndex < 0 || formatIndex >= wmaFormats().size())
        return QString();
    return wmaFormatName(wmaFormats()[formatIndex]);
}

void cAudioConverter::ReleaseComponent()
{
    d->runner.release();
}
