/*
 * Carries out the steps every tool window's job shares: the log's section break, the overwrite and
 * abort questions, and the row-by-row loop over the grid. A job begins with PrepareRowJob.
 * RunRowJob then calls StartNextRow, which hands rows to the window's ConvertTask until one
 * returns 0, meaning a row is running. The component's done or error event comes back through
 * RowJobDone or RowJobError, which move the running row on and call the window's ConvertTracks to
 * go on. When no row is left to start, EndRowJob gives back the buttons and the caption and ends
 * the job. The window's m_rowJob flags decide what is shown along the way, and m_lCurrentRow (or
 * the counter m_rowJob.row points to) is the position all these steps share.
 */
#include "toolframe/JobSteps.h"

#include <QFileInfo>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <QLocale>
#include "components/controls/cGrid.h"
#include "core/Edition.h"
#include "core/ItemsListText.h"
#include "core/PathNames.h"
#include "toolframe/ToolWindow.h"
#include "components/controls/cProgressBar.h"
#include "core/TextFiles.h"
#include "platform/MessageBox.h"
#include "platform/WayOut.h"

void StartLogSection(QPlainTextEdit* log)
{
    // Without this check the first job's log would open with an empty line.
    if (log->document()->isEmpty())
        return;
    // The cursor belongs to the document, not to the widget, so the break always goes to the end
    // whatever the user has selected in the log.
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("\r\n"));
}

bool FileAtOutputPath(const QString& path)
{
    const QFileInfo fi(path);
    // exists() follows a link and is false for a dangling one, so isSymLink is asked separately.
    // isDir also follows a link, so a link to a folder counts as a folder and is not offered for
    // overwriting.
    return (fi.exists() || fi.isSymLink()) && !fi.isDir();
}

int AskOverwrite(const QString& path, QPlainTextEdit* log, QWidget* owner)
{
    AddLogLine(QStringLiteral("File already exists."), log);
    const int answer = MsgBox("The file: '" + path + "' already exists.\r\n\r\nOverwrite it?",
                              vbYesNoCancel | vbInformation, QString(), owner);
    if (answer == vbYes) {
        AddLogLine(QStringLiteral("Overwrite it..."), log);
        return vbYes;
    }
    // Only Yes logs "Overwrite it..."; any answer other than Yes or No, including closing the box,
    // is reported as vbCancel.
    return answer == vbNo ? vbNo : vbCancel;
}

bool ConfirmAbort(QWidget* owner)
{
    // The question is padded with 38 spaces, which makes the message text wider than the short
    // question alone.
    return MsgBox("Abort operation?" + QString(38, QLatin1Char(' ')), vbYesNo | vbInformation, QString(), owner) ==
           vbYes;
}

// ---------------------------------------------------------------------------
// The row-by-row job

void SetJobButtonsEnabled(ToolWindow* w, bool enabled)
{
    // JobRunning reads Rip/Convert's enabled state, so disabling it here is what marks a job as
    // under way, and enabling it marks the job as ended.
    w->cmdConvert->setEnabled(enabled && w->StartAllowed());
    w->cmdExit->setEnabled(enabled);
}

bool PrepareRowJob(ToolWindow* w, const QString& verb)
{
    // The destination goes to the top of the history; the sub-folder is made.
    if (!w->PrepareOutputFolder())
        return false;
    // The break comes before "Preparing to ..." so each job's lines start after an empty line.
    // SetDestination then logs the format line below it, and ResetJobState puts the current row
    // back to 1. For example, 3 rows and the verb "convert" log "Preparing to convert: 3 tracks.".
    StartLogSection(w->txtLog);
    AddLogLine("Preparing to " + verb + ": " + QString::number(w->cGrid1->RowCount()) + " tracks.", w->txtLog);
    w->SetDestination();
    w->ResetJobState();
    w->ShowLogTab();
    return true;
}

namespace {

QString appTitle() { return g_sAppName + " " + g_sAppVersion; }

// This is the counter that done and error events advance. When m_rowJob.row points to a window's
// own counter, that one is used; otherwise it is m_lCurrentRow. It is returned by reference so ++
// moves the real counter.
long& runningRow(ToolWindow* w)
{
    return w->m_rowJob.row ? *w->m_rowJob.row : w->m_lCurrentRow;
}

} // namespace

bool StartNextRow(ToolWindow* w, long* result, const std::function<bool(long)>& skip)
{
    // Row numbers run from 1 to RowCount inclusive. A start row already past the end runs no pass,
    // and *result is left as the caller set it.
    const long rows = w->cGrid1->RowCount();
    for (long row = w->m_lCurrentRow; row <= rows; ++row) {
        // m_lCurrentRow is written before each try so that ConvertTask and the events that follow
        // see the row that is running, and the next call resumes from it.
        w->m_lCurrentRow = row;
        if (w->m_rowJob.busyCursor)
            w->setCursor(Qt::WaitCursor);
        if (skip && skip(row))
            continue;
        *result = w->ConvertTask(w->m_lCurrentRow);
        // Result 0 means the row started, so control returns to the event loop. Result 1 (a
        // skipped row) falls through to the next row. For example, with 3 rows and a start at row
        // 2, ConvertTask(2) returns 1 and ConvertTask(3) returns 0, so the call returns true with
        // m_lCurrentRow at 3.
        if (*result == 0)
            return true;
        if (*result == 2) {
            AddLogLine(QStringLiteral("Aborted."), w->txtLog);
            break;
        }
    }
    return false;
}

void RunRowJob(ToolWindow* w, const std::function<bool(long)>& skip)
{
    // Each row is worth 100 on the total bar. For example, 4 rows give a maximum of 400, which
    // matches ShowRowProgress's (row - 1) * 100 + percent.
    w->prgTotal->setProgressMax(w->cGrid1->RowCount() * 100);
    SetJobButtonsEnabled(w, false);
    // RunRowJob runs once per pass, and QTimer::start on a timer that is already running restarts
    // its interval.
    if (w->Timer1)
        w->Timer1->start();
    // If every remaining row is skipped, or none is left, result stays 0 and EndRowJob ends the
    // job as done.
    long result = 0;
    if (StartNextRow(w, &result, skip))
        return;
    EndRowJob(w, result);
}

void EndRowJob(ToolWindow* w, long lastResult)
{
    // No row left to start, the last rows skipped, or the job cancelled.
    const RowJobLook& look = w->m_rowJob;
    SetJobButtonsEnabled(w, true);
    if (look.busyCursor)
        w->unsetCursor();
    // Without a job caption the title goes back to the program's name even after a cancel. With
    // one, ShowJobCancelled or DoneText sets the caption.
    if (!look.jobCaption)
        w->setWindowTitle(appTitle());
    if (lastResult == 2) {
        // The timer is not stopped on this path here; ShowJobCancelled's balloon step stops it.
        ShowJobCancelled(w);
        return;
    }
    const long rows = w->cGrid1->RowCount();
    if (look.jobCaption)
        w->setWindowTitle(w->DoneText());
    // (rows - 1) * 100 + 100 equals RunRowJob's maximum, so the total bar reads full. For example,
    // 4 rows give 400.
    w->prgTotal->setProgressValue((rows - 1) * 100 + 100);
    w->prgCurrnet->setProgressValue(100);
    if (w->Timer1)
        w->Timer1->stop();
    // FinishJobDone may put the bars back to their minimum when every row failed.
    w->FinishJobDone();
}

void ShowJobCancelled(ToolWindow* w)
{
    w->lblCurrentTrack->setText(QStringLiteral("Aborted."));
    // The caption copies the label, so both read "Aborted.".
    w->setWindowTitle(w->lblCurrentTrack->text());
    w->ShowJobBalloon(QStringLiteral("Aborted."));
    w->SayOnWayOut(QStringLiteral("Aborted."));
}

void ShowRowProgress(ToolWindow* w, int percent)
{
    // The total bar counts from the running row: m_rowJob.row's counter or m_lCurrentRow.
    ShowRowProgress(w, percent, runningRow(w));
}

void ShowRowProgress(ToolWindow* w, int percent, long row)
{
    // A percent of 0 or below, such as an event at the start of a row, leaves the bars, the cursor
    // and the caption as they were.
    if (percent < 1)
        return;
    const RowJobLook& look = w->m_rowJob;
    // The first real progress takes away the wait cursor that StartNextRow set for the row.
    if (look.busyCursor)
        w->unsetCursor();
    w->prgCurrnet->setProgressValue(percent);
    // For example, row 3 at 40% gives 240; with 3 rows the maximum is 300, and the caption becomes
    // "Converting... [ 40% / 80% ]".
    long total = (row - 1) * 100 + percent;
    // With clampTotal a counter that has run past the last row cannot overfill the bar. For
    // example, row 5 of 4 rows at 50% gives 450, which is cut to 400.
    if (look.clampTotal)
        total = qMin<long>(total, w->prgTotal->ProgressMax());
    w->prgTotal->setProgressValue(total);
    w->setWindowTitle(look.jobCaption ? ConvertingCaption(w->prgCurrnet->ProgressValue(), w->prgTotal->ProgressValue(),
                                                          w->prgTotal->ProgressMax())
                                      : appTitle());
    if (look.timeLeft)
        w->NoteRowProgress(percent);
}

void NoteRowJobDone(ToolWindow* w)
{
    if (w->m_rowJob.doneShown)
        w->LogStep(QStringLiteral("Done."));
    if (w->m_rowJob.timeLeft)
        w->NoteRowDone();
    // Moving the running row on makes the next StartNextRow begin after this row.
    ++runningRow(w);
}

void NoteRowJobError(ToolWindow* w, int code, const QString& text)
{
    const RowJobLook& look = w->m_rowJob;
    // Counts the failed row; the error flag set there also keeps DoEndEvents from turning the
    // computer off.
    w->NoteRowError();
    // For example, text "Bad file" with code 5 gives "Error: Bad file(5)".
    const QString line = "Error: " + text + "(" + QString::number(code) + ")";
    AddLogLine(line, w->txtLog);
    if (look.errorInLabel)
        w->lblCurrentTrack->setText(line);
    if (look.jobCaption)
        w->setWindowTitle(line);
    // Re-enabling Rip/Convert makes JobRunning false from here on.
    SetJobButtonsEnabled(w, true);
    // Without perRow the running row is not moved here.
    if (look.perRow)
        ++runningRow(w);
}

void RowJobDone(ToolWindow* w)
{
    NoteRowJobDone(w);
    // ConvertTracks is the window's own way of going on with the job after a row.
    w->ConvertTracks();
}

void RowJobError(ToolWindow* w, int code, const QString& text)
{
    NoteRowJobError(w, code, text);
    w->ConvertTracks();
    if (w->m_rowJob.busyCursor)
        w->unsetCursor();
}

void ShowRowJobAborted(ToolWindow* w)
{
    SetJobButtonsEnabled(w, true);
    w->LogStep(QStringLiteral("Aborted."));
    if (w->m_rowJob.busyCursor)
        w->unsetCursor();
    if (w->m_rowJob.jobCaption)
        w->setWindowTitle(w->lblCurrentTrack->text());
    w->SayOnWayOut(QStringLiteral("Aborted."));
}

bool AbortRowJob(ToolWindow* w, const std::function<void()>& abortComponent)
{
    if (!w->JobRunning())
        return false;
    QPointer<ToolWindow> self(w);
    // On the way out nobody is there to answer: the job stops.
    const bool yes = platform::onWayOut() || ConfirmAbort(w);
    // The job went on while the question was open; once it has ended, or its
    // window has gone, there is nothing left to abort.
    if (!yes || !self || !w->JobRunning())
        return false;
    // abortComponent is called only after the second check, so a job that ended while the question
    // was open is not aborted twice.
    abortComponent();
    w->ShowJobBalloon(QStringLiteral("Aborted."));
    if (w->Timer1)
        w->Timer1->stop();
    return true;
}

QString ConvertingCaption(long filePercent, long totalValue, long totalMax)
{
    // A maximum of 0 gives a share of 0 rather than a division by zero. QLocale::c() always writes
    // a '.' decimal point, and 'g' with 15 digits drops trailing zeros, so 80.0 reads "80" and
    // 140/300 reads "46.6666666666667".
    const double share = totalMax != 0 ? double(totalValue) / double(totalMax) * 100.0 : 0.0;
    return QStringLiteral("Converting... [ ") + QString::number(filePercent) + QStringLiteral("% / ") +
           QLocale::c().toString(share, 'g', 15) + QStringLiteral("% ]");
}

long AskRowOverwrite(const QString& output, QPlainTextEdit* log, QWidget* owner)
{
    const int answer = AskOverwrite(output, log, owner);
    // Yes maps to 0, No to 1 and Cancel to 2, the same codes StartNextRow acts on.
    return answer == vbNo ? 1 : answer == vbCancel ? 2 : 0;
}

RowRange ItemRowRange(cGrid* grid, long row)
{
    auto cell = [&](const QString& key) { return GridCell(grid, row, key); };
    // "1" in the range-all cell means the row covers the whole item, so no range is set. Otherwise
    // the start and the length are read from their cells, and a cell that is not a number gives 0.
    if (cell(COL_RANGE_ALL) == QLatin1String("1"))
        return {};
    return {true, int(cell(COL_RANGE_START_TIME).toLong()), int(cell(COL_RANGE_LENGTH_TIME).toLong())};
}

long StartJobRow(ToolWindow* w, const JobRow& row, const RowComponentCalls& calls)
{
    if (row.gridRow) {
        w->cGrid1->setSelectedRow(int(row.row));
        // The row's seconds feed the time-left estimate, and the seconds done start from 0 for the
        // new row.
        w->m_ltmrItemSecs = w->RowSeconds(row.row);
        w->m_ltmrItemSecsDone = 0;
    }
    if (row.tags)
        w->SetID3Tags(row.row);

    w->lblCurrentTrack->setText(GetFileNameFromPath(row.source));
    if (row.gridRow)
        w->lblFilesToConvert->setText("Files: " + QString::number(row.row) + "/" +
                                      QString::number(w->cGrid1->RowCount()));
    const QString line = "Start to " + row.verb + ": " + w->lblCurrentTrack->text() + "...";
    if (row.labelShowsStart)
        w->LogStep(line);
    else
        AddLogLine(line, w->txtLog);
    // A null setInput leaves the component's source as the caller set it.
    if (calls.setInput)
        calls.setInput(row.source);

    // The failure is posted with a zero-time single shot, so StartJobRow first returns 0 and
    // StartNextRow returns as for a started row. The error handler then runs from the event loop,
    // just as for a component's error, and the captured copies stay valid after row is gone.
    if (!row.problem.isEmpty()) {
        // The row fails the way a component error does.
        QTimer::singleShot(0, w, [fail = calls.fail, code = row.problemCode, problem = row.problem] {
            fail(code, problem);
        });
        return 0;
    }
    // Only a file is offered for overwriting. A folder at that path, or the
    // source itself, is refused by the component and fails the row.
    if (!CheckTicked(w->chkOverWrite) && FileAtOutputPath(row.output) &&
        !(row.sourceMayBeOutput && SameFile(row.source, row.output))) {
        // A No (1) or a Cancel (2) returns before the range and start calls, so the component does
        // not run for that row.
        if (const long answer = AskRowOverwrite(row.output, w->txtLog, w); answer != 0)
            return answer;
    }
    // Grid rows take their range from the item's cells; other rows use the range the caller put
    // into JobRow.
    if (const RowRange range = row.gridRow ? ItemRowRange(w->cGrid1, row.row) : row.range; range.set)
        calls.setRange(range.start, range.length);
    calls.start(row.output);
    return 0;
}

JobRow TemplateJobRow(ToolWindow* w, long lRow)
{
    JobRow row;
    row.row = lRow;
    // When the template gives an unusable name, the output is empty and problem holds the reason,
    // so StartJobRow fails the row instead of starting it.
    row.output = w->OutputFileForRow(lRow, &row.problem);
    row.source = GridCell(w->cGrid1, lRow, COL_FILE);
    return row;
}
