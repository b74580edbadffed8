// Sources of every rate, sample format, channel count and length, however
// short: what the converter and the joiner make of them keeps every frame,
// decodes, and mixes more than two channels down without clipping.
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "components/audio/AudioJobErrors.h"
#include "components/audio/SampleConverter.h"
#include "components/audio/cAudioConverter.h"
#include "components/audio/cAudioJoin.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/components/audio/UnitRuns.h"
#include "tests/components/audio/WavShapes.h"

namespace {

using shapes::Sample;
using shapes::WavShape;
using units::cbr128;
using units::convert;

// What a resampled stream of `frames` holds: every frame, at the new rate.
qint64 framesAt(qint64 frames, int fromRate, int toRate)
{
    return frames == 0 ? 0 : qMax<qint64>(1, std::llround(double(frames) * toRate / fromRate));
}

// The tables write a thousand small files, each synced before it takes its
// name: on a memory file system that costs nothing.
QString scratchTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return (shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath()) + QStringLiteral("/kelvane-shapes-XXXXXX");
}

class SourceShapesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    QTemporaryDir dir{scratchTemplate()};
};

// Every rate, width, channel count and length, plain and extensible headers
// alike, into a 44.1 kHz WAV and an MP3. The WAV holds exactly the frames the
// source lasted at the new rate. The MP3 is read back with its Info frame's
// delay and padding trimmed, which LAME records to the sample: it decodes to
// the same count.
TEST_F(SourceShapesTest, EveryShapeConvertsToEveryFrameAndDecodes)
{
    cAudioConverter toWav, toMp3;
    toWav.setOutputFormat(1);
    toWav.SetWAVSettings({44100, 2, 16});
    toMp3.setOutputFormat(3);
    toMp3.SetMP3Settings(cbr128());

    QStringList faults;
    int n = 0;
    for (int rate : {8000, 22050, 48000})
        for (int channels = 1; channels <= 6; ++channels)
            for (qint64 frames : {1, 9, 30, 60, 4410})
                for (Sample sample : {Sample::U8, Sample::S16, Sample::S24, Sample::S32, Sample::F32, Sample::MuLaw}) {
                    WavShape shape;
                    shape.rate = rate;
                    shape.channels = channels;
                    shape.frames = frames;
                    shape.sample = sample;
                    shape.extensible = ++n % 2 == 0;
                    const QString name = QStringLiteral("%1 Hz, %2 ch, %3 frames, %4%5")
                                             .arg(rate)
                                             .arg(channels)
                                             .arg(frames)
                                             .arg(shapes::sampleName(sample), shape.extensible ? ", extensible" : "");
                    const QString src = shapes::writeWav(path("src.wav"), shape);
                    ASSERT_FALSE(src.isEmpty()) << name.toStdString();
                    const qint64 want = framesAt(frames, rate, 44100);

                    QString err = QString::fromStdString(convert(toWav, src, path("out.wav")));
                    const fixtures::Pcm16 wav = fixtures::readPcm16(path("out.wav"));
                    if (!err.isEmpty())
                        faults << name + " to WAV: " + err;
                    else if (wav.channels != 2 || wav.frames() != want)
                        faults << QStringLiteral("%1 to WAV: %2 frames, not %3").arg(name).arg(wav.frames()).arg(want);

                    err = QString::fromStdString(convert(toMp3, src, path("out.mp3")));
                    const shapes::Decoded mp3 = shapes::decodeFile(path("out.mp3"));
                    if (!err.isEmpty())
                        faults << name + " to MP3: " + err;
                    else if (!mp3.ok)
                        faults << QStringLiteral("%1 to MP3: does not decode (%2)").arg(name, mp3.error);
                    else if (mp3.frames != want)
                        faults << QStringLiteral("%1 to MP3: %2 frames, not %3").arg(name).arg(mp3.frames).arg(want);
                }
    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " faults, the first:\n"
                                  << faults.mid(0, 20).join("\n").toStdString();
}

qint64 clipped(const fixtures::Pcm16& p)
{
    qint64 n = 0;
    for (qint16 s : p.samples)
        n += s >= 32767 || s <= -32768;
    return n;
}

int peakOf(const fixtures::Pcm16& p)
{
    int peak = 0;
    for (qint16 s : p.samples)
        peak = qMax(peak, std::abs(int(s)));
    return peak;
}

// The source converted into a 44.1 kHz 16-bit WAV of outChannels and read
// back; a failed conversion fails the test and gives no samples.
fixtures::Pcm16 mixInto(const QString& src, const QString& out, int outChannels)
{
    cAudioConverter conv;
    conv.setOutputFormat(1);
    conv.SetWAVSettings({44100, qint16(outChannels), 16});
    const std::string failure = convert(conv, src, out);
    EXPECT_EQ(failure, "");
    return failure.empty() ? fixtures::readPcm16(out) : fixtures::Pcm16{};
}

std::string mixName(int channels, bool extensible, int outChannels)
{
    return QStringLiteral("%1 channels%2 into %3")
        .arg(channels)
        .arg(extensible ? " (extensible)" : "")
        .arg(outChannels == 2 ? "stereo" : "mono")
        .toStdString();
}

// More than two channels at -3 dBFS, the same sine in each (the loudest
// they can sum to), mixed into stereo and mono: nothing clips, and the mix
// keeps the source's level as a normalised mix does.
TEST_F(SourceShapesTest, MixdownsOfMoreThanTwoChannelsNeverClipAndKeepTheLevel)
{
    const double minus3dB = std::pow(10.0, -3.0 / 20);
    const int sourcePeak = int(std::lround(minus3dB * 32767));
    for (int channels = 3; channels <= 6; ++channels)
        for (bool extensible : {false, true}) {
            WavShape shape;
            shape.channels = channels;
            shape.frames = 2 * 44100;
            shape.extensible = extensible;
            shape.peak = minus3dB;
            shape.sameInAll = true;
            const QString src = shapes::writeWav(path("src.wav"), shape);
            ASSERT_FALSE(src.isEmpty());
            for (int outChannels : {2, 1}) {
                SCOPED_TRACE(mixName(channels, extensible, outChannels));
                const fixtures::Pcm16 mix = mixInto(src, path("mix.wav"), outChannels);
                ASSERT_EQ(mix.channels, outChannels);
                ASSERT_EQ(mix.frames(), 2 * 44100);
                EXPECT_EQ(clipped(mix), 0) << "of " << mix.samples.size();
                EXPECT_NEAR(peakOf(mix), sourcePeak, 2);
            }
        }
}

// How much of a sine of `hz` one channel holds, as a share of full scale.
// Over a whole number of its periods every other pitch of the source counts
// for nothing.
double amplitudeOf(const fixtures::Pcm16& p, int channel, double hz)
{
    double re = 0, im = 0;
    const qint64 n = p.frames();
    for (qint64 i = 0; i < n; ++i) {
        const double v = p.samples[qsizetype(i * p.channels + channel)] / 32768.0;
        const double phase = 2 * M_PI * hz * double(i) / p.rate;
        re += v * std::cos(phase);
        im -= v * std::sin(phase);
    }
    return n ? 2 * std::hypot(re, im) / double(n) : 0;
}

// The speakers of an extensible header's usual layouts, channel by channel.
enum Speaker { FL, FR, FC, LFE, BL, BR };
QVector<Speaker> speakersOf(int channels)
{
    switch (channels) {
    case 1: return {FC};
    case 2: return {FL, FR};
    case 3: return {FL, FR, FC};
    case 4: return {FL, FR, BL, BR};
    case 5: return {FL, FR, FC, BL, BR};
    case 6: return {FL, FR, FC, LFE, BL, BR};
    }
    return {};
}
const char* nameOf(Speaker s)
{
    static const char* const names[] = {"front left", "front right", "centre", "LFE", "back left", "back right"};
    return names[s];
}

// What share of each speaker an output channel takes: a speaker that is
// there goes on; the front pair at full level, the centre and the surrounds
// 3 dB down; the centre into both sides alike, a side speaker into its own
// side only; in mono the front pair folds into the centre 3 dB down, the
// surrounds 3 dB further; the LFE is left out. Each output channel's shares
// sum to 1, so nothing clips. out: 0 left / 1 right of stereo; 0 of mono.
QVector<double> sharesOf(const QVector<Speaker>& in, int outChannels, int out)
{
    QVector<double> w(in.size(), 0.0);
    if (in.size() == outChannels) {
        w[out] = 1; // the same layout: nothing mixes
        return w;
    }
    for (int i = 0; i < in.size(); ++i) {
        const Speaker s = in[i];
        if (outChannels == 1)
            w[i] = s == FC ? 1 : s == FL || s == FR ? M_SQRT1_2 : s == BL || s == BR ? 0.5 : 0;
        else if (s == FC)
            w[i] = M_SQRT1_2;
        else if (s == (out == 0 ? FL : FR))
            w[i] = 1;
        else if (s == (out == 0 ? BL : BR))
            w[i] = M_SQRT1_2;
    }
    double sum = 0;
    for (double x : w)
        sum += x;
    for (double& x : w)
        x /= sum;
    return w;
}

// Each channel of the source its own pitch, into stereo and mono: every
// channel lands where its speaker sits, at its share, and nowhere else. A
// channel swapped, dropped or taken for another speaker shows here, where a
// source with the same sine in every channel hides it.
TEST_F(SourceShapesTest, EachChannelLandsWhereItsSpeakerSits)
{
    struct Case {
        int channels;
        bool extensible;
    };
    const Case cases[] = {{1, false}, {2, false}, {3, false}, {1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {6, true}};
    for (const Case& c : cases) {
        WavShape shape;
        shape.channels = c.channels;
        shape.frames = 2 * 44100; // a whole number of periods of every pitch
        shape.extensible = c.extensible;
        const QString src = shapes::writeWav(path("src.wav"), shape);
        ASSERT_FALSE(src.isEmpty());
        const QVector<Speaker> speakers = speakersOf(c.channels);
        for (int outChannels : {2, 1}) {
            SCOPED_TRACE(mixName(c.channels, c.extensible, outChannels));
            const fixtures::Pcm16 mix = mixInto(src, path("mix.wav"), outChannels);
            ASSERT_EQ(mix.channels, outChannels);
            ASSERT_EQ(mix.frames(), shape.frames);
            for (int out = 0; out < outChannels; ++out) {
                const QVector<double> want = sharesOf(speakers, outChannels, out);
                for (int in = 0; in < c.channels; ++in) {
                    EXPECT_NEAR(amplitudeOf(mix, out, shapes::channelPitch(in)) / shape.peak, want[in], 0.01)
                        << nameOf(speakers[in]) << " (channel " << in + 1 << ") in output channel " << out + 1;
                }
            }
        }
    }
}

// A join resamples each source to the first one's rate, then the whole to
// the output's: neither step drops the end of a short source.
TEST_F(SourceShapesTest, JoinsOfShortSourcesAtMixedRatesKeepEveryFrame)
{
    struct Source {
        int rate;
        qint64 frames;
    };
    const QVector<QVector<Source>> joins = {
        {{8000, 9}, {22050, 30}, {48000, 1}},
        {{48000, 60}, {8000, 1}, {22050, 4410}},
        {{22050, 1}, {8000, 9}},
    };
    int n = 0;
    for (const QVector<Source>& sources : joins) {
        SCOPED_TRACE(QStringLiteral("join %1").arg(++n).toStdString());
        cAudioJoin join;
        join.setOutputFormat(1);
        join.SetWAVSettings({44100, 2, 16});
        const int joinRate = sources.first().rate;
        qint64 atJoinRate = 0;
        for (int i = 0; i < sources.size(); ++i) {
            WavShape shape;
            shape.rate = sources[i].rate;
            shape.channels = 1 + i % 2;
            shape.frames = sources[i].frames;
            const QString src = shapes::writeWav(path(QStringLiteral("j%1-%2.wav").arg(n).arg(i)), shape);
            ASSERT_FALSE(src.isEmpty());
            join.AddJoinFile(src, -1, -1);
            atJoinRate += framesAt(sources[i].frames, sources[i].rate, joinRate);
        }
        join.setOutputFile(path("joined.wav"));
        ASSERT_EQ(units::run(join, [&] { join.StartJoin(); }).failure(), "");
        EXPECT_EQ(fixtures::readPcm16(path("joined.wav")).frames(), framesAt(atJoinRate, joinRate, 44100));
    }
}

// The parts of a split each end where their range does, the last one with
// the source, however little of it is left.
TEST_F(SourceShapesTest, PartsOfAResampledSourceKeepEveryFrame)
{
    WavShape shape;
    shape.rate = 8000;
    shape.channels = 1;
    shape.frames = 2 * 8000 + 9;
    const QString src = shapes::writeWav(path("src.wav"), shape);
    ASSERT_FALSE(src.isEmpty());
    cAudioConverter toWav, toMp3;
    toWav.setOutputFormat(1);
    toWav.SetWAVSettings({44100, 2, 16});
    toMp3.setOutputFormat(3);
    toMp3.SetMP3Settings(cbr128());
    for (int start : {0, 1, 2}) {
        SCOPED_TRACE(QStringLiteral("part from %1 s").arg(start).toStdString());
        const qint64 want = start < 2 ? 44100 : 50;
        ASSERT_EQ(convert(toWav, src, path("part.wav"), start, 1), "");
        EXPECT_EQ(fixtures::readPcm16(path("part.wav")).frames(), want);
        ASSERT_EQ(convert(toMp3, src, path("part.mp3"), start, 1), "");
        EXPECT_EQ(shapes::decodeFile(path("part.mp3")).frames, want);
    }
}

// The converter behind speech files: however short the stream, its end
// gives back every frame at the new rate.
TEST_F(SourceShapesTest, SampleConverterEndsEveryStreamWithEveryFrame)
{
    struct Case {
        int rate, channels;
        SampleConverter::Sample sample;
    };
    for (const Case& c : {Case{8000, 1, SampleConverter::U8}, Case{11025, 2, SampleConverter::S16},
                          Case{44100, 1, SampleConverter::S16}, Case{48000, 2, SampleConverter::Float}})
        for (int frames : {1, 9, 30, 4410}) {
            SCOPED_TRACE(QStringLiteral("%1 frames to %2 Hz, %3 ch").arg(frames).arg(c.rate).arg(c.channels).toStdString());
            std::vector<qint16> in(static_cast<size_t>(frames));
            for (int i = 0; i < frames; ++i)
                in[size_t(i)] = qint16(std::lround(16000 * std::sin(2 * M_PI * 440 * i / 22050.0)));
            SampleConverter conv;
            ASSERT_TRUE(conv.open(22050, 1, SampleConverter::S16, c.rate, c.channels, c.sample));
            QByteArray out;
            // In two pieces, as the speech engine hands them over.
            const int first = frames / 2;
            ASSERT_TRUE(conv.convert(reinterpret_cast<const char*>(in.data()), qint64(first) * 2, out));
            ASSERT_TRUE(conv.convert(reinterpret_cast<const char*>(in.data() + first), qint64(frames - first) * 2, out));
            ASSERT_TRUE(conv.flush(out));
            EXPECT_EQ(out.size() / (SampleConverter::bytesPerSample(c.sample) * c.channels), framesAt(frames, 22050, c.rate));
        }
}

} // namespace
