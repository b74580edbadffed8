#pragma once
// "Audio CD Duplicator": copies a whole audio CD through its copy job
// (components/disc/DiscCopyJob.h), which rips every track of the source
// disc and burns the tracks ripped. The window lists the source disc's
// tracks, checking the source again every three seconds while it is idle,
// starts the copy, shows its course and its end, and asks what the copy
// needs asked (a blank disc, whether to abort).
#include "cdtools/AudioBurnerWindow.h"
#include "components/disc/DiscCopyJob.h"
#include "components/disc/cAudioCDRipper.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class cAudioCDRipper;

class FrmAudioCDDuplicator : public AudioBurnerWindow {
    Q_OBJECT
public:
    explicit FrmAudioCDDuplicator(QWidget* parent = nullptr);
    ~FrmAudioCDDuplicator() override;

    static ToolFrameDesign Design();

    // The copy.
    void cmdConvert_Click() override;
    // Logs the format the copy rips to (the job sets it).
    long SetDestination() override;
    // Drive choices call it; a copy always rips first.
    void SetOnTheFly() {}
    bool JobRunning() const override { return m_job && m_job->Running(); }
    const DiscCopyJob& Job() const { return *m_job; }

    // The drives.
    void FillDeviceList();
    // The source check: the disc is read on the drive's own thread while the
    // window goes on ("Reading the disc in D:...", Duplicate disabled), then
    // checked and listed; a drive that has not answered within the answer
    // bound is said not to answer. A newer choice drops the reading under way.
    void cboDevices_Click();
    // The same check for the poll: the grid, the labels and Duplicate stay as
    // they are until the disc is read, so nothing blinks at each poll, and a
    // click on Duplicate meanwhile copies the disc listed (the rip refuses
    // any other).
    void PollSource();
    // The tracks of the disc the last check read.
    void ListCDTracks(const QString& drive);
    void tmrState_Timer();
    bool ReadingDisc() const { return m_discReadsUnderWay > 0; }
    void cmdOpenCD_Click();
    void cmdCloseCD_Click();

    void cAudioBurner1_TrackProgress(int percent, int track) override;
    void cAudioBurner1_ClosingSession() override;
    void cAudioBurner1_BurnFinished() override;

    cAudioCDRipper* cAudioCDRipper1 = nullptr;
    QTimer* tmrState = nullptr;

    QLabel* Label1 = nullptr;
    QComboBox* cboDevices = nullptr;
    QPushButton* cmdOpenCD = nullptr;
    QPushButton* cmdCloseCD = nullptr;
    QLabel* lblCDStatus = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label10 = nullptr;
    QPushButton* cmdOpenDestCD = nullptr;
    QPushButton* cmdClose = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label8 = nullptr;
    QCheckBox* chkOnTheFly = nullptr;

protected:
    void LoadOwnTail() override;
    void UnloadOwnSteps() override;
    QString EndFolderToOpen() const override { return {}; }
    void EjectTrayAtEnd() override;
    void AbortComponents() override;

private:
    void EnableJobControls(bool bEnable);

    // The copy job's course.
    void CopyJob_TrackStarted(int track);
    void CopyJob_TrackProgress(int track, int percent);
    void CopyJob_TrackDone(int track);
    void CopyJob_TrackFailed(int track, int code, const QString& text);
    void CopyJob_RipEnded(const QStringList& burnList);
    void CopyJob_Ended(const DiscCopyJob::Result& result);
    bool AskForBlankDisc(const QString& writer);
    // A copy aborted while the disc was read.
    void ShowRipAborted();
    // A copy that ended without a written disc, and the window back to its source.
    void EndJob(const QString& text);
    // A copy that wrote its disc: the end actions, the message, and the window closes.
    void FinishCopy();

    DiscCopyJob* m_job = nullptr;
    cAudioCDRipper::DiscReading m_reading; // what the last source check read
    drivework::Wait m_discRead;
    quint64 m_discReads = 0; // source checks started; the latest one shows
    int m_discReadsUnderWay = 0;
    bool m_pollRead = false; // the read under way is the poll's

    void CheckSource(bool poll);
};

// The duplicator, created on first use (running its Form_Load) and
// destroyed when it closes.
FrmAudioCDDuplicator* g_frmAudioCDDuplicator();
bool g_frmAudioCDDuplicatorLoaded();
