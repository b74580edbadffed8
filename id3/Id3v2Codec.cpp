#include "id3/Id3v2Codec.h"

#include <QStringList>
#include <QUrl>
#include <cstring>
#include <functional>
#include <zlib.h>

namespace id3v2 {
namespace {

using ReadBytes = std::function<QByteArray(qint64 pos, qint64 length)>;

quint32 be32(const char* p)
{
    return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16) | (quint32(quint8(p[2])) << 8) | quint8(p[3]);
}
quint32 be24(const char* p) { return (quint32(quint8(p[0])) << 16) | (quint32(quint8(p[1])) << 8) | quint8(p[2]); }
quint16 be16(const char* p) { return quint16((quint8(p[0]) << 8) | quint8(p[1])); }

void appendBe32(QByteArray& out, quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

bool isGenreNumber(const QString& s, int& n)
{
    if (s.isEmpty() || s.size() > 3)
        return false;
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    n = s.toInt();
    return n <= 255;
}

bool isIdChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isId(const char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (!isIdChar(p[i]))
            return false;
    return true;
}
// A version 2.2 identifier padded with a zero byte, as some writers put into
// version 2.3 and 2.4 tags: a frame, not the padding.
bool isPaddedV22Id(const char* p) { return isId(p, 3) && p[3] == 0; }

// Undoes unsynchronisation: every 0xFF 0x00 becomes 0xFF.
QByteArray resync(const QByteArray& in)
{
    const char* p = in.constData();
    const int n = in.size();
    const void* first = std::memchr(p, 0xFF, size_t(n));
    if (!first)
        return in;
    QByteArray out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        out.append(p[i]);
        if (quint8(p[i]) == 0xFF && i + 1 < n && p[i + 1] == 0)
            ++i;
    }
    return out;
}

// One string of the given encoding from data[pos], up to its terminator or
// the end; pos moves past the terminator. littleEndian carries the byte order
// of the last byte-order mark to strings of the same frame that have none.
QString readString(quint8 enc, const QByteArray& data, int& pos, bool& littleEndian)
{
    const char* p = data.constData();
    const int n = data.size();
    if (pos >= n)
        return QString();
    if (enc == Utf16 || enc == Utf16BE) {
        const int start = pos;
        int end = start;
        while (end + 1 < n && !(p[end] == 0 && p[end + 1] == 0))
            end += 2;
        int stop;
        if (end + 1 < n) {
            stop = end;
            pos = end + 2;
        } else {
            stop = start + ((n - start) / 2) * 2;
            pos = n;
        }
        int i = start;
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
        if (enc == Utf16)
            littleEndian = le;
        QString s((stop - i) / 2, Qt::Uninitialized);
        QChar* out = s.data();
        for (int k = 0; i + 1 < stop; i += 2, ++k) {
            const quint8 a = quint8(p[i]), b = quint8(p[i + 1]);
            out[k] = QChar(le ? char16_t(a | (b << 8)) : char16_t((a << 8) | b));
        }
        return s;
    }
    const int start = pos;
    const void* z = std::memchr(p + start, 0, size_t(n - start));
    const int stop = z ? int(static_cast<const char*>(z) - p) : n;
    pos = z ? stop + 1 : n;
    if (enc == Utf8) {
        int b = start;
        if (stop - b >= 3 && quint8(p[b]) == 0xEF && quint8(p[b + 1]) == 0xBB && quint8(p[b + 2]) == 0xBF)
            b += 3;
        return QString::fromUtf8(p + b, stop - b);
    }
    return QString::fromLatin1(p + start, stop - start);
}

// The strings of a text that runs to the end of the data, without the empty
// ones a closing terminator leaves.
QStringList readStrings(quint8 enc, const QByteArray& data, int pos, bool& littleEndian)
{
    QStringList values;
    while (pos < data.size())
        values << readString(enc, data, pos, littleEndian);
    while (!values.isEmpty() && values.last().isEmpty())
        values.removeLast();
    return values;
}

// Several values of one text, in the order stored, shown joined as version
// 2.3 joins them. Version 2.4 separates them by zero bytes; writers of 2.3
// tags do the same, and every value counts there too.
QString joinValues(const QStringList& values) { return values.join(QLatin1Char('/')); }

quint8 encodingOf(const QByteArray& content, int& pos)
{
    const quint8 enc = quint8(content.at(0));
    if (enc <= Utf8) {
        pos = 1;
        return enc;
    }
    // No encoding byte at all: the text starts at once.
    pos = 0;
    return Latin1;
}

QString counterText(const QByteArray& c)
{
    // Base 256 to base 10, for counters of any length.
    std::vector<quint8> digits; // little-endian decimal digits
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
    if (digits.empty())
        return c.isEmpty() ? QString() : QStringLiteral("0");
    QString s;
    s.reserve(int(digits.size()));
    for (auto it = digits.rbegin(); it != digits.rend(); ++it)
        s.append(QChar('0' + *it));
    return s;
}

bool fitsLatin1(const QString& s)
{
    for (const QChar c : s)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

QByteArray encodeString(quint8 enc, const QString& s, bool terminate)
{
    QByteArray out;
    if (enc == Utf16) {
        out.reserve(2 + s.size() * 2 + 2);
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

// Readers keep only the ASCII of an address: one with other letters (an IRI)
// is written in its URI form, its host in ASCII (punycode) and the rest
// percent-encoded UTF-8. An ASCII address is written exactly as given.
QByteArray urlBytes(const QString& s)
{
    bool ascii = true;
    for (const QChar c : s)
        ascii = ascii && c.unicode() < 0x80;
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
    for (const char b : s.toUtf8()) {
        if (quint8(b) < 0x80)
            out.append(b);
        else
            out.append('%').append(QByteArray::number(quint8(b), 16).rightJustified(2, '0').toUpper());
    }
    return out;
}

quint8 pickEncoding(const QStringList& texts)
{
    for (const QString& t : texts)
        if (!fitsLatin1(t))
            return Utf16;
    return Latin1;
}

// The encoding of a frame whose strings end in `last`. Readers take zero
// bytes that end a version 2.3 frame for padding, and then find no string
// where an empty one ends it: an empty last string is written in UTF-16,
// whose byte-order mark is no zero, with its terminator.
quint8 encodingEndingIn(const QString& last, const QStringList& texts)
{
    return last.isEmpty() ? quint8(Utf16) : pickEncoding(texts);
}

// Several strings, each but the last ended by the encoding's terminator, and
// each UTF-16 one with a byte-order mark of its own, as readers of 2.3 want.
QByteArray encodeStrings(quint8 enc, const QStringList& strings)
{
    QByteArray out;
    for (qsizetype i = 0; i < strings.size(); ++i)
        out.append(encodeString(enc, strings[i], i + 1 < strings.size()));
    return out;
}

// The content of a version 2.3 text frame holding these values.
QByteArray textContent(const QStringList& values)
{
    const quint8 enc = pickEncoding(values);
    return QByteArray(1, char(enc)) + encodeStrings(enc, values);
}

QByteArray userTextContent(const QString& description, const QStringList& values)
{
    const quint8 enc = pickEncoding(QStringList(values) << description);
    return QByteArray(1, char(enc)) + encodeString(enc, description, true) + encodeStrings(enc, values);
}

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

// Version 2.2 identifiers and their version 2.3 forms. Identifiers not listed
// are kept under "X" and the old identifier, the experimental range.
const char* const kV22Map[][2] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"}, {"EQU", "EQUA"},
    {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"PIC", "APIC"}, {"POP", "POPM"},
    {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"},
    {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"},
    {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"},
    {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"},
    {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"},
    {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TT1", "TIT1"}, {"TT2", "TIT2"},
    {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"},
    {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"},
    {"WXX", "WXXX"}, {"TCP", "TCMP"}, {"TST", "TSOT"}, {"TSA", "TSOA"}, {"TSP", "TSOP"}, {"TS2", "TSO2"},
    {"TSC", "TSOC"},
};

QString mapV22(const char* id)
{
    for (const auto& m : kV22Map)
        if (std::memcmp(m[0], id, 3) == 0)
            return QLatin1String(m[1]);
    return QLatin1Char('X') + QLatin1String(id, 3);
}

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

struct Decoded {
    QString text;
    QString description;
    QByteArray language;
};

// What the fields show of a frame's content.
Decoded decode(const QString& id, const QByteArray& c)
{
    Decoded d;
    if (c.isEmpty() || id.isEmpty())
        return d;
    bool le = true;
    int pos = 0;
    if (id == QLatin1String("COMM") || id == QLatin1String("USLT")) {
        const quint8 enc = encodingOf(c, pos);
        const int start = pos;
        pos += 3; // language
        if (pos > c.size())
            return d;
        d.language = c.mid(start, 3);
        d.description = readString(enc, c, pos, le);
        d.text = readString(enc, c, pos, le);
        // Lyrics once written as the encoding byte, one zero byte and the text,
        // without language or description.
        if (id == QLatin1String("USLT") && enc == Latin1 && start == 1 && c.size() > 2 && c.at(1) == 0 &&
            !std::memchr(c.constData() + 2, 0, size_t(c.size() - 2))) {
            d.description.clear();
            d.language.clear();
            d.text = QString::fromLatin1(c.constData() + 2, c.size() - 2);
        }
    } else if (id == QLatin1String("TXXX")) {
        const quint8 enc = encodingOf(c, pos);
        d.description = readString(enc, c, pos, le);
        d.text = joinValues(readStrings(enc, c, pos, le));
    } else if (id == QLatin1String("WXXX")) {
        const quint8 enc = encodingOf(c, pos);
        d.description = readString(enc, c, pos, le);
        d.text = readString(Latin1, c, pos, le);
    } else if (id.at(0) == QLatin1Char('T')) {
        const quint8 enc = encodingOf(c, pos);
        d.text = joinValues(readStrings(enc, c, pos, le));
    } else if (id.at(0) == QLatin1Char('W')) {
        d.text = readString(Latin1, c, pos, le);
    } else if (id == QLatin1String("PCNT")) {
        d.text = counterText(c);
    }
    return d;
}

bool isDecoded(const QString& id)
{
    const QChar c0 = id.at(0);
    return c0 == QLatin1Char('T') || c0 == QLatin1Char('W') || id == QLatin1String("COMM") ||
           id == QLatin1String("USLT") || id == QLatin1String("PCNT");
}

QByteArray chapterFor23(const QString& id, const QByteArray& c);

// The layout, after the encoding byte, of the frames other than text frames
// whose texts follow that byte: 'L' a Latin-1 string and its terminator,
// 'T' a string in the frame's encoding and its terminator, 'E' such a string
// that ends the frame, a digit that many bytes, 'B' bytes to the end, 'S'
// synchronised texts to the end (each a 'T' and a 4-byte time stamp).
const char* encodedLayout(const QString& id)
{
    static const char* const layouts[][2] = {{"COMM", "3TE"}, {"USLT", "3TE"},    {"USER", "3E"},
                                             {"WXXX", "TB"},  {"APIC", "L1TB"},   {"GEOB", "LTTB"},
                                             {"SYLT", "311TS"}, {"OWNE", "L8E"}, {"COMR", "L8L1TTLB"}};
    for (const auto& l : layouts)
        if (id == QLatin1String(l[0]))
            return l[1];
    return nullptr;
}

// A frame of such a layout whose texts are in an encoding version 2.3 lacks
// (UTF-8, UTF-16BE without byte-order mark), with them in one it has:
// Latin-1 where they fit, else UTF-16. A string that ends the frame is
// written without its terminator, but for an empty one (encodingEndingIn).
// Content that does not hold together stays as it is.
QByteArray reencoded(const QByteArray& c, const char* layout)
{
    const quint8 enc0 = quint8(c.at(0));
    if (enc0 != Utf16BE && enc0 != Utf8)
        return c;
    struct Piece {
        QByteArray bytes; // as they are, or
        QString text;     // a text, ended by its terminator where `ended`
        bool isText = false;
        bool ended = false;
    };
    std::vector<Piece> pieces;
    const int n = c.size();
    int pos = 1;
    bool le = true;
    const auto bytes = [&](int count) {
        if (pos + count > n)
            return false;
        Piece p;
        p.bytes = c.mid(pos, count);
        pieces.push_back(std::move(p));
        pos += count;
        return true;
    };
    const auto text = [&](bool last) {
        Piece p;
        p.text = readString(enc0, c, pos, le);
        p.isText = true;
        p.ended = !last || p.text.isEmpty();
        pieces.push_back(std::move(p));
    };
    for (const char* l = layout; *l; ++l) {
        if (*l >= '1' && *l <= '9') {
            if (!bytes(*l - '0'))
                return c;
        } else if (*l == 'L') {
            const void* z = pos < n ? std::memchr(c.constData() + pos, 0, size_t(n - pos)) : nullptr;
            if (!z)
                return c;
            bytes(int(static_cast<const char*>(z) - c.constData()) + 1 - pos);
        } else if (*l == 'T' || *l == 'E') {
            text(*l == 'E');
        } else if (*l == 'B') {
            bytes(n - pos);
        } else if (*l == 'S') {
            while (pos < n) {
                text(false);
                if (!bytes(4)) {
                    bytes(n - pos);
                    break;
                }
            }
        }
    }
    QStringList texts;
    for (const Piece& p : pieces)
        if (p.isText)
            texts << p.text;
    const bool endsInText = !pieces.empty() && pieces.back().isText;
    const quint8 enc = endsInText ? encodingEndingIn(pieces.back().text, texts) : pickEncoding(texts);
    QByteArray out(1, char(enc));
    for (const Piece& p : pieces)
        out.append(p.isText ? encodeString(enc, p.text, p.ended) : p.bytes);
    return out;
}

// A version 2.4 frame as a version 2.3 tag holds it: in the encodings 2.3
// knows (Latin-1 or UTF-16 with byte-order mark), several values as 2.3
// holds them, and a chapter's own frames in the layout of 2.3 (nested
// chapters are not looked into). Frames that need none of this come back
// unchanged.
QByteArray downgradeText(const QString& id, const QByteArray& c, bool nested)
{
    if (c.isEmpty())
        return c;
    if (id == QLatin1String("CHAP") || id == QLatin1String("CTOC"))
        return nested ? c : chapterFor23(id, c);
    if (const char* layout = encodedLayout(id))
        return reencoded(c, layout);
    const quint8 enc0 = quint8(c.at(0));
    if (enc0 > Utf8)
        return c;
    bool le = true;
    int pos = 1;
    if (id == QLatin1String("TXXX")) {
        // 2.3 has no separator here either: the values stay apart.
        const QString desc = readString(enc0, c, pos, le);
        const QStringList values = readStrings(enc0, c, pos, le);
        if (enc0 == Latin1 || (enc0 == Utf16 && values.size() <= 1))
            return c;
        return userTextContent(desc, values);
    }
    if (id.at(0) == QLatin1Char('T')) {
        const QStringList values = readStrings(enc0, c, pos, le);
        const QStringList v23 = valuesFor23(id, values);
        if (v23 == values && (enc0 == Latin1 || (enc0 == Utf16 && values.size() <= 1)))
            return c;
        return textContent(v23);
    }
    return c;
}

// Compressed frames are inflated for their texts only up to this size.
constexpr qint64 kMaxFieldText = 1 << 20;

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
    return b.size() == 4 && (isId(b.constData(), 4) || isPaddedV22Id(b.constData()));
}

// Frames read piece by piece: no more than this many are stepped through.
constexpr int kMaxFramesWalked = 1 << 16;

} // namespace

quint32 readSynchsafe(const char* p)
{
    return (quint32(quint8(p[0]) & 0x7F) << 21) | (quint32(quint8(p[1]) & 0x7F) << 14) |
           (quint32(quint8(p[2]) & 0x7F) << 7) | (quint32(quint8(p[3]) & 0x7F));
}

void writeSynchsafe(char* p, quint32 value)
{
    p[0] = char((value >> 21) & 0x7F);
    p[1] = char((value >> 14) & 0x7F);
    p[2] = char((value >> 7) & 0x7F);
    p[3] = char(value & 0x7F);
}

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

bool hasDescription(const QString& id)
{
    return id == QLatin1String("COMM") || id == QLatin1String("USLT") || id == QLatin1String("WXXX") ||
           id == QLatin1String("TXXX");
}

std::optional<QByteArray> inflate(const QByteArray& in, qint64 maxOut)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK)
        return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = uInt(in.size());
    QByteArray out;
    char buffer[16384];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = ::inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return std::nullopt;
        }
        out.append(buffer, int(sizeof buffer - zs.avail_out));
        if (out.size() > maxOut) {
            inflateEnd(&zs);
            return std::nullopt;
        }
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

namespace {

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
        const bool odd = !isId(fh, idLen) && !(version > 2 && isPaddedV22Id(fh));
        if (isId(fh, idLen))
            rf.id = version == 2 ? mapV22(fh) : QString::fromLatin1(fh, 4);
        else if (!odd)
            rf.id = mapV22(fh); // its content is laid out as the tag's version lays it out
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
            const bool compressed = flags & 0x0080, encrypted = flags & 0x0040, grouped = flags & 0x0020;
            const int extra = (compressed ? 4 : 0) + (encrypted ? 1 : 0) + (grouped ? 1 : 0);
            if (encrypted || extra > data.size()) {
                readable = false;
            } else if (compressed) {
                if (isDecoded(rf.id)) {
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
                content = downgradeText(rf.id, d, nested);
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
                if (compressed && !encrypted && (!hasLength || isDecoded(rf.id) || encodedLayout(rf.id)))
                    inflated = inflate(body4, kMaxFieldText);
                if (inflated && downgradeText(rf.id, *inflated, nested) != *inflated) {
                    // Texts in an encoding 2.3 lacks: written in one it has, uncompressed.
                    body4 = *inflated;
                    inflated.reset();
                    compressed = false;
                }
                if (compressed) {
                    flags23 |= 0x0080;
                    // Without a stated length the frame is inflated only as far
                    // as a field may reach; one that goes further is kept raw,
                    // its length unknown (0).
                    if (!hasLength && !encrypted)
                        length = inflated ? quint32(inflated->size()) : 0;
                    appendBe32(raw, length);
                }
                if (encrypted) {
                    flags23 |= 0x0040;
                    raw.append(method);
                }
                if (grouped) {
                    flags23 |= 0x0020;
                    raw.append(groupId);
                }
                if (encrypted) {
                    readable = false;
                    raw.append(body4);
                } else if (compressed) {
                    raw.append(body4);
                    readable = isDecoded(rf.id) && inflated;
                    if (readable)
                        content = *inflated;
                } else {
                    content = downgradeText(rf.id, body4, nested);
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

// ---- Frames version 2.3 lacks, in the forms it holds them ----

// A tag's content as its frame's flags leave it readable: without a
// compression's stated length and a group byte, inflated. None when it is
// encrypted or will not inflate.
std::optional<QByteArray> plainContent(const TagEntry& e)
{
    if (!e.readable || (e.flags & 0x0040))
        return std::nullopt;
    const bool compressed = e.flags & 0x0080, grouped = e.flags & 0x0020;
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

void appendFrame(QByteArray& out, const QByteArray& id, quint16 flags, const QByteArray& data)
{
    out.append(id);
    appendBe32(out, quint32(data.size()));
    out.append(char(flags >> 8)).append(char(flags & 0xFF));
    out.append(data);
}

// A chapter (CHAP) or table of contents (CTOC) holds frames laid out as its
// tag's frames are: in a version 2.3 tag, as 2.3 lays them out. Content whose
// frames do not hold together stays as it is.
QByteArray chapterFor23(const QString& id, const QByteArray& c)
{
    const char* p = c.constData();
    const int n = c.size();
    const char* z = static_cast<const char*>(std::memchr(p, 0, size_t(n)));
    if (!z)
        return c;
    int pos = int(z - p) + 1; // after the element identifier
    if (id == QLatin1String("CHAP")) {
        pos += 16; // start and end times and offsets
    } else {
        if (pos + 2 > n)
            return c;
        const int entries = quint8(p[pos + 1]);
        pos += 2; // flags and entry count
        for (int i = 0; i < entries; ++i) {
            const char* e = pos < n ? static_cast<const char*>(std::memchr(p + pos, 0, size_t(n - pos))) : nullptr;
            if (!e)
                return c;
            pos = int(e - p) + 1;
        }
    }
    if (pos > n)
        return c;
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

} // namespace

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
                    if (id == QLatin1String("TDRC"))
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

bool buildFrameData(const QString& id, const TagEntry& e, QByteArray& out)
{
    out.clear();
    if (id == QLatin1String("COMM") || id == QLatin1String("USLT")) {
        const quint8 enc = encodingEndingIn(e.text, {e.text, e.description});
        out.append(char(enc)).append(e.language.size() == 3 ? e.language : QByteArray("eng", 3));
        out.append(encodeString(enc, e.description, true)).append(encodeString(enc, e.text, e.text.isEmpty()));
    } else if (id == QLatin1String("TXXX")) {
        const quint8 enc = pickEncoding({e.text, e.description});
        out.append(char(enc)).append(encodeString(enc, e.description, true)).append(encodeString(enc, e.text, false));
    } else if (id == QLatin1String("WXXX")) {
        const quint8 enc = pickEncoding({e.description});
        out.append(char(enc)).append(encodeString(enc, e.description, true)).append(urlBytes(e.text));
    } else if (id.startsWith(QLatin1Char('W'))) {
        out = urlBytes(e.text);
    } else if (id == QLatin1String("PCNT")) {
        // A counter of at least four bytes, most significant first.
        const QString t = e.text.trimmed();
        if (t.isEmpty())
            return false;
        std::vector<quint8> bytes; // little-endian base 256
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
    } else {
        out = textContent(e.text.split(QChar(0)));
    }
    return true;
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
        if (!isId(id.constData(), 4))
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

bool isShownComment(const TagEntry& e) { return e.readable && e.description.isEmpty() && !e.text.isEmpty(); }

bool isUserComment(const TagEntry& e)
{
    return e.readable && !e.text.isEmpty() && e.description.compare(QLatin1String("comment"), Qt::CaseInsensitive) == 0;
}

namespace {

const QString& commentSeparator()
{
    static const QString sep = QString(QChar(0)) + QLatin1String("\r\n");
    return sep;
}

// The lines of a text, whichever line breaks it has.
QStringList linesOf(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

bool sameLines(const QStringList& lines, qsizetype at, const QStringList& part)
{
    if (at < 0 || at + part.size() > lines.size())
        return false;
    for (qsizetype i = 0; i < part.size(); ++i)
        if (lines[at + i] != part[i])
            return false;
    return true;
}

// Lines typed for a part, with the line breaks the part had; blank lines
// alone are no comment.
QString partFromLines(const QStringList& lines, const QString& was)
{
    const QString text = lines.join(was.contains(QLatin1String("\r\n")) ? QLatin1String("\r\n") : QLatin1String("\n"));
    return text.trimmed().isEmpty() ? QString() : text;
}

} // namespace

QString joinComments(const QStringList& comments) { return comments.join(commentSeparator()); }

QStringList splitComments(const QString& joined)
{
    QStringList parts = joined.split(commentSeparator());
    for (QString& p : parts)
        p.remove(QChar(0));
    parts.removeAll(QString());
    return parts;
}

QString commentsAsText(const QString& joined)
{
    if (!joined.contains(QChar(0)))
        return joined;
    return splitComments(joined).join(QLatin1Char('\n'));
}

QString editedComments(const QString& joined, const QString& editedText, QList<int>* places)
{
    QString typed = editedText;
    typed.remove(QChar(0));
    const QStringList parts = splitComments(joined);
    const auto result = [places](const QString& text, const QList<int>& from) {
        if (places)
            *places = from;
        return text;
    };
    QList<int> same; // each part in its own place
    for (qsizetype i = 0; i < parts.size(); ++i)
        same << int(i);
    if (parts.size() <= 1) {
        if (!parts.isEmpty() && linesOf(typed) == linesOf(parts[0]))
            return result(joined, same);
        return result(typed, typed.isEmpty() ? QList<int>() : QList<int>{parts.isEmpty() ? -1 : 0});
    }

    const qsizetype n = parts.size();
    std::vector<QStringList> old;
    for (const QString& p : parts)
        old.push_back(linesOf(p));
    QStringList lines = linesOf(typed);
    if (typed.isEmpty())
        lines.clear();
    // The parts that still stand as they were, from the start and from the end.
    qsizetype head = 0, at = 0;
    while (head < n && sameLines(lines, at, old[size_t(head)])) {
        at += old[size_t(head)].size();
        ++head;
    }
    qsizetype tail = 0, end = lines.size();
    while (tail < n - head && sameLines(lines, end - old[size_t(n - 1 - tail)].size(), old[size_t(n - 1 - tail)]) &&
           end - old[size_t(n - 1 - tail)].size() >= at) {
        end -= old[size_t(n - 1 - tail)].size();
        ++tail;
    }
    QStringList middle = lines.mid(at, end - at);
    QStringList out = parts;
    const qsizetype edited = n - head - tail; // the parts the edit touched
    if (edited == 0) {
        // Lines added between parts: a blank one changes nothing; others join
        // the part before them (the first part when they come first).
        while (!middle.isEmpty() && middle.first().trimmed().isEmpty())
            middle.removeFirst();
        while (!middle.isEmpty() && middle.last().trimmed().isEmpty())
            middle.removeLast();
        if (middle.isEmpty())
            return result(joined, same);
        if (head > 0)
            out[head - 1] = partFromLines(old[size_t(head - 1)] + middle, parts[head - 1]);
        else
            out[0] = partFromLines(middle + old[0], parts[0]);
    } else if (middle.size() < edited) {
        // Fewer lines than parts: a line each, the parts left over are gone.
        for (qsizetype i = 0; i < edited; ++i)
            out[head + i] = i < middle.size() ? partFromLines({middle[i]}, parts[head + i]) : QString();
    } else {
        // Each part takes as many lines as it had, while the parts after it
        // keep one line each; the last part takes the rest.
        qsizetype from = 0;
        for (qsizetype i = 0; i < edited; ++i) {
            const qsizetype left = edited - 1 - i;
            const qsizetype take = left == 0 ? middle.size() - from
                                             : qMin(old[size_t(head + i)].size(), middle.size() - from - left);
            const QStringList mine = middle.mid(from, take);
            from += take;
            if (mine != old[size_t(head + i)])
                out[head + i] = partFromLines(mine, parts[head + i]);
        }
    }
    QList<int> from;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (!out[i].isEmpty())
            from << int(i);
    out.removeAll(QString());
    return result(joinComments(out), from);
}

QList<std::pair<QString, QByteArray>> commentLanguages(const std::vector<ReadFrame>& frames)
{
    QList<std::pair<QString, QByteArray>> out;
    for (const ReadFrame& f : frames)
        if (f.id == QLatin1String("COMM") && isShownComment(f.entry))
            out.append({f.entry.text, f.entry.language});
    return out;
}

QByteArray freeCommentLanguage(const QList<QByteArray>& taken)
{
    for (const char* code : {"eng", "und"})
        if (!taken.contains(QByteArray(code)))
            return code;
    // qaa to qtz: reserved for local use.
    for (char second = 'a'; second <= 't'; ++second)
        for (char third = 'a'; third <= 'z'; ++third) {
            const QByteArray code = QByteArray("q") + second + third;
            if (!taken.contains(code))
                return code;
        }
    return "eng";
}

std::vector<TagEntry> commentEntries(const QString& joined, const QList<std::pair<QString, QByteArray>>& known)
{
    const QStringList parts = splitComments(joined);
    std::vector<TagEntry> out(size_t(parts.size()));
    QList<std::pair<QString, QByteArray>> unused = known;
    QList<QByteArray> taken;
    // First the parts whose language is known, then the rest.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        out[size_t(i)].text = parts[i];
        for (qsizetype k = 0; k < unused.size(); ++k) {
            const QByteArray& lang = unused[k].second;
            if (unused[k].first == parts[i] && lang.size() == 3 && !taken.contains(lang)) {
                out[size_t(i)].language = lang;
                taken << lang;
                unused.removeAt(k);
                break;
            }
        }
    }
    for (TagEntry& e : out)
        if (e.language.isEmpty()) {
            e.language = freeCommentLanguage(taken);
            taken << e.language;
        }
    return out;
}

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
        if (described) {
            if (f.entry.description.isEmpty())
                return f.entry.text;
            continue;
        }
        found = true;
        if (!f.entry.text.isEmpty())
            values << f.entry.text;
    }
    if (comments) {
        if (!values.isEmpty())
            return joinComments(values);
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

GenreText parseGenre(const QString& tcon)
{
    GenreText g;
    g.text = tcon;
    int n = 0;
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
    const QString name = g.number >= 0 ? id3genres::name(g.number) : QString();
    if (!name.isEmpty())
        return name;
    // 255 is no genre: such a tag shows its text.
    return g.number < 0 || g.number == 255 ? g.text : QString();
}

} // namespace id3v2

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
