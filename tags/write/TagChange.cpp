#include "tags/write/TagChange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "tags/io/TagFileIo.h"
#include "tags/io/TagWriteLock.h"
#include "tags/write/TagJournal.h"
#include "tags/write/TagMarks.h"

namespace tagio {
namespace {

// A file up to this size (16 MiB) takes a change that keeps its layout
// through a copy (never seen half written); a larger one in place under the
// journal.
qint64 g_largestCopy = qint64(16) << 20;

WriteResult failed(int err) { return {WriteResult::Failed, err ? err : EIO}; }
// The failure of the last step on the file.
WriteResult failedOn(const File& file) { return failed(file.error()); }

// The journal of one write, locked while the write is under way: a journal
// nobody holds locked belongs to a write that ended without removing it.
class Journal {
public:
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Writes the journal under its final name, the pieces without bytes of
    // their own read from fileFd, with nothing left behind on a failure
    // (JournalNotWritten where the journal itself could not be written). An
    // undo journal is flushed, and the file it guards marked with its path,
    // before the file is touched; a copy's journal only helps a clean-up and
    // is neither.
    WriteResult begin(JournalData& data, int fileFd = -1);

    int fd() const { return m_fd; }

    // The write is complete or undone: the journal is spent, its mark goes,
    // then the journal, and its lock with it. A kill in between leaves a
    // spent journal (the next recovery takes the mark off and removes it),
    // never a mark nobody removes.
    void finish();

    // The write could not be undone here: the journal stays for the next recovery.
    void keep()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    bool m_durable = false;
    QByteArray m_path;
    int m_fileFd = -1;
    quint64 m_inode = 0;
    QString m_target;
};

WriteResult Journal::begin(JournalData& data, int fileFd)
{
    m_durable = data.kind == UndoInPlace;
    m_fileFd = fileFd;
    m_inode = data.inode;
    m_target = QFile::decodeName(data.target);
    const auto notWritten = [] { return WriteResult{WriteResult::JournalNotWritten, lastError()}; };
    const QString folder = QDir(pendingWritesFolder()).absolutePath();
    errno = 0;
    if (!QDir().mkpath(folder))
        return notWritten();
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QByteArray name = QFile::encodeName(folder) + "/XXXXXX" + kUnfinishedSuffix;
    m_fd = ::mkostemps(name.data(), int(std::strlen(kUnfinishedSuffix)), O_CLOEXEC);
    if (m_fd < 0)
        return notWritten();
    QByteArray final = name;
    final.chop(int(std::strlen(kUnfinishedSuffix)));
    final += kJournalSuffix;
    const auto fail = [&](WriteResult result, bool marked) {
        if (marked)
            removeMarker(fileFd, m_target, m_inode, final);
        ::unlink(name.constData());
        ::close(m_fd);
        m_fd = -1;
        return result;
    };
    // A clean-up that took the unfinished journal first leaves it unlinked.
    errno = 0;
    if (!lockFile(m_fd, true) || unlinked(m_fd))
        return fail(notWritten(), false);
    errno = 0;
    bool fileFailed = false;
    if (!writeJournal(m_fd, data, fileFd, fileFailed) || (m_durable && syncFile(m_fd) != 0))
        return fail(fileFailed ? failed(lastError()) : notWritten(), false);
    // The marker names the journal before the journal takes that name: a
    // marker whose journal does not exist is one nobody needs.
    errno = 0;
    if (m_durable && !setMarker(fileFd, m_target, final))
        return fail(failed(lastError()), false);
    if (::rename(name.constData(), final.constData()) != 0)
        return fail(notWritten(), m_durable);
    if (m_durable)
        syncFolder(folder);
    m_path = final;
    stepDone();
    return {};
}

void Journal::finish()
{
    if (m_fd < 0)
        return;
    if (m_durable) {
        (void)spendJournal(m_fd);
        removeMarker(m_fileFd, m_target, m_inode, m_path);
        stepDone();
    }
    ::unlink(m_path.constData());
    // A finished write is not rolled back after a power loss.
    if (m_durable)
        syncFolder(pendingWritesFolder());
    ::close(m_fd);
    m_fd = -1;
}

// A piece of the file a change writes in place: the new bytes at offset and
// the bytes the file held there (longer when the file gets shorter, shorter
// when it grows).
struct Edit {
    qint64 offset = 0;
    QByteArray bytes;
    QByteArray old;
};

// The part of an edit that differs from what the file holds.
Edit trimmed(qint64 offset, const QByteArray& bytes, const QByteArray& old)
{
    const char* b = bytes.constData();
    const char* o = old.constData();
    const qint64 common = std::min(bytes.size(), old.size());
    const qint64 from = std::mismatch(b, b + common, o).first - b;
    qint64 to = bytes.size();
    qint64 oldTo = old.size();
    if (bytes.size() == old.size()) {
        const auto back = std::mismatch(std::make_reverse_iterator(b + to), std::make_reverse_iterator(b + from),
                                        std::make_reverse_iterator(o + to));
        to = back.first.base() - b;
        oldTo = to;
    }
    return Edit{offset + from, bytes.mid(from, to - from), old.mid(from, oldTo - from)};
}

// The parts of the file a change that keeps the layout writes: the ID3v2
// tag's space and the end, each trimmed to the bytes that differ.
std::optional<std::vector<Edit>> editsOf(File& file, const TagChange& c, qint64 tailFrom)
{
    QByteArray oldHead(c.keepFrom, Qt::Uninitialized);
    QByteArray oldTail(file.size() - tailFrom, Qt::Uninitialized);
    if (!file.readAt(0, oldHead.data(), oldHead.size()) || !file.readAt(tailFrom, oldTail.data(), oldTail.size()))
        return std::nullopt;
    std::vector<Edit> edits;
    for (Edit e : {trimmed(0, c.head, oldHead), trimmed(tailFrom, c.tailFrom < 0 ? oldTail : c.tail, oldTail)})
        if (!e.bytes.isEmpty() || !e.old.isEmpty())
            edits.push_back(std::move(e));
    return edits;
}

// The edits of a change that keeps the file's length as one edit, when they
// all lie within one page.
std::optional<Edit> onePage(File& file, const std::vector<Edit>& edits)
{
    const qint64 from = edits.front().offset;
    const qint64 to = edits.back().offset + edits.back().bytes.size();
    if (to - from > kPage || from / kPage != (to - 1) / kPage)
        return std::nullopt;
    Edit span{from, QByteArray(to - from, Qt::Uninitialized), QByteArray()};
    if (!file.readAt(from, span.bytes.data(), span.bytes.size()))
        return std::nullopt;
    span.old = span.bytes;
    for (const Edit& e : edits)
        span.bytes.replace(e.offset - from, e.bytes.size(), e.bytes);
    return span;
}

// One write of at most a page, inside that page: the kernel copies it into
// the page cache whole, so a kill leaves the file all old or all new and no
// journal is needed.
WriteResult writeOnePage(File& file, const Edit& e)
{
    if (!file.writeAt(e.offset, e.bytes.constData(), e.bytes.size())) {
        const WriteResult err = failedOn(file);
        (void)file.writeAt(e.offset, e.old.constData(), e.old.size());
        return err;
    }
    stepDone();
    if (!file.sync()) {
        const WriteResult err = failedOn(file);
        if (file.writeAt(e.offset, e.old.constData(), e.old.size()))
            (void)file.sync();
        return err;
    }
    stepDone();
    return {};
}

// The new bytes of the file at offset, once the write is done; read before
// anything is written.
using NewBytes = std::function<bool(qint64 offset, char* out, qint64 n)>;

// The digests of the old and new bytes of each unit of the write, and of
// the new bytes of each sector of the units that do not move audio.
bool digestUnits(File& file, JournalData& data, const NewBytes& newAt)
{
    QByteArray buffer(kPage, Qt::Uninitialized);
    ForwardReader old(file);
    for (const Unit& u : unitsOf(data.written, data.oldLength, data.newLength)) {
        quint64 oldSum = 0, newSum = 0;
        if (u.offset < data.oldLength) {
            const char* bytes = old.at(u.offset, u.size, u.spanEnd);
            if (!bytes)
                return false;
            oldSum = digest(bytes, u.size);
        }
        if (u.offset < data.newLength) {
            if (!newAt(u.offset, buffer.data(), u.size))
                return false;
            newSum = digest(buffer.constData(), u.size);
            if (sectorsSummed(data, u))
                forEachSector(u, [&](qint64 at, qint64 n) {
                    data.sectorSums.push_back(sectorDigest(buffer.constData() + (at - u.offset), n));
                    return true;
                });
        }
        data.oldSums.push_back(oldSum);
        data.newSums.push_back(newSum);
    }
    return true;
}

// Where a write in place puts the file's bytes: the old tag's space ended at
// tagEnd (0: no ID3v2 tag is replaced), and movedSize bytes of audio move
// from movedFrom to movedTo.
struct Layout {
    qint64 tagEnd = 0;
    qint64 movedFrom = 0;
    qint64 movedTo = 0;
    qint64 movedSize = 0;
};

// A change written over the file itself, after the old bytes it replaces
// were saved in an undo journal: write() puts the new bytes of the spans in
// place, each page of them with one write, then the file takes its new
// length. Sets noJournal, writing nothing, when no journal can be kept.
WriteResult writeUnderJournal(File& file, const QString& target, std::vector<Saved> undo, std::vector<Span> written,
                              const Layout& layout, const NewBytes& newAt, qint64 newLength,
                              const std::function<bool()>& write, bool& noJournal)
{
    const qint64 length = file.size();
    JournalData data = journalFor(UndoInPlace, file, target, newLength);
    data.undo = std::move(undo);
    data.written = std::move(written);
    data.tagEnd = layout.tagEnd;
    data.movedFrom = layout.movedFrom;
    data.movedTo = layout.movedTo;
    data.movedSize = layout.movedSize;
    noJournal = false;
    if (!digestUnits(file, data, newAt))
        return failedOn(file);
    Journal journal;
    if (const WriteResult begun = journal.begin(data, file.fd()); !begun.written()) {
        noJournal = true;
        return begun;
    }
    WriteResult err = write() ? WriteResult{} : failedOn(file);
    if (err.written() && newLength < length) {
        if (file.truncate(newLength))
            stepDone();
        else
            err = failedOn(file);
    }
    if (err.written() && !file.sync())
        err = failedOn(file);
    if (!err.written()) {
        // Also takes back what a write that failed part way added at the end.
        if (restore(file, journal.fd(), data))
            journal.finish();
        else
            journal.keep();
        return err;
    }
    stepDone();
    journal.finish();
    return {};
}

// The edits of a change that keeps the layout, written in place.
WriteResult writeEditsInPlace(File& file, const QString& target, const std::vector<Edit>& edits, qint64 tagEnd,
                      qint64 newLength, bool& noJournal)
{
    std::vector<Saved> undo;
    std::vector<Span> written;
    for (const Edit& e : edits) {
        undo.push_back(Saved{e.offset, e.old.size(), e.old});
        written.push_back(Span{e.offset, e.bytes.size()});
    }
    const NewBytes newAt = [&](qint64 offset, char* out, qint64 n) {
        for (const Edit& e : edits)
            if (offset >= e.offset && offset + n <= e.offset + e.bytes.size()) {
                std::memcpy(out, e.bytes.constData() + (offset - e.offset), size_t(n));
                return true;
            }
        return false;
    };
    const auto write = [&] {
        for (const Edit& e : edits)
            if (!inPieces(e.offset, e.bytes.size(), [&](qint64 at, qint64 n) {
                    return file.writeAt(e.offset + at, e.bytes.constData() + at, n);
                }))
                return false;
        return true;
    };
    return writeUnderJournal(file, target, std::move(undo), std::move(written), Layout{tagEnd, 0, 0, 0}, newAt,
                             newLength, write, noJournal);
}

// n bytes of the file moved from one offset to another, in pieces that end
// at multiples of the piece size where they land. Towards the end the last
// piece goes first, so that no piece overwrites bytes still to be moved.
bool moveBytes(File& file, qint64 from, qint64 to, qint64 n)
{
    const qint64 piece = pieceSize();
    QByteArray buffer(std::min(piece, n), Qt::Uninitialized);
    qint64 lo = 0, hi = n; // what is still to move, relative to the start
    while (lo < hi) {
        qint64 at, len;
        if (to > from) {
            at = std::max(lo, ((to + hi - 1) / piece) * piece - to);
            len = hi - at;
            hi = at;
        } else {
            at = lo;
            len = std::min(hi - lo, ((to + lo) / piece + 1) * piece - (to + lo));
            lo += len;
        }
        if (!file.readAt(from + at, buffer.data(), len) || !file.writeAt(to + at, buffer.constData(), len))
            return false;
        stepDone();
    }
    return true;
}

// A change that moves the audio (the ID3v2 tag outgrows its space), written
// in place: the whole old file is saved first, the audio included, since a
// kill may come in the middle of its move; a file another program changed
// before it was rolled back can then still be given back as it was.
WriteResult writeMovedInPlace(File& file, const QString& target, const TagChange& c, qint64 tailFrom,
                              qint64 newLength, bool& noJournal)
{
    const qint64 length = file.size();
    const qint64 audioAt = c.head.size();
    const qint64 audio = tailFrom - c.keepFrom;
    const qint64 tailAt = audioAt + audio;
    std::vector<Span> written{{0, audioAt}, {audioAt, audio}};
    if (c.tailFrom >= 0)
        written.push_back({tailAt, c.tail.size()});
    // The new file: the head, the audio read from where it lies now, the tail.
    ForwardReader audioNow(file);
    const NewBytes newAt = [&](qint64 offset, char* out, qint64 n) {
        while (n > 0) {
            qint64 len;
            if (offset < audioAt) {
                len = std::min(n, audioAt - offset);
                std::memcpy(out, c.head.constData() + offset, size_t(len));
            } else if (offset < tailAt) {
                len = std::min(n, tailAt - offset);
                const char* bytes = audioNow.at(offset - audioAt + c.keepFrom, len, tailFrom);
                if (!bytes)
                    return false;
                std::memcpy(out, bytes, size_t(len));
            } else {
                len = std::min(n, qint64(c.tail.size()) - (offset - tailAt));
                if (len <= 0)
                    return false;
                std::memcpy(out, c.tail.constData() + (offset - tailAt), size_t(len));
            }
            offset += len;
            out += len;
            n -= len;
        }
        return true;
    };
    const auto write = [&] {
        const auto put = [&](qint64 offset, const QByteArray& bytes) {
            return inPieces(offset, bytes.size(),
                            [&](qint64 at, qint64 n) { return file.writeAt(offset + at, bytes.constData() + at, n); });
        };
        return moveBytes(file, c.keepFrom, audioAt, audio) && put(0, c.head) &&
               (c.tailFrom < 0 || put(tailAt, c.tail));
    };
    return writeUnderJournal(file, target, {Saved{0, length, {}}}, std::move(written),
                             Layout{c.keepFrom, c.keepFrom, audioAt, audio}, newAt, newLength, write, noJournal);
}

// The extended attributes of one file given to another (ACLs and labels are
// among them). False when one could not be given; a filesystem without any
// has none to give.
bool copyAttributes(int from, int to)
{
    ssize_t n = ::flistxattr(from, nullptr, 0);
    if (n < 0)
        return errno == ENOTSUP;
    std::vector<char> names(size_t(n) + 1);
    n = ::flistxattr(from, names.data(), names.size());
    if (n < 0)
        return false;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + n; name += std::strlen(name) + 1) {
        const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(size_t(size) + 1);
        const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name, value.data(), size_t(got), 0) != 0)
            return false;
    }
    return true;
}

// The whole new file written beside the old one, flushed, and renamed over
// it in one step; on failure the old file stands and the copy is gone.
// journalOtherwise: the change could be written in place under a journal;
// then a copy that cannot be made in the folder, or that would not keep the
// file's owner, group or extended attributes, sets cannotStandIn and writes
// nothing.
WriteResult writeCopy(File& original, const QString& target, const TagChange& c, qint64 tailFrom, qint64 newLength,
                      bool journalOtherwise, bool& cannotStandIn)
{
    cannotStandIn = false;
    // Without the journal the copy of a killed write is still found at the
    // next open of its folder.
    Journal journal;
    JournalData cleanUp = journalFor(RewriteBeside, original, target, newLength);
    (void)journal.begin(cleanUp);

    const QFileInfo targetInfo(target);
    QByteArray copy = QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() +
                                        QStringLiteral(".kvtag-XXXXXX"));
    const int fd = ::mkostemp(copy.data(), O_CLOEXEC);
    if (fd < 0) {
        const WriteResult err = failed(lastError());
        cannotStandIn = journalOtherwise;
        journal.finish();
        return err;
    }
    auto fail = [&](int err, WriteResult::Kind kind = WriteResult::Failed) {
        ::unlink(copy.constData());
        ::close(fd);
        journal.finish();
        return WriteResult{kind, err ? err : EIO};
    };
    // Locked while it is written: a clean-up deletes only copies nobody holds.
    if (!lockFile(fd, true))
        return fail(errno);
    if (unlinked(fd))
        return fail(ENOENT);
    // Renamed over the file, the copy is the file: a write that opens it
    // then waits for this one to end.
    (void)tryLockForWriting(fd);
    stepDone();

    // The original's owner (where allowed) and permissions. A filesystem
    // that keeps neither (ENOSYS, as FUSE FAT gives) is taken as it is: it
    // gives every file there the owner and mode it has.
    const auto unsupported = [](int err) { return err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; };
    bool keepsOwners = true;
    if (changeOwner(fd, original.owner(), original.group()) != 0) {
        keepsOwners = !unsupported(errno);
        // Only the group may be ours to give; the owner stays the writer.
        if (keepsOwners)
            (void)changeOwner(fd, uid_t(-1), original.group());
    }
    struct stat st {};
    if (keepsOwners && journalOtherwise &&
        (::fstat(fd, &st) != 0 || st.st_uid != original.owner() || st.st_gid != original.group())) {
        cannotStandIn = true;
        return fail(EPERM);
    }
    if (changeMode(fd, original.mode() & 07777) != 0 && !unsupported(errno))
        return fail(errno, WriteResult::ModeNotKept);
    if (!copyAttributes(original.fd(), fd) && journalOtherwise) {
        cannotStandIn = true;
        return fail(errno);
    }

    qint64 out = 0;
    auto put = [&](const char* data, qint64 n) {
        const bool ok =
            inPieces(out, n, [&](qint64 at, qint64 len) { return writeAll(fd, out + at, data + at, len); });
        out += n;
        return ok;
    };
    if (!put(c.head.constData(), c.head.size()))
        return fail(errno);
    if (!copyBytes(original.fd(), c.keepFrom, fd, out, tailFrom - c.keepFrom))
        return fail(errno);
    out += tailFrom - c.keepFrom;
    if ((c.tailFrom >= 0 && !put(c.tail.constData(), c.tail.size())) || out != newLength)
        return fail(errno);
    if (syncFile(fd) != 0)
        return fail(errno);
    stepDone();
    errno = 0;
    if (renameFile(copy.constData(), QFile::encodeName(target).constData()) != 0)
        return fail(errno);
    // The rename itself made durable.
    syncFolder(targetInfo.absolutePath());
    stepDone();
    ::close(fd);
    original.close();
    journal.finish();
    return {};
}
} // namespace

qint64 setLargestCopy(qint64 bytes)
{
    const qint64 previous = g_largestCopy;
    g_largestCopy = bytes;
    return previous;
}

WriteResult writeChange(File& file, const QString& path, const TagChange& c)
{
    const WriteUnderWay underWay(path);
    const qint64 length = file.size();
    if (c.keepFrom < 0 || c.keepFrom > length)
        return failed(EINVAL);
    // A block the ID3v1 writer found inside the ID3v2 tag's space is not the
    // end of the file: a new one is added.
    const qint64 tailFrom = c.tailFrom < c.keepFrom ? length : std::min(c.tailFrom, length);
    const qint64 newLength = c.head.size() + (tailFrom - c.keepFrom) + (c.tailFrom < 0 ? 0 : c.tail.size());
    const QString target = realTarget(path);
    if (refuseMarked(file, target))
        return {WriteResult::MarkedByCutWrite, 0};

    std::vector<Edit> edits;
    const bool layoutKept = c.head.size() == c.keepFrom;
    if (layoutKept) {
        auto found = editsOf(file, c, tailFrom);
        if (!found)
            return failedOn(file);
        edits = std::move(*found);
        if (edits.empty())
            return {};
        if (newLength == length)
            if (const auto span = onePage(file, edits))
                return writeOnePage(file, *span);
    }

    // A file with hard links keeps its inode, so that every name shows the
    // new tags: it is written in place under the journal, or not at all.
    bool noJournal = false;
    const auto inPlace = [&] {
        return layoutKept ? writeEditsInPlace(file, target, edits, c.keepFrom, newLength, noJournal)
                          : writeMovedInPlace(file, target, c, tailFrom, newLength, noJournal);
    };
    struct stat st {};
    if (::fstat(file.fd(), &st) == 0 && st.st_nlink > 1)
        return inPlace();
    // A large file whose tags keep their space: a copy would cost the whole
    // file for a few bytes, so it is written in place under the journal.
    if (layoutKept && length > g_largestCopy) {
        const WriteResult done = inPlace();
        if (!noJournal)
            return done;
    }

    // Anything larger is written whole into a copy renamed over the file, so
    // that the file is never seen half written, not even before the next
    // recovery. The journal stands in only where a copy cannot: a folder
    // where no copy can be made, or an owner, group or attribute the copy
    // could not be given.
    bool cannotStandIn = false;
    const WriteResult err = writeCopy(file, target, c, tailFrom, newLength, true, cannotStandIn);
    if (!cannotStandIn)
        return err;
    const WriteResult done = inPlace();
    if (!noJournal)
        return done;
    // No journal either: a copy that can be made is written even so.
    return writeCopy(file, target, c, tailFrom, newLength, false, cannotStandIn);
}
} // namespace tagio
