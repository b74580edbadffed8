/*
 * Wraps DataBurnWorker behind 0-based drive numbers and a finer set of events. Drives are scanned
 * through datadisc::EnumerateWriters off the calling thread, and the drive queries and BurnToDrive
 * scan on their own when no list is held. Files are collected unchecked and sorted out only when
 * BurnToDrive builds the ImageLayout. BurnToDrive posts each of its own events through a queued
 * invokeMethod, so none arrives inside the call.
 */
#include "components/disc/cBurner.h"

#include <QFileInfo>
#include <QMetaObject>

#include "components/disc/DataBurnWorker.h"

cBurner::cBurner(QObject* parent) : QObject(parent), m_worker(std::make_unique<DataBurnWorker>(this)) {}

cBurner::~cBurner() = default;

bool cBurner::Available() { return datadisc::LibrariesReady(); }

int cBurner::DriveCount()
{
    // Rescans on every call, except during a burn when a list is already held.
    if (!Burning() || m_writers.empty()) {
        // Left on the way out, the scan gives no drives.
        const auto writers = std::make_shared<std::vector<datadisc::Writer>>();
        m_writers.clear();
        if (RunOffThread([writers] { *writers = datadisc::EnumerateWriters(); }))
            m_writers = std::move(*writers);
    }
    return int(m_writers.size());
}

QString cBurner::DrivePath(int drive) const
{
    if (drive < 0 || drive >= int(m_writers.size()))
        return QString();
    // The first two characters of the writer's name, such as "D:"; DriveName gives the address
    // instead.
    return m_writers[size_t(drive)].name.left(2);
}

QString cBurner::DriveName(int drive) const
{
    if (drive < 0 || drive >= int(m_writers.size()))
        return QString();
    return m_writers[size_t(drive)].address;
}

void cBurner::NewDiscImage()
{
    // The Joliet and UDF settings are not touched here, so they carry over to the next image.
    m_files.clear();
    m_volumeLabel.clear();
    m_publisher.clear();
}

qint64 cBurner::DiscCapacity(long drive)
{
    if (m_writers.empty())
        DriveCount();
    if (drive < 0 || drive >= long(m_writers.size()) || Burning())
        return 0;
    return ProbeDriveOffThread(m_writers[size_t(drive)].address).capacityBytes;
}

bool cBurner::IsDriveReady(long drive) { return CheckDrive(drive, false); }

bool cBurner::IsDiscEmpty(long drive) { return CheckDrive(drive, true); }

bool cBurner::CheckDrive(long drive, bool blank)
{
    if (m_writers.empty())
        DriveCount();
    if (drive < 0 || drive >= long(m_writers.size()) || Burning()) {
        // While a burn is running, that reason is given even for an index out of range.
        m_driveProblem = Burning() ? QStringLiteral("A burn is running.") : QStringLiteral("No writer drive.");
        return false;
    }
    return CheckDriveOffThread(m_writers[size_t(drive)].address, blank, &m_driveProblem);
}

// No checks are made here: BurnToDrive drops unreadable files and repeated names.
void cBurner::AddDiscFile(const QString& path) { m_files << path; }

void cBurner::BurnToDrive(long drive)
{
    // Every event is queued, in the order posted, behind the worker's.
    auto later = [this](std::function<void()> f) { QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection); };
    if (Burning()) {
        later([this] { emit BurnerMessage(QString::number(datadisc::ErrBusy), QStringLiteral("A burn is already running.")); });
        return;
    }
    if (m_writers.empty())
        DriveCount();
    if (drive < 0 || drive >= long(m_writers.size())) {
        later([this] { emit BurnerMessage(QString::number(datadisc::ErrNoWriter), QStringLiteral("No writer drive.")); });
        return;
    }

    // The layout as it will be written: readable files, each name once.
    QStringList files, own;
    // The first file of each name is kept: ["a/x.wav", "b/x.wav", "c/y.wav"] keeps a/x.wav and
    // c/y.wav.
    for (const QString& f : m_files) {
        const QFileInfo fi(f);
        if (!fi.isFile() || !fi.isReadable() || own.contains(fi.fileName()))
            continue;
        files << fi.absoluteFilePath();
        own << fi.fileName();
    }
    // Cleared once the layout is taken, even when it turns out empty; a refusal above leaves the
    // list in place for the next try.
    m_files.clear();
    // With Joliet or UDF on, DiscNames may give files other names; otherwise each file keeps its
    // own name.
    const QStringList names = (m_joliet || m_udf) ? datadisc::DiscNames(files) : own;
    // BurnerInitializing, one BurnerAdding per file and BurnerFileCount are posted even for an
    // empty list, so they reach the caller before the ErrNoFiles message.
    later([this, files, names] {
        emit BurnerInitializing();
        for (int i = 0; i < files.size(); ++i) {
            emit BurnerAdding(files.at(i));
            if (names.at(i) != QFileInfo(files.at(i)).fileName())
                emit FileRenamed(files.at(i), names.at(i));
        }
        emit BurnerFileCount(long(files.size()), 0);
    });
    if (files.isEmpty()) {
        later([this] { emit BurnerMessage(QString::number(datadisc::ErrNoFiles), QStringLiteral("Nothing to burn.")); });
        return;
    }

    datadisc::ImageLayout layout;
    layout.files = files;
    layout.volumeLabel = m_volumeLabel;
    layout.names = names;
    layout.joliet = m_joliet;
    layout.udf = m_udf;
    layout.publisherId = m_publisher;
    const QString adr = m_writers[size_t(drive)].address;
    m_worker->Start(
            adr, layout, 0, [this] { emit StartBurning(); }, [this](int p) { emit BurnerProgress(p); },
            [this] { emit BurnerFinalization(); },
            [this](const datadisc::BurnResult& r) {
                // Success sends three events in this order, a cancel sends only BurnerCanceled,
                // and any other failure sends BurnerMessage with the code as text.
                if (r.code == datadisc::Ok) {
                    emit BurnerCompleted();
                    emit BurnerDoneBurn();
                    emit BurnerEnd();
                } else if (r.code == datadisc::ErrCancelled) {
                    emit BurnerCanceled();
                } else {
                    emit BurnerMessage(QString::number(r.code), r.text);
                }
            });
}

bool cBurner::Burning() const { return m_worker->Running(); }

void cBurner::CancelBurn() { m_worker->Cancel(); }

void cBurner::ReleaseComponent()
{
    // The volume label and publisher stay; only the files are forgotten.
    m_worker->Stop();
    m_files.clear();
}
