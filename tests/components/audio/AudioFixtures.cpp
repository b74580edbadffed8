/*
 * Builds and inspects audio test fixtures: it synthesizes PCM WAV files (tones, sines, and WAVs
 * with a zero-filled gap), parses RIFF chunks and INFO tags, and reads 16-bit samples back. It
 * also reports what outside tools see in a file, through ffmpeg, ffprobe, a Python mutagen script
 * and libavformat. It measures reading through inotify open counts and /proc/self/io. writePcmWav
 * is the one writer behind the tone and sine generators, and riffChunks is the one parser behind
 * riffChunk, riffInfo and readPcm16. ffmpegDecodedFrames keeps a process-wide result cache guarded
 * by a mutex.
 */
#include "tests/components/audio/AudioFixtures.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QJsonArray>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sys/inotify.h>
#include <unistd.h>

#include "tests/support/TestEnv.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace fixtures {

namespace {

// A plain PCM WAV of the given samples.
QString writePcmWav(const QString& path, int rate, int channels, int bits, const QByteArray& pcm)
{
    const int bytesPerSample = bits / 8;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    QDataStream out(&f);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size counts everything after its own 8-byte header: "WAVE" (4), the fmt chunk (8 +
    // 16) and the data header (8), so 36 plus the samples; 1000 PCM bytes give 1036.
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    // The fmt body is 16 bytes: tag 1 (plain PCM), channels, rate, byte rate and block align. For
    // 8000 Hz mono 16-bit that is 16000 bytes per second and a block align of 2.
    out << quint32(16) << quint16(1) << quint16(channels) << quint32(rate)
        << quint32(rate * channels * bytesPerSample) << quint16(channels * bytesPerSample) << quint16(bits);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    out.writeRawData(pcm.constData(), pcm.size());
    // A file cut short (a full disk) is no fixture: callers see the failure.
    if (out.status() != QDataStream::Ok || !f.flush()) {
        // The half-written file is deleted so that a later run cannot pick it up as a valid
        // fixture.
        f.remove();
        return QString();
    }
    return path;
}

} // namespace

QString writeToneWav(const QString& path, double seconds, int rate, int channels, int bits)
{
    // The frame count is truncated toward zero; 0.5 s at 8000 Hz gives 4000 frames.
    const qint64 frames = qint64(seconds * rate);
    QByteArray buf;
    buf.reserve(int(frames * channels * (bits / 8)));
    for (qint64 i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Each channel gets its own pitch, 440 Hz plus 110 Hz per channel index. Half
            // amplitude keeps every sample inside range.
            const double v = 0.5 * std::sin(2 * M_PI * (440.0 + 110.0 * c) * double(i) / rate);
            if (bits == 8) {
                // 8-bit WAV samples are unsigned with 128 as silence, so v in [-0.5, 0.5] maps to
                // 65..191.
                buf.append(char(quint8(128 + int(v * 127))));
            } else {
                // Any bit depth other than 8 is written as signed 16-bit little-endian, low byte
                // first.
                const qint16 s = qint16(v * 32767);
                buf.append(char(s & 0xFF));
                buf.append(char((s >> 8) & 0xFF));
            }
        }
    }
    return writePcmWav(path, rate, channels, bits, buf);
}

QString writeWavWithHole(const QString& path, double seconds, qint64 holeBytes, WavHole where)
{
    if (writeToneWav(path, seconds, 8000, 1).isEmpty())
        return QString();
    const QByteArray tone = readAll(path);
    // writePcmWav always writes a 44-byte header, so bytes 12..35 are the whole fmt chunk and the
    // data chunk, header included, starts at byte 36.
    const QByteArray fmt = tone.mid(12, 24), data = tone.mid(36);
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char((v >> (8 * i)) & 0xFF);
        return b;
    };
    QByteArray before = fmt;
    if (where == WavHole::InListChunk)
        before += "LIST" + le32(quint32(holeBytes + 4)) + "INFO";
    else if (where == WavHole::InJunkChunk)
        before += "junk" + le32(quint32(holeBytes));
    // A junk chunk of odd size is followed by one pad byte to keep chunks word-aligned; holeBytes
    // 5 gives a 6-byte gap.
    const qint64 hole = holeBytes + (where == WavHole::InJunkChunk ? holeBytes & 1 : 0);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // The RIFF size field written next is this total minus the 8 bytes of "RIFF" and the size
    // field itself.
    const qint64 total = 12 + before.size() + hole + data.size();
    f.write("RIFF" + le32(quint32(total - 8)) + "WAVE");
    if (where == WavHole::AfterData) {
        f.write(before + data);
        // Growing the file past the data chunk leaves the hole as trailing zero bytes still inside
        // the declared RIFF size.
        f.resize(total);
    } else {
        f.write(before);
        const qint64 at = f.pos() + hole;
        // The gap is made by extending the file rather than by writing zeros; the new bytes read
        // back as 0.
        f.resize(at);
        f.seek(at);
        f.write(data);
    }
    return f.error() == QFileDevice::NoError ? path : QString();
}

// Returns the process's rchar counter, the bytes it has passed through read-like calls of any
// kind, or -1 if the file or the line is missing. The difference of two readings gives the bytes
// read in between.
qint64 bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

FileOpens::FileOpens(const QStringList& paths) : m_paths(paths)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // With no inotify descriptor, m_fd stays negative and of() reports 0 for every path.
    if (m_fd < 0)
        return;
    // Reads and closes are watched too: the system merges a report with the
    // one before it when they are alike, and opens in a row would count once.
    for (const QString& p : paths) {
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(p).constData(),
                                           IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE);
        // A path whose watch fails is silently left out, so its count stays 0.
        if (wd >= 0)
            m_watches.insert(wd, p);
    }
}

FileOpens::~FileOpens()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int FileOpens::of(const QString& path)
{
    // The buffer is aligned so that casting its bytes to inotify_event is valid.
    alignas(inotify_event) char buf[16384];
    ssize_t n;
    // Drains every queued event. The descriptor is non-blocking, so read returns -1 once the queue
    // is empty. Counts add up across calls.
    while (m_fd >= 0 && (n = ::read(m_fd, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->mask & IN_OPEN)
                ++m_opens[m_watches.value(e->wd)];
            // Each event is a fixed header followed by e->len bytes of name.
            at += ssize_t(sizeof(inotify_event)) + e->len;
        }
    }
    return m_opens.value(path);
}

QString writeSineWav(const QString& path, double seconds, int rate, int channels, double peak, double hz)
{
    const qint64 frames = qint64(seconds * rate);
    QByteArray pcm;
    pcm.reserve(int(frames * channels * 2));
    for (qint64 i = 0; i < frames; ++i) {
        // One value is computed per frame and copied into every channel. peak is a fraction of
        // full scale: peak 1.0 at a crest rounds to 32767.
        const qint16 s = qint16(std::lround(peak * 32767 * std::sin(2 * M_PI * hz * double(i) / rate)));
        for (int c = 0; c < channels; ++c) {
            pcm.append(char(s & 0xFF));
            pcm.append(char((s >> 8) & 0xFF));
        }
    }
    return writePcmWav(path, rate, channels, 16, pcm);
}

QList<RiffChunk> riffChunks(const QString& path)
{
    const QByteArray file = readAll(path);
    QList<RiffChunk> out;
    // Only RIFF or RF64 files of form WAVE are parsed; anything else gives an empty list.
    if (file.size() < 12 || (!file.startsWith("RIFF") && !file.startsWith("RF64")) || file.mid(8, 4) != "WAVE")
        return out;
    qint64 pos = 12;
    while (pos + 8 <= file.size()) {
        const auto* b = reinterpret_cast<const uchar*>(file.constData() + pos);
        qint64 size = qint64(b[4]) | qint64(b[5]) << 8 | qint64(b[6]) << 16 | qint64(b[7]) << 24;
        // A chunk claiming more than the file holds is clamped to the remaining bytes, so a
        // truncated file still yields its tail.
        size = qMin(size, file.size() - pos - 8);
        out.push_back({file.mid(pos, 4), file.mid(pos + 8, size)});
        // Odd-sized chunks skip one pad byte: size 5 at pos 12 puts the next header at 12 + 8 + 5
        // + 1 = 26.
        pos += 8 + size + (size & 1);
    }
    return out;
}

QByteArray riffChunk(const QString& path, const QByteArray& id)
{
    for (const RiffChunk& c : riffChunks(path))
        if (c.id == id)
            return c.data;
    return QByteArray();
}

QMap<QString, QString> riffInfo(const QString& path)
{
    QMap<QString, QString> out;
    for (const RiffChunk& c : riffChunks(path)) {
        if (c.id != "LIST" || !c.data.startsWith("INFO"))
            continue;
        qint64 pos = 4;
        while (pos + 8 <= c.data.size()) {
            const auto* b = reinterpret_cast<const uchar*>(c.data.constData() + pos);
            const qint64 size = qint64(b[4]) | qint64(b[5]) << 8 | qint64(b[6]) << 16 | qint64(b[7]) << 24;
            // Sub-chunk sizes are not clamped here; mid simply returns fewer bytes past the end.
            QByteArray text = c.data.mid(pos + 8, size);
            while (text.endsWith('\0'))
                text.chop(1);
            // Keys are the 4-character sub-chunk ids; a repeated id keeps the last value, since
            // QMap::insert replaces.
            out.insert(QString::fromLatin1(c.data.mid(pos, 4)), QString::fromUtf8(text));
            pos += 8 + size + (size & 1);
        }
    }
    return out;
}

Pcm16 readPcm16(const QString& path)
{
    Pcm16 r;
    const QByteArray fmt = riffChunk(path, "fmt ");
    if (fmt.size() < 16)
        return r;
    const auto* f = reinterpret_cast<const uchar*>(fmt.constData());
    // fmt layout: format tag in bytes 0-1, channels in 2-3, rate in 4-7, bits per sample in 14-15.
    const int tag = f[0] | f[1] << 8;
    const int bits = f[14] | f[15] << 8;
    // Only plain 16-bit PCM is read; any other format returns r unchanged.
    if (tag != 1 || bits != 16)
        return r;
    const QByteArray data = riffChunk(path, "data");
    r.channels = f[2] | f[3] << 8;
    r.rate = int(f[4] | f[5] << 8 | f[6] << 16 | quint32(f[7]) << 24);
    r.samples.resize(data.size() / 2);
    // Bytes are copied as they are, in host byte order, and an odd trailing byte is dropped by the
    // division by 2.
    std::memcpy(r.samples.data(), data.constData(), size_t(r.samples.size()) * 2);
    return r;
}

qint64 ffmpegDecodedFrames(const QString& path)
{
    // What the command decodes depends on the bytes and on the name's suffix
    // (its hint for probing) only: a file met again, as the sample files are
    // in each repeat of a whole run, is not decoded again.
    // Regular files only: a pipe would be read here instead of by the command.
    QFile file(path);
    // The key is the lowercased suffix, ':' and the SHA-256 digest. A file that cannot be hashed
    // gets no key and is always decoded.
    QByteArray key;
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (hash.addData(&file))
            key = QFileInfo(path).suffix().toLower().toUtf8() + ':' + hash.result();
    }
    // The cache is shared by every caller and thread. The lock covers only lookup and insert, so
    // two threads can decode the same file at once.
    static std::mutex mutex;
    static QHash<QByteArray, qint64> decoded;
    if (!key.isEmpty()) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = decoded.constFind(key);
        if (it != decoded.constEnd())
            return *it;
    }
    QProcess p;
    // The output is mono 16-bit PCM, so each frame is 2 bytes of stdout.
    p.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-i", path, "-ac", "1", "-f", "s16le",
                                       "-acodec", "pcm_s16le", "-"});
    // A timeout (120 s) or crash returns -1 before the insert below, so those results are not
    // cached.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    // A file the command refuses is refused again: that answer is kept too.
    const qint64 frames = p.exitCode() != 0 ? -1 : p.readAllStandardOutput().size() / 2;
    if (!key.isEmpty()) {
        std::lock_guard<std::mutex> lock(mutex);
        decoded.insert(key, frames);
    }
    return frames;
}

qint64 ffprobeAudioBytes(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-hide_banner", "-loglevel", "error", "-select_streams", "a:0", "-of",
                                        "csv=p=0", "-show_entries", "packet=size", path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    qint64 bytes = 0;
    // The blank last line and any other non-numeric line parse as 0 and add nothing.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        bytes += line.trimmed().toLongLong();
    return bytes;
}

QByteArray id3CommentTag(const QList<QPair<QByteArray, QByteArray>>& comments)
{
    const auto be32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    QByteArray frames;
    for (const auto& [language, text] : comments) {
        const QByteArray data = '\0' + language + '\0' + text;
        // Each COMM frame holds text encoding 0, the caller's language bytes, an empty description
        // ended by NUL, and the text. Its ID3v2.3 size is plain big-endian: "eng" and "hi" give 7.
        frames += "COMM" + be32(quint32(data.size())) + QByteArray(2, '\0') + data;
    }
    const int n = frames.size();
    // The tag size is syncsafe, 7 bits per byte: n = 200 becomes 0, 0, 1, 72.
    return QByteArray("ID3\x03\x00\x00", 6) + char((n >> 21) & 0x7F) + char((n >> 14) & 0x7F) +
           char((n >> 7) & 0x7F) + char(n & 0x7F) + frames;
}

QStringList mutagenCommentFrames(const QString& path, QString* why)
{
    const char* const script = R"PY(
import json, sys
from mutagen.id3 import ID3
print(json.dumps([c.lang + ":" + "/".join(c.text) for c in ID3(sys.argv[1]).getall("COMM")]))
)PY";
    QByteArray out;
    QStringList comments;
    // Each entry is "lang:text", with multiple text values joined by '/'. A failed run or non-JSON
    // output yields an empty list.
    if (testenv::runSystemPython(script, {path}, &out, why))
        for (const QJsonValue& v : QJsonDocument::fromJson(out).array())
            comments << v.toString();
    return comments;
}

QMap<QString, QString> ffprobeTags(const QString& path)
{
    QMap<QString, QString> out;
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-hide_banner", "-loglevel", "error", "-of", "json", "-show_entries",
                                        "format_tags:stream_tags", path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return out;
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    // Keys are lowercased and the first value wins, so format tags beat stream tags and earlier
    // streams beat later ones.
    auto take = [&](const QJsonObject& tags) {
        for (auto it = tags.begin(); it != tags.end(); ++it)
            if (!out.contains(it.key().toLower()))
                out.insert(it.key().toLower(), it.value().toString());
    };
    take(root.value("format").toObject().value("tags").toObject());
    for (const auto& st : root.value("streams").toArray())
        take(st.toObject().value("tags").toObject());
    return out;
}

bool runFfmpeg(const QStringList& args)
{
    QProcess p;
    // -y lets output files be overwritten; success needs a normal exit with code 0 within 120 s.
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString writeTruncated(const QString& from, const QString& to, qint64 bytes)
{
    // An unreadable source writes an empty file.
    return writeBytes(to, readAll(from).left(int(bytes)));
}

QString writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(bytes);
    // Only a failed open returns an empty string; a short write still returns the path.
    return path;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A failed open and an empty file both give an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Probe probe(const QString& path)
{
    Probe r;
    AVFormatContext* fmt = nullptr;
    // The "file:" prefix makes libavformat treat the path as a local file, even one containing a
    // colon.
    if (avformat_open_input(&fmt, ("file:" + path).toUtf8().constData(), nullptr, nullptr) < 0)
        return r;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        const int idx = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (idx >= 0) {
            const AVStream* st = fmt->streams[idx];
            r.ok = true;
            r.container = QString::fromLatin1(fmt->iformat->name);
            r.codec = QString::fromLatin1(avcodec_get_name(st->codecpar->codec_id));
            r.sampleRate = st->codecpar->sample_rate;
            r.channels = st->codecpar->ch_layout.nb_channels;
            if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
                r.seconds = st->duration * av_q2d(st->time_base);
            else if (fmt->duration != AV_NOPTS_VALUE)
                r.seconds = double(fmt->duration) / AV_TIME_BASE;
            auto take = [&](AVDictionary* dict) {
                const AVDictionaryEntry* e = nullptr;
                // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry. The container's
                // tags are taken before the stream's, and the first value seen for a lowercased
                // key wins.
                while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)))
                    if (!r.tags.contains(QString::fromUtf8(e->key).toLower()))
                        r.tags.insert(QString::fromUtf8(e->key).toLower(), QString::fromUtf8(e->value));
            };
            take(fmt->metadata);
            take(st->metadata);
        }
    }
    avformat_close_input(&fmt);
    return r;
}

} // namespace fixtures
