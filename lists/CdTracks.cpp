#include "lists/CdTracks.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <memory>

#include "components/controls/cContextMenu.h"
#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "components/controls/cTreeView.h"
#include "core/MainWindowServices.h"
#include "core/OffThreadWait.h"
#include "core/TimeText.h"
#include "core/WindowHelpers.h"
#include "lists/ItemRow.h"
#include "lists/ListFile.h"
#include "lists/LoadedRows.h"
#include "lists/NodeKeys.h"
#include "settings/Options.h"

namespace {

// Bytes of one second of CD audio: 44,100 frames of two 16-bit samples.
constexpr qint64 kCDBytesPerSecond = 176400;

const QString kInsertHint = QStringLiteral("Insert an Audio CD to the CD drive.");

using DiscReading = cAudioCDRipper::DiscReading;

// What the shown drive held when it was listed, so that the polling can tell
// a different disc from the same one.
struct ShownDisc {
    QString device; // the device name, "" when no drive was listed
    QString print;
    QString refusal; // why its disc image could not be taken as a disc
};
ShownDisc g_shownDisc;

// A reading the next listing of its drive takes instead of reading the drive
// again, and whether that listing may run the CD database lookup.
struct PendingListing {
    bool set = false;
    DiscReading reading;
    bool lookup = true;
};
PendingListing g_pending;

// The drive is read on a worker while the window goes on; a listing that a
// later one overtook, or whose node is no longer shown, drops its reading.
OffThreadWait& listingReads()
{
    static OffThreadWait wait;
    return wait;
}
quint64 g_listings = 0;    // listings started
int g_listingsReading = 0; // listings waiting for their drive

// The hint, or the reason a disc image in the drive was refused.
void showEmptyPicture(MainWindowServices* w, const QString& refusal = QString())
{
    if (w->lblAddorDrag)
        w->lblAddorDrag->setText(refusal.isEmpty() ? kInsertHint : refusal);
    if (w->picEmptyMsg)
        w->picEmptyMsg->show();
}

// Local wall-clock time, carried as the date cells carry dates.
QDateTime nowAsDate()
{
    const QDateTime now = QDateTime::currentDateTime();
    return QDateTime(now.date(), now.time(), Qt::UTC);
}

cTreeNode selectedNode(MainWindowServices* w)
{
    return w && w->cTreeView1 ? w->cTreeView1->SelectedNode() : cTreeNode();
}

} // namespace

PendingCDReading::PendingCDReading(const cAudioCDRipper::DiscReading& reading, bool lookup)
{
    g_pending = {true, reading, lookup};
}

PendingCDReading::~PendingCDReading() { g_pending = {}; }

QString ShownDiscPrint(const QString& device)
{
    return g_shownDisc.device == device ? g_shownDisc.print : QString();
}

bool CDListingWaitsForDrive() { return g_listingsReading > 0; }

QString DiscPrint(cAudioCDRipper* r)
{
    const int count = r->TrackCount();
    // A refused image is told by its reason, so that another reason shows too.
    if (count < 1)
        return r->DiscRefusal();
    QString print = QString::number(count);
    for (int t = 1; t <= count; ++t)
        print += (r->QueryTrack(t) == 1 ? QStringLiteral(" a") : QStringLiteral(" d")) +
                 QString::number(r->TrackLength(t));
    return print;
}

QString CDDriveRefusal(const QString& drive)
{
    return !g_shownDisc.device.isEmpty() && g_shownDisc.device.left(2) == drive ? g_shownDisc.refusal : QString();
}

long GetCDDriveIndex(const QString& drive)
{
    MainWindowServices* w = mainWindow();
    cAudioCDRipper* r = w ? w->cAudioCDRipper1 : nullptr;
    if (!r)
        return -1;
    // No device of that drive: no index at all, so that no other drive's
    // disc is ever shown under this one's name.
    long index = -1;
    for (int i = 0; i < r->DeviceCount(); ++i)
        if (r->DeviceName(i).left(2) == drive)
            index = i;
    return index;
}

void ShowCDTracks(QString drive)
{
    MainWindowServices* w = mainWindow();
    if (!w || !w->cGrid1)
        return;
    QPointer<cGrid> grid = w->cGrid1;
    cAudioCDRipper* r = w->cAudioCDRipper1;
    XP_ProgressBar* progress = w->prgStatus;
    WaitCursor hourglass;

    const long d = GetCDDriveIndex(drive);
    grid->ClearRows();
    grid->setRedraw(false);
    g_shownDisc = {};
    const quint64 listing = ++g_listings;
    const QString device = r && d >= 0 ? r->DeviceName(int(d)) : QString();
    const bool lookup = !g_pending.set || g_pending.lookup;

    DiscReading reading;
    if (g_pending.set && g_pending.reading.device == device) {
        reading = g_pending.reading;
    } else if (!device.isEmpty()) {
        // The window goes on while the drive is read: the user may choose
        // another node meanwhile, and this listing then gives way.
        grid->setRedraw(true);
        showEmptyPicture(w, QStringLiteral("Reading the disc in ") + drive + QStringLiteral("..."));
        auto result = std::make_shared<DiscReading>();
        listingReads().stop(); // a listing still waiting for its drive gives way
        ++g_listingsReading;
        const bool read = listingReads().run([reader = r->DeviceReader(int(d)), result] { *result = reader(); });
        --g_listingsReading;
        const QString shownKey = read && grid && mainWindow() == w ? selectedNode(w).NodeKey() : QString();
        if (listing != g_listings || !IsCDNode(shownKey) || GetCDNameNode(shownKey) != drive)
            return;
        reading = *result;
        grid->setRedraw(false);
    }

    const bool selected = !device.isEmpty() && r->UseReading(reading);
    if (selected) {
        g_shownDisc.device = device;
        if (r->IsAudioCD()) {
            setListLoading(true);
            const int count = r->TrackCount();
            if (progress) {
                progress->show();
                progress->setProgressMax(count);
            }
            const int incCol = grid->ColumnIndex(COL_INC);
            const int typeCol = grid->ColumnIndex(COL_TYPE);
            const int nameCol = grid->ColumnIndex(COL_ITEM_NAME);
            const int timeCol = grid->ColumnIndex(COL_TIME);
            const int sizeCol = grid->ColumnIndex(COL_SIZE);
            const int fileCol = grid->ColumnIndex(COL_FILE);
            const int createdCol = grid->ColumnIndex(COL_CREATED);
            const int rangeCol = grid->ColumnIndex(COL_RANGE);
            const int rangeAllCol = grid->ColumnIndex(COL_RANGE_ALL);
            const int bytesCol = grid->ColumnIndex(COL_BYTES_SIZE);
            const QString tags[kTagColumnCount] = {g_sTagAlbum, g_sTagArtist, g_sTagComment, g_sTagGenre,
                                                   g_sTagYear,  g_sTagSong,   g_sTagTrack};
            // The disc as it was read: every track of it is there.
            for (int t = 1; t <= count; ++t) {
                if (progress)
                    progress->setProgressValue(t);
                const bool audio = r->QueryTrack(t) == 1;
                const int seconds = r->TrackLength(t);
                const QString name = QStringLiteral("Track%1.cda").arg(t, 2, 10, QLatin1Char('0'));
                // Not a file: the name the ripper takes a track number from.
                const QString path = drive + QLatin1Char('/') + name;
                const qint64 bytes = kCDBytesPerSecond * seconds;

                grid->SetCell(t, incCol, QVariant(), kIconCellFormat, audio ? kIconMarked : kIconUnmarked);
                grid->SetCell(t, typeCol, QString(), kIconCellFormat,
                              GetTrackTypeImage(audio ? QStringLiteral("Audio") : QStringLiteral("Data")));
                grid->SetCell(t, nameCol, name);
                grid->SetCell(t, timeCol, TimeCellText(seconds));
                grid->SetCell(t, sizeCol, FormatFileSize(double(bytes)));
                grid->SetCell(t, fileCol, path);
                const QDateTime created = GetFileCreatedDate(path);
                grid->SetCell(t, createdCol, created == ZeroDate() ? nowAsDate() : created);
                grid->SetCell(t, rangeCol, QStringLiteral("All"));
                grid->SetCell(t, rangeAllCol, QStringLiteral("1"));
                grid->SetCell(t, bytesCol, bytes);
                for (int i = 0; i < kTagColumnCount; ++i)
                    grid->SetCell(t, grid->ColumnIndex(TagColumnKey(i)), tags[i]);
            }
            grid->setRedraw(true);
            setListLoading(false);
        } else {
            grid->ClearRows();
        }
        g_shownDisc.print = DiscPrint(r);
        g_shownDisc.refusal = r->DiscRefusal();
    }

    if (grid->RowCount() > 0) {
        ShowLoadedRows(w, grid);
        DisplayGridInfoStatusBar();
        if (g_bAutoFreeDB && lookup && w->m_cMenu) {
            const int item = w->m_cMenu->MenuIndexForKey(QStringLiteral("FreeDB"));
            if (item != 0)
                w->m_cMenu_Click(item);
            // The lookup is a window of its own: this one may have gone meanwhile.
            if (!grid || mainWindow() != w)
                return;
        }
    } else {
        grid->setRedraw(true);
        showEmptyPicture(w, selected ? r->DiscRefusal() : QString());
    }
    DisplayGridInfoStatusBar();
    if (progress)
        progress->hide();
}
