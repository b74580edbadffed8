/*
 * Runs the audio editor window: a WAV file picked in the path row is loaded into the editor
 * component, whose events fill the format and selection labels, and the toolbar drives playback,
 * zoom and saving. A save reads the selection back from the time and sample captions, disables the
 * save controls, and waits for the component's save-done, aborted or error event to enable them
 * again. Add Selection also stores the output path in m_sAddPath, and save-done hands that file to
 * the items list and closes the window. One window exists at a time through a guarded pointer;
 * closing deletes it, and unloading releases the component once.
 */
#include "audiotools/frmAudioEditor.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "components/audio/cAudioEditor.h"
#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "components/controls/cReBar.h"
#include "components/controls/cStatusBar.h"
#include "components/controls/cToolbar.h"
#include "core/CommonLook.h"
#include "core/Dialogs.h"
#include "core/Edition.h"
#include "core/MainWindowServices.h"
#include "core/TimeText.h"
#include "core/WindowHelpers.h"
#include "lists/ItemRow.h"
#include "lists/ListFile.h"
#include "lists/frmStat.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"

namespace {

// A function-local static, so the pointer exists on first use. Being a QPointer, it turns null
// once the window is deleted, which WA_DeleteOnClose does after a close, so g_frmAudioEditor then
// builds a fresh one.
QPointer<FrmAudioEditor>& windowRef()
{
    static QPointer<FrmAudioEditor> p;
    return p;
}

// A description and a pattern, each ended by a null character. It is written into the shared
// g_OpenFileName before each open or save dialog.
const QString kWavFilter = QStringLiteral("Wav Audio Files (*.wav)") + QChar(0) + QStringLiteral("*.wav") + QChar(0);

const QString kDesignedCaption = QStringLiteral("Audio Editor");

// One row of a frame: caption, "-", value label.
QLabel* addRow(QGridLayout* grid, int row, const QString& caption, const QString& name, const QString& designed)
{
    // Column 0 holds the caption, column 1 a dash and column 2 the value, and stretching column 2
    // gives all spare width to the values. The designed text is only shown until the editor's
    // file-info or selection event replaces it.
    auto* cap = new QLabel(caption);
    grid->addWidget(cap, row, 0);
    grid->addWidget(new QLabel(QStringLiteral("-")), row, 1);
    auto* value = new QLabel(designed);
    value->setObjectName(name);
    // No fixed name: a screen reader reads the number shown, then the caption.
    value->setAccessibleDescription(caption);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(value, row, 2);
    grid->setColumnStretch(2, 1);
    return value;
}

QPushButton* makeButton(const QString& caption, const QString& name, QWidget* parent)
{
    // autoDefault is off because inside a QDialog a focused button would otherwise become the
    // default and take the Enter key.
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAccessibleName(caption);
    b->setAutoDefault(false);
    return b;
}

// The number before the first blank of a time caption.
bool leadingNumber(const QString& caption, long* value)
{
    // Only the text before the first blank counts: "65400 ms [0:01:05]" gives 65400. A blank
    // caption, as showNoFile leaves, or one that starts with a non-number fails, and *value is
    // then left untouched, so the caller keeps its initial value.
    bool ok = false;
    const long v = caption.section(QLatin1Char(' '), 0, 0).toLong(&ok);
    if (ok)
        *value = v;
    return ok;
}

} // namespace

// Builds the widget tree from top to bottom: title strip, toolbar host, editor, path row, the two
// label frames, progress bar, buttons and status bar. Colors and toolbar buttons are left to
// Form_Load, which g_frmAudioEditor runs right after construction.
FrmAudioEditor::FrmAudioEditor(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("g_frmAudioEditor"));
    setWindowTitle(kDesignedCaption);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(760, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    BuildTitleStrip(this, QStringLiteral("Audio Analyzer"), picTitle, lblTitle);
    layout->addWidget(picTitle);

    picList = new QWidget(this);
    picList->setObjectName(QStringLiteral("picList"));
    picList->setMinimumHeight(30);
    // The rebar and toolbar are children of picList, not entries in the layout; Form_Load sets
    // picList's minimum size so the layout reserves room for them.
    rbrList = new cReBar(picList);
    rbrList->setObjectName(QStringLiteral("rbrList"));
    tlbrList = new cToolbar(picList);
    tlbrList->setObjectName(QStringLiteral("tlbrList"));
    layout->addWidget(picList);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 8);
    layout->addLayout(body, 1);
    cAudioEditor1 = new cAudioEditor(this);
    cAudioEditor1->setObjectName(QStringLiteral("cAudioEditor1"));
    body->addWidget(cAudioEditor1, 1);

    auto* pathRow = new QHBoxLayout;
    txtWavFile = new QLineEdit(this);
    txtWavFile->setObjectName(QStringLiteral("txtWavFile"));
    txtWavFile->setAccessibleName(QStringLiteral("WAV file"));
    pathRow->addWidget(txtWavFile, 1);
    cmdSelectPath = makeButton(QStringLiteral("..."), QStringLiteral("cmdSelectPath"), this);
    pathRow->addWidget(cmdSelectPath);
    body->addLayout(pathRow);

    auto* frames = new QHBoxLayout;
    fraInfo = new QGroupBox(QStringLiteral("File Information"), this);
    fraInfo->setObjectName(QStringLiteral("fraInfo"));
    auto* info = new QGridLayout(fraInfo);
    lblInfoSamples = addRow(info, 0, "Info Samples", "lblInfoSamples", "Info Samples");
    lblInfoChannels = addRow(info, 1, "Info Channels", "lblInfoChannels", "Info Channels");
    lblInfoBits = addRow(info, 2, "Info Bits", "lblInfoBits", "Info Bits");
    lblLength = addRow(info, 3, "Time Length", "lblLength", "Length");
    lblNumOfSamples = addRow(info, 4, "Total Samples", "lblNumOfSamples", "Num Of Samples");
    frames->addWidget(fraInfo, 1);
    fraPosition = new QGroupBox(QStringLiteral("Selection Position"), this);
    fraPosition->setObjectName(QStringLiteral("fraPosition"));
    auto* pos = new QGridLayout(fraPosition);
    lblSamplesStart = addRow(pos, 0, "Samples Start", "lblSamplesStart", "Samples Start");
    lblSamplesEnd = addRow(pos, 1, "Samples End", "lblSamplesEnd", "Samples End");
    lblTimeStart = addRow(pos, 2, "Time Start", "lblTimeStart", "Time Start");
    lblTimeEnd = addRow(pos, 3, "Time End", "lblTimeEnd", "Time End");
    lblSelectedTime = addRow(pos, 4, "Selected Time", "lblSelectedTime", "Time End");
    frames->addWidget(fraPosition, 1);
    body->addLayout(frames);

    prgCurrnet = new XP_ProgressBar(this);
    prgCurrnet->setObjectName(QStringLiteral("prgCurrnet"));
    prgCurrnet->setFixedHeight(16);
    body->addWidget(prgCurrnet);

    auto* buttons = new QHBoxLayout;
    lblCurrentTrack = new QLabel(QStringLiteral("Preparing..."), this);
    lblCurrentTrack->setObjectName(QStringLiteral("lblCurrentTrack"));
    buttons->addWidget(lblCurrentTrack, 1);
    cmdAddSelection = makeButton(QStringLiteral("Add Selection"), QStringLiteral("cmdAddSelection"), this);
    cmdAbort = makeButton(QStringLiteral("Abort"), QStringLiteral("cmdAbort"), this);
    cmdExit = makeButton(QStringLiteral("Exit"), QStringLiteral("cmdExit"), this);
    buttons->addWidget(cmdAddSelection);
    buttons->addWidget(cmdAbort);
    buttons->addWidget(cmdExit);
    body->addLayout(buttons);
    cStatusBar1 = new cStatusBar(this);
    cStatusBar1->setObjectName(QStringLiteral("cStatusBar1"));
    layout->addWidget(cStatusBar1);

    // Every editor event is routed to a handler here. The save controls rely on one of save-done,
    // aborted or error arriving after each SaveRange.
    connect(tlbrList, &cToolbar::ButtonClick, this, [this](int i) { tlbrList_ButtonClick(i); });
    connect(cmdSelectPath, &QPushButton::clicked, this, [this] { cmdSelectPath_Click(); });
    connect(cmdAddSelection, &QPushButton::clicked, this, [this] { cmdAddSelection_Click(); });
    connect(cmdAbort, &QPushButton::clicked, this, [this] { cmdAbort_Click(); });
    connect(cmdExit, &QPushButton::clicked, this, [this] { cmdExit_Click(); });
    connect(cAudioEditor1, &cAudioEditor::EditorFileInfo, this, &FrmAudioEditor::cAudioEditor1_EditorFileInfo);
    connect(cAudioEditor1, &cAudioEditor::SelectionChanged, this, &FrmAudioEditor::cAudioEditor1_SelectionChanged);
    connect(cAudioEditor1, &cAudioEditor::EditorProgress, this, &FrmAudioEditor::cAudioEditor1_EditorProgress);
    connect(cAudioEditor1, &cAudioEditor::EditorSaveDone, this, &FrmAudioEditor::cAudioEditor1_EditorSaveDone);
    connect(cAudioEditor1, &cAudioEditor::EditorAborted, this, &FrmAudioEditor::cAudioEditor1_EditorAborted);
    connect(cAudioEditor1, &cAudioEditor::EditorError, this, &FrmAudioEditor::cAudioEditor1_EditorError);
    connect(cAudioEditor1, &cAudioEditor::EditorPlayEnded, this, &FrmAudioEditor::cAudioEditor1_EditorPlayEnded);
}

FrmAudioEditor::~FrmAudioEditor()
{
    // Form_Unload also runs from closeEvent, and its flag makes the second call do nothing.
    // cAudioEditor1 is still alive here, because QObject deletes children only after this body has
    // run.
    Form_Unload();
}

void FrmAudioEditor::Form_Load()
{
    // Repeated calls do nothing, so the toolbar buttons are added only once.
    if (m_bLoaded)
        return;
    m_bLoaded = true;
    SetFormIcon(this, QStringLiteral("document_pulse"), true);
    ApplyCommonLook(this, picTitle, lblTitle);
    bool ok = false;
    // The shared back color is kept as text. If it does not parse as a number, the frames keep
    // their default color.
    const qint64 back = g_sViewBackColor.toLongLong(&ok);
    if (ok) {
        SetBackColor(fraInfo, quint32(back));
        SetBackColor(fraPosition, quint32(back));
        SetBackColor(picList, quint32(back));
    }
    cAudioEditor1->setEditorTextColor(long(g_lTextColor));
    cAudioEditor1->setEditorBackColor(long(g_lAppColor));
    cAudioEditor1->setEditorAccentColor(long(g_lAppColor));
    prgCurrnet->setBarColor(g_lAppColor);

    tlbrList->setToolbarStyle(2);
    tlbrList->setToolbarStyleEx(0);
    tlbrList->setToolbarOption(true);
    if (MainWindowServices* main = mainWindow())
        tlbrList->SetImageList(main->imgMenu);
    tlbrList->CreateToolbar(16, false, true, true);
    struct Button {
        const char* tip;
        int icon;
        const char* caption;
        const char* key;
    };
    // A null tip marks a spacer entry, which is added with no text, icon -1 and a 1 in the sixth
    // argument. The key column is what tlbrList_ButtonClick and setButtonEnabled look buttons up
    // by, so a key changed here must also change there.
    const Button buttons[] = {
        {"Play", 55, "Play", "Play"},
        {"Pause", 67, "Pause", "Pause"},
        {"Stop", 40, "Stop", "Stop"},
        {nullptr, 0, nullptr, nullptr},
        {"Zoom", 68, "Zoom", "Zoom"},
        {"Restore", 62, "Restore", "Restore"},
        {nullptr, 0, nullptr, nullptr},
        {"Save Selection As...", 5, "Save As", "Save Selection"},
        {nullptr, 0, nullptr, nullptr},
        {"Abort Operation", 27, "Abort", "Abort"},
    };
    for (const Button& b : buttons) {
        if (b.tip)
            tlbrList->AddButton(QString::fromLatin1(b.tip), b.icon, 0, 0, QString::fromLatin1(b.caption), 0,
                                QString::fromLatin1(b.key));
        else
            tlbrList->AddButton(QString(), -1, 0, 0, QString(), 1, QString());
    }
    tlbrList->setToolbarListOption(true);
    tlbrList->setToolbarIndexOption(0, true);
    rbrList->setRebarStyle(1);
    rbrList->CreateRebar(picList);
    rbrList->AddBand(tlbrList->ToolbarHandle(), QString(), false, false, QStringLiteral("Toolbar1"));
    rbrList->setRebarBandOption(0);
    // The strip is laid out by hand, so the window's layout must be told how
    // much it needs: every caption whole, down to the smallest window.
    tlbrList->setMinimumSize(tlbrList->sizeHint());
    picList->setMinimumSize(rbrList->minimumSizeHint().expandedTo(QSize(0, 30)));
}

void FrmAudioEditor::Form_Unload()
{
    // Runs from both closeEvent and the destructor, and the flag makes ReleaseComponent and the
    // file removal happen once. Unloaded() reports the flag, so g_frmAudioEditor replaces a window
    // that is closed but not yet deleted.
    if (m_bUnloaded)
        return;
    m_bUnloaded = true;
    // Whatever closes the window: a save still running is stopped and its
    // partial output removed before the component goes.
    cAudioEditor1->ReleaseComponent();
    // The converted copy the launch made is of no use once the window is
    // gone; nothing reads it any more.
    QFile::remove(platform::programDir() + QStringLiteral("/tmpeditor.wav"));
}

void FrmAudioEditor::closeEvent(QCloseEvent* event)
{
    Form_Unload();
    event->accept();
}

void FrmAudioEditor::reject()
{
    // QDialog::reject would only hide the window. close goes through closeEvent, so Escape unloads
    // and deletes the window just as the close box does.
    close();
}

QString FrmAudioEditor::TimeCaption(long ms)
{
    // Halves to the even neighbour: the default rounding mode.
    const int seconds = int(std::nearbyint(double(ms) / 1000.0));
    // Example: 65400 ms gives 65.4, shown as 65 seconds. 2500 gives 2 and 3500 gives 4, since both
    // halves go to the even second.
    return QString::number(ms) + QStringLiteral(" ms [") + SecondsToTimeText(seconds) + QStringLiteral("]");
}

void FrmAudioEditor::setSaveControlsEnabled(bool enabled)
{
    // The button and the toolbar's "Save Selection" entry both change here, so the two always
    // agree; they stay disabled while a save runs.
    cmdAddSelection->setEnabled(enabled);
    tlbrList->setButtonEnabled(QStringLiteral("Save Selection"), enabled);
}

void FrmAudioEditor::tlbrList_ButtonClick(int index)
{
    // Dispatch is by key, not by index, so the spacer entries do not shift the cases.
    const QString key = tlbrList->ButtonKey(index);
    if (key == QLatin1String("Play")) {
        // Play is disabled only when StartPlayback returns 0. Stop, the play-ended event and an
        // abort enable it again.
        if (cAudioEditor1->StartPlayback() == 0)
            tlbrList->setButtonEnabled(QStringLiteral("Play"), false);
    } else if (key == QLatin1String("Pause")) {
        // One button both pauses and resumes, choosing by the component's current pause state.
        if (cAudioEditor1->IsPlaybackPaused())
            cAudioEditor1->ResumePlayback();
        else
            cAudioEditor1->PausePlayback();
    } else if (key == QLatin1String("Stop")) {
        cAudioEditor1->StopPlayback();
        tlbrList->setButtonEnabled(QStringLiteral("Play"), true);
    } else if (key == QLatin1String("Zoom")) {
        cAudioEditor1->ZoomSelection();
    } else if (key == QLatin1String("Restore")) {
        cAudioEditor1->ZoomRestore();
    } else if (key == QLatin1String("Save Selection")) {
        SaveSelection();
    } else if (key == QLatin1String("Abort")) {
        cAudioEditor1->AbortJob();
    }
}

void FrmAudioEditor::cmdSelectPath_Click()
{
    // g_OpenFileName is shared with SaveSelection, which also sets a default extension, so the
    // filter and title are set again before each dialog.
    g_OpenFileName.lpstrFilter = kWavFilter;
    g_OpenFileName.lpstrTitle = QStringLiteral("Add audio files");
    const FileDialogResult r = ShowOpen(this, true);
    if (r.bCanceled)
        return;
    // An empty result keeps the old path in the box, and that path is loaded again below.
    if (!r.sFiles.isEmpty() && !r.sFiles.at(0).isEmpty())
        txtWavFile->setText(r.sFiles.at(0));
    // Cleared before loading, so no save can start until EditorFileInfo for the new file arrives;
    // a failed load leaves it false.
    m_bFileInfo = false;
    cAudioEditor1->LoadWaveFile(txtWavFile->text());
}

QString FrmAudioEditor::SaveSelection()
{
    // Nothing to cut from before the file's format is known.
    if (!m_bFileInfo) {
        MsgBox(QStringLiteral("No WAV file is loaded."), vbInformation | vbOKOnly, QString(), this);
        return QString();
    }
    g_OpenFileName.lpstrFilter = kWavFilter;
    g_OpenFileName.lpstrTitle = QStringLiteral("Save Selection As");
    g_OpenFileName.lpstrDefExt = QStringLiteral("wav");
    const FileDialogResult r = ShowSave(this, QString(), true);
    // The chosen path is the second entry of sFiles. A result with fewer than two entries starts
    // nothing.
    if (r.bCanceled || r.sFiles.size() < 2)
        return QString();
    const QString path = r.sFiles.at(1);
    // The input is set again from the path box each time, so a save uses whatever file name the
    // box holds now.
    cAudioEditor1->SetInputFile(txtWavFile->text());
    cAudioEditor1->setOutputFile(path);
    long start = 0, end = 0;
    // Times come from the captions: with "1500 ms [...]" and "65400 ms [...]", start is 1500 and
    // length is 63900. If a caption fails to parse, that range setter is skipped and the component
    // keeps its last value.
    if (leadingNumber(lblTimeStart->text(), &start))
        cAudioEditor1->setRangeStart(start);
    if (leadingNumber(lblTimeEnd->text(), &end) && leadingNumber(lblTimeStart->text(), &start))
        cAudioEditor1->setRangeLength(end - start);
    // The frames shown beside the times, so that the file holds exactly them.
    long firstFrame = -1, endFrame = -1;
    // If either sample caption fails to parse, both frames are sent as -1.
    if (!leadingNumber(lblSamplesStart->text(), &firstFrame) || !leadingNumber(lblSamplesEnd->text(), &endFrame))
        firstFrame = endFrame = -1;
    cAudioEditor1->setRangeFrames(firstFrame, endFrame);
    // Disabled before SaveRange starts; only a save-done, aborted or error event enables them
    // again.
    setSaveControlsEnabled(false);
    cAudioEditor1->SaveRange();
    // The returned path means a save was started, not that the file exists yet.
    return path;
}

void FrmAudioEditor::cmdAddSelection_Click()
{
    // The saved file joins the list once its save is done; a cancelled
    // dialog adds nothing.
    const QString path = SaveSelection();
    if (path.isEmpty())
        return;
    // cAudioEditor1_EditorSaveDone picks this up. The aborted and error events clear it, so a
    // failed save adds nothing.
    m_sAddPath = path;
}

void FrmAudioEditor::finishAddSelection()
{
    // Copied and cleared first, so a later save-done from an ordinary save cannot add this file
    // again.
    const QString path = m_sAddPath;
    m_sAddPath.clear();
    const QFileInfo fi(path);
    if (path.isEmpty() || !fi.exists()) {
        MsgBox("The file:" + path + " was not found.", vbInformation | vbOKOnly, QString(), this);
        return;
    }
    // A file under 65 bytes is reported as empty and is not added.
    if (fi.size() < 65) {
        MsgBox("The file:" + path + " is empty.", vbInformation | vbOKOnly, QString(), this);
        return;
    }
    MainWindowServices* main = mainWindow();
    if (main && main->cGrid1) {
        // The file is added only when the main window and its grid exist. The stat window is then
        // unloaded, the grid saved and its status bar refreshed. The editor closes either way.
        g_frmStat()->AddFilesToList(QStringList{path}, main->cGrid1, main->Form(), false);
        UnloadStat();
        SaveGridToFile();
        DisplayGridInfoStatusBar();
    }
    close();
}

void FrmAudioEditor::cmdAbort_Click()
{
    cAudioEditor1->AbortJob();
}

void FrmAudioEditor::cmdExit_Click()
{
    cAudioEditor1->AbortJob();
    close();
}

void FrmAudioEditor::cAudioEditor1_EditorFileInfo(long sampleRate, long bits, long channels, long seconds,
                                                  long samples)
{
    // Marks the file as ready for saving. cmdSelectPath_Click and showNoFile clear it again.
    m_bFileInfo = true;
    lblInfoSamples->setText(QString::number(sampleRate));
    lblInfoBits->setText(QString::number(bits));
    lblInfoChannels->setText(QString::number(channels));
    lblNumOfSamples->setText(QString::number(samples));
    lblLength->setText(SecondsToTimeText(int(seconds)));
    // The whole file to the millisecond, so that a save right after loading
    // keeps the part after the last whole second.
    const long endMs = sampleRate > 0 ? long((qint64(samples) * 1000 + sampleRate - 1) / sampleRate) : 0;
    // endMs above is samples*1000/sampleRate rounded up: 100000 samples at 44100 Hz is 2267.57 ms,
    // shown as 2268. The qint64 product keeps a 32-bit long from overflowing beyond about 2.1
    // million samples, and a zero rate gives 0. The selection is reset to the whole file.
    lblSamplesStart->setText(QStringLiteral("0"));
    lblSamplesEnd->setText(QString::number(samples));
    lblTimeStart->setText(TimeCaption(0));
    lblTimeEnd->setText(TimeCaption(endMs));
    // The selected time equals the end time because the start is 0.
    lblSelectedTime->setText(lblTimeEnd->text());
}

void FrmAudioEditor::cAudioEditor1_SelectionChanged(long startSample, long endSample, long startMs, long endMs)
{
    // These labels are the only record of the selection. SaveSelection reads them back, so their
    // format must stay parseable by leadingNumber.
    lblSamplesStart->setText(QString::number(startSample));
    lblSamplesEnd->setText(QString::number(endSample));
    lblTimeStart->setText(TimeCaption(startMs));
    lblTimeEnd->setText(TimeCaption(endMs));
    lblSelectedTime->setText(TimeCaption(endMs - startMs));
}

void FrmAudioEditor::cAudioEditor1_EditorProgress(long percent)
{
    prgCurrnet->setProgressValue(percent);
}

void FrmAudioEditor::cAudioEditor1_EditorSaveDone()
{
    // Runs for every finished save. Only one started by Add Selection, with m_sAddPath set, goes
    // on to add the file and close the window.
    setSaveControlsEnabled(true);
    if (!m_sAddPath.isEmpty())
        finishAddSelection();
}

void FrmAudioEditor::cAudioEditor1_EditorAborted()
{
    // Drops a pending add and makes Play and the save controls usable again, since an abort may
    // end playback or a save.
    m_sAddPath.clear();
    tlbrList->setButtonEnabled(QStringLiteral("Play"), true);
    setSaveControlsEnabled(true);
}

void FrmAudioEditor::cAudioEditor1_EditorError(long code, const QString& text)
{
    m_sAddPath.clear();
    setSaveControlsEnabled(true);
    // A file that failed to load leaves no file shown: nothing of the one
    // before may pass for it.
    if (!cAudioEditor1->HasFile())
        showNoFile();
    // The message comes after the state is restored, so the window is consistent while the modal
    // box waits.
    MsgBox(text, vbExclamation | vbOKOnly, QString(), this);
}

void FrmAudioEditor::showNoFile()
{
    // Blank, not the designed captions, which read like values. The caption
    // stays: it names the item the window was opened for.
    m_bFileInfo = false;
    // Covers all ten value labels. Blank captions make leadingNumber fail, and m_bFileInfo being
    // false already keeps SaveSelection from reading them.
    for (QLabel* label : {lblInfoSamples, lblInfoChannels, lblInfoBits, lblLength, lblNumOfSamples, lblSamplesStart,
                          lblSamplesEnd, lblTimeStart, lblTimeEnd, lblSelectedTime})
        label->clear();
}

void FrmAudioEditor::cAudioEditor1_EditorPlayEnded()
{
    // Re-enables Play, which a successful StartPlayback disabled.
    tlbrList->setButtonEnabled(QStringLiteral("Play"), true);
}

FrmAudioEditor* g_frmAudioEditor()
{
    // A window that is gone, or closed but waiting for deletion, is replaced by a new one that is
    // loaded at once, so callers always get a loaded window.
    if (!windowRef() || windowRef()->Unloaded()) {
        windowRef() = new FrmAudioEditor(nullptr);
        windowRef()->Form_Load();
    }
    return windowRef();
}

bool g_frmAudioEditorLoaded()
{
    // True only while a window exists and has not unloaded. Unlike g_frmAudioEditor, it never
    // creates one.
    return windowRef() && !windowRef()->Unloaded();
}
