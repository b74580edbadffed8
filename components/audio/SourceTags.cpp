#include "components/audio/SourceTags.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QStringDecoder>
#include <optional>

#include "components/audio/FFmpegUtil.h"
#include "components/audio/WavFile.h"
#include "tags/Id3v2Codec.h"

namespace kvaudio {
namespace {

// Tag bytes read at once at most: more than the texts of any real tag need.
constexpr qint64 kMaxTagBytes = 16 << 20;

// A date shows its year: "2004-05-06" as "2004".
QString yearOf(const QString& date)
{
    static const QRegularExpression leadingYear(QStringLiteral("^(\\d{4})[-/.]"));
    const auto m = leadingYear.match(date);
    return m.hasMatch() ? m.captured(1) : date;
}

// Each field the winning tag lacks comes from the other one.
void fillFrom(TagTexts& winner, const TagTexts& other)
{
    winner.album = id3v2::shownText(winner.album, other.album);
    winner.artist = id3v2::shownText(winner.artist, other.artist);
    winner.comment = id3v2::shownText(winner.comment, other.comment);
    winner.genre = id3v2::shownText(winner.genre, other.genre);
    winner.title = id3v2::shownText(winner.title, other.title);
    winner.track = id3v2::shownText(winner.track, other.track);
    winner.year = id3v2::shownText(winner.year, other.year);
}

bool readAt(QIODevice& file, qint64 pos, qint64 len, QByteArray* out)
{
    if (!file.seek(pos))
        return false;
    *out = file.read(len);
    return out->size() == len;
}

// The text of the first user text frame with that description.
QString userText(const std::vector<id3v2::ReadFrame>& frames, QLatin1String description)
{
    for (const id3v2::ReadFrame& f : frames)
        if (f.id == QLatin1String("TXXX") && f.entry.readable &&
            f.entry.description.compare(description, Qt::CaseInsensitive) == 0)
            return f.entry.text;
    return QString();
}

TagTexts frameTexts(const std::vector<id3v2::ReadFrame>& frames)
{
    auto text = [&](const char* id) { return id3v2::fieldText(frames, QLatin1String(id)); };
    TagTexts t;
    t.album = text("TALB");
    t.artist = text("TPE1");
    // Some writers (ffmpeg among them) put the comment into a user text frame
    // named "comment": it counts where the tag has no comment frame.
    t.comment = id3v2::shownText(text("COMM"), userText(frames, QLatin1String("comment")));
    t.genre = id3v2::shownGenre(text("TCON"));
    t.title = text("TIT2");
    t.track = text("TRCK");
    t.year = text("TYER");
    return t;
}

// The texts of the ID3v2 tag at `at` in the file, when its header holds
// together and the tag fits in the `room` bytes from there; false when the
// file cannot be read. Only the frames of the texts are read.
bool id3v2Texts(QIODevice& file, qint64 at, qint64 room, TagTexts* tags)
{
    if (room < id3v2::kHeaderSize)
        return true;
    QByteArray head;
    if (!readAt(file, at, id3v2::kHeaderSize, &head))
        return false;
    const auto header = id3v2::parseHeader(head.constData(), room);
    if (!header)
        return true;
    static const QStringList wanted = {"TALB", "TPE1", "COMM", "TXXX", "TCON", "TIT2", "TRCK", "TYER", "TDRC"};
    const auto read = [&](qint64 pos, qint64 length) {
        QByteArray bytes;
        if (file.seek(at + id3v2::kHeaderSize + pos))
            bytes = file.read(qMin(length, kMaxTagBytes));
        return bytes;
    };
    *tags = frameTexts(id3v2::parseFrames(*header, read, wanted));
    return true;
}

TagTexts id3v1Texts(const id3v1::Fields& f)
{
    TagTexts t;
    t.album = f.album;
    t.artist = f.artist;
    t.comment = f.comment;
    t.genre = id3genres::name(f.genre);
    t.title = f.title;
    t.track = f.track ? QString::number(f.track) : QString();
    t.year = f.year;
    return t;
}

// An MP3: the ID3v2 tag at its start, over the ID3v1 block at its end.
bool readMp3Tags(QIODevice& file, TagTexts* tags)
{
    const qint64 size = file.size();
    TagTexts v2, v1;
    if (!id3v2Texts(file, 0, size, &v2))
        return false;
    QByteArray bytes;
    if (size > id3v1::kBlockSize) {
        if (!readAt(file, size - id3v1::kBlockSize, id3v1::kBlockSize, &bytes))
            return false;
        if (const auto block = id3v1::parseBlock(bytes.constData()))
            v1 = id3v1Texts(*block);
    }
    fillFrom(v2, v1);
    *tags = v2;
    return true;
}

// An INFO text ends at its first zero byte. Writers put UTF-8 or a single-byte
// code page there: bytes that are no UTF-8 are taken as Latin-1.
QString infoText(const char* p, int n)
{
    const int len = int(qstrnlen(p, uint(n)));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(QByteArrayView(p, len));
    return utf8.hasError() ? QString::fromLatin1(p, len) : text;
}

// The texts of a LIST chunk of the INFO kind ("INFO" and its entries).
TagTexts infoTexts(const QByteArray& list, bool bigEndian)
{
    TagTexts t;
    const char* p = list.constData();
    const qint64 n = list.size();
    qint64 pos = 4;
    while (pos + 8 <= n) {
        const auto* s = reinterpret_cast<const unsigned char*>(p + pos + 4);
        const quint32 len = bigEndian ? quint32(s[0]) << 24 | quint32(s[1]) << 16 | quint32(s[2]) << 8 | s[3]
                                      : quint32(s[3]) << 24 | quint32(s[2]) << 16 | quint32(s[1]) << 8 | s[0];
        const qint64 start = pos + 8;
        const QString text = infoText(p + start, int(qMin<qint64>(len, n - start)));
        const QByteArray id(p + pos, 4);
        QString* field = nullptr;
        if (id == "INAM")
            field = &t.title;
        else if (id == "IART")
            field = &t.artist;
        else if (id == "IPRD")
            field = &t.album;
        else if (id == "ICMT")
            field = &t.comment;
        else if (id == "IGNR")
            field = &t.genre;
        else if (id == "ICRD")
            field = &t.year;
        else if (id == "ITRK" || id == "IPRT")
            field = &t.track;
        if (field && !text.isEmpty())
            *field = text;
        pos = start + qint64(len) + (len & 1);
    }
    return t;
}

// A WAV: its ID3 chunk, over its INFO list. The first chunk of each kind
// counts.
bool readWavTags(QIODevice& file, TagTexts* tags)
{
    const qint64 size = file.size();
    std::optional<WavChunk> id3, info;
    bool readFailed = false;
    QByteArray form;
    const WavWalkEnd end = WalkWavChunks(
        file,
        [&](const WavChunk& c) {
            if (!id3 && (c.id == "id3 " || c.id == "ID3 ")) {
                id3 = c;
            } else if (!info && c.id == "LIST" && c.size >= 4) {
                QByteArray kind;
                if (!readAt(file, c.offset, 4, &kind))
                    readFailed = true;
                else if (kind == "INFO")
                    info = c;
            }
            return !readFailed && !(id3 && info);
        },
        &form);
    if (readFailed || end == WavWalkEnd::NotWav || end == WavWalkEnd::CutShort)
        return false;
    // What a chunk holds of the file.
    auto room = [&](const WavChunk& c) { return qint64(qMin<uint64_t>(c.size, uint64_t(size - c.offset))); };
    TagTexts fromId3, fromInfo;
    if (id3 && !id3v2Texts(file, id3->offset, room(*id3), &fromId3))
        return false;
    if (info) {
        QByteArray bytes;
        if (!readAt(file, info->offset, qMin(room(*info), kMaxTagBytes), &bytes))
            return false;
        fromInfo = infoTexts(bytes, form == "RIFX");
    }
    fillFrom(fromId3, fromInfo);
    *tags = fromId3;
    return true;
}

} // namespace

bool tagsReadFromBytes(const QString& container)
{
    return container == QLatin1String("wav") || container == QLatin1String("mp3");
}

bool readFileTags(QIODevice& file, const QString& container, TagTexts* tags)
{
    *tags = TagTexts();
    bool ok = false;
    if (container == QLatin1String("wav"))
        ok = readWavTags(file, tags);
    else if (container == QLatin1String("mp3"))
        ok = readMp3Tags(file, tags);
    if (!ok) {
        *tags = TagTexts();
        return false;
    }
    tags->year = yearOf(tags->year);
    return true;
}

void readContainerTags(const AVFormatContext* fmt, TagTexts* tags)
{
    *tags = TagTexts();
    // A picture's stream carries its type and description as a comment and a
    // title: only the file's own and its audio streams' texts are tags.
    auto get = [&](const char* key) -> QString {
        const AVDictionaryEntry* e = av_dict_get(fmt->metadata, key, nullptr, 0);
        for (unsigned i = 0; !e && i < fmt->nb_streams; ++i) {
            const AVStream* st = fmt->streams[i];
            if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                e = av_dict_get(st->metadata, key, nullptr, 0);
        }
        return e ? QString::fromUtf8(e->value) : QString();
    };
    tags->album = get("album");
    tags->artist = get("artist");
    tags->comment = get("comment");
    tags->genre = get("genre");
    tags->title = get("title");
    tags->track = get("track");
    // WMA keeps the year under its own attribute name.
    QString year = get("date");
    for (const char* key : {"year", "WM/Year"})
        if (year.isEmpty())
            year = get(key);
    tags->year = yearOf(year);
}

} // namespace kvaudio
