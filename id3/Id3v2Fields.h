#pragma once
// What the fields make of frames: a frame's content decoded into the text,
// description and language the field properties show, a field's text built
// back into a frame's content, and the text each field shows of a tag's
// frames. Which frames are texts and how each lays out its content is the
// frame table's (Id3v2FrameTable.h); a binary frame decodes to nothing and is
// kept as its bytes.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "id3/Id3v2Store.h"

namespace id3v2 {

// Compressed frames are inflated for their texts only up to this size.
constexpr qint64 kMaxFieldText = 1 << 20;

// What the fields show of a frame's content (as version 2.3 lays it out).
struct Decoded {
    QString text;
    QString description;
    QByteArray language;
};
Decoded decode(const QString& id, const QByteArray& content);

// A version 2.3 frame data for a tag that was set or added rather than read.
// False when the value cannot be written (a play counter that is no number).
bool buildFrameData(const QString& id, const TagEntry& entry, QByteArray& data);

// Several values of one text, in the order stored, shown joined as version
// 2.3 joins them. Version 2.4 separates them by zero bytes; writers of 2.3
// tags do the same, and every value counts there too.
QString joinValues(const QStringList& values);

// What the field of a frame identifier shows of a tag's frames (file order):
// the texts of every readable frame with that identifier, joined as the
// values of one frame are (empty ones left out); for frames told apart by a
// description, the text of the first readable one without a description,
// but for comments: every comment the field shows (isShownComment), joined
// by joinComments, else the user comment (isUserComment). The year (TYER)
// is the version 2.4 date (TDRC) in a tag without a TYER.
QString fieldText(const std::vector<ReadFrame>& frames, const QString& id);

// A genre of the list named by its bare number: up to three digits, 255 at most.
bool isGenreNumber(const QString& s, int& n);

// What a TCON text states: a genre number (-1 for none) and the genre's
// text, which is the text after "(n)", else the number's name; a text
// without a number in parentheses (or a bare number, as version 2.4 writes
// it) is taken whole.
struct GenreText {
    int number = -1;
    QString text;
};
GenreText parseGenre(const QString& tcon);

// The genre a TCON text shows: the name of its number when that has one,
// its text when it states no number.
QString shownGenre(const QString& tcon);

// Where a file holds the same field in two tags, the field shows the text of
// the tag that wins (ID3v2 over ID3v1) where it has one, the other's otherwise.
inline QString shownText(const QString& winner, const QString& other) { return winner.isEmpty() ? other : winner; }

} // namespace id3v2
