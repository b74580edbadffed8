#include "tags/TagEditJob.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <ctime>
#include <optional>
#include <sys/stat.h>

#include "components/audio/CommentEdit.h"
#include "components/audio/formats/Mp3Format.h"
#include "id3/Id3v1Block.h"
#include "id3/Id3v2Comments.h"
#include "id3/Id3v2Fields.h"
#include "tags/TagUpdate.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"
#include "tags/io/TagFileIo.h"
#include "tags/io/TagWriteLock.h"
#include "tags/write/TagChange.h"
#include "tags/write/TagMarks.h"
#include "tags/write/TagRecovery.h"

namespace {

// The audio print: a small file whole, else its head, its end and samples
// between (a few hundred KB whatever the file's size).
constexpr qint64 kWholeAudio = 256 << 10;
constexpr qint64 kEdgeBytes = 64 << 10;
constexpr qint64 kSampleBytes = 4 << 10;
constexpr int kSamples = 16;

// File times tick coarsely (a jiffy on ext4, seconds on some filesystems):
// times this close to now may not show a write that follows.
constexpr time_t kTimeTick = 2;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

TagFileState stampOf(const struct stat& st)
{
    TagFileState s;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    s.recent = st.st_mtim.tv_sec + kTimeTick >= now.tv_sec || st.st_ctim.tv_sec + kTimeTick >= now.tv_sec;
    s.known = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    s.changed = st.st_ctim;
    return s;
}

TagFileState stampOfPath(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return stampOf(st);
}

// An ID3v2 tag that claims more bytes than the file holds hides what
// follows it: in a file the MP3 home does not take, that is what is wrong.
bool hiddenByLongTag(tagio::File& f)
{
    char head[id3v2::kHeaderSize];
    const auto tag = f.readAt(0, head, sizeof head) ? id3v2::readHeader(head) : std::nullopt;
    return tag && tag->space() > f.size();
}

// Refuses, before anything is written, a file the tag classes would change
// although it is no MP3 (they would append or prepend a tag to anything) or
// one the user made read-only. An empty file is left to the classes, which
// refuse it themselves. `locked` is the file open for writing, or closed
// when it could not be opened so.
TagError checkTarget(tagio::File& locked, const QString& path, const char* className)
{
    const QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile() || fi.size() == 0)
        return {};
    // The mode bits, not access(): a user who may write anything still meant
    // a file without write permission to stay as it is.
    constexpr auto kWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    bool readOnly = !(fi.permissions() & kWrite);
    tagio::File probe;
    tagio::File* f = &locked;
    if (!locked.isOpen()) {
        f = &probe;
        if (!readOnly && !probe.openReadWrite(path))
            readOnly = probe.error() == EACCES || probe.error() == EPERM || probe.error() == EROFS;
    }
    if (readOnly)
        return TagError{tagerr::PermissionDenied, tagerr::source(className),
                        path + QStringLiteral(" is read-only: its tags were not written.")};

    // The MP3 home's rule, read through the file open here.
    if (!(f->isOpen() || f->openRead(path)))
        return tagerr::notValidMP3(path, className);
    if (!kvaudio::IsMp3(f->fd())) {
        if (hiddenByLongTag(*f))
            return tagerr::tagNotReadWhole(path, id3v2::Unread::PastFile, className);
        return tagerr::notValidMP3(path, className);
    }
    return {};
}

// Why an Apply of the versions read will be refused, told as the file
// opens: a tag that was not read whole (the ID3v2 tag, where it is written),
// or a file the MP3 home does not take that begins with a tag longer than
// itself (`unwritable`); or a file that is no MP3 (`notMp3`), by the rule of
// checkTarget and of the ID3v1 block's writer, which takes no file as short
// as a block.
void refusalAtLoad(tagio::File& file, const cMP3ID3v2* v2, bool writesV1, TagLoad& load)
{
    if (v2 && v2->HasID3v2Tag() && v2->TagUnread() != id3v2::Unread::None) {
        load.unwritable = tagerr::unreadReason(v2->TagUnread());
        return;
    }
    if (file.size() == 0) {
        load.notMp3 = true;
        return;
    }
    if (!kvaudio::IsMp3(file.fd())) {
        if (hiddenByLongTag(file))
            load.unwritable = tagerr::unreadReason(id3v2::Unread::PastFile);
        else
            load.notMp3 = true;
        return;
    }
    load.notMp3 = writesV1 && file.size() <= id3v1::kBlockSize;
}

// No box was changed and the file holds every tag the Apply writes: a write
// would only put the same texts back in other bytes (an ID3 v1 comment cut
// to the layout with a track byte, the frames of one identifier brought
// together, a tag without padding grown by a block), so nothing is written.
// Where a tag is missing, the texts the boxes show make it.
bool nothingToWrite(const TagEditRequest& q, tagio::File& locked)
{
    if (q.genreEdited || q.boxes != q.boxesAtLoad)
        return false;
    if (q.writeV1) {
        cMP3ID3v1 t;
        if (!t.setMP3File(q.path, locked) || !t.HasID3v1Tag())
            return false;
    }
    if (q.writeV2) {
        cMP3ID3v2 t;
        if (!t.setMP3File(q.path, locked) || !t.HasID3v2Tag())
            return false;
    }
    return true;
}

// A file that is gone at Apply is named as gone, not as no MP3 file.
TagError goneError(const QString& path, const char* className)
{
    if (QFileInfo::exists(path))
        return {};
    return TagError{tagerr::FileNotFound, tagerr::source(className),
                    path + QStringLiteral(" no longer exists: its tags were not written.")};
}

bool sameGenre(const TagEditorTexts& a, const TagEditorTexts& b)
{
    return a.genre == b.genre && a.genreText == b.genreText && a.hasGenreFrame == b.hasGenreFrame;
}

// What each box showed at the load, as the tags held it: the ID3v2 text
// where it had one, else the ID3v1 text (a tag not read holds none).
TagEditorTexts shownAtLoad(const TagEditRequest& q)
{
    const TagEditorTexts& v1 = q.v1AtLoad;
    TagEditorTexts x = q.v2AtLoad;
    x.title = id3v2::shownText(x.title, v1.title);
    x.artist = id3v2::shownText(x.artist, v1.artist);
    x.album = id3v2::shownText(x.album, v1.album);
    x.year = id3v2::shownText(x.year, v1.year);
    x.comment = id3v2::shownText(x.comment, v1.comment);
    return x;
}

// A box the user changed is written as it reads, into each tag. A box left
// alone writes nothing into a tag the file holds: its fields keep their
// bytes, whatever the other tag holds. A tag the file lacks is made from the
// boxes: one left alone gives the text it showed (from the other tag), where
// the tag held none at the load either (else another program took it away).
template <class Set>
void take(const QString& box, const QString& boxAtLoad, bool made, const QString& shown, const QString& tagNow,
          const QString& tagAtLoad, Set set)
{
    if (box != boxAtLoad)
        set(box);
    else if (made && tagNow == tagAtLoad)
        set(shown);
}

// The four texts both tag versions hold, box by box.
template <class Tag>
void takeTexts(Tag& t, const TagEditRequest& q, bool made, const TagEditorTexts& shown, const TagEditorTexts& now,
               const TagEditorTexts& was)
{
    const TagEditorTexts& boxes = q.boxes;
    const TagEditorTexts& atLoad = q.boxesAtLoad;
    take(boxes.artist, atLoad.artist, made, shown.artist, now.artist, was.artist,
         [&](const QString& v) { t.setArtist(v); });
    take(boxes.title, atLoad.title, made, shown.title, now.title, was.title, [&](const QString& v) { t.setTitle(v); });
    take(boxes.album, atLoad.album, made, shown.album, now.album, was.album, [&](const QString& v) { t.setAlbum(v); });
    take(boxes.year, atLoad.year, made, shown.year, now.year, was.year, [&](const QString& v) { t.setYear(v); });
}

// The comments after the user's edit of the comment box, which shows them as
// one text; none when the box was left alone. Only an edit is written: a
// plain-text box never gives back the comments' own text (their separators,
// their line breaks), and a comment a tag holds beside the one shown (ID3 v1
// beside ID3 v2) is no edit of the user's.
std::optional<QString> editedComment(const TagEditRequest& q)
{
    if (q.boxes.comment == q.boxesAtLoad.comment)
        return std::nullopt;
    return kvaudio::editedComments(id3v2::shownText(q.v2AtLoad.comment, q.v1AtLoad.comment), q.boxes.comment);
}

// The comment a box left alone showed from the other tag, for a tag made
// from the boxes that held none at the load either.
std::optional<QString> copiedComment(const TagEditRequest& q, const QString& shown, const QString& was)
{
    if (q.boxes.comment != q.boxesAtLoad.comment || shown.isEmpty() || !was.isEmpty())
        return std::nullopt;
    return shown;
}

} // namespace

bool TagFileState::sameStamp(const TagFileState& o) const { return !recent && !o.recent && sameTimes(o); }

bool TagFileState::sameTimes(const TagFileState& o) const
{
    return known && o.known && device == o.device && inode == o.inode && size == o.size &&
           sameTime(modified, o.modified) && sameTime(changed, o.changed);
}

TagFileState TagStampOf(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return stampOf(st);
}

QByteArray AudioPrintOf(tagio::File& file)
{
    bool failed = false;
    const auto read = [&](int64_t pos, char* dst, int64_t len) -> int64_t {
        const qint64 got = file.readUpTo(pos, dst, len);
        if (got < 0)
            failed = true;
        return got;
    };
    const kvaudio::ContainerSpan audio = kvaudio::ReadMp3Layout(read, file.size()).audio;
    if (failed)
        return {};
    const qint64 length = audio.end - audio.start;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(length));
    QByteArray buffer;
    const auto add = [&](qint64 at, qint64 n) {
        buffer.resize(n);
        if (!file.readAt(audio.start + at, buffer.data(), n))
            return false;
        hash.addData(buffer);
        return true;
    };
    if (length <= kWholeAudio) {
        if (!add(0, length))
            return {};
    } else {
        if (!add(0, kEdgeBytes) || !add(length - kEdgeBytes, kEdgeBytes))
            return {};
        for (int i = 1; i <= kSamples; ++i)
            if (!add((length - kSampleBytes) * i / (kSamples + 1), kSampleBytes))
                return {};
    }
    return hash.result();
}

TagEditorTexts TagTextsOf(const cMP3ID3v1& t)
{
    TagEditorTexts x;
    x.title = t.Title();
    x.artist = t.Artist();
    x.album = t.Album();
    x.year = t.Year();
    x.comment = t.Comment();
    x.genre = t.Genre();
    return x;
}

TagEditorTexts TagTextsOf(const cMP3ID3v2& t)
{
    TagEditorTexts x;
    x.title = t.Title();
    x.artist = t.Artist();
    x.album = t.Album();
    x.year = t.Year();
    x.comment = t.Comment();
    x.track = t.Track();
    x.originalArtist = t.OriginalArtist();
    x.url = t.LinkTo();
    x.encodedBy = t.EncodedBy();
    x.copyright = t.Copyright();
    x.lyrics = t.Lyrics();
    x.genreText = t.OtherGenreName();
    x.genre = t.Genre();
    x.hasGenreFrame = t.TagsInFrame(QStringLiteral("TCON")) > 0;
    return x;
}

TagLoad LoadTagsForEdit(const QString& path, bool readV1, bool readV2, const std::function<bool()>& abandoned,
                        const std::function<void()>& afterRead, const std::function<void()>& waiting)
{
    TagLoad load;
    load.v1 = std::make_shared<cMP3ID3v1>();
    load.v2 = std::make_shared<cMP3ID3v2>();
    // What a killed write left half done is put right before the file is
    // read; a load no longer wanted stops waiting for the file.
    tagio::LockWait wait;
    wait.waiting = waiting;
    wait.cancelled = abandoned;
    tagio::recoverPendingWrites(path, wait);
    if (abandoned && abandoned()) {
        load.abandoned = true;
        return load;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        *load.v1 = cMP3ID3v1();
        *load.v2 = cMP3ID3v2();
        load.state = {};
        load.unwritable.clear();
        load.notMp3 = false;
        tagio::File file;
        if (!file.openRead(path)) {
            // A file that cannot be read shows the reset values.
            if (readV1)
                load.v1->setMP3File(path);
            if (readV2)
                load.v2->setMP3File(path);
            break;
        }
        const TagFileState before = TagStampOf(file.fd());
        if (readV1)
            load.v1->setMP3File(path, file);
        if (readV2)
            load.v2->setMP3File(path, file);
        load.state = before;
        load.state.audioPrint = AudioPrintOf(file);
        refusalAtLoad(file, readV2 ? load.v2.get() : nullptr, readV1, load);
        if (abandoned && abandoned()) {
            load.abandoned = true;
            return load;
        }
        if (afterRead)
            afterRead();
        // The path still names the file read, and nothing wrote it meanwhile.
        if (stampOfPath(path).sameTimes(before))
            break;
    }
    return load;
}

TagEditJob::Writes TagEditJob::merge(tagio::File& locked, TagEditResult& r)
{
    const TagEditRequest& q = m_request;
    const TagEditorTexts& boxes = q.boxes;
    const TagEditorTexts& atLoad = q.boxesAtLoad;
    const TagEditorTexts shown = shownAtLoad(q);
    Writes writes;
    if (r.v1) {
        cMP3ID3v1& t = *r.v1;
        t.setMP3File(q.path, locked); // a file that cannot be read fails at the write
        const bool made = !t.HasID3v1Tag();
        const TagEditorTexts now = TagTextsOf(t);
        const TagEditorTexts& was = q.v1AtLoad;
        takeTexts(t, q, made, shown, now, was);
        if (const auto comment = editedComment(q))
            t.setComment(id3v2::commentsAsText(*comment)); // one text
        else if (const auto copied = made ? copiedComment(q, shown.comment, was.comment) : std::nullopt)
            t.setComment(id3v2::commentsAsText(*copied));
        if (q.genreEdited)
            t.setGenre(quint8(q.chosenGenre));
        else if (made && now.genre == was.genre && q.shownGenre >= 0)
            t.setGenre(quint8(q.shownGenre));
        // Only the texts this write puts into the block: a field left as it
        // was keeps its bytes, whatever characters the boxes show.
        for (const cMP3ID3v1::FieldLoss& loss : t.UpdateLosses()) {
            if (loss.replaced)
                r.lossyBoxes << loss.name;
            if (loss.cut)
                r.cutBoxes.push_back({loss.name, loss.width});
        }
        writes.v1 = t.HasEdits();
    }
    if (r.v2) {
        cMP3ID3v2& t = *r.v2;
        t.setMP3File(q.path, locked);
        const cMP3ID3v2 read = t;
        const bool made = !t.HasID3v2Tag();
        const TagEditorTexts now = TagTextsOf(t);
        const TagEditorTexts& was = q.v2AtLoad;
        takeTexts(t, q, made, shown, now, was);
        if (const auto comment = editedComment(q))
            t.setComment(*comment);
        else if (const auto copied = made ? copiedComment(q, shown.comment, was.comment) : std::nullopt)
            t.setComment(*copied);
        if (q.genreEdited) {
            t.setGenre(quint8(q.chosenGenre));
            t.setOtherGenreName(q.genreText);
        } else if (made && sameGenre(now, was) && q.shownGenre >= 0) {
            // The genre the combo shows from the ID3v1 tag.
            t.setGenre(quint8(q.shownGenre));
            t.setOtherGenreName(q.genreText);
        }
        const auto other = [&](QString TagEditorTexts::*box, void (cMP3ID3v2::*set)(const QString&)) {
            take(boxes.*box, atLoad.*box, made, shown.*box, now.*box, was.*box, [&](const QString& v) { (t.*set)(v); });
        };
        other(&TagEditorTexts::track, &cMP3ID3v2::setTrack);
        other(&TagEditorTexts::originalArtist, &cMP3ID3v2::setOriginalArtist);
        other(&TagEditorTexts::copyright, &cMP3ID3v2::setCopyright);
        other(&TagEditorTexts::encodedBy, &cMP3ID3v2::setEncodedBy);
        other(&TagEditorTexts::url, &cMP3ID3v2::setLinkTo);
        other(&TagEditorTexts::lyrics, &cMP3ID3v2::setLyrics);
        // A tag the file holds whose frames this Apply leaves as they are is
        // not written: a write would only give it the version 2.3 form and
        // another size, and might move the audio.
        writes.v2 = made || !t.SameFrames(read);
    }
    return writes;
}

bool TagEditCancel::cancel()
{
    int open = Open;
    return m_state.compare_exchange_strong(open, Cancelled) || open == Cancelled;
}

bool TagEditCancel::commit()
{
    int open = Open;
    return m_state.compare_exchange_strong(open, Committed) || open == Committed;
}

TagEditResult TagEditJob::run(const Progress& progress, TagEditCancel* cancel)
{
    const auto report = [&](Step s) {
        if (progress)
            progress(s);
    };
    const TagEditRequest& q = m_request;
    TagEditResult r;
    r.outcome = TagEditResult::Failed;
    if (q.writeV1)
        r.v1 = std::make_shared<cMP3ID3v1>();
    if (q.writeV2)
        r.v2 = std::make_shared<cMP3ID3v2>();
    if (!r.v1 && !r.v2) {
        r.outcome = TagEditResult::Done;
        return r;
    }
    const char* className = r.v1 ? "cMP3ID3v1" : "cMP3ID3v2";
    const auto failed = [&](TagError e) {
        r.failure = std::move(e);
        r.outcome = TagEditResult::Failed;
        return r;
    };

    // The file's one writer from the first read on: another write of it,
    // from any window or program, is waited for, and this one reads and
    // writes what that one left.
    tagio::File locked;
    tagio::LockWait wait;
    wait.waiting = [&] { report(Step::WaitingForFile); };
    wait.cancelled = [cancel] { return cancel && cancel->cancelled(); };
    const int err = tagio::lockForWrite(locked, q.path, wait);
    if (err == ECANCELED || (!err && cancel && !cancel->commit())) {
        r.outcome = TagEditResult::Cancelled;
        return r;
    }
    if (err) {
        if (err == EWOULDBLOCK)
            return failed(tagerr::writeUnderWay(q.path, className));
        if (TagError e = goneError(q.path, className); e.isError())
            return failed(e);
        if (TagError e = checkTarget(locked, q.path, className); e.isError())
            return failed(e);
        return failed(tagerr::fromTagWriteOpen(err, q.path, className));
    }
    tagio::recoverPendingWrites(locked, q.path);
    // A rollback may have given the file another length.
    (void)locked.restat();
    report(Step::Reading);
    // A file another program's cut write left half written (its journal in
    // another config folder) is said to be so first: its torn bytes are
    // neither new audio nor a sign that it is no MP3.
    if (const tagio::CutWrite w = tagio::cutWriteOf(locked, q.path); w.kind != tagio::CutWrite::None)
        return failed(tagerr::markedByCutWrite(q.path, w, className));
    if (nothingToWrite(q, locked)) {
        r.outcome = TagEditResult::Unchanged;
        return r;
    }
    if (TagError e = checkTarget(locked, q.path, className); e.isError())
        return failed(e);

    // The stamp tells whether anything wrote the file since the load; only
    // where it did is the audio read, to tell a tag write from new audio.
    r.state = TagStampOf(locked.fd());
    r.state.audioPrint = q.atLoad.audioPrint;
    if (!q.atLoad.audioPrint.isEmpty() && !r.state.sameStamp(q.atLoad)) {
        const QByteArray now = AudioPrintOf(locked);
        if (!now.isEmpty() && now != q.atLoad.audioPrint) {
            r.outcome = TagEditResult::AudioChanged;
            return r;
        }
        r.state.audioPrint = now;
    }

    const Writes writes = merge(locked, r);
    report(Step::Writing);
    // Both tags in one change: a crash leaves both old or both new. A tag
    // that already holds what the Apply asks for is left as it is.
    const TagError e = writes.v1 || writes.v2 ? tagio::updateTags(writes.v1 ? r.v1.get() : nullptr,
                                                                  writes.v2 ? r.v2.get() : nullptr, locked)
                                              : TagError{};
    if (e.isError()) {
        if (TagError gone = goneError(q.path, className); gone.isError())
            return failed(gone);
        return failed(e);
    }
    // A tag write keeps the audio as it was: only the stamp is new.
    const QByteArray print = r.state.audioPrint;
    r.state = stampOfPath(q.path);
    r.state.audioPrint = print;
    r.outcome = TagEditResult::Done;
    return r;
}
