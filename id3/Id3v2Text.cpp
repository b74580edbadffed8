/*
 * Turns ID3v2 frame texts into QStrings and back. The readers decode all four encodings by hand:
 * UTF-16 gets byte-order-mark handling, and the order found is carried through the littleEndian
 * reference. The writers produce only Latin-1 or UTF-16LE with a mark. pickEncoding chooses
 * between them, and textContent and userTextContent put the encoding byte in front. urlBytes makes
 * addresses ASCII with QUrl's help.
 */
#include "id3/Id3v2Text.h"

#include <QUrl>
#include <cstring>

namespace id3v2 {
namespace {

bool fitsLatin1(const QString& s)
{
    for (const QChar c : s)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

} // namespace

quint8 encodingOf(const QByteArray& content, int& pos)
{
    // content must not be empty: its first byte is read without a size check.
    const quint8 enc = quint8(content.at(0));
    if (enc <= Utf8) {
        pos = 1;
        return enc;
    }
    // No encoding byte at all: the text starts at once.
    pos = 0;
    return Latin1;
}

QString readString(quint8 enc, const QByteArray& data, int& pos, bool& littleEndian)
{
    const char* p = data.constData();
    const int n = data.size();
    if (pos >= n)
        return QString();
    if (enc == Utf16 || enc == Utf16BE) {
        const int start = pos;
        int end = start;
        // Steps two bytes at a time from start, so a zero pair is only taken as the terminator at
        // a code-unit boundary, not when it straddles two characters.
        while (end + 1 < n && !(p[end] == 0 && p[end + 1] == 0))
            end += 2;
        int stop;
        if (end + 1 < n) {
            stop = end;
            pos = end + 2;
        } else {
            // With no terminator, an odd trailing byte is dropped: five bytes left give stop =
            // start + 4 and two characters.
            stop = start + ((n - start) / 2) * 2;
            pos = n;
        }
        int i = start;
        // UTF-16BE starts big-endian whatever was carried, but a mark below still overrides it.
        bool le = enc == Utf16 ? littleEndian : false;
        if (stop - i >= 2) {
            const quint8 b0 = quint8(p[i]), b1 = quint8(p[i + 1]);
            if (b0 == 0xFF && b1 == 0xFE) {
                le = true;
                i += 2;
            } else if (b0 == 0xFE && b1 == 0xFF) {
                le = false;
                i += 2;
            }
        }
        // Only plain UTF-16 hands its order on to later strings of the frame.
        if (enc == Utf16)
            littleEndian = le;
        // stop - i is even here, so the loop fills exactly this many characters.
        QString s((stop - i) / 2, Qt::Uninitialized);
        QChar* out = s.data();
        for (int k = 0; i + 1 < stop; i += 2, ++k) {
            const quint8 a = quint8(p[i]), b = quint8(p[i + 1]);
            out[k] = QChar(le ? char16_t(a | (b << 8)) : char16_t((a << 8) | b));
        }
        return s;
    }
    const int start = pos;
    // Single-byte encodings end at one zero byte; pos moves past it, or to the end when there is
    // none.
    const void* z = std::memchr(p + start, 0, size_t(n - start));
    const int stop = z ? int(static_cast<const char*>(z) - p) : n;
    pos = z ? stop + 1 : n;
    if (enc == Utf8) {
        int b = start;
        // A UTF-8 byte-order mark is skipped, not kept as a character.
        if (stop - b >= 3 && quint8(p[b]) == 0xEF && quint8(p[b + 1]) == 0xBB && quint8(p[b + 2]) == 0xBF)
            b += 3;
        return QString::fromUtf8(p + b, stop - b);
    }
    return QString::fromLatin1(p + start, stop - start);
}

QStringList readStrings(quint8 enc, const QByteArray& data, int pos, bool& littleEndian)
{
    QStringList values;
    while (pos < data.size())
        values << readString(enc, data, pos, littleEndian);
    // Zeros that close or pad the frame yield empty strings here: "a\0\0" reads as "a" and "" and
    // leaves ["a"]; all-empty input leaves an empty list.
    while (!values.isEmpty() && values.last().isEmpty())
        values.removeLast();
    return values;
}

quint8 pickEncoding(const QStringList& texts)
{
    for (const QString& t : texts)
        if (!fitsLatin1(t))
            return Utf16;
    return Latin1;
}

quint8 encodingEndingIn(const QString& last, const QStringList& texts)
{
    return last.isEmpty() ? quint8(Utf16) : pickEncoding(texts);
}

QByteArray encodeString(quint8 enc, const QString& s, bool terminate)
{
    QByteArray out;
    if (enc == Utf16) {
        out.reserve(2 + s.size() * 2 + 2);
        // Each QChar is one UTF-16 code unit, so surrogate pairs pass through as two units.
        out.append(char(0xFF)).append(char(0xFE));
        for (const QChar c : s)
            out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        if (terminate)
            out.append('\0').append('\0');
        return out;
    }
    out.reserve(s.size() + 1);
    for (const QChar c : s)
        out.append(c.unicode() < 256 ? char(c.unicode()) : '?');
    if (terminate)
        out.append('\0');
    return out;
}

QByteArray encodeStrings(quint8 enc, const QStringList& strings)
{
    QByteArray out;
    for (qsizetype i = 0; i < strings.size(); ++i)
        out.append(encodeString(enc, strings[i], i + 1 < strings.size()));
    return out;
}

QByteArray textContent(const QStringList& values)
{
    const quint8 enc = pickEncoding(values);
    // ["Ω"] gives 01 FF FE A9 03; ["é"] gives 00 E9.
    return QByteArray(1, char(enc)) + encodeStrings(enc, values);
}

QByteArray userTextContent(const QString& description, const QStringList& values)
{
    // The description takes part in the choice because one encoding byte covers it and the values;
    // it is always terminated.
    const quint8 enc = pickEncoding(QStringList(values) << description);
    return QByteArray(1, char(enc)) + encodeString(enc, description, true) + encodeStrings(enc, values);
}

QByteArray urlBytes(const QString& s)
{
    bool ascii = true;
    for (const QChar c : s)
        ascii = ascii && c.unicode() < 0x80;
    // Pure ASCII is returned byte for byte, with spaces and the like not escaped.
    if (ascii)
        return s.toLatin1();
    const QUrl url(s, QUrl::TolerantMode);
    if (url.isValid() && !url.scheme().isEmpty())
        return url.toEncoded();
    // An address without a scheme ("www.example.com/..."): its host is the
    // host of the same address with one.
    const QString http = QStringLiteral("http://");
    const QUrl withScheme(http + s, QUrl::TolerantMode);
    if (withScheme.isValid() && !withScheme.host().isEmpty())
        return withScheme.toEncoded().mid(http.size());
    // No address at all: only the letters beyond ASCII are encoded.
    QByteArray out;
    // Fallback: each UTF-8 byte from 0x80 up becomes %XX in upper case, so "é" (C3 A9) becomes
    // "%C3%A9".
    for (const char b : s.toUtf8()) {
        if (quint8(b) < 0x80)
            out.append(b);
        else
            out.append('%').append(QByteArray::number(quint8(b), 16).rightJustified(2, '0').toUpper());
    }
    return out;
}

} // namespace id3v2
