#pragma once
// The frames, in one table: for each identifier, the versions that define
// it (and its version 2.2 name), how its content is laid out, and whether
// it is a text or bytes. The reader names version 2.2 frames and decodes
// texts by it (Id3v2Fields.h), the writer builds a text frame by its layout,
// and the conversion to version 2.3 finds every text a frame holds by it
// (Id3v2Version23.h). An identifier the table does not list is laid out by
// its first letter: T a text frame, W an address, any other bytes alone.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace id3v2 {

// The versions whose standard defines a frame; none for the frames programs
// write into tags of 2.3 and 2.4 beyond the standard.
enum Version : quint8 { V22 = 1, V23 = 2, V24 = 4 };

// Text: what a field shows of the frame is its text (the reader decodes it,
// the writer builds the frame from a text). Binary: the frame is kept as its
// bytes; the texts its layout names are only re-encoded for version 2.3.
enum class Kind : quint8 { Text, Binary };

// A content's layout, field by field:
//   e    the encoding byte, naming the encoding of every T, E, V and S after it
//   L    a Latin-1 string and its terminator
//   T    a string in the frame's encoding and its terminator
//   E    such a string that ends the frame, its terminator optional
//   V    the values of a text: strings in the frame's encoding to the end
//   A    an address: a Latin-1 string to the end
//   C    a counter: a big-endian number of the bytes to the end
//   S    synchronised texts to the end, each a T and a 4-byte time stamp
//   K    an entry count byte, then that many L
//   F    frames to the end, laid out as the tag's own
//   B    bytes to the end
//   1-9  that many bytes
struct FrameType {
    const char* id;     // its version 2.3 and 2.4 identifier; nullptr for a row by first letter
    const char* v22;    // its version 2.2 identifier; nullptr: none
    quint8 versions;    // Version flags
    const char* layout; // nullptr: bytes the table does not lay out
    Kind kind;
};

// The row of an identifier: the table's, else the one of its first letter.
const FrameType& frameType(const QString& id);

// The version 2.3 identifier of a version 2.2 one (three bytes at id): the
// table's, else "X" and the old identifier, the experimental range.
QString idOfV22(const char* id);

// Frame identifiers are capital letters and digits.
bool isFrameId(const char* p, int n);
// A version 2.2 identifier padded with a zero byte, as some writers put into
// version 2.3 and 2.4 tags: a frame, not the padding.
bool isPaddedV22Id(const char* p);

// Frames whose tags are told apart by a description.
bool hasDescription(const QString& id);

// The texts of a frame whose layout begins with an encoding byte are in the
// encoding it names.
inline bool hasEncoding(const FrameType& t) { return t.layout && t.layout[0] == 'e'; }
// The frame holds frames (a chapter, a table of contents).
bool holdsFrames(const FrameType& t);

// One field of a content read by its layout.
struct Piece {
    char code = 0;      // its letter or digit in the layout
    int at = 0;         // where it begins in the content
    QByteArray bytes;   // its bytes, terminator included (all but T, E, V)
    QString text;       // T, E, A (up to its terminator)
    QStringList values; // V
    bool isText() const { return code == 'T' || code == 'E'; }
};

// The fields of a content by a layout, in order (S as its T and 4-byte
// pieces). The encoding byte yields no piece: `encoding` gets it, Latin-1
// where the content has none. Nothing where a field of a fixed size, or the
// terminator of an L, runs past the content.
std::optional<std::vector<Piece>> readLayout(const QByteArray& content, const char* layout, quint8* encoding = nullptr);

} // namespace id3v2
