#pragma once
// A CD drive's disc as rows of the main grid, through the main window's
// cAudioCDRipper1, and what that listing remembers of the shown drive. The
// disc polling (lists/CdDrives.h) lies above the tree's node click, which
// lists a drive node through here.
#include <QString>

#include "components/disc/cAudioCDRipper.h"

// Lists the disc of a drive ("D:") into the main grid, one row per track.
// Audio tracks come marked, data tracks unmarked with the data icon. A drive
// without an audio CD, or one that no device answers to, shows the empty-list
// picture with "Insert an Audio CD to the CD drive."; a disc image that is
// there but refused (its cue sheet too large, say) shows the reason instead.
// The drive is read on a worker while the window goes on (the grid empty,
// saying so); when another node is chosen meanwhile, that reading is dropped.
void ShowCDTracks(QString drive);

// The disc in the ripper's current device as far as track rows show it: its
// tracks, their kinds and lengths, or the reason its image was refused; ""
// for no disc. Two equal prints list the same rows.
QString DiscPrint(cAudioCDRipper* r);

// Why the shown drive ("Z:") lists no track when its disc image was
// refused, as its last listing found (no real drive gives one); "" for any
// disc that was taken (data tracks only too), an empty drive, or a drive not
// shown. Nothing is read.
QString CDDriveRefusal(const QString& drive);

// The device whose name begins with the drive (the last one when several
// do); -1 when no device does.
long GetCDDriveIndex(const QString& drive);

// While one lives, a listing of the reading's drive takes the reading instead
// of reading the drive again, and runs the CD database lookup only when
// `lookup` says so.
class PendingCDReading {
public:
    PendingCDReading(const cAudioCDRipper::DiscReading& reading, bool lookup);
    ~PendingCDReading();
    PendingCDReading(const PendingCDReading&) = delete;
    PendingCDReading& operator=(const PendingCDReading&) = delete;
};

// DiscPrint of the disc the device held when it was last listed; "" when the
// device is not the one listed last.
QString ShownDiscPrint(const QString& device);

// Whether a listing waits for its drive to be read.
bool CDListingWaitsForDrive();
