/*
 * Builds the byte-level fixtures the tag tests feed to the code under test: pseudo-random
 * MPEG-style audio, ID3v2 frames and tags, ID3v1 blocks, damaged tags, and ffmpeg-made files in
 * other formats. It also gives file helpers under one temp folder, a parser that reads an ID3v2
 * tag back into frames, and LoopDrive, which mounts an ext4 image on a folder through external
 * tools and records why any step failed. StepGate installs a process-wide hook in tagio that parks
 * the first matching write step until the test releases it or the gate deadline passes.
 */
#include "tests/tags/TagTestUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "tags/io/TagFileIo.h"
#include "tests/support/GateDeadline.h"
#include "tests/support/TestEnv.h"

namespace tagtest {

QByteArray mpegAudio(int frames, quint32 seed)
{
    QByteArray out;
    // The same seed always gives the same bytes, so two calls with one seed produce identical
    // audio and different seeds give audio that differs.
    quint32 x = seed * 2654435761u + 12345u;
    // Each frame is 417 bytes: the fixed 4-byte header, then 413 generated bytes.
    for (int f = 0; f < frames; ++f) {
        out.append("\xFF\xFB\x90\x00", 4);
        for (int i = 4; i < 417; ++i) {
            x = x * 1103515245u + 12345u;
            out.append(char((x >> 16) & 0xFF));
        }
    }
    return out;
}

QByteArray synchsafe(quint32 v)
{
    // Each byte keeps 7 bits with its top bit clear, so only values below 2^28 survive; for
    // example 257 becomes 00 00 02 01.
    QByteArray b(4, '\0');
    b[0] = char((v >> 21) & 0x7F);
    b[1] = char((v >> 14) & 0x7F);
    b[2] = char((v >> 7) & 0x7F);
    b[3] = char(v & 0x7F);
    return b;
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    b[0] = char(v >> 24);
    b[1] = char(v >> 16);
    b[2] = char(v >> 8);
    b[3] = char(v);
    return b;
}

QByteArray frame(int version, const QByteArray& id, const QByteArray& data, quint16 flags)
{
    QByteArray out = id;
    // Version 2 frames get a 3-byte size and no flag bytes; version 4 uses a synchsafe size; any
    // other version gets a plain big-endian size. The id is not checked, so invalid ids can be
    // built on purpose.
    if (version == 2) {
        const quint32 n = quint32(data.size());
        out.append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    } else {
        out.append(version == 4 ? synchsafe(quint32(data.size())) : be32(quint32(data.size())));
        out.append(char(flags >> 8)).append(char(flags & 0xFF));
    }
    // For example, frame(3, "TIT2", latin1Text("Old")) is a 10-byte header plus 4 data bytes, 14
    // in all.
    return out + data;
}

QByteArray tag(int version, const QByteArray& frames, int padding, quint8 headerFlags)
{
    QByteArray out("ID3");
    out.append(char(version)).append('\0').append(char(headerFlags));
    // The size counts frames and padding but not the 10 header bytes, so readers find the audio at
    // 10 plus this size.
    out.append(synchsafe(quint32(frames.size() + padding)));
    out.append(frames);
    out.append(QByteArray(padding, '\0'));
    return out;
}

// The leading zero byte selects Latin-1; no terminator is added.
QByteArray latin1Text(const QByteArray& text) { return QByteArray(1, '\0') + text; }

QByteArray utf16Text(const QString& text, bool bigEndianBom)
{
    // Encoding byte 1, then a byte order mark, then each UTF-16 code unit in that order, with no
    // terminator.
    QByteArray out(1, '\x01');
    out.append(bigEndianBom ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2));
    for (const QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        if (bigEndianBom)
            out.append(hi).append(lo);
        else
            out.append(lo).append(hi);
    }
    return out;
}

std::vector<DamagedTag> damagedTags()
{
    const auto text = [](const QByteArray& id, const QByteArray& t) { return frame(3, id, latin1Text(t)); };
    // Ten ordinary frames, in two halves.
    const QByteArray first = text("TPE1", "Artist") + text("TALB", "Album") + text("TRCK", "3/10") +
                             text("TCON", "(17)") + text("TYER", "2009");
    const QByteArray second = frame(3, "COMM", QByteArray("\0eng\0A comment", 14)) + text("TPE2", "Band") +
                              text("TCOM", "Composer") + text("TENC", "Encoder") +
                              frame(3, "APIC", QByteArray("\0image/png\0\x03\0\x89PNG", 17));
    // A frame named as no version allows, as one tagger writes the date.
    const QByteArray date = frame(3, "Date", latin1Text("2009-11-29"));
    const QByteArray title = text("TIT2", "Title");
    const QByteArray audio = mpegAudio(10, 11);

    QByteArray pastFile = tag(3, title + first + second, 64);
    // The header now claims the tag body plus the audio plus 1000 bytes, so the tag ends 1000
    // bytes past the end of the finished file.
    pastFile.replace(6, 4, synchsafe(quint32(pastFile.size() - 10 + audio.size() + 1000)));
    QByteArray overrun = text("TALB", "Album");
    // The frame's size field becomes 5000 while the tag holds only a few dozen bytes, so this
    // frame runs past the tag's end.
    overrun.replace(4, 4, be32(5000));
    const QByteArray v22 = frame(2, "TT2", latin1Text("Title")) + frame(2, "TP1", latin1Text("Artist")) +
                           frame(2, "TAL", latin1Text("Album")) + frame(2, "TYE", latin1Text("2004")) +
                           frame(2, "TCO", latin1Text("(17)")) + frame(2, "COM", QByteArray("\0eng\0A comment", 14));
    const QString pastEnd = QStringLiteral("its ID3v2 tag runs past the end of the file");

    std::vector<DamagedTag> out = {
        {"an invalid frame identifier first", tag(3, date + first + second, 64) + audio, {}},
        {"an invalid frame identifier in the middle", tag(3, title + first + date + second, 64) + audio, {}},
        {"a version 2.2 tag flagged as compressed", tag(2, v22, 64, 0x40) + audio, {}},
        {"a tag that runs past the end of the file", pastFile + audio, pastEnd},
        {"a frame that runs past the end of the tag", tag(3, title + text("TPE1", "Artist") + overrun, 0) + audio,
         QStringLiteral("a frame of its ID3v2 tag runs past the end of the tag")},
        {"bytes that are no frame", tag(3, title + first + "t!x?" + QByteArray(20, '\x01'), 0) + audio,
         QStringLiteral("its ID3v2 tag holds bytes that are no frame")},
    };
    // Real files whose tags claim more bytes than the files hold.
    const QString dir = testenv::testDataDir();
    for (const char* name : {"w000.mp3", "excessive_alloc.mp3", "compressed_id3_frame.mp3"}) {
        // These files are skipped when no test data folder is set or a file cannot be read, so the
        // list may hold only the six built cases.
        const QByteArray bytes = dir.isEmpty() ? QByteArray() : readFile(dir + QStringLiteral("/taglib/") + name);
        if (!bytes.isEmpty())
            out.push_back({name, bytes, pastEnd});
    }
    return out;
}

namespace {

// What ffmpeg makes of three seconds of a tone with the output options
// given, in a file of that extension; empty when it cannot.
QByteArray ffmpegTone(const QStringList& options, const QString& extension, QString* why)
{
    const QString path = tempFolder() + QStringLiteral("/made-by-ffmpeg.") + extension;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                  "sine=frequency=440:duration=3"} +
                                          options + QStringList{path});
    // A timeout, crash or nonzero exit sets why to ffmpeg's error output and returns empty; the
    // made file is read and removed only on success.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why = QStringLiteral("ffmpeg could not make a .%1 file: %2")
                   .arg(extension, QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString());
        return {};
    }
    const QByteArray bytes = readFile(path);
    QFile::remove(path);
    return bytes;
}

// Frames laid over the bytes a third of the way in (at most 8 KB in, where
// an MP3 reader looks first): a chain a reader of MP3s takes for audio.
QByteArray withFramesInside(QByteArray bytes)
{
    const QByteArray frames = mpegAudio(6, 9);
    // For a 30000-byte file the frames go at 8192; for a 6000-byte file at 2000. Six frames take
    // 2502 bytes, so a file too short to hold them is returned unchanged.
    const qsizetype at = std::min<qsizetype>(8192, bytes.size() / 3);
    if (at + frames.size() <= bytes.size())
        bytes.replace(at, frames.size(), frames);
    return bytes;
}

} // namespace

std::vector<FormatFile> framesInOtherFormats(QString* why)
{
    const QByteArray id3 = tag(3, frame(3, "TIT2", latin1Text("A tagger's title")), 256);
    std::vector<FormatFile> files;
    const auto make = [&](const char* name, const QString& ext, const QStringList& options, bool lay) {
        const QByteArray bytes = ffmpegTone(options, ext, why);
        if (!bytes.isEmpty())
            files.push_back({name, ext, lay ? withFramesInside(bytes) : bytes});
        return !bytes.isEmpty();
    };
    const QStringList pcm16 = {"-ac", "2", "-c:a", "pcm_s16le"};
    // The chain of && stops at the first make that fails, leaving why describing that failure, and
    // the function then returns nothing rather than a partial list.
    const bool made =
        make("a 16-bit PCM WAV", "wav", pcm16, true) &&
        make("a 24-bit broadcast WAV", "wav", {"-ac", "2", "-c:a", "pcm_s24le", "-write_bext", "1", "-metadata",
                                               "description=Broadcast"}, true) &&
        make("a six-channel WAV of the extensible format", "wav", {"-ac", "6", "-c:a", "pcm_s16le"}, true) &&
        make("MP3 audio in a RIFF WAV", "wav", {"-ac", "2", "-c:a", "libmp3lame", "-f", "wav"}, false) &&
        make("a FLAC", "flac", {"-c:a", "flac"}, true) && make("an Ogg Vorbis", "ogg", {"-c:a", "libvorbis"}, true) &&
        make("MP3 audio in an MP4", "m4a", {"-c:a", "libmp3lame", "-f", "mp4"}, false) &&
        make("a WMA", "wma", {"-c:a", "wmav2"}, true);
    if (!made)
        return {};
    // Indices 0 and 4 rely on the order above: the 16-bit PCM WAV and the FLAC, each already
    // carrying its laid-in frames.
    files.push_back({"an ID3v2 tag before a 16-bit PCM WAV", "wav", id3 + files[0].bytes});
    files.push_back({"an ID3v2 tag before a FLAC", "flac", id3 + files[4].bytes});
    return files;
}

std::vector<FormatFile> encodedMp3s(QString* why)
{
    std::vector<FormatFile> files;
    for (const bool tagged : {true, false}) {
        // Version 0 tells ffmpeg to write no ID3v2 tag; if either encode fails the whole list is
        // empty.
        const QByteArray bytes = ffmpegTone({"-c:a", "libmp3lame", "-id3v2_version", tagged ? "3" : "0", "-metadata",
                                             "title=Encoded"}, "mp3", why);
        if (bytes.isEmpty())
            return {};
        files.push_back({tagged ? "an MP3 with an ID3v2 tag" : "an MP3 without tags", "mp3", bytes});
    }
    return files;
}

QByteArray v1Block(const QByteArray& title, const QByteArray& artist, const QByteArray& album,
                   const QByteArray& year, const QByteArray& comment30, quint8 genre)
{
    // Each field is cut to its width or padded with zero bytes, so the block is always 3 + 30 + 30
    // + 30 + 4 + 30 + 1 = 128 bytes.
    auto field = [](const QByteArray& s, int w) { return s.left(w) + QByteArray(w - qMin(w, int(s.size())), '\0'); };
    QByteArray b("TAG");
    b += field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + field(comment30, 30);
    b.append(char(genre));
    return b;
}

QString tempFolder()
{
    // The folder is created on every call, so callers may write into it at once.
    const QString dir = testenv::tempRoot() + QStringLiteral("/files");
    QDir().mkpath(dir);
    return dir;
}

QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = tempFolder() + QLatin1Char('/') + name;
    // Rewritten without truncating to zero first: that makes ext4 flush on close.
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return QString();
    f.write(bytes);
    // Resizing after the write drops any tail left from a longer earlier file at this path.
    f.resize(bytes.size());
    return path;
}

QByteArray readFile(const QString& path)
{
    // An empty path and an unreadable file both give an empty array, the same result as an empty
    // file.
    if (path.isEmpty())
        return QByteArray();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QStringList folderEntries(const QString& folder)
{
    // Hidden and system entries are listed as well, sorted by name, so stray side files show up in
    // comparisons.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

RawTag readV23(const QByteArray& file)
{
    RawTag t;
    if (file.size() < 10 || !file.startsWith("ID3"))
        return t;
    t.found = true;
    t.version = quint8(file[3]);
    t.flags = quint8(file[5]);
    t.size = (quint32(quint8(file[6])) << 21) | (quint32(quint8(file[7])) << 14) | (quint32(quint8(file[8])) << 7) |
             quint8(file[9]);
    // The end is clamped to the file's size, so a tag claiming more bytes than the file holds is
    // read only as far as the file goes.
    const qint64 end = qMin<qint64>(10 + t.size, file.size());
    qint64 pos = 10;
    // Frames are read with the version 2.3 layout whatever the version byte says; a zero byte is
    // taken as the start of padding and ends the list.
    while (pos + 10 <= end && file[int(pos)] != 0) {
        RawFrame f;
        f.id = file.mid(int(pos), 4);
        const quint32 size = (quint32(quint8(file[int(pos + 4)])) << 24) | (quint32(quint8(file[int(pos + 5)])) << 16) |
                             (quint32(quint8(file[int(pos + 6)])) << 8) | quint8(file[int(pos + 7)]);
        f.flags = quint16((quint8(file[int(pos + 8)]) << 8) | quint8(file[int(pos + 9)]));
        // A frame whose data would pass the end stops the parse; frames before it stay in the
        // result.
        if (pos + 10 + size > end)
            break;
        f.data = file.mid(int(pos + 10), int(size));
        t.frames.push_back(f);
        pos += 10 + size;
    }
    return t;
}

std::vector<RawFrame> framesWithId(const RawTag& t, const QByteArray& id)
{
    std::vector<RawFrame> out;
    // All matches are kept in tag order, so duplicated frames show up as duplicates.
    for (const auto& f : t.frames)
        if (f.id == id)
            out.push_back(f);
    return out;
}

LoopDrive::LoopDrive(const QString& folder) : m_folder(QDir::cleanPath(folder))
{
    // The counter gives each drive in the process its own image name, one folder above the temp
    // files.
    static int made = 0;
    m_image = tempFolder() + QStringLiteral("/../drive-%1.img").arg(++made);
    // Without root nothing is made or mounted and why explains it.
    if (::geteuid() != 0) {
        m_why = QStringLiteral("only root can mount a filesystem image");
        return;
    }
    QFile::remove(m_image);
    QFile image(m_image);
    // The image is 24 MiB.
    if (!image.open(QIODevice::WriteOnly) || !image.resize(24 << 20)) {
        m_why = QStringLiteral("no room for an image");
        return;
    }
    image.close();
    // 256-byte inodes keep times to the nanosecond.
    if (!QDir().mkpath(m_folder) || !run(QStringLiteral("mkfs.ext4"), {"-q", "-F", "-I", "256", m_image}))
        return;
    (void)mount();
}

LoopDrive::~LoopDrive()
{
    (void)unmount();
    QFile::remove(m_image);
}

bool LoopDrive::run(const QString& program, const QStringList& args)
{
    QProcess p;
    // Merged channels put the tool's error output into m_why together with Qt's own error text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_why = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                QString::fromLocal8Bit(p.readAll()).trimmed() + p.errorString();
        return false;
    }
    return true;
}

bool LoopDrive::mount(const QString& image)
{
    // A mounted drive is unmounted first, so this also swaps images; an empty image means the
    // drive's own one.
    if (m_mounted && !unmount())
        return false;
    m_mounted = run(QStringLiteral("mount"), {"-o", "loop", image.isEmpty() ? m_image : image, m_folder});
    return m_mounted;
}

bool LoopDrive::unmount()
{
    if (!m_mounted)
        return true;
    // If umount fails the drive still counts as mounted.
    m_mounted = !run(QStringLiteral("umount"), {m_folder});
    return !m_mounted;
}

bool LoopDrive::copyImage(const QString& to)
{
    // Freezing keeps writes out while the image is copied, so the copy is consistent.
    if (!m_mounted || !run(QStringLiteral("fsfreeze"), {"--freeze", m_folder}))
        return false;
    QFile::remove(to);
    const bool copied = run(QStringLiteral("cp"), {m_image, to});
    // Unfreezing is tried even when cp failed; true needs both to succeed.
    return run(QStringLiteral("fsfreeze"), {"--unfreeze", m_folder}) && copied;
}

namespace {
// One static instance serves every StepGate, so a newer gate resets when and the flags, and saves
// the older gate's hook as previous.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    std::function<bool()> when;
    bool armed = false, held = false, released = false, expired = false;
    tagio::StepHook previous = nullptr;
};
Gate& gate()
{
    static Gate g;
    return g;
}
} // namespace

StepGate::StepGate(std::function<bool()> when)
{
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.when = std::move(when);
    g.armed = true;
    g.held = g.released = g.expired = false;
    // The hook saved here is put back by the destructor.
    g.previous = tagio::setStepHook(&StepGate::hold);
}

StepGate::~StepGate()
{
    // Releasing before the hook is removed wakes any thread still parked in hold.
    release();
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.mutex);
    tagio::setStepHook(g.previous);
    g.armed = false;
}

void StepGate::hold()
{
    Gate& g = gate();
    std::unique_lock<std::mutex> lock(g.mutex);
    // Disarming lets only the first step that passes when be held; later steps run straight on.
    if (!g.armed || (g.when && !g.when()))
        return;
    g.armed = false;
    g.held = true;
    g.cv.notify_all();
    // If no release comes within the deadline, expired is set and the step goes on anyway. A
    // release given before any hold leaves released true, so a later hold returns at once.
    if (!g.cv.wait_for(lock, testenv::kGateDeadline, [&] { return g.released; }))
        g.expired = true;
}

bool StepGate::waitHeld()
{
    Gate& g = gate();
    std::unique_lock<std::mutex> lock(g.mutex);
    // False means no step was held within the deadline.
    return g.cv.wait_for(lock, testenv::kGateDeadline, [&] { return g.held; });
}

void StepGate::release()
{
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.released = true;
    g.cv.notify_all();
}

bool StepGate::expired() const
{
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.mutex);
    return g.expired;
}

TagEditRequest applyOf(const QString& path, const TagLoad& load, QString TagEditorTexts::*box, const QString& text)
{
    TagEditRequest q;
    q.path = path;
    // The request writes both tags, with every box as loaded from the v2 tag except the one member
    // chosen, which gets text, as if a user had changed that single box.
    q.writeV1 = q.writeV2 = true;
    q.v1AtLoad = TagTextsOf(*load.v1);
    q.v2AtLoad = TagTextsOf(*load.v2);
    q.boxesAtLoad = q.boxes = q.v2AtLoad;
    q.boxes.*box = text;
    q.atLoad = load.state;
    return q;
}

} // namespace tagtest
