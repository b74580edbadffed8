/*
 * Builds cue/bin disc images on disk for tests and reads back what a rip wrote. writeImage fills
 * the bin with a seeded byte sequence, and writeToneImage fills it with sine or silent PCM. Both
 * write a cue sheet whose INDEX 01 times match the sector numbers they record in Image::starts,
 * and both append the bin's end sector last. The remaining helpers move one image over another,
 * compare PCM frame by frame, pull the data chunk out of a WAV file, and write cue sheets meant to
 * be refused. Failed opens are reported through gtest expectations, not return values.
 */
#include "tests/components/disc/CdImageFixture.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cmath>

namespace cdimage {

// Splits a sector count into minutes, seconds and 75-per-second frames; for example, 4575 sectors
// is 61 seconds and 0 frames, which gives "01:01:00".
QString msf(int sector)
{
    return QStringLiteral("%1:%2:%3")
        .arg(sector / kSecond / 60, 2, 10, QChar('0'))
        .arg(sector / kSecond % 60, 2, 10, QChar('0'))
        .arg(sector % kSecond, 2, 10, QChar('0'));
}

Image writeImage(const QString& dir, const QString& base, const std::vector<TrackSpec>& tracks, quint32 seed,
                 const QString& binName)
{
    Image img;
    img.cue = dir + "/" + base + ".cue";
    img.bin = dir + "/" + (binName.isEmpty() ? base + ".bin" : binName);
    quint32 x = seed;
    QString cue = QStringLiteral("FILE \"%1\" BINARY\r\n").arg(QFileInfo(img.bin).fileName());
    int sector = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const TrackSpec& t = tracks[i];
        cue += QStringLiteral("  TRACK %1 %2\r\n").arg(int(i) + 1, 2, 10, QChar('0')).arg(t.audio ? "AUDIO" : "MODE1/2352");
        // INDEX 00 is written only for a positive pregap. The pregap's sectors come before INDEX
        // 01, so they fall inside the previous track's span in starts: tracks {225} and {150,
        // pregap 75} give starts {0, 300, 450}.
        if (t.pregap > 0)
            cue += QStringLiteral("    INDEX 00 %1\r\n").arg(msf(sector));
        sector += t.pregap;
        cue += QStringLiteral("    INDEX 01 %1\r\n").arg(msf(sector));
        img.starts.push_back(sector);
        sector += t.sectors;
    }
    // The closing entry is the bin's end, so Image::track(n) also works for the last track.
    img.starts.push_back(sector);
    img.data.resize(qsizetype(sector) * kSector);
    for (char& c : img.data) {
        // Each byte takes the top 8 bits of one 32-bit linear congruential step, so the same seed
        // always rebuilds the same bin.
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    QFile b(img.bin);
    EXPECT_TRUE(b.open(QIODevice::WriteOnly));
    b.write(img.data);
    b.close();
    QFile c(img.cue);
    EXPECT_TRUE(c.open(QIODevice::WriteOnly));
    c.write(cue.toUtf8());
    return img;
}

bool moveImageOver(const Image& from, const Image& onto)
{
    // QFile::rename fails when the target exists, so each target is removed first. The cue is
    // moved even when the bin did not move, and the result is true only if both moved.
    QFile::remove(onto.bin);
    const bool bin = QFile::rename(from.bin, onto.bin);
    QFile::remove(onto.cue);
    return QFile::rename(from.cue, onto.cue) && bin;
}

std::vector<ToneSpec> steadyToneDisc()
{
    return {{220, 2879730}, {0, 210357}, {440, 882000}, {660, 1469853},
            {880, 2866500}, {0, 529641}, {1320, 399105}, {0, 198891}};
}

Image writeToneImage(const QString& dir, const QString& base, const std::vector<ToneSpec>& tracks)
{
    Image img;
    img.cue = dir + "/" + base + ".cue";
    img.bin = dir + "/" + base + ".bin";
    QString cue = QStringLiteral("FILE \"%1\" BINARY\r\n").arg(QFileInfo(img.bin).fileName());
    int sector = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const ToneSpec& t = tracks[i];
        cue += QStringLiteral("  TRACK %1 AUDIO\r\n    INDEX 01 %2\r\n").arg(int(i) + 1, 2, 10, QChar('0')).arg(msf(sector));
        img.starts.push_back(sector);
        // Rounds frames up to whole sectors of 588 stereo frames (2352 / 4); for example, 2879730
        // frames need 4898 sectors, and the last one is 294 frames short.
        const int sectors = (t.frames + kSector / 4 - 1) / (kSector / 4);
        QByteArray pcm(qsizetype(sectors) * kSector, '\0');
        // A 0 Hz track stops the loop at once and stays all zeros, and the tail of a partly filled
        // sector stays silent.
        for (int f = 0; f < t.frames && t.hz > 0; ++f) {
            // 16384 is half of the 16-bit range. Each sample is stored little-endian, with the
            // same value in both channels.
            const auto v = qint16(std::lround(16384.0 * std::sin(2.0 * M_PI * t.hz * f / 44100.0)));
            for (int ch = 0; ch < 2; ++ch) {
                pcm[qsizetype(f) * 4 + ch * 2] = char(quint16(v) & 0xFF);
                pcm[qsizetype(f) * 4 + ch * 2 + 1] = char(quint16(v) >> 8);
            }
        }
        img.data += pcm;
        sector += sectors;
    }
    img.starts.push_back(sector);
    QFile b(img.bin);
    EXPECT_TRUE(b.open(QIODevice::WriteOnly));
    EXPECT_EQ(b.write(img.data), img.data.size());
    b.close();
    QFile c(img.cue);
    EXPECT_TRUE(c.open(QIODevice::WriteOnly));
    c.write(cue.toUtf8());
    return img;
}

qsizetype firstDifferingFrame(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return i / 4;
    // Byte offsets are divided by 4 to give stereo frames. When one block is a prefix of the
    // other, the result is the frame where the shorter one ends.
    return a.size() == b.size() ? -1 : n / 4;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The audio of a canonical 44.1 kHz 16-bit stereo PCM WAV file; fails the test otherwise.
QByteArray wavPcm(const QString& path)
{
    const QByteArray w = readFile(path);
    auto u32 = [&](int at) { return quint32(uchar(w[at])) | quint32(uchar(w[at + 1])) << 8 | quint32(uchar(w[at + 2])) << 16 | quint32(uchar(w[at + 3])) << 24; };
    auto u16 = [&](int at) { return quint16(uchar(w[at]) | uchar(w[at + 1]) << 8); };
    if (w.size() < 44 || w.left(4) != "RIFF" || w.mid(8, 4) != "WAVE") {
        ADD_FAILURE() << "not a WAV file: " << path.toStdString();
        return {};
    }
    QByteArray pcm;
    bool fmtOk = false;
    // Walks the RIFF chunks: each has an 8-byte header and is padded to an even length. fmt must
    // say format 1, two channels, 44100 Hz and 16 bits. If there are several data chunks, the last
    // one wins.
    for (int at = 12; at + 8 <= w.size();) {
        const QByteArray id = w.mid(at, 4);
        const quint32 len = u32(at + 4);
        if (id == "fmt ")
            fmtOk = u16(at + 8) == 1 && u16(at + 10) == 2 && u32(at + 12) == 44100 && u16(at + 22) == 16;
        if (id == "data")
            pcm = w.mid(at + 8, len);
        at += 8 + int(len) + int(len & 1);
    }
    EXPECT_TRUE(fmtOk) << "not 44.1 kHz 16-bit stereo PCM";
    return pcm;
}

void padCuePastOneMegabyte(const QString& cuePath)
{
    QFile c(cuePath);
    ASSERT_TRUE(c.open(QIODevice::Append)) << cuePath.toStdString();
    // 1100 remarks of 1006 bytes each add 1,106,600 bytes to whatever the cue already holds.
    const QByteArray remark = "REM " + QByteArray(1000, 'x') + "\r\n";
    for (int i = 0; i < 1100; ++i)
        ASSERT_EQ(c.write(remark), remark.size());
}

QString writeBadCue(const QString& cuePath, BadCue kind)
{
    const QString dir = QFileInfo(cuePath).absolutePath();
    const QString bin = dir + "/" + QFileInfo(cuePath).completeBaseName() + ".bin";
    QByteArray text;
    QString reason;
    switch (kind) {
    case BadCue::MissingBin:
        // The bin is removed, so the cue names a file that is not there.
        QFile::remove(bin);
        text = "FILE \"" + QFileInfo(bin).fileName().toUtf8() + "\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n";
        reason = "The cue sheet " + cuePath + " names the file " + bin + ", which is not there.";
        break;
    case BadCue::TrackWithoutStart: {
        QFile b(bin);
        EXPECT_TRUE(b.open(QIODevice::WriteOnly));
        // A full second of bytes is written, so the missing INDEX line is the only fault.
        b.write(QByteArray(kSector * kSecond, '\x11'));
        text = "FILE \"" + QFileInfo(bin).fileName().toUtf8() + "\" BINARY\r\n  TRACK 01 AUDIO\r\n";
        reason = "The cue sheet " + cuePath + " lists no track that can be read.";
        break;
    }
    case BadCue::EmptyBin:
    case BadCue::BinShorterThanASector: {
        QFile b(bin);
        EXPECT_TRUE(b.open(QIODevice::WriteOnly));
        // Opening WriteOnly truncates the file, so EmptyBin leaves 0 bytes, while the short case
        // leaves 2351.
        if (kind == BadCue::BinShorterThanASector)
            b.write(QByteArray(kSector - 1, '\x11'));
        text = "FILE \"" + QFileInfo(bin).fileName().toUtf8() + "\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n";
        reason = "The cue sheet " + cuePath + " names the file " + bin +
                 (kind == BadCue::EmptyBin ? ", which is empty."
                                           : ", which is shorter than one sector of a disc (2352 bytes).");
        break;
    }
    }
    QFile::remove(cuePath);
    QFile c(cuePath);
    EXPECT_TRUE(c.open(QIODevice::WriteOnly)) << cuePath.toStdString();
    c.write(text);
    return reason;
}

} // namespace cdimage
