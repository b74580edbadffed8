// Files whose headers promise more or less audio than they hold, as real
// writers and cut downloads leave them: each opens, and its length, what
// reading it gives, the player's facts and every output follow the frames
// the file holds, as the ffmpeg command decodes them.
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "components/audio/AudioFileFacts.h"
#include "components/audio/AudioSource.h"
#include "components/audio/WavFile.h"
#include "components/audio/cAudioConverter.h"
#include "components/audio/cPlayer.h"
#include "id3/Id3v2Reader.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/components/audio/FactsBothWays.h"
#include "tests/components/audio/FaultyFiles.h"
#include "tests/components/audio/UnitRuns.h"
#include "tests/components/audio/WavShapes.h"

namespace {

using fixtures::FaultyFile;

class FaultyFilesTest : public ::testing::Test {
protected:
    // Made once: encoding them costs more than the tests.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>();
        s_files = fixtures::writeFaultyFiles(s_dir->path());
    }
    static void TearDownTestSuite()
    {
        s_files.clear();
        s_dir.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_dir && s_dir->isValid());
        ASSERT_TRUE(out.isValid());
    }
    QString outPath(const QString& name) const { return out.path() + "/" + name; }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline QList<FaultyFile> s_files;
    QTemporaryDir out;
};

// The frames a stream of `frames` holds at another rate.
qint64 framesAt(qint64 frames, int fromRate, int toRate)
{
    return std::llround(double(frames) * toRate / fromRate);
}

TEST_F(FaultyFilesTest, EachOpensWithTheLengthItHoldsAndEveryOutputHoldsItsFrames)
{
    cAudioConverter toWav, toMp3;
    toWav.setOutputFormat(1);
    toWav.SetWAVSettings({44100, 2, 16});
    toMp3.setOutputFormat(3);
    toMp3.SetMP3Settings(units::cbr128());
    for (const FaultyFile& f : s_files) {
        SCOPED_TRACE(f.name.toStdString());
        ASSERT_FALSE(f.path.isEmpty()) << "the file could not be made";
        const qint64 ffFrames = fixtures::ffmpegDecodedFrames(f.path);
        ASSERT_GT(ffFrames, 0) << "ffmpeg decodes nothing from it";
        const qint64 ffMs = ffFrames * 1000 / f.rate;

        kvaudio::AudioSource source;
        QString text;
        ASSERT_EQ(source.open(f.path, &text), kvaudio::SourceOk) << text.toStdString();
        EXPECT_NEAR(source.info().durationMs, ffMs, f.toleranceMs);
        qint64 frames = 0;
        std::vector<float> buf(4096 * 2);
        int got = 0;
        while ((got = source.read(buf.data(), 4096, &text)) > 0)
            frames += got;
        EXPECT_EQ(got, 0) << "the read ends with: " << text.toStdString();
        EXPECT_NEAR(frames, ffFrames, f.frameTolerance);

        // The item's row: its Total Time, and its tag cells where the file
        // was made for its tags.
        const AudioFileFacts row = ReadAudioFileFacts(f.path, !f.tags.isEmpty());
        ASSERT_EQ(row.status, 0);
        EXPECT_NEAR(row.durationMs, ffMs, f.toleranceMs);
        if (!f.tags.isEmpty()) {
            const kvaudio::TagTexts& t = row.tags;
            const QMap<QString, QString> cells = {{"album", t.album}, {"artist", t.artist},
                                                  {"comment", t.comment}, {"genre", t.genre},
                                                  {"title", t.title},   {"track", t.track},
                                                  {"year", t.year}};
            for (auto it = cells.begin(); it != cells.end(); ++it)
                EXPECT_EQ(it.value().toStdString(), f.tags.value(it.key()).toStdString()) << "cell " << it.key().toStdString();
        }

        // The player's facts: its length, and the bitrate of its audio that
        // follows from it (tags are no part of it; the container's headers,
        // 8 kB at most here, are, which ffmpeg leaves out of its packets).
        cPlayer player;
        ASSERT_EQ(player.ReadFileInfo(f.path), 0);
        EXPECT_NEAR(player.DurationSeconds() * 1000, ffMs, f.toleranceMs);
        const double kbps = fixtures::ffprobeAudioBytes(f.path) * 8.0 / ffMs;
        EXPECT_NEAR(player.Bitrate(), kbps, kbps * f.toleranceMs / ffMs + 1 + 64000.0 / ffMs);

        // Every output holds the frames the file holds (resampled: one either way).
        const qint64 want = framesAt(ffFrames, f.rate, 44100);
        const qint64 slack = (f.rate == 44100 ? 0 : 1) + f.frameTolerance;
        ASSERT_EQ(units::convert(toWav, f.path, outPath("out.wav")), "");
        EXPECT_NEAR(fixtures::readPcm16(outPath("out.wav")).frames(), want, slack);
        ASSERT_EQ(units::convert(toMp3, f.path, outPath("out.mp3")), "");
        const shapes::Decoded mp3 = shapes::decodeFile(outPath("out.mp3"));
        EXPECT_TRUE(mp3.ok) << mp3.error.toStdString();
        EXPECT_NEAR(mp3.frames, want, slack);
    }

    // What reading what is there must not hide: audio whose frames stop
    // decoding a quarter in, under a header that agrees with the file, still
    // ends its read with an error; a file cut before its first frame is
    // still refused.
    ASSERT_TRUE(fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:d=6", "-ac", "2", "-c:a", "libmp3lame", "-b:a",
                                     "128k", outPath("whole.mp3")}));
    QByteArray bytes = fixtures::readAll(outPath("whole.mp3"));
    for (int i = bytes.size() / 4; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 3);
    const QString damaged = fixtures::writeBytes(outPath("damaged.mp3"), bytes);
    kvaudio::AudioSource source;
    QString text;
    ASSERT_EQ(source.open(damaged, &text), kvaudio::SourceOk) << text.toStdString();
    std::vector<float> buf(4096 * 2);
    int got = 0;
    while ((got = source.read(buf.data(), 4096, &text)) > 0) {
    }
    EXPECT_EQ(got, -1);
    EXPECT_FALSE(text.isEmpty());
    const QString headerOnly =
        fixtures::writeTruncated(fixtures::writeToneWav(outPath("tone.wav"), 1), outPath("header.wav"), 44);
    EXPECT_EQ(source.open(headerOnly, &text), kvaudio::SourceTruncated);
    EXPECT_EQ(text, kvaudio::AudioSource::statusText(kvaudio::SourceTruncated, headerOnly));
}

// An encoder's tag gives the samples it put before and after the audio: the
// length leaves out both, to the millisecond of ffmpeg's decode, and every
// reading and output holds those frames.
TEST_F(FaultyFilesTest, AnMp3sLengthLeavesOutTheEncodersDelayAndPadding)
{
    cAudioConverter toWav;
    toWav.setOutputFormat(1);
    toWav.SetWAVSettings({44100, 2, 16});
    int n = 0;
    for (const double seconds : {1.0, 1.013, 2.52})
        for (const QStringList& mode : {QStringList{"-b:a", "128k"}, QStringList{"-q:a", "2"}}) {
            const QString path = outPath(QStringLiteral("lame%1.mp3").arg(++n));
            SCOPED_TRACE(QStringLiteral("%1 s, %2").arg(seconds).arg(mode.join(' ')).toStdString());
            ASSERT_TRUE(fixtures::runFfmpeg(QStringList{"-f", "lavfi", "-i", QStringLiteral("sine=f=440:d=%1").arg(seconds),
                                                        "-ac", "2", "-c:a", "libmp3lame"} +
                                            mode + QStringList{path}));
            const qint64 ffFrames = fixtures::ffmpegDecodedFrames(path);
            ASSERT_EQ(ffFrames, std::llround(seconds * 44100));
            const qint64 ffMs = ffFrames * 1000 / 44100;

            kvaudio::AudioSource facts;
            ASSERT_EQ(facts.openFacts(path), kvaudio::SourceOk);
            EXPECT_NEAR(facts.info().durationMs, ffMs, 1);
            kvaudio::AudioSource source;
            QString text;
            ASSERT_EQ(source.open(path, &text), kvaudio::SourceOk) << text.toStdString();
            EXPECT_NEAR(source.info().durationMs, ffMs, 1);
            qint64 frames = 0;
            std::vector<float> buf(4096 * 2);
            int got = 0;
            while ((got = source.read(buf.data(), 4096, &text)) > 0)
                frames += got;
            EXPECT_EQ(got, 0) << text.toStdString();
            EXPECT_EQ(frames, ffFrames);
            ASSERT_EQ(units::convert(toWav, path, outPath("lame.wav")), "");
            EXPECT_EQ(fixtures::readPcm16(outPath("lame.wav")).frames(), ffFrames);
        }
}

// Faulty headers never stand: the facts a row takes from its file are the
// facts of a full opening, and only files whose headers agree with them are
// read from their headers (the tag shapes, whose audio is whole).
TEST_F(FaultyFilesTest, FactsReadFromHeadersAreTheFactsOfAFullOpening)
{
    QStringList files;
    for (const FaultyFile& f : s_files)
        if (!f.path.isEmpty())
            files << f.path;
    ASSERT_EQ(files.size(), s_files.size());
    const int fromHeaders = facts::compareBothWays(files);
    EXPECT_GE(fromHeaders, 3);
    EXPECT_LE(fromHeaders, 9);
}

// Several comments show joined in the item's row, and go into an MP3 output
// as a comment frame each: read back, the output shows the same text.
TEST_F(FaultyFilesTest, SeveralCommentsGoIntoTheMp3OutputAsAFrameEach)
{
    int checked = 0;
    for (const FaultyFile& f : s_files) {
        const QString comment = f.tags.value("comment");
        if (!comment.contains(QChar(0)))
            continue;
        SCOPED_TRACE(f.name.toStdString());
        ++checked;
        cAudioConverter conv;
        conv.setOutputFormat(3);
        conv.SetMP3Settings(units::cbr128());
        const kvaudio::TagTexts t = ReadAudioFileFacts(f.path, true).tags;
        ASSERT_EQ(t.comment, comment);
        units::setTags(conv, t);
        ASSERT_EQ(units::convert(conv, f.path, outPath("commented.mp3")), "");

        const QByteArray out = fixtures::readAll(outPath("commented.mp3"));
        const auto header = id3v2::parseHeader(out.constData(), out.size());
        ASSERT_TRUE(header);
        int frames = 0;
        for (const id3v2::ReadFrame& frame : id3v2::parseFrames(*header, out.mid(id3v2::kHeaderSize, int(header->size))))
            if (frame.id == QLatin1String("COMM")) {
                ++frames;
                EXPECT_FALSE(frame.entry.text.contains(QChar(0))) << "one frame holds several comments";
            }
        EXPECT_EQ(frames, comment.count(QChar(0)) + 1);
        kvaudio::TagTexts back;
        ASSERT_TRUE(kvaudio::AudioSource::readTags(outPath("commented.mp3"), &back));
        EXPECT_EQ(back.comment, comment);
    }
    EXPECT_EQ(checked, 1);
}

// The audio editor reads PCM WAVs itself: it takes each one to the end of
// the file too, in whole frames.
TEST_F(FaultyFilesTest, TheEditorReadsEachWavToTheEndOfTheFile)
{
    int wavs = 0;
    for (const FaultyFile& f : s_files) {
        if (!f.path.endsWith(".wav") || !fixtures::probe(f.path).codec.startsWith("pcm_"))
            continue;
        SCOPED_TRACE(f.name.toStdString());
        ++wavs;
        kvaudio::WavFileLayout format;
        QString text;
        ASSERT_EQ(kvaudio::ReadWavHeader(f.path, &format, &text), 0) << text.toStdString();
        EXPECT_EQ(format.frames, fixtures::ffmpegDecodedFrames(f.path));
        EXPECT_EQ(format.dataBytes, format.frames * format.blockAlign);
        EXPECT_LE(format.dataOffset + format.dataBytes, QFileInfo(f.path).size());
    }
    EXPECT_GE(wavs, 5);
}

} // namespace
