// A file's facts read from its headers alone (a PCM WAV whose chunks agree,
// an MP3 whose frame count agrees with its frames) are the facts a full
// opening finds: its status, format, length to the millisecond and tags. The
// files: WAVs of every rate, width and channel count, MP3s of every MPEG
// version, mode and bitrate kind, and the sample files of a public tag
// library (the faulty shapes: FaultyFilesTest).
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include "tests/components/audio/AudioFixtures.h"
#include "tests/components/audio/FactsBothWays.h"
#include "tests/components/audio/WavShapes.h"
#include "tests/support/TestEnv.h"

namespace {

class HeaderFactsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.path() + "/" + name; }

    int compare(const QStringList& files) { return facts::compareBothWays(files); }

    QTemporaryDir dir;
};

TEST_F(HeaderFactsTest, WavsOfEveryShapeGiveTheFactsOfAFullOpening)
{
    using shapes::Sample;
    QStringList files;
    int n = 0;
    for (int rate : {8000, 44100, 96000})
        for (int channels : {1, 2, 6})
            for (qint64 frames : {1, 441, 44123})
                for (Sample sample : {Sample::U8, Sample::S16, Sample::S24, Sample::S20in24, Sample::S32,
                                      Sample::F32, Sample::F64, Sample::MuLaw}) {
                    shapes::WavShape shape;
                    shape.rate = rate;
                    shape.channels = channels;
                    shape.frames = frames;
                    shape.sample = sample;
                    shape.extensible = ++n % 2 == 0;
                    const QString f = shapes::writeWav(path(QStringLiteral("%1.wav").arg(n)), shape);
                    ASSERT_FALSE(f.isEmpty());
                    files << f;
                }
    // Every plain PCM and float shape is read from its headers (mu-law and
    // 20 bits in 24 are opened).
    EXPECT_GE(compare(files), files.size() / 2);
}

TEST_F(HeaderFactsTest, Mp3sOfEveryKindGiveTheFactsOfAFullOpening)
{
    QStringList files;
    int n = 0;
    const QStringList kinds[] = {
        {"-b:a", "128k"}, {"-b:a", "32k"}, {"-q:a", "2"}, {"-q:a", "9"}, {"-abr", "1", "-b:a", "96k"},
        {"-b:a", "64k", "-write_xing", "0"},
    };
    for (int rate : {8000, 11025, 22050, 32000, 44100, 48000})
        for (double seconds : {0.01, 0.7, 3.3}) {
            // One run of the encoder writes every kind and channel count.
            const QString tone = QStringLiteral("sine=f=440:d=%1:sample_rate=%2").arg(seconds).arg(rate);
            QStringList args{"-f", "lavfi", "-i", tone};
            QStringList made;
            for (int channels : {1, 2})
                for (const QStringList& kind : kinds) {
                    made << path(QStringLiteral("%1.mp3").arg(++n));
                    args << QStringList{"-ac", QString::number(channels), "-c:a", "libmp3lame"} + kind +
                                QStringList{"-metadata", "title=Tone", made.last()};
                }
            ASSERT_TRUE(fixtures::runFfmpeg(args));
            files << made;
        }
    // Those with a frame count, but for a few of a frame or two.
    EXPECT_GE(compare(files), files.size() / 2);
}

TEST_F(HeaderFactsTest, SampleFilesGiveTheFactsOfAFullOpening)
{
    const QString data = testenv::testDataDir();
    if (data.isEmpty())
        GTEST_SKIP() << "the public sample files are not reachable";
    QStringList files;
    const QDir taglib(data + "/taglib");
    for (const QString& name : taglib.entryList({"*.mp3", "*.wav", "*.wma"}, QDir::Files, QDir::Name))
        files << taglib.filePath(name);
    ASSERT_FALSE(files.isEmpty());
    EXPECT_GE(compare(files), 3);
}

// Surround audio sent as IEC 61937 bursts in a 16-bit stereo WAV's samples'
// place, as disc rippers keep it: its headers say PCM, its sound is AC-3,
// so its facts are those of the AC-3 stream, whichever way they are read.
TEST_F(HeaderFactsTest, SurroundSentAsBurstsInAPcmWavIsNotTakenForPcm)
{
    const QString bursts = path("surround.spdif");
    ASSERT_TRUE(fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2.3:sample_rate=48000", "-ac", "6", "-c:a",
                                     "ac3", "-f", "spdif", bursts}));
    const QByteArray sound = fixtures::readAll(bursts);
    ASSERT_GT(sound.size(), 100000);
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    const QByteArray body = "WAVE" + QByteArray("fmt ") + le32(16) + le32(0x00020001u) + le32(48000) +
                            le32(48000 * 4) + le32(0x00100004u) + "data" + le32(quint32(sound.size())) + sound;
    const QString wav = fixtures::writeBytes(path("surround.wav"), "RIFF" + le32(quint32(body.size())) + body);
    ASSERT_FALSE(wav.isEmpty());
    ASSERT_EQ(fixtures::probe(wav).codec, "ac3");
    EXPECT_EQ(compare({wav}), 0);
    const facts::Seen fast = facts::read(wav, true);
    EXPECT_EQ(fast.info.channels, 6);
}

} // namespace
