#pragma once
// Generated audio CD images (cue/bin) for the tests that need a disc in a
// drive, and a reader of the PCM in a ripped WAV file.
#include <QByteArray>
#include <QString>
#include <vector>

namespace cdimage {

constexpr int kSector = 2352;
constexpr int kSecond = 75; // sectors

struct TrackSpec {
    int sectors;
    bool audio = true;
    int pregap = 0; // sectors of INDEX 00 before this track's INDEX 01
};

// A cue/bin pair whose bin holds pseudo-random samples, so that a wrong
// offset or byte order cannot go unnoticed.
struct Image {
    QString cue, bin;
    QByteArray data;         // the whole bin
    std::vector<int> starts; // INDEX 01 of each track, then the end of the bin
    QByteArray sectors(int first, int count) const { return data.mid(qsizetype(first) * kSector, qsizetype(count) * kSector); }
    // What a rip of track n must give: from its INDEX 01 to the next track's start.
    QByteArray track(int n) const { return sectors(starts[n - 1], starts[n] - starts[n - 1]); }
};

// Moves the image `from` over `onto` (bin, then cue), as another disc put
// in the drive; false when a file would not move. Safe on any thread, so a
// rip's hook may swap the disc it reads.
bool moveImageOver(const Image& from, const Image& onto);

// "MM:SS:FF" of a sector number.
QString msf(int sector);

// Writes <dir>/<base>.cue and its bin (<base>.bin unless binName is given).
Image writeImage(const QString& dir, const QString& base, const std::vector<TrackSpec>& tracks, quint32 seed,
                 const QString& binName = {});

// A track of steady audio: a sine of hz at half scale (0 Hz: silence) for
// `frames` stereo frames, padded with silence to a whole sector. Periodic
// audio is what overlap matching can slip on.
struct ToneSpec {
    double hz;
    int frames;
};
// Steady tones and silences of lengths that end inside a sector, each tone
// next to another track: where overlap matching was seen to slip, long tones.
// No track is shorter than the 4 seconds a written disc gives a track.
std::vector<ToneSpec> steadyToneDisc();
Image writeToneImage(const QString& dir, const QString& base, const std::vector<ToneSpec>& tracks);

// The first stereo frame where two PCM blocks differ (or where one ends), -1 when equal.
qsizetype firstDifferingFrame(const QByteArray& a, const QByteArray& b);

QByteArray readFile(const QString& path);

// Pads a cue sheet with remarks past 1 MB, the size no cue sheet is read at.
void padCuePastOneMegabyte(const QString& cuePath);

// Cue sheets that are there but cannot be taken as a disc: one naming a bin
// that is not there, one whose track has no start, and one track over a bin
// of 0 bytes or of less than one sector.
enum class BadCue { MissingBin, TrackWithoutStart, EmptyBin, BinShorterThanASector };
// Writes the cue sheet (replacing any file there) and returns the reason the
// drives give for refusing it.
QString writeBadCue(const QString& cuePath, BadCue kind);

// The audio of a canonical 44.1 kHz 16-bit stereo PCM WAV file; fails the test otherwise.
QByteArray wavPcm(const QString& path);

} // namespace cdimage
