#pragma once
// One rip, run on the ripper's worker thread: read the sectors of a track (or
// of a range of it) and encode them into a temporary file beside the target.
// The caller commits the file on success. The sectors come from one of two
// sources: an image, read as it lies, or a drive, read through
// libcdio-paranoia with each sector checked against a plain read of the same
// sector, so a track holds exactly its own samples or fails.
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "components/audio/AudioEncoder.h"
#include "components/disc/CdDrives.h"
#include "components/disc/DiscJobErrors.h"

namespace cdrip {

struct Request {
    cddrives::Device device;
    bool deviceValid = false;
    int track = 0;
    bool hasRange = false;
    int rangeStart = 0;  // seconds
    int rangeLength = -1; // seconds, -1 = to the end of the track
    kvaudio::EncoderSettings settings;
    QString outputFile;
    // The disc the caller was shown: a rip from any other disc is refused.
    bool checkDisc = false;
    QString expectedSignature;
    std::vector<cddrives::Track> expectedTracks;
};

struct Result {
    enum Outcome { Done, Aborted, Error };
    Outcome outcome = Error;
    int code = 0;
    QString text;
    // Done: the finished file under its temporary name. Committing it is the
    // caller's; dropping it removes the file.
    std::shared_ptr<kvaudio::AudioEncoder> output;
};

// progress(percent) is called from the worker thread whenever the percent grows.
Result run(const Request& request, const std::atomic<bool>& abort,
           const std::function<void(int)>& progress);

// What a device's disc is known by before it is read: an image's files. A
// drive tells nothing of its disc ("drive"): its track layout alone tells
// one disc from another. The ripper takes it when it reads a disc to list,
// and a rip compares it, with the layout, to the disc it finds.
QString discSignature(const cddrives::Device& device);

// Tests: images read and known as drives are (paranoia and its check, no
// signature), for the check to be tried on known samples and a drive's disc
// swap on an image. Returns the previous setting.
bool setImagesReadAsDrives(bool on);

// What paranoia hands over of a drive's disc, a sector at a time from the
// first sector of the rip on.
class ParanoiaReads {
public:
    virtual ~ParanoiaReads() = default;
    // The next sector's samples (null when paranoia gave up on it), valid
    // until the next call; *skipped is set when paranoia skipped part of the
    // disc to give them.
    virtual const int16_t* next(bool* skipped) = 0;
};

// Tests: a stand-in for paranoia in a drive's read, made for each rip with
// its first sector; the plain reads that check each sector stay the drive's.
// An empty one puts paranoia back. Returns the previous one.
using ParanoiaStandIn = std::function<std::unique_ptr<ParanoiaReads>(int firstSector)>;
ParanoiaStandIn setParanoiaStandIn(ParanoiaStandIn standIn);

// Tests: called on the ripping thread with each report paranoia makes while
// it reads a drive's disc (its callback's paranoia_cb_mode_t: a read, a read
// error, a skip ...). A rip takes the watch in force when it starts. Returns
// the previous one.
using ParanoiaWatch = std::function<void(int mode)>;
ParanoiaWatch setParanoiaWatch(ParanoiaWatch watch);

} // namespace cdrip
