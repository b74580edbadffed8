#pragma once
// Fixtures for the tag tests: MPEG audio bytes, hand-built ID3v2 tags and
// ID3v1 blocks, files in the test's temporary folder, and an independent
// reader of the version 2.3 tags Kelvane writes.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tags/TagEditJob.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tagtest {

// frames MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, 417 bytes each) with
// a varying payload, so that audio bytes can be compared after a write.
QByteArray mpegAudio(int frames, quint32 seed = 1);

QByteArray synchsafe(quint32 v);
QByteArray be32(quint32 v);

// One frame of a tag of the given version (2, 3 or 4); flags are the frame's
// flag bytes as written (versions 3 and 4).
QByteArray frame(int version, const QByteArray& id, const QByteArray& data, quint16 flags = 0);
// A whole tag: header (size from the frames and padding), frames, padding.
QByteArray tag(int version, const QByteArray& frames, int padding = 0, quint8 headerFlags = 0);

// Text frame content: the encoding byte, then the text in that encoding.
QByteArray latin1Text(const QByteArray& text);
QByteArray utf16Text(const QString& text, bool bigEndianBom = false);

// Tags other programs left damaged, each at the start of a file with audio
// behind it (public sample files among them where they are there). A write
// keeps every frame of those whose `why` is empty; the others are refused
// with `why` in the message, the file left as it is.
struct DamagedTag {
    std::string name;
    QByteArray file;
    QString why;
};
std::vector<DamagedTag> damagedTags();

// A file of one format as ffmpeg makes it, with the extension it goes by.
struct FormatFile {
    std::string name;
    QString extension;
    QByteArray bytes;
};
// Files that are no MP3 although MPEG audio frames lie in their bytes: WAVs
// (16-bit PCM, a 24-bit broadcast WAV, six channels, each with frames among
// its samples; MP3 audio in a RIFF), a FLAC, an Ogg and a WMA with frames
// among their bytes, MP3 audio in an MP4, and a WAV and a FLAC behind an
// ID3v2 tag. Empty, with the reason in *why, where ffmpeg cannot make them.
std::vector<FormatFile> framesInOtherFormats(QString* why);
// MP3s as LAME makes them through ffmpeg, with an ID3v2 tag and without one.
std::vector<FormatFile> encodedMp3s(QString* why);

// A 128-byte ID3v1 block.
QByteArray v1Block(const QByteArray& title, const QByteArray& artist, const QByteArray& album,
                   const QByteArray& year, const QByteArray& comment30, quint8 genre);

// An Apply of both versions, as the editor asks it over what its load found:
// one box changed to text, the others as the ID3v2 tag showed them.
TagEditRequest applyOf(const QString& path, const TagLoad& load, QString TagEditorTexts::*box, const QString& text);

// A file in this test process's temporary folder.
QString writeFile(const QString& name, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// The names in a folder, hidden ones included.
QStringList folderEntries(const QString& folder);
QString tempFolder();

// Frames of a version 2.3 tag at the start of bytes, read without Kelvane's code.
struct RawFrame {
    QByteArray id;
    quint16 flags = 0;
    QByteArray data;
    bool operator==(const RawFrame& o) const { return id == o.id && flags == o.flags && data == o.data; }
};
struct RawTag {
    bool found = false;
    int version = 0;
    quint8 flags = 0;
    quint32 size = 0; // header size field
    std::vector<RawFrame> frames;
    qint64 space() const { return 10 + qint64(size); }
};
RawTag readV23(const QByteArray& file);
// The frames with the given identifier, in order.
std::vector<RawFrame> framesWithId(const RawTag& t, const QByteArray& id);

// A small ext4 filesystem of its own, an image on a loop device mounted at
// a folder while this lives (root only, as in CI). Its inode numbers are
// given first free, as on any ext4 disk: a file made right after one was
// deleted takes that one's number. ok() is false, and why() says why, where
// it could not be made or mounted here.
class LoopDrive {
public:
    explicit LoopDrive(const QString& folder);
    ~LoopDrive();
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;
    bool ok() const { return m_mounted; }
    QString why() const { return m_why; }
    QString folder() const { return m_folder; }
    // The image as it is now, copied block by block to `to` while the
    // filesystem is frozen (a copy of the whole drive: the same UUID and
    // inode numbers, each file's times as they were).
    bool copyImage(const QString& to);
    // Unmounts it, and mounts `image` (its own when empty) at its folder.
    bool unmount();
    bool mount(const QString& image = QString());

private:
    bool run(const QString& program, const QStringList& args);
    QString m_folder;
    QString m_image;
    bool m_mounted = false;
    QString m_why;
};

// Holds a tag write or roll-back of this process at a step (the first after
// which `when` holds; the first at all without it) until released; the hold
// and the wait for it each end at the gate deadline. One at a time; it puts
// back the step hook it replaced when it goes.
class StepGate {
public:
    explicit StepGate(std::function<bool()> when = {});
    ~StepGate();
    StepGate(const StepGate&) = delete;
    StepGate& operator=(const StepGate&) = delete;
    // True once a step is held.
    bool waitHeld();
    void release();
    // The hold ended at the deadline rather than by release().
    bool expired() const;
    // The hook itself: a thread may hold itself here.
    static void hold();
};

} // namespace tagtest
