// What the converting components put into their files, read back from
// outside: levels when the channel count changes, the length of block codecs
// and MP3s, and the item's tag texts in every format.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "components/audio/AudioEncoder.h"
#include "components/audio/AudioSource.h"
#include "components/audio/SampleConverter.h"
#include "components/audio/cAudioConverter.h"
#include "components/audio/cAudioJoin.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/components/audio/UnitRuns.h"
#include "tests/support/TestEnv.h"

// googletest uses this overload when an assertion prints a QString, so a failure shows the text in
// quotes as UTF-8 instead of raw bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using units::cbr128;
using units::convert;

// These are the seven texts that EveryOutputCarriesTheItemsTexts and the tagged MP3 runs check,
// compared literally. A change here needs the same change in those expectations. The title holds a
// non-ASCII letter, so each format's text encoding is exercised.
void setItemTags(EncoderJobSettings& c)
{
    c.setTagTitle("Title Ω");
    c.setTagArtist("Artist");
    c.setTagAlbum("Album");
    c.setTagGenre("Blues");
    c.setTagYear("2011");
    c.setTagTrack("4");
    c.setTagComment("Comment");
}

// Takes the largest absolute value over every interleaved sample of every channel. The sample is
// widened to int before abs, so -32768 gives 32768 instead of overflowing qint16.
int peakOf(const fixtures::Pcm16& p)
{
    int peak = 0;
    for (qint16 s : p.samples)
        peak = qMax(peak, std::abs(int(s)));
    return peak;
}

// Counts samples sitting at either 16-bit extreme. A mix that overflowed and was clamped shows up
// here as a non-zero count.
qint64 clippedIn(const fixtures::Pcm16& p)
{
    qint64 n = 0;
    for (qint16 s : p.samples)
        n += s >= 32767 || s <= -32768;
    return n;
}

class OutputContentTest : public ::testing::Test {
protected:
    // Every test writes its files under this directory, and QTemporaryDir removes them when the
    // fixture goes away.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    QTemporaryDir dir;
};

// Stereo to mono is (L+R)/2, mono to stereo the same samples twice.
TEST_F(OutputContentTest, ChannelCountChangesKeepLevelAndSamples)
{
    // 10^(-1/20) ≈ 0.891 is the amplitude 1 dB below full scale. A stereo-to-mono mix that added L
    // and R without halving would clip at this level.
    const double minus1dB = std::pow(10.0, -1.0 / 20);
    const QString loud = fixtures::writeSineWav(path("loud.wav"), 3.0, 44100, 2, minus1dB);
    const QString differing = fixtures::writeToneWav(path("differing.wav"), 1.0); // 440 Hz left, 550 Hz right
    const QString mono = fixtures::writeSineWav(path("mono.wav"), 2.0, 44100, 1, 0.7, 330);
    const fixtures::Pcm16 loudIn = fixtures::readPcm16(loud), differingIn = fixtures::readPcm16(differing),
                          monoIn = fixtures::readPcm16(mono);
    ASSERT_EQ(loudIn.frames(), 132300);

    cAudioConverter conv;
    // Output format 1 with these WAV settings asks for 44100 Hz, one channel and 16 bit, so only
    // the channel count differs from the source.
    conv.setOutputFormat(1);
    conv.SetWAVSettings({44100, 1, 16});
    // convert returns an error text, and an empty text means the conversion succeeded.
    ASSERT_EQ(convert(conv, loud, path("loud-mono.wav")), "");
    const fixtures::Pcm16 loudOut = fixtures::readPcm16(path("loud-mono.wav"));
    ASSERT_EQ(loudOut.channels, 1);
    ASSERT_EQ(loudOut.frames(), 132300);
    EXPECT_EQ(clippedIn(loudOut), 0);
    // Both channels of the loud source carry the same sine, so their average equals either one.
    // The mono peak must therefore match the source within one step of rounding.
    EXPECT_NEAR(peakOf(loudOut), peakOf(loudIn), 1) << "peak of the source: " << peakOf(loudIn);

    ASSERT_EQ(convert(conv, differing, path("differing-mono.wav")), "");
    const fixtures::Pcm16 mixed = fixtures::readPcm16(path("differing-mono.wav"));
    ASSERT_EQ(mixed.frames(), differingIn.frames());
    // Each mono sample is compared with the mean of its interleaved left and right pair. For
    // example, L=1000 and R=-301 give 349.5, so 349 or 350 pass the tolerance of 1.
    for (qint64 i = 0; i < mixed.frames(); ++i)
        ASSERT_NEAR(mixed.samples[i], (differingIn.samples[2 * i] + differingIn.samples[2 * i + 1]) / 2.0, 1.0) << i;

    // Mono into a stereo file, by the converter and by a join with a stereo file.
    conv.SetWAVSettings({44100, 2, 16});
    ASSERT_EQ(convert(conv, mono, path("mono-stereo.wav")), "");
    cAudioJoin join;
    join.setOutputFormat(1);
    join.SetWAVSettings({44100, 2, 16});
    // The mono file comes first in the join, so the first monoIn.frames() frames of the joined
    // output must be it, duplicated onto both channels.
    join.AddJoinFile(mono, -1, -1);
    join.AddJoinFile(differing, -1, -1);
    join.setOutputFile(path("joined.wav"));
    // An empty failure() text from the run is required before the joined file is read.
    ASSERT_EQ(units::run(join, [&] { join.StartJoin(); }).failure(), "");
    for (const char* name : {"mono-stereo.wav", "joined.wav"}) {
        SCOPED_TRACE(name);
        const fixtures::Pcm16 out = fixtures::readPcm16(path(name));
        ASSERT_EQ(out.channels, 2);
        // The check uses GE rather than EQ because the joined file also holds the second file
        // after the mono part.
        ASSERT_GE(out.frames(), monoIn.frames());
        for (qint64 i = 0; i < monoIn.frames(); ++i) {
            // Exact equality is required here: mono to stereo copies each sample and does no
            // mixing.
            ASSERT_EQ(out.samples[2 * i], monoIn.samples[i]) << i;
            ASSERT_EQ(out.samples[2 * i + 1], monoIn.samples[i]) << i;
        }
    }
}

// The converter the recorder and the speech tool use mixes the same way.
TEST_F(OutputContentTest, SampleConverterMixesLikeTheJobs)
{
    struct Case {
        const char* name;
        int inChannels, outChannels;
        SampleConverter::Sample outSample;
    };
    for (const Case& c : {Case{"stereo to mono s16", 2, 1, SampleConverter::S16},
                          Case{"stereo to mono float", 2, 1, SampleConverter::Float},
                          Case{"mono to stereo s16", 1, 2, SampleConverter::S16},
                          Case{"mono to stereo float", 1, 2, SampleConverter::Float}}) {
        SCOPED_TRACE(c.name);
        std::vector<qint16> in;
        for (int i = 0; i < 4410; ++i) {
            const double l = 0.89 * std::sin(2 * M_PI * 1000 * i / 44100.0);
            // Left is a 1000 Hz sine at 0.89. For stereo input, right repeats left on even frames
            // and is -0.3 on odd ones, so a mix that ignored or misplaced the right channel would
            // fail every other frame.
            const double r = c.inChannels == 2 && i % 2 ? -0.3 : l; // right differs on odd frames
            in.push_back(qint16(std::lround(l * 32767)));
            if (c.inChannels == 2)
                in.push_back(qint16(std::lround(r * 32767)));
        }
        SampleConverter conv;
        // Input and output rates are equal, so the frame count must stay at 4410. Only the channel
        // count and the sample format change.
        ASSERT_TRUE(conv.open(44100, c.inChannels, SampleConverter::S16, 44100, c.outChannels, c.outSample));
        QByteArray out;
        // The byte count is the number of samples times 2 bytes, since the input is S16.
        ASSERT_TRUE(conv.convert(reinterpret_cast<const char*>(in.data()), qint64(in.size()) * 2, out));
        // flush adds whatever the converter still holds, and the output is only measured after it.
        ASSERT_TRUE(conv.flush(out));
        const int bytes = SampleConverter::bytesPerSample(c.outSample);
        // Frames = bytes / bytesPerSample / channels. For example, float mono output of 4410 × 4
        // bytes gives 4410 frames.
        const qint64 frames = out.size() / bytes / c.outChannels;
        ASSERT_EQ(frames, 4410);
        auto sampleAt = [&](qint64 i) {
            // S16 output is scaled by 1/32768, so both sample formats are compared on the same ±1
            // scale as the wanted values.
            return c.outSample == SampleConverter::S16
                       ? reinterpret_cast<const qint16*>(out.constData())[i] / 32768.0
                       : double(reinterpret_cast<const float*>(out.constData())[i]);
        };
        for (qint64 f = 0; f < frames; ++f) {
            if (c.inChannels == 2) {
                const double want = (in[2 * f] + in[2 * f + 1]) / 2.0 / 32768.0;
                // The tolerance of 1.5 steps covers the half step lost when averaging two integers
                // plus the rounding into the 16-bit output.
                ASSERT_NEAR(sampleAt(f), want, 1.5 / 32768) << f;
            } else {
                // Mono to stereo must copy: both output channels carry the input sample within
                // half a step.
                ASSERT_NEAR(sampleAt(2 * f), in[f] / 32768.0, 0.5 / 32768) << f;
                ASSERT_NEAR(sampleAt(2 * f + 1), in[f] / 32768.0, 0.5 / 32768) << f;
            }
        }
    }
}

// Reads the first four bytes of the RIFF fact chunk as a little-endian sample count. It returns 0
// when the chunk is missing or shorter than four bytes, and 0 then fails the comparisons below.
quint32 factSamples(const QString& path)
{
    const QByteArray fact = fixtures::riffChunk(path, "fact");
    if (fact.size() < 4)
        return 0;
    const auto* b = reinterpret_cast<const uchar*>(fact.constData());
    // For example, the bytes 0x44 0xAC 0x00 0x00 give 0xAC44 = 44100.
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

// A block codec fills its last block with silence; that silence is not audio.
TEST_F(OutputContentTest, BlockCodecFilesAreAsLongAsTheirSource)
{
    const QString tone = fixtures::writeToneWav(path("tone.wav"), 3.0);
    struct Case {
        const char* codec;
        const char* format;
        int rate;
    };
    for (const Case& c : {Case{"IMA ADPCM", "44100 Hz, 4 bit, Stereo", 44100},
                          Case{"IMA ADPCM", "11025 Hz, 4 bit, Mono", 11025},
                          Case{"MS ADPCM", "22050 Hz, 4 bit, Stereo", 22050},
                          Case{"MS ADPCM", "8000 Hz, 4 bit, Mono", 8000}}) {
        SCOPED_TRACE(std::string(c.codec) + ", " + c.format);
        cAudioConverter conv;
        // Format 2 takes its codec and format from the two strings in the case, so each case picks
        // one codec, rate and channel count.
        conv.setOutputFormat(2);
        conv.SetACMFormat(c.codec, c.format);
        const QString out = path("block.wav");
        ASSERT_EQ(convert(conv, tone, out), "");
        // The wanted count is 3 s times the output rate, for example 3 × 11025 = 33075. Silence
        // padding the last block would push the fact count up to a block beyond this, far outside
        // the tolerance of 2.
        const qint64 want = 3 * c.rate;
        EXPECT_NEAR(factSamples(out), want, 2);
        // The tolerance is two samples expressed in seconds at the output rate.
        EXPECT_NEAR(fixtures::probe(out).seconds, 3.0, 2.0 / c.rate);
        // A range ends where it says too.
        ASSERT_EQ(convert(conv, tone, out, 1, 1), "");
        EXPECT_NEAR(factSamples(out), c.rate, 2);
    }
}

// Counts the frames the program's own AudioSource yields, reading in chunks of 4096 frames until
// read returns 0. A failed open or read returns -1, which lies far outside every tolerance it is
// compared with.
qint64 framesOurDecoderReads(const QString& path)
{
    kvaudio::AudioSource src;
    if (src.open(path) != kvaudio::SourceOk)
        return -1;
    // The buffer holds 4096 frames times the source's output channels, the amount one read may
    // fill.
    std::vector<float> buf(size_t(4096) * src.outputChannels());
    qint64 total = 0;
    for (;;) {
        QString err;
        const int got = src.read(buf.data(), 4096, &err);
        if (got < 0)
            return -1;
        if (got == 0)
            return total;
        total += got;
    }
}

// The bytes of the first MPEG frame after a leading ID3v2 tag.
QByteArray firstMpegFrame(const QString& path)
{
    const QByteArray file = fixtures::readAll(path);
    const auto* b = reinterpret_cast<const uchar*>(file.constData());
    qint64 pos = 0;
    if (file.startsWith("ID3") && file.size() > 10)
        pos = 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]);
    // The frame must start with the MPEG sync: 0xFF followed by a byte whose top three bits are
    // set. Otherwise the result is empty, and the contains checks that follow fail.
    if (pos + 4 > file.size() || b[pos] != 0xFF || (b[pos + 1] & 0xE0) != 0xE0)
        return QByteArray();
    return file.mid(pos, 417);
}

// Every MP3 carries the header that tells decoders the encoder's delay and
// padding, so that a part decodes to its own length.
TEST_F(OutputContentTest, Mp3PartsDecodeToTheirLengthInEveryMode)
{
    const QString tone = fixtures::writeToneWav(path("tone.wav"), 7.0);
    struct Mode {
        const char* name;
        std::function<void(MP3Settings&)> edit;
    };
    const Mode modes[] = {
        {"constant", [](MP3Settings&) {}},
        {"constant, error protection", [](MP3Settings& m) { m.ErrorProtection = -1; }},
        {"average", [](MP3Settings& m) { m.VBRMode = 3; }},
        {"variable", [](MP3Settings& m) { m.VBRMode = 4; m.WriteVBRTag = -1; }},
        {"mono 22050 Hz", [](MP3Settings& m) { m.Mode = 3; m.SampleRate = 22050; m.Bitrate = 64; }},
    };
    struct Part {
        int start, length;
    };
    for (const Mode& mode : modes) {
        for (bool tagged : {false, true}) {
            cAudioConverter conv;
            // A fresh converter and a fresh copy of the cbr128 settings are used for each mode and
            // tag state, so no setting carries over between runs.
            MP3Settings m = cbr128();
            mode.edit(m);
            conv.setOutputFormat(3);
            conv.SetMP3Settings(m);
            if (tagged)
                setItemTags(conv);
            // The three parts cover 0–2 s, 2–4 s and 4–7 s of the 7 s tone, each written to its
            // own file.
            for (const Part& p : {Part{0, 2}, Part{2, 2}, Part{4, 3}}) {
                SCOPED_TRACE(QStringLiteral("%1%2, part at %3 s").arg(mode.name, tagged ? ", tagged" : "").arg(p.start)
                                 .toStdString());
                const QString out = path(QStringLiteral("part%1.mp3").arg(p.start));
                ASSERT_EQ(convert(conv, tone, out, p.start, p.length), "");
                const QByteArray first = firstMpegFrame(out);
                // The frame that carries the delay and padding must come before any audio frame,
                // right after the ID3 tag if there is one.
                EXPECT_TRUE(first.contains("Info") || first.contains("Xing")) << "the header is the first frame";
                // The wanted length is the part's length times the output rate, for example 3 s ×
                // 22050 Hz = 66150 frames. The tolerance of 1152 is one MPEG-1 Layer III frame of
                // samples.
                const qint64 want = qint64(p.length) * m.SampleRate;
                EXPECT_NEAR(fixtures::ffmpegDecodedFrames(out), want, 1152);
                // ffmpeg and the program's own decoder must both trim to the part's length, so the
                // header has to be honoured by each of them.
                EXPECT_NEAR(framesOurDecoderReads(out), want, 1152);
            }
        }
    }
}

// The ripper's road: PCM straight into the encoder.
TEST_F(OutputContentTest, Mp3FromTheEncoderDecodesToItsLength)
{
    // The buffer holds 5 s of interleaved stereo, with the same sine at amplitude 8000 on both
    // channels.
    std::vector<int16_t> pcm(size_t(5) * 44100 * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i)
        pcm[2 * i] = pcm[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 44100));
    kvaudio::EncoderSettings s;
    s.outputFormat = 3;
    s.tags.title = "Track 1";
    kvaudio::AudioEncoder enc;
    const QString out = path("rip.mp3");
    ASSERT_TRUE(enc.open(out, s, 44100, 2)) << enc.errorText().toStdString();
    // The encoder is fed 588 stereo frames (2352 bytes) per call. Since 220500 / 588 = 375, every
    // block is full here; the min only matters for other lengths.
    for (size_t pos = 0; pos < pcm.size(); pos += 588 * 2)
        ASSERT_TRUE(enc.writeS16(pcm.data() + pos, int(std::min<size_t>(588, (pcm.size() - pos) / 2))));
    // finish and then commit must both succeed before the file is measured.
    ASSERT_TRUE(enc.finish());
    ASSERT_TRUE(enc.commit());
    // The expected length is 5 s × 44100 Hz = 220500 frames.
    EXPECT_NEAR(fixtures::ffmpegDecodedFrames(out), 220500, 1152);
    EXPECT_NEAR(framesOurDecoderReads(out), 220500, 1152);
}

// What a Python script (given the path) prints as JSON; empty when it fails.
QJsonDocument pythonJson(const QString& script, const QString& path, QString* why)
{
    // If the script cannot run, an empty document comes back and why holds the reason. Callers
    // detect this as an empty object or array.
    QByteArray out;
    if (!testenv::runSystemPython(script, {path}, &out, why))
        return {};
    return QJsonDocument::fromJson(out);
}

// mutagen's view of an MP3's ID3 frames: {"TIT2": "text", ...}.
QJsonObject mutagenId3(const QString& path, QString* why)
{
    // The script maps each frame ID to its first text, or to an empty string for a frame without
    // text. Of several frames with the same ID, the last one read wins.
    const QString script = QStringLiteral(R"(
import json, sys
from mutagen.id3 import ID3
tags = ID3(sys.argv[1])
out = {}
for frame in tags.values():
    out[frame.FrameID] = str(frame.text[0]) if getattr(frame, "text", None) else ""
print(json.dumps(out))
)");
    return pythonJson(script, path, why).object();
}

// The seven texts land in every format that can hold them, where players
// look for them, and the audio stays as it was.
TEST_F(OutputContentTest, EveryOutputCarriesTheItemsTexts)
{
    const QString tone = fixtures::writeToneWav(path("tone.wav"), 2.0);
    struct Case {
        const char* name;
        int code;
        std::function<void(cAudioConverter&)> configure;
        // riff marks the WAV outputs, which also get the INFO-chunk checks and the comparison
        // against an untagged file.
        bool riff;
    };
    const Case cases[] = {
        {"t.wav", 1, [](cAudioConverter& c) { c.SetWAVSettings({44100, 2, 16}); }, true},
        {"t8.wav", 1, [](cAudioConverter& c) { c.SetWAVSettings({22050, 1, 8}); }, true},
        {"pcm.wav", 2, [](cAudioConverter& c) { c.SetACMFormat("PCM", "22050 Hz, 16 bit, Stereo"); }, true},
        {"ima.wav", 2, [](cAudioConverter& c) { c.SetACMFormat("IMA ADPCM", "44100 Hz, 4 bit, Stereo"); }, true},
        {"gsm.wav", 2, [](cAudioConverter& c) { c.SetACMFormat("GSM 6.10", "8000 Hz, 0 bit, Mono"); }, true},
        {"t.mp3", 3, [](cAudioConverter& c) { c.SetMP3Settings(cbr128()); }, false},
        {"t.wma", 4, [](cAudioConverter& c) { c.SetWMASettings({0, 2}); }, false},
        {"t.ogg", 5, [](cAudioConverter& c) { c.SetOGGSettings({0, 0, 50}); }, false},
        {"t.ape", 6, [](cAudioConverter& c) { c.SetAPESettings(1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cAudioConverter conv;
        conv.setOutputFormat(c.code);
        c.configure(conv);
        setItemTags(conv);
        const QString out = path(c.name);
        ASSERT_EQ(convert(conv, tone, out), "");

        const QMap<QString, QString> probed = fixtures::ffprobeTags(out);
        EXPECT_EQ(probed.value("title"), QString("Title Ω"));
        EXPECT_EQ(probed.value("artist"), "Artist");
        EXPECT_EQ(probed.value("album"), "Album");
        EXPECT_EQ(probed.value("genre"), "Blues");
        // A year is accepted as either a date starting with it or a plain year key, since formats
        // report it under different names.
        EXPECT_TRUE(probed.value("date").startsWith("2011") || probed.value("year") == "2011")
            << probed.value("date").toStdString();
        EXPECT_EQ(probed.value("track"), "4");
        EXPECT_EQ(probed.value("comment"), "Comment");

        if (c.riff) {
            const QMap<QString, QString> info = fixtures::riffInfo(out);
            EXPECT_EQ(info.value("INAM"), QString("Title Ω"));
            EXPECT_EQ(info.value("IART"), "Artist");
            EXPECT_EQ(info.value("IPRD"), "Album");
            EXPECT_EQ(info.value("ICRD"), "2011");
            EXPECT_EQ(info.value("ICMT"), "Comment");
            EXPECT_EQ(info.value("IGNR"), "Blues");
            // The track may be stored under either of the two INFO keys, so the lookup falls back
            // from IPRT to ITRK.
            EXPECT_EQ(info.value("IPRT", info.value("ITRK")), "4");
            // The same audio as an untagged file, and a header that still fits it.
            cAudioConverter plain;
            plain.setOutputFormat(c.code);
            c.configure(plain);
            const QString bare = path(QStringLiteral("bare-%1").arg(c.name));
            ASSERT_EQ(convert(plain, tone, bare), "");
            EXPECT_TRUE(fixtures::riffInfo(bare).isEmpty());
            const QByteArray data = fixtures::riffChunk(out, "data");
            EXPECT_FALSE(data.isEmpty());
            EXPECT_EQ(data, fixtures::riffChunk(bare, "data"));
            EXPECT_EQ(fixtures::riffChunk(out, "fact"), fixtures::riffChunk(bare, "fact"));
            // The duration must stay within 0.03 s of 2 s: the header sizes still describe the
            // audio after the INFO chunk was added.
            EXPECT_NEAR(fixtures::probe(out).seconds, 2.0, 0.03);
        }
        if (c.code == 3) {
            QString why;
            const QJsonObject id3 = mutagenId3(out, &why);
            // This is an ASSERT, so a missing Python or mutagen stops the case with its reason
            // instead of raising seven unclear failures.
            ASSERT_FALSE(id3.isEmpty()) << why.toStdString();
            EXPECT_EQ(id3.value("TIT2").toString(), QString("Title Ω"));
            EXPECT_EQ(id3.value("TPE1").toString(), "Artist");
            EXPECT_EQ(id3.value("TALB").toString(), "Album");
            EXPECT_EQ(id3.value("TCON").toString(), "Blues");
            EXPECT_EQ(id3.value("TDRC").toString(), "2011"); // the year as mutagen reads it
            EXPECT_EQ(id3.value("TRCK").toString(), "4");
            EXPECT_EQ(id3.value("COMM").toString(), "Comment");
        }
    }
}

// The comments of a file as mutagen reads them: ID3 comment frames with their
// language and description, Vorbis COMMENT (or DESCRIPTION) fields, an APE
// tag's values.
QJsonArray mutagenComments(const QString& path, QString* why)
{
    // Without tags the script prints an empty list. Tags that have getall are read as ID3 comment
    // frames; all others are looked up under the comment and description keys.
    const QString script = QStringLiteral(R"(
import json, sys
import mutagen
f = mutagen.File(sys.argv[1])
out = []
tags = f.tags if f is not None else None
if tags is None:
    pass
elif hasattr(tags, "getall"):
    for c in tags.getall("COMM"):
        out.append({"lang": c.lang, "desc": c.desc, "text": [str(t) for t in c.text]})
else:
    # Vorbis comments name the comment DESCRIPTION as ffmpeg writes it.
    for key in ("comment", "description"):
        if key in tags:
            values = tags[key]
            out.append({"text": [str(v) for v in (values if isinstance(values, list) else list(values))]})
print(json.dumps(out))
)");
    return pythonJson(script, path, why).array();
}

// Writes the value as four big-endian bytes, the plain size format of an ID3v2.3 frame header.
QByteArray be32(quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

// An ID3v2.3 tag of comment frames (their data as given).
QByteArray commentTag(const QList<QByteArray>& comments)
{
    QByteArray frames;
    for (const QByteArray& data : comments)
        frames += "COMM" + be32(quint32(data.size())) + QByteArray(2, '\0') + data;
    const quint32 size = quint32(frames.size());
    // The tag size is syncsafe, 7 bits per byte. The three comments here are 41 data bytes plus 3
    // × 10 header bytes, 71 in all, giving the bytes 0, 0, 0, 71.
    const char sizeBytes[4] = {char((size >> 21) & 0x7F), char((size >> 14) & 0x7F), char((size >> 7) & 0x7F),
                               char(size & 0x7F)};
    // The header is ID3, version 3, revision 0, no flags and the size, followed by the frames with
    // no padding.
    return QByteArray("ID3\x03\x00\x00", 6) + QByteArray(sizeBytes, 4) + frames;
}

// A file with comments in two languages (and a player's described one),
// converted to every output with the comment its item holds: an MP3 holds a
// comment frame each, in the languages they came with; the others hold them
// as lines of one text; none holds a zero character.
TEST_F(OutputContentTest, SeveralCommentsReachEveryOutputWhole)
{
    const QString tone = fixtures::writeToneWav(path("tone.wav"), 1.0);
    cAudioConverter toMp3;
    toMp3.setOutputFormat(3);
    toMp3.SetMP3Settings(cbr128());
    ASSERT_EQ(convert(toMp3, tone, path("plain.mp3")), "");
    const QString source = path("comments.mp3");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each data block is an encoding byte, a 3-letter language, a zero-terminated description
        // and the text. The lengths are given explicitly because the data contains zero bytes. The
        // middle comment has a non-empty description.
        f.write(commentTag({QByteArray("\0eng\0first", 10), QByteArray("\0engiTunNORM\0 00000A", 20),
                            QByteArray("\0deu\0second", 11)}));
        QFile plain(path("plain.mp3"));
        ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
        // Appending the untagged MP3's bytes after the tag makes the source a tagged MP3 that
        // still plays.
        f.write(plain.readAll());
    }
    kvaudio::TagTexts item;
    ASSERT_TRUE(kvaudio::AudioSource::readTags(source, &item));
    // readTags joins the two undescribed comments with a zero character and CR LF and leaves the
    // described one out. The outputs must not carry this join as it stands.
    ASSERT_EQ(item.comment, QString("first") + QChar(0) + "\r\nsecond") << "the item's comment";

    struct Case {
        const char* name;
        int code;
        std::function<void(cAudioConverter&)> configure;
    };
    const Case cases[] = {
        {"t.wav", 1, [](cAudioConverter& c) { c.SetWAVSettings({44100, 2, 16}); }},
        {"ima.wav", 2, [](cAudioConverter& c) { c.SetACMFormat("IMA ADPCM", "44100 Hz, 4 bit, Stereo"); }},
        {"t.mp3", 3, [](cAudioConverter& c) { c.SetMP3Settings(cbr128()); }},
        {"t.wma", 4, [](cAudioConverter& c) { c.SetWMASettings({0, 2}); }},
        {"t.ogg", 5, [](cAudioConverter& c) { c.SetOGGSettings({0, 0, 50}); }},
        {"t.ape", 6, [](cAudioConverter& c) { c.SetAPESettings(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cAudioConverter conv;
        conv.setOutputFormat(c.code);
        c.configure(conv);
        // The converter is given every text of the item read from the source, the joined comment
        // included.
        units::setTags(conv, item);
        const QString out = path(c.name);
        ASSERT_EQ(convert(conv, source, out), "");

        QString why;
        const QJsonArray comments = mutagenComments(out, &why);
        // An empty why only means the script ran; an empty array then fails the comparisons below.
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        const std::string read = QJsonDocument(comments).toJson(QJsonDocument::Compact).toStdString();
        const QMap<QString, QString> probed = fixtures::ffprobeTags(out);
        if (c.code == 3) {
            // A frame each, in the languages they came with.
            EXPECT_EQ(read, R"([{"desc":"","lang":"eng","text":["first"]},{"desc":"","lang":"deu","text":["second"]}])");
        } else {
            // One text: the comments on lines of their own.
            EXPECT_EQ(probed.value("comment").toStdString(), "first\nsecond");
            // Codes 5 and 6 are the OGG and APE outputs, whose comment mutagen reads as one value
            // with a newline. The WMA output is only checked through ffprobe.
            if (c.code >= 5)
                EXPECT_EQ(read, R"([{"text":["first\nsecond"]}])");
            // Codes 1 and 2 are the WAV outputs, which also carry the comment in their INFO chunk.
            if (c.code <= 2)
                EXPECT_EQ(fixtures::riffInfo(out).value("ICMT").toStdString(), "first\nsecond");
        }
        // The item's join (a zero character, CR LF) is nowhere in the file.
        QFile written(out);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        const QString join = QString(QChar(0)) + "\r\nsecond";
        EXPECT_FALSE(bytes.contains(join.toUtf8()));
        // The join followed by "second" is searched for both as UTF-8 and as the UTF-16 bytes of
        // utf16(), so neither encoding of it may appear anywhere in the file.
        EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char*>(join.utf16()), join.size() * 2)));
    }
}

} // namespace
