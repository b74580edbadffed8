#pragma once
// The tags editor's file work, below the windows: reading an MP3's tags for
// the boxes, and writing back what the user changed over what the file holds
// by then. A job creates no widget and shows nothing: it reports its steps
// and returns its result, and the window shows it and asks.
//
// A load first puts right what a cut tag write left in the file, waiting for
// the file only where a journal names it; then it reads the tags and the
// file's stamp (identity, size, times), never its audio but for a small
// sample. An Apply opens the file once, as its one writer, and reads it
// through that descriptor only: the tags, and the audio sample only where
// the stamp changed since the load (a tag write by another program changes
// the stamp but not the audio, whatever tags it moved). Any wait for another
// program that holds the file is reported as it begins, and can be given up.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include <sys/types.h>
#include <time.h>

#include "tags/TagError.h"

class cMP3ID3v1;
class cMP3ID3v2;

namespace tagio {
class File;
}

// What the boxes showed, and what each tag held, when the file was loaded:
// Apply writes what the user changed over what the file holds by then.
struct TagEditorTexts {
    QString title, artist, album, year, comment, track, originalArtist, url, encodedBy, copyright, lyrics;
    QString genreText;
    quint8 genre = 255;
    bool hasGenreFrame = false;

    bool operator==(const TagEditorTexts&) const = default;
};

TagEditorTexts TagTextsOf(const cMP3ID3v1& t);
TagEditorTexts TagTextsOf(const cMP3ID3v2& t);

// A file as a load or a write left it: its identity and last change, and a
// print of its audio (the bytes between its tags, wherever those lie).
struct TagFileState {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified {};
    timespec changed {};
    // Changed so shortly before the stamp was taken that a write in the same
    // tick of the filesystem's clock would leave the times as they are.
    bool recent = false;
    QByteArray audioPrint;

    // No write came in between: the same file, untouched, with times that
    // could show a write.
    bool sameStamp(const TagFileState& o) const;
    // The same identity, size and times, however recent.
    bool sameTimes(const TagFileState& o) const;
};

// The file's stamp as the descriptor sees it now; unknown when it cannot be taken.
TagFileState TagStampOf(int fd);
// The print of the audio of the file open as `file`: its length and samples
// spread over it (the whole of a small one). Empty when it cannot be read.
QByteArray AudioPrintOf(tagio::File& file);

struct TagLoad {
    std::shared_ptr<cMP3ID3v1> v1;
    std::shared_ptr<cMP3ID3v2> v2;
    TagFileState state;
    bool abandoned = false;
    // Why an Apply of the versions read would be refused, as the refusal
    // says it ("its ID3v2 tag runs past the end of the file"); "" when it
    // would not: a tag that was not read whole is never written over.
    QString unwritable;
    // An Apply of the versions read would be refused as the file is no MP3
    // (nor one whose tag hides what it is: that is `unwritable`).
    bool notMp3 = false;
};

// Puts right what a cut tag write left in the file, then reads the tags the
// version choice asks for, and the file's state, from one state of the file:
// a read that another program's write overlapped is done again. abandoned()
// says a load is no longer wanted (a wait for the file then ends too);
// waiting runs once if the load must wait for another program that holds the
// file; afterRead runs after each read (tests write the file there).
TagLoad LoadTagsForEdit(const QString& path, bool readV1, bool readV2, const std::function<bool()>& abandoned = {},
                        const std::function<void()>& afterRead = {}, const std::function<void()>& waiting = {});

// One Apply: the boxes as the user left them, and what the load found.
struct TagEditRequest {
    QString path;
    bool writeV1 = false;
    bool writeV2 = false;
    TagEditorTexts boxes;
    TagEditorTexts boxesAtLoad;
    TagEditorTexts v1AtLoad;
    TagEditorTexts v2AtLoad;
    TagFileState atLoad;
    // The genre the user chose or typed: chosenGenre the entry's number
    // (255 for a text of its own), genreText its text.
    bool genreEdited = false;
    int chosenGenre = 255;
    QString genreText;
    // An untouched combo that names a genre of the list: its number, else -1.
    int shownGenre = -1;
};

struct TagEditResult {
    // Cancelled: given up before it took the file; nothing was written.
    // Unchanged: no box was changed and the file holds every tag the Apply
    // writes, so nothing was written.
    enum Outcome { Done, AudioChanged, Failed, Cancelled, Unchanged };
    Outcome outcome = Failed;
    TagError failure;
    // The tags as the file holds them after the Apply (the base of the
    // next), for the versions the Apply writes. A tag that held what the
    // Apply asked for already is left as it was.
    std::shared_ptr<cMP3ID3v1> v1;
    std::shared_ptr<cMP3ID3v2> v2;
    // The file as this write left it.
    TagFileState state;
    // ID3 v1 boxes whose text the block cannot hold as typed, of those the
    // Apply wrote: with "?" for characters, and cut to the field's width
    // (the characters it holds).
    QStringList lossyBoxes;
    std::vector<std::pair<QString, int>> cutBoxes;
};

// A window's say over a job that has not yet taken its file: cancel() gives
// the job up then; once the job holds the file it writes, and reports as ever.
class TagEditCancel {
public:
    // True when the job writes nothing.
    bool cancel();
    bool cancelled() const { return m_state == Cancelled; }
    // The job's, as it takes the file: false when it was given up first.
    bool commit();

private:
    enum State { Open, Cancelled, Committed };
    std::atomic<int> m_state{Open};
};

class TagEditJob {
public:
    // WaitingForFile: another program holds the file, and the job waits for
    // it (only then). Reading and Writing follow once the job holds it.
    enum class Step { WaitingForFile, Reading, Writing };
    using Progress = std::function<void(Step)>;

    explicit TagEditJob(TagEditRequest request) : m_request(std::move(request)) {}
    // Runs on the caller's thread (a worker's): the file's write lock is
    // waited for, the file read once under it, merged and written. Until the
    // lock is taken, `cancel` may give the job up.
    TagEditResult run(const Progress& progress = {}, TagEditCancel* cancel = nullptr);

private:
    // Which tags the merge changed (or made), and so are written.
    struct Writes {
        bool v1 = false;
        bool v2 = false;
    };
    Writes merge(tagio::File& locked, TagEditResult& r);
    TagEditRequest m_request;
};
