#include "tags/cMP3ID3v1.h"

#include <cstring>

#include "id3/Id3Genres.h"
#include "id3/Id3v1Block.h"
#include "tags/io/TagFileIo.h"
#include "tags/write/TagChange.h"

namespace {
constexpr const char* kClass = "cMP3ID3v1";
constexpr int kBlock = id3v1::kBlockSize;

// Latin-1 bytes of a text, '?' for what Latin-1 cannot hold; zero characters
// are left out, as a read would end the text at them.
QByteArray toField(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() == 0)
            continue;
        out.append(c.unicode() < 256 ? char(c.unicode()) : '?');
    }
    return out;
}

// Left-aligned in width bytes, blank-padded or cut.
void putField(char* at, int width, const QByteArray& bytes)
{
    const int n = std::min<int>(width, bytes.size());
    std::memcpy(at, bytes.constData(), size_t(n));
    std::memset(at + n, ' ', size_t(width - n));
}
} // namespace

QString cMP3ID3v1::GenreName(quint8 Genre) const { return id3genres::name(Genre); }

bool cMP3ID3v1::setMP3File(const QString& sFile)
{
    m_sFile = sFile;
    return ReadID3v1Block();
}

bool cMP3ID3v1::setMP3File(const QString& sFile, tagio::File& file)
{
    m_sFile = sFile;
    return ReadID3v1Block(&file);
}

bool cMP3ID3v1::ReadID3v1Block(tagio::File* open)
{
    m_err.clear();
    m_bHasTag = false;
    m_sComment.clear();
    m_sArtist.clear();
    m_sAlbum.clear();
    m_sYear.clear();
    m_bytGenre = 255;
    m_sTitle.clear();
    m_bytTrack = 0;
    m_bEndRead = false;
    m_readEnd.clear();
    m_read.reset();

    tagio::File own;
    if (!open && !own.openRead(m_sFile)) {
        m_err = tagerr::fromErrno(own.error(), m_sFile, kClass);
        return false;
    }
    tagio::File& file = open ? *open : own;
    if (file.size() <= kBlock) {
        m_bEndRead = true;
        return true;
    }
    char block[kBlock];
    if (!file.readAt(file.size() - kBlock, block, kBlock)) {
        m_err = tagerr::fromErrno(file.error(), m_sFile, kClass);
        return false;
    }
    m_readEnd = QByteArray(block, kBlock);
    m_bEndRead = true;
    const auto fields = id3v1::parseBlock(block);
    if (!fields)
        return true;

    m_bHasTag = true;
    m_read = fields;
    m_sTitle = fields->title;
    m_sArtist = fields->artist;
    m_sAlbum = fields->album;
    m_sYear = fields->year;
    m_sComment = fields->comment;
    m_bytTrack = fields->track;
    m_bytGenre = fields->genre;
    return true;
}

bool cMP3ID3v1::PlanUpdate(tagio::File& file, tagio::TagChange& change)
{
    m_err.clear();
    // Nothing shorter than one block can be an MP3 file with a tag.
    if (file.size() <= kBlock) {
        m_err = tagerr::notValidMP3(m_sFile, kClass);
        return false;
    }

    const qint64 length = file.size();
    QByteArray end(kBlock, Qt::Uninitialized);
    if (!file.readAt(length - kBlock, end.data(), kBlock)) {
        m_err = tagerr::fromErrno(file.error(), m_sFile, kClass);
        return false;
    }
    // Fields read before another write changed the block would write over
    // that write's fields.
    if (m_bEndRead && m_readEnd != end) {
        m_err = tagerr::changedSinceRead(m_sFile, kClass);
        return false;
    }
    const bool inPlace = std::memcmp(end.constData(), "TAG", 3) == 0;
    // Over the block the fields were read from, a field that holds what it
    // held keeps its bytes (another layout, another code page, blanks or
    // zeros); the rest is written.
    const id3v1::Fields* was = inPlace && m_read ? &*m_read : nullptr;

    char block[kBlock];
    std::memcpy(block, end.constData(), kBlock);
    std::memcpy(block, "TAG", 3);
    for (const FieldWrite& f : FieldWrites(was))
        if (f.written)
            putField(block + f.place.at, f.place.width, toField(f.text));
    if (!was || m_sComment != was->comment || m_bytTrack != was->track) {
        // The layout with a track byte, a track or none (0): readers take
        // byte 126 as the track wherever byte 125 is zero, and some wherever
        // it is not.
        block[125] = 0;
        block[126] = char(m_bytTrack);
    }
    if (!was || m_bytGenre != was->genre)
        block[127] = char(m_bytGenre);

    change.tail = QByteArray(block, kBlock);
    change.tailFrom = inPlace ? length - kBlock : length;
    return true;
}

std::vector<cMP3ID3v1::FieldWrite> cMP3ID3v1::FieldWrites(const id3v1::Fields* was) const
{
    const auto field = [&](const char* name, id3v1::FieldPlace place, const QString& text, const QString* read) {
        return FieldWrite{name, place, text, !was || text != *read};
    };
    std::vector<FieldWrite> fields = {
        field("Title", id3v1::kTitlePlace, m_sTitle, was ? &was->title : nullptr),
        field("Artist", id3v1::kArtistPlace, m_sArtist, was ? &was->artist : nullptr),
        field("Album", id3v1::kAlbumPlace, m_sAlbum, was ? &was->album : nullptr),
        field("Year", id3v1::kYearPlace, m_sYear, was ? &was->year : nullptr),
        field("Comment", id3v1::kCommentPlace, m_sComment, was ? &was->comment : nullptr)};
    // The comment goes into the layout with a track byte whenever the track does.
    if (was && m_bytTrack != was->track)
        fields.back().written = true;
    return fields;
}

std::vector<cMP3ID3v1::FieldLoss> cMP3ID3v1::UpdateLosses() const
{
    std::vector<FieldLoss> losses;
    for (const FieldWrite& f : FieldWrites(m_read ? &*m_read : nullptr)) {
        if (!f.written)
            continue;
        const QByteArray bytes = toField(f.text);
        FieldLoss loss;
        loss.name = QLatin1String(f.name);
        loss.width = f.place.width;
        // What is cut away is lost but for blanks, which a read trims anyway.
        loss.cut = bytes.size() > f.place.width &&
                   bytes.mid(f.place.width).count(' ') < bytes.size() - f.place.width;
        // The characters kept, as toField keeps them (a zero character left out).
        int kept = 0;
        for (const QChar c : f.text) {
            if (c.unicode() == 0)
                continue;
            if (kept++ == f.place.width)
                break;
            loss.replaced = loss.replaced || c.unicode() > 0xFF;
        }
        if (loss.replaced || loss.cut)
            losses.push_back(loss);
    }
    return losses;
}

void cMP3ID3v1::TagWritten(const QByteArray& block)
{
    m_readEnd = block;
    m_bEndRead = true;
    m_read = block.size() == kBlock ? id3v1::parseBlock(block.constData()) : std::nullopt;
}

bool cMP3ID3v1::HasEdits() const
{
    if (!m_read)
        return true;
    const id3v1::Fields& r = *m_read;
    return m_sTitle != r.title || m_sArtist != r.artist || m_sAlbum != r.album || m_sYear != r.year ||
           m_sComment != r.comment || m_bytTrack != r.track || m_bytGenre != r.genre;
}
