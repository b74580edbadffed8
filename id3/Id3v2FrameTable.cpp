/*
 * Describes every frame identifier's versions, version 2.2 name, content layout and kind, and
 * reads a frame's content by that layout. frameType and idOfV22 scan kTable in order, so each
 * identifier should appear in one row only. When frameType finds no row, it falls back to a row
 * chosen by the first letter. readLayout walks a layout string one code at a time, keeping a read
 * position, the current encoding and the byte-order flag across codes. It gives back the pieces in
 * order, or nothing when a fixed-size field or an L terminator runs past the content.
 */
#include "id3/Id3v2FrameTable.h"

#include <cstring>

#include "id3/Id3v2Text.h"

namespace id3v2 {
namespace {

// Each row's versions are ORed Version bits, so a test such as versions & V24 tells whether that
// version defines the frame.
constexpr quint8 kAll = V22 | V23 | V24;
constexpr quint8 k23 = V22 | V23;      // dropped by 2.4
constexpr quint8 kSince23 = V23 | V24; // added by 2.3
constexpr quint8 k24 = V24;            // added by 2.4
constexpr quint8 kNone = 0;            // written by programs, defined by no version
// Short names for the Kind values, so the rows stay on one line.
constexpr Kind Text = Kind::Text;
constexpr Kind Binary = Kind::Binary;

// A version 2.2 picture names its format in three letters where 2.3 has a
// MIME type; the reader gives it the 2.3 layout.
const FrameType kTable[] = {
    {"AENC", "CRA", kAll, "L22B", Binary},
    {"APIC", "PIC", kAll, "eL1TB", Binary},
    {"ASPI", nullptr, k24, nullptr, Binary},
    {"CHAP", nullptr, kSince23, "L88F", Binary},
    {"COMM", "COM", kAll, "e3TE", Text},
    {"COMR", nullptr, kSince23, "eL8L1TTLB", Binary},
    {"CTOC", nullptr, kSince23, "L1KF", Binary},
    {"ENCR", nullptr, kSince23, "L1B", Binary},
    {"EQU2", nullptr, k24, nullptr, Binary},
    {"EQUA", "EQU", k23, nullptr, Binary},
    {"ETCO", "ETC", kAll, nullptr, Binary},
    {"GEOB", "GEO", kAll, "eLTTB", Binary},
    {"GRID", nullptr, kSince23, "L1B", Binary},
    {"GRP1", nullptr, kNone, "eV", Text},
    {"IPLS", "IPL", k23, "eV", Text},
    {"LINK", nullptr, kSince23, nullptr, Binary},
    {"MCDI", "MCI", kAll, nullptr, Binary},
    {"MLLT", "MLL", kAll, nullptr, Binary},
    {"MVIN", nullptr, kNone, "eV", Text},
    {"MVNM", nullptr, kNone, "eV", Text},
    {"OWNE", nullptr, kSince23, "eL8E", Binary},
    {"PCNT", "CNT", kAll, "C", Text},
    {"POPM", "POP", kAll, "L1B", Binary},
    {"POSS", nullptr, kSince23, nullptr, Binary},
    {"PRIV", nullptr, kSince23, "LB", Binary},
    {"RBUF", "BUF", kAll, nullptr, Binary},
    {"RVA2", nullptr, k24, "LB", Binary},
    {"RVAD", "RVA", k23, nullptr, Binary},
    {"RVRB", "REV", kAll, nullptr, Binary},
    {"SEEK", nullptr, k24, nullptr, Binary},
    {"SIGN", nullptr, k24, "1B", Binary},
    {"SYLT", "SLT", kAll, "e311TS", Binary},
    {"SYTC", "STC", kAll, nullptr, Binary},
    {"TALB", "TAL", kAll, "eV", Text},
    {"TBPM", "TBP", kAll, "eV", Text},
    {"TCMP", "TCP", kNone, "eV", Text},
    {"TCOM", "TCM", kAll, "eV", Text},
    {"TCON", "TCO", kAll, "eV", Text},
    {"TCOP", "TCR", kAll, "eV", Text},
    {"TDAT", "TDA", k23, "eV", Text},
    {"TDEN", nullptr, k24, "eV", Text},
    {"TDLY", "TDY", kAll, "eV", Text},
    {"TDOR", nullptr, k24, "eV", Text},
    {"TDRC", nullptr, k24, "eV", Text},
    {"TDRL", nullptr, k24, "eV", Text},
    {"TDTG", nullptr, k24, "eV", Text},
    {"TENC", "TEN", kAll, "eV", Text},
    {"TEXT", "TXT", kAll, "eV", Text},
    {"TFLT", "TFT", kAll, "eV", Text},
    {"TIME", "TIM", k23, "eV", Text},
    {"TIPL", nullptr, k24, "eV", Text},
    {"TIT1", "TT1", kAll, "eV", Text},
    {"TIT2", "TT2", kAll, "eV", Text},
    {"TIT3", "TT3", kAll, "eV", Text},
    {"TKEY", "TKE", kAll, "eV", Text},
    {"TLAN", "TLA", kAll, "eV", Text},
    {"TLEN", "TLE", kAll, "eV", Text},
    {"TMCL", nullptr, k24, "eV", Text},
    {"TMED", "TMT", kAll, "eV", Text},
    {"TMOO", nullptr, k24, "eV", Text},
    {"TOAL", "TOT", kAll, "eV", Text},
    {"TOFN", "TOF", kAll, "eV", Text},
    {"TOLY", "TOL", kAll, "eV", Text},
    {"TOPE", "TOA", kAll, "eV", Text},
    {"TORY", "TOR", k23, "eV", Text},
    {"TOWN", nullptr, kSince23, "eV", Text},
    {"TPE1", "TP1", kAll, "eV", Text},
    {"TPE2", "TP2", kAll, "eV", Text},
    {"TPE3", "TP3", kAll, "eV", Text},
    {"TPE4", "TP4", kAll, "eV", Text},
    {"TPOS", "TPA", kAll, "eV", Text},
    {"TPRO", nullptr, k24, "eV", Text},
    {"TPUB", "TPB", kAll, "eV", Text},
    {"TRCK", "TRK", kAll, "eV", Text},
    {"TRDA", "TRD", k23, "eV", Text},
    {"TRSN", nullptr, kSince23, "eV", Text},
    {"TRSO", nullptr, kSince23, "eV", Text},
    {"TSIZ", "TSI", k23, "eV", Text},
    {"TSO2", "TS2", kNone, "eV", Text},
    {"TSOA", "TSA", k24, "eV", Text},
    {"TSOC", "TSC", kNone, "eV", Text},
    {"TSOP", "TSP", k24, "eV", Text},
    {"TSOT", "TST", k24, "eV", Text},
    {"TSRC", "TRC", kAll, "eV", Text},
    {"TSSE", "TSS", kAll, "eV", Text},
    {"TSST", nullptr, k24, "eV", Text},
    {"TXXX", "TXX", kAll, "eTV", Text},
    {"TYER", "TYE", k23, "eV", Text},
    {"UFID", "UFI", kAll, "LB", Binary},
    {"USER", nullptr, kSince23, "e3E", Binary},
    {"USLT", "ULT", kAll, "e3TE", Text},
    {"WCOM", "WCM", kAll, "A", Text},
    {"WCOP", "WCP", kAll, "A", Text},
    {"WOAF", "WAF", kAll, "A", Text},
    {"WOAR", "WAR", kAll, "A", Text},
    {"WOAS", "WAS", kAll, "A", Text},
    {"WORS", nullptr, kSince23, "A", Text},
    {"WPAY", nullptr, kSince23, "A", Text},
    {"WPUB", "WPB", kAll, "A", Text},
    {"WXXX", "WXX", kAll, "eTA", Text},
};

// Frames the table does not list.
constexpr FrameType kUnlistedText{nullptr, nullptr, kNone, "eV", Text};
// An unlisted identifier starting with W reads as a bare address, like the listed URL frames.
constexpr FrameType kUnlistedAddress{nullptr, nullptr, kNone, "A", Text};
constexpr FrameType kUnlisted{nullptr, nullptr, kNone, nullptr, Binary};

} // namespace

// A linear scan of the table, then a first-letter fallback; the returned reference points to
// static data and never dangles.
const FrameType& frameType(const QString& id)
{
    for (const FrameType& t : kTable)
        if (id == QLatin1String(t.id))
            return t;
    if (id.startsWith(QLatin1Char('T')))
        return kUnlistedText;
    if (id.startsWith(QLatin1Char('W')))
        return kUnlistedAddress;
    return kUnlisted;
}

QString idOfV22(const char* id)
{
    // Rows without a version 2.2 name have v22 set to nullptr and are skipped; id is compared over
    // exactly three bytes, not as a C string.
    for (const FrameType& t : kTable)
        if (t.v22 && std::memcmp(t.v22, id, 3) == 0)
            return QLatin1String(t.id);
    // An unknown 2.2 identifier such as "ABC" becomes "XABC".
    return QLatin1Char('X') + QLatin1String(id, 3);
}

// With n of 0 there is nothing to test and the result is true.
bool isFrameId(const char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= '0' && p[i] <= '9')))
            return false;
    return true;
}

// p must hold four readable bytes; only a zero fourth byte marks the padded 2.2 form.
bool isPaddedV22Id(const char* p) { return isFrameId(p, 3) && p[3] == 0; }

bool hasDescription(const QString& id)
{
    const FrameType& t = frameType(id);
    // Only COMM, TXXX, USLT and WXXX pass. GEOB also has a T, but it is Binary and so is excluded.
    return t.kind == Kind::Text && t.layout && std::strchr(t.layout, 'T');
}

// True only for CHAP and CTOC, whose layouts end in F.
bool holdsFrames(const FrameType& t) { return t.layout && std::strchr(t.layout, 'F'); }

std::optional<std::vector<Piece>> readLayout(const QByteArray& c, const char* layout, quint8* encoding)
{
    std::vector<Piece> pieces;
    const int n = c.size();
    int pos = 0;
    // With no e code, or with empty content, texts are read as Latin-1. le is the one variable
    // handed to every readString and readStrings call below.
    quint8 enc = Latin1;
    bool le = true;
    // Makes a piece from the bytes between pos and end, then moves pos to end.
    const auto add = [&](char code, int end) {
        Piece p;
        p.code = code;
        p.at = pos;
        p.bytes = c.mid(pos, end - pos);
        pieces.push_back(std::move(p));
        pos = end;
    };
    const auto latin1String = [&](char code) {
        // The pos < n guard keeps memchr from being called at or past the end. The terminator's
        // offset plus one makes it part of the piece.
        const void* z = pos < n ? std::memchr(c.constData() + pos, 0, size_t(n - pos)) : nullptr;
        if (!z)
            return false;
        add(code, int(static_cast<const char*>(z) - c.constData()) + 1);
        return true;
    };
    // readString is given pos and moves it, so a T or E piece carries text but no bytes.
    const auto text = [&](char code) {
        Piece p;
        p.code = code;
        p.at = pos;
        p.text = readString(enc, c, pos, le);
        pieces.push_back(std::move(p));
    };
    for (const char* l = layout; *l; ++l) {
        const char code = *l;
        // A digit is a fixed run of that many bytes. For example, the "3" in COMM's "e3TE" is the
        // three-byte language.
        if (code >= '1' && code <= '9') {
            if (pos + (code - '0') > n)
                return std::nullopt;
            add(code, pos + (code - '0'));
        } else if (code == 'e') {
            if (n > 0)
                enc = encodingOf(c, pos);
        } else if (code == 'L') {
            if (!latin1String(code))
                return std::nullopt;
        } else if (code == 'K') {
            if (pos + 1 > n)
                return std::nullopt;
            // The count byte becomes a '1' piece, then one L piece follows for each entry. One
            // missing terminator fails the whole layout.
            const int entries = quint8(c.at(pos));
            add('1', pos + 1);
            for (int i = 0; i < entries; ++i)
                if (!latin1String('L'))
                    return std::nullopt;
        } else if (code == 'T' || code == 'E') {
            text(code);
        } else if (code == 'S') {
            // Repeats until the content runs out. A last time stamp shorter than four bytes is cut
            // at the end instead of failing.
            while (pos < n) {
                text('T');
                add('4', pos + 4 <= n ? pos + 4 : n);
            }
        } else if (code == 'V') {
            Piece p;
            p.code = code;
            p.at = pos;
            p.bytes = c.mid(pos);
            // The raw bytes are kept whole alongside the values, and pos then jumps to the end.
            p.values = readStrings(enc, c, pos, le);
            pieces.push_back(std::move(p));
            pos = n;
        } else if (code == 'A') {
            // The address is read up to its terminator, but pos is put back first, so the A
            // piece's bytes still reach the end of the content.
            const int at = pos;
            bool unused = true;
            const QString address = readString(Latin1, c, pos, unused);
            pos = at;
            add(code, n);
            pieces.back().text = address;
        } else { // B, C, F
            add(code, n);
        }
    }
    // The encoding is reported even when the layout has no e; it is then Latin-1.
    if (encoding)
        *encoding = enc;
    return pieces;
}

} // namespace id3v2
