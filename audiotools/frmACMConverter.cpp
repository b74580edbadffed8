/*
 * Converts each row into an ACM-compressed WAV file, with the codec and format chosen in two combo
 * boxes. The window is a single instance, made on demand by g_frmACMConverter. cAudioConverter1
 * converts and lists a codec's formats. m_probe lists the codecs for the chosen item's format.
 * Both send their found names into the same boxes. A chosen file is read on a detached thread. A
 * counter drops stale results, and FollowItemRead keeps the lists, Convert and the problem label
 * in step with that read. A job runs as cmdConvert_Click, then PrepareRowJob, then RunRowJob with
 * ConvertTask per row; converter events go to the shared row-job helpers.
 */
#include "audiotools/frmACMConverter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <thread>

#include "audiotools/ConverterEvents.h"
#include "audiotools/JobSteps.h"
#include "components/audio/AudioSource.h"
#include "components/audio/Destinations.h"
#include "components/audio/cAudioConverter.h"
#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "core/Edition.h"
#include "core/PathNames.h"
#include "components/audio/AudioFileFacts.h"
#include "core/TextFiles.h"
#include "lists/ItemRow.h"
#include "platform/MessageBox.h"

namespace {

// A function-local static QPointer, which becomes null once the window is deleted;
// g_frmACMConverter then makes a new one.
QPointer<FrmACMConverter>& windowRef()
{
    static QPointer<FrmACMConverter> p;
    return p;
}

// Always the first entry of cboBestAccordItem. It is recognised by text, not by index.
const QString kAllCodecs = QStringLiteral("All ACM Codecs");
constexpr int kPcmTag = 1;
// Passed only when the list is narrowed for an item that was read; ListCodecs(0) lists every
// codec.
constexpr int kConvertOnly = 0x100000;

} // namespace

ToolFrameDesign FrmACMConverter::Design()
{
    ToolFrameDesign d;
    d.objectName = QStringLiteral("g_frmACMConverter");
    d.caption = QStringLiteral("ACM Converter");
    d.iconResource = QStringLiteral("replace2");
    d.startCaption = QStringLiteral("Convert");
    d.settingsTabCaption = QStringLiteral("ACM Converter        ");
    d.settingsTabIcon = 61;
    d.destination = true;
    d.fileNameTemplate = true;
    d.overwrite = true;
    d.parametersLink = true;
    d.timeLeft = true;
    return d;
}

// Lays out the standard settings, then appends three labelled boxes, with the problem label just
// under the item box. The stretch after the last row keeps them at the top.
FrmACMConverter::FrmACMConverter(QWidget* parent) : ToolWindow(Design(), parent)
{
    LayOutStandardSettings();
    auto combo = [this](const char* name, const QString& caption) {
        auto* box = new QComboBox(TabSettings);
        box->setObjectName(name);
        box->setAccessibleName(caption);
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return box;
    };
    cboBestAccordItem = combo("cboBestAccordItem", QStringLiteral("Best ACM Codecs According:"));
    cboTags = combo("cboTags", QStringLiteral("Target ACM Tag:"));
    cboFormats = combo("cboFormats", QStringLiteral("Target ACM Format:"));
    // Why the chosen item narrows nothing; empty and hidden otherwise.
    lblItemProblem = new QLabel(TabSettings);
    lblItemProblem->setObjectName("lblItemProblem");
    lblItemProblem->setTextFormat(Qt::PlainText);
    lblItemProblem->setWordWrap(true);
    lblItemProblem->hide();
    // If the settings page's layout is not a grid, the boxes are made but never placed.
    if (auto* grid = qobject_cast<QGridLayout*>(TabSettings->layout())) {
        int row = grid->rowCount();
        for (QComboBox* box : {cboBestAccordItem, cboTags, cboFormats}) {
            grid->addWidget(new QLabel(box->accessibleName(), TabSettings), row, 0);
            grid->addWidget(box, row++, 1);
            if (box == cboBestAccordItem)
                grid->addWidget(lblItemProblem, row++, 1);
        }
        grid->setRowStretch(row, 1);
    }
    // activated fires only on a user's choice. Code that sets an index calls the handler itself,
    // as LoadOwnTail and FillBestAccordItem do.
    connect(cboTags, &QComboBox::activated, this, [this] { cboTags_Click(); });
    connect(cboBestAccordItem, &QComboBox::activated, this, [this] { cboBestAccordItem_Click(); });

    cAudioConverter1 = new cAudioConverter(this);
    cAudioConverter1->setObjectName("cAudioConverter1");
    m_probe = new cAudioConverter(this);
    m_probe->setObjectName("cAudioProbe");
    // Until an item is read, the codecs listed are those for CD audio.
    m_probeRate = 44100;
    m_probeChannels = 2;
    m_probeBits = 16;
    m_target.setComponent(cAudioConverter1);
    ConnectConverterEvents(cAudioConverter1, this);
    // The caption keeps the app's title while rows run; a failed row is only logged.
    m_rowJob.jobCaption = false;
    m_rowJob.busyCursor = false;
    m_rowJob.errorInLabel = false;
    // Whichever component enumerates fills the boxes, so the tags may come from m_probe while the
    // formats always come from cAudioConverter1.
    for (cAudioConverter* c : {cAudioConverter1, m_probe}) {
        connect(c, &cAudioConverter::ACMFormatTagFound, this,
                [this](const QString& name) { cAudioConverter1_ACMFormatTagFound(name); });
        connect(c, &cAudioConverter::ACMFormatFound, this,
                [this](const QString& name) { cAudioConverter1_ACMFormatFound(name); });
    }
}

FrmACMConverter::~FrmACMConverter() = default;

void FrmACMConverter::LoadOwnTail()
{
    // Lists every codec for 44100 Hz, 2 channels, 16 bits, then chooses PCM. If PCM is absent,
    // findText gives -1, nothing is chosen, and the formats are listed for an empty tag name.
    cAudioConverter1->EnumACMFormatTags(kPcmTag, 44100, 2, 16, 0);
    if (cboTags->count() > 0) {
        cboTags->setCurrentIndex(cboTags->findText(QStringLiteral("PCM")));
        cboTags_Click();
    }
    CheckUnderFolderEna();
    ResetTimeFields();
    chkOverWrite->setChecked(false);
}

void FrmACMConverter::UnloadOwnSteps()
{
    cAudioConverter1->ReleaseComponent();
    m_probe->ReleaseComponent();
}

// ---- Codec lists

void FrmACMConverter::cAudioConverter1_ACMFormatTagFound(const QString& name)
{
    cboTags->addItem(name);
}

void FrmACMConverter::cAudioConverter1_ACMFormatFound(const QString& name)
{
    cboFormats->addItem(name);
}

void FrmACMConverter::cboTags_Click()
{
    cboFormats->clear();
    cAudioConverter1->EnumACMFormats(cboTags->currentText());
    if (cboFormats->count() > 0)
        cboFormats->setCurrentIndex(0);
}

void FrmACMConverter::cboBestAccordItem_Click()
{
    // A choice made while an earlier item is still read wins over it.
    const quint64 choice = ++m_bestAccordChoice;
    m_sItemProblem.clear();
    // No file is read, so the lists are refilled at once and nothing is left pending.
    if (cboBestAccordItem->currentText() == kAllCodecs) {
        ListCodecs(0);
        m_bItemPending = false;
        FollowItemRead();
        return;
    }
    // The item's format is read on a thread of its own, with a reader of its
    // own: a stalled file never holds the window (not even while it loads),
    // nor a running conversion.
    m_bItemPending = true;
    FollowItemRead();
    QPointer<FrmACMConverter> self(this);
    // The path and the choice number are captured by value. The detached thread may outlive the
    // window, so the result goes through a QPointer that is tested before use.
    std::thread([self, choice, path = cboBestAccordItem->currentText()] {
        const AudioFileFacts format = ReadAudioFileFacts(path, false);
        // With qApp as context and a queued connection, ItemRead runs on the application's thread,
        // never on the reading thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, choice, path, format] {
                if (self && choice == self->m_bestAccordChoice)
                    self->ItemRead(path, format);
            },
            Qt::QueuedConnection);
    }).detach();
}

void FrmACMConverter::ItemRead(const QString& path, const AudioFileFacts& format)
{
    m_bItemPending = false;
    // On success the read format replaces the probe values, so later rereads and lists use this
    // file's format.
    if (format.ok()) {
        m_probeRate = format.sampleRate;
        m_probeChannels = format.channels;
        m_probeBits = format.bitsPerSample;
        ListCodecs(kConvertOnly);
    } else {
        // The format last read is another file's: lists narrowed for it would
        // offer codecs this one cannot take.
        cboTags->clear();
        cboFormats->clear();
        m_sItemProblem = kvaudio::AudioSource::statusText(format.status, path) +
                         QStringLiteral(" No codec is listed for it.");
    }
    FollowItemRead();
}

void FrmACMConverter::RereadFailedItem()
{
    // Rereads only when the last read failed, none is under way, and a file entry, not "All ACM
    // Codecs", is chosen.
    if (!m_sItemProblem.isEmpty() && !m_bItemPending && cboBestAccordItem->currentIndex() >= 0 &&
        cboBestAccordItem->currentText() != kAllCodecs)
        cboBestAccordItem_Click();
}

void FrmACMConverter::showEvent(QShowEvent* event)
{
    ToolWindow::showEvent(event);
    RereadFailedItem();
}

void FrmACMConverter::changeEvent(QEvent* event)
{
    ToolWindow::changeEvent(event);
    // ActivationChange comes on both gaining and losing focus; isActiveWindow limits the reread to
    // gaining it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        RereadFailedItem();
}

void FrmACMConverter::FollowItemRead()
{
    const bool listed = !m_bItemPending && m_sItemProblem.isEmpty();
    cboTags->setEnabled(listed);
    cboFormats->setEnabled(listed);
    lblItemProblem->setText(m_sItemProblem);
    lblItemProblem->setAccessibleName(m_sItemProblem);
    lblItemProblem->setVisible(!m_sItemProblem.isEmpty());
    // StartAllowed holds the same test as the lists' enabled state; Convert is also off while a
    // job runs.
    cmdConvert->setEnabled(StartAllowed() && !JobRunning());
}

bool FrmACMConverter::JobRunning() const
{
    // Only a running job disables Exit, so its state stands for whether a job runs.
    return !cmdExit->isEnabled();
}

bool FrmACMConverter::StartAllowed() const
{
    return !m_bItemPending && m_sItemProblem.isEmpty();
}

void FrmACMConverter::ListCodecs(int flags)
{
    cboTags->clear();
    cboFormats->clear();
    // When no codec takes the probe format, both lists stay empty, with nothing chosen.
    m_probe->EnumACMFormatTags(kPcmTag, m_probeRate, m_probeChannels, m_probeBits, flags);
    if (cboTags->count() == 0)
        return;
    cboTags->setCurrentIndex(cboTags->findText(QStringLiteral("PCM")));
    cboTags_Click();
}

// Signals are blocked while the entries are refilled. If selected is not among them, nothing is
// chosen and the lists and any problem text stay as they were.
void FrmACMConverter::FillBestAccordItem(const QStringList& files, const QString& selected)
{
    {
        const QSignalBlocker block(cboBestAccordItem);
        cboBestAccordItem->clear();
        cboBestAccordItem->addItem(kAllCodecs);
        cboBestAccordItem->addItems(files);
        cboBestAccordItem->setCurrentIndex(-1);
    }
    // The match is exact and case-sensitive, so a path that differs only in case chooses nothing.
    const int index = cboBestAccordItem->findText(selected, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        return;
    cboBestAccordItem->setCurrentIndex(index);
    cboBestAccordItem_Click();
}

// ---- The job

long FrmACMConverter::SetDestination()
{
    cAudioConverter1->setOutputFormat(kvaudio::DestAcmWav);
    // The codec and format are taken by their displayed text at job start, so what the boxes show
    // is what is converted.
    cAudioConverter1->SetACMFormat(cboTags->currentText(), cboFormats->currentText());
    AddLogLine(DestinationFormatLogLine(kvaudio::DestAcmWav - 1), txtLog);
    return 0;
}

void FrmACMConverter::cmdConvert_Click()
{
    // The job is refused while running, while the item is pending or unreadable, or when
    // PrepareRowJob declines.
    if (JobRunning() || !StartAllowed() || !PrepareRowJob(this, QStringLiteral("convert")))
        return;
    ConvertTracks();
}

void FrmACMConverter::ConvertTracks()
{
    // A job that ends while an item is read leaves Convert off until it is
    // back (StartAllowed).
    RunRowJob(this);
}

long FrmACMConverter::ConvertTask(long lRow)
{
    JobRow row = TemplateJobRow(this, lRow);
    row.tags = false; // an ACM WAV file carries none
    return StartJobRow(this, row, ConverterRowCalls(cAudioConverter1, this));
}

void FrmACMConverter::cAudioConverter1_JobProgress(int percent)
{
    ShowRowProgress(this, percent);
}

void FrmACMConverter::cAudioConverter1_JobDone()
{
    RowJobDone(this);
}

void FrmACMConverter::cAudioConverter1_JobError(int code, const QString& text)
{
    RowJobError(this, code, text);
}

void FrmACMConverter::cAudioConverter1_JobAborted()
{
    ShowRowJobAborted(this);
}

void FrmACMConverter::cmdAbort_Click()
{
    // The converter's own abort is handed in as a callback for the shared abort steps to run.
    AbortRowJob(this, [this] { cAudioConverter1->AbortJob(); });
}

FrmACMConverter* g_frmACMConverter()
{
    // A new window is made when none exists or the existing one is unloaded; Form_Load runs once
    // for each new window.
    if (!windowRef() || windowRef()->Unloaded()) {
        windowRef() = new FrmACMConverter(nullptr);
        windowRef()->Form_Load();
    }
    return windowRef();
}

bool g_frmACMConverterLoaded()
{
    return windowRef() && !windowRef()->Unloaded();
}
