#include "tags/write/TagKept.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/TimeText.h"
#include "platform/ProductName.h"
#include "tags/io/TagFileIo.h"
#include "tags/write/TagIdentity.h"
#include "tags/write/TagJournal.h"
#include "tags/write/TagMarks.h"

namespace tagio {
namespace {

const char kNoticeSuffix[] = ".notice";
const char kToldSuffix[] = ".told";
const char kPartSuffix[] = ".part";
constexpr int kKeptDays = 30;

const char* const kKeptNames[] = {"changed",      "changed-audio-whole", "damaged",      "gone",
                                   "unreadable",   "gone-damaged",        "replaced",     "replaced-tags"};

// A notice: why, which file, what was kept where and whether that is the
// whole file as it was, and for a journal that does not read back the file
// as it was, rebuilt from it as far as it holds it, of the oldLength bytes
// the file had before the write that moved its audio (0: that write did not
// move it), and whether the file at its path was known to be the one that
// write was cut in; or the text of a notice of an earlier version.
struct Notice {
    Kept kind = Kept::Changed;
    QString file;
    QString kept;
    bool whole = false;
    QString rebuilt;
    QString text;
    qint64 oldLength = 0;
    bool known = true;
};

bool writeNotice(const QString& folder, const QString& id, const Notice& n)
{
    QSaveFile notice(folder + QLatin1Char('/') + id + QLatin1String(kNoticeSuffix));
    if (!notice.open(QIODevice::WriteOnly))
        return false;
    const QString record = QLatin1String(kKeptNames[int(n.kind)]) + QLatin1Char('\n') + n.file + QLatin1Char('\n') +
                           n.kept + QLatin1Char('\n') + (n.whole ? QLatin1Char('1') : QLatin1Char('0')) +
                           QLatin1Char('\n') + n.rebuilt + QLatin1Char('\n') + QString::number(n.oldLength) +
                           QLatin1Char('\n') + (n.known ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char('\n');
    notice.write(record.toUtf8());
    return notice.commit();
}

Notice readNotice(const QString& path)
{
    QFile f(path);
    Notice n;
    if (!f.open(QIODevice::ReadOnly))
        return n;
    const QString text = QString::fromUtf8(f.readAll());
    const QStringList lines = text.split(QLatin1Char('\n'));
    const auto kind = std::find(std::begin(kKeptNames), std::end(kKeptNames), lines.value(0).toStdString());
    if (lines.size() < 4 || kind == std::end(kKeptNames)) {
        n.text = text;
        return n;
    }
    n.kind = Kept(kind - std::begin(kKeptNames));
    n.file = lines[1];
    n.kept = lines[2];
    n.whole = lines[3] == QLatin1String("1");
    n.rebuilt = lines.value(4);
    n.oldLength = lines.value(5).toLongLong();
    // Written before it said so: told as it was then.
    n.known = lines.value(6) != QLatin1String("0");
    return n;
}

// A kept file's name: its id, a dash and the file's name, cut from the front
// to what a name may hold.
QString keptFileName(const QString& id, const QString& fileName)
{
    QString name = fileName;
    while (!name.isEmpty() && QFile::encodeName(id + QLatin1Char('-') + name).size() > 250)
        name.remove(0, 1);
    return id + QLatin1Char('-') + name;
}

// The first `bytes` of the file as it was before a write whose journal
// saved all of it (all of them unless the journal was cut), written out as
// `to`, flushed.
bool rebuildOldFile(int journalFd, const JournalData& j, const QString& to, qint64 bytes)
{
    const QByteArray part = QFile::encodeName(to + QLatin1String(kPartSuffix));
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool ok = copyBytes(journalFd, j.undo[0].journalAt, fd, 0, bytes) && syncFile(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(part.constData(), QFile::encodeName(to).constData()) != 0) {
        ::unlink(part.constData());
        return false;
    }
    return true;
}

// "1.2 MB" and the like.
QString sizeOf(const QString& path) { return FormatFileSize(double(QFileInfo(path).size())); }

// What a notice tells the user: what happened, where what was saved lies,
// and what to do.
QString noticeText(const Notice& n)
{
    if (!n.text.isEmpty())
        return n.text;
    const QString app = QString::fromLatin1(platform::kProductName);
    const QString days = QString::number(kKeptDays);
    const QString kept = n.kept + QStringLiteral(" (") + sizeOf(n.kept) + QLatin1Char(')');
    const QString saved =
        n.whole ? QStringLiteral("The file as it was before that write is saved as ") + kept + QStringLiteral("; ") +
                      app + QStringLiteral(" deletes it ") + days + QStringLiteral(" days from now.")
                : QStringLiteral("The bytes that write replaced are saved in ") + kept + QStringLiteral("; ") + app +
                      QStringLiteral(" deletes them ") + days + QStringLiteral(" days from now.");
    const QString cut = app + QStringLiteral("'s tag write to it was cut short");
    switch (n.kind) {
    case Kept::Changed:
        return n.file + QStringLiteral(" was changed by another program after ") + cut + QStringLiteral(", so ") +
               app + QStringLiteral(" left it as that program wrote it. ") + saved;
    case Kept::ChangedAudioWhole:
        return n.file + QStringLiteral(" was changed by another program after ") + cut + QStringLiteral(", so ") +
               app + QStringLiteral(" left it as that program wrote it; the cut write had not moved its audio. ") +
               saved;
    case Kept::Damaged:
        return QStringLiteral("The audio of ") + n.file + QStringLiteral(" may be damaged: ") + cut +
               QStringLiteral(" while it moved the audio, and another program changed the file before ") + app +
               QStringLiteral(" could put it back. The file as it was before that write is saved as ") + kept +
               QStringLiteral(": copy it over ") + n.file +
               QStringLiteral(" to get its audio back (that program's change is not in it). ") + app +
               QStringLiteral(" deletes the copy ") + days + QStringLiteral(" days from now.");
    case Kept::Gone:
        return n.file + QStringLiteral(" was deleted or renamed after ") + cut + QStringLiteral(", so ") + app +
               QStringLiteral(" had nothing to put back. ") + saved;
    case Kept::GoneDamaged:
        return n.file + QStringLiteral(" was deleted, or renamed or moved where ") + app +
               QStringLiteral(" could not find it, after ") + cut +
               QStringLiteral(" while it moved the audio. If that file is still somewhere, its audio may be damaged: "
                              "the file as it was before that write is saved as ") +
               kept + QStringLiteral("; copy it over that file to get its audio back. ") + app +
               QStringLiteral(" deletes the copy ") + days + QStringLiteral(" days from now.");
    case Kept::Replaced:
        return n.file + QStringLiteral(" now holds another file. ") + app +
               QStringLiteral("'s tag write to the file that was there was cut short while it moved the audio, and "
                              "that file was deleted, or renamed or moved where ") + app +
               QStringLiteral(" could not find it: if it is still somewhere, its audio may be damaged wherever it is "
                              "now. The file as it was before that write is saved as ") +
               kept + QStringLiteral("; copy it over that file, not over ") + n.file +
               QStringLiteral(", to get its audio back. ") + app + QStringLiteral(" deletes the copy ") + days +
               QStringLiteral(" days from now.");
    case Kept::ReplacedTags:
        return n.file + QStringLiteral(" now holds another file. ") + app +
               QStringLiteral("'s tag write to the file that was there was cut short, and that file was deleted, or "
                              "renamed or moved where ") +
               app +
               QStringLiteral(" could not find it: if it is still somewhere, its tags may be half written (the write "
                              "had not moved its audio). ") +
               saved;
    case Kept::Unreadable:
        if (n.file.isEmpty())
            return QStringLiteral("A tag write was cut short, and its journal ") + kept +
                   QStringLiteral(" does not read back whole, so ") + app +
                   QStringLiteral(" cannot tell which file it was writing, nor put that file right. ") + app +
                   QStringLiteral(" deletes the journal ") + days + QStringLiteral(" days from now.");
        if (n.oldLength > 0 && (n.rebuilt.isEmpty() || QFileInfo(n.rebuilt).size() < n.oldLength)) {
            const QString start = QStringLiteral("A tag write to ") + n.file +
                                  QStringLiteral(" was cut short while it moved the audio, and its journal ") + kept +
                                  QStringLiteral(" does not read back whole");
            const QString after = QStringLiteral(", so ") + app +
                                  QStringLiteral(" could not put the file right: its audio may be damaged. ");
            const QString end = app + QStringLiteral(" writes no tags into it while that journal is kept; delete the "
                                                     "journal to write them again (") +
                                app + QStringLiteral(" deletes ");
            if (n.rebuilt.isEmpty())
                return start + QStringLiteral(" and holds none of the file's bytes") + after + QStringLiteral("Play ") +
                       n.file + QStringLiteral(" to check it. ") + end + QStringLiteral("it ") + days +
                       QStringLiteral(" days from now).");
            const qint64 held = QFileInfo(n.rebuilt).size();
            return start + after + QStringLiteral("The journal holds only the first ") + QString::number(held) +
                   QStringLiteral(" of the ") + QString::number(n.oldLength) +
                   QStringLiteral(" bytes the file had before that write: they are saved as ") + n.rebuilt +
                   QStringLiteral(" (") + sizeOf(n.rebuilt) + QStringLiteral("), a few of them maybe wrong, and its last ") +
                   QString::number(n.oldLength - held) + QStringLiteral(" bytes are missing. Play ") + n.file +
                   QStringLiteral(" to check it. ") + end + QStringLiteral("both ") + days +
                   QStringLiteral(" days from now).");
        }
        // The file now at its path may be another one: the rebuilt file is
        // offered only over a file known to be the one that write was cut in.
        if (!n.rebuilt.isEmpty())
            return QStringLiteral("A tag write to ") + n.file +
                   QStringLiteral(" was cut short while it moved the audio, and its journal ") + kept +
                   QStringLiteral(" does not read back whole, so ") + app +
                   QStringLiteral(" could not put the file right: its audio may be damaged") +
                   (n.known ? QStringLiteral(". ") : QStringLiteral(" wherever it is now. ")) +
                   QStringLiteral("The file as it was before that write, rebuilt from that journal, is saved as ") +
                   n.rebuilt + QStringLiteral(" (") + sizeOf(n.rebuilt) +
                   QStringLiteral("); a few of its bytes may be wrong. ") +
                   (n.known ? QStringLiteral("Play ") + n.file +
                                  QStringLiteral(": if its audio is damaged, copy the rebuilt file over it. ") + app +
                                  QStringLiteral(" writes no tags into it")
                            : n.file +
                                  QStringLiteral(" may now hold another file: play the file that write was cut in, "
                                                 "wherever it is now, and if its audio is damaged, copy the rebuilt "
                                                 "file over that file, not over another one. ") +
                                  app + QStringLiteral(" writes no tags into a file that carries that write's mark")) +
                   QStringLiteral(" while that journal is kept; delete the journal to write them again (") + app +
                   QStringLiteral(" deletes both ") + days + QStringLiteral(" days from now).");
        return QStringLiteral("A tag write to ") + n.file + QStringLiteral(" was cut short, and its journal ") + kept +
               QStringLiteral(" does not read back whole, so ") + app +
               QStringLiteral(" could not put the file right: it was left as it is and may be damaged. Play it to "
                              "check it. ") +
               app +
               QStringLiteral(" writes no tags into it while that journal is kept; delete the journal to write them "
                              "again (") +
               app + QStringLiteral(" deletes it ") + days + QStringLiteral(" days from now).");
    }
    return QString();
}
} // namespace

bool keptAsideBegun(const QString& path)
{
    const QString id = keptFolder() + QLatin1Char('/') + QFileInfo(path).completeBaseName();
    return QFileInfo::exists(id + QLatin1String(kNoticeSuffix)) || QFileInfo::exists(id + QLatin1String(kToldSuffix));
}

// A journal that cannot be rolled back into its file, kept aside with a
// notice for the user: for a write that moved the audio, the whole file as
// it was; otherwise the journal itself. The notice comes first, then
// dropMark() takes the file's mark off, then the journal goes: a kill
// between them leaves a journal whose notice says it is being kept aside.
// False when that could not be done (the journal then stays, for another try).
bool keepAside(const QString& path, int journalFd, const JournalData& j, Kept kind, const QString& file,
               const std::function<void()>& dropMark)
{
    const QString folder = keptFolder();
    if (!QDir().mkpath(folder))
        return false;
    const QString id = QFileInfo(path).completeBaseName();
    const bool whole = savedWholeFile(j);
    const QString kept = QDir(folder).absoluteFilePath(whole ? keptFileName(id, QFileInfo(file).fileName())
                                                             : QFileInfo(path).fileName());
    // Told before it is moved: a kill in between leaves the journal, kept
    // again at the next recovery under the same notice.
    if (!writeNotice(folder, id, Notice{kind, file, kept, whole, QString(), QString(), 0}))
        return false;
    dropMark();
    stepDone();
    if (whole) {
        if (!rebuildOldFile(journalFd, j, kept, j.oldLength))
            return false;
        syncFolder(folder);
        ::unlink(QFile::encodeName(path).constData());
    } else if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) != 0) {
        return false;
    }
    syncFolder(folder);
    syncFolder(pendingWritesFolder());
    return true;
}

namespace {

// The file at the journal's target is the one its write was cut in, as far
// as a journal that does not read back whole can say: its own attribute
// names the journal, or it holds that write's traces as the journal's header
// gives them.
bool knownAtTarget(const QString& path, int fd, const std::optional<JournalData>& header)
{
    File f;
    if (!header || !f.openRead(QFile::decodeName(header->target)))
        return false;
    const QByteArray journal = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    for (const Mark& m : marksOf(f.fd(), QFile::decodeName(header->target)))
        if (m.ownAttribute && m.journal == journal)
            return true;
    return holdsItsAudio(f, fd, *header) && holdsItsWrite(f, *header, judge(f, fd, *header));
}

} // namespace

void keepUnreadable(const QString& path, int fd)
{
    const auto header = decodeJournal(fd, true);
    const QString folder = keptFolder();
    if (!QDir().mkpath(folder))
        return;
    const QString id = QFileInfo(path).completeBaseName();
    const QString kept = keptUnreadableOf(path);
    const QString target = header ? QFile::decodeName(header->target) : QString();
    // The journal of a write that moved the audio holds the whole old file,
    // maybe with a few bytes wrong: that file is rebuilt beside it, as far
    // as the journal still holds it (a journal cut short holds its start).
    const bool moved = header && savedWholeFile(*header);
    struct stat st {};
    const qint64 held = moved && ::fstat(fd, &st) == 0
                            ? std::clamp<qint64>(qint64(st.st_size) - header->undo[0].journalAt, 0, header->oldLength)
                            : 0;
    const QString rebuilt =
        held > 0 ? QDir(folder).absoluteFilePath(keptFileName(id, QFileInfo(target).fileName())) : QString();
    if (!writeNotice(folder, id,
                     Notice{Kept::Unreadable, target, kept, false, rebuilt, QString(), moved ? header->oldLength : 0,
                            !moved || knownAtTarget(path, fd, header)}))
        return;
    if (held > 0 && !rebuildOldFile(fd, *header, rebuilt, held))
        return;
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) == 0) {
        syncFolder(folder);
        syncFolder(pendingWritesFolder());
    }
}

// What was kept and told more than kKeptDays ago goes: everything of its id.
void removeOldKept()
{
    const QDir folder(keptFolder());
    const QDateTime before = QDateTime::currentDateTimeUtc().addDays(-kKeptDays);
    const QFileInfoList told = folder.entryInfoList({QLatin1Char('*') + QLatin1String(kToldSuffix)}, QDir::Files);
    for (const QFileInfo& t : told) {
        if (t.lastModified().toUTC() > before)
            continue;
        const QString id = t.completeBaseName();
        for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (entry != t.fileName() &&
                (entry.startsWith(id + QLatin1Char('.')) || entry.startsWith(id + QLatin1Char('-'))))
                ::unlink(QFile::encodeName(folder.absoluteFilePath(entry)).constData());
        ::unlink(QFile::encodeName(t.absoluteFilePath()).constData());
    }
}

QStringList takeRecoveryNotices()
{
    const QString folder = keptFolder();
    QStringList notices;
    const QStringList names =
        QDir(folder).entryList({QLatin1Char('*') + QLatin1String(kNoticeSuffix)}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const Notice n = readNotice(path);
        // A notice whose keeping aside is not done yet waits for it.
        if (n.text.isEmpty() && !QFileInfo::exists(n.kept))
            continue;
        // Told once: only the taker whose rename succeeds tells it. The
        // time it is told is when its days start.
        const QByteArray native = QFile::encodeName(path);
        (void)::utimensat(AT_FDCWD, native.constData(), nullptr, 0);
        const QString told = folder + QLatin1Char('/') + QFileInfo(name).completeBaseName() + QLatin1String(kToldSuffix);
        if (::rename(native.constData(), QFile::encodeName(told).constData()) != 0)
            continue;
        const QString text = noticeText(n);
        if (!text.isEmpty())
            notices += text;
    }
    return notices;
}
} // namespace tagio
