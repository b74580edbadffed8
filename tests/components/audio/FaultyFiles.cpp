#include "tests/components/audio/FaultyFiles.h"

#include <QByteArray>
#include <QtEndian>
#include <functional>

#include "tests/components/audio/AudioFixtures.h"

namespace fixtures {
namespace {

void putLe32(QByteArray& b, qint64 at, quint32 v) { qToLittleEndian(v, b.data() + at); }
void putLe64(QByteArray& b, qint64 at, quint64 v) { qToLittleEndian(v, b.data() + at); }
void putBe32(QByteArray& b, qint64 at, quint32 v) { qToBigEndian(v, b.data() + at); }
quint32 be32(const QByteArray& b, qint64 at) { return qFromBigEndian<quint32>(b.constData() + at); }

// A tone of `seconds` encoded by the ffmpeg command line.
QByteArray encode(const QString& out, double seconds, const QStringList& codec, int rate = 44100)
{
    const QString tone = QStringLiteral("sine=f=440:d=%1:sample_rate=%2").arg(seconds).arg(rate);
    if (!runFfmpeg(QStringList{"-f", "lavfi", "-i", tone, "-ac", "2"} + codec + QStringList{"-fflags", "+bitexact", out}))
        return {};
    return readAll(out);
}

// Where the size field of a WAV's chunk of that name lies; -1 when it has none.
qint64 chunkSizeAt(const QByteArray& wav, const char* id)
{
    for (qint64 pos = 12; pos + 8 <= wav.size();) {
        if (wav.mid(pos, 4) == id)
            return pos + 4;
        pos += 8 + qFromLittleEndian<quint32>(wav.constData() + pos + 4);
        pos += pos & 1;
    }
    return -1;
}

// Where the first MP3 frame starts, after any ID3v2 tag.
qint64 firstFrameAt(const QByteArray& mp3)
{
    if (!mp3.startsWith("ID3"))
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(mp3.constData());
    return 10 + ((p[6] << 21) | (p[7] << 14) | (p[8] << 7) | p[9]);
}

// The frame and byte counts of the first frame's Xing/Info header: where
// they lie (flags 1 and 2 set, as every encoder writes them); -1 for none.
qint64 xingCountsAt(const QByteArray& mp3)
{
    const qint64 frame = firstFrameAt(mp3);
    for (const char* tag : {"Xing", "Info"}) {
        const qint64 at = mp3.indexOf(tag, frame);
        if (at >= 0 && at < frame + 64 && (be32(mp3, at + 4) & 3) == 3)
            return at + 8;
    }
    return -1;
}

// Scales the Xing/Info header's frame count and byte count.
QByteArray scaleXing(QByteArray mp3, double frames, double bytes)
{
    const qint64 at = xingCountsAt(mp3);
    if (at < 0)
        return {};
    putBe32(mp3, at, quint32(be32(mp3, at) * frames));
    putBe32(mp3, at + 4, quint32(be32(mp3, at + 4) * bytes));
    return mp3;
}

// A headerless MP3 with a VBRI header frame put before its first frame,
// counting `scale` times its frames and bytes.
QByteArray withVbri(const QByteArray& mp3, double scale)
{
    const qint64 first = firstFrameAt(mp3);
    const auto* h = reinterpret_cast<const unsigned char*>(mp3.constData() + first);
    if (mp3.size() < first + 4 || h[0] != 0xFF)
        return {};
    // An MPEG-1 layer III frame at the stream's bitrate and rate, unpadded.
    static const int kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    const int length = 144 * kbps[h[2] >> 4] * 1000 / 44100;
    QByteArray frame(length, '\0');
    frame[0] = char(h[0]);
    frame[1] = char(h[1] | 1); // no CRC
    frame[2] = char(h[2] & ~2);
    frame[3] = char(h[3]);
    const qint64 audio = mp3.size() - first;
    const qint64 frames = audio / length;
    QByteArray vbri("VBRI");
    vbri += QByteArray::fromHex("0001" "0000" "004b"); // version 1, delay, quality
    QByteArray counts(8, '\0');
    putBe32(counts, 0, quint32((audio + length) * scale));
    putBe32(counts, 4, quint32(frames * scale));
    vbri += counts + QByteArray::fromHex("0000" "0001" "0002" "0001"); // no table
    frame.replace(36, vbri.size(), vbri);
    return mp3.left(first) + frame + mp3.mid(first);
}

// An ID3v2.2 tag (three-letter frame names) with a title and an artist.
QByteArray id3v22Tag()
{
    QByteArray frames;
    for (const auto& [id, text] : {std::pair{"TT2", "A title"}, std::pair{"TP1", "An artist"}}) {
        const QByteArray body = QByteArray(1, '\0') + text;
        frames += QByteArray(id) + char(0) + char(0) + char(body.size()) + body;
    }
    frames += QByteArray(64, '\0'); // padding
    return QByteArray("ID3") + char(2) + char(0) + char(0) + char(0) + char(0) + char(frames.size() >> 7) +
           char(frames.size() & 0x7F) + frames;
}

// The file's first share of bytes, plus `extra` bytes more.
QByteArray cut(const QByteArray& bytes, double share, int extra = 0)
{
    return bytes.isEmpty() ? QByteArray() : bytes.left(int(bytes.size() * share) + extra);
}

} // namespace

QList<FaultyFile> writeFaultyFiles(const QString& dir)
{
    QList<FaultyFile> files;
    const QString scratch = dir + "/scratch";
    // A frame of the codec (1152 and 2048 samples at 44.1 kHz), and a
    // millisecond for each side's rounding.
    const int mp3Frame = 28, wmaFrame = 48;
    auto add = [&](const QString& name, const QString& ext, int rate, int toleranceMs, const QByteArray& bytes) {
        FaultyFile f;
        f.name = name;
        f.rate = rate;
        f.toleranceMs = toleranceMs;
        if (!bytes.isEmpty())
            f.path = writeBytes(QStringLiteral("%1/%2.%3").arg(dir).arg(files.size() + 1, 2, 10, QChar('0')).arg(ext),
                                bytes);
        files << f;
    };
    auto wav = [&](const char* codec, double seconds, const std::function<void(QByteArray&)>& patch,
                   const QStringList& more = {}) {
        QByteArray b = encode(scratch + ".wav", seconds, QStringList{"-c:a", codec} + more);
        if (b.isEmpty())
            return b;
        patch(b);
        return b;
    };
    auto dataSize = [](quint32 size, int extra = 0) {
        return [size, extra](QByteArray& b) {
            const qint64 at = chunkSizeAt(b, "data");
            if (at < 0) {
                b.clear();
                return;
            }
            putLe32(b, at, size);
            b += QByteArray(extra, '\x11'); // the start of a frame never finished
        };
    };
    add("8-bit WAV, data size 0xFFFFFFFF", "wav", 44100, 10, wav("pcm_u8", 2.3, dataSize(0xFFFFFFFFu)));
    add("16-bit WAV, data size 0x7FFFFFFF", "wav", 44100, 10, wav("pcm_s16le", 2.3, dataSize(0x7FFFFFFFu)));
    add("24-bit WAV, data size 0x7FFFF000, a part frame at the end", "wav", 44100, 10,
        wav("pcm_s24le", 2.3, dataSize(0x7FFFF000u, 4)));
    add("float WAV, data size 0", "wav", 44100, 10, wav("pcm_f32le", 2.3, dataSize(0)));
    add("16-bit WAV cut short inside a frame", "wav", 44100, 10,
        cut(encode(scratch + ".wav", 3.7, {"-c:a", "pcm_s16le"}), 0.6, 1));
    add("RF64 WAV, its data size past the end", "wav", 44100, 10,
        wav("pcm_s16le", 2.3, [](QByteArray& b) { putLe64(b, 28, 0x7FFFF000u); }, {"-rf64", "always"}));
    // Compressed WAVs as sound recorders and codec converters write them:
    // a 4-bit codec whose block holds many frames, one whose block is a
    // byte, and MP3 frames under a block size they do not keep to.
    add("Yamaha ADPCM WAV cut short", "wav", 44100, 10,
        cut(encode(scratch + ".wav", 3.7, {"-c:a", "adpcm_yamaha"}), 0.6, 1));
    add("G.722 WAV cut short", "wav", 16000, 10,
        cut(encode(scratch + ".wav", 3.7, {"-c:a", "g722", "-ac", "1"}, 16000), 0.6));
    add("MP3 in a WAV cut short", "wav", 44100, mp3Frame,
        cut(encode(scratch + ".wav", 3.7, {"-c:a", "libmp3lame", "-b:a", "128k"}), 0.6, 7));
    // A compressed WAV's fact chunk counts its frames: one left from before
    // an edit counts ten times what the file holds.
    const auto factTimesTen = [](QByteArray& b) {
        const qint64 at = chunkSizeAt(b, "fact");
        if (at < 0) {
            b.clear();
            return;
        }
        putLe32(b, at + 4, qFromLittleEndian<quint32>(b.constData() + at + 4) * 10);
    };
    add("MS ADPCM WAV, its fact chunk ten times its frames", "wav", 44100, 10, wav("adpcm_ms", 2.3, factTimesTen));
    add("GSM WAV, its fact chunk ten times its frames", "wav", 8000, 10,
        wav("libgsm_ms", 2.3, factTimesTen, {"-ar", "8000", "-ac", "1"}));
    add("MP3 in a WAV, its fact chunk ten times its frames", "wav", 44100, mp3Frame,
        wav("libmp3lame", 2.3, factTimesTen));

    const QStringList cbr = {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0"};
    const QStringList vbr = {"-c:a", "libmp3lame", "-q:a", "2", "-id3v2_version", "0"};
    const QStringList bare = {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_xing", "0"};
    const QByteArray mp3 = encode(scratch + ".mp3", 3.3, cbr);
    add("MP3, its Info byte count too large", "mp3", 44100, mp3Frame, scaleXing(mp3, 1, 3));
    add("MP3, its Info byte count too small", "mp3", 44100, mp3Frame, scaleXing(mp3, 1, 0.5));
    add("MP3, its Info frame count too large", "mp3", 44100, mp3Frame, scaleXing(mp3, 2, 1));
    add("MP3, its Info frame count too small", "mp3", 44100, mp3Frame, scaleXing(mp3, 0.5, 1));
    add("VBR MP3, its Xing frame count too large", "mp3", 44100, mp3Frame,
        scaleXing(encode(scratch + ".mp3", 3.3, vbr), 4, 1));
    add("VBR MP3 cut short, its Xing counts the whole", "mp3", 44100, mp3Frame,
        cut(encode(scratch + ".mp3", 5.3, vbr), 0.55));
    add("MP3, a VBRI header too large", "mp3", 44100, mp3Frame, withVbri(encode(scratch + ".mp3", 3.3, bare), 3));
    add("MP3 cut inside a frame", "mp3", 44100, mp3Frame, cut(encode(scratch + ".mp3", 3.7, bare), 0.6, 7));
    add("MPEG-2 MP3 at 22050 Hz cut inside a frame", "mp3", 22050, mp3Frame,
        cut(encode(scratch + ".mp3", 3.7, {"-c:a", "libmp3lame", "-b:a", "64k"}, 22050), 0.7, 3));
    add("MP3 with an ID3v2.2 tag", "mp3", 44100, mp3Frame, mp3.isEmpty() ? QByteArray() : id3v22Tag() + mp3);
    add("MP3 with ID3v1 and ID3v2 tags", "mp3", 44100, mp3Frame,
        encode(scratch + ".mp3", 3.3,
               {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3", "-write_id3v1", "1", "-metadata",
                "title=Both tags", "-metadata", "artist=Someone"}));
    add("WMA cut short", "wma", 44100, wmaFrame, cut(encode(scratch + ".wma", 3.7, {"-c:a", "wmav2", "-b:a", "128k"}), 0.6));
    add("Ogg Vorbis cut short", "ogg", 44100, 10, cut(encode(scratch + ".ogg", 3.7, {"-c:a", "libvorbis"}), 0.6));
    return files;
}

qint64 ffmpegDecodedMs(const FaultyFile& file)
{
    const qint64 frames = ffmpegDecodedFrames(file.path);
    return frames < 0 || file.rate <= 0 ? -1 : frames * 1000 / file.rate;
}

} // namespace fixtures
