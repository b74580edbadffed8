#pragma once
// The reading of an ID3v2 tag: its header, and its frames walked in file
// order, versions 2.2, 2.3 and 2.4, each given in its version 2.3 form (the
// 2.3 identifier, the 2.3 flags, its data as a 2.3 tag carries it, converted
// by Id3v2Version23.h) with the texts its field shows (Id3v2Fields.h). A
// frame that cannot be decoded (encrypted, or compressed and not inflating)
// is kept as its bytes, unreadable. A reading may end before the end of the
// frames; it says where and why (Unread), and a writer must then keep the
// unread bytes or refuse.
#include <QByteArray>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "id3/Id3v2Bytes.h"
#include "id3/Id3v2Store.h"

namespace id3v2 {

struct Header {
    quint8 version = 0;
    quint8 revision = 0;
    quint8 flags = 0;
    quint32 size = 0; // bytes after the 10-byte header, the footer left out
    // Bytes from "ID3" to the end of the tag, footer included.
    qint64 space() const { return 10 + qint64(size) + ((version == 4 && (flags & 0x10)) ? 10 : 0); }
};

// The header those kHeaderSize bytes hold when they begin a valid tag: "ID3",
// version 2 to 4, size bytes below 0x80, whatever size it claims.
std::optional<Header> readHeader(const char* first10);
// The same, at the start of a file of fileSize bytes: only a tag that fits
// inside the file.
std::optional<Header> parseHeader(const char* first10, qint64 fileSize);

// Where a reading of a tag's frames ended. A frame whose identifier no
// version allows, in a header whose size fits the tag (a tagger's bug such
// as a frame named "Date"), is stepped over and left out, as readers that
// read on after it leave it out: no reader shows it, and some stop reading
// at it, so a tag written with it would hide the frames after it from them.
// Anything else that is neither a frame nor padding ends the reading before
// the end of the frames.
enum class Unread {
    None,           // every frame was read, up to the padding or the end
    ExtendedHeader, // the extended header does not fit the tag
    FramePastTag,   // a frame's size runs past the end of the tag
    NoFrame,        // bytes that are no frame, with no size that fits the tag
    // What a reader of the file finds before the frames:
    PastFile, // the tag claims more bytes than the file holds
    NotRead,  // the file could not be read
};

// The frames of a tag, in file order. body holds the header's size bytes
// that follow the 10-byte header. unread, when given, says where the
// reading ended.
std::vector<ReadFrame> parseFrames(const Header& header, const QByteArray& body, Unread* unread = nullptr);

// The frames with the wanted (version 2.3) identifiers, read piece by piece:
// read(pos, length) gives the bytes at pos of those that follow the 10-byte
// header, fewer where they end. Other frames are stepped over unread, so a
// large picture costs nothing; only a version 2.2/2.3 tag unsynchronised as
// a whole is read as a whole.
std::vector<ReadFrame> parseFrames(const Header& header,
                                   const std::function<QByteArray(qint64 pos, qint64 length)>& read,
                                   const QStringList& wanted);

} // namespace id3v2
