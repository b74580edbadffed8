#include "id3/Id3v2Version23.h"

#include <QStringList>
#include <algorithm>
#include <cstring>
#include <optional>

#include "id3/Id3v2Bytes.h"
#include "id3/Id3v2Fields.h"
#include "id3/Id3v2FrameTable.h"
#include "id3/Id3v2Text.h"

namespace id3v2 {
namespace {

// ---- One frame's content in its 2.3 form ----

// Frames whose several values version 2.3 separates by "/".
bool slashSeparated(const QString& id)
{
    for (const char* s : {"TCOM", "TEXT", "TOLY", "TOPE", "TPE1"})
        if (id == QLatin1String(s))
            return true;
    return false;
}

// Version 2.4 names a genre of the list by its bare number (or "RX", "CR");
// version 2.3 by the number in parentheses, several in a row, and then one
// text of its own.
QStringList genresFor23(const QStringList& values)
{
    QString refs;
    QStringList texts;
    for (const QString& v : values) {
        int n = 0;
        if (isGenreNumber(v, n))
            refs += QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
        else if (v == QLatin1String("RX") || v == QLatin1String("CR"))
            refs += QLatin1Char('(') + v + QLatin1Char(')');
        else
            texts << v;
    }
    if (refs.isEmpty())
        return texts;
    if (texts.isEmpty())
        return {refs};
    texts[0].prepend(refs);
    return texts;
}

// The values of a version 2.4 text frame as version 2.3 holds them: joined
// where 2.3 has a way to join them, else each a string of its own (readers
// of 2.3 that know several values read them so, the others the first).
QStringList valuesFor23(const QString& id, const QStringList& values)
{
    if (id == QLatin1String("TCON"))
        return genresFor23(values);
    if (values.size() < 2)
        return values;
    if (slashSeparated(id))
        return {values.join(QLatin1Char('/'))};
    return values;
}

// A text frame (its values, after a description for a user text) in 2.3's
// encodings, several values each a string with its own byte-order mark.
QByteArray textFor23(const QString& id, const QByteArray& c, const char* layout)
{
    quint8 enc0 = Latin1;
    const auto pieces = readLayout(c, layout, &enc0);
    if (!pieces || pieces->empty() || pieces->back().code != 'V')
        return c;
    const QStringList& values = pieces->back().values;
    const bool as23 = enc0 == Latin1 || (enc0 == Utf16 && values.size() <= 1);
    if (pieces->size() > 1) {
        // A user text: 2.3 has no separator here either, the values stay apart.
        if (as23)
            return c;
        return userTextContent(pieces->front().text, values);
    }
    const QStringList v23 = valuesFor23(id, values);
    if (v23 == values && as23)
        return c;
    return textContent(v23);
}

// A frame of bytes whose texts are in an encoding version 2.3 lacks (UTF-8,
// UTF-16BE without byte-order mark), with them in one it has: Latin-1 where
// they fit, else UTF-16. A string that ends the frame is written without its
// terminator, but for an empty one (encodingEndingIn). Content that does not
// hold together stays as it is.
QByteArray reencoded(const QByteArray& c, const char* layout)
{
    const quint8 enc0 = quint8(c.at(0));
    if (enc0 != Utf16BE && enc0 != Utf8)
        return c;
    const auto pieces = readLayout(c, layout);
    if (!pieces)
        return c;
    QStringList texts;
    for (const Piece& p : *pieces)
        if (p.isText())
            texts << p.text;
    const bool endsInText = !pieces->empty() && pieces->back().isText();
    const quint8 enc = endsInText ? encodingEndingIn(pieces->back().text, texts) : pickEncoding(texts);
    QByteArray out(1, char(enc));
    for (const Piece& p : *pieces)
        out.append(p.isText() ? encodeString(enc, p.text, p.code != 'E' || p.text.isEmpty()) : p.bytes);
    return out;
}

// ---- Frames version 2.3 lacks, in the forms it holds them ----

// A tag's content as its frame's flags leave it readable: without a
// compression's stated length and a group byte, inflated. None when it is
// encrypted or will not inflate.
std::optional<QByteArray> plainContent(const TagEntry& e)
{
    if (!e.readable || (e.flags & kFlagEncrypted))
        return std::nullopt;
    const bool compressed = e.flags & kFlagCompressed, grouped = e.flags & kFlagGrouped;
    const int extra = (compressed ? 4 : 0) + (grouped ? 1 : 0);
    if (e.raw.size() < extra)
        return std::nullopt;
    const QByteArray body = e.raw.mid(extra);
    if (!compressed)
        return body;
    return inflate(body, kMaxFieldText);
}

// The strings of a text frame's tag (not a user text's); none when its
// content cannot be read.
std::optional<QStringList> tagValues(const TagEntry& e)
{
    if (!e.kept)
        return e.text.split(QChar(0));
    const auto content = plainContent(e);
    if (!content || content->isEmpty())
        return std::nullopt;
    int pos = 0;
    bool le = true;
    const quint8 enc = encodingOf(*content, pos);
    return readStrings(enc, *content, pos, le);
}

// A version 2.4 time stamp: yyyy, then -MM, -dd, THH, :mm and :ss, each
// only after the one before (a blank stands for the T, as some writers put it).
struct TimeStamp {
    QString year, month, day, hour, minute;
};

std::optional<TimeStamp> parseTimeStamp(const QString& text)
{
    const QString s = text.trimmed();
    auto digit = [&s](int at) { return at < s.size() && s[at] >= QLatin1Char('0') && s[at] <= QLatin1Char('9'); };
    auto digits = [&digit](int at) { return digit(at) && digit(at + 1); };
    if (s.size() < 4 || !digits(0) || !digits(2))
        return std::nullopt;
    TimeStamp t;
    t.year = s.left(4);
    QString second;
    const struct {
        int at;
        const char* separators;
        QString* part;
    } parts[] = {{4, "-", &t.month}, {7, "-", &t.day}, {10, "T ", &t.hour}, {13, ":", &t.minute}, {16, ":", &second}};
    int end = 4;
    for (const auto& p : parts) {
        if (s.size() == end)
            break;
        const char sep = s[p.at].toLatin1();
        if (!sep || !std::strchr(p.separators, sep) || !digits(p.at + 1))
            return std::nullopt;
        *p.part = s.mid(p.at + 1, 2);
        end = p.at + 3;
    }
    if (s.size() != end)
        return std::nullopt;
    return t;
}

// The texts version 2.3 holds a time stamp in: the year (the whole text when
// it is no time stamp), the day as DDMM and the time as HHMM.
struct DateFrames {
    QString year, date, time;
};

DateFrames dateFrames(const QString& text)
{
    DateFrames d;
    const auto t = parseTimeStamp(text);
    if (!t) {
        d.year = text;
        return d;
    }
    d.year = t->year;
    if (!t->day.isEmpty())
        d.date = t->day + t->month;
    if (!t->minute.isEmpty())
        d.time = t->hour + t->minute;
    return d;
}

// Version 2.4 frames of texts that version 2.3 has no frame for, kept as
// user texts under the names readers give them.
const char* userTextName(const QString& id)
{
    static const char* const names[][2] = {{"TDRL", "RELEASEDATE"},
                                           {"TDEN", "ENCODINGTIME"},
                                           {"TDTG", "TAGGINGDATE"},
                                           {"TMOO", "MOOD"},
                                           {"TPRO", "PRODUCEDNOTICE"}};
    for (const auto& n : names)
        if (id == QLatin1String(n[0]))
            return n[1];
    return nullptr;
}

// A volume adjustment for a whole track or album (the ReplayGain figures):
// one master volume channel, its gain in dB and its peak when it has one.
struct ReplayGain {
    QString scope; // "track" or "album"
    double gain = 0;
    std::optional<double> peak;
};

std::optional<ReplayGain> replayGainOf(const TagEntry& e)
{
    const auto content = plainContent(e);
    if (!content)
        return std::nullopt;
    const char* p = content->constData();
    const int n = content->size();
    const char* z = static_cast<const char*>(std::memchr(p, 0, size_t(n)));
    if (!z)
        return std::nullopt;
    ReplayGain g;
    g.scope = QString::fromLatin1(p, int(z - p)).toLower();
    if (g.scope != QLatin1String("track") && g.scope != QLatin1String("album"))
        return std::nullopt;
    int pos = int(z - p) + 1;
    bool master = false;
    while (pos < n) {
        if (pos + 4 > n || master || p[pos] != 1)
            return std::nullopt; // another channel, or bytes that are no channel
        g.gain = qint16(be16(p + pos + 1)) / 512.0;
        const int bits = quint8(p[pos + 3]);
        const int bytes = (bits + 7) / 8;
        pos += 4;
        if (pos + bytes > n)
            return std::nullopt;
        if (bits > 0) {
            // Its first four bytes at most, left-aligned in 32 bits and taken
            // as a fraction of full scale, as readers of the frame take it.
            const int used = std::min(4, bytes);
            quint64 v = 0;
            for (int i = 0; i < used; ++i)
                v = v * 256 + quint8(p[pos + i]);
            const int shift = ((8 - (bits & 7)) & 7) + (4 - used) * 8;
            g.peak = double(v << shift) / 2147483647.0;
        }
        pos += bytes;
        master = true;
    }
    if (!master)
        return std::nullopt;
    return g;
}

// A tag the conversion makes, as a read of it would give it.
TagEntry madeEntry(const QString& id, const QByteArray& raw)
{
    TagEntry e;
    e.raw = raw;
    e.kept = true;
    Decoded d = decode(id, raw);
    e.text = std::move(d.text);
    e.description = std::move(d.description);
    return e;
}

} // namespace

QByteArray contentFor23(const QString& id, const QByteArray& c)
{
    if (c.isEmpty())
        return c;
    const FrameType& type = frameType(id);
    if (!hasEncoding(type) || holdsFrames(type) || quint8(c.at(0)) > Utf8)
        return c;
    if (std::strchr(type.layout, 'V'))
        return textFor23(id, c, type.layout);
    return reencoded(c, type.layout);
}

// The frames of a store as a version 2.3 tag holds them. Frames of 2.3, and
// frames its readers step over as unknown, pass as they are; the frames
// version 2.4 added become their 2.3 forms, in their place:
// - the recording time (TDRC) becomes year, day and time (TYER, TDAT, TIME);
//   a year the user gave as a whole date is split the same way;
// - the original release time (TDOR) becomes the original year (TORY);
// - the people and musicians lists (TIPL, TMCL) become one list (IPLS);
// - other times, the mood and the production notice become user texts;
// - a track's or album's volume adjustment (RVA2) becomes the ReplayGain
//   user texts readers of 2.3 take; others pass as they are;
// - the seek frame, the audio seek points and signatures, which describe
//   bytes this write moves or changes, are left out.
// The sort orders (TSOA, TSOP, TSOT) and the set subtitle (TSST) pass: the
// programs that write them put them into 2.3 tags too, and read them there.
std::vector<Frame> framesForVersion23(const std::vector<Frame>& store)
{
    auto has = [&store](const char* id) {
        for (const Frame& f : store)
            if (f.id == QLatin1String(id))
                return true;
        return false;
    };
    QStringList userTexts; // descriptions of the user texts, in lower case
    for (const Frame& f : store)
        if (f.id == QLatin1String("TXXX"))
            for (const TagEntry& e : f.tags)
                userTexts << e.description.toLower();
    auto addUserText = [&userTexts](std::vector<TagEntry>& into, const QString& description, const QStringList& values) {
        if (userTexts.contains(description.toLower()))
            return;
        userTexts << description.toLower();
        into.push_back(madeEntry(QStringLiteral("TXXX"), userTextContent(description, values)));
    };

    // A year the user gave as a whole date: its day and time replace the tag's.
    std::optional<DateFrames> editedDate;
    for (const Frame& f : store)
        if (f.id == QLatin1String("TYER"))
            for (const TagEntry& e : f.tags)
                if (!e.kept && !editedDate) {
                    const auto t = parseTimeStamp(e.text);
                    if (t && !t->month.isEmpty())
                        editedDate = dateFrames(e.text);
                }

    // Both people lists make one, where the first of them stood.
    QStringList people;
    const bool keepIpls = has("IPLS");
    bool peopleWritten = false;
    for (const char* id : {"TIPL", "TMCL"})
        for (const Frame& f : store)
            if (f.id == QLatin1String(id))
                for (const TagEntry& e : f.tags)
                    if (const auto values = tagValues(e)) {
                        people << *values;
                        // A role without its person (a last empty value is
                        // not read) gets an empty one: the pairs after it stay pairs.
                        if (values->size() % 2)
                            people << QString();
                    }

    std::vector<Frame> out;
    auto put = [&out](const QString& id, std::vector<TagEntry> tags) {
        if (!tags.empty())
            out.push_back({id, std::move(tags)});
    };
    // The year the tag holds beside a recording time, if any.
    std::optional<QString> year;
    for (const Frame& f : store)
        if (f.id == QLatin1String("TYER") && !f.tags.empty())
            if (const auto values = tagValues(f.tags.front()))
                year = values->value(0);
    auto putDate = [&](const DateFrames& d, bool replacing) {
        // A day is written only beside its own year.
        if (!replacing && has("TYER") && year != d.year)
            return;
        if (replacing || !has("TYER"))
            put(QStringLiteral("TYER"), {madeEntry(QStringLiteral("TYER"), textContent({d.year}))});
        if (!d.date.isEmpty() && (replacing || !has("TDAT")))
            put(QStringLiteral("TDAT"), {madeEntry(QStringLiteral("TDAT"), textContent({d.date}))});
        if (!d.time.isEmpty() && (replacing || !has("TIME")))
            put(QStringLiteral("TIME"), {madeEntry(QStringLiteral("TIME"), textContent({d.time}))});
    };

    for (const Frame& f : store) {
        const QString& id = f.id;
        std::vector<TagEntry> unread; // tags whose content cannot be read pass as they are
        if (id == QLatin1String("TYER") && editedDate) {
            putDate(*editedDate, true);
        } else if ((id == QLatin1String("TDAT") || id == QLatin1String("TIME") || id == QLatin1String("TDRC")) &&
                   editedDate) {
            // replaced by the date the user gave
        } else if (id == QLatin1String("TDRC") || id == QLatin1String("TDOR")) {
            // The first time stamp; 2.3 has room for one.
            bool done = false;
            for (const TagEntry& e : f.tags) {
                const auto values = tagValues(e);
                if (!values)
                    unread.push_back(e);
                else if (!done && !values->isEmpty() && !values->first().isEmpty()) {
                    done = true;
                    const DateFrames d = dateFrames(values->first());
                    // A recording time of another year than the tag's, read
                    // and never edited: 2.3 has room for one year, the tag's,
                    // so it passes as it was read (2.3 readers step over it,
                    // or take it as the date it is).
                    if (id == QLatin1String("TDRC") && e.kept && has("TYER") && year != d.year)
                        unread.push_back(e);
                    else if (id == QLatin1String("TDRC"))
                        putDate(d, false);
                    else if (!has("TORY"))
                        put(QStringLiteral("TORY"), {madeEntry(QStringLiteral("TORY"), textContent({d.year}))});
                }
            }
        } else if ((id == QLatin1String("TIPL") || id == QLatin1String("TMCL")) && keepIpls) {
            out.push_back(f); // 2.3 has one list; its readers step over these
        } else if (id == QLatin1String("TIPL") || id == QLatin1String("TMCL")) {
            for (const TagEntry& e : f.tags)
                if (!tagValues(e))
                    unread.push_back(e);
            if (!peopleWritten && !people.isEmpty()) {
                peopleWritten = true;
                put(QStringLiteral("IPLS"), {madeEntry(QStringLiteral("IPLS"), textContent(people))});
            }
        } else if (const char* name = userTextName(id)) {
            std::vector<TagEntry> texts;
            for (const TagEntry& e : f.tags) {
                if (const auto values = tagValues(e))
                    addUserText(texts, QLatin1String(name), *values);
                else
                    unread.push_back(e);
            }
            put(QStringLiteral("TXXX"), std::move(texts));
        } else if (id == QLatin1String("RVA2")) {
            std::vector<TagEntry> texts;
            for (const TagEntry& e : f.tags) {
                const auto g = replayGainOf(e);
                if (!g) {
                    unread.push_back(e);
                    continue;
                }
                const QString prefix = QLatin1String("replaygain_") + g->scope;
                addUserText(texts, prefix + QLatin1String("_gain"),
                            {QString::number(g->gain, 'f', 2) + QLatin1String(" dB")});
                if (g->peak)
                    addUserText(texts, prefix + QLatin1String("_peak"), {QString::number(*g->peak, 'f', 6)});
            }
            put(QStringLiteral("TXXX"), std::move(texts));
        } else if (id == QLatin1String("SEEK") || id == QLatin1String("ASPI") || id == QLatin1String("SIGN")) {
            // left out
        } else {
            out.push_back(f);
        }
        put(id, std::move(unread));
    }
    return out;
}

qint32 buildImage(const std::vector<Frame>& store, QByteArray& image)
{
    image = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x00", kHeaderSize);
    QByteArray data;
    for (const Frame& f : framesForVersion23(store)) {
        if (f.id.contains(QLatin1String("ID3")))
            continue;
        if (f.id.size() < 4)
            return 5; // invalid procedure call or argument
        const QByteArray id = f.id.left(4).toLatin1();
        if (!isFrameId(id.constData(), 4))
            return 5;
        for (const TagEntry& e : f.tags) {
            const QByteArray* bytes = &e.raw;
            quint16 flags = e.flags;
            if (!e.kept) {
                if (!buildFrameData(f.id, e, data))
                    return 13; // type mismatch
                bytes = &data;
                flags = 0;
            }
            appendFrame(image, id, flags, *bytes);
        }
    }
    image.append(QByteArray(4, '\0'));
    return 0;
}

} // namespace id3v2
