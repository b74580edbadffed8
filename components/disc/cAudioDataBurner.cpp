/*
 * Runs a data CD burn for a window. Writer drives are found through datadisc::EnumerateWriters and
 * then named by the first letter of their name, which addressOf maps to the address that the
 * datadisc calls and drive queues take. Queries that touch a drive run off the calling thread, and
 * they answer nothing while DataBurnWorker reports a burn as running. BurnToDrive turns the
 * collected files and labels into an ImageLayout, hands it to the worker and maps its result onto
 * BurnFinished or BurnStopped. Every refusal is posted on a zero-delay timer, so it arrives queued
 * and never inside the call.
 */
#include "components/disc/cAudioDataBurner.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "components/disc/DataBurnWorker.h"

namespace {

// The name a file gets on the disc; two files of one name cannot both be there.
bool SameDiscName(const QStringList& files, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // Compares by file name alone and case-sensitively: "a/x.wav" and "b/x.wav" clash, but "x.wav"
    // and "X.wav" do not.
    for (const QString& f : files)
        if (QFileInfo(f).fileName() == name)
            return true;
    return false;
}

} // namespace

cAudioDataBurner::cAudioDataBurner(QObject* parent)
    : QObject(parent), m_worker(std::make_unique<DataBurnWorker>(this))
{
}

cAudioDataBurner::~cAudioDataBurner() = default;

void cAudioDataBurner::refreshWriters()
{
    // During a burn the list already read is kept, so DriveCount does not rescan drives the worker
    // is using; at any other time each call scans afresh.
    if (Burning() && m_writersRead)
        return;
    // The first call scans the machine's drives, which may take a while.
    // Left on the way out, the scan gives no drives.
    const auto writers = std::make_shared<std::vector<datadisc::Writer>>();
    // The vector is shared with the lambda, so the scan writes into storage it holds itself.
    // m_writers is cleared first, so when RunOffThread answers false the list is empty rather than
    // stale.
    m_writers.clear();
    if (RunOffThread([writers] { *writers = datadisc::EnumerateWriters(); }))
        m_writers = std::move(*writers);
    // Set even after a failed scan, so the other queries do not scan again; only DriveCount does.
    m_writersRead = true;
}

int cAudioDataBurner::DriveCount()
{
    refreshWriters();
    return int(m_writers.size());
}

QString cAudioDataBurner::DriveName(int drive) const
{
    // 1-based: drive 1 is m_writers[0], and 0 or an index past the end gives an empty name.
    if (drive < 1 || drive > int(m_writers.size()))
        return QString();
    return m_writers[size_t(drive - 1)].name;
}

QString cAudioDataBurner::addressOf(const QString& driveLetter) const
{
    if (driveLetter.isEmpty())
        return QString();
    // Only the first character counts, case-insensitively: "e", "E:" and "e:\" all find a writer
    // whose name starts with E, and the first such writer wins.
    for (const auto& w : m_writers)
        if (w.name.at(0).toUpper() == driveLetter.at(0).toUpper())
            return w.address;
    return QString();
}

int cAudioDataBurner::SpeedCount(const QString& driveLetter)
{
    if (!m_writersRead)
        refreshWriters();
    // Cleared first, so after a refused or failed call SpeedKBs answers 0 for every index.
    m_speeds.clear();
    const QString adr = addressOf(driveLetter);
    if (adr.isEmpty() || Burning())
        return 0;
    m_speeds = ProbeDriveOffThread(adr).writeSpeedsKBs;
    return int(m_speeds.size());
}

void cAudioDataBurner::LookAtDrive(const QString& driveLetter)
{
    if (!m_writersRead)
        refreshWriters();
    const QString adr = addressOf(driveLetter);
    if (adr.isEmpty() || Burning()) {
        // A refusal is posted on a zero-delay timer, so DriveLooked never arrives inside this
        // call, and its speed list is empty. For "f" with no such writer the reason is "No writer
        // drive f:", with the letter's case kept.
        const QString why = adr.isEmpty() ? "No writer drive " + driveLetter.left(1) + ":"
                                          : QStringLiteral("A burn is running.");
        QTimer::singleShot(0, this, [this, driveLetter, why] { emit DriveLooked(driveLetter, {}, why); });
        return;
    }
    ProbeDriveLater(adr, this, [this, driveLetter](const datadisc::DriveState& st) {
        emit DriveLooked(driveLetter, QList<int>(st.writeSpeedsKBs.begin(), st.writeSpeedsKBs.end()), st.why);
    });
}

int cAudioDataBurner::SpeedKBs(int speed) const
{
    if (speed < 1 || speed > int(m_speeds.size()))
        return 0;
    return m_speeds[size_t(speed - 1)];
}

bool cAudioDataBurner::IsDriveReady(const QString& driveLetter) { return CheckDrive(driveLetter, false); }

bool cAudioDataBurner::IsDiscEmpty(const QString& driveLetter) { return CheckDrive(driveLetter, true); }

bool cAudioDataBurner::CheckDrive(const QString& driveLetter, bool blank)
{
    if (!m_writersRead)
        refreshWriters();
    const QString adr = addressOf(driveLetter);
    if (adr.isEmpty() || Burning()) {
        // The reason is stored here because CheckDriveOffThread, which otherwise fills
        // m_driveProblem, is not reached.
        m_driveProblem = adr.isEmpty() ? "No writer drive " + driveLetter.left(1) + ":"
                                       : QStringLiteral("A burn is running.");
        return false;
    }
    return CheckDriveOffThread(adr, blank, &m_driveProblem);
}

qint64 cAudioDataBurner::DiscCapacity(const QString& driveLetter)
{
    if (!m_writersRead)
        refreshWriters();
    const QString adr = addressOf(driveLetter);
    if (adr.isEmpty() || Burning())
        return 0;
    return ProbeDriveOffThread(adr).capacityBytes;
}

void cAudioDataBurner::ClearStaleImages()
{
    if (!m_writersRead)
        refreshWriters();
    // A writer's file may lie on a share that stopped answering: its
    // clean-up holds that writer's thread alone.
    for (const auto& w : m_writers)
        if (w.pseudo)
            drivework::Queue(w.address, [address = w.address] { datadisc::ClearStaleImage(address); });
    // The UDF images are cleared on the queue keyed by the temporary folder, so later work queued
    // there runs after this clean-up.
    drivework::Queue(QDir::tempPath(), [] { datadisc::ClearStaleUdfImages(); });
}

bool cAudioDataBurner::AddDiscFile(const QString& path)
{
    const QFileInfo fi(path);
    // Stores the absolute path, so the same file added twice, or under two relative paths, is
    // refused by SameDiscName.
    if (path.isEmpty() || !fi.isFile() || !fi.isReadable() || SameDiscName(m_files, path))
        return false;
    m_files << fi.absoluteFilePath();
    return true;
}

void cAudioDataBurner::BurnToDrive(const QString& driveLetter, long speed)
{
    if (!m_writersRead)
        refreshWriters();
    const QString adr = addressOf(driveLetter);
    auto stopLater = [this](long code, const QString& text) {
        QTimer::singleShot(0, this, [this, code, text] { emit BurnStopped(code, text); });
    };
    // A running burn is checked before the drive letter, so a busy component answers ErrBusy
    // whatever letter it is given.
    if (Burning()) {
        stopLater(datadisc::ErrBusy, QStringLiteral("A burn is already running."));
        return;
    }
    if (adr.isEmpty()) {
        stopLater(datadisc::ErrNoWriter, "No writer drive " + driveLetter.left(1) + ":");
        return;
    }
    datadisc::ImageLayout layout;
    layout.files = m_files;
    layout.volumeLabel = m_volumeLabel;
    layout.joliet = true;
    layout.applicationId = m_identity1;
    layout.preparerId = m_identity2;
    layout.publisherId = m_publisher;
    layout.names = datadisc::DiscNames(layout.files);
    // The list is emptied as the burn is handed over, so files added from now on make up the next
    // disc.
    m_files.clear();
    for (int i = 0; i < layout.files.size(); ++i) {
        // Each file whose disc name differs from its own file name gets a queued FileRenamed,
        // posted before the worker is started.
        if (layout.names.at(i) != QFileInfo(layout.files.at(i)).fileName()) {
            const QString path = layout.files.at(i), name = layout.names.at(i);
            QTimer::singleShot(0, this, [this, path, name] { emit FileRenamed(path, name); });
        }
    }
    // The start, progress and closing callbacks pass straight to BurnStarted, BurnProgress and
    // ClosingSession; the last callback picks the single end event.
    m_worker->Start(
        adr, layout, int(speed), [this] { emit BurnStarted(); }, [this](int p) { emit BurnProgress(p); },
        [this] { emit ClosingSession(); },
        [this](const datadisc::BurnResult& r) {
            // Ok ends in BurnFinished. A cancel becomes BurnStopped with the fixed text
            // "Aborted.", and any other code passes its own code and text on.
            if (r.code == datadisc::Ok)
                emit BurnFinished();
            else if (r.code == datadisc::ErrCancelled)
                emit BurnStopped(r.code, QStringLiteral("Aborted."));
            else
                emit BurnStopped(r.code, r.text);
        });
}

bool cAudioDataBurner::Burning() const { return m_worker->Running(); }

void cAudioDataBurner::CancelBurn() { m_worker->Cancel(); }

void cAudioDataBurner::EjectTray(const QString& driveLetter)
{
    const QString adr = addressOf(driveLetter);
    // Ignored during a burn or for an unknown letter; the tray moves on the drive's queue, and
    // nothing waits for it.
    if (!Burning() && !adr.isEmpty())
        drivework::Queue(adr, [adr] { datadisc::MoveTray(adr, true); });
}

void cAudioDataBurner::CloseTray(const QString& driveLetter)
{
    const QString adr = addressOf(driveLetter);
    if (!Burning() && !adr.isEmpty())
        drivework::Queue(adr, [adr] { datadisc::MoveTray(adr, false); });
}

void cAudioDataBurner::ReleaseComponent()
{
    // Forgets the files and speeds but keeps the writer list, so the drives are not scanned again.
    m_worker->Stop();
    m_files.clear();
    m_speeds.clear();
}
