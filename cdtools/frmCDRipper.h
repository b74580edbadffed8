#pragma once
// "Audio CD Ripper": rips the marked tracks of the disc in the chosen drive,
// one track at a time in grid order, into files of the target format named
// from the template and tagged from the rows. Each rip runs on the ripper
// component; its events move the job on to the next marked row.
#include "components/disc/cAudioCDRipper.h"
#include "components/disc/DriveWork.h"
#include "toolframe/JobParameters.h"
#include "toolframe/ToolWindow.h"

class FrmCDRipper : public ToolWindow {
    Q_OBJECT
public:
    explicit FrmCDRipper(QWidget* parent = nullptr);
    ~FrmCDRipper() override;

    // What ConvertTask made of a row.
    enum TaskResult : long {
        RowStarted = 0,   // the component rips it
        RowSkipped = 1,   // its output exists and the user said No
        RowCancelled = 2, // the user said Cancel: the job stops
    };

    // The devices of the component, the first one selected and checked.
    void FillDeviceList();
    // The CD check of the selected device, shown in lblCDStatus. The disc is
    // read on the drive's own thread while the window goes on ("Reading the
    // disc in D:...", Rip disabled); the check shows once the reading is
    // back, or that the drive does not answer once the answer bound has
    // passed. A newer choice drops the reading under way.
    void cboDevices_Click();
    // True when the last CD check found an audio CD with tracks.
    bool CDCheckPassed() const { return m_bCDOk; }
    // True while the selected device's disc is being read.
    bool ReadingDisc() const { return m_readsUnderWay > 0; }
    // What the last CD check read.
    const cAudioCDRipper::DiscReading& LastReading() const { return m_reading; }
    // The CD check again; when the disc is no longer the one the rows were
    // listed from (replaced, gone or refused), the rows go and DiscChanged
    // follows. True when the disc changed. Run by tmrDisc while no job runs,
    // one change at a time.
    bool FollowDisc();
    void tmrDisc_Timer();
    // A job runs; a disc being read holds Rip back, but is no job.
    bool JobRunning() const override;

    void cmdConvert_Click() override;
    void cmdAbort_Click() override;
    void cmdOpenCD_Click();
    // Rips the marked rows from m_lCurrentRow on; ends the job when none is left.
    void ConvertTracks() override;
    // Prepares row lRow (1-based, track lRow of the disc) and starts its rip.
    long ConvertTask(long lRow) override;
    // The output file of row lRow from the template, its item name without
    // ".cda"; "" and *problem set when the name cannot be used.
    QString RipOutputFile(long lRow, QString* problem);

    // The component's events.
    void cAudioCDRipper1_JobProgress(int percent);
    void cAudioCDRipper1_JobDone();
    void cAudioCDRipper1_JobAborted();
    void cAudioCDRipper1_JobError(int code, const QString& text);

    cAudioCDRipper* cAudioCDRipper1 = nullptr;
    // Looks at the disc while the window is open, as the main window's
    // polling (off while a tool is open) would.
    QTimer* tmrDisc = nullptr;
    QLabel* lblDevices = nullptr;
    QComboBox* cboDevices = nullptr;
    QPushButton* cmdOpenCD = nullptr;
    QLabel* lblCDStatus = nullptr;

    static ToolFrameDesign Design();

signals:
    // The selected drive's disc changed while the window was open; its rows
    // are gone, for whoever listed them to list the new disc (LastReading).
    void DiscChanged();

protected:
    AudioJobTarget* JobTarget() override { return &m_target; }
    void LoadOwnTail() override;
    void UnloadOwnSteps() override;
    void EjectTrayAtEnd() override;

private:
    void ShowCDStatus(const QString& text, bool ok);
    // Rip waits while a disc is read.
    void BeginDiscRead();
    void EndDiscRead();

    ComponentJobTarget<cAudioCDRipper> m_target;
    bool m_bCDOk = false;
    QString m_discPrint; // the disc the last CD check found
    cAudioCDRipper::DiscReading m_reading;
    drivework::Wait m_read;
    quint64 m_readRequests = 0; // CD checks started; the latest one shows
    int m_readsUnderWay = 0;
    bool m_ripHeld = false;   // Rip was disabled by a read, not by a job
    bool m_following = false; // a change is being handled
};

// A file name made from texts of a disc or a server: no control characters,
// and each step of the path cut to 255 bytes on a character boundary, with a
// short extension kept.
QString RipFileName(const QString& name);
// A track row's item name without the ".cda" of the CD listing.
QString TrackItemName(const QString& itemName);

// The ripper window, created on first use (running its Form_Load) and
// destroyed when it closes.
FrmCDRipper* g_frmCDRipper();
bool g_frmCDRipperLoaded();
