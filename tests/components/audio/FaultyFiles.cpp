#include "tests/components/audio/FaultyFiles.h"

#include <QByteArray>
#include <QtEndian>
#include <algorithm>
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

QByteArray be32Bytes(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray le32Bytes(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray syncsafe(quint32 v)
{
    const char b[4] = {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
    return QByteArray(b, 4);
}

using Frames = QList<QPair<QByteArray, QByteArray>>;

// An ID3v2.3 or 2.4 tag of the given frames (identifier, content), padded
// to `size` bytes in all where that is more.
QByteArray id3v2Tag(int version, const Frames& frames, int size = 0)
{
    QByteArray body;
    for (const auto& [id, content] : frames)
        body += id + (version == 4 ? syncsafe(quint32(content.size())) : be32Bytes(quint32(content.size()))) +
                QByteArray(2, '\0') + content;
    if (size > 10 + body.size())
        body += QByteArray(size - 10 - body.size(), '\0');
    return QByteArray("ID3") + char(version) + QByteArray(2, '\0') + syncsafe(quint32(body.size())) + body;
}

// A text frame's content: Latin-1, the values as given (zeros included).
QByteArray text(const QByteArray& value) { return QByteArray(1, '\0') + value; }

// An APEv2 tag of the given items, with its header unless `footerOnly`.
QByteArray apeTag(const Frames& items, bool footerOnly = false)
{
    QByteArray body;
    for (const auto& [key, value] : items)
        body += le32Bytes(quint32(value.size())) + le32Bytes(0) + key + '\0' + value;
    auto block = [&](quint32 flags) {
        return QByteArray("APETAGEX") + le32Bytes(footerOnly ? 1000 : 2000) + le32Bytes(quint32(body.size() + 32)) +
               le32Bytes(quint32(items.size())) + le32Bytes(flags) + QByteArray(8, '\0');
    };
    if (footerOnly)
        return body + block(0);
    return block(0xA0000000u) + body + block(0x80000000u);
}

// A Lyrics3 v2 block holding lyrics.
QByteArray lyrics3v2(const QByteArray& lyrics)
{
    const QByteArray field = "LYR" + QByteArray::number(lyrics.size()).rightJustified(5, '0') + lyrics;
    const QByteArray block = "LYRICSBEGIN" + QByteArray("IND00002") + "10" + field;
    return block + QByteArray::number(block.size()).rightJustified(6, '0') + "LYRICS200";
}

// A Lyrics3 v1 block holding lyrics.
QByteArray lyrics3v1(const QByteArray& lyrics) { return "LYRICSBEGIN" + lyrics + "LYRICSEND"; }

// An ID3v1 block whose fields hold the bytes given, zeros and what follows them included.
QByteArray id3v1Block(const QByteArray& title, const QByteArray& artist, const QByteArray& album)
{
    auto field = [](const QByteArray& b, int n) { return b.leftJustified(n, '\0', true); };
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field("2001", 4) + field("", 28) +
           '\0' + char(3) + char(255);
}

// The bytes of the first `frames` MPEG-1 layer III frames from `at`.
QByteArray mp3Frames(const QByteArray& mp3, qint64 at, int frames)
{
    static const int kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int rates[3] = {44100, 48000, 32000};
    qint64 pos = at;
    for (int i = 0; i < frames; ++i) {
        if (pos + 4 > mp3.size() || uchar(mp3[pos]) != 0xFF)
            return {};
        const uchar b2 = uchar(mp3[pos + 2]);
        pos += 144 * kbps[b2 >> 4] * 1000 / rates[(b2 >> 2) & 3] + ((b2 >> 1) & 1);
    }
    return pos <= mp3.size() ? mp3.mid(at, pos - at) : QByteArray();
}

// Bytes that never hold a frame's sync, as junk left by an editor.
QByteArray junkBytes(int n, int seed)
{
    QByteArray junk(n, '\0');
    for (int i = 0; i < n; ++i)
        junk[i] = char((((i + seed) * 7919 + 13) >> 3) & 0x7F);
    return junk;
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
    // An MP3 length measured by walking its frames counts what the decoder
    // gives, a cut last frame included: to the millisecond either side.
    const int mp3Walked = 2;
    auto add = [&](const QString& name, const QString& ext, int rate, int toleranceMs, const QByteArray& bytes,
                   const QMap<QString, QString>& tags = {}, int frameTolerance = 0) {
        FaultyFile f;
        f.name = name;
        f.rate = rate;
        f.toleranceMs = toleranceMs;
        f.tags = tags;
        f.frameTolerance = frameTolerance;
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
    add("MP3 cut inside a frame", "mp3", 44100, mp3Walked, cut(encode(scratch + ".mp3", 3.7, bare), 0.6, 7));
    add("MPEG-2 MP3 at 22050 Hz cut inside a frame", "mp3", 22050, mp3Walked,
        cut(encode(scratch + ".mp3", 3.7, {"-c:a", "libmp3lame", "-b:a", "64k"}, 22050), 0.7, 3));
    add("MP3 with an ID3v2.2 tag", "mp3", 44100, mp3Frame, mp3.isEmpty() ? QByteArray() : id3v22Tag() + mp3);
    add("MP3 with ID3v1 and ID3v2 tags", "mp3", 44100, mp3Frame,
        encode(scratch + ".mp3", 3.3,
               {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3", "-write_id3v1", "1", "-metadata",
                "title=Both tags", "-metadata", "artist=Someone"}));

    // Tags where readers look for audio, and audio that ends before the file.
    const QByteArray wavTone = encode(scratch + ".wav", 2.3, {"-c:a", "pcm_s16le"});
    add("WAV with an ID3v2 tag before its RIFF header", "wav", 44100, 10,
        wavTone.isEmpty() ? QByteArray()
                          : id3v2Tag(3, {{"TIT2", text("Tagged before RIFF")}, {"TPE1", text("A tagger")}}, 300) +
                                wavTone,
        {{"title", "Tagged before RIFF"}, {"artist", "A tagger"}});
    const QByteArray long192 = encode(scratch + ".mp3", 12, {"-c:a", "libmp3lame", "-b:a", "192k", "-id3v2_version", "0"});
    add("CBR MP3, its Info header overstated, cut short, ending in APEv2 and Lyrics3 v2 tags", "mp3", 44100, mp3Frame,
        long192.isEmpty()
            ? QByteArray()
            : id3v2Tag(4, {{"TIT2", "\x03" "Cut short"}, {"TPE1", "\x03" "A downloader"}}, 1270) +
                  long192.left(46350) + apeTag({{"Title", "The APE title"}, {"Artist", "The APE artist"}}) +
                  lyrics3v2("[00:01]La la la"),
        {{"title", "Cut short"}, {"artist", "A downloader"}});
    add("MP3 ending in Lyrics3 v1, an APE tag without its header and ID3v1", "mp3", 44100, mp3Frame,
        mp3.isEmpty() ? QByteArray()
                      : mp3 + lyrics3v1("Some words") + apeTag({{"Title", "APE"}}, true) +
                            id3v1Block("Tags at the end", "Several", "Any order"),
        {{"title", "Tags at the end"}, {"artist", "Several"}, {"album", "Any order"}, {"year", "2001"},
         {"track", "3"}});
    // An unfinished download: the space of its last 100 KB is zeros.
    QByteArray unfinished = encode(scratch + ".mp3", 10, bare);
    if (unfinished.size() > 150000)
        unfinished.replace(unfinished.size() - 100000, 100000, QByteArray(100000, '\0'));
    add("MP3 whose last 100 KB before its ID3v1 block are zeros, no Xing header", "mp3", 44100, mp3Frame,
        unfinished.size() > 150000 ? unfinished + id3v1Block("Unfinished", "Half there", "") : QByteArray(),
        {{"title", "Unfinished"}, {"artist", "Half there"}, {"year", "2001"}, {"track", "3"}});
    // The same under an Info header, whose counts still fit the file's size.
    QByteArray unfinishedInfo = encode(scratch + ".mp3", 10, cbr);
    if (unfinishedInfo.size() > 150000)
        unfinishedInfo.replace(unfinishedInfo.size() - 100000, 100000, QByteArray(100000, '\0'));
    add("MP3 whose last 100 KB are zeros, its Info header counting the whole", "mp3", 44100, mp3Frame,
        unfinishedInfo.size() > 150000 ? unfinishedInfo : QByteArray());
    const QByteArray at44 = encode(scratch + ".mp3", 2, bare, 44100);
    const QByteArray at48 = encode(scratch + ".mp3", 2, bare, 48000);
    add("MP3 whose rate changes from 44.1 to 48 kHz", "mp3", 44100, mp3Frame,
        at44.isEmpty() || at48.isEmpty() ? QByteArray() : at44 + at48, {}, 1152);
    const QByteArray vbrMp3 = encode(scratch + ".mp3", 3.3, vbr);
    add("VBR MP3, its Xing frame count half the frames", "mp3", 44100, mp3Frame, scaleXing(vbrMp3, 0.5, 1));
    add("VBR MP3, its Xing frame count four fifths of the frames", "mp3", 44100, mp3Frame, scaleXing(vbrMp3, 0.8, 1));
    const QByteArray two = mp3Frames(encode(scratch + ".mp3", 1, bare), 0, 2);
    add("MP3 of two frames, 1,000 bytes with its ID3v2.3 tag", "mp3", 44100, mp3Frame,
        two.isEmpty() ? QByteArray() : id3v2Tag(3, {{"TIT2", text("Two frames")}}, 1000 - int(two.size())) + two,
        {{"title", "Two frames"}});

    // As editors and taggers leave them. An editor's cut that kept the
    // header frame of the whole recording: the Info frame and one frame,
    // junk, then frames from later on, with the tags a tagger puts at the end.
    const QByteArray long128 = encode(scratch + ".mp3", 30, cbr);
    const QByteArray headAndOne = mp3Frames(long128, 0, 2);
    const QByteArray later = mp3Frames(long128, mp3Frames(long128, 0, 200).size(), 110);
    add("MP3 cut by an editor: its Info frame counting the whole, a frame, junk, frames, APEv2, Lyrics3 v2, ID3v1",
        "mp3", 44100, mp3Frame,
        headAndOne.isEmpty() || later.isEmpty()
            ? QByteArray()
            : headAndOne + junkBytes(700, 1) + later + apeTag({{"Title", "APE"}}) + lyrics3v2("[00:01]La") +
                  id3v1Block("Cut by an editor", "Someone", ""),
        {{"title", "Cut by an editor"}, {"artist", "Someone"}, {"year", "2001"}, {"track", "3"}});
    // Files of one or two frames: a tag, a whole frame and a cut one; two
    // frames and bytes that are no tag.
    const QByteArray bareTwo = mp3Frames(encode(scratch + ".mp3", 1, bare), 0, 2);
    add("MP3 of a whole frame and a cut one, 1,000 bytes with its ID3v2.3 tag", "mp3", 44100, mp3Walked,
        bareTwo.size() < 700 ? QByteArray()
                             : (id3v2Tag(3, {{"TIT2", text("A frame and a half")}}, 300) + bareTwo).left(1000),
        {{"title", "A frame and a half"}});
    const QByteArray two288 = mp3Frames(
        encode(scratch + ".mp3", 1, {"-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0", "-write_xing", "0"},
               32000),
        0, 2);
    add("MP3 of two 288-byte frames and 128 bytes that are no tag", "mp3", 32000, mp3Frame,
        two288.size() == 576 ? two288 + junkBytes(128, 2) : QByteArray());
    // Two recordings joined: MPEG-1 at 44.1 kHz, then MPEG-2 at 22.05 kHz.
    const QByteArray at22 = encode(scratch + ".mp3", 4, {"-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0",
                                                         "-write_xing", "0"}, 22050);
    add("MP3 that changes from MPEG-1 at 44.1 kHz to MPEG-2 at 22.05 kHz", "mp3", 44100, mp3Frame,
        at44.isEmpty() || at22.isEmpty() ? QByteArray() : at44 + at22, {}, 1152);
    // An Info header a tenth short: within what a frames' sample tells, but
    // more audio than its count holds at the stream's one bitrate.
    add("CBR MP3, its Info frame count a tenth short", "mp3", 44100, mp3Frame, scaleXing(mp3, 0.9, 1));
    // A short VBR file from an encoder that records no delay, with junk after
    // its frames: less than a frame, but more than a sixteenth of the bytes
    // its Xing header counts.
    QByteArray shortVbr = encode(scratch + ".mp3", 0.3, vbr);
    const qint64 encoderTag = xingCountsAt(shortVbr) < 0 ? -1 : shortVbr.indexOf("L", xingCountsAt(shortVbr) + 8);
    if (encoderTag > 0 && encoderTag < 200 && (shortVbr.mid(encoderTag, 4) == "LAME" || shortVbr.mid(encoderTag, 3) == "Lav"))
        shortVbr.replace(encoderTag, 4, QByteArray(4, '\0'));
    else
        shortVbr.clear();
    add("Short VBR MP3 whose Xing header tells no delay, with junk after its frames", "mp3", 44100, mp3Frame,
        shortVbr.isEmpty() ? QByteArray() : shortVbr + junkBytes(int(shortVbr.size()) / 16 + 8, 3));
    // ID3 tags as odd writers leave them, each field as stored.
    add("MP3 with ID3v1 fields that hold bytes after their first zero", "mp3", 44100, mp3Frame,
        mp3.isEmpty() ? QByteArray()
                      : mp3 + id3v1Block(QByteArray("Title\0an older, longer title", 28),
                                         QByteArray("Artist\0xyz", 10), "Album"),
        {{"title", "Title"}, {"artist", "Artist"}, {"album", "Album"}, {"year", "2001"}, {"track", "3"}});
    add("MP3 whose ID3v2.3 tag holds v2.2 frame names padded with a zero, then a proper frame", "mp3", 44100,
        mp3Frame,
        mp3.isEmpty() ? QByteArray()
                      : id3v2Tag(3, {{QByteArray("TT2\0", 4), text("Padded title")},
                                     {QByteArray("TP1\0", 4), text("Padded artist")},
                                     {"TALB", text("Proper album")}}) +
                            mp3,
        {{"title", "Padded title"}, {"artist", "Padded artist"}, {"album", "Proper album"}});
    add("MP3 whose ID3v2.3 tag repeats text frames and separates values by zeros", "mp3", 44100, mp3Frame,
        mp3.isEmpty() ? QByteArray()
                      : id3v2Tag(3, {{"TPE1", text("One")},
                                     {"TPE1", text("Two")},
                                     {"TIT2", text(QByteArray("A\0B", 3))},
                                     {"TALB", text("Album")}}) +
                            mp3,
        {{"title", "A/B"}, {"artist", "One/Two"}, {"album", "Album"}});

    // Comments in two languages with a player's described one among them:
    // each without a description shows, joined in file order.
    add("MP3 whose ID3v2.3 tag holds comments in two languages and a described one", "mp3", 44100, mp3Frame,
        mp3.isEmpty() ? QByteArray()
                      : id3v2Tag(3, {{"COMM", QByteArray("\0eng\0first", 10)},
                                     {"COMM", QByteArray("\0engiTunNORM\0 00000A", 20)},
                                     {"COMM", QByteArray("\0deu\0second", 11)},
                                     {"TIT2", text("Commented")}}) +
                            mp3,
        {{"title", "Commented"}, {"comment", QString("first") + QChar(0) + "\r\nsecond"}});

    // As real files leave them: junk before a VBR stream's first frame (its
    // Xing header), a tag's picture far larger than the audio, a WMA whose
    // tail is zeros, an MS ADPCM WAV cut inside its first block.
    QByteArray junk(1500, '\0');
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char(((i * 7919 + 13) >> 3) & 0x7F); // never a frame's sync
    add("VBR MP3 whose Xing frame follows junk bytes", "mp3", 44100, mp3Frame,
        vbrMp3.isEmpty() ? QByteArray() : id3v2Tag(3, {{"TIT2", text("After junk")}}) + junk + vbrMp3,
        {{"title", "After junk"}});
    const QByteArray picture = QByteArray(1, '\0') + "image/jpeg" + '\0' + char(3) + '\0' + QByteArray(200000, 'Z');
    add("CBR MP3 whose ID3v2.3 tag holds a 200 kB picture", "mp3", 44100, mp3Frame,
        mp3.isEmpty() ? QByteArray() : id3v2Tag(3, {{"TIT2", text("With a picture")}, {"APIC", picture}}) + mp3,
        {{"title", "With a picture"}});
    QByteArray wmaZeros = encode(scratch + ".wma", 3.7, {"-c:a", "wmav2", "-b:a", "128k"});
    if (wmaZeros.size() > 40000) {
        const qsizetype from = wmaZeros.size() * 6 / 10;
        wmaZeros.replace(from, wmaZeros.size() - from, QByteArray(wmaZeros.size() - from, '\0'));
    }
    add("WMA whose last two fifths are zeros", "wma", 44100, wmaFrame, wmaZeros.size() > 40000 ? wmaZeros : QByteArray());
    // The older codec's decoder refuses the packet these zeros begin in
    // with an error of its own, not as damaged data. The length counts that
    // packet's frames, which the decoder cannot give: up to three frames more.
    QByteArray wma1Zeros = encode(scratch + ".wma", 4.4, {"-c:a", "wmav1", "-b:a", "64k"});
    if (wma1Zeros.size() > 20000) {
        const qsizetype from = wma1Zeros.size() * 65 / 100;
        wma1Zeros.replace(from, wma1Zeros.size() - from, QByteArray(wma1Zeros.size() - from, '\0'));
    }
    add("WMA v1 whose last 35 percent are zeros", "wma", 44100, 3 * wmaFrame,
        wma1Zeros.size() > 20000 ? wma1Zeros : QByteArray());
    QByteArray adpcm = encode(scratch + ".wav", 2.3, {"-c:a", "adpcm_ms"});
    const qint64 adpcmData = chunkSizeAt(adpcm, "data");
    add("MS ADPCM WAV cut inside its first block", "wav", 44100, 10,
        adpcmData < 0 ? QByteArray() : adpcm.left(adpcmData + 4 + 700));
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
