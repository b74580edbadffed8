/*
 * Turns frame data into the texts the fields show, and those texts back into version 2.3 frame
 * data. decode reads a frame of the text kind through its layout from the frame table.
 * buildFrameData writes a set or added tag by the same layout strings. fieldText picks what one
 * field shows from a tag's frames, and parseGenre with shownGenre read a TCON text. Counters are
 * converted between big-endian bytes and decimal digits by long multiplication, so a counter of
 * any length keeps its exact value.
 */
#include "id3/Id3v2Fields.h"

#include <cstring>

#include "id3/Id3Genres.h"
#include "id3/Id3v2Comments.h"
#include "id3/Id3v2FrameTable.h"
#include "id3/Id3v2Text.h"

namespace id3v2 {
namespace {

QString counterText(const QByteArray& c)
{
    // Base 256 to base 10, for counters of any length.
    std::vector<quint8> digits; // little-endian decimal digits
    // Each byte multiplies the number so far by 256 and adds itself. For bytes 01 00: the first
    // gives digits [1]; the second gives 1*256 = 256, so the digit becomes 6 with a carry of 25,
    // which pushes 5 and 2, and the result reads "256".
    for (const char ch : c) {
        int carry = quint8(ch);
        for (quint8& d : digits) {
            const int v = d * 256 + carry;
            d = quint8(v % 10);
            carry = v / 10;
        }
        while (carry) {
            digits.push_back(quint8(carry % 10));
            carry /= 10;
        }
    }
    // Bytes that are all zero leave no digits and read as "0"; no bytes at all give an empty text.
    if (digits.empty())
        return c.isEmpty() ? QString() : QStringLiteral("0");
    QString s;
    s.reserve(int(digits.size()));
    for (auto it = digits.rbegin(); it != digits.rend(); ++it)
        s.append(QChar('0' + *it));
    return s;
}

// A counter of at least four bytes, most significant first; none for a text
// that is no number.
bool counterBytes(const QString& text, QByteArray& out)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    std::vector<quint8> bytes; // little-endian base 256
    // Each digit multiplies the value by 10 and adds itself, in base 256. For "300": 3, then 30,
    // then 300, which gives byte 44 with a carry of 1, so the bytes are [44, 1]. Padded, these are
    // written as 00 00 01 2C.
    for (const QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        int carry = c.unicode() - '0';
        for (quint8& b : bytes) {
            const int v = b * 10 + carry;
            b = quint8(v & 0xFF);
            carry = v >> 8;
        }
        while (carry) {
            bytes.push_back(quint8(carry & 0xFF));
            carry >>= 8;
        }
    }
    while (bytes.size() < 4)
        bytes.push_back(0);
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it)
        out.append(char(*it));
    return true;
}

// A null layout matches no wanted layout, so buildFrameData treats such a frame as a text frame.
bool isLayout(const char* layout, const char* wanted) { return layout && std::strcmp(layout, wanted) == 0; }

} // namespace

Decoded decode(const QString& id, const QByteArray& c)
{
    Decoded d;
    // Empty data, an empty id, a frame not of the text kind, or data its layout cannot read all
    // give an empty Decoded.
    if (c.isEmpty() || id.isEmpty())
        return d;
    const FrameType& type = frameType(id);
    if (type.kind != Kind::Text)
        return d;
    const auto pieces = readLayout(c, type.layout);
    if (!pieces)
        return d;
    for (const Piece& p : *pieces) {
        if (p.code == '3')
            d.language = p.bytes;
        else if (p.code == 'T')
            d.description = p.text;
        else if (p.code == 'E' || p.code == 'A')
            d.text = p.text;
        else if (p.code == 'V')
            d.text = joinValues(p.values);
        else if (p.code == 'C')
            d.text = counterText(p.bytes);
    }
    // Lyrics once written as the encoding byte, one zero byte and the text,
    // without language or description.
    if (id == QLatin1String("USLT") && c.at(0) == Latin1 && c.size() > 2 && c.at(1) == 0 &&
        !std::memchr(c.constData() + 2, 0, size_t(c.size() - 2))) {
        // Requiring no further zero byte keeps frames that hold a real description apart. Data 00
        // 00 'h' 'i' reads as the text "hi", with no language or description.
        d.description.clear();
        d.language.clear();
        d.text = QString::fromLatin1(c.constData() + 2, c.size() - 2);
    }
    return d;
}

bool buildFrameData(const QString& id, const TagEntry& e, QByteArray& out)
{
    out.clear();
    const char* layout = frameType(id).layout;
    if (isLayout(layout, "e3TE")) { // comment, lyrics
        const quint8 enc = encodingEndingIn(e.text, {e.text, e.description});
        // The tag's language is written only when it has exactly three bytes; otherwise "eng" is
        // written.
        out.append(char(enc)).append(e.language.size() == 3 ? e.language : QByteArray("eng", 3));
        out.append(encodeString(enc, e.description, true)).append(encodeString(enc, e.text, e.text.isEmpty()));
    } else if (isLayout(layout, "eTV")) { // user text
        const quint8 enc = pickEncoding({e.text, e.description});
        out.append(char(enc)).append(encodeString(enc, e.description, true)).append(encodeString(enc, e.text, false));
    } else if (isLayout(layout, "eTA")) { // user address
        const quint8 enc = pickEncoding({e.description});
        out.append(char(enc)).append(encodeString(enc, e.description, true)).append(urlBytes(e.text));
    } else if (isLayout(layout, "A")) {
        out = urlBytes(e.text);
    } else if (isLayout(layout, "C")) {
        // A text that is not a decimal number fails the build, with out left empty.
        return counterBytes(e.text, out);
    } else {
        // Every other layout is handled as a text frame, where a zero character in the text
        // separates its values.
        out = textContent(e.text.split(QChar(0)));
    }
    return true;
}

QString joinValues(const QStringList& values) { return values.join(QLatin1Char('/')); }

QString fieldText(const std::vector<ReadFrame>& frames, const QString& id)
{
    const bool described = hasDescription(id);
    const bool comments = id == QLatin1String("COMM");
    QStringList values;
    bool found = false;
    for (const ReadFrame& f : frames) {
        if (f.id != id || !f.entry.readable)
            continue;
        if (comments) {
            // Comments of other languages are comments too: none is dropped.
            if (isShownComment(f.entry))
                values << f.entry.text;
            continue;
        }
        // Only the first readable frame without a description counts, even when its text is empty.
        if (described) {
            if (f.entry.description.isEmpty())
                return f.entry.text;
            continue;
        }
        // A readable frame marks the field found even when its text is empty, so an empty TYER
        // keeps the year from falling back to TDRC.
        found = true;
        if (!f.entry.text.isEmpty())
            values << f.entry.text;
    }
    if (comments) {
        if (!values.isEmpty())
            return joinComments(values);
        // The first TXXX named "comment" is used only when no comment frame shows a text.
        for (const ReadFrame& f : frames)
            if (f.id == QLatin1String("TXXX") && isUserComment(f.entry))
                return f.entry.text;
        return QString();
    }
    if (found)
        return joinValues(values);
    if (id == QLatin1String("TYER"))
        return fieldText(frames, QStringLiteral("TDRC"));
    return QString();
}

bool isGenreNumber(const QString& s, int& n)
{
    // At most three digits, with a value of 255 or less: "256" and "0012" are rejected.
    if (s.isEmpty() || s.size() > 3)
        return false;
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    n = s.toInt();
    return n <= 255;
}

GenreText parseGenre(const QString& tcon)
{
    GenreText g;
    g.text = tcon;
    int n = 0;
    // Only the first '(' and the first ')' are looked at. "(17)Rock" gives 17 with the text
    // "Rock", and "(17)" gives 17 with its name. "Rock (live)" keeps its whole text, because
    // "live" is no number. A text with no parentheses is a number only when it is all digits.
    const int open = tcon.indexOf(QLatin1Char('('));
    const int close = tcon.indexOf(QLatin1Char(')'));
    if (open < 0 || close < 0) {
        if (isGenreNumber(tcon, n)) {
            g.number = n;
            g.text = id3genres::name(n);
        }
        return g;
    }
    if (close < open || !isGenreNumber(tcon.mid(open + 1, close - open - 1), n))
        return g;
    g.number = n;
    const QString rest = tcon.mid(close + 1);
    g.text = rest.isEmpty() ? id3genres::name(n) : rest;
    return g;
}

QString shownGenre(const QString& tcon)
{
    const GenreText g = parseGenre(tcon);
    // The name of the number wins over any text after "(n)". A number without a name shows
    // nothing, apart from 255, whose text is shown.
    const QString name = g.number >= 0 ? id3genres::name(g.number) : QString();
    if (!name.isEmpty())
        return name;
    // 255 is no genre: such a tag shows its text.
    return g.number < 0 || g.number == 255 ? g.text : QString();
}

} // namespace id3v2
