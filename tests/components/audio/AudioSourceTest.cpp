// Opening files: length, format and tags of good files; refusals of bad ones.
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "components/audio/AudioFileFacts.h"
#include "components/audio/AudioSource.h"
#include "components/audio/cAudioConverter.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TestEnv.h"

namespace {

class AudioSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        tone = fixtures::writeToneWav(path("tone.wav"), 3.0);
        ASSERT_FALSE(tone.isEmpty());
    }
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    QString encode(const QString& name, const QStringList& codecArgs)
    {
        const QString out = path(name);
        EXPECT_TRUE(fixtures::runFfmpeg(QStringList{"-i", tone} + codecArgs + QStringList{out})) << name.toStdString();
        return out;
    }
    QTemporaryDir dir;
    QString tone;
};

TEST_F(AudioSourceTest, OpensEveryReadableFormatWithItsLengthAndFormat)
{
    struct Case {
        QString name;
        QStringList args;
        int rate, channels, bits;
    };
    const QList<Case> cases = {
        {"pcm16.wav", {}, 44100, 2, 16},
        {"pcm8mono.wav", {"-ac", "1", "-c:a", "pcm_u8"}, 44100, 1, 8},
        {"float.wav", {"-c:a", "pcm_f32le"}, 44100, 2, 32},
        {"adpcm.wav", {"-ar", "22050", "-c:a", "adpcm_ms"}, 22050, 2, 16},
        {"alaw.acm", {"-ar", "8000", "-ac", "1", "-c:a", "pcm_alaw", "-f", "wav"}, 8000, 1, 16},
        {"song.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 2, 16},
        {"notag.mp3", {"-c:a", "libmp3lame", "-b:a", "64k", "-ac", "1", "-write_xing", "0"}, 44100, 1, 16},
        {"song.ogg", {"-c:a", "libvorbis", "-q:a", "3"}, 44100, 2, 16},
        {"song.wma", {"-c:a", "wmav2", "-b:a", "128k"}, 44100, 2, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString file = c.args.isEmpty() ? tone : encode(c.name, c.args);
        const AudioFileFacts facts = ReadAudioFileFacts(file, false);
        ASSERT_EQ(facts.status, 0);
        EXPECT_NEAR(facts.durationMs, 3000, 120);
        EXPECT_EQ(facts.sampleRate, c.rate);
        EXPECT_EQ(facts.channels, c.channels);
        EXPECT_EQ(facts.bitsPerSample, c.bits);
    }
}

// A file is refused only when no audio decodes from it; one cut short is
// read up to where it stops.
TEST_F(AudioSourceTest, RefusesFilesWithoutAudioAndReadsCutOnesToWhereTheyStop)
{
    const QString mp3 = encode("full.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
    const QString rawMp3 = encode("raw.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"});
    const QString ogg = encode("full.ogg", {"-c:a", "libvorbis"});
    const QString wma = encode("full.wma", {"-c:a", "wmav2"});
    auto cut = [&](const QString& from, const QString& name, double share) {
        return fixtures::writeTruncated(from, path(name), qint64(QFileInfo(from).size() * share));
    };
    QByteArray noise(64 * 1024, 0);
    for (char& b : noise)
        b = char(QRandomGenerator::global()->bounded(256));
    QFile::copy(tone, path("tone-as.mp3"));
    QFile::copy(mp3, path("mp3-as.wav"));
    QFile::copy(ogg, path("ogg-as.wma"));
    const QString flac = encode("song.flac", {"-c:a", "flac"});
    QFile::copy(flac, path("flac-as.mp3"));
    QFile::copy(flac, path("flac-as.wav"));
    // MPEG audio frames in the bytes of other formats, as any bytes may hold
    // them by chance: a piece of an MP3 laid over a FLAC's frames and an
    // Ogg's pages, some behind an ID3v2 tag (32 bytes of padding); MP3 audio
    // in an MP4. They are those formats' bytes, which the program reads none
    // of (an Ogg it reads from its first page).
    const QByteArray mp3Piece = fixtures::readAll(mp3).mid(QFileInfo(mp3).size() / 2, 4096);
    const QByteArray id3 = QByteArray("ID3\x03\0\0\0\0\0\x20", 10) + QByteArray(32, '\0');
    const QByteArray flacFrames = fixtures::readAll(flac).replace(8192, 4096, mp3Piece);
    const QByteArray oggFrames = fixtures::readAll(ogg).replace(2048, 4096, mp3Piece);
    QFile::copy(encode("mp3-in.m4a", {"-c:a", "libmp3lame", "-f", "mp4"}), path("mp3-in-mp4.mp3"));

    const QStringList refused = {
        path("missing.wav"),
        fixtures::writeBytes(path("empty.mp3"), {}),
        fixtures::writeBytes(path("empty.wav"), {}),
        cut(tone, "headeronly.wav", 0.0) /* no bytes at all */,
        cut(ogg, "half.ogg", 0.5) /* cut inside its codec's setup pages */,
        fixtures::writeTruncated(tone, path("header44.wav"), 44),
        // Audio, but of no type the program reads, under a name that says it is.
        path("flac-as.mp3"),
        path("flac-as.wav"),
        fixtures::writeBytes(path("flac-with-frames.mp3"), flacFrames),
        fixtures::writeBytes(path("tagged-flac-with-frames.mp3"), id3 + flacFrames),
        fixtures::writeBytes(path("tagged-flac-with-frames.flac"), id3 + flacFrames),
        fixtures::writeBytes(path("tagged-ogg-with-frames.ogg"), id3 + oggFrames),
        path("mp3-in-mp4.mp3"),
        fixtures::writeBytes(path("text.mp3"), "this is not audio at all\r\n"),
        fixtures::writeBytes(path("noise.mp3"), noise),
        fixtures::writeBytes(path("noise.wav"), noise),
        fixtures::writeBytes(path("noise.ogg"), noise),
        fixtures::writeBytes(path("noise.wma"), noise),
        dir.path(),
    };
    for (const QString& f : refused) {
        SCOPED_TRACE(f.toStdString());
        const AudioFileFacts facts = ReadAudioFileFacts(f, false);
        EXPECT_NE(facts.status, 0);
        EXPECT_EQ(facts.durationMs, 0);
        EXPECT_EQ(facts.sampleRate, 0);
    }

    // Files named for one supported type that hold another play in every
    // player: each is read as what it holds.
    for (const QString& f : {path("tone-as.mp3"), path("mp3-as.wav"), path("ogg-as.wma")}) {
        SCOPED_TRACE(f.toStdString());
        const AudioFileFacts facts = ReadAudioFileFacts(f, false);
        EXPECT_EQ(facts.status, 0);
        EXPECT_NEAR(facts.durationMs, fixtures::ffmpegDecodedFrames(f) * 1000 / 44100, 50);
    }

    const QStringList cutShort = {
        cut(tone, "half.wav", 0.5),
        cut(mp3, "half.mp3", 0.5),
        fixtures::writeTruncated(rawMp3, path("cutframe.mp3"), QFileInfo(rawMp3).size() - 100),
        cut(ogg, "most.ogg", 0.8),
        cut(wma, "half.wma", 0.5),
    };
    for (const QString& f : cutShort) {
        SCOPED_TRACE(f.toStdString());
        const AudioFileFacts facts = ReadAudioFileFacts(f, false);
        EXPECT_EQ(facts.status, 0);
        // As long as what ffmpeg decodes from it, within a frame of the codec.
        EXPECT_NEAR(facts.durationMs, fixtures::ffmpegDecodedFrames(f) * 1000 / 44100, 50);
    }
}

// Files from the wild: some once crashed or hung other readers, many are cut
// short or carry headers that promise more than they hold. Each opens when
// the ffmpeg command decodes audio from it, with the length it decodes to,
// and is refused when it decodes none; which one is fixed per file.
TEST_F(AudioSourceTest, WildFilesOpenWithTheLengthTheyHoldOrAreRefusedWithoutHarm)
{
    const QString data = testenv::testDataDir();
    if (data.isEmpty())
        GTEST_SKIP() << "public sample files not reachable";
    struct Case {
        const char* name;
        bool opens;
    };
    const Case cases[] = {
        {"invalid-frames1.mp3", true},   // bad frames among good ones
        {"invalid-frames2.mp3", true},
        {"invalid-frames3.mp3", true},
        {"infloop.wav", true},           // whole data chunk, then a bogus chunk
        {"bladeenc.mp3", true},
        {"alaw.wav", true},
        {"uint8we.wav", true},
        {"float64.wav", true},
        {"rf64.wav", true},
        {"pcm_with_fact_chunk.wav", true},
        {"duplicate_tags.wav", true},
        {"silence-1.wma", true},
        {"lossless.wma", true},
        {"duplicate_id3v2.mp3", true},
        {"empty.wav", true},             // the name notwithstanding, 3.7 s of samples
        {"zero-size-chunk.wav", true},   // a data chunk of no size: the samples after it
        {"ape.mp3", true},               // the last frame is cut
        {"ape-id3v1.mp3", true},
        {"ape-id3v2.mp3", true},
        {"id3v22-tda.mp3", true},        // cut inside a frame
        {"toc_many_children.mp3", true}, // 3 frames
        {"garbage.mp3", true},           // junk, then a cut-out piece whose header promises 15 MB
        {"xing.mp3", true},              // the last frame is cut
        {"lame_cbr.mp3", true},          // headers promise 30 minutes, 4 KB are there
        {"lame_vbr.mp3", true},
        {"mpeg2.mp3", true},
        {"rare_frames.mp3", true},       // a VBRI header promising 8,506 frames
        {"real_example.wma", false},     // a header and no audio packets
        {"itunes10.mp3", false},         // two frames, all encoder delay: no samples
        {"excessive_alloc.mp3", false},  // no audio frames
        {"segfault.wav", false},         // not a wave file at all
        {"invalid-chunk.wav", false},
        {"w000.mp3", false},
        {"extended-header.mp3", false},  // a tag and no audio
        {"compressed_id3_frame.mp3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = data + "/taglib/" + c.name;
        const AudioFileFacts facts = ReadAudioFileFacts(file, false);
        const int r = facts.status;
        const int rate = facts.ok() ? facts.sampleRate : 44100;
        const qint64 decoded = fixtures::ffmpegDecodedFrames(file);
        if (c.opens) {
            ASSERT_EQ(r, 0);
            ASSERT_GT(decoded, 0);
            // Within a frame of what ffmpeg decodes from it.
            EXPECT_NEAR(facts.durationMs, decoded * 1000 / rate, 28);
        } else {
            EXPECT_NE(r, 0);
            EXPECT_LE(decoded, 0);
        }
        // A conversion agrees with the open: done for the first kind, one error for the other.
        cAudioConverter conv;
        QSignalSpy done(&conv, &cAudioConverter::JobDone), error(&conv, &cAudioConverter::JobError);
        conv.SetWAVSettings({44100, 2, 16});
        conv.setInputFile(file);
        conv.setOutputFile(path("out.wav"));
        conv.StartConvert();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !done.isEmpty() || !error.isEmpty(); }, 30000))
            << "the conversion never ended";
        EXPECT_EQ(done.count(), c.opens ? 1 : 0);
        EXPECT_EQ(error.count(), c.opens ? 0 : 1);
        if (!error.isEmpty()) {
            EXPECT_FALSE(error.first().at(1).toString().isEmpty());
        }
        if (c.opens) {
            // Every frame it holds (resampled: one either way).
            EXPECT_NEAR(fixtures::readPcm16(path("out.wav")).frames(), std::llround(decoded * 44100.0 / rate),
                        rate == 44100 ? 0 : 1);
        }
        QFile::remove(path("out.wav"));
    }
}

// Copies of files from the wild cut short, as a download or a copy that
// stopped leaves them: each reads what it holds, no less, no more.
TEST_F(AudioSourceTest, WildFilesCutShortReadWhatTheyHold)
{
    const QString data = testenv::testDataDir();
    if (data.isEmpty())
        GTEST_SKIP() << "public sample files not reachable";
    const struct {
        const char* name;
        int toleranceMs; // a frame of the codec
    } cases[] = {
        {"bladeenc.mp3", 28}, {"invalid-frames1.mp3", 28}, {"silence-1.wma", 48},
        {"lossless.wma", 48}, {"float64.wav", 10},         {"rf64.wav", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString whole = data + "/taglib/" + c.name;
        const QString cut = fixtures::writeTruncated(whole, path(c.name), QFileInfo(whole).size() * 6 / 10);
        const qint64 decoded = fixtures::ffmpegDecodedFrames(cut);
        ASSERT_GT(decoded, 0);
        kvaudio::AudioSource source;
        QString text;
        ASSERT_EQ(source.open(cut, &text), kvaudio::SourceOk) << text.toStdString();
        EXPECT_NEAR(source.info().durationMs, decoded * 1000 / source.info().sampleRate, c.toleranceMs);
        std::vector<float> buf(4096 * 2);
        qint64 frames = 0;
        int got = 0;
        while ((got = source.read(buf.data(), 4096, &text)) > 0)
            frames += got;
        EXPECT_EQ(got, 0) << text.toStdString();
        EXPECT_EQ(frames, decoded);
    }
}

// The demuxer walks every chunk header of a WAV and reads tag chunks whole:
// files that would hold it for long are refused before it sees them, at
// once; many chunks below the bound, and a large chunk every reader skips,
// still open. A folder or a pipe is named for what it is. "At once" is
// measured by how far the readers go into the file, whatever the machine's
// speed: a few KB, where the demuxer's own walk would read all 100 MB.
TEST_F(AudioSourceTest, FilesThatWouldHoldTheReaderAreRefusedAtOnceAndNamedForWhatTheyAre)
{
    using fixtures::WavHole;
    constexpr qint64 kHole = 100'000'000; // 12.5 million empty chunks
    constexpr qint64 kReadAtMost = 1 << 20;
    testenv::NamedPipe pipe(path("pipe.wav"));
    ASSERT_TRUE(pipe.ok());
    const struct {
        const char* name;
        QString file;
        int status;
        const char* says;
    } cases[] = {
        {"empty chunks before the sound", fixtures::writeWavWithHole(path("before.wav"), 1, kHole, WavHole::BeforeData),
         kvaudio::SourceNotAudio, "more than 1024 chunks"},
        {"empty chunks after the sound", fixtures::writeWavWithHole(path("after.wav"), 1, kHole, WavHole::AfterData),
         kvaudio::SourceNotAudio, "more than 1024 chunks"},
        {"a tag list of empty entries", fixtures::writeWavWithHole(path("list.wav"), 1, kHole, WavHole::InListChunk),
         kvaudio::SourceNotAudio, "more than 16 MB"},
        {"a thousand chunks", fixtures::writeWavWithHole(path("some.wav"), 1, 8 * 1000, WavHole::BeforeData),
         kvaudio::SourceOk, ""},
        {"a large chunk every reader skips",
         fixtures::writeWavWithHole(path("junk.wav"), 1, kHole, WavHole::InJunkChunk), kvaudio::SourceOk, ""},
        {"a named pipe", pipe.path(), kvaudio::SourceUnreadable, "is not a regular file"},
        {"a folder", dir.path(), kvaudio::SourceUnreadable, "is not a regular file"},
        {"nothing", path("gone.wav"), kvaudio::SourceMissing, "does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.isEmpty());
        kvaudio::AudioSource source;
        QString text;
        const qint64 before = fixtures::bytesReadSoFar();
        ASSERT_GE(before, 0) << "the system does not count the bytes this process reads";
        EXPECT_EQ(source.open(c.file, &text), c.status) << text.toStdString();
        EXPECT_LT(fixtures::bytesReadSoFar() - before, kReadAtMost);
        EXPECT_TRUE(text.contains(QLatin1String(c.says))) << text.toStdString();
        if (c.status == kvaudio::SourceOk) {
            EXPECT_NEAR(source.info().durationMs, 1000, 20);
        }
        // Tags are read through the same door.
        kvaudio::TagTexts tags;
        const qint64 beforeTags = fixtures::bytesReadSoFar();
        EXPECT_EQ(kvaudio::AudioSource::readTags(c.file, &tags), c.status == kvaudio::SourceOk);
        EXPECT_LT(fixtures::bytesReadSoFar() - beforeTags, kReadAtMost);
    }
    EXPECT_FALSE(pipe.heldAReader()) << "a reader waited on the pipe";
}

TEST_F(AudioSourceTest, ReadsTagTextsOfEachContainer)
{
    const QStringList meta = {"-metadata", "title=Ünïcode Title", "-metadata", "artist=The Artist",
                              "-metadata", "album=An Album",      "-metadata", "genre=Jazz",
                              "-metadata", "date=2009",           "-metadata", "track=7",
                              "-metadata", "comment=Some words"};
    const QStringList files = {
        encode("tagged.mp3", QStringList{"-c:a", "libmp3lame", "-id3v2_version", "3"} + meta),
        encode("tagged.ogg", QStringList{"-c:a", "libvorbis"} + meta),
        encode("tagged.wma", QStringList{"-c:a", "wmav2"} + meta),
    };
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        const AudioFileFacts facts = ReadAudioFileFacts(f, true);
        ASSERT_TRUE(facts.tagsRead);
        EXPECT_EQ(facts.tags.title, QString("Ünïcode Title"));
        EXPECT_EQ(facts.tags.artist, "The Artist");
        EXPECT_EQ(facts.tags.album, "An Album");
        EXPECT_EQ(facts.tags.genre, "Jazz");
        EXPECT_EQ(facts.tags.year, "2009");
        EXPECT_EQ(facts.tags.track, "7");
        EXPECT_EQ(facts.tags.comment, "Some words");
    }
    // A file without tags, and a missing one, leave every text empty, also
    // after a tagged file was read on the same thread.
    for (const QString& f : {files.first(), tone, path("missing.mp3")}) {
        const AudioFileFacts facts = ReadAudioFileFacts(f, true);
        EXPECT_EQ(facts.tags.title.isEmpty(), f != files.first());
        EXPECT_EQ(facts.tags.artist.isEmpty(), f != files.first());
    }
}

// Opening a file and reading its tags after it go to the file once, whatever
// its kind, also where its length must be counted from its frames (a file
// cut short).
TEST_F(AudioSourceTest, AFileIsOpenedOnceForItsLengthFormatAndTags)
{
    const QStringList tags = {"-metadata", "title=Own Title", "-metadata", "artist=Own Artist"};
    const QString wavTagged = encode("tagged.wav", tags);
    const QString mp3 = encode("tagged.mp3", QStringList{"-c:a", "libmp3lame", "-b:a", "128k"} + tags);
    const struct {
        QString file;
        int ms;
    } cases[] = {
        {wavTagged, 3000},
        {mp3, 3000},
        {encode("tagged.ogg", QStringList{"-c:a", "libvorbis"} + tags), 3000},
        {encode("tagged.wma", QStringList{"-c:a", "wmav2"} + tags), 3000},
        {fixtures::writeTruncated(wavTagged, path("cut.wav"), QFileInfo(wavTagged).size() / 2), 1500},
        {fixtures::writeTruncated(mp3, path("cut.mp3"), QFileInfo(mp3).size() / 2), 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        fixtures::FileOpens opens({c.file});
        ASSERT_TRUE(opens.ok());
        const AudioFileFacts facts = ReadAudioFileFacts(c.file, true);
        ASSERT_EQ(facts.status, 0);
        EXPECT_NEAR(facts.durationMs, c.ms, 60);
        EXPECT_EQ(facts.tags.title, "Own Title");
        EXPECT_EQ(facts.tags.artist, "Own Artist");
        EXPECT_EQ(opens.of(c.file), 1);
    }
}

// Opening a file for its length, format and date leaves its tags unread:
// the splitter, the joiner and a list that keeps its own tag texts never ask
// for them. Asked for, they are read through the same opening. A WAV whose
// INFO list holds a 4 MB comment shows it: the container library reads the
// list as it opens the file, and nothing else reads it until then.
TEST_F(AudioSourceTest, TagsAreReadThroughTheOpeningOnlyWhenAskedFor)
{
    constexpr qint64 kComment = 4 << 20;
    auto chunk = [](const char* id, const QByteArray& body) {
        QByteArray size(4, '\0');
        qToLittleEndian(quint32(body.size()), size.data());
        return QByteArray(id) + size + body + QByteArray(body.size() & 1, '\0');
    };
    const QByteArray toneBytes = fixtures::readAll(tone);
    const QByteArray list = chunk("LIST", "INFO" + chunk("INAM", QByteArray("Own Title") + '\0') +
                                              chunk("ICMT", QByteArray(kComment - 1, 'c') + '\0'));
    const QByteArray form = "WAVE" + toneBytes.mid(12, 24) + list + toneBytes.mid(36);
    const QString file = fixtures::writeBytes(path("commented.wav"), chunk("RIFF", form));
    ASSERT_FALSE(file.isEmpty());
    fixtures::FileOpens opens({file});
    ASSERT_TRUE(opens.ok());

    const qint64 before = fixtures::bytesReadSoFar();
    ASSERT_GE(before, 0) << "the system does not count the bytes this process reads";
    const AudioFileFacts bare = ReadAudioFileFacts(file, false);
    ASSERT_EQ(bare.status, 0);
    EXPECT_NEAR(bare.durationMs, 3000, 20);
    EXPECT_FALSE(bare.tagsRead);
    EXPECT_LT(fixtures::bytesReadSoFar() - before, kComment * 3 / 2) << "the opening read the tags too";
    EXPECT_EQ(opens.of(file), 1);
    const AudioFileFacts tagged = ReadAudioFileFacts(file, true);
    EXPECT_NEAR(tagged.durationMs, 3000, 20);
    EXPECT_EQ(tagged.tags.title, "Own Title");
    EXPECT_EQ(tagged.tags.comment, QString(kComment - 1, 'c'));
    EXPECT_EQ(opens.of(file), 2);
}

TEST_F(AudioSourceTest, SecondsToTimeGivesHoursMinutesSeconds)
{
    cAudioConverter conv;
    const std::pair<int, const char*> cases[] = {
        {0, "00:00:00"}, {59, "00:00:59"}, {61, "00:01:01"}, {3600, "01:00:00"}, {86399, "23:59:59"}, {-5, "00:00:00"}};
    for (auto [secs, text] : cases)
        EXPECT_EQ(conv.SecondsToTime(secs), QString(text)) << secs;
}

// The reader keeps its room between files on a thread: nothing of the file
// before passes into the next, read or refused.
TEST_F(AudioSourceTest, ReadingAgainAfterAFailedReadStillWorks)
{
    ASSERT_EQ(ReadAudioFileFacts(tone, false).status, 0);
    const AudioFileFacts missing = ReadAudioFileFacts(path("nothing.wav"), false);
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(missing.durationMs, 0);
    EXPECT_EQ(missing.sampleRate, 0);
    const AudioFileFacts again = ReadAudioFileFacts(tone, false);
    ASSERT_EQ(again.status, 0);
    EXPECT_NEAR(again.durationMs, 3000, 5);
}

} // namespace
