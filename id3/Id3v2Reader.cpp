#include "id3/Id3v2Reader.h"

#include <cstring>

#include "id3/Id3v2Fields.h"
#include "id3/Id3v2FrameTable.h"
#include "id3/Id3v2Version23.h"

namespace id3v2 {
namespace {

using ReadBytes = std::function<QByteArray(qint64 pos, qint64 length)>;

// A version 2.2 picture names its format in three letters; 2.3 wants a type.
QByteArray pictureFromV22(const QByteArray& c)
{
    if (c.size() < 5)
        return c;
    const QByteArray format = c.mid(1, 3);
    QByteArray mime;
    if (format.toUpper() == "JPG")
        mime = "image/jpeg";
    else if (format.toUpper() == "PNG")
        mime = "image/png";
    else if (format == "-->")
        mime = "-->";
    else
        mime = "image/" + format.toLower();
    QByteArray out;
    out.reserve(c.size() + mime.size());
    out.append(c.at(0)).append(mime).append('\0').append(c.mid(4));
    return out;
}

// Whether the frame at pos of a version 2.4 tag of n bytes begins where a
// frame or the padding may begin.
bool frameMayStartAt(const ReadBytes& read, qint64 n, qint64 pos)
{
    if (pos == n)
        return true;
    if (pos > n)
        return false;
    const QByteArray b = read(pos, 4);
    if (b.isEmpty())
        return false;
    if (b.at(0) == 0)
        return true;
    return b.size() == 4 && (isFrameId(b.constData(), 4) || isPaddedV22Id(b.constData()));
}

// Frames read piece by piece: no more than this many are stepped through.
constexpr int kMaxFramesWalked = 1 << 16;

QByteArray for23(const QString& id, const QByteArray& c, bool nested);

// The frame loop over a body of n bytes (after any unsynchronisation of the
// whole tag is undone). Without a wanted list every frame is read; with one,
// the others are stepped over unread. nested: the frames of a chapter.
// stoppedAt: where the frames ended; unread: why.
std::vector<ReadFrame> walkFrames(const Header& header, qint64 n, const ReadBytes& read, const QStringList* wanted,
                                  bool nested = false, qint64* stoppedAt = nullptr, Unread* unread = nullptr)
{
    std::vector<ReadFrame> frames;
    const auto stop = [unread](Unread why) {
        if (unread)
            *unread = why;
    };
    stop(Unread::None);
    const int version = header.version;
    qint64 pos = 0;
    if (version >= 3 && (header.flags & 0x40)) {
        const QByteArray e = read(0, 4);
        // 2.3 counts the size without its own four bytes, 2.4 with them.
        const qint64 ext = e.size() < 4           ? -1
                           : version == 3         ? qint64(be32(e.constData())) + 4
                                                  : qint64(readSynchsafe(e.constData()));
        if (ext < 6 || ext > n) {
            stop(Unread::ExtendedHeader);
            return frames;
        }
        pos = ext;
    }

    const int headerLen = version == 2 ? 6 : 10;
    const int idLen = version == 2 ? 3 : 4;
    for (int walked = 0; pos + headerLen <= n; ++walked) {
        if (wanted && walked == kMaxFramesWalked)
            break;
        const QByteArray head = read(pos, headerLen);
        if (head.size() < headerLen) {
            stop(Unread::FramePastTag);
            break;
        }
        const char* fh = head.constData();
        if (fh[0] == 0)
            break; // padding
        ReadFrame rf;
        // An identifier no version allows: a frame all the same where its
        // size fits the tag, stepped over (Unread).
        const bool odd = !isFrameId(fh, idLen) && !(version > 2 && isPaddedV22Id(fh));
        if (isFrameId(fh, idLen))
            rf.id = version == 2 ? idOfV22(fh) : QString::fromLatin1(fh, 4);
        else if (!odd)
            rf.id = idOfV22(fh); // its content is laid out as the tag's version lays it out
        qint64 size;
        quint16 flags = 0;
        if (version == 2) {
            size = be24(fh + 3);
        } else if (version == 3) {
            size = be32(fh + 4);
            flags = be16(fh + 8);
        } else {
            // Some writers put plain sizes into 2.4 tags: take the reading
            // that lands on the next frame.
            const qint64 safe = readSynchsafe(fh + 4);
            const qint64 plain = be32(fh + 4);
            const bool highBits = (quint8(fh[4]) | quint8(fh[5]) | quint8(fh[6]) | quint8(fh[7])) & 0x80;
            size = safe;
            if (highBits || (safe != plain && !frameMayStartAt(read, n, pos + 10 + safe) &&
                             frameMayStartAt(read, n, pos + 10 + plain)))
                size = plain;
            flags = be16(fh + 8);
        }
        if (size > n - pos - headerLen) {
            // The frame would run past the tag.
            stop(odd ? Unread::NoFrame : Unread::FramePastTag);
            break;
        }
        const qint64 dataPos = pos + headerLen;
        pos += headerLen + size;

        if (odd || (wanted && !wanted->contains(rf.id)))
            continue;
        const QByteArray data = read(dataPos, size);
        if (data.size() < size) {
            stop(Unread::FramePastTag);
            break;
        }
        const FrameType& type = frameType(rf.id);
        const bool decoded = type.kind == Kind::Text;
        TagEntry& e = rf.entry;
        e.kept = true;
        QByteArray content; // what the fields decode
        bool readable = true;

        if (version == 2) {
            e.raw = rf.id == QLatin1String("APIC") ? pictureFromV22(data) : data;
            content = e.raw;
        } else if (version == 3) {
            e.raw = data;
            e.flags = flags;
            const bool compressed = flags & kFlagCompressed, encrypted = flags & kFlagEncrypted, grouped = flags & kFlagGrouped;
            const int extra = (compressed ? 4 : 0) + (encrypted ? 1 : 0) + (grouped ? 1 : 0);
            if (encrypted || extra > data.size()) {
                readable = false;
            } else if (compressed) {
                if (decoded) {
                    const auto inflated = inflate(data.mid(extra), kMaxFieldText);
                    readable = bool(inflated);
                    if (inflated)
                        content = *inflated;
                } else {
                    readable = false;
                }
            } else {
                content = data.mid(extra);
            }
        } else {
            const quint8 status = quint8(flags >> 8), format = quint8(flags);
            const bool unsync = (format & 0x02) || (header.flags & 0x80);
            const QByteArray d = unsync ? resync(data) : data;
            const bool grouped = format & 0x40, encrypted = format & 0x04, hasLength = format & 0x01;
            bool compressed = format & 0x08;
            const int extra = (grouped ? 1 : 0) + (encrypted ? 1 : 0) + (hasLength ? 4 : 0);
            quint16 flags23 = quint16(((status & 0x40) ? 0x8000 : 0) | ((status & 0x20) ? 0x4000 : 0) |
                                      ((status & 0x10) ? 0x2000 : 0));
            if (extra > d.size()) {
                // Flags that promise more than the frame holds: take the bytes as content.
                content = for23(rf.id, d, nested);
                e.raw = content;
                e.flags = flags23;
            } else {
                int at = 0;
                char groupId = 0, method = 0;
                quint32 length = 0;
                if (grouped)
                    groupId = d.at(at++);
                if (encrypted)
                    method = d.at(at++);
                if (hasLength) {
                    length = readSynchsafe(d.constData() + at);
                    at += 4;
                }
                QByteArray body4 = d.mid(at);
                QByteArray raw;
                std::optional<QByteArray> inflated;
                if (compressed && !encrypted && (!hasLength || decoded || hasEncoding(type)))
                    inflated = inflate(body4, kMaxFieldText);
                if (inflated && for23(rf.id, *inflated, nested) != *inflated) {
                    // Texts in an encoding 2.3 lacks: written in one it has, uncompressed.
                    body4 = *inflated;
                    inflated.reset();
                    compressed = false;
                }
                if (compressed) {
                    flags23 |= kFlagCompressed;
                    // Without a stated length the frame is inflated only as far
                    // as a field may reach; one that goes further is kept raw,
                    // its length unknown (0).
                    if (!hasLength && !encrypted)
                        length = inflated ? quint32(inflated->size()) : 0;
                    appendBe32(raw, length);
                }
                if (encrypted) {
                    flags23 |= kFlagEncrypted;
                    raw.append(method);
                }
                if (grouped) {
                    flags23 |= kFlagGrouped;
                    raw.append(groupId);
                }
                if (encrypted) {
                    readable = false;
                    raw.append(body4);
                } else if (compressed) {
                    raw.append(body4);
                    readable = decoded && inflated;
                    if (readable)
                        content = *inflated;
                } else {
                    content = for23(rf.id, body4, nested);
                    raw.append(content);
                }
                e.raw = raw;
                e.flags = flags23;
            }
        }

        e.readable = readable;
        if (readable) {
            Decoded dec = decode(rf.id, content);
            e.text = std::move(dec.text);
            e.description = std::move(dec.description);
            e.language = std::move(dec.language);
        }
        frames.push_back(std::move(rf));
    }
    if (stoppedAt)
        *stoppedAt = pos;
    return frames;
}

// Before 2.4 unsynchronisation covers the whole tag, extended header included.
bool wholeTagUnsynchronised(const Header& header) { return header.version < 4 && (header.flags & 0x80); }

std::vector<ReadFrame> walkInMemory(const Header& header, const QByteArray& body, const QStringList* wanted,
                                    bool nested = false, qint64* stoppedAt = nullptr, Unread* unread = nullptr)
{
    return walkFrames(
        header, body.size(), [&body](qint64 pos, qint64 length) { return body.mid(pos, length); }, wanted, nested,
        stoppedAt, unread);
}

// A chapter (CHAP) or table of contents (CTOC) holds frames laid out as its
// tag's frames are: in a version 2.3 tag, as 2.3 lays them out. Content whose
// frames do not hold together stays as it is.
QByteArray chapterFor23(const FrameType& type, const QByteArray& c)
{
    const auto pieces = readLayout(c, type.layout);
    if (!pieces || pieces->empty() || pieces->back().code != 'F')
        return c;
    const int pos = pieces->back().at;
    const QByteArray sub = c.mid(pos);
    Header h;
    h.version = 4;
    qint64 end = 0;
    std::vector<ReadFrame> frames = walkInMemory(h, sub, nullptr, true, &end);
    for (qint64 i = end; i < sub.size(); ++i)
        if (sub.at(i) != 0)
            return c;
    std::vector<Frame> subFrames;
    for (ReadFrame& f : frames)
        subFrames.push_back({f.id, {std::move(f.entry)}});
    QByteArray out = c.left(pos);
    for (const Frame& f : framesForVersion23(subFrames))
        for (const TagEntry& e : f.tags)
            appendFrame(out, f.id.toLatin1(), e.flags, e.raw);
    return out;
}

// A version 2.4 frame's content in its 2.3 form; a chapter's frames are
// read as the tag's own are and written in the layout of 2.3 (nested
// chapters are not looked into).
QByteArray for23(const QString& id, const QByteArray& c, bool nested)
{
    const FrameType& type = frameType(id);
    if (!holdsFrames(type))
        return contentFor23(id, c);
    return nested ? c : chapterFor23(type, c);
}

} // namespace

std::optional<Header> readHeader(const char* h)
{
    if (std::memcmp(h, "ID3", 3) != 0)
        return std::nullopt;
    const quint8 version = quint8(h[3]);
    if (version < 2 || version > 4 || quint8(h[4]) == 0xFF)
        return std::nullopt;
    for (int i = 6; i < 10; ++i)
        if (quint8(h[i]) & 0x80)
            return std::nullopt;
    Header header;
    header.version = version;
    header.revision = quint8(h[4]);
    header.flags = quint8(h[5]);
    header.size = readSynchsafe(h + 6);
    return header;
}

std::optional<Header> parseHeader(const char* h, qint64 fileSize)
{
    const auto header = readHeader(h);
    if (!header || header->space() > fileSize)
        return std::nullopt;
    return header;
}

// A version 2.2 tag flagged as compressed as a whole (a scheme that was
// never defined) is read as other readers read it: its frames as plain
// frames. Frames that are not plain then do not read whole.
std::vector<ReadFrame> parseFrames(const Header& header, const QByteArray& tagBody, Unread* unread)
{
    return walkInMemory(header, wholeTagUnsynchronised(header) ? resync(tagBody) : tagBody, nullptr, false, nullptr,
                        unread);
}

std::vector<ReadFrame> parseFrames(const Header& header, const ReadBytes& read, const QStringList& wanted)
{
    // Frame sizes count the restored bytes: the whole tag is read first.
    if (wholeTagUnsynchronised(header))
        return walkInMemory(header, resync(read(0, header.size)), &wanted);
    return walkFrames(header, header.size, read, &wanted);
}

} // namespace id3v2
