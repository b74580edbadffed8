#pragma once
// The conversion to version 2.3, the one version the writer writes. Frame
// by frame, the reader puts each version 2.4 frame's content into its 2.3
// form (contentFor23): every text, in a text frame or in a frame of bytes
// whose layout names texts, known frame or not, takes an encoding 2.3 has,
// and several values of a text the form 2.3 holds them in. Store by store,
// framesForVersion23 turns the frames 2.4 added into their 2.3 forms, and
// buildImage writes a store as the version 2.3 tag the writer puts into a
// file. Frames 2.3 knows, and frames its readers step over as unknown, pass
// with their bytes as they are.
#include <QByteArray>
#include <QString>
#include <vector>

#include "id3/Id3v2Store.h"

namespace id3v2 {

// A version 2.4 frame's content (not one that holds frames: the reader
// converts a chapter's frames as it reads them) as a version 2.3 tag holds
// it: its texts in the encodings 2.3 knows (Latin-1 where they fit, else
// UTF-16 with byte-order mark), several values as 2.3 holds them. Content
// that needs none of this, or does not hold together, comes back unchanged.
QByteArray contentFor23(const QString& id, const QByteArray& content);

// The frames of a store as a version 2.3 tag holds them, as buildImage
// writes them: the frames version 2.4 added in their 2.3 forms (dates as
// year, day and time, people lists as one, volume adjustments as ReplayGain
// texts...), every other frame as it is.
std::vector<Frame> framesForVersion23(const std::vector<Frame>& store);

// The version 2.3 image of a store: header (its size field left 0), every
// frame in its 2.3 form, then four zero bytes. 0 on success, else the
// failure's number.
qint32 buildImage(const std::vector<Frame>& store, QByteArray& image);

} // namespace id3v2
