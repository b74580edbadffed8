#pragma once
// The byte forms ID3v2 tags are built of, apart from what they mean:
// big-endian and synchsafe numbers, unsynchronisation, zlib compression, the
// flags of a version 2.3 frame and its header. The reader and the writer take
// them from here alone, so that no two places spell a number differently.
// None of them reads past the bytes it is given a pointer to: a caller hands
// in as many as the form takes (2, 3 or 4).
#include <QByteArray>
#include <optional>

namespace id3v2 {

// The tag header's length, and a frame header's from version 2.3 on.
constexpr int kHeaderSize = 10;

// The flags of a version 2.3 frame (its second flag byte) that add bytes in
// front of its content: a 4-byte length before compression, an encryption
// method byte, a group byte, in that order.
constexpr quint16 kFlagCompressed = 0x0080;
constexpr quint16 kFlagEncrypted = 0x0040;
constexpr quint16 kFlagGrouped = 0x0020;

inline quint32 be32(const char* p)
{
    return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16) | (quint32(quint8(p[2])) << 8) | quint8(p[3]);
}
inline quint32 be24(const char* p) { return (quint32(quint8(p[0])) << 16) | (quint32(quint8(p[1])) << 8) | quint8(p[2]); }
inline quint16 be16(const char* p) { return quint16((quint8(p[0]) << 8) | quint8(p[1])); }
void appendBe32(QByteArray& out, quint32 v);

// Four bytes of seven bits each, most significant first.
quint32 readSynchsafe(const char* p);
void writeSynchsafe(char* p, quint32 value);

// Undoes unsynchronisation: every 0xFF 0x00 becomes 0xFF.
QByteArray resync(const QByteArray& in);

// Inflates a zlib stream, giving up beyond maxOut bytes.
std::optional<QByteArray> inflate(const QByteArray& in, qint64 maxOut);

// A version 2.3 frame: identifier, size, flags and data.
void appendFrame(QByteArray& out, const QByteArray& id, quint16 flags, const QByteArray& data);

} // namespace id3v2
