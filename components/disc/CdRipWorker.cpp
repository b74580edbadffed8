#include "components/disc/CdRipWorker.h"

#include <QFileInfo>

#include <cdio/cdio.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace cdrip {

namespace {

constexpr int kFramesPerSector = CDIO_CD_FRAMESIZE_RAW / 4; // 2352 bytes: 588 stereo frames of 16 bits
constexpr int kCdRate = 44100;
constexpr int kCdChannels = 2;
constexpr int kSectorsPerSecond = CDIO_CD_FRAMES_PER_SEC;
constexpr int kReadRetries = 20;
constexpr int kChunkSectors = 27;  // one plain read: about a third of a second
constexpr int kVerifyReads = 3;    // plain reads a paranoia sector may be checked against

std::atomic<bool> g_imagesAsDrives{false};

std::mutex g_testHooksMutex;
ParanoiaStandIn g_paranoiaStandIn;
ParanoiaWatch g_paranoiaWatch;

namespace Err = kvdisc;

Result fail(int code, const QString& text)
{
    Result r;
    r.outcome = Result::Error;
    r.code = code;
    r.text = text;
    return r;
}

bool readsAsDrive(const cddrives::Device& device)
{
    return device.kind == cddrives::Device::Drive || g_imagesAsDrives.load();
}

// Paranoia's callback has no user pointer; each worker thread counts its own.
thread_local int t_skips = 0;
thread_local ParanoiaWatch t_watch;
void paranoiaCallback(long, paranoia_cb_mode_t mode)
{
    if (mode == PARANOIA_CB_SKIP)
        ++t_skips;
    if (t_watch)
        t_watch(int(mode));
}

bool sameFile(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// The sectors as the disc holds them, no correction.
bool readDirect(CdIo_t* cdio, int sector, int count, int16_t* out)
{
    return cdio_read_audio_sectors(cdio, out, sector, uint32_t(count)) == DRIVER_OP_SUCCESS;
}

// Where a rip's sectors come from, read in order from the first on.
class SectorSource {
public:
    enum Read { Ok, Unreadable, Inexact };
    virtual ~SectorSource() = default;
    // The most sectors one read hands over.
    virtual int chunk() const = 0;
    // Reads count sectors (at most chunk()) from sector on into out, as
    // 16-bit little-endian stereo.
    virtual Read read(int sector, int count, int16_t* out) = 0;
};

// An image holds the disc's samples as they are: no drive jitter to
// correct, and overlap matching would only risk slipping on periodic audio.
class ImageSectors final : public SectorSource {
public:
    explicit ImageSectors(CdIo_t* cdio) : m_cdio(cdio) {}
    int chunk() const override { return kChunkSectors; }
    Read read(int sector, int count, int16_t* out) override
    {
        return readDirect(m_cdio, sector, count, out) ? Ok : Unreadable;
    }

private:
    CdIo_t* m_cdio;
};

// libcdio-paranoia over a drive's disc.
class CdParanoia final : public ParanoiaReads {
public:
    // Null when the disc cannot be read as audio.
    static std::unique_ptr<CdParanoia> open(CdIo_t* cdio, int first)
    {
        cdrom_drive_t* drive = cdio_cddap_identify_cdio(cdio, CDDA_MESSAGE_FORGETIT, nullptr);
        if (!drive)
            return nullptr;
        // Drives deliver CD audio little-endian; paranoia would otherwise guess the
        // byte order from the samples, which a quiet or synthetic track can fool.
        drive->bigendianp = 0;
        if (cdio_cddap_open(drive) != 0) {
            cdio_cddap_close_no_free_cdio(drive);
            return nullptr;
        }
        std::unique_ptr<CdParanoia> paranoia(new CdParanoia(drive));
        {
            const std::lock_guard<std::mutex> lock(g_testHooksMutex);
            t_watch = g_paranoiaWatch;
        }
        cdio_paranoia_modeset(paranoia->m_par, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
        cdio_paranoia_seek(paranoia->m_par, first, SEEK_SET);
        return paranoia;
    }
    ~CdParanoia() override
    {
        cdio_paranoia_free(m_par);
        cdio_cddap_close_no_free_cdio(m_drive);
    }
    const int16_t* next(bool* skipped) override
    {
        const int before = t_skips;
        const int16_t* samples = cdio_paranoia_read_limited(m_par, paranoiaCallback, kReadRetries);
        *skipped = t_skips != before;
        return samples;
    }

private:
    explicit CdParanoia(cdrom_drive_t* drive) : m_drive(drive), m_par(cdio_paranoia_init(drive)) {}
    cdrom_drive_t* m_drive;
    cdrom_paranoia_t* m_par;
};

// A drive, through paranoia, a sector at a time. Overlap matching can slip
// by whole periods of a steady tone and hand over samples of other sectors,
// even of the next track: a sector is taken only once a plain read of that
// very sector agrees. Nor is a sector paranoia gave only by skipping what it
// could not read alike twice, even where a plain read agrees with it.
class DriveSectors final : public SectorSource {
public:
    // Null when the disc cannot be read as audio.
    static std::unique_ptr<DriveSectors> open(CdIo_t* cdio, int first)
    {
        ParanoiaStandIn standIn;
        {
            const std::lock_guard<std::mutex> lock(g_testHooksMutex);
            standIn = g_paranoiaStandIn;
        }
        std::unique_ptr<ParanoiaReads> paranoia = standIn ? standIn(first) : CdParanoia::open(cdio, first);
        if (!paranoia)
            return nullptr;
        return std::unique_ptr<DriveSectors>(new DriveSectors(cdio, std::move(paranoia)));
    }
    int chunk() const override { return 1; }
    Read read(int sector, int, int16_t* out) override
    {
        bool skipped = false;
        const int16_t* samples = m_paranoia->next(&skipped);
        if (!samples || skipped)
            return Unreadable;
        bool agrees = false;
        for (int i = 0; i < kVerifyReads && !agrees; ++i)
            agrees = readDirect(m_cdio, sector, 1, m_direct.data())
                     && std::memcmp(m_direct.data(), samples, CDIO_CD_FRAMESIZE_RAW) == 0;
        if (!agrees)
            return Inexact;
        std::memcpy(out, samples, CDIO_CD_FRAMESIZE_RAW);
        return Ok;
    }

private:
    DriveSectors(CdIo_t* cdio, std::unique_ptr<ParanoiaReads> paranoia)
        : m_cdio(cdio), m_paranoia(std::move(paranoia)), m_direct(size_t(kFramesPerSector) * kCdChannels)
    {
    }
    CdIo_t* m_cdio;
    std::unique_ptr<ParanoiaReads> m_paranoia;
    std::vector<int16_t> m_direct;
};

std::unique_ptr<SectorSource> openSectors(const cddrives::Device& device, CdIo_t* cdio, int first)
{
    if (!readsAsDrive(device))
        return std::make_unique<ImageSectors>(cdio);
    return DriveSectors::open(cdio, first);
}

bool sameTracks(const std::vector<cddrives::Track>& a, const std::vector<cddrives::Track>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].firstSector != b[i].firstSector || a[i].lastSector != b[i].lastSector || a[i].audio != b[i].audio)
            return false;
    return true;
}

Result discChanged(const Request& rq)
{
    return fail(Err::ErrDiscChanged, QStringLiteral("The disc in %1 is not the one its tracks were listed from.")
                                         .arg(rq.device.name.left(2)));
}

} // namespace

bool setImagesReadAsDrives(bool on)
{
    return g_imagesAsDrives.exchange(on);
}

ParanoiaStandIn setParanoiaStandIn(ParanoiaStandIn standIn)
{
    const std::lock_guard<std::mutex> lock(g_testHooksMutex);
    std::swap(standIn, g_paranoiaStandIn);
    return standIn;
}

ParanoiaWatch setParanoiaWatch(ParanoiaWatch watch)
{
    const std::lock_guard<std::mutex> lock(g_testHooksMutex);
    std::swap(watch, g_paranoiaWatch);
    return watch;
}

QString discSignature(const cddrives::Device& device)
{
    return readsAsDrive(device) ? QStringLiteral("drive") : cddrives::imageSignature(device.source);
}

Result run(const Request& rq, const std::atomic<bool>& abort, const std::function<void(int)>& progress)
{
    if (!rq.deviceValid)
        return fail(Err::ErrNoDevice, QStringLiteral("There is no CD device with this number."));

    // Taken before the disc is opened: a change from here on shows.
    const QString signature = discSignature(rq.device);
    QString why;
    auto opened = cddrives::OpenedDisc::open(rq.device, &why);
    if (!opened)
        return fail(Err::ErrNoDisc, why);
    const cddrives::Disc& disc = opened->disc();
    if (rq.checkDisc && (signature != rq.expectedSignature || !sameTracks(disc.tracks, rq.expectedTracks)))
        return discChanged(rq);
    if (rq.track < 1 || rq.track > int(disc.tracks.size()))
        return fail(Err::ErrNoTrack, QStringLiteral("The disc has no track %1.").arg(rq.track));
    const cddrives::Track& track = disc.tracks[rq.track - 1];
    if (!track.audio)
        return fail(Err::ErrNoTrack, QStringLiteral("Track %1 is a data track.").arg(rq.track));

    int first = track.firstSector;
    int last = track.lastSector;
    if (rq.hasRange) {
        if (rq.rangeStart < 0 || rq.rangeLength == 0 || rq.rangeLength < -1
            || qint64(rq.rangeStart) * kSectorsPerSecond > last - first)
            return fail(Err::ErrBadRange, QStringLiteral("The range lies outside track %1.").arg(rq.track));
        first += rq.rangeStart * kSectorsPerSecond;
        if (rq.rangeLength > 0)
            last = int(qMin<qint64>(last, first + qint64(rq.rangeLength) * kSectorsPerSecond - 1));
    }

    const QString target = rq.outputFile;
    for (const QString& src : opened->sourceFiles())
        if (sameFile(src, target))
            return fail(Err::ErrOwnInput, QStringLiteral("The output '%1' is the disc image being read.").arg(target));

    auto sectors = openSectors(rq.device, opened->cdio(), first);
    if (!sectors)
        return fail(Err::ErrRead, QStringLiteral("The disc cannot be read as audio."));

    auto output = std::make_shared<kvaudio::AudioEncoder>();
    if (!output->open(target, rq.settings, kCdRate, kCdChannels))
        return fail(output->errorCode(), output->errorText());

    const qint64 total = qint64(last) - first + 1;
    int lastPercent = -1;
    std::vector<int16_t> buf(size_t(sectors->chunk()) * kFramesPerSector * kCdChannels);
    for (int s = first; s <= last;) {
        if (abort.load()) {
            Result r;
            r.outcome = Result::Aborted;
            return r;
        }
        const int n = qMin(sectors->chunk(), last - s + 1);
        const SectorSource::Read read = sectors->read(s, n, buf.data());
        if (read != SectorSource::Ok) {
            const int at = s - track.firstSector;
            const QString text = read == SectorSource::Inexact ? QStringLiteral("Track %1 could not be read exactly at %2:%3.")
                                                               : QStringLiteral("Read error in track %1 at %2:%3.");
            return fail(Err::ErrRead, text.arg(rq.track)
                                          .arg(at / kSectorsPerSecond / 60, 2, 10, QChar('0'))
                                          .arg(at / kSectorsPerSecond % 60, 2, 10, QChar('0')));
        }
        if (!output->writeS16(buf.data(), n * kFramesPerSector))
            return fail(output->errorCode(), output->errorText());
        s += n;
        const int percent = int((qint64(s) - first) * 100 / total);
        if (percent > lastPercent && percent > 0) {
            lastPercent = percent;
            progress(percent);
        }
    }
    if (!output->finish())
        return fail(output->errorCode(), output->errorText());

    // An image replaced while its track was read may have mixed two discs.
    if (rq.checkDisc && discSignature(rq.device) != signature)
        return discChanged(rq);

    Result r;
    r.outcome = Result::Done;
    r.output = std::move(output);
    return r;
}

} // namespace cdrip
