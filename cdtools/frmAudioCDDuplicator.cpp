/*
 * Implements the "Audio CD Duplicator" window. It builds its settings page and owns a ripper and a
 * DiscCopyJob that uses the base's burner. Source checks read the chosen drive's disc off the
 * window's thread through m_discRead. The counter m_discReads lets only the latest check show its
 * result, and a three-second timer rechecks while no job or read is under way. Duplicate stops any
 * poll read, sums the rows' seconds for the time-left estimate and starts the job. The job's
 * signals then update grid, bars and log, and CopyJob_Ended picks how the window ends.
 * g_frmAudioCDDuplicator keeps one instance behind a guarded pointer.
 */
#include "cdtools/frmAudioCDDuplicator.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <tuple>

#include "cdtools/WriterDrives.h"
#include "components/disc/cAudioBurner.h"
#include "components/disc/cAudioCDRipper.h"
#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "core/CommonLook.h"
#include "core/Edition.h"
#include "core/PathNames.h"
#include "core/TextFiles.h"
#include "lists/ItemRow.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "platform/WayOut.h"
#include "toolframe/JobSteps.h"

namespace {

QPointer<FrmAudioCDDuplicator>& windowRef()
{
    // The guarded pointer turns null when the window is destroyed, which is what lets the accessor
    // make a new one.
    static QPointer<FrmAudioCDDuplicator> p;
    return p;
}

template <typename T>
T* named(T* widget, const char* name)
{
    // Returns the same widget, so creating and naming fit in one expression.
    widget->setObjectName(name);
    return widget;
}

QLabel* label(QWidget* page, const char* name, const QString& caption)
{
    return named(new QLabel(caption, page), name);
}

QPushButton* button(QWidget* page, const char* name, const QString& caption)
{
    return named(new QPushButton(caption, page), name);
}

} // namespace

ToolFrameDesign FrmAudioCDDuplicator::Design()
{
    ToolFrameDesign d;
    d.objectName = QStringLiteral("g_frmAudioCDDuplicator");
    d.caption = QStringLiteral("Audio CD Duplicator");
    d.iconResource = QStringLiteral("cd_music");
    d.startCaption = QStringLiteral("Duplicate");
    // Duplicate stays disabled until a source check lists an audio CD with tracks.
    d.startDisabled = true;
    d.settingsTabCaption = QStringLiteral("Duplicator Options    ");
    d.settingsTabIcon = 83;
    d.timeLeft = true;
    return d;
}

FrmAudioCDDuplicator::FrmAudioCDDuplicator(QWidget* parent) : AudioBurnerWindow(Design(), parent)
{
    QWidget* page = TabSettings;
    Label1 = label(page, "Label1", QStringLiteral("Source Audio CD:"));
    cboDevices = named(new QComboBox(page), "cboDevices");
    cboDevices->setAccessibleName(Label1->text());
    cboDevices->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cmdOpenCD = button(page, "cmdOpenCD", QStringLiteral("Open"));
    cmdCloseCD = button(page, "cmdCloseCD", QStringLiteral("Close"));
    lblCDStatus = label(page, "lblCDStatus", QStringLiteral("Ready."));
    Label2 = label(page, "Label2", QStringLiteral("Destination Audio CD:"));
    cboDrv = named(new QComboBox(page), "cboDrv");
    cboDrv->setAccessibleName(Label2->text());
    cboDrv->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Label10 = label(page, "Label10", QStringLiteral("Speeds:"));
    cboSpeed = named(new QComboBox(page), "cboSpeed");
    cboSpeed->setAccessibleName(Label10->text());
    cmdOpenDestCD = button(page, "cmdOpenDestCD", QStringLiteral("Open CD"));
    cmdClose = button(page, "cmdClose", QStringLiteral("Close CD"));
    Label9 = label(page, "Label9", QStringLiteral("Disk Size"));
    Label6 = label(page, "Label6", QStringLiteral("-"));
    lblDiskSize = label(page, "lblDiskSize", QStringLiteral("Disk Size"));
    Label4 = label(page, "Label4", QStringLiteral("Disk Capacity"));
    Label7 = label(page, "Label7", QStringLiteral("-"));
    lblDiskCapacity = label(page, "lblDiskCapacity", QStringLiteral("Disk Capacity"));
    Label5 = label(page, "Label5", QStringLiteral("Disk State"));
    Label8 = label(page, "Label8", QStringLiteral("-"));
    lblState = label(page, "lblState", QStringLiteral("State"));
    // The disc state row is hidden, yet lblState is still written by ShowWriterDisc and read by
    // SayAbortedOnWayOut.
    for (QWidget* hidden : {static_cast<QWidget*>(Label5), static_cast<QWidget*>(Label8),
                            static_cast<QWidget*>(lblState)})
        hidden->hide();
    chkOnTheFly = named(new QCheckBox(QStringLiteral("On The Fly - Duplicate without using a temp folder"), page),
                        "chkOnTheFly");
    // Hidden: SetOnTheFly does nothing and a copy always rips first.
    chkOnTheFly->hide();

    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(14, 10, 14, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(5);
    grid->addWidget(Label1, 0, 0, 1, 3);
    auto* source = new QHBoxLayout;
    source->addWidget(cboDevices, 1);
    source->addWidget(cmdOpenCD);
    source->addWidget(cmdCloseCD);
    grid->addLayout(source, 1, 0, 1, 3);
    grid->addWidget(lblCDStatus, 2, 0, 1, 3);
    grid->addWidget(Label2, 3, 0, 1, 3);
    auto* dest = new QHBoxLayout;
    dest->addWidget(cboDrv, 1);
    dest->addWidget(cmdOpenDestCD);
    dest->addWidget(cmdClose);
    grid->addLayout(dest, 4, 0, 1, 3);
    auto* speed = new QHBoxLayout;
    speed->addWidget(Label10);
    speed->addWidget(cboSpeed);
    speed->addStretch(1);
    grid->addLayout(speed, 5, 0, 1, 3);
    int row = 6;
    // Each tuple is one row of caption, dash and value, filling rows 6 to 8; column 2 takes the
    // spare width.
    for (auto [caption, dash, value] : {std::tuple{Label9, Label6, lblDiskSize}, std::tuple{Label4, Label7, lblDiskCapacity},
                                        std::tuple{Label5, Label8, lblState}}) {
        grid->addWidget(caption, row, 0);
        grid->addWidget(dash, row, 1);
        grid->addWidget(value, row, 2);
        ++row;
    }
    // The checkbox goes in row 9, and row 10 stretches so the rows above stay at the top.
    grid->addWidget(chkOnTheFly, row++, 0, 1, 3);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(2, 1);

    tmrState = named(new QTimer(this), "tmrState");
    // The source poll runs every 3000 ms while tmrState is started.
    tmrState->setInterval(3000);
    connect(tmrState, &QTimer::timeout, this, [this] { tmrState_Timer(); });

    cAudioCDRipper1 = new cAudioCDRipper(this);
    cAudioCDRipper1->setObjectName("cAudioCDRipper1");

    // Skipping index -1 keeps an emptied or reset list from starting a source check.
    connect(cboDevices, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            cboDevices_Click();
    });
    connect(cmdOpenCD, &QPushButton::clicked, this, [this] { cmdOpenCD_Click(); });
    connect(cmdCloseCD, &QPushButton::clicked, this, [this] { cmdCloseCD_Click(); });
    // The destination's "Close CD" has no action.
    SetUpWriter(cmdOpenDestCD, nullptr, QStringLiteral("Eject the CD door"), true);

    // The job rips into the duplicate temp folder under the program directory, handed the ripper
    // and the base's burner.
    m_job = new DiscCopyJob(cAudioCDRipper1, cAudioBurner1, AppPath() + QStringLiteral("/duptmp/"), this);
    // The copy's next steps wait while Abort is asked.
    m_job->postStep = [this](std::function<void()> step) { m_steps.post(std::move(step)); };
    // The job asks through the window's message box and gets true only for OK.
    m_job->askForBlankDisc = [this](const QString& writer) { return AskForBlankDisc(writer); };
    connect(m_job, &DiscCopyJob::TrackStarted, this, [this](int track) { CopyJob_TrackStarted(track); });
    connect(m_job, &DiscCopyJob::TrackProgress, this,
            [this](int track, int percent) { CopyJob_TrackProgress(track, percent); });
    connect(m_job, &DiscCopyJob::TrackDone, this, [this](int track) { CopyJob_TrackDone(track); });
    connect(m_job, &DiscCopyJob::TrackFailed, this,
            [this](int track, int code, const QString& text) { CopyJob_TrackFailed(track, code, text); });
    connect(m_job, &DiscCopyJob::RipEnded, this, [this](const QStringList& burnList) { CopyJob_RipEnded(burnList); });
    connect(m_job, &DiscCopyJob::TrackRefused, this,
            [this](const QString& file) { AddLogLine("Cannot add " + GetFileNameFromPath(file), txtLog); });
    // For the burn the total bar counts the tracks the job hands over, replacing the rows×100
    // scale of the rip.
    connect(m_job, &DiscCopyJob::BurnStarting, this, [this](int tracks) { prgTotal->setProgressMax(tracks); });
    connect(m_job, &DiscCopyJob::Ended, this, [this](const DiscCopyJob::Result& result) { CopyJob_Ended(result); });
}

FrmAudioCDDuplicator::~FrmAudioCDDuplicator() = default;

void FrmAudioCDDuplicator::LoadOwnTail()
{
    // Writers come first, then the source list, whose first item starts a check, and only then the
    // poll.
    ResetTimeFields();
    FillDriveList();
    FillDeviceList();
    tmrState->start();
}

void FrmAudioCDDuplicator::UnloadOwnSteps()
{
    // The timer stops first so no poll starts while the components are released.
    tmrState->stop();
    m_discRead.stop();
    cAudioCDRipper1->ReleaseComponent();
    ReleaseWriter();
    m_job->DiscardTracks();
}

void FrmAudioCDDuplicator::EjectTrayAtEnd()
{
    cAudioCDRipper1->EjectTray();
}

void FrmAudioCDDuplicator::AbortComponents()
{
    m_job->Abort();
}

// ---------------------------------------------------------------------------
// The drives

void FrmAudioCDDuplicator::FillDeviceList()
{
    for (int i = 0; i < cAudioCDRipper1->DeviceCount(); ++i)
        cboDevices->addItem(cAudioCDRipper1->DeviceName(i));
    if (cboDevices->count() > 0) {
        // Going through -1 forces the change to index 0 to emit, so the first device is always
        // checked on load.
        cboDevices->setCurrentIndex(-1);
        cboDevices->setCurrentIndex(0);
    }
}

void FrmAudioCDDuplicator::cboDevices_Click()
{
    CheckSource(false);
}

void FrmAudioCDDuplicator::PollSource()
{
    CheckSource(true);
}

void FrmAudioCDDuplicator::CheckSource(bool poll)
{
    // The drive is the first two characters of the device name, such as "D:"; it is used in the
    // messages and in the track paths.
    const QString drive = cboDevices->currentText().left(2);
    // Each check takes a new number; one that returns after a newer check has started finds a
    // mismatch and shows nothing.
    const quint64 request = ++m_discReads;
    m_discRead.stop(); // a check still waiting for its disc gives way to this one
    m_pollRead = poll;
    // A user's choice shows the reading at once and disables Duplicate; a poll leaves the display
    // as it is.
    if (!poll) {
        cGrid1->ClearRows();
        // Nothing is duplicated from a disc not yet read.
        cmdConvert->setEnabled(false);
        SetForeColor(lblCDStatus, 0);
        lblCDStatus->setText(QStringLiteral("Reading the disc in ") + drive + QStringLiteral("..."));
        lblFilesToConvert->setText(lblCDStatus->text());
    }
    QPointer<FrmAudioCDDuplicator> self(this);
    // look.task fills look.result; the result is read only when run reports the read finished.
    const auto look = cAudioCDRipper1->LookAtDevice(cboDevices->currentIndex());
    // The count can exceed one because run lets the window go on, and another check can start and
    // wait meanwhile.
    ++m_discReadsUnderWay;
    // Until this window shows, the window opening it takes no clicks or keys.
    const bool read = m_discRead.run(look.task, drivework::AnswerBoundMs(), isVisible());
    if (!self)
        return;
    --m_discReadsUnderWay;
    // Past a newer check, the window's close or the way out, nothing is shown.
    if (request != m_discReads || (!read && (Unloaded() || platform::onWayOut())))
        return;
    m_pollRead = false;
    // An unanswered read leaves an empty reading, so no earlier disc's tracks can be listed.
    m_reading = read ? *look.result : cAudioCDRipper::DiscReading{};

    cGrid1->ClearRows();
    QString failure;
    // The ripper takes this reading before the failure chain, in every case.
    const bool selected = cAudioCDRipper1->UseReading(m_reading);
    // The first failing test names the failure: no answer, not selectable, not audio, then no
    // tracks.
    if (!read)
        failure = "'" + drive + "\\' does not answer.";
    else if (!selected)
        failure = "Cannot select '" + drive + "\\' as an Audio CD.";
    else if (!cAudioCDRipper1->IsAudioCD()) {
        // A refused image says why; an empty drive or a data disc is simply no audio CD.
        failure = cAudioCDRipper1->DiscRefusal();
        if (failure.isEmpty())
            failure = "'" + drive + "\\' is not an Audio CD.";
    } else if (cAudioCDRipper1->TrackCount() < 1)
        failure = "'" + drive + "\\' has no CDA tracks.";
    // A failure disables Duplicate; a success shows the track count, enables Duplicate and lists
    // the tracks.
    if (!failure.isEmpty()) {
        cmdConvert->setEnabled(false);
        SetForeColor(lblCDStatus, 255);
        lblCDStatus->setText(failure);
    } else {
        SetForeColor(lblCDStatus, 0);
        lblCDStatus->setText("OK: " + QString::number(cAudioCDRipper1->TrackCount()) + " CDA tracks");
        cmdConvert->setEnabled(true);
        ListCDTracks(drive);
    }
    // lblFilesToConvert mirrors the final status.
    lblFilesToConvert->setText(lblCDStatus->text());
    SetOnTheFly();
}

void FrmAudioCDDuplicator::ListCDTracks(const QString& drive)
{
    cGrid1->ClearRows();
    // The reading is applied again, so the list always matches what the last check read.
    if (cAudioCDRipper1->UseReading(m_reading)) {
        if (cAudioCDRipper1->IsAudioCD()) {
            const int count = cAudioCDRipper1->TrackCount();
            for (int n = 1; n <= count; ++n) {
                // Rows are 1-based and padded to two digits: track 3 is "Track03.cda", with file
                // "D:/Track03.cda".
                const QString name = QStringLiteral("Track%1.cda").arg(n, 2, 10, QLatin1Char('0'));
                cGrid1->SetCell(n, cGrid1->ColumnIndex(COL_ITEM_NAME), name);
                cGrid1->SetCell(n, cGrid1->ColumnIndex(COL_FILE), drive + "/" + name);
                // Whole tracks with their lengths, which the time-left estimate reads.
                cGrid1->SetCell(n, cGrid1->ColumnIndex(COL_TIME), TimeCellText(cAudioCDRipper1->TrackLength(n)));
                cGrid1->SetCell(n, cGrid1->ColumnIndex(COL_RANGE_ALL), QStringLiteral("1"));
            }
        } else {
            cGrid1->ClearRows();
            lblCDStatus->setText(QStringLiteral("Insert an Audio CD to the CD drive."));
        }
    }
    // An empty grid asks for an audio CD; otherwise row 1 is selected.
    if (cGrid1->RowCount() == 0)
        lblCDStatus->setText(QStringLiteral("Insert an Audio CD to the CD drive."));
    else
        cGrid1->setSelectedRow(1);
}

void FrmAudioCDDuplicator::tmrState_Timer()
{
    // The list is the job's working list: it is left alone while a job runs.
    if (!JobRunning() && !ReadingDisc())
        PollSource();
}

void FrmAudioCDDuplicator::cmdOpenCD_Click()
{
    cAudioCDRipper1->EjectTray();
}

void FrmAudioCDDuplicator::cmdCloseCD_Click()
{
    cAudioCDRipper1->CloseTray();
}

// ---------------------------------------------------------------------------
// The job

void FrmAudioCDDuplicator::EnableJobControls(bool bEnable)
{
    // The controls that could change the source, the writer or the job; they are restored by
    // EnableJobControls(true).
    for (QWidget* w : {static_cast<QWidget*>(cmdExit), static_cast<QWidget*>(cmdConvert),
                       static_cast<QWidget*>(cboDevices), static_cast<QWidget*>(cmdOpenCD),
                       static_cast<QWidget*>(cmdCloseCD), static_cast<QWidget*>(cboDrv),
                       static_cast<QWidget*>(cboSpeed), static_cast<QWidget*>(cmdOpenDestCD),
                       static_cast<QWidget*>(cmdClose)})
        w->setEnabled(bEnable);
}

long FrmAudioCDDuplicator::SetDestination()
{
    AddLogLine(QStringLiteral("Destination format: PCM WAV 44100 16 Stereo."), txtLog);
    return 0;
}

void FrmAudioCDDuplicator::cmdConvert_Click()
{
    // A running job or a user's check under way ignores the click; only a poll's read is
    // preempted.
    if (JobRunning() || (ReadingDisc() && !m_pollRead))
        return;
    if (ReadingDisc()) {
        // The poll's read gives way: the disc listed is the one copied.
        ++m_discReads;
        // The counter has already moved past the poll's request, so the stopped check returns at
        // its request test and leaves the grid alone.
        m_discRead.stop();
        m_pollRead = false;
    }
    const long rows = cGrid1->RowCount();
    StartLogSection(txtLog);
    AddLogLine("Preparing to copy: " + QString::number(rows) + " tracks.", txtLog);
    SetDestination();
    ResetJobState();
    ShowLogTab();
    // No launch hands this window its total: the disc's tracks are the job.
    g_ltmrItemSecsTotal = 0;
    // Rows run from 1 to the grid's count, summing each track's seconds.
    for (long row = 1; row <= rows; ++row)
        g_ltmrItemSecsTotal += RowSeconds(row);
    tmrState->stop();
    // Each track spans 100 units: 12 tracks make a maximum of 1200.
    prgTotal->setProgressMax(rows * 100);
    EnableJobControls(false);
    if (Timer1)
        Timer1->start();
    DiscCopyJob::Request request;
    // The job gets the device index and the grid's row count, not the rows' paths.
    request.device = cboDevices->currentIndex();
    request.tracks = int(rows);
    request.writer = WriterLetter(cboDrv);
    request.speed = ChosenSpeed(cboSpeed);
    m_job->Start(request);
}

void FrmAudioCDDuplicator::CopyJob_TrackStarted(int track)
{
    m_lCurrentRow = track;
    // The wait cursor stays until the track reports progress of at least 1, finishes or fails.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cGrid1->setSelectedRow(track);
    m_ltmrItemSecs = RowSeconds(track);
    m_ltmrItemSecsDone = 0;
    lblCurrentTrack->setText(GetFileNameFromPath(GridCell(cGrid1, track, COL_FILE)));
    lblFilesToConvert->setText("Files: " + QString::number(track) + "/" + QString::number(cGrid1->RowCount()));
    AddLogLine("Start to rip: " + lblCurrentTrack->text() + "...", txtLog);
}

void FrmAudioCDDuplicator::CopyJob_TrackProgress(int track, int percent)
{
    // A progress of 0 changes nothing, and the wait cursor stays.
    if (percent < 1)
        return;
    QApplication::restoreOverrideCursor();
    prgCurrnet->setProgressValue(percent);
    // Track 3 at 40% gives 240; against 1200 the title shows 20% for the whole copy.
    prgTotal->setProgressValue((track - 1) * 100 + percent);
    const double whole = double(prgTotal->ProgressValue()) / double(prgTotal->ProgressMax()) * 100.0;
    setWindowTitle("Converting... [ " + QString::number(prgCurrnet->ProgressValue()) + "% / " +
                   QString::number(whole, 'g', 15) + "% ]");
    // Feeds the time-left estimate with the current row's percentage.
    NoteRowProgress(percent);
}

void FrmAudioCDDuplicator::CopyJob_TrackDone(int track)
{
    QApplication::restoreOverrideCursor();
    LogStep(QStringLiteral("Done."));
    NoteRowDone();
    // The current row moves on to the next track whether it was done or failed.
    m_lCurrentRow = track + 1;
}

void FrmAudioCDDuplicator::CopyJob_TrackFailed(int track, int code, const QString& text)
{
    QApplication::restoreOverrideCursor();
    m_bJobError = true;
    const QString message = "Error: " + text + "(" + QString::number(code) + ")";
    LogStep(message);
    setWindowTitle(message);
    m_lCurrentRow = track + 1;
}

void FrmAudioCDDuplicator::CopyJob_RipEnded(const QStringList& burnList)
{
    const long rows = cGrid1->RowCount();
    lblCurrentTrack->setText(QStringLiteral("Done."));
    setWindowTitle(QStringLiteral("Done."));
    // The rip side is complete: both bars are full before the grid switches to the burn list.
    prgTotal->setProgressValue(rows * 100);
    prgCurrnet->setProgressValue(100);
    if (Timer1)
        Timer1->stop();
    // The grid shows what goes to the burn.
    cGrid1->ClearRows();
    int row = 0;
    // Each ripped file becomes a row from 1 up, with its name and full path.
    for (const QString& path : burnList) {
        ++row;
        cGrid1->SetCell(row, cGrid1->ColumnIndex(COL_ITEM_NAME), GetFileNameFromPath(path));
        cGrid1->SetCell(row, cGrid1->ColumnIndex(COL_FILE), path);
    }
}

bool FrmAudioCDDuplicator::AskForBlankDisc(const QString& writer)
{
    return MsgBox("Insert an empty media to drive " + writer +
                      " then click on 'OK'.\r\n\r\nClick on cancel in order to cancel the burn proccess.",
                  vbOKCancel | vbInformation, QString(), this) == vbOK;
}

void FrmAudioCDDuplicator::CopyJob_Ended(const DiscCopyJob::Result& result)
{
    // Done ends through FinishCopy. Aborted depends on atBurn: during the rip only the abort is
    // shown, during the burn the window ends through EndJob. SourceLost, NothingToBurn and
    // BurnFailed end through EndJob with their own text.
    switch (result.outcome) {
    case DiscCopyJob::Result::Done:
        FinishCopy();
        return;
    case DiscCopyJob::Result::Aborted: {
        if (!result.atBurn) {
            ShowRipAborted();
            return;
        }
        AddLogLine(QStringLiteral("Aborted."), txtLog);
        QPointer<FrmAudioCDDuplicator> self(this);
        EndJob(QStringLiteral("Aborted."));
        // EndJob rechecks the source and waits for its disc, so the window may be gone afterwards.
        if (!self)
            return;
        SayAbortedOnWayOut();
        if (m_job->LastResult().tracksKept)
            SayOnWayOut("The ripped tracks are kept in " + m_job->TempFolder());
        return;
    }
    case DiscCopyJob::Result::SourceLost:
        // The rip's error is in the log and the caption already.
        EndJob("Error: " + result.text + "(" + QString::number(result.code) + ")");
        return;
    case DiscCopyJob::Result::NothingToBurn: {
        const QString text = QStringLiteral("Nothing to burn.");
        // The controls come back before the message, and EndJob runs only if the window outlived
        // it.
        EnableJobControls(true);
        AddLogLine(text, txtLog);
        QPointer<FrmAudioCDDuplicator> self(this);
        MsgBox(text, vbInformation | vbOKOnly, QString(), this);
        if (self)
            EndJob(text);
        return;
    }
    case DiscCopyJob::Result::BurnFailed:
        // The burner's error is in the log already; a burn that gave none ends on what it showed last.
        EndJob(result.code != 0 || !result.text.isEmpty() ? BurnErrorLine(result.code, result.text)
                                                          : lblCurrentTrack->text());
        return;
    }
}

void FrmAudioCDDuplicator::ShowRipAborted()
{
    // Restores the cursor the started track may still hold.
    QApplication::restoreOverrideCursor();
    EnableJobControls(true);
    ClearProgress();
    LogStep(QStringLiteral("Aborted."));
    setWindowTitle(QStringLiteral("Aborted."));
    SayOnWayOut(QStringLiteral("Aborted."));
}

void FrmAudioCDDuplicator::EndJob(const QString& text)
{
    if (m_job->LastResult().tracksKept)
        AddLogLine("The ripped tracks are kept in " + m_job->TempFolder(), txtLog);
    lblCurrentTrack->setText(text);
    ShowJobBalloon(text);
    // Only an abort empties the bars; other ends leave them where they stopped.
    if (text == QLatin1String("Aborted."))
        ClearProgress();
    EnableJobControls(true);
    // The poll resumes, and a full check as by a user's choice clears the burn list and lists the
    // source again.
    tmrState->start();
    cboDevices_Click();
}

void FrmAudioCDDuplicator::FinishCopy()
{
    QPointer<FrmAudioCDDuplicator> self(this);
    ShowJobBalloon(QStringLiteral("Done."));
    EnableJobControls(true);
    // The end actions come once the copy has ended (a power-off meets no
    // running job) and before the closing message, which would hold an
    // unattended power-off back.
    DoEndEvents();
    // The end actions and the message can each close or destroy the window, so both are checked
    // before going on.
    if (!self || Unloaded())
        return;
    MsgBox(QStringLiteral("Done.") + QString(19, QLatin1Char(' ')), vbInformation | vbOKOnly, QString(), this);
    if (!self || Unloaded())
        return;
    // A finished copy closes the window.
    close();
}

void FrmAudioCDDuplicator::cAudioBurner1_TrackProgress(int percent, int track)
{
    AudioBurnerWindow::cAudioBurner1_TrackProgress(percent, track);
    // The poll stays stopped while the burner reports.
    tmrState->stop();
    lblFilesToConvert->setText("Files: " + QString::number(track) + "/" + QString::number(cGrid1->RowCount()));
}

void FrmAudioCDDuplicator::cAudioBurner1_ClosingSession()
{
    LogStep(QStringLiteral("Closing session, please wait..."));
    // Both bars are filled while the session closes.
    prgCurrnet->setProgressValue(prgCurrnet->ProgressMax());
    prgTotal->setProgressValue(prgTotal->ProgressMax());
}

void FrmAudioCDDuplicator::cAudioBurner1_BurnFinished()
{
    AudioBurnerWindow::cAudioBurner1_BurnFinished();
    LogStep(QStringLiteral("Finished."));
}

FrmAudioCDDuplicator* g_frmAudioCDDuplicator()
{
    // A new window is made when there is none or the old one was unloaded, and Form_Load runs on
    // the new one.
    if (!windowRef() || windowRef()->Unloaded()) {
        windowRef() = new FrmAudioCDDuplicator(nullptr);
        windowRef()->Form_Load();
    }
    return windowRef();
}

bool g_frmAudioCDDuplicatorLoaded()
{
    return windowRef() && !windowRef()->Unloaded();
}
