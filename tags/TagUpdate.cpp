#include "tags/TagUpdate.h"

#include <cerrno>

#include "tags/io/TagFileIo.h"
#include "tags/io/TagWriteLock.h"
#include "tags/write/TagChange.h"
#include "tags/write/TagJournal.h"
#include "tags/write/TagMarks.h"
#include "tags/write/TagRecovery.h"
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
    const WriteResult r = writeChange(file, path, change);
    const char* className = v2 ? "cMP3ID3v2" : "cMP3ID3v1";
    switch (r.kind) {
    case WriteResult::Written: break;
    case WriteResult::MarkedByCutWrite: return tagerr::markedByCutWrite(path, cutWriteOf(file, path), className);
    case WriteResult::ModeNotKept: return tagerr::modeNotKept(r.error, path, className);
    case WriteResult::JournalNotWritten:
        return tagerr::journalNotWritten(r.error, path, pendingWritesFolder(), className);
    case WriteResult::Failed: return tagerr::fromTagWrite(r.error, path, className);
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

// Each class's own Update is the write of both tags with the other left
// alone: defined here, above both classes.
bool cMP3ID3v1::Update()
{
    m_err = tagio::updateTags(this, nullptr);
    return !m_err.isError();
}

bool cMP3ID3v2::Update()
{
    m_err = tagio::updateTags(nullptr, this);
    return !m_err.isError();
}
