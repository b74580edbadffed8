#pragma once
// The texts of ID3v2 frames as bytes, both ways. A frame with texts names
// their encoding in a byte; the readers here take all four (Latin-1, UTF-16
// with a byte-order mark, UTF-16BE, UTF-8) and forgive a missing encoding
// byte or terminator. The writers write only the two version 2.3 has:
// Latin-1 where every text fits it, else UTF-16 with a byte-order mark on
// each string, as readers of 2.3 want. Nothing here knows a frame: what a
// frame holds is the frame table's (Id3v2FrameTable.h).
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace id3v2 {

// Text encodings of the encoding byte.
enum Encoding : quint8 { Latin1 = 0, Utf16 = 1, Utf16BE = 2, Utf8 = 3 };

// The encoding a content's first byte names, pos set after it; a first byte
// that names none is no encoding byte: Latin-1 from the start.
quint8 encodingOf(const QByteArray& content, int& pos);

// One string of the given encoding from data[pos], up to its terminator or
// the end; pos moves past the terminator. littleEndian carries the byte order
// of the last byte-order mark to strings of the same frame that have none.
QString readString(quint8 enc, const QByteArray& data, int& pos, bool& littleEndian);

// The strings of a text that runs to the end of the data, without the empty
// ones a closing terminator leaves.
QStringList readStrings(quint8 enc, const QByteArray& data, int pos, bool& littleEndian);

// Latin-1 where every text fits it, else UTF-16.
quint8 pickEncoding(const QStringList& texts);

// The encoding of a frame whose strings end in `last`. Readers take zero
// bytes that end a version 2.3 frame for padding, and then find no string
// where an empty one ends it: an empty last string is written in UTF-16,
// whose byte-order mark is no zero, with its terminator.
quint8 encodingEndingIn(const QString& last, const QStringList& texts);

// A string in Latin-1 (a character beyond it as "?") or UTF-16 with its
// byte-order mark, with the encoding's terminator where `terminate`.
QByteArray encodeString(quint8 enc, const QString& s, bool terminate);

// Several strings, each but the last ended by the encoding's terminator.
QByteArray encodeStrings(quint8 enc, const QStringList& strings);

// The content of a version 2.3 text frame holding these values, and of a
// user text frame (TXXX) holding a description and values.
QByteArray textContent(const QStringList& values);
QByteArray userTextContent(const QString& description, const QStringList& values);

// An address as bytes. Readers keep only the ASCII of an address: one with
// other letters (an IRI) is written in its URI form, its host in ASCII
// (punycode) and the rest percent-encoded UTF-8. An ASCII address is written
// exactly as given.
QByteArray urlBytes(const QString& s);

} // namespace id3v2
