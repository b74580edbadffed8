#pragma once
// A tag's frames as the reader gives them and the writer takes them. Every
// frame is held in its version 2.3 form, whatever version it was read from:
// a store read from a file is written back as a version 2.3 tag without a
// frame lost or changed that the user did not change.
#include <QByteArray>
#include <QString>
#include <vector>

namespace id3v2 {

// One tag of a frame: the value the field properties show, and for a frame
// taken from a file, the frame's data exactly as a version 2.3 tag carries it.
struct TagEntry {
    QString text;        // the value: the text of a text frame (its values joined by "/"), comment, lyrics, address or counter
    QString description; // the description of COMM, USLT, WXXX and TXXX frames
    QByteArray language; // the language of COMM and USLT frames (three bytes); empty: none read
    QByteArray raw;      // the frame data as read (after any unsynchronisation is undone)
    quint16 flags = 0;   // its version 2.3 frame flags
    bool kept = false;   // raw and flags are written back unchanged
    bool readable = true; // false for encrypted content and content that would not inflate

    bool operator==(const TagEntry&) const = default;
};

struct Frame {
    QString id;
    std::vector<TagEntry> tags;

    bool operator==(const Frame&) const = default;
};

struct ReadFrame {
    QString id; // the version 2.3 identifier
    TagEntry entry;
};

} // namespace id3v2
