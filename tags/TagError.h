#pragma once
// The error a tag class raises to its caller: number, source and description.
// The classes keep the last one; members that can fail return false and the
// caller reads it from LastError(). Nothing is thrown.
#include <QString>

#include "tags/write/TagMarks.h"

namespace id3v2 {
enum class Unread;
}

struct TagError {
    qint32 Number = 0;
    QString Source;
    QString Description;

    bool isError() const { return Number != 0; }
    void clear() { *this = TagError(); }
};

namespace tagerr {

// The program's name as its messages give it.
QString productName();

// The runtime failures the tag classes pass on, with their classic numbers.
enum : qint32 {
    InvalidProcedureCall = 5,
    Overflow = 6,
    SubscriptOutOfRange = 9,
    TypeMismatch = 13,
    BadFileNameOrNumber = 52,
    FileNotFound = 53,
    DeviceIOError = 57,
    DiskFull = 61,
    PermissionDenied = 70,
    PathFileAccessError = 75,
    PathNotFound = 76,
    // The ID3v1 writer's own number (0x80041001): the file is no MP3 file.
    NotValidMP3 = -2147217407,
};

// The standard description of one of the numbers above ("" for NotValidMP3,
// whose text names the path).
QString description(qint32 number);

// "<program>.<className>": the source the tag classes give their errors.
QString source(const char* className);

TagError make(qint32 number, const char* className);
// The failure of a system call (errno) on path, as one of the numbers above.
TagError fromErrno(int err, const QString& path, const char* className);
// "<path> is not a valid MP3 file."
TagError notValidMP3(const QString& path, const char* className);
// "Another write of <path> is under way: its tags were not written." Another
// tag write held the file past the wait for it.
TagError writeUnderWay(const QString& path, const char* className);
// "<path> was changed by another write after its tags were read: its tags
// were not written." Written over, the other write's tags would be lost.
TagError changedSinceRead(const QString& path, const char* className);
// "<path> was not written: <why>. ..." A tag that was not read whole is left
// as it is: a new one would lose or hide what it holds.
TagError tagNotReadWhole(const QString& path, id3v2::Unread why, const char* className);
// Why a tag that was not read whole is so, as that refusal says it: "its
// ID3v2 tag runs past the end of the file".
QString unreadReason(id3v2::Unread why);
// "<path> was not written: a tag write to it ... was cut short, ..." with
// whose write it was, where its journal is and what to do. The file carries
// the mark of that cut write in place, which only the program that made it
// can put right.
TagError markedByCutWrite(const QString& path, const tagio::CutWrite& write, const char* className);
// The failure (errno) to write the journal a write in place needs in the
// folder of pending writes: a full disk there is said as that folder's,
// not the file's.
TagError journalNotWritten(int err, const QString& path, const QString& folder, const char* className);
// The failure (errno) of a tag write of path; a full disk (or quota) names
// the disk that holds the file and what to do.
TagError fromTagWrite(int err, const QString& path, const char* className);
// The failure (errno) to give a rewritten copy of path the file's
// permissions, on a filesystem that keeps them.
TagError modeNotKept(int err, const QString& path, const char* className);
// The failure (errno) to open path for writing a tag into it. A missing file
// is no MP3 file: writing a tag never creates one.
TagError fromTagWriteOpen(int err, const QString& path, const char* className);

} // namespace tagerr
