#pragma once
// The CD drive nodes of the tree: the tracks of a drive's disc as rows of the
// main grid, the disc polling that notices a disc arriving, leaving or being
// replaced, the start-up choice of the first drive with an audio CD, and the
// main window's answer to an error of its CD ripper. All of it works through
// the main window's cAudioCDRipper1.
#include <QString>

#include "components/disc/cAudioCDRipper.h"

// How often the shown drive's disc is looked at, in milliseconds.
constexpr int kDiscPollingMs = 5000;

// Lists the disc of a drive ("D:") into the main grid, one row per track.
// Audio tracks come marked, data tracks unmarked with the data icon. A drive
// without an audio CD, or one that no device answers to, shows the empty-list
// picture with "Insert an Audio CD to the CD drive."; a disc image that is
// there but refused (its cue sheet too large, say) shows the reason instead.
// The drive is read on a worker while the window goes on (the grid empty,
// saying so); when another node is chosen meanwhile, that reading is dropped.
void ShowCDTracks(QString drive);

// A tool that follows the shown drive's disc while the polling is off tells
// the tree what it read: the drive node loses a name the CD database gave a
// disc that left or changed, and the shown drive is listed again from that
// reading (nothing is read again), without the CD database lookup.
void ShowCDReading(const cAudioCDRipper::DiscReading& reading);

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

// One tick of the disc polling: reloads the shown drive when its disc has
// come, gone or been replaced since it was listed, and gives a drive whose
// disc left or changed its plain drive text back. The drives are read once
// each, on a worker, while the window goes on.
void tmrCDs_Timer();

// Loads the first drive node whose disc is an audio CD. Nothing happens
// without the "Audio CDs" root or without such a disc. The drives are read
// on a worker, as the polling reads them.
void SelectFirstAudioCD();

// The main window's handler of its CD ripper's JobError: "text (code)".
void cAudioCDRipper1_JobError(int code, const QString& text);
