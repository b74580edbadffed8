/*
 * Builds the TagError values that the tag reading and writing code returns. Each one carries a
 * number from a fixed set, a source that names the program and the failing class, and a
 * description. description() gives the stock text for a number, and make() pairs that text with
 * source(). fromErrno() maps a POSIX errno onto one of those numbers. fromTagWrite,
 * journalNotWritten, modeNotKept and fromTagWriteOpen start from that mapping and swap in a
 * sentence that names the file and what to do. The other builders write refusal sentences: a file
 * that is no MP3, a write already under way, a tag not read whole, and a tag write that was cut
 * short.
 */
#include "tags/TagError.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "id3/Id3v2Reader.h"
#include "platform/ProductName.h"
#include "platform/ProgramDir.h"
#include "tags/io/TagDrive.h"

namespace tagerr {

// Stock English text for the numbers listed here. Any other number, NotValidMP3 among them, gives
// an empty string, so builders for those numbers must supply their own description.
QString description(qint32 number)
{
    switch (number) {
    case InvalidProcedureCall: return QStringLiteral("Invalid procedure call or argument");
    case Overflow: return QStringLiteral("Overflow");
    case SubscriptOutOfRange: return QStringLiteral("Subscript out of range");
    case TypeMismatch: return QStringLiteral("Type mismatch");
    case BadFileNameOrNumber: return QStringLiteral("Bad file name or number");
    case FileNotFound: return QStringLiteral("File not found");
    case DeviceIOError: return QStringLiteral("Device I/O error");
    case DiskFull: return QStringLiteral("Disk full");
    case PermissionDenied: return QStringLiteral("Permission denied");
    case PathFileAccessError: return QStringLiteral("Path/File access error");
    case PathNotFound: return QStringLiteral("Path not found");
    default: return QString();
    }
}

// Gives "program.class". For example, program "Foo" and className "cMP3ID3v1" give
// "Foo.cMP3ID3v1". When platform::programName() returns an empty string, the compiled-in product
// name is used as the program part.
QString source(const char* className)
{
    QString program = platform::programName();
    if (program.isEmpty())
        program = QString::fromLatin1(platform::kProductName);
    return program + QLatin1Char('.') + QLatin1String(className);
}

TagError make(qint32 number, const char* className)
{
    return TagError{number, source(className), description(number)};
}

TagError fromErrno(int err, const QString& path, const char* className)
{
    // Any errno not listed below stays DeviceIOError, so every input maps to exactly one number.
    qint32 number = DeviceIOError;
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        // A missing folder is told apart from a missing file.
        number = QFileInfo(path).absoluteDir().exists() ? FileNotFound : PathNotFound;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
    // A file that is busy or in use is reported as PermissionDenied, the same as a write-protected
    // one.
    case ETXTBSY:
    case EBUSY:
        number = PermissionDenied;
        break;
    case EISDIR:
    case ELOOP:
    case ENXIO:
    case ENODEV:
        number = PathFileAccessError;
        break;
    case ENAMETOOLONG:
    case EINVAL:
        number = BadFileNameOrNumber;
        break;
    case ENOSPC:
    case EDQUOT:
    // EFBIG (file too large) is grouped with a full disk or a spent quota.
    case EFBIG:
        number = DiskFull;
        break;
    default:
        number = DeviceIOError;
        break;
    }
    return make(number, className);
}

TagError notValidMP3(const QString& path, const char* className)
{
    // NotValidMP3 has no text in description(), so the sentence is built here.
    return TagError{NotValidMP3, source(className), path + QStringLiteral(" is not a valid MP3 file.")};
}

TagError writeUnderWay(const QString& path, const char* className)
{
    // This is reported as PermissionDenied even though the file's own mode may allow writing.
    // run() returns it when lockForWrite reports EWOULDBLOCK.
    return TagError{PermissionDenied, source(className),
                    QStringLiteral("Another write of ") + path +
                        QStringLiteral(" is under way: its tags were not written.")};
}

TagError changedSinceRead(const QString& path, const char* className)
{
    return TagError{PathFileAccessError, source(className),
                    path + QStringLiteral(" was changed by another write after its tags were read: its tags were not "
                                          "written.")};
}

QString unreadReason(id3v2::Unread why)
{
    // NotRead, None and any value not listed all fall through to the general sentence after the
    // switch.
    switch (why) {
    case id3v2::Unread::PastFile: return QStringLiteral("its ID3v2 tag runs past the end of the file");
    case id3v2::Unread::ExtendedHeader:
        return QStringLiteral("the extended header of its ID3v2 tag runs past the end of the tag");
    case id3v2::Unread::FramePastTag: return QStringLiteral("a frame of its ID3v2 tag runs past the end of the tag");
    case id3v2::Unread::NoFrame: return QStringLiteral("its ID3v2 tag holds bytes that are no frame");
    case id3v2::Unread::NotRead:
    case id3v2::Unread::None: break;
    }
    return QStringLiteral("its ID3v2 tag could not be read");
}

TagError tagNotReadWhole(const QString& path, id3v2::Unread why, const char* className)
{
    return TagError{PathFileAccessError, source(className),
                    path + QStringLiteral(" was not written: ") + unreadReason(why) +
                        QStringLiteral(". A new tag would lose what that one holds, so the file is as it was.")};
}

QString productName() { return QString::fromLatin1(platform::kProductName); }

TagError markedByCutWrite(const QString& path, const tagio::CutWrite& w, const char* className)
{
    // The text is chosen by w.kind, and every branch names w.journal. Every result carries
    // PathFileAccessError, whatever the branch.
    const QString app = productName();
    QString text = path + QStringLiteral(" was not written: ");
    switch (w.kind) {
    case tagio::CutWrite::Unreadable:
        // The journal rebuilt only part of the old file. For example, rebuiltBytes 4096 of
        // rebuiltOf 10000 says only the first 4096 of 10000 bytes were saved, and the text offers
        // no copy-back.
        if (!w.rebuilt.isEmpty() && w.rebuiltBytes < w.rebuiltOf) {
            text += QStringLiteral("a tag write to it that moved its audio was cut short, and its journal ") +
                    w.journal + QStringLiteral(" does not read back whole, so ") + app +
                    QStringLiteral(" cannot tell whether the file is whole. That journal holds only the first ") +
                    QString::number(w.rebuiltBytes) + QStringLiteral(" of the ") + QString::number(w.rebuiltOf) +
                    QStringLiteral(" bytes the file had before that write, saved as ") + w.rebuilt +
                    QStringLiteral(": play the file to check it. Then delete ") + w.journal +
                    QStringLiteral(" to write its tags again.");
            break;
        }
        // A rebuild of the full length lets the user copy it back over a damaged file, though the
        // text warns that some bytes may differ.
        if (!w.rebuilt.isEmpty()) {
            text += QStringLiteral("a tag write to it that moved its audio was cut short, and its journal ") +
                    w.journal + QStringLiteral(" does not read back whole, so ") + app +
                    QStringLiteral(" cannot tell whether the file is whole. The file as it was before that write, "
                                   "rebuilt from that journal (a few of its bytes may be wrong), is saved as ") +
                    w.rebuilt + QStringLiteral(": play the file, and if its audio is damaged copy ") + w.rebuilt +
                    QStringLiteral(" over it. Then delete ") + w.journal +
                    QStringLiteral(" to write its tags again.");
            break;
        }
        text += QStringLiteral("a tag write to it was cut short, and its journal ") + w.journal +
                QStringLiteral(" does not read back whole, so ") + app +
                QStringLiteral(" cannot tell whether the file is whole. Play the file to check it, then delete ") +
                w.journal + QStringLiteral(" to write its tags again.");
        break;
    case tagio::CutWrite::OtherFolder:
        // The fix is addressed either to a named user or, when no user is known, to a
        // configuration folder given through XDG_CONFIG_HOME.
        if (!w.user.isEmpty()) {
            text += QStringLiteral("a tag write to it by ") + app + QStringLiteral(" run by the user ") + w.user +
                    QStringLiteral(" was cut short, and only that user's ") + app +
                    QStringLiteral(" can put the file right (the bytes it replaced are saved in ") + w.journal +
                    QStringLiteral("). Ask ") + w.user + QStringLiteral(" to open the file in ") + app +
                    QStringLiteral("'s MP3 Tags Editor, then write its tags again.");
        } else {
            text += QStringLiteral("a tag write to it by ") + app +
                    QStringLiteral(" with the configuration folder ") + w.configFolder +
                    QStringLiteral(" was cut short, and only ") + app +
                    QStringLiteral(" with that folder can put the file right (the bytes it replaced are saved in ") +
                    w.journal + QStringLiteral("). Start ") + app + QStringLiteral(" with XDG_CONFIG_HOME=") +
                    w.configFolder + QStringLiteral(" and open the file in its MP3 Tags Editor, then write its tags "
                                                    "again.");
        }
        break;
    case tagio::CutWrite::Ours:
    // None shares the Ours text. A non-empty mountAt means the roll-back can only happen with the
    // drive mounted at that same place.
    case tagio::CutWrite::None:
        if (!w.mountAt.isEmpty()) {
            text += QStringLiteral("a tag write to it was cut short while its drive was mounted at ") + w.mountAt +
                    QStringLiteral(", and ") + app +
                    QStringLiteral(" can put the file right only on that drive (the bytes it replaced are saved in ") +
                    w.journal + QStringLiteral("). Mount the drive at ") + w.mountAt +
                    QStringLiteral(" again, then open the file there.");
            break;
        }
        text += QStringLiteral("a tag write to it was cut short, and ") + app +
                QStringLiteral(" could not put the file right yet (the bytes it replaced are saved in ") + w.journal +
                QStringLiteral(").");
        // Where the write was cut tells the user where the roll-back looked.
        if (!w.cutAt.isEmpty() && QFileInfo(w.cutAt).absoluteFilePath() != QFileInfo(path).absoluteFilePath())
            text += QStringLiteral(" The write was cut while the file was at ") + w.cutAt + QLatin1Char('.');
        text += QStringLiteral(" Make sure its disk can be written, then open the file again.");
        break;
    }
    return TagError{PathFileAccessError, source(className), text};
}

TagError journalNotWritten(int err, const QString& path, const QString& folder, const char* className)
{
    // The errno is mapped against the journal folder, not the audio file. That way a missing-path
    // error is judged by that folder's parent.
    TagError e = fromErrno(err, folder, className);
    // A full disk gets its own complete sentence. Any other number keeps its stock description,
    // wrapped in parentheses after the folder.
    if (e.Number == DiskFull) {
        e.Description = path + QStringLiteral(" was not written: there is no room in ") + folder +
                        QStringLiteral(" for the journal its tag write needs (that disk is full). Free some space "
                                       "there, then write the tags again.");
    } else {
        e.Description = path + QStringLiteral(" was not written: the journal its tag write needs cannot be written in ") +
                        folder + QStringLiteral(" (") + e.Description + QStringLiteral(").");
    }
    return e;
}

TagError fromTagWrite(int err, const QString& path, const char* className)
{
    TagError e = fromErrno(err, path, className);
    // Only DiskFull is rewritten. Every other number is returned with its stock description.
    if (e.Number != DiskFull)
        return e;
    const QString disk = tagio::filesystemOf(QFileInfo(path).absolutePath()).root;
    e.Description = path + QStringLiteral(" was not written: ") +
                    (err == EDQUOT ? QStringLiteral("your disk quota on the disk that holds it (") +  disk +
                                         QStringLiteral(") is used up. Free some of your space there")
                                   : QStringLiteral("the disk that holds it (") + disk +
                                         QStringLiteral(") is full. Free some space on it")) +
                    QStringLiteral(" (a tag write may need room for a whole copy of the file), then write the tags "
                                   "again.");
    return e;
}

TagError modeNotKept(int err, const QString& path, const char* className)
{
    TagError e = fromErrno(err, path, className);
    // Keeps the number from fromErrno, but the text quotes strerror(err), decoded in the local
    // 8-bit encoding.
    e.Description = path + QStringLiteral(" was not written: its rewritten copy could not be given the file's "
                                          "permissions (") +
                    QString::fromLocal8Bit(std::strerror(err)) + QStringLiteral(").");
    return e;
}

TagError fromTagWriteOpen(int err, const QString& path, const char* className)
{
    // ENOENT with a non-empty path is reported as no valid MP3, not as FileNotFound. run() calls
    // goneError first, so a file that is truly gone has already been reported as gone before this
    // point.
    if (err == ENOENT && !path.isEmpty())
        return notValidMP3(path, className);
    return fromErrno(err, path, className);
}

} // namespace tagerr
