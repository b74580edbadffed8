#pragma once
// The byte side of ID3 tags, without any file access: the ID3v2 header,
// the frames of versions 2.2, 2.3 and 2.4 as read, their texts, what the
// fields show of them, the version 2.3 image the writer puts into a file,
// and the texts of an ID3v1 block.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "id3/Id3Genres.h"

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
};

struct Frame {
    QString id;
    std::vector<TagEntry> tags;
};

struct Header {
    quint8 version = 0;
    quint8 revision = 0;
    quint8 flags = 0;
    quint32 size = 0; // bytes after the 10-byte header, the footer left out
    // Bytes from "ID3" to the end of the tag, footer included.
    qint64 space() const { return 10 + qint64(size) + ((version == 4 && (flags & 0x10)) ? 10 : 0); }
};

constexpr int kHeaderSize = 10;

quint32 readSynchsafe(const char* p);
void writeSynchsafe(char* p, quint32 value);

// The header those 10 bytes hold when they begin a valid tag: "ID3",
// version 2 to 4, size bytes below 0x80, whatever size it claims.
std::optional<Header> readHeader(const char* first10);
// The same, at the start of a file of fileSize bytes: only a tag that fits
// inside the file.
std::optional<Header> parseHeader(const char* first10, qint64 fileSize);

struct ReadFrame {
    QString id; // the version 2.3 identifier
    TagEntry entry;
};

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

// Text encodings of the encoding byte.
enum Encoding : quint8 { Latin1 = 0, Utf16 = 1, Utf16BE = 2, Utf8 = 3 };

// Frames whose tags are told apart by a description.
bool hasDescription(const QString& id);

// A version 2.3 frame data for a tag that was set or added rather than read.
// False when the value cannot be written (a play counter that is no number).
bool buildFrameData(const QString& id, const TagEntry& entry, QByteArray& data);

// The frames of a store as a version 2.3 tag holds them, as buildImage
// writes them: the frames version 2.4 added in their 2.3 forms (dates as
// year, day and time, people lists as one, volume adjustments as ReplayGain
// texts...), every other frame as it is.
std::vector<Frame> framesForVersion23(const std::vector<Frame>& store);

// The version 2.3 image of a store: header (its size field left 0), every
// frame in its 2.3 form, then four zero bytes. 0 on success, else the
// failure's number.
qint32 buildImage(const std::vector<Frame>& store, QByteArray& image);

// Inflates a zlib stream, giving up beyond maxOut bytes.
std::optional<QByteArray> inflate(const QByteArray& in, qint64 maxOut);

// What the field of a frame identifier shows of a tag's frames (file order):
// the texts of every readable frame with that identifier, joined as the
// values of one frame are (empty ones left out); for frames told apart by a
// description, the text of the first readable one without a description,
// but for comments: every comment the field shows (isShownComment), joined
// by joinComments, else the user comment (isUserComment). The year (TYER)
// is the version 2.4 date (TDRC) in a tag without a TYER.
QString fieldText(const std::vector<ReadFrame>& frames, const QString& id);

// Several comments. A tag holds one comment per language and description;
// the comment field shows those without a description as one text, in file
// order, each after a zero character and CR LF (joinComments). A text that
// holds them is written back as one comment frame each (splitComments),
// never as one frame with a zero inside; a target or a view that holds one
// text takes commentsAsText. Every rule about the parts is here.

// A comment frame's tag that the comment field shows: readable, without a
// description, not empty.
bool isShownComment(const TagEntry& e);
// A user text frame's (TXXX) tag holding the comment, as some encoders write
// it: named "comment" in any case, readable, not empty. The comment lies
// there where no comment frame shows one.
bool isUserComment(const TagEntry& e);

QString joinComments(const QStringList& comments);
// The comments of a joined text, empty ones left out.
QStringList splitComments(const QString& joined);

// The comments of a joined text as one text: the parts joined by a line
// break, with no zero character.
QString commentsAsText(const QString& joined);

// The joined comments after an edit of their one text (commentsAsText, read
// back from a plain-text box, which may give its line breaks as LF): a part
// whose lines stand as they were is kept as it was, its own line breaks too;
// lines typed in place of a part's lines replace that part only; lines added
// between parts join the part before them. Where there was one comment or
// none, the text is the comment. `places`, when given, gets for each part of
// the result the index of the part of `joined` it stands in place of (-1
// where there was none), for what a part keeps of its old one (a language).
QString editedComments(const QString& joined, const QString& editedText, QList<int>* places = nullptr);

// The text and language ("" where unknown) of each comment the field shows.
QList<std::pair<QString, QByteArray>> commentLanguages(const std::vector<ReadFrame>& frames);

// A language for a comment frame without a description beside those that
// hold the languages `taken`: "eng" where free, else "und", else a code of
// the range reserved for local use ("qaa" on).
QByteArray freeCommentLanguage(const QList<QByteArray>& taken);

// The comment frames' tags for the parts of a joined comment, for a new tag:
// a part keeps the language it came with (`known`: texts and languages, as
// commentLanguages gives them) where no other part took it; the others take
// free ones.
std::vector<TagEntry> commentEntries(const QString& joined, const QList<std::pair<QString, QByteArray>>& known);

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

namespace id3v1 {

// The block at the end of a file: "TAG" and 125 bytes of fields.
constexpr int kBlockSize = 128;

struct Fields {
    QString title, artist, album, year, comment;
    quint8 track = 0;   // 0: none
    quint8 genre = 255; // 255: none
};

// The fields of a block of kBlockSize bytes, when it begins with "TAG". Texts
// are Latin-1, each ending at its field's first zero byte, blanks trimmed.
std::optional<Fields> parseBlock(const char* block);

} // namespace id3v1
