/*
 * Splits one source audio file into numbered parts, either a set count of parts or parts of a set
 * number of seconds, each written by the audio converter to the chosen folder and format. The
 * Split click checks the numbers, reads the source's length away from the window's thread, refuses
 * a source too short for the plan, and works out the part count. ConvertTracks then starts the
 * part numbered m_lPartNumber through ConvertTask, which cuts its range and hands a job row to the
 * shared row-job helpers. The converter's events go to those same helpers. One window at a time
 * lives behind g_frmSplitter, and a new one is made after the old one unloads.
 */
#include "audiotools/frmSplitter.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QComboBox>
#include <cmath>

#include "audiotools/ConverterEvents.h"
#include "audiotools/JobSteps.h"
#include "components/audio/AudioFileFacts.h"
#include "components/audio/AudioJobErrors.h"
#include "components/audio/cAudioConverter.h"
#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "core/Edition.h"
#include "components/audio/Destinations.h"
#include "core/Formats.h"
#include "core/PathNames.h"
#include "core/TextFiles.h"
#include "lists/NameBox.h"
#include "platform/MessageBox.h"
#include "toolframe/NameMacros.h"
#include "toolframe/TimeLeft.h"

namespace {

// Shared by g_frmSplitter and g_frmSplitterLoaded. As a QPointer it turns null when the window is
// destroyed, so both see a deleted window as gone.
QPointer<FrmSplitter>& windowRef()
{
    static QPointer<FrmSplitter> p;
    return p;
}

QString appTitle() { return g_sAppName + " " + g_sAppVersion; }

// A number as the user typed it, in the system's or the C form.
bool ReadNumber(const QString& text, double* value)
{
    // The system locale is tried first, so under a comma-decimal locale "2,5" reads as 2.5. A text
    // the locale refuses, such as "2.5" there, falls back to the C form. A result that is infinite
    // or not a number is refused.
    bool ok = false;
    *value = QLocale::system().toDouble(text.trimmed(), &ok);
    if (!ok)
        *value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(*value);
}

// Shown as is in the message box; the log gets it trimmed of its trailing spaces.
const QString kTooSmall = QStringLiteral("Source file length is to small.       ");

} // namespace

ToolFrameDesign FrmSplitter::Design()
{
    ToolFrameDesign d;
    d.objectName = QStringLiteral("g_frmSplitter");
    d.caption = QStringLiteral("Audio Splitter");
    d.iconResource = QStringLiteral("cut");
    d.startCaption = QStringLiteral("Split");
    d.settingsTabCaption = QStringLiteral("Settings        ");
    d.settingsTabIcon = 9;
    d.destination = true;
    d.targetFormat = true;
    d.overwrite = true;
    return d;
}

FrmSplitter::FrmSplitter(QWidget* parent) : ToolWindow(Design(), parent)
{
    // The standard settings go first, so the split rows below land after their grid rows.
    LayOutStandardSettings();
    ptnSplitByParts = new QRadioButton(QStringLiteral("Split to                         parts"), TabSettings);
    ptnSplitByParts->setObjectName("ptnSplitByParts");
    ptnSplitBySecs = new QRadioButton(QStringLiteral("Split each                    seconds"), TabSettings);
    ptnSplitBySecs->setObjectName("ptnSplitBySecs");
    txtSplitParts = new QLineEdit(QStringLiteral("6"), TabSettings);
    txtSplitParts->setObjectName("txtSplitParts");
    txtSplitParts->setAccessibleName(QStringLiteral("Parts"));
    txtSplitSecs = new QLineEdit(QStringLiteral("10"), TabSettings);
    txtSplitSecs->setObjectName("txtSplitSecs");
    txtSplitSecs->setAccessibleName(QStringLiteral("Seconds"));
    ptnSplitByParts->setChecked(true);
    // If the settings tab has no grid layout, the radios and boxes are made but never placed.
    if (auto* grid = qobject_cast<QGridLayout*>(TabSettings->layout())) {
        int row = grid->rowCount();
        // Each radio and its box share one line spanning both columns, starting below the rows
        // already there.
        for (auto [option, box] : {std::pair{ptnSplitByParts, txtSplitParts}, std::pair{ptnSplitBySecs, txtSplitSecs}}) {
            box->setFixedWidth(48);
            auto* line = new QHBoxLayout;
            line->addWidget(option);
            line->addWidget(box);
            line->addStretch(1);
            grid->addLayout(line, row++, 0, 1, 2);
        }
        // The stretch row after the last line keeps the lines at the top of the tab.
        grid->setRowStretch(row, 1);
    }
    // The boxes refuse only the characters a file name cannot hold, with the tip.
    for (QLineEdit* box : {txtSplitParts, txtSplitSecs})
        new NameKeyFilter(box);
    // Both radios share a parent and so exclude each other: each switch toggles this one, so one
    // connection covers both directions.
    connect(ptnSplitByParts, &QRadioButton::toggled, this, [this] { CheckSplitModeEna(); });

    cAudioConverter1 = new cAudioConverter(this);
    cAudioConverter1->setObjectName("cAudioConverter1");
    // The converter is bound to the destination and format settings, and its events reach this
    // window's handlers.
    m_target.setComponent(cAudioConverter1);
    ConnectConverterEvents(cAudioConverter1, this);
    // The job's rows are the parts of one file; the caption keeps the app's
    // title and a failed part is only logged.
    m_rowJob.jobCaption = false;
    m_rowJob.busyCursor = false;
    m_rowJob.errorInLabel = false;
    m_rowJob.timeLeft = false;
    m_rowJob.clampTotal = true;
    // The shared row helpers take the current part's number from this field.
    m_rowJob.row = &m_lPartNumber;
}

FrmSplitter::~FrmSplitter() = default;

QWidgetList FrmSplitter::OwnBackColorControls() const
{
    return {ptnSplitByParts, ptnSplitBySecs};
}

void FrmSplitter::LoadOwnTail()
{
    // Makes the boxes' enabled state match the checked mode once the window has loaded.
    CheckSplitModeEna();
    CheckUnderFolderEna();
}

void FrmSplitter::UnloadOwnSteps()
{
    if (cAudioConverter1)
        cAudioConverter1->ReleaseComponent();
}

void FrmSplitter::CheckSplitModeEna()
{
    const bool byParts = ptnSplitByParts->isChecked();
    txtSplitParts->setEnabled(byParts);
    txtSplitSecs->setEnabled(!byParts);
}

// Example: source "/music/song.live.mp3" as part 3 gives "Part_3_song.live" plus a dot and the
// destination's key. Only the last extension is cut; a name whose only dot is its first character,
// like ".wav", stays whole.
QString FrmSplitter::GetPartFileName(const QString& sPath) const
{
    QString name = GetFileNameFromPath(sPath);
    const int dot = name.lastIndexOf('.');
    if (dot > 0)
        name.truncate(dot);
    // Destination codes run one above the format list's index.
    const kvaudio::Destination* d = kvaudio::destinationByCode(GetDestinationFormatIndex(cboTargetFormat->currentText()) + 1);
    return "Part_" + QString::number(m_lPartNumber) + "_" + name + "." + QLatin1String(d->key);
}

bool FrmSplitter::PlanParts()
{
    // The mode is recorded even when the number is then refused.
    m_bByParts = ptnSplitByParts->isChecked();
    double value = 0;
    if (m_bByParts) {
        // Parts must be whole, from 1 to 100,000, so "6.5" or "0" is refused.
        if (!ReadNumber(txtSplitParts->text(), &value) || value < 1 || value != std::floor(value) || value > 100000) {
            MsgBox(QStringLiteral("Enter the number of parts: a whole number, 1 or more."), vbExclamation | vbOKOnly,
                   appTitle(), this);
            return false;
        }
        m_lSplitParts = long(value);
    } else if (!ReadNumber(txtSplitSecs->text(), &value) || value < 1 || value > 1e7) {
        MsgBox(QStringLiteral("Enter the length of a part: a number of seconds, 1 or more."),
               vbExclamation | vbOKOnly, appTitle(), this);
        return false;
    } else {
        m_dSplitSecs = value;
        // Seconds may be fractional, but part cuts use whole seconds rounded half to even: 2.5
        // gives 2 and 3.5 gives 4. The unrounded value stays in m_dSplitSecs for the length check.
        m_lPartLength = long(RoundHalfToEven(value));
    }
    return true;
}

// The log's "Preparing" and format lines get their outcome before the message.
void FrmSplitter::RefuseTooSmall()
{
    LogStep(kTooSmall.trimmed());
    MsgBox(kTooSmall, vbInformation | vbOKOnly, QString(), this);
}

void FrmSplitter::cmdConvert_Click()
{
    if (JobRunning())
        return;
    // A bad number starts nothing.
    if (!PlanParts())
        return;
    if (!PrepareOutputFolder())
        return;
    StartLogSection(txtLog);
    const QString name = GetFileNameFromPath(g_sFileToSplit);
    AddLogLine("Preparing to split: " + name + "..", txtLog);
    SetDestination();
    ResetJobState();
    ShowLogTab();

    // The source is read away from the window's thread: a slow disk or a
    // damaged file never holds the window. The job's buttons are off
    // meanwhile, so the window neither starts twice nor closes, and Abort ends
    // the wait (the read then finishes on its own).
    auto facts = std::make_shared<AudioFileFacts>();
    QPointer<FrmSplitter> self(this);
    SetJobButtonsEnabled(this, false);
    // The result and the source name are owned by the task, so a read that runs on after Abort
    // writes to its own copy and not to the window.
    const bool read =
        m_sourceRead.run([facts, source = g_sFileToSplit] { *facts = ReadAudioFileFacts(source, false); });
    // The wait handles events, so the window may have been destroyed; then nothing of it is
    // touched.
    if (!self)
        return;
    SetJobButtonsEnabled(this, true);
    // A false result means the wait was ended by Abort.
    if (!read) {
        LogStep(QStringLiteral("Aborted."));
        SayOnWayOut(QStringLiteral("Aborted."));
        return;
    }
    const int status = facts->status;
    // On any failed read the length is zero, and the job ends with only a log line, no message
    // box.
    m_lSourceLengthMs = status == 0 ? facts->durationMs : 0;
    if (status != 0) {
        const QString line = "Error: The file '" + name + "' cannot be read.(" +
                             QString::number(kvaudio::ErrSourceUnreadable) + ")";
        LogStep(line);
        return;
    }

    const qint64 d = m_lSourceLengthMs;
    if (m_bByParts) {
        // Every part at least a second long.
        if (d < qint64(m_lSplitParts) * 1000) {
            RefuseTooSmall();
            return;
        }
        m_lPartCount = m_lSplitParts;
    } else {
        // The source must be strictly longer than one part: 10-second parts of a 10,000 ms source
        // are refused.
        if (m_dSplitSecs * 1000.0 >= double(d)) {
            RefuseTooSmall();
            return;
        }
        const qint64 step = qint64(m_lPartLength) * 1000;
        // Rounds up: 10-second parts of 25,000 ms give (25,000 + 9,999) / 10,000 = 3 parts, the
        // last one 5 s.
        m_lPartCount = long((d + step - 1) / step);
    }
    m_lPartNumber = 1;
    m_lPartStart = 0;
    // A hundred progress units per part.
    prgTotal->setProgressMax(m_lPartCount * 100);
    ConvertTracks();
}

// The current part's start and length. A split into N parts cuts at the
// whole seconds i * D / N; the last part of either mode runs to the end.
void FrmSplitter::SetPartRange()
{
    if (m_bByParts) {
        const qint64 parts = m_lPartCount;
        // Example: 25,000 ms in 3 parts gives starts 0, 8 and 16 s and lengths 8 and 8. The last
        // part's length is 0, while the other mode keeps its whole-second length for every part.
        m_lPartStart = long((m_lPartNumber - 1) * m_lSourceLengthMs / (parts * 1000));
        m_lPartLength = m_lPartNumber < parts ? long(m_lPartNumber * m_lSourceLengthMs / (parts * 1000)) - m_lPartStart : 0;
    } else {
        m_lPartStart = long((m_lPartNumber - 1) * qint64(m_lPartLength));
    }
}

void FrmSplitter::ConvertTracks()
{
    // The buttons stay off while a part runs; they come back only when no part starts.
    SetJobButtonsEnabled(this, false);
    // PartStarted as the starting value also covers a part number past the count: that case takes
    // the finished branch.
    long result = PartStarted;
    if (m_lPartNumber <= m_lPartCount) {
        result = ConvertTask();
        if (result == PartStarted)
            return;
        // Any other result ends the job as aborted, but only a cancel adds the log line.
        if (result == PartCancelled)
            AddLogLine(QStringLiteral("Aborted."), txtLog);
    }
    SetJobButtonsEnabled(this, true);
    if (result == PartStarted) {
        prgCurrnet->setProgressValue(100);
        prgTotal->setProgressValue(prgTotal->ProgressMax());
        // Failed parts are only counted in the log; the job still reports done.
        if (m_lFailedRows > 0)
            AddLogLine(QStringLiteral("Parts with errors: %1 of %2.").arg(m_lFailedRows).arg(m_lPartCount), txtLog);
        ShowJobBalloon(DoneText());
        lblCurrentTrack->setText(DoneText());
        DoEndEvents();
        return;
    }
    lblCurrentTrack->setText(QStringLiteral("Aborted."));
    ShowJobBalloon(QStringLiteral("Aborted."));
}

long FrmSplitter::ConvertTask(long)
{
    SetPartRange();
    JobRow part;
    part.row = 1; // the tags are the source's
    part.source = g_sFileToSplit;
    part.output = JoinFolderAndName(OutputFolder(), GetPartFileName(g_sFileToSplit));
    part.verb = QStringLiteral("split");
    part.gridRow = false;
    part.range = {true, int(m_lPartStart), int(m_lPartLength)};
    // The check compares the planned output with the source, before any converter call.
    if (SameFile(g_sFileToSplit, part.output)) {
        // The part would replace its own source: that part fails, the source stays.
        part.problem = "The part would replace the source '" + part.output + "'.";
        part.problemCode = kvaudio::ErrOutputIsInput;
    }
    // The source goes to the converter only for a part that starts.
    RowComponentCalls calls = ConverterRowCalls(cAudioConverter1, this);
    calls.setInput = nullptr;
    // The original start is kept and runs right after the input is set, so a part refused before
    // starting never gives the converter the source.
    calls.start = [this, start = calls.start](const QString& output) {
        cAudioConverter1->setInputFile(g_sFileToSplit);
        start(output);
    };
    return StartJobRow(this, part, calls);
}

// Each converter event is passed to the matching shared row-job helper.
void FrmSplitter::cAudioConverter1_JobProgress(int percent)
{
    ShowRowProgress(this, percent);
}

void FrmSplitter::cAudioConverter1_JobDone()
{
    RowJobDone(this);
}

void FrmSplitter::cAudioConverter1_JobError(int code, const QString& text)
{
    RowJobError(this, code, text);
}

void FrmSplitter::cAudioConverter1_JobAborted()
{
    ShowRowJobAborted(this);
}

void FrmSplitter::cmdAbort_Click()
{
    // Stopping the read ends the length wait in the Split click. Aborting the converter ends a
    // running part.
    AbortRowJob(this, [this] {
        m_sourceRead.stop();
        cAudioConverter1->AbortJob();
    });
}

FrmSplitter* g_frmSplitter()
{
    // A window that has unloaded is replaced by a new one, which is loaded before it is returned.
    if (!windowRef() || windowRef()->Unloaded()) {
        windowRef() = new FrmSplitter(nullptr);
        windowRef()->Form_Load();
    }
    return windowRef();
}

bool g_frmSplitterLoaded()
{
    // Never creates the window.
    return windowRef() && !windowRef()->Unloaded();
}
