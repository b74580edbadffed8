#pragma once
// The CD drive nodes of the tree: the disc polling that notices a disc
// arriving, leaving or being replaced, the start-up choice of the first drive
// with an audio CD, and the main window's answer to an error of its CD ripper.
// A drive is listed through the tree's node click, which shows its tracks
// (lists/CdTracks.h). All of it works through the main window's
// cAudioCDRipper1.
#include <QString>

#include "components/disc/cAudioCDRipper.h"
#include "lists/CdTracks.h"

// How often the shown drive's disc is looked at, in milliseconds.
constexpr int kDiscPollingMs = 5000;

// A tool that follows the shown drive's disc while the polling is off tells
// the tree what it read: the drive node loses a name the CD database gave a
// disc that left or changed, and the shown drive is listed again from that
// reading (nothing is read again), without the CD database lookup.
void ShowCDReading(const cAudioCDRipper::DiscReading& reading);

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
