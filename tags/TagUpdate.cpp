#include "tags/TagUpdate.h"

#include <cerrno>

#include "tags/write/TagChange.h"
#include "tags/io/TagFileIo.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"

namespace tagio {
namespace {

const char* firstClass(cMP3ID3v1* v1) { return v1 ? "cMP3ID3v1" : "cMP3ID3v2"; }

// The change planned from the file as it is now, under its lock, and written.
TagError writeLocked(cMP3ID3v1* v1, cMP3ID3v2* v2, QByteArray image, File& file, const QString& path)
{
    TagChange change;
    if (v1 && !v1->PlanUpdate(file, change))
        return v1->LastError();
    if (v2 && !v2->PlanUpdate(file, std::move(image), change))
        return v2->LastError();
    if (const int err = writeChange(file, path, change)) {
        const char* className = v2 ? "cMP3ID3v2" : "cMP3ID3v1";
        if (err == kMarkedByCutWrite)
            return tagerr::markedByCutWrite(path, cutWriteOf(file, path), className);
        if (err >= kModeNotKept)
            return tagerr::modeNotKept(err - kModeNotKept, path, className);
        if (err >= kJournalNotWritten)
            return tagerr::journalNotWritten(err - kJournalNotWritten, path, pendingWritesFolder(), className);
        return tagerr::fromTagWrite(err, path, className);
    }
    // The file holds what the objects hold now: the base of their next Update.
    if (v1)
        v1->TagWritten(change.tail);
    if (v2)
        v2->TagWritten(change.head);
    return {};
}

} // namespace

TagError updateTags(cMP3ID3v1* v1, cMP3ID3v2* v2)
{
    if (!v1 && !v2)
        return {};
    const QString path = v1 ? v1->MP3File() : v2->MP3File();

    // A store that cannot be written fails before the file is opened.
    QByteArray image;
    if (v2 && !v2->BuildTagImage(image))
        return v2->LastError();
    File file;
    if (const int err = lockForWrite(file, path))
        return err == EWOULDBLOCK ? tagerr::writeUnderWay(path, firstClass(v1))
                                  : tagerr::fromTagWriteOpen(err, path, firstClass(v1));
    // What a killed write left half done is put right before the file is read.
    recoverPendingWrites(file, path);
    return writeLocked(v1, v2, std::move(image), file, path);
}

TagError updateTags(cMP3ID3v1* v1, cMP3ID3v2* v2, File& locked)
{
    if (!v1 && !v2)
        return {};
    const QString path = v1 ? v1->MP3File() : v2->MP3File();
    QByteArray image;
    if (v2 && !v2->BuildTagImage(image))
        return v2->LastError();
    if (!locked.isOpen())
        return tagerr::fromTagWriteOpen(EBADF, path, firstClass(v1));
    return writeLocked(v1, v2, std::move(image), locked, path);
}

} // namespace tagio
