#pragma once
// Audio files with the faults real files have, made from clean encodes by
// patching header fields or cutting them short: WAVs with a streaming
// writer's placeholder sizes, MP3s whose Xing/Info or VBRI header counts
// more or fewer bytes or frames than there are, MP3s cut inside a frame or
// tagged as some writers tag them, WMA and Ogg files cut short; tags before
// a WAV's header and after an MP3's audio, MP3s whose frames end before their
// end or change their rate, MP3s of two frames; ID3 tags as odd writers write
// them. Each of them decodes, in ffmpeg and every common player, to the
// frames it holds.
#include <QList>
#include <QMap>
#include <QString>

namespace fixtures {

struct FaultyFile {
    QString name;
    QString path; // empty when it could not be made
    int rate = 0;
    // How far a length may lie from the frames ffmpeg decodes: a frame of
    // the codec (the stream's timestamps count whole frames), else 10 ms.
    int toleranceMs = 10;
    // How far the frames of an output may lie from ffmpeg's decode: 0 but
    // where the stream changes its rate (each decoder resamples its own way).
    int frameTolerance = 0;
    // The tag cells the file's tags hold ("title", "artist" ...; the others
    // empty), for the files made for their tags; empty: not checked.
    QMap<QString, QString> tags;
};

// Writes every shape into dir.
QList<FaultyFile> writeFaultyFiles(const QString& dir);

// ffmpeg's decode of the file, in milliseconds at its own rate; -1 when it fails.
qint64 ffmpegDecodedMs(const FaultyFile& file);

} // namespace fixtures
