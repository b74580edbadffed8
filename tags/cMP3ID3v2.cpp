#include "tags/cMP3ID3v2.h"

#include <QCryptographicHash>
#include <cstring>

#include "id3/Id3Genres.h"
#include "id3/Id3v2Comments.h"
#include "id3/Id3v2Fields.h"
#include "id3/Id3v2FrameTable.h"
#include "id3/Id3v2Version23.h"
#include "platform/ProgramDir.h"
#include "tags/io/TagFileIo.h"
#include "tags/write/TagChange.h"

using id3v2::TagEntry;

namespace {
constexpr const char* kClass = "cMP3ID3v2";

// The frame of each field, in the order of the field enumeration.
const char* const kFieldFrame[] = {"WOAR", "WCOM", "WOAF", "TCOP", "TCOM", "TOPE", "WXXX", "PCNT", "TENC",
                                   "TIT2", "TPE1", "TALB", "TYER", "COMM", "USLT", "TRCK", "TCON"};

TagEntry edited(const QString& text)
{
    TagEntry e;
    e.text = text;
    return e;
}

// The tag a described field stands for: the first readable one without a
// description. Others (iTunes data, other languages, named links) are left alone.
int firstUndescribed(const id3v2::Frame* f)
{
    if (!f)
        return -1;
    for (size_t i = 0; i < f->tags.size(); ++i)
        if (f->tags[i].readable && f->tags[i].description.isEmpty())
            return int(i);
    return -1;
}

// What a tag holds, header and frames, told apart from any other tag.
QByteArray tagPrint(const id3v2::Header& h, const QByteArray& body)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const char head[] = {char(h.version), char(h.revision), char(h.flags), char(h.size >> 24), char(h.size >> 16),
                         char(h.size >> 8), char(h.size)};
    hash.addData(QByteArrayView(head, sizeof head));
    hash.addData(body);
    return hash.result();
}

} // namespace

cMP3ID3v2::cMP3ID3v2() = default;

QString cMP3ID3v2::GenreName(quint8 Genre) const { return id3genres::name(Genre); }

id3v2::Frame* cMP3ID3v2::find(const QString& id)
{
    for (auto& f : m_store)
        if (f.id == id)
            return &f;
    return nullptr;
}

const id3v2::Frame* cMP3ID3v2::find(const QString& id) const
{
    for (const auto& f : m_store)
        if (f.id == id)
            return &f;
    return nullptr;
}

void cMP3ID3v2::addEntry(const QString& id, TagEntry entry)
{
    if (id3v2::Frame* f = find(id)) {
        f->tags.push_back(std::move(entry));
        return;
    }
    id3v2::Frame f;
    f.id = id;
    f.tags.push_back(std::move(entry));
    m_store.push_back(std::move(f));
}

void cMP3ID3v2::dropFrame(const QString& id)
{
    for (auto it = m_store.begin(); it != m_store.end(); ++it)
        if (it->id == id) {
            m_store.erase(it);
            return;
        }
}

QString cMP3ID3v2::Frame(qint32 Index)
{
    m_err.clear();
    if (Index < 1 || Index > FrameCount()) {
        // The store's own failure, passed on as it is.
        m_err = TagError{tagerr::SubscriptOutOfRange, platform::programName(),
                         tagerr::description(tagerr::SubscriptOutOfRange)};
        return QString();
    }
    return m_store[size_t(Index - 1)].id;
}

bool cMP3ID3v2::RemoveFrame(const QString& Frame)
{
    m_err.clear();
    if (!find(Frame)) {
        m_err = tagerr::make(tagerr::InvalidProcedureCall, kClass);
        return false;
    }
    dropFrame(Frame);
    return true;
}

qint32 cMP3ID3v2::TagsInFrame(const QString& Frame) const
{
    const id3v2::Frame* f = find(Frame);
    return f ? qint32(f->tags.size()) : 0;
}

void cMP3ID3v2::AddTag(const QString& sFrame, const QString& sTag) { addEntry(sFrame, edited(sTag)); }

bool cMP3ID3v2::RemoveTag(const QString& sFrame, qint32 tagIndex)
{
    m_err.clear();
    id3v2::Frame* f = find(sFrame);
    if (!f || tagIndex < 1 || tagIndex > qint32(f->tags.size())) {
        m_err = tagerr::make(tagerr::InvalidProcedureCall, kClass);
        return false;
    }
    f->tags.erase(f->tags.begin() + (tagIndex - 1));
    if (f->tags.empty())
        dropFrame(sFrame);
    return true;
}

// A let that gives a field the value it already has changes nothing, so a
// frame the user did not edit keeps its bytes. Otherwise the field's frame is
// replaced; an empty value leaves it out.
void cMP3ID3v2::letText(Field f, const QString& value)
{
    if (f == fComment) {
        letComment(value);
        return;
    }
    const QString id = QLatin1String(kFieldFrame[f]);
    if (id3v2::hasDescription(id)) {
        id3v2::Frame* frame = find(id);
        const int at = firstUndescribed(frame);
        if (value == m_fields[f] && (at >= 0 || value.isEmpty()))
            return;
        m_fields[f] = value;
        if (at >= 0) {
            if (value.isEmpty()) {
                frame->tags.erase(frame->tags.begin() + at);
                if (frame->tags.empty())
                    dropFrame(id);
            } else {
                // The tag keeps its language (lyrics).
                TagEntry e = edited(value);
                e.language = frame->tags[size_t(at)].language;
                frame->tags[size_t(at)] = std::move(e);
            }
        } else if (!value.isEmpty()) {
            addEntry(id, edited(value));
        }
        return;
    }
    const QString date = QStringLiteral("TDRC");
    const bool present = find(id) || (f == fYear && find(date));
    if (value == m_fields[f] && (present || value.isEmpty()))
        return;
    m_fields[f] = value;
    dropFrame(id);
    if (f == fYear) {
        dropFrame(date); // the same field in version 2.4 tags
        // The day and time of the old date go with it: a date the user gave
        // whole brings its own (framesForVersion23).
        dropFrame(QStringLiteral("TDAT"));
        dropFrame(QStringLiteral("TIME"));
    }
    if (!value.isEmpty())
        addEntry(id, edited(value));
}

// The comment field shows the comments without a description (or, where
// there is none, the user text frame named "comment"). A new value is
// matched to them part by part: parts that stand as they were keep their
// frames' bytes; a changed part keeps its frame's place, language and
// description; parts beyond those take new frames in their place, each in a
// language no other comment of the tag has; frames whose parts are gone are
// left out. Comments the field does not show stay as they are.
void cMP3ID3v2::letComment(const QString& value)
{
    const QString id = QStringLiteral("COMM");
    id3v2::Frame* frame = find(id);
    std::vector<size_t> shown;
    if (frame)
        for (size_t i = 0; i < frame->tags.size(); ++i)
            if (id3v2::isShownComment(frame->tags[i]))
                shown.push_back(i);

    if (shown.empty()) {
        // A comment in a user text frame is edited where it lies: one text.
        id3v2::Frame* user = find(QStringLiteral("TXXX"));
        for (size_t i = 0; user && i < user->tags.size(); ++i) {
            if (!id3v2::isUserComment(user->tags[i]))
                continue;
            const QString text = id3v2::commentsAsText(value);
            if (text == user->tags[i].text) {
                m_fields[fComment] = value;
                return;
            }
            m_fields[fComment] = value;
            if (text.isEmpty()) {
                user->tags.erase(user->tags.begin() + qsizetype(i));
                if (user->tags.empty())
                    dropFrame(QStringLiteral("TXXX"));
            } else {
                TagEntry e = edited(text);
                e.description = user->tags[i].description;
                user->tags[i] = std::move(e);
            }
            return;
        }
    }

    const QStringList parts = id3v2::splitComments(value);
    QStringList was;
    for (const size_t i : shown)
        was << frame->tags[i].text;
    m_fields[fComment] = value;
    if (parts == was)
        return;

    // The parts that stand as they were, from the start and from the end.
    const qsizetype n = was.size(), m = parts.size();
    qsizetype head = 0, tail = 0;
    while (head < n && head < m && was[head] == parts[head])
        ++head;
    while (tail < n - head && tail < m - head && was[n - 1 - tail] == parts[m - 1 - tail])
        ++tail;
    const qsizetype oldMiddle = n - head - tail, newMiddle = m - head - tail;
    const qsizetype paired = qMin(oldMiddle, newMiddle);

    if (!frame) {
        m_store.push_back(id3v2::Frame{id, {}});
        frame = &m_store.back();
    }
    // Where the added parts go: after the last changed one, else before the
    // parts kept at the end, else after the last comment shown.
    size_t insertAt = frame->tags.size();
    if (paired > 0)
        insertAt = shown[size_t(head + paired - 1)] + 1;
    else if (tail > 0)
        insertAt = shown[size_t(n - tail)];
    else if (n > 0)
        insertAt = shown[size_t(n - 1)] + 1;

    std::vector<bool> gone(frame->tags.size(), false);
    for (qsizetype k = 0; k < oldMiddle; ++k) {
        TagEntry& e = frame->tags[shown[size_t(head + k)]];
        if (k < paired) {
            TagEntry changed = edited(parts[head + k]);
            changed.language = e.language;
            changed.description = e.description;
            e = std::move(changed);
        } else {
            gone[shown[size_t(head + k)]] = true;
        }
    }
    // Languages of the comments without a description that stay.
    QList<QByteArray> taken;
    for (size_t i = 0; i < frame->tags.size(); ++i)
        if (!gone[i] && frame->tags[i].readable && frame->tags[i].description.isEmpty())
            taken << (frame->tags[i].language.isEmpty() ? QByteArray("eng") : frame->tags[i].language);
    std::vector<TagEntry> added;
    for (qsizetype k = paired; k < newMiddle; ++k) {
        TagEntry e = edited(parts[head + k]);
        e.language = id3v2::freeCommentLanguage(taken);
        taken << e.language;
        added.push_back(std::move(e));
    }

    std::vector<TagEntry> tags;
    for (size_t i = 0; i <= frame->tags.size(); ++i) {
        if (i == insertAt)
            for (TagEntry& e : added)
                tags.push_back(std::move(e));
        if (i < frame->tags.size() && !gone[i])
            tags.push_back(std::move(frame->tags[i]));
    }
    frame->tags = std::move(tags);
    if (frame->tags.empty())
        dropFrame(id);
}

void cMP3ID3v2::setGenre(quint8 v)
{
    const bool present = find(QStringLiteral("TCON"));
    if (v == m_bytGenre && (present || (v == 255 && m_fields[fOtherGenreName].isEmpty())))
        return;
    m_bytGenre = v;
    rewriteGenreFrame();
}

void cMP3ID3v2::setOtherGenreName(const QString& v)
{
    const bool present = find(QStringLiteral("TCON"));
    if (v == m_fields[fOtherGenreName] && (present || (m_bytGenre == 255 && v.isEmpty())))
        return;
    m_fields[fOtherGenreName] = v;
    rewriteGenreFrame();
}

// 255 is no genre: it is not written as a number.
void cMP3ID3v2::rewriteGenreFrame()
{
    const QString id = QStringLiteral("TCON");
    dropFrame(id);
    QString text = m_fields[fOtherGenreName];
    if (m_bytGenre != 255)
        text = QLatin1Char('(') + QString::number(m_bytGenre) + QLatin1Char(')') + text;
    if (!text.isEmpty())
        addEntry(id, edited(text));
}

bool cMP3ID3v2::setMP3File(const QString& sFile)
{
    m_sFile = sFile;
    return ReadID3v2Tag();
}

bool cMP3ID3v2::setMP3File(const QString& sFile, tagio::File& file)
{
    m_sFile = sFile;
    return ReadID3v2Tag(&file);
}

void cMP3ID3v2::reset()
{
    m_store.clear();
    m_lTagPos = 0;
    m_bytVersion = 0;
    m_bytGenre = 255;
    for (QString& s : m_fields)
        s.clear();
    m_bTagRead = false;
    m_readPrint.clear();
    m_unread = id3v2::Unread::NotRead;
}

// A tag counts only at the start of the file, with a header that holds
// together: "ID3" further on is audio data.
std::optional<id3v2::Header> cMP3ID3v2::FindID3v2Tag(tagio::File& file)
{
    char head[id3v2::kHeaderSize];
    if (file.size() < id3v2::kHeaderSize || !file.readAt(0, head, id3v2::kHeaderSize))
        return std::nullopt;
    return id3v2::readHeader(head);
}

// A tag that claims more bytes than the file holds: the start of a cut file,
// or a size its writer got wrong. Nobody can tell where its frames end.
bool cMP3ID3v2::pastEnd(const id3v2::Header& h, tagio::File& file) { return h.space() > file.size(); }

bool cMP3ID3v2::ReadID3v2Tag(tagio::File* open)
{
    m_err.clear();
    reset();
    tagio::File own;
    if (!open && !own.openRead(m_sFile)) {
        m_err = tagerr::fromErrno(own.error(), m_sFile, kClass);
        return false;
    }
    tagio::File& file = open ? *open : own;
    const auto header = FindID3v2Tag(file);
    if (!header) {
        if (file.error()) {
            m_err = tagerr::fromErrno(file.error(), m_sFile, kClass);
            return false;
        }
        m_bTagRead = true;
        m_unread = id3v2::Unread::None;
        return true;
    }
    // The frames of a tag that runs past the end of the file are read from
    // the bytes there are, for the fields; that tag is never written over.
    const bool cut = pastEnd(*header, file);
    QByteArray body(int(cut ? file.size() - id3v2::kHeaderSize : header->size), Qt::Uninitialized);
    if (!file.readAt(id3v2::kHeaderSize, body.data(), body.size())) {
        m_err = tagerr::fromErrno(file.error(), m_sFile, kClass);
        return false;
    }
    own.close();
    m_readPrint = tagPrint(*header, body);
    m_bTagRead = true;

    m_lTagPos = 4; // the 1-based position after "ID3"
    m_bytVersion = header->version;
    takeFrames(id3v2::parseFrames(*header, body, &m_unread));
    if (cut)
        m_unread = id3v2::Unread::PastFile;
    return true;
}

void cMP3ID3v2::takeFrames(std::vector<id3v2::ReadFrame> frames)
{
    m_store.clear();
    m_bytGenre = 255;
    for (QString& s : m_fields)
        s.clear();
    for (int f = 0; f < fOtherGenreName; ++f)
        m_fields[f] = id3v2::fieldText(frames, QLatin1String(kFieldFrame[f]));
    for (const id3v2::ReadFrame& frame : frames)
        if (frame.id == QLatin1String("TCON") && frame.entry.readable)
            applyGenreText(frame.entry.text);
    for (auto& frame : frames)
        addEntry(frame.id, std::move(frame.entry));
}

// A text without a genre number leaves the number as it was.
void cMP3ID3v2::applyGenreText(const QString& text)
{
    const id3v2::GenreText genre = id3v2::parseGenre(text);
    if (genre.number >= 0)
        m_bytGenre = quint8(genre.number);
    m_fields[fOtherGenreName] = genre.text;
}

bool cMP3ID3v2::BuildTagImage(QByteArray& image)
{
    m_err.clear();
    if (const qint32 failure = id3v2::buildImage(m_store, image)) {
        m_err = tagerr::make(failure, kClass);
        return false;
    }
    return true;
}

bool cMP3ID3v2::PlanUpdate(tagio::File& file, QByteArray image, tagio::TagChange& change)
{
    m_err.clear();
    if (file.size() == 0) {
        m_err = tagerr::notValidMP3(m_sFile, kClass);
        return false;
    }

    // Only a tag whose header holds together is written over.
    const auto header = FindID3v2Tag(file);
    if (!header && file.error()) {
        m_err = tagerr::fromErrno(file.error(), m_sFile, kClass);
        return false;
    }
    // A tag that runs past the end of the file would be hidden behind a new
    // one, and one the store did not come from whole would lose what it holds.
    if (header && pastEnd(*header, file)) {
        m_err = tagerr::tagNotReadWhole(m_sFile, id3v2::Unread::PastFile, kClass);
        return false;
    }
    if (header && !m_bTagRead) {
        m_err = tagerr::tagNotReadWhole(m_sFile, id3v2::Unread::NotRead, kClass);
        return false;
    }
    const qint64 oldSpace = header ? header->space() : 0;
    // A store read before another write changed the tag would write over
    // that write's frames.
    if (m_bTagRead) {
        QByteArray now;
        if (header) {
            QByteArray body(int(header->size), Qt::Uninitialized);
            if (!file.readAt(id3v2::kHeaderSize, body.data(), body.size())) {
                m_err = tagerr::fromErrno(file.error(), m_sFile, kClass);
                return false;
            }
            now = tagPrint(*header, body);
        }
        if (now != m_readPrint) {
            m_err = tagerr::changedSinceRead(m_sFile, kClass);
            return false;
        }
    }
    if (header && m_unread != id3v2::Unread::None) {
        m_err = tagerr::tagNotReadWhole(m_sFile, m_unread, kClass);
        return false;
    }

    constexpr qint64 kMaxSize = 0x0FFFFFFF; // what the 28-bit size field holds
    const qint64 length = image.size();
    qint64 space = oldSpace;
    if (oldSpace == 0 || length >= oldSpace || oldSpace - id3v2::kHeaderSize > kMaxSize) {
        // The tag moves the audio: a new space of whole 2048-byte blocks.
        space = (length / 2048 + 1) * 2048;
        if (space - id3v2::kHeaderSize > kMaxSize) {
            m_err = tagerr::make(tagerr::Overflow, kClass);
            return false;
        }
    }
    // The rest of the space is zero padding.
    image.append(QByteArray(space - length, '\0'));
    id3v2::writeSynchsafe(image.data() + 6, quint32(space - id3v2::kHeaderSize));
    change.head = std::move(image);
    change.keepFrom = oldSpace;
    return true;
}

void cMP3ID3v2::TagWritten(const QByteArray& head)
{
    const auto header = id3v2::parseHeader(head.constData(), head.size());
    m_bTagRead = bool(header);
    m_readPrint.clear();
    m_unread = header ? id3v2::Unread::None : id3v2::Unread::NotRead;
    if (!header)
        return;
    const QByteArray body = head.mid(id3v2::kHeaderSize, int(header->size));
    m_readPrint = tagPrint(*header, body);
    // The version, the position and whether the file had a tag stay those
    // of the last read.
    takeFrames(id3v2::parseFrames(*header, body));
}
