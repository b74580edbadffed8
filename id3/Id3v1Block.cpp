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
    const auto text = [&](FieldPlace p) { return stripText(block + p.at, p.width); };
    f.title = text(kTitlePlace);
    f.artist = text(kArtistPlace);
    f.album = text(kAlbumPlace);
    f.year = text(kYearPlace);
    if (block[125] == 0 && block[126] != 0) {
        // The layout with a track byte.
        f.comment = text(kCommentPlace);
        f.track = quint8(block[126]);
    } else {
        f.comment = text(kLongCommentPlace);
    }
    f.genre = quint8(block[127]);
    return f;
}

} // namespace id3v1
