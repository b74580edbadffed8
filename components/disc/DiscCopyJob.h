#pragma once
// The copy of a whole audio CD. Every track of the source disc is ripped,
// one after the other, into a PCM WAV file of the job's temporary folder;
// then the files ripped are burned, in the order they were read, as the
// tracks of a new disc. The job drives the ripper and the burner it is
// given (its owner's components, whose device lists and trays the owner
// uses too) and creates no widget: it reports its course in signals, asks
// its owner for a blank disc through a call the owner sets, and ends each
// Start in exactly one Ended, never inside the call that started or aborted
// it.
//
// A source disc that goes, or is swapped, while it is read stops the copy
// before anything is burned: a copy of part of a disc is no copy. A track
// that fails otherwise is left out and the copy goes on.
//
// The temporary folder is emptied when a copy starts and once its disc is
// written. A copy that ends at the burn without a written disc keeps its
// tracks there for the user (Result::tracksKept); DiscardTracks empties the
// folder unless they are kept.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class cAudioBurner;
class cAudioCDRipper;

class DiscCopyJob : public QObject {
    Q_OBJECT
public:
    struct Request {
        int device = -1;    // the ripper's device, whose disc the ripper's queries last showed
        int tracks = 0;     // tracks 1 .. tracks are read
        QString writer;     // the burner's drive letter
        long speed = 65535; // KB/s; 65535 for the drive's fastest
    };

    enum class Step {
        Idle,
        Ripping,        // a track is read, or the next one is due
        AskingForDisc,  // the writer holds no blank disc: the owner asks for one
        AddingTracks,   // the files ripped are read as tracks, off the owner's thread
        Writing,        // the burner writes the disc
    };

    struct Result {
        enum Outcome {
            Done,          // the disc was written
            Aborted,       // Abort, or no blank disc was put in
            SourceLost,    // the source disc went or another came (code, text: the rip's error)
            NothingToBurn, // no file ripped could be taken as a track
            BurnFailed,    // the burn failed, or the writer did not answer (code, text: the burner's error; none when it gave no event)
        };
        Outcome outcome = Aborted;
        bool atBurn = false;     // the rip had ended: the copy ended at the burn
        bool tracksKept = false; // the tracks ripped stay in the temporary folder for the user
        int code = 0;
        QString text;
    };

    DiscCopyJob(cAudioCDRipper* ripper, cAudioBurner* burner, const QString& tempFolder, QObject* parent = nullptr);
    ~DiscCopyJob() override;

    // Asked when the writer holds no blank disc, once its tray is open:
    // true when the user put one in (the drive is looked at again), false
    // to give the burn up. Unset, the burn is given up.
    std::function<bool(const QString& writer)> askForBlankDisc;
    // Runs each next step of the copy, by default from the event loop. An
    // owner that asks a question meanwhile may hold them until it has its
    // answer.
    std::function<void(std::function<void()>)> postStep;

    // Starts a copy; false, and nothing starts, while one runs.
    bool Start(const Request& request);
    // Stops the rip or the burn under way; Ended follows.
    void Abort();

    bool Running() const { return m_step != Step::Idle; }
    Step CurrentStep() const { return m_step; }
    // The track being read (1-based); between two tracks, the next one.
    int CurrentTrack() const { return m_track; }
    // Where the tracks are ripped to, ending in "/".
    QString TempFolder() const { return m_folder; }
    // The files of the tracks read whole, in the order read.
    QStringList RippedFiles() const { return m_ripped; }
    // How the last copy ended.
    const Result& LastResult() const { return m_result; }
    // Empties the temporary folder, unless the last copy kept its tracks.
    void DiscardTracks();

signals:
    void TrackStarted(int track);
    void TrackProgress(int track, int percent);
    void TrackDone(int track);
    void TrackFailed(int track, int code, const QString& text);
    // Every track is handled: these files, those ripped that hold audio, go
    // to the burn in this order.
    void RipEnded(const QStringList& burnList);
    // A file ripped that the burner cannot take: it is left off the disc.
    void TrackRefused(const QString& file);
    // The burner is about to write this many tracks.
    void BurnStarting(int tracks);
    void Ended(const DiscCopyJob::Result& result);

private:
    struct PendingRead;

    void post(std::function<void()> step);
    void ripNext();
    void onRipDone();
    void onRipError(int code, const QString& text);
    void onRipAborted();
    void burn();
    void addNextTrack();
    void onTrackRead(const std::shared_ptr<PendingRead>& read, bool readable, qint64 sectors);
    void write();
    void dropPendingRead();
    void finish(Result::Outcome outcome, int code = 0, const QString& text = {});

    cAudioCDRipper* m_ripper;
    cAudioBurner* m_burner;
    const QString m_folder;

    Request m_request;
    Step m_step = Step::Idle;
    quint64 m_run = 0; // copies started; a step of an earlier one does nothing
    bool m_abort = false;
    int m_track = 0;
    QString m_trackOutput;
    QStringList m_ripped;
    // The rip error that stops the copy at the next step.
    int m_stopCode = 0;
    QString m_stopText;
    QStringList m_burnList;
    int m_nextAdd = 0;
    std::shared_ptr<PendingRead> m_read;
    int m_burnErrorCode = 0;
    QString m_burnErrorText;
    Result m_result;
};
