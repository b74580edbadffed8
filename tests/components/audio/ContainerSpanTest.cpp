// The container library sees the span of a file's audio and nothing after
// it. Tags at an MP3's end are no audio whatever their bytes look like: a
// reading that went on into them would decode what they hold.
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <vector>

#include "components/audio/AudioFileFacts.h"
#include "components/audio/AudioSource.h"
#include "tests/components/audio/AudioFixtures.h"

namespace {

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// An APEv2 tag, header and footer, holding one binary item: taggers keep
// pictures and the like there, bytes that may look like anything.
QByteArray apeTagHolding(const QByteArray& binary)
{
    const QByteArray item = le32(quint32(binary.size())) + le32(1u << 1) + QByteArray("Preview") + '\0' + binary;
    const auto block = [&](quint32 flags) {
        return QByteArray("APETAGEX") + le32(2000) + le32(quint32(item.size() + 32)) + le32(1) + le32(flags) +
               QByteArray(8, '\0');
    };
    return block(0xA0000000u) + item + block(0x80000000u);
}

QByteArray id3v1(const QByteArray& title)
{
    return "TAG" + title.leftJustified(30, '\0', true) + QByteArray(94, '\0') + char(255);
}

// A second of a tone as CBR MP3 frames, without a tag or a header frame.
QByteArray mp3Frames(const QString& scratch, int hz)
{
    if (!fixtures::runFfmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=f=%1:d=1").arg(hz), "-ac", "2", "-c:a",
                              "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_xing", "0", "-fflags",
                              "+bitexact", scratch}))
        return {};
    return fixtures::readAll(scratch);
}

struct Read {
    qint64 frames = 0;
    qint64 durationMs = -1;
    qint64 factsMs = -1;
};

Read readWhole(const QString& path)
{
    Read r;
    kvaudio::AudioSource source;
    QString text;
    if (source.open(path, &text) != kvaudio::SourceOk) {
        ADD_FAILURE() << text.toStdString();
        return r;
    }
    r.durationMs = source.info().durationMs;
    std::vector<float> buf(4096 * 8);
    int got = 0;
    while ((got = source.read(buf.data(), 4096, &text)) > 0)
        r.frames += got;
    EXPECT_EQ(got, 0) << text.toStdString();
    const AudioFileFacts facts = ReadAudioFileFacts(path, false);
    EXPECT_EQ(facts.status, 0);
    r.factsMs = facts.durationMs;
    return r;
}

} // namespace

// The tags hold a second of other frames: the file reads as its audio alone,
// sample for sample and in length, as the same frames without the tags do.
TEST(ContainerSpan, AnMp3IsReadToTheEndOfItsAudioAndNeverIntoTheTagsAfterIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray audio = mp3Frames(dir.filePath("a.mp3"), 440);
    const QByteArray other = mp3Frames(dir.filePath("b.mp3"), 1000);
    ASSERT_FALSE(audio.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    const QString plain = fixtures::writeBytes(dir.filePath("plain.mp3"), audio);
    const struct {
        const char* name;
        QByteArray tags;
    } cases[] = {
        {"an APEv2 tag", apeTagHolding(other)},
        {"an APEv2 tag and ID3v1", apeTagHolding(other) + id3v1("After the APE tag")},
    };
    const Read expected = readWhole(plain);
    ASSERT_GT(expected.frames, 40000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read got = readWhole(fixtures::writeBytes(dir.filePath("tagged.mp3"), audio + c.tags));
        EXPECT_EQ(got.frames, expected.frames);
        EXPECT_EQ(got.durationMs, expected.durationMs);
        EXPECT_EQ(got.factsMs, expected.factsMs);
    }
}
