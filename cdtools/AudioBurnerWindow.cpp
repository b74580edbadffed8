/*
 * Implements the shared base of the windows that burn audio tracks. SetUpWriter creates the burner
 * and wires the drive list and tray buttons. Choosing a drive refills its speeds and disc labels.
 * AddGridTrack reads each row's file on a worker through m_trackRead, within a timer bound, and
 * hands the sector count to the burner; BurnAddedTracks then burns and empties it. The burner's
 * events feed the two progress bars and the log, and Abort holds m_steps while its question is
 * open. The window may be destroyed during several of these calls, so each is followed by a
 * QPointer check.
 */
#include "cdtools/AudioBurnerWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "components/disc/cAudioBurner.h"
#include "core/PathNames.h"
#include "core/TextFiles.h"
#include "lists/AnswerBound.h"
#include "lists/ItemRow.h"
#include "platform/WayOut.h"
#include "toolframe/JobSteps.h"

void AudioBurnerWindow::SetUpWriter(QPushButton* openTray, QPushButton* closeTray, const QString& trayBoxCaption,
                                    bool trayBoxTicked)
{
    cAudioBurner1 = CreateAudioBurner(this);
    // Clearing or emptying the list emits index -1; skipping it keeps speeds and disc labels from
    // being read for no drive.
    connect(cboDrv, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            cboDrv_Click();
    });
    connect(openTray, &QPushButton::clicked, this, [this] { EjectWriterTray(); });
    // closeTray may be null: the duplicator passes none, and its "Close CD" stays without action.
    if (closeTray)
        connect(closeTray, &QPushButton::clicked, this, [this] { CloseWriterTray(); });

    AddOpenCDdriveBox(trayBoxCaption, trayBoxTicked);
}

void AudioBurnerWindow::ReleaseWriter()
{
    // A track read still waiting is stopped before the burner lets go of its tracks and drive.
    m_trackRead.stop();
    cAudioBurner1->ResetBurner();
    cAudioBurner1->ReleaseComponent();
}

void AudioBurnerWindow::closeEvent(QCloseEvent* event)
{
    // A burn is never left behind: the user is asked to abort it first, and
    // the window closes once the burn call has returned.
    if (JobRunning() && !platform::onWayOut()) {
        cmdAbort_Click();
        event->ignore();
        return;
    }
    // Reached with no job running, or on the way out, where a running job does not hold the close
    // back.
    ToolWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------
// The writer

void AudioBurnerWindow::FillDriveList()
{
    FillWriterNames(cAudioBurner1, cboDrv);
    if (cboDrv->count() > 0) {
        // Going through -1 makes the change to 0 always emit, so cboDrv_Click runs for the first
        // writer even when index 0 was already current.
        cboDrv->setCurrentIndex(-1);
        cboDrv->setCurrentIndex(0);
    }
}

void AudioBurnerWindow::FillSpeedList()
{
    FillWriterSpeeds(cAudioBurner1, WriterLetter(cboDrv), cboSpeed);
}

void AudioBurnerWindow::cboDrv_Click()
{
    FillSpeedList();
    ShowWriterDisc(cAudioBurner1, WriterLetter(cboDrv), lblDiskSize, lblDiskCapacity, lblState);
}

void AudioBurnerWindow::EjectWriterTray()
{
    cAudioBurner1->EjectTray(WriterLetter(cboDrv));
}

void AudioBurnerWindow::CloseWriterTray()
{
    cAudioBurner1->CloseTray(WriterLetter(cboDrv));
}

// ---------------------------------------------------------------------------
// The burn

void AudioBurnerWindow::AddGridTrack(long lRow)
{
    const QString path = GridCell(cGrid1, lRow, COL_FILE);
    // Opened and its first block decoded away from the window's thread: a
    // file on a stalled mount or a pipe never holds the window.
    auto sectors = std::make_shared<std::optional<qint64>>();
    // m_trackRead.run lets the window go on, so the window can be gone by the time it returns.
    QPointer<AudioBurnerWindow> self(this);
    // A file on a share that stopped answering is left to its read after the lists' bound.
    bool silent = false;
    QTimer bound;
    bound.setSingleShot(true);
    // The timeout marks the read as silent and stops it, which makes run return false. Capturing
    // silent by reference holds because the timer lives and dies in this same frame.
    connect(&bound, &QTimer::timeout, this, [this, &silent] {
        silent = true;
        m_trackRead.stop();
    });
    bound.start(ListFileAnswerBoundMs());
    // sectors is shared and path copied, so a read left running after stop writes into its own
    // storage, never into this frame.
    const bool read = m_trackRead.run([sectors, path] { *sectors = cAudioBurner::ReadTrack(path); });
    if (!self)
        return;
    bound.stop();
    // A false run has three causes: the way out (the job then stops as by Abort), the bound
    // (logged as not answering), or an abort's stop (left out unlogged).
    if (!read) {
        // Left by the way out: the job stops as by its Abort.
        if (platform::onWayOut())
            m_bAbortRequested = true;
        else if (silent)
            AddLogLine("Cannot add " + GetFileNameFromPath(path) + ": the file does not answer.", txtLog);
        return;
    }
    // An empty optional means ReadTrack got no sector count; either that or the burner's refusal
    // logs the row and leaves it out.
    if (!*sectors || !cAudioBurner1->AddReadTrack(path, **sectors))
        AddLogLine("Cannot add " + GetFileNameFromPath(path), txtLog);
}

std::optional<long> AudioBurnerWindow::BurnAddedTracks(bool burnOption)
{
    // The total bar counts tracks, and TrackProgress sets it to the track number.
    prgTotal->setProgressMax(cAudioBurner1->TrackCount());
    cAudioBurner1->BurnOption = burnOption;
    QPointer<AudioBurnerWindow> self(this);
    const long result = cAudioBurner1->BurnToDrive(WriterLetter(cboDrv), ChosenSpeed(cboSpeed));
    if (!self)
        return std::nullopt;
    // Emptied after each burn so the next job starts with no tracks.
    cAudioBurner1->ResetBurner();
    return result;
}

void AudioBurnerWindow::ClearProgress()
{
    // Each bar goes back to its own minimum.
    for (XP_ProgressBar* bar : {prgCurrnet, prgTotal})
        bar->setProgressValue(bar->ProgressMin());
}

void AudioBurnerWindow::SayAbortedOnWayOut()
{
    if (!platform::onWayOut())
        return;
    // The disc labels are refreshed first, so lblState holds the disc's current state when it is
    // read.
    ShowWriterDisc(cAudioBurner1, WriterLetter(cboDrv), lblDiskSize, lblDiskCapacity, lblState);
    SayOnWayOut("Aborted. The disc in " + cboDrv->currentText() + ": " + lblState->text());
}

void AudioBurnerWindow::cmdAbort_Click()
{
    if (!JobRunning())
        return;
    // Queued steps wait while the question is open.
    QPointer<AudioBurnerWindow> self(this);
    // The hold is released only if the window survived the question; a destroyed window's queue is
    // never touched.
    m_steps.hold();
    // Only when AbortRowJob runs it does the lambda set the flag and reach the components.
    AbortRowJob(this, [this] {
        m_bAbortRequested = true;
        AbortComponents();
    });
    if (self)
        m_steps.release();
}

void AudioBurnerWindow::AbortComponents()
{
    // The base reaches the track read and the burner; the duplicator overrides this to abort its
    // copy job.
    m_trackRead.stop();
    cAudioBurner1->AbortJob();
}

// ---------------------------------------------------------------------------
// The burner's events

void AudioBurnerWindow::cAudioBurner1_TrackProgress(int percent, int track)
{
    prgCurrnet->setProgressValue(percent);
    prgTotal->setProgressValue(track);
}

void AudioBurnerWindow::cAudioBurner1_CurrentProgress(int percent, int)
{
    // The second argument is ignored.
    prgCurrnet->setProgressValue(percent);
}

void AudioBurnerWindow::cAudioBurner1_ClosingTrack(int)
{
    LogStep(QStringLiteral("Closing track..."));
}

void AudioBurnerWindow::cAudioBurner1_CachingTrack()
{
    LogStep(QStringLiteral("Caching track..."));
}

void AudioBurnerWindow::cAudioBurner1_WritingTrack()
{
    LogStep(QStringLiteral("Writing track..."));
}

void AudioBurnerWindow::cAudioBurner1_BurnFinished()
{
    // The burn call has not returned yet: the end of the job follows it.
    prgTotal->setProgressValue(prgTotal->ProgressMax());
}

QString AudioBurnerWindow::BurnErrorLine(int code, const QString& text)
{
    // Code 5 with text "x" gives "Error:x(5)".
    return "Error:" + text + "(" + QString::number(code) + ")";
}

void AudioBurnerWindow::cAudioBurner1_BurnError(int code, const QString& text)
{
    LogStep(BurnErrorLine(code, text));
    // Marks the job as failed.
    m_bJobError = true;
}
