/*
 * Burns a list of audio files either to a real drive, through the drive:: calls, or to an image
 * writer that produces a cue/bin pair. For an image, decodeToCdPcm turns each file into 44.1 kHz
 * stereo 16-bit PCM. The PCM is appended to the bin and padded to whole sectors, at least
 * kMinTrackSectors, and each track's start sector is kept for the cue. enumerateWriters names
 * drives from D: upward and images from W: downward, stopping before the two meet. burn first
 * shows the request to any installed watch, then dispatches on the writer's kind.
 */
#include "components/disc/CdWriters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <cstdint>

#include "components/audio/AudioSource.h"
#include "components/disc/DiscJobErrors.h"

namespace cdwrite {

namespace {

constexpr int kBlockFrames = 4096;
// Image writers report the speeds of a common writer.
const std::vector<int> kImageSpeeds = {1764, 3528, 7056};

// Minutes, seconds and the sector within the second; with 75 sectors a second, sector 4650 gives
// "01:02:00".
QString msf(qint64 sector)
{
    return QStringLiteral("%1:%2:%3")
        .arg(sector / (60 * kSectorsPerSecond), 2, 10, QLatin1Char('0'))
        .arg(sector / kSectorsPerSecond % 60, 2, 10, QLatin1Char('0'))
        .arg(sector % kSectorsPerSecond, 2, 10, QLatin1Char('0'));
}

inline int16_t toS16(float x)
{
    // The conversion FFmpeg's resampler makes, so a decode here and one by
    // the ffmpeg tool agree sample for sample.
    const long v = std::lrintf(x * 32768.0f);
    // A full-scale 1.0f scales to 32768, which is clamped to 32767; -1.0f gives -32768 exactly.
    return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

qint64 paddedSectors(qint64 bytes)
{
    // Rounds up to whole sectors, so a partial last sector still takes a whole one; an empty or
    // very short track still gets the minimum length.
    const qint64 sectors = (bytes + kSectorBytes - 1) / kSectorBytes;
    return std::max(sectors, kMinTrackSectors);
}

Outcome fail(int code, const QString& text)
{
    return {Outcome::Error, code, text};
}

// An image writer: the bin is written beside the target under a temporary
// name, the cue after it, and both are committed only when every track is in.
Outcome burnImage(const Request& rq, const std::atomic<bool>& abort, const std::function<void(const Event&)>& post)
{
    const QString cuePath = rq.writer.source;
    const QString binPath = imageBinPath(cuePath);
    // Either file already being there makes the image a used disc, so nothing is overwritten.
    if (QFileInfo::exists(cuePath) || QFileInfo::exists(binPath))
        return fail(kvdisc::ErrNotBlank, QStringLiteral("The disc is not blank."));

    QSaveFile bin(binPath);
    // Without the direct-write fallback, the bin only ever appears under its final name through
    // commit(), never half-written.
    bin.setDirectWriteFallback(false);
    if (!bin.open(QIODevice::WriteOnly))
        return fail(kvdisc::ErrWrite, QStringLiteral("Cannot write the disc image '%1': %2").arg(binPath, bin.errorString()));

    std::vector<qint64> starts;
    qint64 written = 0; // sectors
    const int count = int(rq.files.size());
    QString why;
    // One second of zeroed sectors, written in pieces to pad each track to its sector count.
    static const QByteArray silence(kSectorBytes * kSectorsPerSecond, '\0');
    for (int t = 1; t <= count; ++t) {
        post({Event::WritingTrack});
        starts.push_back(written);
        qint64 trackBytes = 0;
        bool tooBig = false;
        const qint64 bytes = decodeToCdPcm(
            rq.files[t - 1],
            [&](const char* data, qint64 n) {
                // Counts the earlier tracks' padded sectors, this track's bytes so far and the new
                // block. Returning false stops the decode, and tooBig tells a full disc apart from
                // a failed write.
                if ((written * kSectorBytes + trackBytes + n) > rq.capacitySectors * kSectorBytes) {
                    tooBig = true;
                    return false;
                }
                if (bin.write(data, n) != n)
                    return false;
                trackBytes += n;
                return true;
            },
            [&](int percent) { post({Event::TrackProgress, percent, t}); }, abort, &why);
        // An abort makes the decode return its partial byte count rather than -1, so it is tested
        // first.
        if (abort)
            return Outcome{Outcome::Aborted, 0, QString()};
        if (tooBig)
            return fail(kvdisc::ErrTooBig, kvdisc::TooBigText());
        if (bytes < 0)
            return fail(kvdisc::ErrDecode, why);
        if (bin.error() != QFileDevice::NoError)
            return fail(kvdisc::ErrWrite, QStringLiteral("Cannot write the disc image '%1': %2").arg(binPath, bin.errorString()));
        qint64 pad = paddedSectors(trackBytes) * kSectorBytes - trackBytes;
        // Padding can push a track that fit as raw bytes past the capacity, so the padded size is
        // checked again.
        if (written + paddedSectors(trackBytes) > rq.capacitySectors)
            return fail(kvdisc::ErrTooBig, kvdisc::TooBigText());
        while (pad > 0) {
            const qint64 n = std::min<qint64>(pad, silence.size());
            if (bin.write(silence.constData(), n) != n)
                return fail(kvdisc::ErrWrite, QStringLiteral("Cannot write the disc image '%1': %2").arg(binPath, bin.errorString()));
            pad -= n;
        }
        // Advancing by padded sectors keeps every following track start on a sector boundary.
        written += paddedSectors(trackBytes);
        post({Event::TrackProgress, 100, t});
        post({Event::ClosingTrack, 0, t});
    }

    post({Event::ClosingSession});
    // One FILE line for the bin, then each track with INDEX 01 at its start, with CRLF line ends.
    QByteArray cue = "FILE \"" + QFileInfo(binPath).fileName().toUtf8() + "\" BINARY\r\n";
    for (int t = 1; t <= count; ++t) {
        cue += QStringLiteral("  TRACK %1 AUDIO\r\n").arg(t, 2, 10, QLatin1Char('0')).toLatin1();
        cue += "    INDEX 01 " + msf(starts[size_t(t - 1)]).toLatin1() + "\r\n";
    }
    QSaveFile cueFile(cuePath);
    cueFile.setDirectWriteFallback(false);
    // Returning here drops both save files uncommitted, so an aborted burn leaves neither file
    // behind.
    if (abort)
        return Outcome{Outcome::Aborted, 0, QString()};
    if (!cueFile.open(QIODevice::WriteOnly) || cueFile.write(cue) != cue.size())
        return fail(kvdisc::ErrWrite, QStringLiteral("Cannot write the disc image '%1': %2").arg(cuePath, cueFile.errorString()));
    // The bin is committed first, so a failing cue commit only has to delete the bin.
    if (!bin.commit())
        return fail(kvdisc::ErrWrite, QStringLiteral("Cannot write the disc image '%1': %2").arg(binPath, bin.errorString()));
    if (!cueFile.commit()) {
        // Half a pair would read as a used disc that holds nothing.
        QFile::remove(binPath);
        return fail(kvdisc::ErrWrite, QStringLiteral("Cannot write the disc image '%1': %2").arg(cuePath, cueFile.errorString()));
    }
    post({Event::CurrentProgress, 100, 0});
    return Outcome{Outcome::Done, 0, QString()};
}

} // namespace

QString imageBinPath(const QString& cuePath)
{
    const QFileInfo fi(cuePath);
    // completeBaseName keeps inner dots: "/x/a.b.cue" gives "/x/a.b.bin".
    return fi.absoluteDir().filePath(fi.completeBaseName() + QStringLiteral(".bin"));
}

std::vector<Writer> enumerateWriters()
{
    // Scanned once per process; a drive attached later is not listed.
    static const std::vector<drive::Found> drives = drive::scan();
    std::vector<Writer> out;
    char letter = 'D';
    for (const drive::Found& d : drives) {
        // Drives take D: to V: at most, leaving W: onward for images.
        if (letter > 'V')
            break;
        out.push_back({Writer::Drive, QStringLiteral("%1: %2").arg(QChar(letter)).arg(d.title), d.address});
        ++letter;
    }
    const char lastDriveLetter = char(letter - 1);
    char imageLetter = 'W';
    for (const QString& path : qEnvironmentVariable("KELVANE_CD_WRITERS").split(':', Qt::SkipEmptyParts)) {
        // Images count down from W: and stop at the last drive letter: with drives D: to F:,
        // images can use W: down to G:.
        if (imageLetter <= lastDriveLetter)
            break;
        const QString abs = QFileInfo(path.trimmed()).absoluteFilePath();
        out.push_back({Writer::Image, QStringLiteral("%1: %2").arg(QChar(imageLetter)).arg(QFileInfo(abs).fileName()),
                       abs});
        --imageLetter;
    }
    return out;
}

DiscStatus inspect(const Writer& writer)
{
    if (writer.kind == Writer::Drive)
        return drive::inspect(writer.source);
    DiscStatus s;
    s.speeds = kImageSpeeds;
    const QFileInfo folder(QFileInfo(writer.source).absolutePath());
    // A folder that cannot take the files is reported like an empty drive.
    if (!folder.isDir() || !folder.isWritable()) {
        s.state = QStringLiteral("No disc in the drive.");
        return s;
    }
    if (QFileInfo::exists(writer.source) || QFileInfo::exists(imageBinPath(writer.source))) {
        s.state = QStringLiteral("The disc is not blank.");
        return s;
    }
    // A blank image offers 80 minutes' worth of sectors.
    s.sectors = 80LL * 60 * kSectorsPerSecond;
    return s;
}

void eject(const Writer& writer)
{
    if (writer.kind == Writer::Drive)
        drive::eject(writer.source);
}

void closeTray(const Writer& writer)
{
    if (writer.kind == Writer::Drive)
        drive::closeTray(writer.source);
}

qint64 decodeToCdPcm(const QString& path, const std::function<bool(const char*, qint64)>& sink,
                     const std::function<void(int)>& progress, const std::atomic<bool>& abort, QString* why)
{
    kvaudio::AudioSource src;
    if (src.open(path, why) != kvaudio::SourceOk)
        return -1;
    src.setOutputFormat(44100, 2);
    // At least one frame, so the percent division never divides by zero; an unknown duration just
    // makes the percent run to 99 at once.
    const qint64 expected = qMax<qint64>(1, src.info().durationMs * 44100 / 1000);
    std::vector<float> in(size_t(kBlockFrames) * 2);
    std::vector<int16_t> out(size_t(kBlockFrames) * 2);
    qint64 frames = 0;
    int lastPercent = -1;
    while (!abort) {
        const int n = src.read(in.data(), kBlockFrames, why);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        for (int i = 0; i < n * 2; ++i)
            out[size_t(i)] = toS16(in[size_t(i)]);
        // Each frame is 4 bytes: two channels of 16 bits.
        if (!sink(reinterpret_cast<const char*>(out.data()), qint64(n) * 4)) {
            // Keeps a reason the sink may have written; only an empty one is replaced.
            if (why && why->isEmpty())
                *why = QStringLiteral("The audio could not be written.");
            return -1;
        }
        frames += n;
        // Capped at 99; the caller posts 100 once the track is padded and done.
        const int percent = int(std::min<qint64>(99, frames * 100 / expected));
        if (percent != lastPercent) {
            lastPercent = percent;
            progress(percent);
        }
    }
    // On abort this returns the bytes decoded so far, not -1, so callers must test abort
    // themselves.
    return frames * 4;
}

bool probeItem(const QString& path, qint64* estimatedSectors)
{
    kvaudio::AudioSource src;
    if (src.open(path) != kvaudio::SourceOk)
        return false;
    src.setOutputFormat(44100, 2);
    // One block must decode: a file whose header reads well but whose audio
    // does not is refused here, not halfway through the burn.
    std::vector<float> block(size_t(kBlockFrames) * 2);
    QString why;
    if (src.read(block.data(), kBlockFrames, &why) <= 0)
        return false;
    *estimatedSectors = paddedSectors(src.info().durationMs * 44100 / 1000 * 4);
    return true;
}

namespace {
RequestWatch& requestWatch()
{
    static RequestWatch w;
    return w;
}
} // namespace

RequestWatch setRequestWatch(RequestWatch watch)
{
    RequestWatch old = std::move(requestWatch());
    requestWatch() = std::move(watch);
    return old;
}

Outcome burn(const Request& request, const std::atomic<bool>& abort, const std::function<void(const Event&)>& post)
{
    // The watch sees every request, drive or image, before any work starts.
    if (requestWatch())
        requestWatch()(request);
    if (request.writer.kind == Writer::Drive)
        return drive::burn(request, abort, post);
    return burnImage(request, abort, post);
}

} // namespace cdwrite
