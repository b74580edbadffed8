/*
 * Prepares the grid's files in a temporary folder under the program path and burns them as a data
 * disc. Each row is either converted with cAudioConverter1 or, with "Do not convert" ticked,
 * copied as it is by CopyRows. One of two engines picked in cmbEngine then burns:
 * cAudioDataBurner1, which addresses drives by letter, or cBurner1, which addresses them by list
 * index. cmdConvert_Click checks that the disc is ready and empty; ConvertTracks prepares the
 * files, checks that they fit the disc and asks before handing over to the engine. The engine's
 * events then report progress and end in FinishBurn or in an error handler. The flags m_bChecking,
 * m_bBurning and m_bEnding mark the phase under way, so Abort and the erasing of temporary files
 * act on the right one.
 */
#include "cdtools/frmDataBurner3.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audiotools/ConverterEvents.h"
#include "audiotools/ConverterJob.h"
#include "audiotools/JobSteps.h"
#include "components/audio/AudioJobErrors.h"
#include "components/disc/DataBurnWorker.h"
#include "components/disc/DataDiscBurn.h"
#include "components/audio/cAudioConverter.h"
#include "components/disc/cAudioDataBurner.h"
#include "components/disc/cBurner.h"
#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "core/Edition.h"
#include "core/FileCopy.h"
#include "core/PathNames.h"
#include "core/TextFiles.h"
#include "lists/AnswerBound.h"
#include "lists/ItemRow.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "platform/UserSettings.h"
#include "platform/WayOut.h"
#include "settings/SettingsWidgets.h"
#include "toolframe/NameMacros.h"

namespace {

// A function-local static QPointer; it turns null once the window object is destroyed, and
// g_frmDataBurner3 then makes a new one.
QPointer<FrmDataBurner3>& windowRef()
{
    static QPointer<FrmDataBurner3> p;
    return p;
}

// A string of n spaces, appended to the texts of some message boxes.
QString blanks(int n) { return QString(n, QLatin1Char(' ')); }

// Sets the object name and returns the same pointer, so creating, naming and storing fit one
// expression.
template <class T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(name);
    return widget;
}

QLabel* caption(QWidget* parent, const char* name, const QString& text)
{
    return named(new QLabel(text, parent), name);
}

// A link whose accessible name is its text; the Maximum horizontal policy keeps it from taking
// more width than its text needs.
LinkLabel* link(QWidget* parent, const char* name, const QString& text, const QString& tip)
{
    auto* l = named(new LinkLabel(text, parent), name);
    l->setToolTip(tip);
    l->setAccessibleName(text);
    l->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    return l;
}

// The texts of cmbEngine: index 0 is the first engine and index 1 the second, and that index is
// what the setting stores.
const QString kEngine0 = QStringLiteral("IMAPI V1 - CDs only.");
const QString kEngine1 = QStringLiteral("IMAPI V2 - CDs / DVDs");

} // namespace

ToolFrameDesign FrmDataBurner3::Design()
{
    ToolFrameDesign d;
    d.objectName = QStringLiteral("g_frmDataBurner3");
    d.caption = QStringLiteral("Audio Data Burner");
    d.iconResource = QStringLiteral("cd_music");
    d.startCaption = QStringLiteral("Burn");
    d.settingsTabCaption = QStringLiteral("Options        ");
    d.settingsTabIcon = 72;
    d.openDestFolderCaption = QStringLiteral("Open destination folder");
    d.noticeAppCaption = QStringLiteral("Execute external program ");
    d.targetFormat = true;
    d.formatDefaultLink = false;
    d.fileNameTemplate = true;
    d.templateAlwaysFirst = true;
    d.parametersLink = true;
    d.timeLeft = true;
    return d;
}

FrmDataBurner3::FrmDataBurner3(QWidget* parent) : ToolWindow(Design(), parent)
{
    QWidget* page = TabSettings;
    lblEngine = caption(page, "lblEngine", QStringLiteral("Burning Engine:"));
    cmbEngine = named(new QComboBox(page), "cmbEngine");
    cmbEngine->addItems({kEngine0, kEngine1});
    // No engine is selected until LoadStepBeforeTabs picks one from the store; cmbEngine_Click
    // ignores index -1.
    cmbEngine->setCurrentIndex(-1);
    lblDrv = caption(page, "lblDrv", QStringLiteral("Destination CD:"));
    cboDrv = named(new QComboBox(page), "cboDrv");
    lblCDStatus = caption(page, "lblCDStatus", QStringLiteral("Ready."));
    lblRefreshCDInfo = link(page, "lblRefreshCDInfo", QStringLiteral("Refresh"), QStringLiteral("Refresh CD Information"));
    lblOpenCDDoor = link(page, "lblOpenCDDoor", QStringLiteral("Open"), QStringLiteral("Open CD"));
    lblCloseCDDoor = link(page, "lblCloseCDDoor", QStringLiteral("Close"), QStringLiteral("Close CD"));
    lblSpeed = caption(page, "lblSpeed", QStringLiteral("Speeds:"));
    cboSpeed = named(new QComboBox(page), "cboSpeed");
    lblCDName = caption(page, "lblCDName", QStringLiteral("CD Name:"));
    txtCDName = named(new QLineEdit(page), "txtCDName");
    lblPublisherID = caption(page, "lblPublisherID", QStringLiteral("Publisher ID:"));
    PublisherID = named(new QLineEdit(QStringLiteral("Publisher"), page), "PublisherID");
    lblFileSys = caption(page, "lblFileSys", QStringLiteral("File Sytem:"));
    chkISO = named(new QCheckBox(QStringLiteral("ISO"), page), "chkISO");
    chkJOLIET = named(new QCheckBox(QStringLiteral("JOLIET"), page), "chkJOLIET");
    chkUDF = named(new QCheckBox(QStringLiteral("UDF"), page), "chkUDF");
    chkISO->setChecked(true);
    chkJOLIET->setChecked(true);
    chkDoNotConvertSource = named(
        new QCheckBox(QStringLiteral("Do not convert the source files - Burn the files with the same format as they are."),
                      page),
        "chkDoNotConvertSource");
    // The inherited Label5 is reused as the format caption; clearing Label5 afterwards leaves
    // lblCDFormat the only member pointing at it.
    lblCDFormat = Label5;
    lblCDFormat->setObjectName(QStringLiteral("lblCDFormat"));
    lblCDFormat->setText(QStringLiteral("CD / DVD Format:"));
    Label5 = nullptr;

    // The boxes are named by the labels beside them.
    cmbEngine->setAccessibleName(lblEngine->text());
    cboDrv->setAccessibleName(lblDrv->text());
    cboSpeed->setAccessibleName(lblSpeed->text());
    txtCDName->setAccessibleName(lblCDName->text());
    PublisherID->setAccessibleName(lblPublisherID->text());
    cboTargetFormat->setAccessibleName(lblCDFormat->text());
    cboFileName->setAccessibleName(Label21->text());

    // Captions go in column 0 and controls in column 1, one row each; the copy-as-is box spans
    // both columns, and the empty row after the last one takes the spare height.
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(14, 8, 14, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    int row = 0;
    grid->addWidget(lblEngine, row, 0);
    grid->addWidget(cmbEngine, row++, 1);
    grid->addWidget(lblDrv, row, 0);
    auto* drive = new QHBoxLayout;
    drive->addWidget(cboDrv, 1);
    drive->addWidget(lblCDStatus);
    drive->addWidget(lblRefreshCDInfo);
    drive->addWidget(lblOpenCDDoor);
    drive->addWidget(lblCloseCDDoor);
    grid->addLayout(drive, row++, 1);
    grid->addWidget(lblSpeed, row, 0);
    auto* speed = new QHBoxLayout;
    speed->addWidget(cboSpeed, 1);
    speed->addWidget(lblFileSys);
    speed->addWidget(chkISO);
    speed->addWidget(chkJOLIET);
    speed->addWidget(chkUDF);
    grid->addLayout(speed, row++, 1);
    grid->addWidget(lblCDName, row, 0);
    auto* name = new QHBoxLayout;
    name->addWidget(txtCDName, 1);
    name->addWidget(lblPublisherID);
    name->addWidget(PublisherID, 1);
    grid->addLayout(name, row++, 1);
    grid->addWidget(chkDoNotConvertSource, row++, 0, 1, 2);
    grid->addWidget(lblCDFormat, row, 0);
    auto* format = new QHBoxLayout;
    format->addWidget(cboTargetFormat, 1);
    format->addWidget(cmdEditTargetFormat);
    grid->addLayout(format, row++, 1);
    grid->addWidget(Label21, row, 0);
    auto* names = new QHBoxLayout;
    names->addWidget(cboFileName, 1);
    names->addSpacing(10);
    names->addWidget(lblParameters);
    grid->addLayout(names, row++, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);

    AddOpenCDdriveBox(QStringLiteral("Eject the CD door"), true);
    chkEraseTempfiles = named(new QCheckBox(QStringLiteral("Erase Temp files"), TabEvents), "chkEraseTempfiles");
    chkEraseTempfiles->setChecked(true);
    QFont bold = chkEraseTempfiles->font();
    bold.setBold(true);
    chkEraseTempfiles->setFont(bold);
    // Both additions land on the events page only when its layout is a box layout, at positions 2
    // and 3.
    if (auto* boxes = qobject_cast<QBoxLayout*>(TabEvents->layout()))
        boxes->insertWidget(2, chkEraseTempfiles);
    lblErasetempfilesnow = link(TabEvents, "lblErasetempfilesnow", QStringLiteral("Erase temp files now."),
                                QStringLiteral("Erase temp files now."));
    if (auto* boxes = qobject_cast<QBoxLayout*>(TabEvents->layout()))
        boxes->insertWidget(3, lblErasetempfilesnow);

    cAudioConverter1 = new cAudioConverter(this);
    cAudioConverter1->setObjectName("cAudioConverter1");
    m_target.setComponent(cAudioConverter1);
    ConnectConverterEvents(cAudioConverter1, this);
    // A converted row is only a file to burn: it is not logged on its own.
    m_rowJob.doneShown = false;

    cAudioDataBurner1 = new cAudioDataBurner(this);
    cAudioDataBurner1->setObjectName("cAudioDataBurner1");
    connect(cAudioDataBurner1, &cAudioDataBurner::BurnStarted, this, [this] { cAudioDataBurner1_BurnStarted(); });
    connect(cAudioDataBurner1, &cAudioDataBurner::DriveLooked, this,
            [this](const QString& letter, const QList<int>& speeds, const QString& why) {
                cAudioDataBurner1_DriveLooked(letter, speeds, why);
            });
    // A single-shot timer started with the answer bound whenever the first engine is asked about a
    // drive; a matching DriveLooked answer or a change of drive stops it, and if it fires the
    // status shows the not-answering text.
    m_lookSilence = new QTimer(this);
    m_lookSilence->setSingleShot(true);
    connect(m_lookSilence, &QTimer::timeout, this, [this] { lblCDStatus->setText(drivework::NotAnsweringText()); });
    connect(cAudioDataBurner1, &cAudioDataBurner::BurnProgress, this,
            [this](int p) { cAudioDataBurner1_BurnProgress(p); });
    connect(cAudioDataBurner1, &cAudioDataBurner::ClosingSession, this, [this] { cAudioDataBurner1_ClosingSession(); });
    connect(cAudioDataBurner1, &cAudioDataBurner::BurnFinished, this, [this] { cAudioDataBurner1_BurnFinished(); });
    connect(cAudioDataBurner1, &cAudioDataBurner::BurnStopped, this,
            [this](long code, const QString& text) { cAudioDataBurner1_BurnStopped(code, text); });
    connect(cAudioDataBurner1, &cAudioDataBurner::FileRenamed, this,
            [this](const QString& path, const QString& name) { LogDiscName(path, name); });

    cBurner1 = new cBurner(this);
    cBurner1->setObjectName("cBurner1");
    connect(cBurner1, &cBurner::BurnerInitializing, this, [this] { cBurner1_BurnerInitializing(); });
    connect(cBurner1, &cBurner::BurnerAdding, this, [this](const QString& p) { cBurner1_BurnerAdding(p); });
    connect(cBurner1, &cBurner::BurnerFileCount, this, [this](long f, long d) { cBurner1_BurnerFileCount(f, d); });
    connect(cBurner1, &cBurner::StartBurning, this, [this] { cBurner1_StartBurning(); });
    connect(cBurner1, &cBurner::BurnerProgress, this, [this](long p) { cBurner1_BurnerProgress(p); });
    connect(cBurner1, &cBurner::BurnerFinalization, this, [this] { cBurner1_BurnerFinalization(); });
    connect(cBurner1, &cBurner::BurnerCompleted, this, [this] { cBurner1_BurnerCompleted(); });
    connect(cBurner1, &cBurner::BurnerDoneBurn, this, [this] { cBurner1_BurnerDoneBurn(); });
    connect(cBurner1, &cBurner::BurnerCanceled, this, [this] { cBurner1_BurnerCanceled(); });
    connect(cBurner1, &cBurner::BurnerMessage, this,
            [this](const QString& a, const QString& b) { cBurner1_BurnerMessage(a, b); });
    connect(cBurner1, &cBurner::BurnerEnd, this, [this] { cBurner1_BurnerEnd(); });
    // Both engines report a renamed file the same way, through LogDiscName.
    connect(cBurner1, &cBurner::FileRenamed, this,
            [this](const QString& path, const QString& name) { LogDiscName(path, name); });

    connect(cmbEngine, &QComboBox::currentIndexChanged, this, [this] { cmbEngine_Click(); });
    // Index -1, which clear() reports, does not start a drive look.
    connect(cboDrv, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0)
            cboDrv_Click();
    });
    connect(chkDoNotConvertSource, &QCheckBox::stateChanged, this, [this] { chkDoNotConvertSource_Click(); });
    connect(lblRefreshCDInfo, &LinkLabel::clicked, this, [this] { lblRefreshCDInfo_Click(); });
    connect(lblOpenCDDoor, &LinkLabel::clicked, this, [this] { lblOpenCDDoor_Click(); });
    connect(lblCloseCDDoor, &LinkLabel::clicked, this, [this] { lblCloseCDDoor_Click(); });
    connect(lblErasetempfilesnow, &LinkLabel::clicked, this, [this] { lblErasetempfilesnow_Click(); });
}

FrmDataBurner3::~FrmDataBurner3() = default;

QWidgetList FrmDataBurner3::OwnBackColorControls() const
{
    return {chkDoNotConvertSource, chkEraseTempfiles, chkISO, chkUDF, chkJOLIET};
}

// ---------------------------------------------------------------------------
// Load and unload

void FrmDataBurner3::LoadStepAfterIcon()
{
    // What a burn that never ended left at a writer goes before the writer is looked at.
    cAudioDataBurner1->ClearStaleImages();
    // The first engine's drives; cmbEngine_Click refills the list for the second.
    FillDriveList();
}

void FrmDataBurner3::LoadStepBeforeTabs()
{
    // The engine is read as the leading number of the stored text: "1x" gives 1, "+1" gives 1, "x"
    // or "" gives 0, and "-3" or "7" selects nothing, which leaves the box as it was.
    const QString stored = GetSetting(g_sAppName, QStringLiteral("BurnerEngine"), QStringLiteral("cmbEngine"),
                                      QStringLiteral("0"));
    // The number at the start of the text; none gives 0.
    int i = 0;
    while (i < stored.size() && (stored.at(i).isDigit() || (i == 0 && (stored.at(i) == '-' || stored.at(i) == '+'))))
        ++i;
    bool ok = false;
    const long index = stored.left(i).toLong(&ok);
    const int engine = ok ? int(index) : 0;
    // Setting the index emits currentIndexChanged, so cmbEngine_Click shows or hides the
    // file-system boxes and fills that engine's drive list.
    if (engine == 0 || engine == 1)
        cmbEngine->setCurrentIndex(engine);
    // Remembered so UnloadOwnSteps writes the engine back only when the user changed it.
    m_engineAtLoad = cmbEngine->currentIndex();
}

void FrmDataBurner3::LoadOwnTail()
{
    // What a burn that never ended left behind.
    DeleteFolderFiles();
    // Runs after the temporary folder is emptied, then matches the format controls to the
    // copy-as-is box.
    ResetTimeFields();
    CheckDoNotConvertEna();
    lblCurrentTrack->setText(QStringLiteral("Ready."));
}

void FrmDataBurner3::UnloadOwnSteps()
{
    // Empties the temporary folder, writes the engine only if it changed, then lets all three
    // components go.
    DeleteFolderFiles();
    // What the user changed; a choice left alone keeps what the store holds
    // (nothing, at first: read as the first engine).
    if (cmbEngine->currentIndex() != m_engineAtLoad)
        SaveSetting(g_sAppName, QStringLiteral("BurnerEngine"), QStringLiteral("cmbEngine"),
                    QString::number(cmbEngine->currentIndex()));
    cAudioConverter1->ReleaseComponent();
    cAudioDataBurner1->ReleaseComponent();
    cBurner1->ReleaseComponent();
}

// ---------------------------------------------------------------------------
// Settings page

void FrmDataBurner3::CheckDoNotConvertEna()
{
    // Copying the sources as they are uses no target format, so its box, edit button and caption
    // are turned off.
    const bool copyOnly = CheckTicked(chkDoNotConvertSource);
    cboTargetFormat->setEnabled(!copyOnly);
    cmdEditTargetFormat->setEnabled(!copyOnly);
    lblCDFormat->setEnabled(!copyOnly);
}

void FrmDataBurner3::chkDoNotConvertSource_Click() { CheckDoNotConvertEna(); }

void FrmDataBurner3::cmbEngine_Click()
{
    if (cmbEngine->currentIndex() < 0)
        return;
    // The ISO, Joliet and UDF boxes and their caption are shown only for the second engine.
    const bool second = cmbEngine->currentIndex() != 0;
    for (QWidget* w : {static_cast<QWidget*>(chkJOLIET), static_cast<QWidget*>(chkISO),
                       static_cast<QWidget*>(chkUDF), static_cast<QWidget*>(lblFileSys)})
        w->setVisible(second);
    if (!second) {
        FillDriveList();
        return;
    }
    // Without the second engine's library the box falls back to index 0; that change re-enters
    // this handler and fills the first engine's drive list.
    if (CheckImapi2Installed())
        FillImapiDriveList();
    else
        cmbEngine->setCurrentIndex(0);
}

// Always ends with "/": callers append file names directly, and cmdConvert_Click drops the slash
// with chopped(1) when it creates the folder.
QString FrmDataBurner3::GetTempFolder() const { return AppPath() + QStringLiteral("/datacdtmp/"); }

namespace {

// Removes the files of the folder (which ends with "/"); one that cannot be removed is skipped.
void RemoveFolderFiles(const QString& folder)
{
    const QDir dir(folder);
    // Hidden and system files are removed too; subfolders are not touched.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(folder + name);
}

// A hook, empty by default, that the erase thread calls before removing files; setTempEraseWatch
// swaps it and returns the previous one so it can be put back.
FrmDataBurner3::TempEraseWatch& tempEraseWatch()
{
    static FrmDataBurner3::TempEraseWatch watch;
    return watch;
}

} // namespace

void FrmDataBurner3::DeleteFolderFiles() { RemoveFolderFiles(GetTempFolder()); }

FrmDataBurner3::TempEraseWatch FrmDataBurner3::setTempEraseWatch(TempEraseWatch watch)
{
    TempEraseWatch old = std::move(tempEraseWatch());
    tempEraseWatch() = std::move(watch);
    return old;
}

void FrmDataBurner3::EraseTempFilesOffThread()
{
    const QString folder = GetTempFolder();
    // The folder and the hook are copied into the task, so the thread works on its own values.
    const TempEraseWatch watch = tempEraseWatch();
    // A gigabyte of copies takes a while to remove: the window stays live meanwhile.
    RunOffThread(
        [folder, watch] {
            if (watch)
                watch();
            RemoveFolderFiles(folder);
        },
        true);
}

void FrmDataBurner3::lblErasetempfilesnow_Click()
{
    // The running job reads and writes these files.
    if (JobRunning() || m_bBurning || m_bChecking) {
        MsgBox(QStringLiteral("The temporary files are in use until the job ends."), vbExclamation | vbOKOnly,
               QString(), this);
        return;
    }
    DeleteFolderFiles();
    MsgBox("Done." + blanks(28), vbInformation, QString(), this);
}

QString FrmDataBurner3::RowFileName(long lRow)
{
    FileNameTemplateInput in;
    in.sTemplate = cboFileName->currentText();
    in.lRow = lRow;
    in.sSourcePath = GridCell(cGrid1, lRow, COL_FILE);
    in.sItemName = GridCell(cGrid1, lRow, COL_ITEM_NAME);
    // With copy-as-is the extension is the source's own; otherwise it is the target format's. The
    // same template and row always give the same name, which is why two rows can share one file.
    in.sDestExtension = CheckTicked(chkDoNotConvertSource) ? GetLastExtension(GetFileNameFromPath(in.sSourcePath))
                                                           : DestExtension();
    return ::ExpandFileNameTemplate(in);
}

// The first engine names a drive by the first character of its list entry.
QString FrmDataBurner3::DriveLetter() const { return cboDrv->currentText().left(1); }

QString FrmDataBurner3::CreateID3TagsString(const QString& sStr)
{
    TagMacroValues values;
    // The track number is the selected row; the row macros come from m_lCurrentRow only when it
    // lies within 1..RowCount.
    values.lTrackNum = cGrid1->SelectedRow();
    values.bRowMacros = true;
    const int row = int(m_lCurrentRow);
    values.bRowKnown = row >= 1 && row <= cGrid1->RowCount();
    if (values.bRowKnown) {
        values.sSourceName = GetFileNameFromPath(GridCell(cGrid1, row, COL_FILE));
        values.sItemName = GridCell(cGrid1, row, COL_ITEM_NAME);
        values.sRange = GridCell(cGrid1, row, COL_RANGE);
    }
    return ExpandTagMacros(sStr, values);
}

// ---------------------------------------------------------------------------
// The job

void FrmDataBurner3::LogDiscName(const QString& path, const QString& discName)
{
    AddLogLine("Name on the disc: " + discName + " (was " + GetFileNameFromPath(path) + ")", txtLog);
}

void FrmDataBurner3::LogAndLabel(const QString& text)
{
    LogStep(text);
}

void FrmDataBurner3::cmdConvert_Click()
{
    // Ignored while a job runs or while DriveTakesTheDisc is still checking.
    if (JobRunning() || m_bChecking)
        return;
    StartLogSection(txtLog);
    m_bAbortRequested = false;
    prgCurrnet->setProgressValue(0);
    prgTotal->setProgressValue(0);
    AddLogLine("Preparing to burn: " + QString::number(cGrid1->RowCount()) + " tracks.", txtLog);

    // The disc is checked first; in copy mode the sources' sizes are checked next, before anything
    // is written.
    if (!DriveTakesTheDisc())
        return;
    if (CheckTicked(chkDoNotConvertSource)) {
        // The copies are as big as their sources: a disc they cannot fit is
        // refused before anything is copied.
        QStringList sources;
        for (long n = 1; n <= cGrid1->RowCount(); ++n)
            sources << GridCell(cGrid1, n, COL_FILE);
        if (!LayoutFits(sources))
            return;
    }

    SetDestination();
    // Creates the folder path without its trailing "/".
    CreateFolderPath(GetTempFolder().chopped(1));
    ResetJobState();
    ShowLogTab();
    // Makes ConvertTracks erase the folder's old files on its first call of this job only.
    m_bFirstCall = true;
    ConvertTracks();
}

void FrmDataBurner3::ConvertTracks()
{
    const long rows = cGrid1->RowCount();
    SetJobButtonsEnabled(this, false);
    Timer1->start();
    lblCurrentTrack->setText(QStringLiteral("Ready."));
    if (m_bFirstCall) {
        m_bFirstCall = false;
        EraseTempFilesOffThread();
    }

    long result = RowStarted;
    if (CheckTicked(chkDoNotConvertSource)) {
        // In copy mode the total bar counts files (3 rows: max 3); when converting it counts
        // percent per row (3 rows: max 300).
        prgTotal->setProgressMax(rows);
        result = CopyRows(rows);
    } else {
        prgTotal->setProgressMax(rows * 100);
        // True while a row is being converted: the converter's events carry the job on and come
        // back here. A skipped row counts as started, so the job goes on to its end.
        if (StartNextRow(this, &result))
            return; // the converter's events go on from here
        if (result == RowSkipped)
            result = RowStarted;
    }

    SetJobButtonsEnabled(this, true);
    unsetCursor();
    if (result == RowCancelled) {
        ShowJobCancelled(this);
        return;
    }
    lblCurrentTrack->setText(QStringLiteral("Ready."));
    setWindowTitle(lblCurrentTrack->text());
    prgTotal->setProgressValue(prgTotal->ProgressMax());
    prgCurrnet->setProgressValue(100);
    Timer1->stop();
    prgTotal->setProgressValue(0);

    // Stops at the first row whose file is in the temporary folder; with none there is nothing to
    // burn.
    bool anyFile = false;
    for (long n = 1; n <= rows && !anyFile; ++n)
        anyFile = FileExists(GetTempFolder() + RowFileName(n));
    if (!anyFile) {
        EndWithoutBurn(QStringLiteral("Nothing to burn."));
        return;
    }
    QStringList prepared;
    // Each row's path is listed, even a missing one; LayoutFits counts a missing file as -1 and a
    // shared path once.
    for (long n = 1; n <= rows; ++n)
        prepared << GetTempFolder() + RowFileName(n);
    if (!LayoutFits(prepared)) {
        lblCurrentTrack->setText(QStringLiteral("Aborted."));
        setWindowTitle(lblCurrentTrack->text());
        return;
    }
    // Anything but OK ends the job without a burn, leaving the prepared files in the folder.
    if (MsgBox("Burn CD?" + blanks(46), vbOKCancel, QString(), this) != vbOK)
        return;
    if (cmbEngine->currentIndex() == 0)
        BurnWithDataBurner();
    else
        BurnWithImapi2();
}

bool FrmDataBurner3::DriveTakesTheDisc()
{
    // Both engines check the disc before anything is prepared.
    const bool first = cmbEngine->currentIndex() == 0;
    const QString letter = DriveLetter();
    const long drive = cboDrv->currentIndex();
    const QString driveText = cboDrv->currentText().left(2);
    // m_bChecking keeps Convert and the erase link from acting while the drive is asked.
    m_bChecking = true;
    const bool ready = first ? cAudioDataBurner1->IsDriveReady(letter) : cBurner1->IsDriveReady(drive);
    // Emptiness is asked only of a ready drive.
    const bool empty = ready && (first ? cAudioDataBurner1->IsDiscEmpty(letter) : cBurner1->IsDiscEmpty(drive));
    m_bChecking = false;
    if (ready && empty)
        return true;
    // On the way out the check may have been left unanswered: the job ends
    // as by Abort, and nobody is asked for a disc.
    if (platform::onWayOut()) {
        LogAndLabel(QStringLiteral("Aborted."));
        SayOnWayOut(QStringLiteral("Aborted."));
        return false;
    }
    const QString problem = first ? cAudioDataBurner1->DriveProblem() : cBurner1->DriveProblem();
    // The log says whether the drive is not ready or not empty; for a drive that is not ready, the
    // engine's reason follows.
    AddLogLine("The CD drive '" + driveText + (ready ? "' is not empty." : "' is not ready."), txtLog);
    if (!ready && !problem.isEmpty())
        AddLogLine(problem, txtLog);
    // No disc put in makes a drive that does not answer, or a burn let go, ready.
    if (!ready && problem == drivework::NotAnsweringText())
        MsgBox("The CD drive '" + driveText + "' does not answer.", vbExclamation | vbOKOnly, QString(), this);
    else if (!ready && problem == drivework::UnsettledText())
        MsgBox(problem, vbExclamation | vbOKOnly, QString(), this);
    else
        MsgBox("Please insert an empty media into drive: " + driveText, vbInformation | vbOKOnly, QString(), this);
    AddLogLine(QStringLiteral("Aborted."), txtLog);
    return false;
}

bool FrmDataBurner3::LayoutFits(const QStringList& files)
{
    // Capacity comes from the selected engine; zero or less is read as unknown, and then any size
    // is accepted.
    const qint64 capacity = cmbEngine->currentIndex() == 0 ? cAudioDataBurner1->DiscCapacity(DriveLetter())
                                                           : cBurner1->DiscCapacity(cboDrv->currentIndex());
    QStringList unique;
    for (const QString& f : files)
        if (!unique.contains(f))
            unique << f;
    // A source on a share that stopped answering must not hold the window.
    const auto sizes = std::make_shared<std::vector<qint64>>(size_t(unique.size()), -1);
    const auto answered = AnsweredWithinBound(size_t(unique.size()), [sizes, unique](size_t i) {
        const QFileInfo fi(unique.at(int(i)));
        (*sizes)[i] = fi.isFile() ? fi.size() : -1;
    });
    // A null answer comes on the way out: the job ends as aborted without a message box.
    if (!answered) {
        LogAndLabel(QStringLiteral("Aborted."));
        SayOnWayOut(QStringLiteral("Aborted."));
        return false;
    }
    // The first that did not answer was looked at: the share held it.
    if (const auto silent = std::find(answered->begin(), answered->end(), false); silent != answered->end()) {
        const QString text = "The file could not be read:\r\n" + unique.at(int(silent - answered->begin())) +
                             "\r\nIt does not answer.";
        AddLogLine("Error: " + text.simplified() + "(" + QString::number(kvaudio::ErrSourceUnreadable) + ")", txtLog);
        MsgBox(text, vbExclamation | vbOKOnly, QString(), this);
        AddLogLine(QStringLiteral("Aborted."), txtLog);
        return false;
    }
    // LayoutBytes turns the file sizes into what the disc needs.
    const qint64 need = datadisc::LayoutBytes(*sizes);
    if (capacity <= 0 || need <= capacity)
        return true;
    // What is needed rounds up, what the disc holds down.
    const QString text = QStringLiteral("The files need %1 MB, more than the %2 MB the disc holds.")
                             .arg((need + 1024 * 1024 - 1) / (1024 * 1024))
                             .arg(capacity / (1024 * 1024));
    AddLogLine(text, txtLog);
    MsgBox(text, vbExclamation | vbOKOnly, QString(), this);
    AddLogLine(QStringLiteral("Aborted."), txtLog);
    return false;
}

namespace {
// A hook, empty by default, called on a copy thread with the bytes done and the file's size at
// each copy step; setCopyStepWatch swaps it and returns the previous one.
FrmDataBurner3::CopyStepWatch& copyStepWatch()
{
    static FrmDataBurner3::CopyStepWatch watch;
    return watch;
}
} // namespace

FrmDataBurner3::CopyStepWatch FrmDataBurner3::setCopyStepWatch(CopyStepWatch watch)
{
    CopyStepWatch old = std::move(copyStepWatch());
    copyStepWatch() = std::move(watch);
    return old;
}

namespace {
// One row's copy, on a thread of its own that nobody joins: a copy stuck in
// a read that never returns (a source on a share that stopped answering)
// is left to it, its output a hidden temporary that is never put in place,
// and ends with the process. What the copy and its waiter share.
struct RowCopy {
    // Guards every field below; ended is set under it, after copied and why.
    std::mutex mutex;
    std::condition_variable cv;
    // Set and cleared by the waiting side under the mutex, so the copy thread quits only a loop
    // that still exists.
    QEventLoop* loop = nullptr; // the window's wait for it, while there is one
    bool ended = false;
    bool copied = false;
    QString why;
};

// How long copies told to stop (Abort, the way out) may take to see it: a
// step of 8 MB from a slow disk. One that has not by then is left.
constexpr int kCopyStopWaitMs = 2000;
} // namespace

// Returns RowStarted, or RowCancelled after an Abort; the plan and copy vectors are indexed by row
// number, so index 0 stays unused.
long FrmDataBurner3::CopyRows(long rows)
{
    struct Row {
        QString name, problem, source, target;
    };
    std::vector<Row> plan(size_t(rows) + 1);
    for (long n = 1; n <= rows; ++n) {
        Row& r = plan[size_t(n)];
        r.name = RowFileName(n);
        r.problem = OutputNameProblem(r.name);
        r.source = GridCell(cGrid1, n, COL_FILE);
        r.target = GetTempFolder() + r.name;
    }
    // Several rows copy at once, ahead of the row being reported; a row that
    // may meet an existing file of its name (an earlier row's, or one the
    // folder kept) waits for its turn, and nothing after it starts before
    // its question is answered.
    constexpr long kAtOnce = 4;
    std::vector<std::shared_ptr<RowCopy>> copies(size_t(rows) + 1);
    QStringList named;
    long next = 1, running = 0;
    // This job's own: a copy left by an earlier job stays stopped.
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    m_copyStop = stop;
    QElapsedTimer stopping; // since the copies were told to stop
    const CopyStepWatch watch = copyStepWatch();
    auto start = [&](long n) {
        auto copy = std::make_shared<RowCopy>();
        const Row r = plan[size_t(n)];
        // The thread owns copies of the row, hook and flag and shares RowCopy through a
        // shared_ptr, so a detached thread never touches the stack of CopyRows.
        std::thread([copy, r, watch, stop] {
            QString why;
            const bool copied = CopyWholeFile(
                r.source, r.target,
                [&](qint64 done, qint64 size) {
                    if (watch)
                        watch(done, size);
                    return !stop->load();
                },
                &why);
            std::lock_guard<std::mutex> lock(copy->mutex);
            copy->copied = copied;
            copy->why = why;
            copy->ended = true;
            // The quit is queued, so the waiting loop ends from its own thread; the condition
            // variable serves a wait outside a loop.
            if (copy->loop)
                QMetaObject::invokeMethod(copy->loop, "quit", Qt::QueuedConnection);
            copy->cv.notify_all();
        }).detach();
        copies[size_t(n)] = std::move(copy);
        ++running;
    };
    // Starts rows in grid order while fewer than four run; rows with a name problem are passed
    // over without a copy. It stops at a row whose target an earlier row names, or that already
    // exists, and leaves next there. With six clean rows, the first call starts rows 1 to 4 and
    // leaves next at 5.
    auto startAhead = [&] {
        for (; next <= rows && running < kAtOnce; ++next) {
            const Row& r = plan[size_t(next)];
            if (r.problem.isEmpty() && (named.contains(r.target) || FileAtOutputPath(r.target)))
                break; // its question comes first
            if (r.problem.isEmpty())
                start(next);
            named << r.target;
        }
    };
    // Until the row's copy has ended, or has been told to stop and not seen
    // it within the bound: true when it ended, its result then in *copied
    // and *why. The Abort button stays live while the files are copied; the
    // way out, which leaves the window's wait, stops the copies as Abort does.
    auto finish = [&](long n, bool* copied, QString* why) {
        // The copy is taken out of its slot and counted as no longer running before the wait.
        const std::shared_ptr<RowCopy> c = std::move(copies[size_t(n)]);
        --running;
        std::unique_lock<std::mutex> lock(c->mutex);
        if (!c->ended) {
            // On the way out a loop returns at once.
            QEventLoop loop;
            QTimer abort;
            // Every 50 ms: once the stop flag is seen, the stop clock starts, and 2000 ms after
            // that the loop gives up on this copy.
            QObject::connect(&abort, &QTimer::timeout, &loop, [&] {
                if (stop->load() && !stopping.isValid())
                    stopping.start();
                if (stopping.isValid() && stopping.hasExpired(kCopyStopWaitMs))
                    loop.quit();
            });
            abort.start(50);
            c->loop = &loop;
            lock.unlock();
            loop.exec(QEventLoop::AllEvents);
            lock.lock();
            c->loop = nullptr;
            // The loop left for another reason while the copy runs: the copies are stopped and the
            // job treated as aborted.
            if (!c->ended && !stop->load()) {
                stop->store(true);
                m_bAbortRequested = true;
            }
        }
        // Only on the way out, where the window goes: what is left of the bound.
        if (!c->ended) {
            if (!stopping.isValid())
                stopping.start();
            // One stop clock serves every copy: if the stop was 1500 ms ago, a copy still running
            // gets 500 ms more.
            const qint64 left = std::max<qint64>(0, kCopyStopWaitMs - stopping.elapsed());
            c->cv.wait_for(lock, std::chrono::milliseconds(left), [&c] { return c->ended; });
        }
        *copied = c->copied;
        *why = c->why;
        return c->ended;
    };

    long result = RowStarted;
    for (long n = 1; n <= rows; ++n) {
        if (m_bAbortRequested)
            break;
        startAhead();
        const Row& r = plan[size_t(n)];
        // A row with a name problem is logged as an error and copies nothing.
        bool copy = r.problem.isEmpty();
        if (!r.problem.isEmpty()) {
            NoteRowError();
            AddLogLine("Error: " + r.problem + "(" + QString::number(kvaudio::ErrOutputPath) + ")", txtLog);
        } else if (!copies[size_t(n)] && FileAtOutputPath(r.target)) {
            const int answer =
                MsgBox("The file name " + r.name + " is already existed in the list to be burn. \r\n\r\nOverwtie it?",
                       vbYesNoCancel | vbInformation, QString(), this);
            if (answer == vbCancel)
                break;
            copy = answer == vbYes;
        }
        if (copy && !copies[size_t(n)])
            start(n);
        // This row is the one startAhead stopped at; it is now named, so rows after it may start.
        if (next == n) {
            named << r.target;
            ++next;
        }
        if (copy) {
            bool copied = false;
            QString why;
            // A failed copy is logged only when it ended and no Abort came; on Abort the failure
            // is the stop itself.
            if (finish(n, &copied, &why) && !copied && !m_bAbortRequested) {
                NoteRowError();
                AddLogLine("Error: " + why.simplified() + "(" + QString::number(kvaudio::ErrWrite) + ")", txtLog);
            }
        }
        prgTotal->setProgressValue(n);
        lblFilesToConvert->setText("Files: " + QString::number(n) + "/" + QString::number(rows));
    }
    // Nothing may still be copying into the folder once the loop has ended
    // but a copy told to stop that did not see it, whose output is never
    // put in place.
    if (m_bAbortRequested)
        stop->store(true);
    bool copied = false;
    QString why;
    for (long n = 1; n <= rows; ++n)
        if (copies[size_t(n)])
            finish(n, &copied, &why);
    // An Abort clicked during the copies ends the job, the last row's copy included.
    if (m_bAbortRequested) {
        EraseTempFilesOffThread();
        result = RowCancelled;
        AddLogLine(QStringLiteral("Aborted."), txtLog);
    }
    return result;
}

void FrmDataBurner3::CaptionAsStatus() { setWindowTitle(lblCurrentTrack->text()); }

void FrmDataBurner3::EndWithoutBurn(const QString& text)
{
    // Shows the text in the log, the title and a balloon, and ends the job without a burn.
    LogAndLabel(text);
    setWindowTitle(text);
    ShowJobBalloon(text);
}

long FrmDataBurner3::ConvertTask(long lRow)
{
    JobRow row;
    row.row = lRow;
    const QString name = RowFileName(lRow);
    row.problem = OutputNameProblem(name);
    // Each converted row goes to the temporary folder under its template name.
    row.output = GetTempFolder() + name;
    row.source = GridCell(cGrid1, lRow, COL_FILE);
    row.labelShowsStart = true;
    row.sourceMayBeOutput = false; // the output is a copy in the temporary folder
    return StartJobRow(this, row, ConverterRowCalls(cAudioConverter1, this));
}

void FrmDataBurner3::cAudioConverter1_JobProgress(int percent)
{
    ShowRowProgress(this, percent);
}

void FrmDataBurner3::cAudioConverter1_JobDone()
{
    // A done event that comes when no job runs is dropped.
    if (!JobRunning())
        return;
    RowJobDone(this);
}

void FrmDataBurner3::cAudioConverter1_JobError(int code, const QString& text)
{
    RowJobError(this, code, text);
}

void FrmDataBurner3::cAudioConverter1_JobAborted()
{
    ShowRowJobAborted(this);
}

void FrmDataBurner3::cmdAbort_Click()
{
    // The burn has ended; only its end actions are left, and they are no job to abort.
    if (m_bEnding)
        return;
    // A burn is cancelled; it ends through the engine's own end event.
    const bool aborted = AbortRowJob(this, [this] {
        // Before the burn, the converter and the copies are stopped; during it, the selected
        // engine's burn is cancelled.
        if (!m_bBurning) {
            cAudioConverter1->AbortJob();
            m_copyStop->store(true);
        } else if (cmbEngine->currentIndex() == 0) {
            cAudioDataBurner1->CancelBurn();
        } else {
            cBurner1->CancelBurn();
        }
    });
    // Only an Abort that AbortRowJob accepted marks the job aborted, which the copy loop reads.
    if (aborted)
        m_bAbortRequested = true;
}

void FrmDataBurner3::DoEndEvents()
{
    // The erase starts before the base's end actions run.
    if (CheckTicked(chkEraseTempfiles)) {
        LogAndLabel(QStringLiteral("Erase temp files..."));
        EraseTempFilesOffThread();
    }
    ToolWindow::DoEndEvents();
}

void FrmDataBurner3::FinishBurn()
{
    m_bBurning = false;
    // Burn and Exit stay off until the end actions are through: a new job
    // must not start over files still being erased.
    m_bEnding = true;
    FinishJobDone();
    m_bEnding = false;
    SetJobButtonsEnabled(this, true);
    LogAndLabel(DoneText());
    CaptionAsStatus();
}

QString FrmDataBurner3::EndFolderToOpen() const
{
    // A stdio writer's disc is a file: its folder is what there is to open.
    const QString text = cboDrv->currentText();
    // For an entry such as "stdio:/data/out.iso", the text after the six characters of "stdio:" is
    // the file, and its folder is returned; any other entry gives "", and nothing is opened.
    const int at = text.indexOf(QLatin1String("stdio:"));
    if (at < 0)
        return QString();
    return GetFolderOfFile(text.mid(at + 6));
}

void FrmDataBurner3::EjectTrayAtEnd() { cAudioDataBurner1->EjectTray(DriveLetter()); }

// ---------------------------------------------------------------------------
// First engine

void FrmDataBurner3::FillDriveList()
{
    cboDrv->clear();
    const int n = cAudioDataBurner1->DriveCount();
    // The first engine counts its drives from 1; cboDrv rows count from 0.
    for (int i = 1; i <= n; ++i)
        cboDrv->addItem(cAudioDataBurner1->DriveName(i));
    if (n > 0) {
        const QSignalBlocker block(cboDrv);
        cboDrv->setCurrentIndex(0);
    }
    if (n > 0)
        cboDrv_Click();
}

void FrmDataBurner3::cboDrv_Click()
{
    if (cmbEngine->currentIndex() == 0) {
        // The first engine refreshes its speed list for the new drive.
        FillSpeedList();
    } else {
        // The second engine looks at its drive only for a burn.
        m_lookedAt.clear();
        m_lookSilence->stop();
        lblCDStatus->setText(QStringLiteral("Ready."));
    }
    if (UpdateCDInfo())
        lblCDStatus->setText(QStringLiteral("Ready."));
}

void FrmDataBurner3::FillSpeedList()
{
    // Until the drive answers, its fastest: all a stdio writer offers anyway.
    cboSpeed->clear();
    // The item's data, 65535, is the speed value passed to BurnToDrive.
    cboSpeed->addItem(QStringLiteral("Max."), 65535);
    cboSpeed->setCurrentIndex(0);
    // Records which drive was asked, so only its answer is taken.
    m_lookedAt = DriveLetter();
    lblCDStatus->setText(QStringLiteral("Looking at the drive..."));
    m_lookSilence->start(drivework::AnswerBoundMs());
    cAudioDataBurner1->LookAtDrive(m_lookedAt);
}

void FrmDataBurner3::cAudioDataBurner1_DriveLooked(const QString& letter, const QList<int>& speedsKBs,
                                                   const QString& why)
{
    // An answer for a drive chosen before is not this one's.
    if (m_lookedAt.isEmpty() || letter != m_lookedAt)
        return;
    m_lookedAt.clear();
    m_lookSilence->stop();
    cboSpeed->clear();
    for (const int s : speedsKBs)
        cboSpeed->addItem(QString::number(s) + " KB/s (" + QString::number(s / 176) + "x)", s);
    cboSpeed->addItem(QStringLiteral("Max."), 65535);
    // "Max." is added last and selected.
    cboSpeed->setCurrentIndex(cboSpeed->count() - 1);
    lblCDStatus->setText(why.isEmpty() ? QStringLiteral("Ready.") : why);
}

bool FrmDataBurner3::UpdateCDInfo() { return false; }

void FrmDataBurner3::lblRefreshCDInfo_Click() { UpdateCDInfo(); }

void FrmDataBurner3::lblOpenCDDoor_Click() { cAudioDataBurner1->EjectTray(DriveLetter()); }

void FrmDataBurner3::lblCloseCDDoor_Click() { cAudioDataBurner1->CloseTray(DriveLetter()); }

void FrmDataBurner3::BurnWithDataBurner()
{
    SetJobButtonsEnabled(this, false);
    AddLogLine(QStringLiteral("Add files to burn."), txtLog);
    QStringList added;
    for (long n = 1; n <= cGrid1->RowCount(); ++n) {
        const QString path = GetTempFolder() + RowFileName(n);
        // Rows whose names agree share one file: it goes on the disc once.
        if (added.contains(path))
            continue;
        added << path;
        // A file that cannot be added is reported and logged; the burn still goes on with the
        // rest.
        if (!cAudioDataBurner1->AddDiscFile(path)) {
            MsgBox("Couldn't add the file " + path, vbExclamation, QStringLiteral("Error"), this);
            AddLogLine("Couldn't add the file " + GetFileNameFromPath(path), txtLog);
        }
    }
    for (XP_ProgressBar* bar : {prgCurrnet, prgTotal}) {
        bar->setProgressMin(0);
        bar->setProgressMax(100);
        bar->setProgressValue(0);
    }
    cAudioDataBurner1->setVolumeLabel(txtCDName->text());
    cAudioDataBurner1->setFileSystem(QStringLiteral("CDFS"));
    cAudioDataBurner1->setIdentityText1(g_sAppName);
    cAudioDataBurner1->setIdentityText2(g_sAppName);
    cAudioDataBurner1->setBurnFlag(false);
    cAudioDataBurner1->setPublisherID(PublisherID->text());
    // From here on Abort cancels the burn instead of the preparation.
    m_bBurning = true;
    // The selected speed's data, or 65535 when the entry has none.
    cAudioDataBurner1->BurnToDrive(DriveLetter(), cboSpeed->currentData().isValid() ? cboSpeed->currentData().toLongLong()
                                                                                     : 65535);
}

void FrmDataBurner3::cAudioDataBurner1_BurnStarted() { LogAndLabel(QStringLiteral("Start the burning process...")); }

void FrmDataBurner3::cAudioDataBurner1_BurnProgress(int percent)
{
    prgTotal->setProgressValue(percent);
    prgCurrnet->setProgressValue(percent);
    lblCurrentTrack->setText(QString::number(percent) + "%");
}

void FrmDataBurner3::cAudioDataBurner1_ClosingSession() { LogAndLabel(QStringLiteral("Closing session...")); }

void FrmDataBurner3::cAudioDataBurner1_BurnFinished()
{
    LogAndLabel(QStringLiteral("Finished"));
    FinishBurn();
}

void FrmDataBurner3::cAudioDataBurner1_BurnStopped(long /*code*/, const QString& text)
{
    // The code is not used; the text goes to the log, the label and the title, and the job counts
    // as failed.
    m_bBurning = false;
    m_bJobError = true;
    SetJobButtonsEnabled(this, true);
    LogAndLabel(text);
    CaptionAsStatus();
    SayOnWayOut(text);
}

// ---------------------------------------------------------------------------
// Second engine

bool FrmDataBurner3::CheckImapi2Installed()
{
    // When the library is missing, the user is told and false is returned.
    if (cBurner::Available())
        return true;
    MsgBox(QStringLiteral("The disc writing library could not be started, so this engine cannot burn."),
           vbInformation | vbOKOnly, QString(), this);
    return false;
}

void FrmDataBurner3::FillImapiDriveList()
{
    cboDrv->clear();
    const int n = cBurner1->DriveCount();
    // The second engine counts drives from 0, matching cboDrv's rows; each entry reads "path -
    // name".
    for (int i = 0; i < n; ++i)
        cboDrv->addItem(cBurner1->DrivePath(i) + " - " + cBurner1->DriveName(i));
    if (n > 0)
        cboDrv->setCurrentIndex(0);
}

// Abort is left alone, so it can still cancel a burn.
void FrmDataBurner3::EnableBurnControls(bool bEnable)
{
    cmdConvert->setEnabled(bEnable);
    cmdExit->setEnabled(bEnable);
    lblOpenCDDoor->setEnabled(bEnable);
    lblCloseCDDoor->setEnabled(bEnable);
}

void FrmDataBurner3::BurnWithImapi2()
{
    if (!CheckImapi2Installed())
        return;
    cBurner1->NewDiscImage();
    // All three file systems are cleared first, then the ticked ones set.
    cBurner1->setUseISO9660(false);
    cBurner1->setUseJoliet(false);
    cBurner1->setUseUDF(false);
    if (CheckTicked(chkISO))
        cBurner1->setUseISO9660(true);
    if (CheckTicked(chkJOLIET))
        cBurner1->setUseJoliet(true);
    if (CheckTicked(chkUDF))
        cBurner1->setUseUDF(true);
    cBurner1->setVolumeLabel(txtCDName->text());
    cBurner1->setPublisherID(PublisherID->text());
    // Every row's path is added as it stands.
    for (long n = 1; n <= cGrid1->RowCount(); ++n)
        cBurner1->AddDiscFile(GetTempFolder() + RowFileName(n));
    for (XP_ProgressBar* bar : {prgCurrnet, prgTotal}) {
        bar->setProgressMin(0);
        bar->setProgressMax(100);
        bar->setProgressValue(0);
    }
    EnableBurnControls(false);
    // Abort stays on to cancel the burn.
    cmdAbort->setEnabled(true);
    m_bBurning = true;
    cBurner1->BurnToDrive(cboDrv->currentIndex());
}

void FrmDataBurner3::cBurner1_BurnerInitializing() { LogAndLabel(QStringLiteral("BurnerInitializing...")); }

void FrmDataBurner3::cBurner1_BurnerAdding(const QString& path) { LogAndLabel("Adding:" + GetFileNameFromPath(path)); }

void FrmDataBurner3::cBurner1_BurnerFileCount(long files, long folders)
{
    AddLogLine(QString::number(files) + " files to burn.\r\n" + QString::number(folders) + " dirs to burn.", txtLog);
}

void FrmDataBurner3::cBurner1_StartBurning()
{
    EnableBurnControls(false);
    // Abort stays available: it cancels the burn.
    LogAndLabel(QStringLiteral("StartBurning..."));
}

void FrmDataBurner3::cBurner1_BurnerProgress(long percent)
{
    prgTotal->setProgressValue(percent);
    prgCurrnet->setProgressValue(percent);
    lblCurrentTrack->setText(QString::number(percent) + "%");
}

void FrmDataBurner3::cBurner1_BurnerFinalization()
{
    AddLogLine(QStringLiteral("BurnerFinalization - Please wait..."), txtLog);
    lblCurrentTrack->setText(QStringLiteral("BurnerFinalization"));
}

void FrmDataBurner3::cBurner1_BurnerCompleted() { LogAndLabel(QStringLiteral("BurnerCompleted.")); }

void FrmDataBurner3::cBurner1_BurnerDoneBurn() { LogAndLabel(QStringLiteral("BurnerDoneBurn.")); }

void FrmDataBurner3::cBurner1_BurnerCanceled()
{
    // A cancelled burn ends as an aborted job with an error, and the controls come back.
    LogAndLabel(QStringLiteral("BurnerCanceled..."));
    m_bBurning = false;
    m_bJobError = true;
    EnableBurnControls(true);
    LogAndLabel(QStringLiteral("Aborted."));
    CaptionAsStatus();
    SayOnWayOut(QStringLiteral("Aborted."));
}

void FrmDataBurner3::cBurner1_BurnerMessage(const QString& first, const QString& second)
{
    // An engine message ends the burn as an error, logged as "second (first)".
    LogAndLabel(second + " (" + first + ")");
    m_bBurning = false;
    m_bJobError = true;
    EnableBurnControls(true);
    CaptionAsStatus();
}

void FrmDataBurner3::cBurner1_BurnerEnd()
{
    LogAndLabel(QStringLiteral("BurnerEnd."));
    EnableBurnControls(true);
    // BurnerEnd is the second engine's normal end and leads to FinishBurn.
    FinishBurn();
}

// ---------------------------------------------------------------------------

FrmDataBurner3* g_frmDataBurner3()
{
    // A new top-level window is made when there is none or the last one unloaded, and its
    // Form_Load runs right after construction.
    if (!windowRef() || windowRef()->Unloaded()) {
        windowRef() = new FrmDataBurner3(nullptr);
        windowRef()->Form_Load();
    }
    return windowRef();
}

// Reports the state only; it never creates the window.
bool g_frmDataBurner3Loaded() { return windowRef() && !windowRef()->Unloaded(); }
