/*
 * Builds the settings page of the audio CD burning window on top of AudioBurnerWindow and runs a
 * burn in steps. cmdConvert_Click resets the job and posts AddNextTrack. AddNextTrack adds one
 * grid row to the burner per posted step, then hands over to BurnDisk, which burns the added
 * tracks and reacts to an aborted, empty or finished result. Loading reads the eject choice from
 * the settings store; unloading releases the writer and writes the choice back only when the user
 * changed it. One window at a time is kept in a static QPointer, which g_frmCDBurner refills once
 * the window is gone or unloaded.
 */
#include "cdtools/frmCDBurner.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "cdtools/WriterDrives.h"
#include "components/disc/cAudioBurner.h"
#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "core/Edition.h"
#include "core/PathNames.h"
#include "core/TextFiles.h"
#include "lists/ItemRow.h"
#include "platform/MessageBox.h"
#include "platform/UserSettings.h"
#include "settings/SettingsWidgets.h"
#include "toolframe/JobSteps.h"

namespace {

// A function-local static, so it is ready on first use; the QPointer turns null once the window
// object is destroyed.
QPointer<FrmCDBurner>& windowRef()
{
    static QPointer<FrmCDBurner> p;
    return p;
}

// Sets the object name and returns the same pointer, so a widget can be created, named and stored
// in one expression.
template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(name);
    return widget;
}

} // namespace

// The captions, icon and start-button text the base frame is built with; the constructor passes
// this to AudioBurnerWindow.
ToolFrameDesign FrmCDBurner::Design()
{
    ToolFrameDesign d;
    d.objectName = QStringLiteral("g_frmCDBurner");
    d.caption = QStringLiteral("Audio CD Burner");
    d.iconResource = QStringLiteral("cd_music");
    d.startCaption = QStringLiteral("Burn");
    d.settingsTabCaption = QStringLiteral("Burner Options   ");
    d.settingsTabIcon = 73;
    return d;
}

FrmCDBurner::FrmCDBurner(QWidget* parent) : AudioBurnerWindow(Design(), parent)
{
    // Every widget below is parented to the base's settings page and laid out on it.
    QWidget* page = TabSettings;
    lblDrive = named(new QLabel(QStringLiteral("CD Drive:"), page), "lblDrive");
    cboDrv = named(new QComboBox(page), "cboDrv");
    cboDrv->setAccessibleName(QStringLiteral("CD Drive:"));
    cboDrv->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    lblSpeed = named(new QLabel(QStringLiteral("Speed:"), page), "lblSpeed");
    cboSpeed = named(new QComboBox(page), "cboSpeed");
    cboSpeed->setAccessibleName(QStringLiteral("Speed:"));
    cmdOpenCD = named(new QPushButton(QStringLiteral("Open CD"), page), "cmdOpenCD");
    cmdClose = named(new QPushButton(QStringLiteral("Close CD"), page), "cmdClose");
    cmdIsReady = named(new QPushButton(QStringLiteral("Is Ready?"), page), "cmdIsReady");
    cmdDiskSize = named(new QPushButton(QStringLiteral("Disk SIze"), page), "cmdDiskSize");
    cmdDiskCapacity = named(new QPushButton(QStringLiteral("Disk Capacity"), page), "cmdDiskCapacity");
    lblState = named(new QLabel(QStringLiteral("State"), page), "lblState");
    lblDiskSize = named(new QLabel(QStringLiteral("Disk Size"), page), "lblDiskSize");
    lblDiskCapacity = named(new QLabel(QStringLiteral("Disk Capacity"), page), "lblDiskCapacity");
    lblDataSize = named(new QLabel(page), "lblDataSize");
    prgSize = named(new cProgressBar(page), "prgSize");
    prgSize->setAccessibleName(QStringLiteral("Data Size"));
    // The browse link carries the object name lblOpenDestinationDestinationFolder, and the next
    // line points that inherited member at the same widget, so code using either name reaches this
    // one link.
    lblBrowseDrive = named(new LinkLabel(QStringLiteral("Browse with explorer"), page), "lblOpenDestinationDestinationFolder");
    lblOpenDestinationDestinationFolder = lblBrowseDrive;

    // Captions go in column 0 and controls in column 1; column 1 takes the spare width, and the
    // empty row 8 takes the spare height so the rows stay at the top.
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(14, 10, 14, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(5);
    grid->addWidget(lblDrive, 0, 0);
    auto* drive = new QHBoxLayout;
    drive->addWidget(cboDrv, 1);
    drive->addWidget(cmdOpenCD);
    drive->addWidget(cmdClose);
    grid->addLayout(drive, 0, 1);
    grid->addWidget(lblSpeed, 1, 0);
    grid->addWidget(cboSpeed, 1, 1, Qt::AlignLeft);
    grid->addWidget(cmdIsReady, 2, 0);
    grid->addWidget(lblState, 2, 1);
    grid->addWidget(cmdDiskSize, 3, 0);
    grid->addWidget(lblDiskSize, 3, 1);
    grid->addWidget(cmdDiskCapacity, 4, 0);
    grid->addWidget(lblDiskCapacity, 4, 1);
    // The data-size text and its progress bar span both columns.
    grid->addWidget(lblDataSize, 5, 0, 1, 2);
    grid->addWidget(prgSize, 6, 0, 1, 2);
    grid->addWidget(lblBrowseDrive, 7, 1, Qt::AlignLeft);
    grid->setRowStretch(8, 1);
    grid->setColumnStretch(1, 1);

    connect(lblBrowseDrive, &LinkLabel::clicked, this, [this] { lblOpenDestinationDestinationFolder_Click(); });
    // Called last, once cmdOpenCD and cmdClose exist.
    SetUpWriter(cmdOpenCD, cmdClose, QStringLiteral("Open the CD drive"), false);
}

FrmCDBurner::~FrmCDBurner() = default;

// Fills the drive list first, then reads the eject choice; only a stored "1", after trimming,
// ticks the box, so a missing entry (default "0") or any other text leaves it clear.
void FrmCDBurner::LoadOwnTail()
{
    FillDriveList();
    const QString stored = GetSetting(g_sAppName, QStringLiteral("General"), QStringLiteral("chkOpenCDdrive"),
                                      QStringLiteral("0"));
    chkOpenCDdrive->setChecked(stored.trimmed() == QLatin1String("1"));
    // Remembered so UnloadOwnSteps writes the setting only when the user changed it.
    m_openCDdriveAtLoad = chkOpenCDdrive->isChecked();
}

void FrmCDBurner::UnloadOwnSteps()
{
    // The writer is let go before the setting is written.
    ReleaseWriter();
    // What the user changed; a choice left alone keeps what the store holds
    // (nothing, at first: read as clear).
    if (chkOpenCDdrive->isChecked() != m_openCDdriveAtLoad)
        SaveSetting(g_sAppName, QStringLiteral("General"), QStringLiteral("chkOpenCDdrive"),
                    QString::number(chkOpenCDdrive->isChecked() ? 1 : 0));
}

// While burning, Burn, the drive and speed boxes and the open and close buttons are off; false
// turns all five back on.
void FrmCDBurner::SetBurning(bool burning)
{
    for (QWidget* w : {static_cast<QWidget*>(cmdConvert), static_cast<QWidget*>(cboDrv),
                       static_cast<QWidget*>(cboSpeed), static_cast<QWidget*>(cmdOpenCD),
                       static_cast<QWidget*>(cmdClose)})
        w->setEnabled(!burning);
}

// A click while a job runs does nothing.
void FrmCDBurner::cmdConvert_Click()
{
    if (JobRunning())
        return;
    StartLogSection(txtLog);
    AddLogLine("Preparing to burn: " + QString::number(cGrid1->RowCount()) + " tracks.", txtLog);
    ResetJobState();
    m_lLastTrack = 0;
    m_bAbortRequested = false;
    ShowLogTab();
    AddLogLine(QStringLiteral("List the files to burn..."), txtLog);
    // No second burn and no other drive while the list is being added.
    SetBurning(true);
    // Drops tracks left from an earlier list, so the burn holds only the rows added now.
    cAudioBurner1->ResetBurner();
    // Grid rows are 1-based, so adding starts at row 1.
    m_lNextRow = 1;
    m_steps.post([this] { AddNextTrack(); });
}

void FrmCDBurner::AddNextTrack()
{
    // Ends the adding on an abort or past the last row. With 3 rows, rows 1, 2 and 3 are added in
    // three posted steps, and the fourth step, at row 4, calls BurnDisk; an empty grid goes
    // straight to BurnDisk.
    if (m_bAbortRequested || m_lNextRow > cGrid1->RowCount()) {
        BurnDisk();
        return;
    }
    // If the window is destroyed while AddGridTrack runs, self turns null and the method returns
    // without touching members.
    QPointer<FrmCDBurner> self(this);
    AddGridTrack(m_lNextRow);
    if (!self)
        return;
    ++m_lNextRow;
    m_steps.post([this] { AddNextTrack(); });
}

void FrmCDBurner::BurnDisk()
{
    // On abort the tracks added so far are dropped and the controls come back.
    if (m_bAbortRequested) {
        cAudioBurner1->ResetBurner();
        LogStep(QStringLiteral("Aborted."));
        ClearProgress();
        SetBurning(false);
        SayAbortedOnWayOut();
        return;
    }
    // No track was added, for example an empty grid: the user is told and no burn starts.
    if (cAudioBurner1->TrackCount() < 1) {
        SetBurning(false);
        LogStep(QStringLiteral("Nothing to burn."));
        MsgBox(QStringLiteral("Nothing to burn."), vbInformation | vbOKOnly, QString(), this);
        return;
    }
    SetBurning(true);
    const std::optional<long> burnt = BurnAddedTracks(true);
    // An empty optional ends the method here.
    if (!burnt)
        return;
    const long result = *burnt;
    if (result == cAudioBurner::ResultAborted) {
        LogStep(QStringLiteral("Aborted."));
        ClearProgress();
    }
    SetBurning(false);
    // The disc has changed: show what the drive holds now.
    cboDrv_Click();
    if (result == cAudioBurner::ResultAborted)
        SayAbortedOnWayOut();
    // Any result other than done or aborted ends here, without "Done." and without the end
    // actions.
    if (result != cAudioBurner::ResultDone)
        return;
    AddLogLine(QStringLiteral("Done."), txtLog);
    // Only now has the job ended: a power-off chosen for its end must not
    // meet a job that still runs.
    FinishJobDone();
}

QString FrmCDBurner::EndFolderToOpen() const
{
    // The folder of the writer chosen in cboDrv, as the burner component gives it.
    return cAudioBurner1->DriveFolder(WriterLetter(cboDrv));
}

void FrmCDBurner::EjectTrayAtEnd()
{
    EjectWriterTray();
}

void FrmCDBurner::lblOpenDestinationDestinationFolder_Click()
{
    const QString folder = EndFolderToOpen();
    // An empty folder opens nothing.
    if (!folder.isEmpty())
        ShellOpen(this, folder);
}

void FrmCDBurner::cAudioBurner1_TrackProgress(int percent, int track)
{
    AudioBurnerWindow::cAudioBurner1_TrackProgress(percent, track);
    // The label changes only when the reported track number changes. The first report for track 1,
    // with m_lLastTrack at 0, shows "Files: 1/N" and stores 1; a later change to track 2 shows
    // "Files: 2/N".
    if (track != m_lLastTrack) {
        lblFilesToConvert->setText("Files: " + QString::number(m_lLastTrack + 1) + "/" +
                                   QString::number(cGrid1->RowCount()));
        m_lLastTrack = track;
    }
}

void FrmCDBurner::cAudioBurner1_ClosingSession()
{
    LogStep(QStringLiteral("Closing session..."));
}

void FrmCDBurner::cAudioBurner1_BurnFinished()
{
    // Logged before the base's own finish handling runs.
    AddLogLine(QStringLiteral("Finished."), txtLog);
    AudioBurnerWindow::cAudioBurner1_BurnFinished();
}

FrmCDBurner* g_frmCDBurner()
{
    // A new top-level window is made when there is none or the last one unloaded, and its
    // Form_Load runs once, right after construction.
    if (!windowRef() || windowRef()->Unloaded()) {
        windowRef() = new FrmCDBurner(nullptr);
        windowRef()->Form_Load();
    }
    return windowRef();
}

bool g_frmCDBurnerLoaded()
{
    // Reports the state only; unlike g_frmCDBurner it never creates the window.
    return windowRef() && !windowRef()->Unloaded();
}
