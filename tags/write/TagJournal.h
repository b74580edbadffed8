#pragma once
// The undo journal of a tag write in place, and the folder of pending writes
// it lives in (${XDG_CONFIG_HOME:-~/.config}/kelvane/tag-writes).
//
// A journal holds its write's target, the file's old and new lengths, the
// old bytes the write replaces (for a write that moves the audio, the whole
// old file) and a digest of the old and new bytes of each unit the write puts
// in place: a piece inside one 4096-byte page, written with one pwrite, so
// that after a kill each unit holds its old bytes or its new ones, and after
// a power cut each 512-byte sector of it does. A CRC-32 over everything tells
// a journal that reads back whole. The write that keeps it (TagChange.cpp)
// writes and flushes it, and marks the file (TagMarks.h), before the file's
// first byte changes; as it ends it spends the journal (spendJournal), takes
// the mark off, then removes the journal; a roll-back ends the same way. A
// spent journal is one whose file is whole: nothing is judged of it, its
// mark goes and so does it. restore() puts the old bytes back in whole pages,
// so a restore cut part way leaves a file the next recovery takes as its own.
//
// For tags/ only; the rest of the program sees pendingWritesFolder().
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "tags/io/TagDrive.h"
#include "tags/io/TagFileIo.h"

namespace tagio {

// The folder of pending tag writes: ${XDG_CONFIG_HOME:-~/.config}/kelvane/tag-writes.
QString pendingWritesFolder();

// A write inside one page of the page cache is never split by a kill.
constexpr qint64 kPage = 4096;
// A disk takes a page as 512-byte sectors: a power cut may leave a page
// with some sectors old and some new.
constexpr qint64 kSector = 512;
// Version 1 journals carry no record of what the write put in place: they
// cannot be checked against the file, and are only kept aside. Version 2
// ones know neither the drive nor the sectors of the new bytes nor the tag:
// their file must be the same inode, and a page is judged whole. Version 3
// ones know the drive by its type and size alone, and not where the old
// file's end tags began. Version 4 ones know nothing of the audio of a write
// that kept it in place, nor the file's times as the write began.
constexpr quint32 kJournalVersion = 5;
// The folder of pending writes inside a config folder: also how the config
// folder of another program's journal is told from its path.
inline constexpr char kPendingWritesInConfig[] = "/kelvane/tag-writes";
inline constexpr char kJournalSuffix[] = ".kvtag-journal";
// A journal still being written: nothing was changed under its guard yet.
inline constexpr char kUnfinishedSuffix[] = ".kvtag-journal-new";
// What recovery could not roll back is kept for the user in this folder of
// the pending writes (TagKept.h); a journal that does not read back as
// "<id>.kvtag-unreadable".
inline constexpr char kKeptFolder[] = "kept";
inline constexpr char kUnreadableSuffix[] = ".kvtag-unreadable";

QString keptFolder();
// Where a journal that does not read back is kept, in the "kept" folder
// beside it: the mark of its file, which names the journal, finds it there.
QString keptUnreadableOf(const QString& journal);

enum JournalKind : quint8 { UndoInPlace = 1, RewriteBeside = 2 };

// Old bytes of the file an in-place write saves: size bytes from offset,
// given in memory or, when bytes is empty, read from the file itself as the
// journal is written (the audio a growing tag moves is never held in memory).
struct Saved {
    qint64 offset = 0;
    qint64 size = 0;
    QByteArray bytes;
    // Where they lie in the journal.
    qint64 journalAt = 0;
};

// A piece of the old file's audio and its digest: what tells the file by
// what it holds.
struct Sample {
    qint64 offset = 0;
    qint64 size = 0;
    quint64 sum = 0;
};

// A run of bytes of the file.
struct Span {
    qint64 offset = 0;
    qint64 size = 0;
};

// A piece of the file one pwrite of the write puts in place whole: the part
// of a written span (or of the end a shrinking file loses) inside one page.
// After a kill each holds its old bytes or its new ones, or is missing or
// zero where the file had not yet grown or had already shrunk; after a power
// cut, each of its sectors does.
struct Unit {
    qint64 offset = 0;
    qint64 size = 0;
    // Where its span ends: reads ahead for the units after it stop there.
    qint64 spanEnd = 0;
};

// What a journal holds: the target, and for an in-place write the bytes to
// put back and a digest of each unit's old and new bytes, which tell whether
// the file holds only what this write could have left.
struct JournalData {
    quint8 kind = 0;
    quint32 version = kJournalVersion;
    QByteArray target;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 oldLength = 0;
    qint64 newLength = 0;
    std::vector<Saved> undo;
    std::vector<Span> written;
    std::vector<quint64> oldSums;
    std::vector<quint64> newSums;
    // Version 3: the drive the file lay on (its mount folder, type and size);
    QByteArray fsRoot;
    quint64 fsType = 0;
    quint64 fsBlocks = 0;
    quint64 fsBlockSize = 0;
    // where the old file's ID3v2 tag space ended (0: it had none the write replaced);
    qint64 tagEnd = 0;
    // the audio the write moved, from movedFrom to movedTo (its new bytes are
    // old bytes of the journal);
    qint64 movedFrom = 0;
    qint64 movedTo = 0;
    qint64 movedSize = 0;
    // and a digest of each sector of the other units' new bytes.
    std::vector<quint32> sectorSums;
    // Version 4: what tells the drive from a twin (Filesystem), the folder of
    // it mounted at fsRoot, and where the old file's end tags (ID3v1, APE,
    // Lyrics3) began: its length when it had none.
    QByteArray fsUuid;
    quint64 fsFsid = 0;
    QByteArray fsInside;
    qint64 endTagsFrom = 0;
    // Version 5: where the old file's audio began, pieces spread over that
    // audio (none all zeros, no two alike), and the file's change and
    // modification times as the write began: a file that still shows them
    // never carried the write's mark.
    qint64 audioFrom = 0;
    std::vector<Sample> samples;
    qint64 ctimeSec = 0;
    qint64 ctimeNsec = 0;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;
    // Read back from a spent journal: its write or roll-back ended (only the
    // header was read).
    bool spent = false;
};

// A journal of the given kind for a write of `file` (at target) to newLength
// bytes, with the drive the file lies on; an undo journal also notes where
// its audio and end tags begin, samples of its audio and its times.
JournalData journalFor(quint8 kind, File& file, const QString& target, qint64 newLength);
// The drive the journal's file lay on (no root for a journal older than version 3).
Filesystem driveOf(const JournalData& j);

// The units of a write: its spans and the end a shrinking file loses, cut at
// pages and at both lengths. The write puts each page of a span in place with
// one pwrite, so a unit is never half old, half new.
std::vector<Unit> unitsOf(const std::vector<Span>& written, qint64 oldLength, qint64 newLength);

// f(offset, n) for the part of the unit inside each sector, in order, while it returns true.
template <class F> bool forEachSector(const Unit& u, F f)
{
    for (qint64 at = u.offset, end = u.offset + u.size; at < end;) {
        const qint64 to = std::min(end, (at / kSector + 1) * kSector);
        if (!f(at, to - at))
            return false;
        at = to;
    }
    return true;
}
qint64 sectorsIn(const Unit& u);
// The unit lies in the audio the write moved.
bool movedUnit(const JournalData& j, const Unit& u);
// The units whose new bytes have sector digests: the moved audio's new bytes
// are old bytes the journal holds already.
bool sectorsSummed(const JournalData& j, const Unit& u);

// A 64-bit digest of a unit's bytes: fast enough to run over a whole file
// beside the write, and no other writer's bytes match it but by a chance of
// 2^-64. A sector's is 32 bits of it.
quint64 digest(const char* data, qint64 n);
quint32 sectorDigest(const char* data, qint64 n);
bool allZero(const char* data, qint64 n);

// Up to 16 pieces of the audio from `from` to `to`, spread over it, read
// through read(offset, out, n); those all zeros or alike another left out.
using ReadAt = std::function<bool(qint64 offset, char* out, qint64 n)>;
std::vector<Sample> audioSamples(const ReadAt& read, qint64 from, qint64 to);

// Reads of a few bytes at a time walking forward through a file, served from
// one large read: digesting a moved tag's units reads the whole file.
class ForwardReader {
public:
    explicit ForwardReader(File& file) : m_file(file) {}
    // n bytes at offset, reading ahead as far as until (at most a piece), or null.
    const char* at(qint64 offset, qint64 n, qint64 until)
    {
        if (offset < m_from || offset + n > m_from + m_buffer.size()) {
            m_buffer.resize(std::max<qint64>(std::min(pieceSize(), until - offset), n));
            const qint64 got = m_file.readUpTo(offset, m_buffer.data(), m_buffer.size());
            m_from = offset;
            m_buffer.resize(std::max<qint64>(got, 0));
            if (got < n)
                return nullptr;
        }
        return m_buffer.constData() + (offset - m_from);
    }

private:
    File& m_file;
    QByteArray m_buffer;
    qint64 m_from = 0;
};

// A journal read back, its CRC checked; the saved bytes stay in it (they
// may be as large as the file) and are copied from there by restore().
// headerOnly: only whose journal it is is wanted, not its saved bytes; they
// are left unread, and the CRC unchecked. A spent journal reads back so.
std::optional<JournalData> decodeJournal(int fd, bool headerOnly = false);
// Marks the journal in fd as one whose write, or roll-back, has ended, in
// one write that a kill cannot split: its file is whole, and its mark may go.
// A power cut may lose it: the journal is then judged against its file as
// any other, and the whole file it finds tells it the same.
bool spendJournal(int fd);
// Writes the journal into fd, in its version (tests write older ones), and
// notes where each saved piece lies in it.
// The pieces without bytes of their own are read from the file (fileFd).
// False with errno set, and fileFailed when that read failed.
bool writeJournal(int fd, JournalData& j, int fileFd, bool& fileFailed);
// n old bytes of the file at offset, from the journal's saved pieces.
bool readOld(int journalFd, const JournalData& j, qint64 offset, char* out, qint64 n);
// Puts the saved bytes from `from` on back into the file, each page with one
// write, and gives it its old length; with `to`, only those before it, the
// file keeping its length. Cut part way, it leaves every page old or as it
// was, which the next recovery takes as its own and rolls back.
bool restore(File& f, int journalFd, const JournalData& j, qint64 from = 0, qint64 to = -1);
// A journal saved the whole file as it was before its write: a write that
// moved the audio.
bool savedWholeFile(const JournalData& j);

} // namespace tagio
