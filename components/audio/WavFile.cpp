/*
 * Reads the header of a plain WAV by walking its chunks, turns its raw PCM or float samples into
 * floats, and builds the header of a new WAV in the same format. ReadWavHeader opens the path
 * through OpenRegularFile and starts the chunk walk after any leading ID3v2 tag. Its callback
 * checks the fmt chunk through takeFormat, records where the data chunk starts and how much of it
 * is present, and stops once both are seen. The WavFileLayout it returns drives DecodeWavSamples
 * and MakeWavHeader, and the fmt body it keeps is copied verbatim into new headers. Errors come
 * back as a code and a sentence for the user, through fail.
 */
#include "components/audio/WavFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "components/audio/AudioJobErrors.h"
#include "components/audio/SourceFile.h"
#include "components/audio/formats/Id3Texts.h"

namespace kvaudio {

namespace {

// Builds the value byte by byte through unsigned chars, so bytes of 0x80 and above are not
// sign-extended and the host's byte order plays no part: bytes 10 27 00 00 give 10000.
uint32_t le32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

// Bytes 01 00 give 1; bytes FE FF give 0xFFFE.
uint16_t le16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint16_t(u[0] | u[1] << 8);
}

// Appends the low byte first, the little-endian order RIFF uses; put32 and put64 build on it half
// by half, so every field they write comes out little-endian.
void put16(QByteArray& b, uint16_t v)
{
    b.append(char(v & 0xFF)).append(char(v >> 8));
}

void put32(QByteArray& b, uint32_t v)
{
    put16(b, uint16_t(v & 0xFFFF));
    put16(b, uint16_t(v >> 16));
}

void put64(QByteArray& b, uint64_t v)
{
    put32(b, uint32_t(v & 0xFFFFFFFFu));
    put32(b, uint32_t(v >> 32));
}

// Sets the user's sentence only when the caller passed somewhere to put it, and returns the code,
// so that callers can write "return fail(...)".
int fail(QString* text, int code, const QString& message)
{
    if (text)
        *text = message;
    return code;
}

// Checks the fmt chunk body and fills the format fields from it.
int takeFormat(const QByteArray& body, WavFileLayout* f, QString* reason)
{
    // The fields read below go up to bitsPerSample at byte 14, so 16 bytes are the least a usable
    // fmt body can hold.
    if (body.size() < 16) {
        *reason = QStringLiteral("its format chunk is too short");
        return ErrWavUnsupported;
    }
    const char* p = body.constData();
    // Offsets in the fmt body: 0 format tag, 2 channels, 4 sample rate, 12 block align, 14 bits
    // per sample; the byte rate at 8 is not read.
    int tag = le16(p);
    f->channels = le16(p + 2);
    f->sampleRate = int(le32(p + 4));
    f->blockAlign = le16(p + 12);
    f->bitsPerSample = le16(p + 14);
    if (tag == 0xFFFE) {
        // The extensible form names the real format in its sub-format GUID.
        if (body.size() < 40) {
            *reason = QStringLiteral("its extended format chunk is too short");
            return ErrWavUnsupported;
        }
        // The sub-format GUID starts at byte 24 of the extensible body, and its first two bytes
        // hold the plain format tag; the full extensible body is 40 bytes, hence the check above.
        tag = le16(p + 24);
    }
    if (tag != 1 && tag != 3) {
        *reason = QStringLiteral("it holds compressed audio (format %1); only PCM and float samples can be edited")
                      .arg(tag);
        return ErrWavUnsupported;
    }
    // Tag 1 is integer PCM and tag 3 is float, as the message above says.
    f->isFloat = tag == 3;
    if (f->channels < 1 || f->channels > 2) {
        *reason = QStringLiteral("it has %1 channels; mono and stereo files can be edited").arg(f->channels);
        return ErrWavUnsupported;
    }
    const int bits = f->bitsPerSample;
    // These are exactly the widths DecodeWavSamples has cases for, so any layout this accepts can
    // be decoded.
    const bool bitsOk = f->isFloat ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!bitsOk) {
        *reason = QStringLiteral("its samples are %1-bit %2").arg(bits).arg(f->isFloat ? "float" : "PCM");
        return ErrWavUnsupported;
    }
    // blockAlign must be whole frames of tightly packed samples, e.g. stereo 24-bit gives 2 * 24 /
    // 8 = 6; a 24-bit stream in 8-byte frames is refused. This keeps blockAlign at 1 or more,
    // which the frame divisions later rely on.
    if (f->sampleRate <= 0 || f->blockAlign != f->channels * bits / 8) {
        *reason = QStringLiteral("its format chunk contradicts itself");
        return ErrWavUnsupported;
    }
    return 0;
}

} // namespace

// *notRegular is cleared first, so it reads false after a success or a missing file.
int OpenRegularFile(const QString& path, QFile* file, QString* text, bool* notRegular)
{
    if (notRegular)
        *notRegular = false;
    const QString shown = QStringLiteral("\"%1\"").arg(path);
    // An empty path is reported as missing without touching the file system.
    if (path.isEmpty())
        return fail(text, ErrSourceMissing, QStringLiteral("The file %1 does not exist.").arg(shown));
    struct statx st {};
    bool missing = false, folderOrPipe = false;
    // The descriptor call reports through missing and folderOrPipe why it refused, and the message
    // is chosen from those two flags.
    const int fd = OpenRegularDescriptor(path, &st, &missing, &folderOrPipe);
    if (fd < 0) {
        if (notRegular)
            *notRegular = folderOrPipe;
        if (missing)
            return fail(text, ErrSourceMissing, QStringLiteral("The file %1 does not exist.").arg(shown));
        return fail(text, ErrSourceUnreadable,
                    folderOrPipe ? QStringLiteral("The file %1 cannot be read: it is not a regular file.").arg(shown)
                                 : QStringLiteral("The file %1 cannot be read.").arg(shown));
    }
    // The editor streams the file through the usual reads.
    const int flags = ::fcntl(fd, F_GETFL);
    // When F_GETFL fails the flags are left as they are.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // A QFile that fails to open does not own the descriptor, so it is closed here; once it opens,
    // AutoCloseHandle makes the QFile close it.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(text, ErrSourceUnreadable, QStringLiteral("The file %1 cannot be read.").arg(shown));
    }
    return 0;
}

// Fills a local layout and copies it to *format only on success, so *format is untouched after an
// error.
int ReadWavHeader(const QString& path, WavFileLayout* format, QString* text)
{
    WavFileLayout f;
    const QString shown = QStringLiteral("\"%1\"").arg(path);
    QFile file;
    if (const int rc = OpenRegularFile(path, &file, text))
        return rc;
    const int64_t size = file.size();
    if (size == 0)
        return fail(text, ErrSourceEmpty, QStringLiteral("The file %1 is empty.").arg(shown));

    // The same sentence serves a fmt chunk cut short and a walk that ends before both chunks are
    // seen.
    const QString truncatedHeader =
        QStringLiteral("The file %1 is truncated: it ends inside its header.").arg(shown);
    // A tagger may have put an ID3v2 tag before the RIFF header.
    const int64_t start = LeadingId3v2End([&](int64_t pos, char* dst, int64_t len) -> int64_t {
        // The reader gives -1 when the seek fails, otherwise what QFile::read returns.
        return file.seek(pos) ? file.read(dst, len) : -1;
    });
    QByteArray form;
    bool haveFmt = false, haveData = false;
    int rc = 0;
    QString message;
    // The walk fills form with the file's form id and hands each chunk to the callback. The
    // callback ends the walk by returning false, either with rc set or once both fmt and data have
    // been seen, and end tells how the walk stopped.
    const WavWalkEnd end = WalkWavChunks(
        file,
        [&](const WavChunk& c) {
            // The editor reads little-endian RIFF and RF64 files only.
            if (form != "RIFF" && form != "RF64")
                return false;
            const uint64_t len = c.size;
            if (c.id == "fmt ") {
                // An oversized fmt chunk is refused before any of it is read into memory.
                if (len > 4096) {
                    rc = ErrWavUnsupported;
                    message = QStringLiteral("The file %1 is a WAV that cannot be edited: its format chunk is %2 "
                                             "bytes long.")
                                  .arg(shown)
                                  .arg(len);
                    return false;
                }
                // A failed seek gives an empty array, which then counts as a truncated header.
                const QByteArray b = file.seek(c.offset) ? file.read(qint64(len)) : QByteArray();
                if (b.size() < qint64(len)) {
                    rc = ErrWavTruncated;
                    message = truncatedHeader;
                    return false;
                }
                QString reason;
                // A non-zero code from takeFormat ends the walk, with its reason put into the
                // sentence.
                if ((rc = takeFormat(b, &f, &reason))) {
                    message = QStringLiteral("The file %1 is a WAV that cannot be edited: %2.").arg(shown, reason);
                    return false;
                }
                // Kept as found, so that MakeWavHeader can write a copy in the same format.
                f.fmtChunk = b;
                haveFmt = true;
            } else if (c.id == "data") {
                // A size past the end of the file (a recording cut short, a
                // streaming writer's placeholder) is read up to that end.
                const int64_t present = WavDataBytesPresent(c, size);
                // Only a data chunk that claims bytes but has none of them present is refused; a
                // declared size of 0 passes and gives 0 frames.
                if (present == 0 && len > 0) {
                    rc = ErrWavTruncated;
                    message = QStringLiteral("The file %1 is truncated or damaged: its data chunk claims %2 bytes, "
                                             "but only %3 follow.")
                                  .arg(shown)
                                  .arg(len)
                                  .arg(size - c.offset);
                    return false;
                }
                f.dataOffset = c.offset;
                f.dataBytes = present;
                haveData = true;
            } else if (len > uint64_t(size - c.offset)) {
                rc = ErrWavChunkTooLarge;
                message = QStringLiteral("The file %1 is damaged: its \"%2\" chunk claims %3 bytes, more than the "
                                         "file holds.")
                              .arg(shown, QString::fromLatin1(c.id))
                              .arg(len);
                return false;
            }
            // Chunks after both fmt and data have been seen, such as tags at the end, are not
            // checked.
            return !(haveFmt && haveData);
        },
        &form, start);
    // An error raised inside the callback takes precedence over how the walk ended.
    if (rc)
        return fail(text, rc, message);
    // The form is checked again because a walk can end before any chunk reaches the callback.
    if (end == WavWalkEnd::NotWav || (form != "RIFF" && form != "RF64"))
        return fail(text, ErrNotWav, QStringLiteral("The file %1 is not a WAV file.").arg(shown));
    if (end == WavWalkEnd::TooManyChunks)
        return fail(text, ErrWavTooManyChunks,
                    QStringLiteral("The file %1 is damaged or not a WAV file the editor can read: more than %2 "
                                   "chunks come before its sound.")
                        .arg(shown)
                        .arg(kMaxWavChunks));
    if (!(haveFmt && haveData))
        return fail(text, ErrWavTruncated, truncatedHeader);
    // Frames are rounded down and the byte count is cut to match: 1003 bytes at blockAlign 4 give
    // 250 frames and 1000 bytes.
    f.frames = f.dataBytes / f.blockAlign;
    f.dataBytes = f.frames * f.blockAlign;
    *format = f;
    // A successful read clears any sentence left over from an earlier call.
    if (text)
        text->clear();
    return 0;
}

// Reads frames * channels samples from src and writes as many floats to dst; the caller sizes both
// buffers.
void DecodeWavSamples(const char* src, int64_t frames, const WavFileLayout& f, float* dst)
{
    const int64_t n = frames * f.channels;
    const auto* u = reinterpret_cast<const unsigned char*>(src);
    if (f.isFloat) {
        if (f.bitsPerSample == 32) {
            // 32-bit float samples are copied byte for byte, with no clamping, so values outside
            // -1..1 pass through unchanged.
            std::memcpy(dst, src, size_t(n) * 4);
        } else {
            for (int64_t i = 0; i < n; ++i) {
                double d;
                std::memcpy(&d, src + i * 8, 8);
                dst[i] = float(d);
            }
        }
        return;
    }
    // Only the widths takeFormat admits have a case; any other width leaves dst as it was.
    switch (f.bitsPerSample) {
    case 8:
        for (int64_t i = 0; i < n; ++i)
            dst[i] = (int(u[i]) - 128) * (1.0f / 128);
        break;
    case 16:
        for (int64_t i = 0; i < n; ++i) {
            int16_t s;
            // memcpy reads samples that may not be aligned in the byte buffer; -32768 maps to
            // exactly -1.0.
            std::memcpy(&s, src + i * 2, 2);
            dst[i] = s * (1.0f / 32768);
        }
        break;
    case 24:
        for (int64_t i = 0; i < n; ++i) {
            const unsigned char* p = u + i * 3;
            // The three bytes are placed in the top 24 bits of a 32-bit word, and the right shift
            // by 8 sign-extends them: FF FF FF gives 0xFFFFFF00, then -1.
            const int32_t s = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            dst[i] = float(s) * (1.0f / 8388608);
        }
        break;
    case 32:
        for (int64_t i = 0; i < n; ++i) {
            int32_t s;
            std::memcpy(&s, src + i * 4, 4);
            // Scaled by 2^-31, so INT32_MIN maps to -1.0.
            dst[i] = float(s) * (1.0f / 2147483648.0f);
        }
        break;
    }
}

QByteArray MakeWavHeader(const WavFileLayout& f, int64_t dataBytes)
{
    // The fmt body is padded to an even length, as RIFF chunks are aligned, but the size field
    // written below keeps the unpadded length.
    QByteArray fmt = f.fmtChunk;
    if (fmt.size() & 1)
        fmt.append('\0');
    // An odd data size needs a pad byte after the samples; it is counted here, and the caller
    // writes it.
    const uint64_t pad = uint64_t(dataBytes & 1);
    // RIFF size: "WAVE", the fmt chunk and the data chunk with their headers.
    const uint64_t riffRiff = 4 + 8 + uint64_t(fmt.size()) + 8 + uint64_t(dataBytes) + pad;
    // 36 is the ds64 chunk that RF64 adds (8 bytes of header and 28 of body), so the switch to
    // RF64 takes into account the header that RF64 itself grows.
    const bool big = riffRiff + 36 > 0xFFFFFFFFull;
    QByteArray h;
    h.append(big ? "RF64" : "RIFF");
    // In RF64 the 32-bit size fields hold 0xFFFFFFFF, and the real sizes sit in ds64: the RIFF
    // size, the data size and the frame count.
    put32(h, big ? 0xFFFFFFFFu : uint32_t(riffRiff));
    h.append("WAVE");
    if (big) {
        h.append("ds64");
        put32(h, 28);
        put64(h, riffRiff + 36);
        put64(h, uint64_t(dataBytes));
        put64(h, f.blockAlign > 0 ? uint64_t(dataBytes / f.blockAlign) : 0);
        put32(h, 0); // no table of other chunk sizes
    }
    h.append("fmt ");
    put32(h, uint32_t(f.fmtChunk.size()));
    h.append(fmt);
    h.append("data");
    // The header ends with the data chunk's size field, so the samples follow it directly.
    put32(h, big ? 0xFFFFFFFFu : uint32_t(dataBytes));
    return h;
}

} // namespace kvaudio
