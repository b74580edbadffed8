#pragma once
// The texts of an ID3v1 block, read as the two layouts that share it (with
// and without a track byte) lay them out. Writing one is the tag class's.
#include <QString>
#include <optional>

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
