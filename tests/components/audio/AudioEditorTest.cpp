// The audio editor component: which WAV files it opens and how it refuses
// the others, the sample-exact save of a range, the waveform, selection and
// zoom, playing, and stopping work that runs.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

#include "components/audio/AudioJobErrors.h"
#include "components/audio/ProgressHook.h"
#include "components/audio/SoundDevice.h"
#include "components/audio/WavFile.h"
#include "components/audio/cAudioEditor.h"
#include "tests/components/audio/EditorFixtures.h"
#include "tests/components/audio/HeldWork.h"
#include "tests/components/audio/StalledReads.h"
#include "tests/support/TestEnv.h"

using namespace kvaudio;

namespace {

// True only when listing the outputs succeeds and finds at least one; tests that must hear sound
// end early without one.
bool haveSoundOutput()
{
    QList<kvsound::Device> outputs;
    return kvsound::listOutputs(&outputs) && !outputs.isEmpty();
}

// Little-endian, low byte first: 0x1234 becomes 34 12.
void put16(QByteArray& b, quint16 v)
{
    b.append(char(v & 0xFF)).append(char(v >> 8));
}
// Written as two halves, low half first: 44100 (0xAC44) becomes 44 AC 00 00.
void put32(QByteArray& b, quint32 v)
{
    put16(b, quint16(v & 0xFFFF));
    put16(b, quint16(v >> 16));
}

// The defaults give 16-bit stereo PCM at 44.1 kHz, four bytes per frame.
struct WavLayout {
    int tag = 1; // 1 PCM, 3 float, 0xFFFE extensible PCM
    int channels = 2;
    int rate = 44100;
    int bits = 16;
};

// The sample bytes of frame i, channel c: a ramp that differs per channel,
// so a copy taken from the wrong offset or channel shows.
QByteArray sampleBytes(const WavLayout& s, qint64 i, int c)
{
    // A sine in -0.8..0.8 whose step grows with the channel number, so channel 0 and channel 1
    // never match sample for sample.
    const double v = std::sin(double(i) * (0.01 + 0.003 * c)) * 0.8;
    QByteArray b;
    // Float layouts: a width of 32 bits writes a float, any other width writes an 8-byte double.
    if (s.tag == 3) {
        if (s.bits == 32) {
            const float f = float(v);
            b.append(reinterpret_cast<const char*>(&f), 4);
        } else {
            b.append(reinterpret_cast<const char*>(&v), 8);
        }
        return b;
    }
    // Widths other than 8, 16, 24 and 32 add no bytes.
    switch (s.bits) {
    case 8:
        // 8-bit PCM is unsigned around 128: v = 0.8 gives 128 + 101 = 229.
        b.append(char(quint8(128 + int(v * 127))));
        break;
    case 16:
        // The signed value is scaled to 32767, and the cast to quint16 keeps its two's-complement
        // bits.
        put16(b, quint16(qint16(v * 32767)));
        break;
    case 24: {
        // The three low bytes of the scaled value, low byte first.
        const qint32 x = qint32(v * 8388607);
        b.append(char(x & 0xFF)).append(char((x >> 8) & 0xFF)).append(char((x >> 16) & 0xFF));
        break;
    }
    case 32:
        put32(b, quint32(qint32(v * 2147483647.0)));
        break;
    }
    return b;
}

QByteArray sampleData(const WavLayout& s, qint64 frames)
{
    // Interleaved: all channels of frame 0, then all of frame 1, and so on. 1.5 s of 16-bit stereo
    // at 44.1 kHz is 66150 frames, or 264600 bytes.
    QByteArray d;
    for (qint64 i = 0; i < frames; ++i)
        for (int c = 0; c < s.channels; ++c)
            d.append(sampleBytes(s, i, c));
    return d;
}

// A WAV in the layout common writers use; `extra` chunks go before "data".
QByteArray wavBytes(const WavLayout& s, const QByteArray& data, const QByteArray& extra = {})
{
    QByteArray fmt;
    // Bytes per frame: 2 channels of 16 bits give 4, of 24 bits give 6.
    const int align = s.channels * s.bits / 8;
    put16(fmt, quint16(s.tag));
    put16(fmt, quint16(s.channels));
    put32(fmt, quint32(s.rate));
    // Bytes per second: 44100 x 4 = 176400.
    put32(fmt, quint32(s.rate * align));
    put16(fmt, quint16(align));
    put16(fmt, quint16(s.bits));
    // The extensible layout appends 24 more bytes, so its fmt chunk is 40 bytes instead of 16.
    if (s.tag == 0xFFFE) {
        put16(fmt, 22);
        put16(fmt, quint16(s.bits));
        put32(fmt, s.channels == 2 ? 3 : 4);
        put16(fmt, 1); // PCM sub-format GUID
        fmt.append(QByteArray::fromHex("000000001000800000aa00389b71"));
    }
    // With a 16-byte fmt chunk and no extra chunks the header is 44 bytes: 12 for RIFF, size and
    // WAVE, 24 for the fmt chunk, and 8 for the data id and size. The data size field therefore
    // sits at bytes 40 to 43.
    QByteArray body = "WAVE";
    body += "fmt ";
    put32(body, quint32(fmt.size()));
    body += fmt + extra + "data";
    put32(body, quint32(data.size()));
    body += data;
    // An odd data chunk is followed by a pad byte, which the RIFF size counts and the data size
    // does not.
    if (data.size() & 1)
        body.append('\0');
    QByteArray out = "RIFF";
    // The RIFF size is the file size minus the 8 bytes of "RIFF" and the size field itself.
    put32(out, quint32(body.size()));
    return out + body;
}

// Returns the path on success, and an empty string when the file cannot be opened or written in
// full.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // Empty when the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every event of the component, in order, as text.
struct Events {
    // Logs each event as one text line. Info lines are in the order the tests match, e.g. "info
    // 44100 16 2 5 220500", read as rate, bits, channels, seconds and frames. Progress values and
    // the text of the last error are kept apart.
    explicit Events(cAudioEditor* e)
    {
        QObject::connect(e, &cAudioEditor::EditorFileInfo, [this](long r, long b, long c, long s, long n) {
            log << QStringLiteral("info %1 %2 %3 %4 %5").arg(r).arg(b).arg(c).arg(s).arg(n);
        });
        QObject::connect(e, &cAudioEditor::SelectionChanged, [this](long a, long b, long c, long d) {
            log << QStringLiteral("selection %1 %2 %3 %4").arg(a).arg(b).arg(c).arg(d);
        });
        QObject::connect(e, &cAudioEditor::EditorSaveDone, [this] { log << "done"; });
        QObject::connect(e, &cAudioEditor::EditorAborted, [this] { log << "aborted"; });
        QObject::connect(e, &cAudioEditor::EditorPlayEnded, [this] { log << "play ended"; });
        QObject::connect(e, &cAudioEditor::EditorError, [this](long code, const QString& text) {
            log << QStringLiteral("error %1").arg(code);
            lastError = text;
        });
        // Progress values in the order they came; the layout test expects the last one to be 100.
        QObject::connect(e, &cAudioEditor::EditorProgress, [this](long p) { progress << int(p); });
    }
    bool waitFor(const QString& entry, int ms = 20000)
    {
        // Polls while processing events, so signals queued by the component arrive during the
        // wait; returns false on timeout.
        return QTest::qWaitFor([&] { return log.contains(entry); }, ms);
    }
    // Waits for the end event of a save.
    QString waitForEnd(int ms = 30000)
    {
        QString end;
        (void)QTest::qWaitFor(
            [&] {
                for (const QString& e : log)
                    if (e == "done" || e == "aborted" || e.startsWith("error"))
                        end = e;
                return !end.isEmpty();
            },
            ms);
        return end;
    }
    QStringList log;
    QList<int> progress;
    QString lastError;
};

class AudioEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh, empty directory for each test, so filesInDir sees only what that test made.
        dir = testenv::tempRoot() + "/editor/";
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
    }
    // A 16-bit stereo WAV of two minutes: a save or a scan of many steps.
    QString longWav() const
    {
        const WavLayout s;
        // 5292000 frames, 21168000 bytes of the constant byte 0x11: only the length matters where
        // this file is used.
        const qint64 frames = 44100LL * 120;
        return writeFile(dir + "long.wav", wavBytes(s, QByteArray(int(frames * 4), '\x11')));
    }
    QStringList filesInDir() const
    {
        // Hidden files are listed too, so a leftover temporary file whose name starts with a dot
        // still shows.
        return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QString dir;
};

// Each layout is written with an odd-sized extra chunk, loaded, then cut from 250 ms for 1000 ms.
// The cut must keep the fmt chunk byte for byte and hold exactly the rounded frames.
TEST_F(AudioEditorTest, OpensEveryPcmAndFloatLayoutAndCopiesItsRangeExactly)
{
    struct Case {
        const char* name;
        WavLayout layout;
    };
    const Case cases[] = {
        {"8-bit mono 8 kHz", {1, 1, 8000, 8}},
        {"16-bit stereo 44.1 kHz", {1, 2, 44100, 16}},
        {"24-bit stereo 96 kHz", {1, 2, 96000, 24}},
        {"32-bit mono 48 kHz", {1, 1, 48000, 32}},
        {"float stereo 22.05 kHz", {3, 2, 22050, 32}},
        {"double mono 11.025 kHz", {3, 1, 11025, 64}},
        {"extensible 24-bit stereo", {0xFFFE, 2, 44100, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WavLayout& s = c.layout;
        // 1.5 s: 12000 frames at 8 kHz, 66150 frames at 44.1 kHz.
        const qint64 frames = qint64(s.rate) * 3 / 2; // 1.5 s
        const QByteArray data = sampleData(s, frames);
        // Puts a LIST chunk of odd size 3, with its pad byte, before the data, so the reader must
        // skip an unknown chunk and its padding.
        const QString src = writeFile(dir + "src.wav", wavBytes(s, data, QByteArray("LIST\x03\0\0\0abc\0", 12)));
        const QString out = dir + "cut.wav";
        QFile::remove(out);

        cAudioEditor editor;
        Events ev(&editor);
        editor.LoadWaveFile(src);
        // lround rounds 1.5 s away from zero, so the event reports 2 seconds.
        const long seconds = std::lround(double(frames) / s.rate);
        ASSERT_TRUE(ev.waitFor(
            QStringLiteral("info %1 %2 %3 %4 %5").arg(s.rate).arg(s.bits).arg(s.channels).arg(seconds).arg(frames)))
            << ev.log.join(" | ").toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor.IsWaveformReady(); }, 10000));

        // 250 ms in, 1000 ms long: the frames by rounding once each.
        editor.SetInputFile(src);
        editor.setOutputFile(out);
        editor.setRangeStart(250);
        editor.setRangeLength(1000);
        editor.SaveRange();
        ASSERT_EQ(ev.waitForEnd(), "done") << ev.lastError.toStdString();
        EXPECT_EQ(ev.progress.last(), 100);

        WavFileLayout in, cut;
        ASSERT_EQ(ReadWavHeader(src, &in, nullptr), 0);
        ASSERT_EQ(ReadWavHeader(out, &cut, nullptr), 0);
        EXPECT_EQ(cut.fmtChunk, in.fmtChunk);
        // Start and length are each rounded half up from milliseconds. 250 ms at 22050 Hz is
        // 5512.5 frames, and (5512500 + 500) / 1000 = 5513. 1000 ms is exactly rate frames for
        // every rate.
        const qint64 first = (250LL * s.rate + 500) / 1000, count = (1000LL * s.rate + 500) / 1000;
        EXPECT_EQ(cut.frames, count);
        const QByteArray bytes = readFile(out);
        // Compared with the source from first times blockAlign, so an offset or channel slip
        // shows.
        EXPECT_EQ(bytes.mid(cut.dataOffset, cut.dataBytes), data.mid(first * in.blockAlign, count * in.blockAlign));
        // Nothing follows the data except its pad byte.
        EXPECT_EQ(bytes.size(), cut.dataOffset + cut.dataBytes + (cut.dataBytes & 1));
    }
}

TEST_F(AudioEditorTest, ASelectionOfAFiveSecondFileSavesTheExactFramesAndNothingElseIsLeftBeside)
{
    const WavLayout s;
    // 220500 frames of 4 bytes.
    const QByteArray data = sampleData(s, 5 * 44100);
    const QString src = writeFile(dir + "five.wav", wavBytes(s, data));
    cAudioEditor editor;
    Events ev(&editor);
    editor.LoadWaveFile(src);
    ASSERT_TRUE(ev.waitFor("info 44100 16 2 5 220500"));
    editor.SetInputFile(src);
    editor.setOutputFile(dir + "sel.wav");
    // 1500 ms is frame 66150; 2750 ms is 121275 frames.
    editor.setRangeStart(1500);
    editor.setRangeLength(4250 - 1500);
    editor.SaveRange();
    ASSERT_EQ(ev.waitForEnd(), "done");
    WavFileLayout cut;
    ASSERT_EQ(ReadWavHeader(dir + "sel.wav", &cut, nullptr), 0);
    EXPECT_EQ(cut.frames, 121275);
    EXPECT_EQ(cut.sampleRate, 44100);
    EXPECT_EQ(readFile(dir + "sel.wav").mid(cut.dataOffset), data.mid(66150 * 4, 121275 * 4));
    // Only the source and the output remain, so no temporary file was left.
    EXPECT_EQ(filesInDir(), QStringList({"five.wav", "sel.wav"}));
}

TEST_F(AudioEditorTest, RefusesDamagedAndForeignFilesWithAClearErrorAndStaysUsable)
{
    const WavLayout s;
    const QByteArray good = wavBytes(s, sampleData(s, 44100));
    // A LIST chunk claiming 0x0FFFFFFF bytes in a file only a few hundred bytes long.
    QByteArray hugeList = wavBytes(s, sampleData(s, 100), QByteArray("LIST\xff\xff\xff\x0f", 8));
    WavLayout adpcm;
    adpcm.tag = 2;
    adpcm.bits = 4;
    WavLayout six;
    six.channels = 6;

    struct Case {
        const char* name;
        QByteArray bytes; // empty with `missing`: no file at all
        long code;
        const char* says;
        bool missing = false;
    };
    // Cut to 44 bytes, the file keeps its whole header, whose data size still claims 44100 x 4 =
    // 176400 bytes. Cut to 30 bytes, it ends inside the fmt chunk.
    const Case cases[] = {
        {"text renamed .wav", "Just some notes, not audio.\n", ErrNotWav, "is not a WAV file"},
        {"empty file", "", ErrSourceEmpty, "is empty"},
        {"missing file", "", ErrSourceMissing, "does not exist", true},
        {"header cut short", good.left(30), ErrWavTruncated, "ends inside its header"},
        {"no sound after its data chunk's header", good.left(44), ErrWavTruncated, "claims 176400 bytes, but only 0"},
        {"other chunk beyond the file", hugeList, ErrWavChunkTooLarge, "\"LIST\" chunk"},
        {"compressed audio", wavBytes(adpcm, QByteArray(400, '\1')), ErrWavUnsupported, "compressed"},
        {"six channels", wavBytes(six, sampleData(six, 10)), ErrWavUnsupported, "6 channels"},
        {"RIFF of another kind", QByteArray("RIFF\x04\0\0\0AVI ", 12), ErrNotWav, "is not a WAV file"},
    };
    cAudioEditor editor;
    Events ev(&editor);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "bad.wav";
        QFile::remove(path);
        if (!c.missing)
            writeFile(path, c.bytes);
        ev.log.clear();
        editor.LoadWaveFile(path);
        ASSERT_TRUE(ev.waitFor(QStringLiteral("error %1").arg(c.code))) << ev.log.join(" | ").toStdString();
        EXPECT_TRUE(ev.lastError.contains(c.says)) << ev.lastError.toStdString();
        EXPECT_TRUE(ev.lastError.contains(path)) << ev.lastError.toStdString();
        // Exactly one event: the error, with no info event before or after it.
        EXPECT_EQ(ev.log.size(), 1);
        // A refused file leaves nothing loaded to play.
        EXPECT_EQ(editor.StartPlayback(), ErrNoFileLoaded);
        editor.grab(); // draws an empty view without trouble

        // The same component opens a sound file next.
        ev.log.clear();
        // A good load right afterwards shows that the refusal left the component usable; one
        // second of frames reports 1 second.
        editor.LoadWaveFile(writeFile(dir + "good.wav", good));
        EXPECT_TRUE(ev.waitFor("info 44100 16 2 1 44100"));
    }
}

// A recording cut short, or a streaming writer's placeholder size (all bits
// set, 0, or any size past the end), is read up to the end of the file in
// whole frames: shown with that length, and saved sample for sample.
TEST_F(AudioEditorTest, AWavWhoseDataRunsPastTheEndOfTheFileIsReadToThatEnd)
{
    const WavLayout s;
    const QByteArray data = sampleData(s, 44100);
    const QByteArray good = wavBytes(s, data);
    // Overwrites bytes 40 to 43, the data size field of the 44-byte header.
    auto withSize = [&](quint32 size) {
        QByteArray b = good;
        QByteArray field;
        put32(field, size);
        return b.replace(40, 4, field);
    };
    // 60001 data bytes hold 15000 whole frames plus one byte, which is dropped. A size past the
    // end, all bits set, or 0 all fall back to the 44100 frames present.
    const struct {
        const char* name;
        QByteArray bytes;
        qint64 frames;
    } cases[] = {
        {"cut short inside a frame", good.left(44 + 60001), 15000},
        {"a size far past the end", withSize(0x70000000u), 44100},
        {"all bits set", withSize(0xFFFFFFFFu), 44100},
        {"no size", withSize(0), 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = writeFile(dir + "src.wav", c.bytes);
        const QString out = dir + "all.wav";
        QFile::remove(out);
        cAudioEditor editor;
        Events ev(&editor);
        editor.LoadWaveFile(src);
        // 15000 frames are 0.34 s, reported as 0 seconds.
        const long seconds = std::lround(double(c.frames) / s.rate);
        ASSERT_TRUE(ev.waitFor(QStringLiteral("info 44100 16 2 %1 %2").arg(seconds).arg(c.frames)))
            << ev.log.join(" | ").toStdString();
        editor.SetInputFile(src);
        editor.setOutputFile(out);
        editor.setRangeStart(0);
        editor.setRangeLength(5000); // past the end: to the end
        editor.SaveRange();
        ASSERT_EQ(ev.waitForEnd(), "done") << ev.lastError.toStdString();
        WavFileLayout saved;
        ASSERT_EQ(ReadWavHeader(out, &saved, nullptr), 0);
        EXPECT_EQ(saved.frames, c.frames);
        // The saved frames equal the leading bytes of the source data, 4 bytes per frame.
        EXPECT_EQ(readFile(out).mid(saved.dataOffset), data.left(c.frames * 4));
    }
}

TEST_F(AudioEditorTest, ReadsTheSixtyFourBitHeaderOfFilesPastFourGigabytes)
{
    WavFileLayout f;
    f.channels = 2;
    f.sampleRate = 44100;
    f.bitsPerSample = 16;
    f.blockAlign = 4;
    // Bytes 20 to 35 of a plain header are the 16-byte fmt body, after 12 bytes of RIFF header and
    // 8 of fmt id and size.
    f.fmtChunk = wavBytes(WavLayout(), {}).mid(20, 16);
    const qint64 dataBytes = 5LL * 1024 * 1024 * 1024; // 5 GB, sparse on disk
    // 5 GiB of data does not fit a 32-bit RIFF size, so the header is expected to be RF64.
    const QByteArray header = MakeWavHeader(f, dataBytes);
    EXPECT_TRUE(header.startsWith("RF64"));
    const QString path = dir + "big.wav";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(header);
        // Resizing extends the file without writing any data.
        ASSERT_TRUE(file.resize(header.size() + dataBytes));
    }
    WavFileLayout read;
    QString text;
    ASSERT_EQ(ReadWavHeader(path, &read, &text), 0) << text.toStdString();
    // 1342177280 frames of 4 bytes.
    EXPECT_EQ(read.frames, dataBytes / 4);
    EXPECT_EQ(read.dataOffset, header.size());
    {
        // Cut below what ds64 promises, inside a frame: what is there, in whole frames.
        QFile file(path);
        // 4097 is not a multiple of 4, so the partial last frame is dropped: the count is the
        // remaining bytes divided by 4, rounded down.
        ASSERT_TRUE(file.resize(header.size() + dataBytes - 4097));
    }
    ASSERT_EQ(ReadWavHeader(path, &read, &text), 0) << text.toStdString();
    EXPECT_EQ(read.frames, (dataBytes - 4097) / 4);
    QFile::remove(path);

    // A small header stays plain RIFF.
    EXPECT_TRUE(MakeWavHeader(f, 1000).startsWith("RIFF"));
}

// Each bad setting must end the save with one posted error and leave keep.wav and the directory as
// they were.
TEST_F(AudioEditorTest, SaveErrorsEndTheSaveOnceAndTouchNoFile)
{
    const WavLayout s;
    const QString src = writeFile(dir + "in.wav", wavBytes(s, sampleData(s, 44100 * 2)));
    const QString existing = writeFile(dir + "keep.wav", "old contents");
    struct Case {
        const char* name;
        QString out;
        long start, length;
        long code;
    };
    // The input is 2 s long, so a start at 2500 ms lies past its end; -1 for both start and length
    // is the range never set.
    const Case cases[] = {
        {"over its own input", src, 0, 1000, ErrOutputIsInput},
        {"into a missing folder", dir + "nowhere/out.wav", 0, 1000, ErrOutputPath},
        {"no output named", QString(), 0, 1000, ErrOutputPath},
        {"range never set", dir + "keep.wav", -1, -1, ErrRange},
        {"empty range", dir + "keep.wav", 500, 0, ErrRange},
        {"start past the end", dir + "keep.wav", 2500, 100, ErrRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cAudioEditor editor;
        Events ev(&editor);
        editor.SetInputFile(src);
        editor.setOutputFile(c.out);
        editor.setRangeStart(c.start);
        editor.setRangeLength(c.length);
        editor.SaveRange();
        // The error is posted afterwards, never emitted inside SaveRange.
        EXPECT_TRUE(ev.log.isEmpty()) << "an event came inside the call";
        EXPECT_EQ(ev.waitForEnd(), QStringLiteral("error %1").arg(c.code));
        // A short wait gives a second, duplicate end event time to show up.
        QTest::qWait(20);
        EXPECT_EQ(ev.log.size(), 1);
        EXPECT_EQ(readFile(existing), "old contents");
        EXPECT_EQ(filesInDir(), QStringList({"in.wav", "keep.wav"}));
    }

    // A range running past the end is cut at the end.
    cAudioEditor editor;
    Events ev(&editor);
    editor.SetInputFile(src);
    editor.setOutputFile(dir + "tail.wav");
    editor.setRangeStart(1500);
    editor.setRangeLength(5000);
    editor.SaveRange();
    ASSERT_EQ(ev.waitForEnd(), "done");
    WavFileLayout tail;
    ASSERT_EQ(ReadWavHeader(dir + "tail.wav", &tail, nullptr), 0);
    // 1500 ms is frame 66150; the remaining 88200 - 66150 = 22050 frames are saved.
    EXPECT_EQ(tail.frames, 44100 * 2 - 66150);
}

TEST_F(AudioEditorTest, AbortingOrReleasingDuringASaveLeavesNoOutputAndKeepsAnOldFile)
{
    const QString src = longWav();
    // Releasing ends the save with no event at all; aborting ends it with exactly one aborted
    // event.
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "released" : "aborted");
        const QString out = writeFile(dir + "out.wav", "earlier file");
        auto editor = std::make_unique<cAudioEditor>();
        Events ev(editor.get());
        editor->SetInputFile(src);
        editor->setOutputFile(out);
        editor->setRangeStart(0);
        // 120000 ms covers the whole two-minute file.
        editor->setRangeLength(120000);
        // The save held mid-way until it is stopped.
        HeldWork held;
        editor->SaveRange();
        // Waits until the save is held mid-way, so the release or abort meets a running job.
        ASSERT_TRUE(held.waitHeld());
        EXPECT_TRUE(editor->Saving());
        if (release) {
            editor->ReleaseComponent();
            EXPECT_FALSE(editor->Saving());
            QTest::qWait(50);
            EXPECT_TRUE(ev.log.isEmpty()) << ev.log.join(" | ").toStdString();
        } else {
            editor->AbortJob();
            EXPECT_EQ(ev.waitForEnd(), "aborted");
            QTest::qWait(50);
            EXPECT_EQ(ev.log, QStringList({"aborted"}));
        }
        // The old output is checked only after the editor is gone, so anything written during its
        // teardown would also be caught.
        editor.reset();
        EXPECT_EQ(readFile(out), "earlier file");
        // Neither an output nor a temporary file lies beside the source.
        EXPECT_EQ(filesInDir(), QStringList({"long.wav", "out.wav"}));
    }
}

// A scan or a save stuck in a read that never returns (a share that stopped
// answering, which never sees the abort): the editor's release at its
// deletion does not wait for it past its bound; the worker left posts
// nothing to the editor gone, and a save left puts nothing in place and
// leaves no temporary file once it comes back.
TEST_F(AudioEditorTest, TheReleaseLeavesAScanOrASaveStuckInARead)
{
    const QString src = longWav();
    const struct {
        const char* what;
        bool save;
    } cases[] = {{"a scan", false}, {"a save", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first report of the worker holds it, whatever the abort says,
        // until the test lets it go; the hook keeps what it shares alive.
        struct Stuck {
            testenv::GateDeadline deadline;
            std::mutex mutex;
            std::condition_variable wake;
            bool open = false;
            std::atomic<bool> in{false}, out{false};
        };
        // Shared with the hook, so the worker can still use it after this iteration ends.
        const auto stuck = std::make_shared<Stuck>();
        kvaudio::setProgressHook([stuck](int, int, const std::atomic<bool>&) {
            // Only the first report blocks; later reports return at once.
            if (stuck->in.exchange(true))
                return;
            std::unique_lock<std::mutex> lock(stuck->mutex);
            // Bounded wait: if the test never lets go, the deadline records a failure, which
            // report() raises later on the test thread.
            if (!stuck->wake.wait_for(lock, testenv::kGateDeadline, [&] { return stuck->open; }))
                stuck->deadline.expire(std::string("the worker stuck in a read was not let go within ") +
                                       testenv::GateDeadline::seconds());
            // Set whether the worker was released or timed out, so the test's wait below always
            // ends.
            stuck->out = true;
        });
        const auto letGo = [stuck] {
            std::lock_guard<std::mutex> lock(stuck->mutex);
            stuck->open = true;
            stuck->wake.notify_all();
        };
        const QString out = dir + "out.wav";
        auto editor = std::make_unique<cAudioEditor>();
        if (c.save) {
            editor->SetInputFile(src);
            editor->setOutputFile(out);
            editor->setRangeStart(0);
            editor->setRangeLength(120000);
            editor->SaveRange();
        } else {
            editor->LoadWaveFile(src);
        }
        // At this point the worker is blocked inside its first report.
        ASSERT_TRUE(QTest::qWaitFor([&] { return stuck->in.load(); }, int(testenv::kGateDeadline.count())))
            << "the worker never reported";
        // A deletion that waited for the worker could only return once the hook's deadline had set
        // out, which would make stillStuck false.
        editor.reset();
        const bool stillStuck = !stuck->out;
        // Released only after the check, so the worker comes back after the editor is gone.
        letGo();
        ASSERT_TRUE(QTest::qWaitFor([&] { return stuck->out.load(); }, int(testenv::kGateDeadline.count())));
        // Cleared so that later tests run without the hook.
        kvaudio::setProgressHook({});
        // What the worker left does when it comes back happens meanwhile.
        EXPECT_TRUE(QTest::qWaitFor([&] { return filesInDir() == QStringList{"long.wav"}; }, 10000))
            << filesInDir().join(", ").toStdString();
        stuck->deadline.report();
        EXPECT_TRUE(stillStuck) << "the deletion waited for the worker stuck in a read";
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

// How far from the middle of a channel's lane the wave colour reaches in column x.
int waveReachAt(const QImage& img, int x, int lane, int lanes, QRgb wave)
{
    // Lanes split the height evenly: with height 200 and two lanes, lane 1 runs from 100 to 200
    // with its middle at 150.
    const int top = img.height() * lane / lanes, bottom = img.height() * (lane + 1) / lanes;
    const int mid = (top + bottom) / 2;
    int reach = 0;
    // The wave pixel farthest from the middle, above or below it.
    for (int y = top; y < bottom; ++y)
        if (img.pixel(x, y) == wave)
            reach = std::max(reach, std::abs(y - mid));
    return reach;
}

TEST_F(AudioEditorTest, DrawsEachChannelFromItsSummaries)
{
    // Left silent, right loud only in its last quarter; a long file takes
    // the parallel reading path, a short one the single one.
    for (const int seconds : {4, 480}) {
        SCOPED_TRACE(seconds);
        const qint64 frames = 44100LL * seconds;
        QByteArray data(int(frames * 4), '\0');
        // A square wave of ±30000 in the right channel (bytes 2 and 3 of each frame), flipping
        // every 50 frames, in the last quarter only.
        for (qint64 i = frames * 3 / 4; i < frames; ++i) {
            const qint16 v = (i / 50) % 2 ? 30000 : -30000;
            std::memcpy(data.data() + i * 4 + 2, &v, 2);
        }
        const QString src = writeFile(dir + "shape.wav", wavBytes(WavLayout(), data));
        // Frees the buffer, 84672000 bytes for 480 s, before the load.
        data.clear();

        cAudioEditor editor;
        editor.resize(400, 200);
        editor.setEditorAccentColor(0x0000FF); // red, as 0x00BBGGRR
        editor.setEditorBackColor(0x00FF00);
        Events ev(&editor);
        editor.LoadWaveFile(src);
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor.IsWaveformReady(); }, 30000)) << ev.log.join(" | ").toStdString();
        const QRgb red = qRgb(255, 0, 0);
        QImage img = editor.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Lanes of 100 pixels: full scale is about 48 from the middle.
        EXPECT_LT(waveReachAt(img, 350, 0, 2, red), 3);
        // Column 350 of 400 lies at 7/8 of the file, inside the loud quarter; column 100 lies at
        // 1/4, in silence. 30000 of 32767 is about 0.92 of full scale, roughly 44 pixels.
        EXPECT_GT(waveReachAt(img, 350, 1, 2, red), 38);
        EXPECT_LT(waveReachAt(img, 100, 1, 2, red), 3);

        // Zoomed deeper than a summary block, the samples themselves show.
        editor.SelectFrames(frames * 3 / 4, frames * 3 / 4 + 200);
        editor.ZoomSelection();
        // The zoomed view covers exactly the selected frames.
        EXPECT_EQ(editor.ViewStart(), frames * 3 / 4);
        EXPECT_EQ(editor.ViewEnd(), frames * 3 / 4 + 200);
        img = editor.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_GT(waveReachAt(img, 200, 1, 2, red), 38);
        EXPECT_LT(waveReachAt(img, 200, 0, 2, red), 3);
        editor.ZoomRestore();
        // ZoomRestore returns to the whole file.
        EXPECT_EQ(editor.ViewEnd(), frames);
        QFile::remove(src);
    }
}

// The samples of a deep view and the file Play reads are the user's file:
// both are read away from the window's thread, as on a stalled mount. While
// the samples are held the view paints from its summaries; once let through
// the samples themselves show. Play waits for its file with the window's
// timer ticking, then plays.
TEST_F(AudioEditorTest, TheFileIsReadForADeepViewAndForPlayAwayFromTheWindowsThread)
{
    const qint64 frames = 44100LL * 4;
    QByteArray data(int(frames * 4), '\0');
    for (qint64 i = frames * 3 / 4; i < frames; ++i) {
        const qint16 v = (i / 50) % 2 ? 30000 : -30000;
        std::memcpy(data.data() + i * 4 + 2, &v, 2);
    }
    const QString src = writeFile(dir + "deep.wav", wavBytes(WavLayout(), data));
    cAudioEditor editor;
    editor.resize(400, 200);
    editor.setEditorAccentColor(0x0000FF);
    Events ev(&editor);
    editor.LoadWaveFile(src);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.IsWaveformReady(); }, 30000)) << ev.log.join(" | ").toStdString();
    // Red above the right lane's middle at column 50, whose frames are all
    // negative: only a summary block reaching into the positive frames before
    // the view draws there.
    auto redAboveMiddle = [&] {
        const QImage img = editor.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int n = 0;
        // Rows 100 to 147: the right lane's upper half, stopping 2 pixels short of its middle at
        // 150.
        for (int y = 100; y < 150 - 2; ++y)
            n += img.pixel(50, y) == qRgb(255, 0, 0);
        return n;
    };

    {
        // Reads of the file made inside this scope are held, and counted by thread.
        StalledReads opens;
        // frames * 3 / 4 is 132300, a multiple of 100, so (i / 50) % 2 is 0 for its first 50
        // frames; column 50 of the zoomed view, frame offset 25, holds only -30000.
        editor.SelectFrames(frames * 3 / 4, frames * 3 / 4 + 200);
        editor.ZoomSelection();
        // While the read is held, the summaries draw; a block reaching into the positive half puts
        // red above the middle.
        EXPECT_GT(redAboveMiddle(), 30) << "the summaries do not stand in while the samples are read";
        ASSERT_TRUE(QTest::qWaitFor([&] { return opens.stalled() == 1; }, 10000));
        EXPECT_GT(redAboveMiddle(), 30);
        EXPECT_EQ(opens.onWindowThread(), 0) << "the samples were read on the window's thread";
        opens.letThrough();
        opens.releaseOne();
        // Once the samples show, column 50 holds only negative values, so no red stays above the
        // middle.
        EXPECT_TRUE(QTest::qWaitFor([&] { return redAboveMiddle() == 0; }, 10000)) << "the samples never showed";
        // Still one stalled read: repainting did not open the file again.
        EXPECT_EQ(opens.stalled(), 1) << "one read for one view";
    }

    // The Play half needs a sound output.
    if (!haveSoundOutput())
        return;
    StalledReads opens;
    int played = -1;
    const int ticksWhileHeld = opens.whileHeld([&] { played = editor.StartPlayback(); });
    ASSERT_EQ(played, 0) << ev.lastError.toStdString();
    EXPECT_EQ(opens.onWindowThread(), 0) << "Play opened the file on the window's thread";
    EXPECT_GE(ticksWhileHeld, 5) << "the window did not answer while Play opened the file";
    EXPECT_TRUE(editor.IsPlaying());
    EXPECT_TRUE(ev.waitFor("play ended"));
}

TEST_F(AudioEditorTest, TheMouseSelectsAndTheViewZooms)
{
    const WavLayout s;
    const QString src = writeFile(dir + "sel.wav", wavBytes(s, sampleData(s, 44100 * 4)));
    cAudioEditor editor;
    editor.resize(400, 100);
    Events ev(&editor);
    editor.LoadWaveFile(src);
    ASSERT_TRUE(ev.waitFor("info 44100 16 2 4 176400"));

    // A drag from a quarter to the middle, made right to left: 1 s to 2 s.
    QTest::mousePress(&editor, Qt::LeftButton, {}, QPoint(200, 50));
    QTest::mouseMove(&editor, QPoint(150, 50));
    // Width 400 over 4 s is 100 pixels per second: x 200 is 2 s and x 100 is 1 s.
    QTest::mouseRelease(&editor, Qt::LeftButton, {}, QPoint(100, 50));
    // A drag from right to left still gives start before end; frames come first, then
    // milliseconds.
    EXPECT_EQ(ev.log.last(), "selection 44100 88200 1000 2000");
    EXPECT_EQ(editor.SelectionStart(), 44100);

    editor.ZoomSelection();
    EXPECT_EQ(editor.ViewStart(), 44100);
    EXPECT_EQ(editor.ViewEnd(), 88200);
    // In the zoomed view a click in the middle lands at 1.5 s.
    QTest::mouseClick(&editor, Qt::LeftButton, {}, QPoint(200, 50));
    // With 44100 frames over 400 pixels, x 200 lands at 44100 + 22050 = 66150 frames, or 1500 ms.
    EXPECT_EQ(ev.log.last(), "selection 66150 66150 1500 1500");
    // A zoomed view scrolls sideways, inside the file.
    QWheelEvent wheel(QPointF(200, 50), editor.mapToGlobal(QPointF(200, 50)), {}, QPoint(0, -120 * 30), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // A large wheel delta would scroll past the end; the view is held so it ends at the file's end
    // and keeps its 44100-frame width.
    QApplication::sendEvent(&editor, &wheel);
    EXPECT_EQ(editor.ViewEnd(), 176400);
    EXPECT_EQ(editor.ViewEnd() - editor.ViewStart(), 44100);
    editor.ZoomRestore();
    EXPECT_EQ(editor.ViewStart(), 0);
    EXPECT_EQ(editor.ViewEnd(), 176400);
}

// Plays 1 s to 1.5 s and checks the cursor, the end event, pause and abort, or the device error
// when there is no output.
TEST_F(AudioEditorTest, PlaysTheSelectionWithAMovingCursorOrSaysWhyNot)
{
    const WavLayout s;
    const QString src = writeFile(dir + "play.wav", wavBytes(s, sampleData(s, 44100 * 3)));
    cAudioEditor editor;
    Events ev(&editor);
    editor.LoadWaveFile(src);
    ASSERT_TRUE(ev.waitFor("info 44100 16 2 3 132300"));
    // 1 s to 1.5 s.
    editor.SelectFrames(44100, 44100 + 22050);

    const long rc = editor.StartPlayback();
    if (!haveSoundOutput()) {
        // Without an output device, the refusal is both returned and posted as an event.
        EXPECT_EQ(rc, ErrPlayDevice);
        EXPECT_TRUE(ev.waitFor(QStringLiteral("error %1").arg(ErrPlayDevice)));
        return;
    }
    ASSERT_EQ(rc, 0) << ev.lastError.toStdString();
    EXPECT_TRUE(editor.IsPlaying());
    QList<qint64> cursor;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Sampled on each poll only while the cursor is valid; -1 means nothing is playing.
            if (editor.PlayCursor() >= 0)
                cursor << editor.PlayCursor();
            return ev.log.contains("play ended");
        },
        10000));
    ASSERT_FALSE(cursor.isEmpty());
    // The cursor stays inside the selection and moves forward.
    EXPECT_GE(cursor.first(), 44100);
    EXPECT_LE(cursor.last(), 44100 + 22050);
    EXPECT_GT(cursor.last(), cursor.first());
    EXPECT_EQ(editor.PlayCursor(), -1);
    // One end event for one playback.
    EXPECT_EQ(ev.log.count("play ended"), 1);

    // Paused, then stopped by AbortJob: the end and the abort are told.
    ASSERT_EQ(editor.StartPlayback(), 0);
    editor.PausePlayback();
    EXPECT_TRUE(editor.IsPlaybackPaused());
    editor.ResumePlayback();
    EXPECT_FALSE(editor.IsPlaybackPaused());
    ev.log.clear();
    editor.AbortJob();
    EXPECT_TRUE(ev.waitFor("aborted"));
    // AbortJob ends playback first and then reports the abort, in that order.
    EXPECT_EQ(ev.log, QStringList({"play ended", "aborted"}));
}

TEST_F(AudioEditorTest, EachEndOfAMillisecondRangeMapsToFramesByRoundingOnce)
{
    // Halves of a frame round up, in the start and in the length alike.
    struct Case {
        int rate;
        long startMs, lengthMs;
        qint64 first, count;
    };
    // Start and length are each rounded half up on their own, as (ms x rate + 500) / 1000. For 5
    // ms + 35 ms at 44100 Hz the count is 1544, not the 1764 - 221 = 1543 that rounding the end at
    // 40 ms would give.
    const Case cases[] = {
        {44100, 0, 35, 0, 1544},    // 1543.5 frames
        {44100, 5, 35, 221, 1544},  // 220.5 and 1543.5
        {44100, 10, 1, 441, 44},    // 44.1
        {22050, 3, 7, 66, 154},     // 66.15 and 154.35
        {11025, 2, 3, 22, 33},      // 22.05 and 33.075
        {8000, 7, 13, 56, 104},     // whole frames
        {48000, 1001, 999, 48048, 47952},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 Hz, %2 ms + %3 ms").arg(c.rate).arg(c.startMs).arg(c.lengthMs).toStdString());
        WavLayout s;
        s.rate = c.rate;
        // Three seconds of 16-bit stereo, four bytes per frame, as the byte checks assume.
        const QByteArray data = sampleData(s, c.rate * 3);
        const QString src = writeFile(dir + "src.wav", wavBytes(s, data));
        QFile::remove(dir + "cut.wav");
        cAudioEditor editor;
        Events ev(&editor);
        editor.SetInputFile(src);
        editor.setOutputFile(dir + "cut.wav");
        editor.setRangeStart(c.startMs);
        editor.setRangeLength(c.lengthMs);
        editor.SaveRange();
        ASSERT_EQ(ev.waitForEnd(), "done") << ev.lastError.toStdString();
        WavFileLayout cut;
        ASSERT_EQ(ReadWavHeader(dir + "cut.wav", &cut, nullptr), 0);
        EXPECT_EQ(cut.frames, c.count);
        EXPECT_EQ(readFile(dir + "cut.wav").mid(cut.dataOffset, cut.dataBytes), data.mid(c.first * 4, c.count * 4));
    }
}

TEST_F(AudioEditorTest, FramesThatComeWithTheRangeAreSavedExactly)
{
    const WavLayout s;
    const QByteArray data = sampleData(s, 44100 * 6);
    const QString src = writeFile(dir + "src.wav", wavBytes(s, data));
    struct Case {
        const char* name;
        long startMs, lengthMs;
        qint64 firstFrame, endFrame; // given with the range
        qint64 first, end;           // saved
    };
    // In the first case 87726 and 242431 round to 1989 ms and 5497 ms, yet their 154705 frames
    // differ from the 154703 that 3508 ms rounds to, so only kept frames give this count. A zero
    // length alone is refused, as the save-error test shows, but the frames 44100 to 44101 still
    // save one frame.
    const Case cases[] = {
        // A selection's frames and its rounded times: the frames are kept.
        {"frames of a selection", 1989, 5497 - 1989, 87726, 242431, 87726, 242431},
        {"whole file, end in whole milliseconds up", 0, 6000, 0, 44100 * 6, 0, 44100 * 6},
        {"a frame thin", 1000, 0, 44100, 44101, 44100, 44101},
        // Frames that do not belong to the times are stale: the times count.
        {"frames of another selection", 1000, 1000, 500, 700, 44100, 88200},
        {"frames unset", 1000, 1000, -1, -1, 44100, 88200},
        {"frames reversed", 1000, 1000, 88200, 44100, 44100, 88200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir + "cut.wav");
        cAudioEditor editor;
        Events ev(&editor);
        editor.SetInputFile(src);
        editor.setOutputFile(dir + "cut.wav");
        editor.setRangeStart(c.startMs);
        editor.setRangeLength(c.lengthMs);
        editor.setRangeFrames(c.firstFrame, c.endFrame);
        editor.SaveRange();
        ASSERT_EQ(ev.waitForEnd(), "done") << ev.lastError.toStdString();
        WavFileLayout cut;
        ASSERT_EQ(ReadWavHeader(dir + "cut.wav", &cut, nullptr), 0);
        EXPECT_EQ(cut.frames, c.end - c.first);
        EXPECT_EQ(readFile(dir + "cut.wav").mid(cut.dataOffset, cut.dataBytes),
                  data.mid(c.first * 4, (c.end - c.first) * 4));
    }
}

// Pipes, folders and files with too many chunks are refused both by header reading and by the
// editor, with the editor's call returning at once.
TEST_F(AudioEditorTest, APipeOrAFileOfEndlessChunksIsRefusedWithoutHoldingTheCaller)
{
    const WavLayout s;
    const QString good = writeFile(dir + "good.wav", wavBytes(s, sampleData(s, 44100)));
    // A FIFO with a WAV name; opening it for reading would block until a writer came.
    testenv::NamedPipe fifo(dir + "pipe.wav");
    ASSERT_TRUE(fifo.ok());
    const QByteArray small = wavBytes(s, sampleData(s, 100));
    // Four million chunks before the data.
    const QString chunky = writeFile(dir + "chunky.wav", editorfixtures::withManyChunks(small, 4'000'000));
    ASSERT_FALSE(chunky.isEmpty());
    // Many chunks, but fewer than the bound, are still a WAV.
    const QString someChunks = writeFile(dir + "some.wav", editorfixtures::withManyChunks(small, kMaxWavChunks - 3));

    struct Case {
        const char* name;
        QString path;
        long code;
        const char* says;
    };
    const Case cases[] = {
        {"named pipe", fifo.path(), ErrSourceUnreadable, "not a regular file"},
        {"millions of chunks", chunky, ErrWavTooManyChunks, "more than 1024 chunks"},
        {"folder", dir, ErrSourceUnreadable, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavFileLayout f;
        QString text;
        // Header reading alone refuses, with the code and a text naming the reason.
        EXPECT_EQ(ReadWavHeader(c.path, &f, &text), c.code) << text.toStdString();
        EXPECT_TRUE(text.contains(c.says)) << text.toStdString();

        // Opening and saving return at once; the refusal comes as an event.
        for (const bool saving : {false, true}) {
            SCOPED_TRACE(saving ? "SaveRange" : "LoadWaveFile");
            cAudioEditor editor;
            Events ev(&editor);
            if (saving) {
                editor.SetInputFile(c.path);
                editor.setOutputFile(dir + "out.wav");
                editor.setRangeStart(0);
                editor.setRangeLength(100);
                editor.SaveRange();
            } else {
                editor.LoadWaveFile(c.path);
            }
            // The refusal arrives as an event and names the path.
            ASSERT_TRUE(ev.waitFor(QStringLiteral("error %1").arg(c.code))) << ev.log.join(" | ").toStdString();
            EXPECT_TRUE(ev.lastError.contains(c.path));
            // A refused save creates no output.
            EXPECT_FALSE(QFile::exists(dir + "out.wav"));
        }
    }
    // Nothing, caller or worker, ever waited on the pipe for a writer.
    EXPECT_FALSE(fifo.heldAReader());
    WavFileLayout f;
    // kMaxWavChunks - 3 chunks still read, with the 100 frames behind them.
    EXPECT_EQ(ReadWavHeader(someChunks, &f, nullptr), 0);
    EXPECT_EQ(f.frames, 100);
    // A plain file still reads after the refusals.
    EXPECT_EQ(ReadWavHeader(good, &f, nullptr), 0);
}

} // namespace
