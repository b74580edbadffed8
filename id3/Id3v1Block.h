#pragma once
// The texts of an ID3v1 block, read as the two layouts that share it (with
// and without a track byte) lay them out. Writing one is the tag class's.
#include <QString>
#include <optional>

namespace id3v1 {

// The block at the end of a file: "TAG" and 125 bytes of fields.
constexpr int kBlockSize = 128;

// Where a text field lies in a block: its first byte and its width.
struct FieldPlace {
    int at;
    int width;
};
constexpr FieldPlace kTitlePlace{3, 30};
constexpr FieldPlace kArtistPlace{33, 30};
constexpr FieldPlace kAlbumPlace{63, 30};
constexpr FieldPlace kYearPlace{93, 4};
// The comment of the layout with a track byte after it; the older layout's
// runs over the track's two bytes too.
constexpr FieldPlace kCommentPlace{97, 28};
constexpr FieldPlace kLongCommentPlace{97, 30};

struct Fields {
    QString title, artist, album, year, comment;
    quint8 track = 0;   // 0: none
    quint8 genre = 255; // 255: none
};

// The fields of a block of kBlockSize bytes, when it begins with "TAG". Texts
// are Latin-1, each ending at its field's first zero byte, blanks trimmed.
std::optional<Fields> parseBlock(const char* block);

} // namespace id3v1
