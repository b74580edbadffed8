// A file's facts read from its headers alone (a PCM WAV whose chunks agree,
// an MP3 whose frame count agrees with its frames) are the facts a full
// opening finds: its status, format, length to the millisecond and tags. The
// files: every faulty shape, WAVs of every rate, width and channel count,
// MP3s of every MPEG version, mode and bitrate kind, and the sample files of
// a public tag library.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "components/audio/AudioSource.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/components/audio/FaultyFiles.h"
#include "tests/components/audio/WavShapes.h"
#include "tests/support/TestEnv.h"

namespace {

struct Seen {
    int status = -1;
    kvaudio::SourceInfo info;
    kvaudio::TagTexts tags;
    bool tagsRead = false;
    bool fromHeaders = false; // the facts came without a decoder
};

Seen read(const QString& path, bool factsOnly)
{
    kvaudio::AudioSource s;
    Seen seen;
    seen.status = factsOnly ? s.openFacts(path) : s.open(path);
    if (seen.status != kvaudio::SourceOk)
        return seen;
    seen.info = s.info();
    seen.fromHeaders = !s.isOpen();
    seen.tagsRead = s.readOpenTags(&seen.tags);
    return seen;
}

std::string tagsText(const kvaudio::TagTexts& t)
{
    return QStringList{t.album, t.artist, t.comment, t.genre, t.title, t.track, t.year}.join('|').toStdString();
}

class HeaderFactsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.path() + "/" + name; }

    // The facts of each file both ways; the count read from headers.
    int compare(const QStringList& files)
    {
        int fromHeaders = 0;
        for (const QString& f : files) {
            SCOPED_TRACE(f.toStdString());
            const Seen fast = read(f, true);
            const Seen full = read(f, false);
            EXPECT_EQ(fast.status, full.status);
            if (fast.status != kvaudio::SourceOk || full.status != kvaudio::SourceOk)
                continue;
            fromHeaders += fast.fromHeaders;
            EXPECT_EQ(fast.info.sampleRate, full.info.sampleRate);
            EXPECT_EQ(fast.info.channels, full.info.channels);
            EXPECT_EQ(fast.info.bitsPerSample, full.info.bitsPerSample);
            EXPECT_EQ(fast.info.durationMs, full.info.durationMs);
            EXPECT_EQ(fast.tagsRead, full.tagsRead);
            EXPECT_EQ(tagsText(fast.tags), tagsText(full.tags));
        }
        return fromHeaders;
    }

    QTemporaryDir dir;
};

TEST_F(HeaderFactsTest, FaultyFilesGiveTheFactsOfAFullOpening)
{
    QStringList files;
    for (const fixtures::FaultyFile& f : fixtures::writeFaultyFiles(dir.path()))
        if (!f.path.isEmpty())
            files << f.path;
    ASSERT_GE(files.size(), 30);
    // Faulty headers never stand: the few read from their headers are the
    // tag shapes, whose audio is whole.
    const int fromHeaders = compare(files);
    EXPECT_GE(fromHeaders, 3);
    EXPECT_LE(fromHeaders, 8);
}

TEST_F(HeaderFactsTest, WavsOfEveryShapeGiveTheFactsOfAFullOpening)
{
    using shapes::Sample;
    QStringList files;
    int n = 0;
    for (int rate : {8000, 22050, 44100, 48000, 96000})
        for (int channels : {1, 2, 3, 6})
            for (qint64 frames : {1, 9, 441, 44100, 44123})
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
        for (int channels : {1, 2})
            for (const QStringList& kind : kinds)
                for (double seconds : {0.01, 0.7, 3.3}) {
                    const QString f = path(QStringLiteral("%1.mp3").arg(++n));
                    const QString tone = QStringLiteral("sine=f=440:d=%1:sample_rate=%2").arg(seconds).arg(rate);
                    // Some kinds do not go with some rates: the encoder refuses those.
                    if (fixtures::runFfmpeg(QStringList{"-f", "lavfi", "-i", tone, "-ac", QString::number(channels),
                                                        "-c:a", "libmp3lame"} +
                                            kind + QStringList{"-metadata", "title=Tone", f}))
                        files << f;
                }
    ASSERT_GE(files.size(), 150);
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

} // namespace
