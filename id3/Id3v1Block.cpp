#include "id3/Id3v1Block.h"

#include <cstring>

namespace id3v1 {
namespace {

// A field's text ends at its first zero byte: what follows is padding, or
// what an older text left behind. Blanks are trimmed at both ends.
QString stripText(const char* field, int width)
{
    const int end = int(qstrnlen(field, uint(width)));
    int b = 0, e = end;
    while (b < e && field[b] == ' ')
        ++b;
    while (e > b && field[e - 1] == ' ')
        --e;
    return QString::fromLatin1(field + b, e - b);
}

} // namespace

std::optional<Fields> parseBlock(const char* block)
{
    if (std::memcmp(block, "TAG", 3) != 0)
        return std::nullopt;
    Fields f;
    f.title = stripText(block + 3, 30);
    f.artist = stripText(block + 33, 30);
    f.album = stripText(block + 63, 30);
    f.year = stripText(block + 93, 4);
    if (block[125] == 0 && block[126] != 0) {
        // The layout with a track byte: a 28-byte comment.
        f.comment = stripText(block + 97, 28);
        f.track = quint8(block[126]);
    } else {
        // The older layout: the comment runs over the whole 30 bytes.
        f.comment = stripText(block + 97, 30);
    }
    f.genre = quint8(block[127]);
    return f;
}

} // namespace id3v1
