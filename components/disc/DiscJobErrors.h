#pragma once
// Codes the disc components put in their error events: the ripper's
// JobError and the audio burner's BurnError. The ripper passes the audio
// components' codes on unchanged (an encoder's own among them); the ranges
// here are what only a disc can give. The components name these in their
// classes; their workers and the writers take them from here.
#include <QString>

#include "components/audio/AudioJobErrors.h"

namespace kvdisc {

// JobError of the ripper.
enum RipErrorCode {
    ErrFormat = kvaudio::ErrFormatUnavailable,
    ErrOutput = kvaudio::ErrOutputPath,
    ErrOwnInput = kvaudio::ErrOutputIsInput, // the output would overwrite the image being read
    ErrBadRange = kvaudio::ErrRange,          // the range lies outside the track
    ErrBusy = kvaudio::ErrBusy,               // a rip is already running on this instance
    ErrNoDevice = 60,                         // RipDevice names no device
    ErrNoDisc = 61,                           // no readable disc in the device
    ErrNoTrack = 62,                          // no such track, or a data track
    ErrRead = 63,                             // the disc could not be read
    ErrDiscChanged = 64,                      // the disc is not the one the queries last showed
};

// BurnError of the audio burner.
enum BurnErrorCode {
    ErrNoDrive = 70,  // no writer with that letter
    ErrNotBlank = 71, // the disc is not blank (or there is none)
    ErrTooBig = 72,   // the tracks do not fit on the disc
    ErrDecode = 73,   // a track could not be decoded during the burn
    ErrWrite = 74,    // the disc or image could not be written
    ErrNoTracks = 75, // nothing was added
};

// The text of ErrTooBig.
inline QString TooBigText()
{
    return QStringLiteral("Data is to big (more then 80 min). Please remove some tracks.");
}

} // namespace kvdisc
