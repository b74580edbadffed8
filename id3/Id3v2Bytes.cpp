/*
 * Implements the byte-level ID3v2 helpers declared in the header: number encodings, undoing
 * unsynchronisation, bounded zlib inflation and writing a version 2.3 frame header.
 */
#include "id3/Id3v2Bytes.h"

#include <cstring>
#include <zlib.h>

namespace id3v2 {

void appendBe32(QByteArray& out, quint32 v)
{
    // Most significant byte first: 0x01020304 is appended as the bytes 01 02 03 04.
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

quint32 readSynchsafe(const char* p)
{
    // The top bit of each byte is dropped, so bytes 00 00 02 01 read as (2 << 7) | 1 = 257.
    return (quint32(quint8(p[0]) & 0x7F) << 21) | (quint32(quint8(p[1]) & 0x7F) << 14) |
           (quint32(quint8(p[2]) & 0x7F) << 7) | (quint32(quint8(p[3]) & 0x7F));
}

void writeSynchsafe(char* p, quint32 value)
{
    // Only the low 28 bits of value are kept; anything above them is not written.
    p[0] = char((value >> 21) & 0x7F);
    p[1] = char((value >> 14) & 0x7F);
    p[2] = char((value >> 7) & 0x7F);
    p[3] = char(value & 0x7F);
}

QByteArray resync(const QByteArray& in)
{
    const char* p = in.constData();
    const int n = in.size();
    // With no 0xFF byte present there is nothing to undo, so the input is returned without
    // building a copy.
    const void* first = std::memchr(p, 0xFF, size_t(n));
    if (!first)
        return in;
    QByteArray out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        out.append(p[i]);
        // Only the zero right after a 0xFF is skipped: FF 00 00 becomes FF 00, and FF 00 E0
        // becomes FF E0.
        if (quint8(p[i]) == 0xFF && i + 1 < n && p[i + 1] == 0)
            ++i;
    }
    return out;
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
        // A truncated stream ends with Z_BUF_ERROR rather than Z_STREAM_END, so it yields nullopt,
        // as corrupt data does.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return std::nullopt;
        }
        out.append(buffer, int(sizeof buffer - zs.avail_out));
        // The size is checked after each chunk of up to 16384 bytes, so the limit stops the work
        // before all of an oversized stream is inflated.
        if (out.size() > maxOut) {
            inflateEnd(&zs);
            return std::nullopt;
        }
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

void appendFrame(QByteArray& out, const QByteArray& id, quint16 flags, const QByteArray& data)
{
    out.append(id);
    // The size is plain big-endian, not synchsafe, and counts only data. The id is appended
    // unchecked, so the caller must pass exactly four bytes for the header to be ten bytes long.
    appendBe32(out, quint32(data.size()));
    out.append(char(flags >> 8)).append(char(flags & 0xFF));
    out.append(data);
}

} // namespace id3v2
