/*
 * Reads the texts of ID3 tags for the format homes. It finds where the ID3v2 tags in front of a
 * file end, reads an ID3v2 tag's wanted frames or the ID3v1 block at a file's end into TagTexts,
 * fills one set of texts from another, and cuts a date to its year. Every read goes through the
 * SourceFile. A short read gives false; a file without the tag gives empty texts and true.
 */
#include "components/audio/formats/Id3Texts.h"

#include <QStringList>
#include <cstring>

#include "components/audio/SourceFile.h"
#include "id3/Id3Genres.h"
#include "id3/Id3v1Block.h"
#include "id3/Id3v2Comments.h"
#include "id3/Id3v2Fields.h"
#include "id3/Id3v2Reader.h"

namespace kvaudio {
namespace {

// Tag bytes read at once at most: more than the texts of any real tag need.
constexpr int64_t kMaxTagBytes = 16 << 20;

// Reads up to len bytes at pos, cut to what the read gave: empty for a negative pos, a zero len or
// a failed read.
QByteArray readBytes(SourceFile& file, int64_t pos, int64_t len)
{
    QByteArray bytes(len, Qt::Uninitialized);
    const int64_t got = pos >= 0 && len > 0 ? file.readAt(pos, bytes.data(), len) : 0;
    bytes.resize(std::max<int64_t>(0, got));
    return bytes;
}

TagTexts frameTexts(const std::vector<id3v2::ReadFrame>& frames)
{
    auto text = [&](const char* id) { return id3v2::fieldText(frames, QLatin1String(id)); };
    TagTexts t;
    t.album = text("TALB");
    t.artist = text("TPE1");
    // Where no comment frame holds one, the comment of a user text frame
    // named "comment" (as ffmpeg writes it).
    t.comment = text("COMM");
    t.commentLanguages = id3v2::commentLanguages(frames);
    t.genre = id3v2::shownGenre(text("TCON"));
    t.title = text("TIT2");
    t.track = text("TRCK");
    t.year = text("TYER");
    return t;
}

} // namespace

int64_t LeadingId3v2End(SourceFile& file, int64_t from)
{
    return LeadingId3v2End([&](int64_t pos, char* dst, int64_t len) { return file.readAt(pos, dst, len); }, from);
}

int64_t LeadingId3v2End(const std::function<int64_t(int64_t, char*, int64_t)>& read, int64_t from)
{
    int64_t pos = from;
    // Tags may follow one another; at most 16 are stepped over, so the loop always ends.
    for (int n = 0; n < 16; ++n) {
        char h[10];
        if (read(pos, h, 10) != 10 || memcmp(h, "ID3", 3) != 0)
            break;
        const auto* p = reinterpret_cast<const unsigned char*>(h);
        // A version byte of 0xFF, or a size byte with its top bit set (sizes are synchsafe, seven
        // bits a byte), is no tag header, so the tags end here.
        if (p[3] == 0xFF || p[4] == 0xFF || ((p[6] | p[7] | p[8] | p[9]) & 0x80))
            break;
        // A footer flag adds ten bytes, whatever the version says.
        pos += 10 + int64_t(id3v2::readSynchsafe(h + 6)) + ((p[5] & 0x10) ? 10 : 0);
    }
    // For one tag at 0 with size bytes 00 00 02 01 (257) and no footer, this is 10 + 257 = 267;
    // with no tag at from, it is from itself.
    return pos;
}

bool Id3v2TagTexts(SourceFile& file, int64_t at, int64_t room, TagTexts* tags)
{
    *tags = TagTexts();
    // No tag fits in less room than its header: empty texts, yet a readable file.
    if (room < id3v2::kHeaderSize)
        return true;
    const QByteArray head = readBytes(file, at, id3v2::kHeaderSize);
    // A short read of the header is a failure, unlike a header that parses as none.
    if (head.size() < id3v2::kHeaderSize)
        return false;
    const auto header = id3v2::parseHeader(head.constData(), room);
    if (!header)
        return true;
    static const QStringList wanted = {"TALB", "TPE1", "COMM", "TXXX", "TCON", "TIT2", "TRCK", "TYER", "TDRC"};
    // Positions count from the end of the tag's header, and each read is capped at kMaxTagBytes.
    const auto read = [&](qint64 pos, qint64 length) {
        return readBytes(file, at + id3v2::kHeaderSize + pos, std::min<int64_t>(length, kMaxTagBytes));
    };
    *tags = frameTexts(id3v2::parseFrames(*header, read, wanted));
    return true;
}

bool Id3v1BlockTexts(SourceFile& file, TagTexts* tags)
{
    *tags = TagTexts();
    // A file no longer than the block keeps empty texts.
    if (file.size() <= id3v1::kBlockSize)
        return true;
    const QByteArray bytes = readBytes(file, file.size() - id3v1::kBlockSize, id3v1::kBlockSize);
    if (bytes.size() < id3v1::kBlockSize)
        return false;
    if (const auto f = id3v1::parseBlock(bytes.constData())) {
        tags->album = f->album;
        tags->artist = f->artist;
        tags->comment = f->comment;
        tags->genre = id3genres::name(f->genre);
        tags->title = f->title;
        // Track 0 is taken as no track.
        tags->track = f->track ? QString::number(f->track) : QString();
        tags->year = f->year;
    }
    return true;
}

void FillTagsFrom(TagTexts& winner, const TagTexts& other)
{
    winner.album = id3v2::shownText(winner.album, other.album);
    winner.artist = id3v2::shownText(winner.artist, other.artist);
    // The comment and its languages are taken together, so they come from the same tag.
    if (winner.comment.isEmpty()) {
        winner.comment = other.comment;
        winner.commentLanguages = other.commentLanguages;
    }
    winner.genre = id3v2::shownText(winner.genre, other.genre);
    winner.title = id3v2::shownText(winner.title, other.title);
    winner.track = id3v2::shownText(winner.track, other.track);
    winner.year = id3v2::shownText(winner.year, other.year);
}

// "2004-05-12" gives "2004"; "2004" (too short) and "04/05/2004" (its fifth character is no
// separator) come back whole.
QString YearOfDate(const QString& date)
{
    // Four digits, then a date's separator.
    if (date.size() < 5 || !QStringLiteral("-/.").contains(date[4]))
        return date;
    for (int i = 0; i < 4; ++i)
        if (date[i] < QLatin1Char('0') || date[i] > QLatin1Char('9'))
            return date;
    return date.left(4);
}

} // namespace kvaudio
