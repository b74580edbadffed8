/*
 * The audio-format dialog, with one tab page per offered destination format whose controls are
 * loaded from and saved to the settings store. buildControls lays out every page and wires the
 * signals. buildTable then pairs each named control of each page with its settings subkey, value
 * kind and bound variable in m_values. Form_Load fills the lists, adds the offered tabs and reads
 * the store through GetOptions. cmdOk_Click writes every value back, re-reads them into the
 * variables and closes. Closing only hides the dialog unless the application is closing. One
 * instance lives behind g_frmAudioProp, made and loaded on first use.
 */
#include "settings/frmAudioProp.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <memory>

#include "components/audio/AudioFileFacts.h"
#include "components/audio/Destinations.h"
#include "components/audio/cAudioConverter.h"
#include "components/controls/cImageList.h"
#include "components/controls/cTabControl.h"
#include "core/CommonLook.h"
#include "core/Dialogs.h"
#include "core/Edition.h"
#include "core/FormatSettings.h"
#include "core/Formats.h"
#include "core/Startup.h"
#include "core/WindowHelpers.h"
#include "platform/Colors.h"
#include "platform/DoEvents.h"
#include "platform/MessageBox.h"
#include "settings/AppState.h"
#include "settings/SettingsWidgets.h"
#include "settings/StoredValues.h"
#include "settings/frmOptions.h"

namespace {

QPointer<FrmAudioProp>& ref()
{
    // A QPointer, so it reads null once the dialog is deleted and g_frmAudioProp then builds a new
    // one.
    static QPointer<FrmAudioProp> p;
    return p;
}

constexpr int kPcmTag = 1;
// Passed to the tag enumeration only when codecs are listed for a chosen source file's format; the
// full codec list passes 0.
constexpr int kAcmConvertFlag = 0x100000;

QComboBox* newList(const char* name, const QStringList& entries, QWidget* parent)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->addItems(entries);
    // No selection at first: the list shows empty until a load state or the store selects an
    // entry.
    c->setCurrentIndex(-1);
    return c;
}

QCheckBox* newCheck(const char* name, const QString& caption, QWidget* parent)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

QFrame* newPage(const char* name, QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    // A filled background lets a raised page cover the pages under it and show the colour
    // SetBackColor gives it.
    f->setAutoFillBackground(true);
    return f;
}

// A caption just above its list.
QWidget* captioned(const QString& caption, QWidget* list, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(new QLabel(caption, box));
    v->addWidget(list);
    return box;
}

// The variable of that type a control fills; null when it fills none of it.
template <class T>
T* boundTo(const FormatVariable& variable)
{
    // get_if yields null when the variant holds a pointer of another type, so a control bound to a
    // QString never has an int written through it.
    T* const* p = std::get_if<T*>(&variable);
    return p ? *p : nullptr;
}

// Keeps the list in alphabetical order, as a sorted list box does.
void addSorted(QComboBox* list, const QString& text)
{
    int i = 0;
    // Moves past every entry that sorts equal or lower ignoring case, so equal names keep their
    // arrival order. Example: with [a, c] and "B", i stops at 1, giving [a, B, c].
    while (i < list->count() && QString::compare(list->itemText(i), text, Qt::CaseInsensitive) <= 0)
        ++i;
    list->insertItem(i, text);
}

} // namespace

FrmAudioProp::FrmAudioProp(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("g_frmAudioProp");
    setWindowTitle("Audio Format");
    setModal(true);
    buildControls();
    buildTable();
    // Edit beside the Options dialog's default format opens the loaded
    // dialog (loading it again after an unload) on that format's tab.
    setAudioFormatDialogOpener([](const QString& key) {
        // Goes through g_frmAudioProp rather than capturing this, so after an unload a new dialog
        // is built and loaded. The tab handler is called here so the shown page and the title
        // follow the selected tab before exec.
        FrmAudioProp* formats = g_frmAudioProp();
        formats->cTabControl1->SelectTab(key);
        formats->cTabControl1_TabClick(formats->cTabControl1->TabIndexForKey(key));
        formats->exec();
    });
}

FrmAudioProp::~FrmAudioProp() = default;

QStringList FrmAudioProp::formatKeys()
{
    QStringList keys;
    for (const kvaudio::Destination& d : kvaudio::destinations())
        keys << QString::fromLatin1(d.key);
    return keys;
}

void FrmAudioProp::buildControls()
{
    // Every size and position is given in twips and converted once, here and in place.
    setFixedSize(TwipsToPixels(7800), TwipsToPixels(5730));
    const auto place = [](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height));
    };

    picTitle = new QWidget(this);
    picTitle->setObjectName("picTitle");
    picTitle->setAutoFillBackground(true);
    place(picTitle, 240, 120, 7335, 375);
    lblTitle = new QLabel("App Name", picTitle);
    lblTitle->setObjectName("lblTitle");
    QFont tf = lblTitle->font();
    tf.setPointSizeF(9.75);
    tf.setBold(true);
    lblTitle->setFont(tf);
    lblTitle->adjustSize();
    // adjustSize comes first so the label's height is its text's, which centres it vertically in
    // the title strip.
    lblTitle->move(TwipsToPixels(120), (picTitle->height() - lblTitle->height()) / 2);
    lblFormatDesc = new QLabel("FormatDesc", picTitle);
    lblFormatDesc->setObjectName("lblFormatDesc");
    // Positioned later, beside the title, by cTabControl1_TabClick once the title text is known.
    lblFormatDesc->adjustSize();

    cTabControl1 = new cTabControl(this);
    cTabControl1->setObjectName("cTabControl1");
    place(cTabControl1, 240, 720, 7335, 4215);

    cmdOk = new QPushButton("OK", this);
    cmdOk->setObjectName("cmdOk");
    QFont bold = cmdOk->font();
    bold.setBold(true);
    cmdOk->setFont(bold);
    cmdOk->setDefault(true);
    place(cmdOk, 480, 5160, 1695, 375);
    cmdExit = new QPushButton("Exit", this);
    cmdExit->setObjectName("cmdExit");
    cmdExit->setFont(bold);
    // OK is the default and Exit is not auto-default, so Enter presses OK whichever button has
    // focus.
    cmdExit->setAutoDefault(false);
    place(cmdExit, 2400, 5160, 1695, 375);

    cAudioConverter1 = new cAudioConverter(this);
    cAudioConverter1->setObjectName("cAudioConverter1");

    // WAV
    froToWAV = newPage("froToWAV", this);
    {
        auto* v = new QVBoxLayout(froToWAV);
        cboSamplesWAV = newList("cboSamplesWAV", formatlists::wavSamples(), froToWAV);
        // Empty here; Form_Load adds 8 and 16.
        cboBitrateWAV = newList("cboBitrateWAV", {}, froToWAV);
        cboChannelsWAV = newList("cboChannelsWAV", formatlists::wavChannels(), froToWAV);
        v->addWidget(captioned("Samples:", cboSamplesWAV, froToWAV));
        v->addWidget(captioned("Bitrate:", cboBitrateWAV, froToWAV));
        v->addWidget(captioned("Channels:", cboChannelsWAV, froToWAV));
        v->addStretch();
    }
    // ACM
    froToACM = newPage("froToACM", this);
    {
        auto* v = new QVBoxLayout(froToACM);
        chkBestAccordToSource = newCheck("chkBestAccordToSource",
                                         "Get recommended codecs according to source file format.", froToACM);
        // Filled by the converter's signals, connected at the end of this method, not from a fixed
        // list.
        cboTags = newList("cboTags", {}, froToACM);
        cboFormats = newList("cboFormats", {}, froToACM);
        v->addWidget(chkBestAccordToSource);
        v->addWidget(captioned("Target ACM Tag:", cboTags, froToACM));
        v->addWidget(captioned("Target ACM Format:", cboFormats, froToACM));
        v->addStretch();
    }
    // MP3
    froToMP3 = newPage("froToMP3", this);
    {
        auto* v = new QVBoxLayout(froToMP3);
        auto* row = new QHBoxLayout;
        cboMP3Bitrate = newList("cboMP3Bitrate", formatlists::mp3Bitrates(), froToMP3);
        cboMP3Quality = newList("cboMP3Quality", formatlists::mp3Qualities(), froToMP3);
        cboMP3Samplerate = newList("cboMP3Samplerate", formatlists::mp3Samplerates(), froToMP3);
        cboMP3Mode = newList("cboMP3Mode", formatlists::mp3Modes(), froToMP3);
        row->addWidget(captioned("Bitrate:", cboMP3Bitrate, froToMP3));
        row->addWidget(captioned("Quality:", cboMP3Quality, froToMP3));
        row->addWidget(captioned("Samplerate:", cboMP3Samplerate, froToMP3));
        row->addWidget(captioned("Mode:", cboMP3Mode, froToMP3), 1);
        v->addLayout(row);
        // The link's text doubles as the panel's state: "Advanced..." means the panel is hidden.
        // ToggleMP3Advanced, takeText and valueText all rely on that text.
        lblMP3Advanced = new LinkLabel("Advanced...", froToMP3);
        lblMP3Advanced->setObjectName("lblMP3Advanced");
        lblMP3Advanced->setToolTip("MP3 properties mode.");
        v->addWidget(lblMP3Advanced);

        picMP3Advanced = new QFrame(froToMP3);
        picMP3Advanced->setObjectName("picMP3Advanced");
        picMP3Advanced->setAutoFillBackground(true);
        auto* a = new QVBoxLayout(picMP3Advanced);
        a->setContentsMargins(0, 0, 0, 0);
        auto* flags = new QHBoxLayout;
        chkMP3ErrorProtect = newCheck("chkMP3ErrorProtect", "Error Protection", picMP3Advanced);
        chkMP3Original = newCheck("chkMP3Original", "Original", picMP3Advanced);
        chkMP3Copyright = newCheck("chkMP3Copyright", "Copyright", picMP3Advanced);
        chkMP3StrictISO = newCheck("chkMP3StrictISO", "ISO Encoding", picMP3Advanced);
        for (QCheckBox* c : {chkMP3ErrorProtect, chkMP3Original, chkMP3Copyright, chkMP3StrictISO})
            flags->addWidget(c);
        a->addLayout(flags);
        chkMP3VBR = newCheck("chkMP3VBR", "VBR Mode", picMP3Advanced);
        a->addWidget(chkMP3VBR);
        auto* vbr = new QHBoxLayout;
        cboMP3VBRQuality = newList("cboMP3VBRQuality", formatlists::mp3Qualities(), picMP3Advanced);
        cboMP3MinBitrate = newList("cboMP3MinBitrate", formatlists::mp3Bitrates(), picMP3Advanced);
        cboMP3MaxBitrate = newList("cboMP3MaxBitrate", formatlists::mp3Bitrates(), picMP3Advanced);
        vbr->addWidget(captioned("VBR Quality:", cboMP3VBRQuality, picMP3Advanced));
        vbr->addWidget(captioned("Min VBR Bitrate:", cboMP3MinBitrate, picMP3Advanced));
        vbr->addWidget(captioned("Max VBR Bitrate:", cboMP3MaxBitrate, picMP3Advanced));
        auto* tagChecks = new QVBoxLayout;
        chkMP3VBRTag = newCheck("chkMP3VBRTag", "Write VBR Tag", picMP3Advanced);
        chkMP3VBRForceMinBitrate = newCheck("chkMP3VBRForceMinBitrate", "VBR Force Min Bitrate", picMP3Advanced);
        tagChecks->addWidget(chkMP3VBRTag);
        tagChecks->addWidget(chkMP3VBRForceMinBitrate);
        vbr->addLayout(tagChecks);
        a->addLayout(vbr);
        chkMP3ABR = newCheck("chkMP3ABR", "ABR (Instead of VBR)", picMP3Advanced);
        a->addWidget(chkMP3ABR);
        cboMP3ABRBitrate = newList("cboMP3ABRBitrate", formatlists::mp3Bitrates(), picMP3Advanced);
        auto* abr = new QHBoxLayout;
        abr->addWidget(cboMP3ABRBitrate);
        abr->addStretch();
        a->addLayout(abr);
        v->addWidget(picMP3Advanced);
        v->addStretch();
    }
    // WMA
    froToWMA = newPage("froToWMA", this);
    {
        auto* v = new QVBoxLayout(froToWMA);
        cboWMACodecs = newList("cboWMACodecs", {}, froToWMA);
        cboWMAFormat = newList("cboWMAFormat", {}, froToWMA);
        v->addWidget(captioned("Codec:", cboWMACodecs, froToWMA));
        v->addWidget(captioned("Format:", cboWMAFormat, froToWMA));
        v->addStretch();
    }
    // OGG
    froToOGG = newPage("froToOGG", this);
    {
        auto* v = new QVBoxLayout(froToOGG);
        auto* row = new QHBoxLayout;
        ptnQualityOGG = new QRadioButton("Quality:", froToOGG);
        ptnQualityOGG->setObjectName("ptnQualityOGG");
        // Both option buttons have froToOGG as their parent, so Qt keeps them exclusive; Quality
        // starts chosen.
        ptnQualityOGG->setChecked(true);
        lblSensitivityVal = new QLabel("100", froToOGG);
        lblSensitivityVal->setObjectName("lblSensitivityVal");
        row->addWidget(ptnQualityOGG);
        row->addWidget(lblSensitivityVal);
        row->addStretch();
        v->addLayout(row);
        sldOGG = new QScrollBar(Qt::Horizontal, froToOGG);
        sldOGG->setObjectName("sldOGG");
        // The label's "100" is replaced in Form_Load by the value read from the store.
        sldOGG->setRange(0, 100);
        v->addWidget(sldOGG);
        optOggBit = new QRadioButton("Bitrate:", froToOGG);
        optOggBit->setObjectName("optOggBit");
        v->addWidget(optOggBit);
        cboOggBitNom = newList("cboOggBitNom", formatlists::oggNominalBitrates(), froToOGG);
        v->addWidget(cboOggBitNom);
        v->addStretch();
    }
    // APE
    froToAPE = newPage("froToAPE", this);
    {
        auto* v = new QVBoxLayout(froToAPE);
        cboAPELevel = newList("cboAPELevel", formatlists::apeLevels(), froToAPE);
        v->addWidget(captioned("APE Level:", cboAPELevel, froToAPE));
        v->addStretch();
    }
    // Raised above the tab control, which was made earlier, so the pages show over its client
    // area.
    for (QFrame* page : pages())
        page->raise();

    connect(cmdOk, &QPushButton::clicked, this, [this] { cmdOk_Click(); });
    connect(cmdExit, &QPushButton::clicked, this, [this] { cmdExit_Click(); });
    connect(cTabControl1, &cTabControl::TabClick, this, [this](int lTab) { cTabControl1_TabClick(lTab); });
    connect(lblMP3Advanced, &LinkLabel::clicked, this, [this] { lblMP3Advanced_Click(); });
    // Only the dragged thumb updates the value label.
    connect(sldOGG, &QScrollBar::sliderMoved, this,
            [this](int value) { lblSensitivityVal->setText(QString::number(value)); });
    connect(cboTags, &QComboBox::currentIndexChanged, this, [this] { cboTags_Click(); });
    connect(cboWMACodecs, &QComboBox::currentIndexChanged, this, [this] { cboWMACodecs_Click(); });
    connect(chkBestAccordToSource, &QCheckBox::clicked, this, [this] { chkBestAccordToSource_Click(); });
    // The converter reports codecs and formats while it enumerates them.
    connect(cAudioConverter1, &cAudioConverter::ACMFormatTagFound, this,
            [this](const QString& name) { addSorted(cboTags, name); }, Qt::DirectConnection);
    connect(cAudioConverter1, &cAudioConverter::ACMFormatFound, this,
            [this](const QString& name) { cboFormats->addItem(name); }, Qt::DirectConnection);
}

QList<QFrame*> FrmAudioProp::pages() const
{
    QList<QFrame*> out;
    // Listed in destinationSettings order. A setting whose page name matches no direct child frame
    // is skipped.
    for (const DestinationSettings& d : destinationSettings())
        if (QFrame* page = findChild<QFrame*>(QLatin1String(d.page), Qt::FindDirectChildrenOnly))
            out << page;
    return out;
}

void FrmAudioProp::buildTable()
{
    // The destinations' values, each read from and written to the control of
    // its page that bears its name.
    m_values.clear();
    for (const DestinationSettings& d : destinationSettings()) {
        const QString subkey = QString::fromLatin1(kvaudio::destinationByCode(d.code)->settingsKey);
        const QFrame* page = findChild<QFrame*>(QLatin1String(d.page), Qt::FindDirectChildrenOnly);
        // Relies on buildControls' object names. A value whose name matches no control under its
        // page is left out, so it is neither read nor saved.
        for (const FormatValue& v : d.values)
            if (QWidget* control = page ? page->findChild<QWidget*>(v.name) : nullptr)
                m_values.push_back({subkey, control, v.kind, v.loadState, v.variable});
    }
}

void FrmAudioProp::Form_Load()
{
    // 1. Look.
    SetBackColor(picTitle, g_lAppColor);
    SetForeColor(lblTitle, g_lTextColor);
    SetForeColor(lblFormatDesc, g_lTextColor);
    bool ok = false;
    const qint64 back = g_sViewBackColor.trimmed().toLongLong(&ok);
    QList<QWidget*> backed = {this, picMP3Advanced};
    for (QFrame* page : pages())
        backed << page;
    // Accepted only as a decimal number in 0 to 0xFFFFFF; anything else keeps the default colours.
    if (ok && back >= 0 && back <= 0xFFFFFF) {
        // Check boxes and option buttons are transparent: they show their page's colour.
        for (QWidget* w : backed)
            SetBackColor(w, quint32(back));
    }
    for (QWidget* w : backed)
        SetViewPicture(w, g_sViewFormPicture);
    SetViewPicture(picTitle, g_sViewTitlePicture);
    // 2. A tab for each offered format. The switches are set here too, so
    // that the tabs never depend on which dialog happened to load first.
    SetSupportedDestinations();
    for (const DestinationSettings& d : destinationSettings())
        if (DestinationOffered(d.code)) {
            const char* key = kvaudio::destinationByCode(d.code)->key;
            // The destination key serves as both the tab's caption and its key.
            cTabControl1->AddTab(key, -1, true, key);
        }
    // 3. Pages over the tab strip's client area, widened to the left.
    for (QFrame* page : pages()) {
        // Each page reaches 50 twips left of the client area, and its width grows by the same 50,
        // so its right edge stays put.
        const int left = cTabControl1->ClientLeft() - 50;
        page->setGeometry(TwipsToPixels(left), TwipsToPixels(cTabControl1->ClientTop()),
                          TwipsToPixels(cTabControl1->ClientWidth() + 50),
                          TwipsToPixels(cTabControl1->ClientHeight()));
    }
    // 4.
    HideTabPages();
    froToWAV->setVisible(true);
    // 5 to 9. What the pages list and hold that the store does not: the WAV
    // bits, the WMA codecs with their formats, every ACM codec that takes
    // CD-quality PCM, and the inert "VBR Mode" box.
    cboBitrateWAV->addItem("8");
    cboBitrateWAV->addItem("16");
    FillWMACodecs();
    chkMP3VBR->setChecked(true);
    {
        // Blocked so that clearing and refilling run no cboTags_Click. The formats are listed once
        // a load state or the store selects a codec, through the then unblocked signal.
        const QSignalBlocker block(cboTags);
        cboTags->clear();
        cAudioConverter1->EnumACMFormatTags(kPcmTag, 44100, 2, 16, 0);
        cboTags->setCurrentIndex(-1);
    }
    // Then each value's state before the store is read, as the store would
    // hold it (the chosen ACM codec lists its formats, the first chosen).
    for (const Value& v : m_values)
        if (!v.loadState.isNull())
            takeText(v, v.loadState);
    // 10. The store's registry object.
    m_reg.setHkey(HKEY_LOCAL_MACHINE);
    m_reg.setKeyRoot(MachineKeyRoot());
    // 11, 12.
    GetOptions();
    // The slider updates its label only when dragged, so after the store sets its value the label
    // is set by hand.
    lblSensitivityVal->setText(QString::number(sldOGG->value()));
}

QFrame* FrmAudioProp::pageForKey(const QString& key) const
{
    const kvaudio::Destination* d = kvaudio::destinationForText(key);
    const DestinationSettings* settings = d ? destinationSettingsByCode(d->code) : nullptr;
    // A null at any step, whether an unknown text or a destination without settings, gives no
    // page.
    return settings ? findChild<QFrame*>(QLatin1String(settings->page), Qt::FindDirectChildrenOnly) : nullptr;
}

void FrmAudioProp::HideTabPages()
{
    for (QFrame* page : pages())
        page->setVisible(false);
}

void FrmAudioProp::cTabControl1_TabClick(int)
{
    HideTabPages();
    const QString key = cTabControl1->TabKey(cTabControl1->SelectedTab());
    const kvaudio::Destination* d = kvaudio::destinationForText(key);
    QFrame* page = pageForKey(key);
    // A page shows only for a key spelled exactly as its destination's key; otherwise every page
    // stays hidden and the title is left unchanged.
    if (!d || key != QLatin1String(d->key) || !page)
        return;
    page->setVisible(true);
    lblTitle->setText(QString::fromUtf8(d->tabTitle));
    lblFormatDesc->setText(QString::fromUtf8(d->tabDescription));
    lblTitle->adjustSize();
    lblFormatDesc->adjustSize();
    // The description sits 80 twips to the right of the title, with the bottoms of the two labels
    // aligned.
    lblFormatDesc->move(lblTitle->x() + lblTitle->width() + TwipsToPixels(80),
                        lblTitle->y() + lblTitle->height() - lblFormatDesc->height());
}

void FrmAudioProp::lblMP3Advanced_Click() { ToggleMP3Advanced(); }

void FrmAudioProp::ToggleMP3Advanced()
{
    // Any other text leaves the panel as it is.
    if (lblMP3Advanced->text() == "Advanced...") {
        picMP3Advanced->setVisible(true);
        lblMP3Advanced->setText("Simple...");
    } else if (lblMP3Advanced->text() == "Simple...") {
        picMP3Advanced->setVisible(false);
        lblMP3Advanced->setText("Advanced...");
    }
}

// ---- The store ----

void FrmAudioProp::takeText(const Value& v, const QVariant& text)
{
    switch (v.kind) {
    case FormatValueKind::EntryNumber:
    case FormatValueKind::EntryText:
    case FormatValueKind::EntryPosition:
        stored::selectEntry(static_cast<QComboBox*>(v.control), text.toString());
        break;
    case FormatValueKind::Position:
        stored::setPosition(static_cast<QComboBox*>(v.control), text);
        break;
    case FormatValueKind::Check:
        stored::setCheckValue(static_cast<QCheckBox*>(v.control), text);
        break;
    case FormatValueKind::Choice:
        stored::setChosen(static_cast<QRadioButton*>(v.control), text);
        break;
    case FormatValueKind::Number:
        stored::setBarValue(static_cast<QScrollBar*>(v.control), text);
        break;
    case FormatValueKind::Caption:
        // The link remembers whether the advanced panel is open.
        lblMP3Advanced->setText(text.toString());
        if (lblMP3Advanced->text().isEmpty())
            lblMP3Advanced->setText("Advanced...");
        picMP3Advanced->setVisible(lblMP3Advanced->text() != "Advanced...");
        break;
    }
}

void FrmAudioProp::readValue(const Value& v)
{
    // The store's value name is the control's object name; the value is shown in the control
    // first, then copied into the bound variable.
    takeText(v, m_reg.GetRegistryValue(v.control->objectName()));
    int* const number = boundTo<int>(v.variable);
    switch (v.kind) {
    case FormatValueKind::EntryNumber:
        if (auto* list = static_cast<QComboBox*>(v.control); number && list->currentIndex() >= 0) {
            // Without a selection the variable keeps what it held.
            bool ok = false;
            // Example: an entry "128" gives 128. A selected entry that is not a number leaves the
            // variable as it was.
            const int n = list->currentText().trimmed().toInt(&ok);
            if (ok)
                *number = n;
        }
        break;
    case FormatValueKind::EntryText:
        if (QString* text = boundTo<QString>(v.variable))
            *text = static_cast<QComboBox*>(v.control)->currentText();
        break;
    case FormatValueKind::EntryPosition:
    case FormatValueKind::Position:
        if (number)
            *number = static_cast<QComboBox*>(v.control)->currentIndex();
        break;
    case FormatValueKind::Check:
        if (bool* flag = boundTo<bool>(v.variable))
            *flag = stored::checkValue(static_cast<QCheckBox*>(v.control)) == 1;
        break;
    case FormatValueKind::Choice:
        break; // copied once the whole group has been read
    case FormatValueKind::Number:
        if (number)
            *number = static_cast<QScrollBar*>(v.control)->value();
        break;
    case FormatValueKind::Caption:
        break;
    }
}

QString FrmAudioProp::valueText(const Value& v) const
{
    switch (v.kind) {
    case FormatValueKind::EntryNumber:
    case FormatValueKind::EntryText:
    case FormatValueKind::EntryPosition:
        return static_cast<QComboBox*>(v.control)->currentText();
    case FormatValueKind::Position:
        // Saved as the index, for example "2", and "-1" with no selection.
        return QString::number(static_cast<QComboBox*>(v.control)->currentIndex());
    case FormatValueKind::Check:
        return stored::checkText(static_cast<QCheckBox*>(v.control));
    case FormatValueKind::Choice:
        return stored::choiceText(static_cast<QRadioButton*>(v.control));
    case FormatValueKind::Number:
        return QString::number(static_cast<QScrollBar*>(v.control)->value());
    case FormatValueKind::Caption:
        return lblMP3Advanced->text();
    }
    return QString();
}

void FrmAudioProp::GetOptions()
{
    for (const Value& v : m_values) {
        // Set before each read, because neighbouring values can belong to different destinations'
        // subkeys.
        m_reg.setSubkey(v.subkey);
        readValue(v);
    }
    // Option buttons form a group: each is copied once all are read.
    for (const Value& v : m_values)
        if (bool* flag = boundTo<bool>(v.variable); flag && v.kind == FormatValueKind::Choice)
            *flag = static_cast<QRadioButton*>(v.control)->isChecked();
}

void FrmAudioProp::cmdOk_Click()
{
    // The default format of the Options dialog becomes the format of the open tab.
    frmOptions()->cboTargetFormat->setCurrentIndex(cTabControl1->SelectedTab() - 1);

    QStringList failed;
    for (const Value& v : m_values) {
        m_reg.setSubkey(v.subkey);
        // Each failing key path is listed once, however many of its values fail.
        if (!m_reg.SetRegistryValue(v.control->objectName(), valueText(v), REG_SZ) && !failed.contains(m_reg.keyPath()))
            failed << m_reg.keyPath();
    }
    if (!failed.isEmpty()) {
        // Re-reading now would throw the user's choices away.
        MsgBox("The audio format settings could not be saved. These settings keys cannot be written:\r\n\r\n" +
                   failed.join("\r\n") +
                   "\r\n\r\nYour changes are still in the dialog: press OK to try again, or Exit to leave them "
                   "unsaved.",
               vbExclamation | vbOKOnly, QString(), this);
        return;
    }
    // Only after a complete save are the bound variables re-read, so they match what the store
    // holds.
    GetOptions();
    close();
}

void FrmAudioProp::cmdExit_Click() { close(); }

// Escape and the window's close box go through reject; here they close instead, which closeEvent
// turns into a hide.
void FrmAudioProp::reject() { close(); }

void FrmAudioProp::closeEvent(QCloseEvent* event)
{
    // A file still being read no longer fills the lists of a closed dialog.
    m_sourceRead.stop();
    if (!g_bAppClosing) {
        // The ignored close keeps the dialog and its filled lists, only hidden, until the
        // application closes.
        event->ignore();
        hide();
        return;
    }
    // The converter is released before the widget's own close handling runs.
    cAudioConverter1->ReleaseComponent();
    // Unloaded for real, also while shown: the dialog's own close would go
    // through reject(), which only closes again and so refuses.
    hide();
    QDialog::closeEvent(event);
}

// ---- ACM and WMA codec lists ----

void FrmAudioProp::cboTags_Click()
{
    const QSignalBlocker block(cboFormats);
    cboFormats->clear();
    // The formats for the chosen codec name arrive through ACMFormatFound; the first one, if any,
    // is then selected.
    cAudioConverter1->EnumACMFormats(cboTags->currentText());
    cboFormats->setCurrentIndex(-1);
    if (cboFormats->count() > 0)
        cboFormats->setCurrentIndex(0);
}

void FrmAudioProp::listAllACMCodecs()
{
    const QSignalBlocker block(cboTags);
    cboTags->clear();
    cAudioConverter1->EnumACMFormatTags(kPcmTag, 44100, 2, 16, 0);
    cboTags->setCurrentIndex(-1);
}

void FrmAudioProp::chkBestAccordToSource_Click()
{
    if (chkBestAccordToSource->isChecked()) {
        // The filter is given as a caption, a NUL character, and then the pattern.
        g_OpenFileName.lpstrFilter = QStringLiteral("MP3 Audio Files (*.mp3)") + QChar(0) + "*.mp3";
        g_OpenFileName.lpstrTitle = QStringLiteral("Open MP3 audio file");
        const FileDialogResult r = ShowOpen(this, true);
        const QString path = r.bCanceled ? QString() : r.sFiles.value(0);
        // The file is read on a worker: a stalled file never holds the
        // dialog. The box stays off meanwhile, so it is not clicked twice.
        auto format = std::make_shared<AudioFileFacts>();
        if (!path.isEmpty()) {
            // The dialog can be deleted while the worker runs, so self is checked before any
            // member is touched again.
            QPointer<FrmAudioProp> self(this);
            chkBestAccordToSource->setEnabled(false);
            const bool read = m_sourceRead.run([format, path] { *format = ReadAudioFileFacts(path, false); });
            if (!self)
                return;
            chkBestAccordToSource->setEnabled(true);
            if (!read)
                format->status = -1;
        }
        if (!format->ok()) {
            // Nothing to recommend from: the lists stay as they were.
            const QSignalBlocker block(chkBestAccordToSource);
            // Unchecked without relisting the codecs, so the lists keep what they showed.
            chkBestAccordToSource->setChecked(false);
            return;
        }
        const int rate = format->sampleRate;
        const int channels = format->channels;
        const int bits = format->bitsPerSample;
        {
            const QSignalBlocker block(cboTags);
            cboTags->clear();
            // The formats are cleared as well, since they belonged to the previous codec. The
            // source's rate, channels and bits take the place of the CD-quality values.
            cboFormats->clear();
            cAudioConverter1->EnumACMFormatTags(kPcmTag, rate, channels, bits, kAcmConvertFlag);
            cboTags->setCurrentIndex(-1);
        }
    } else {
        cboFormats->clear();
        listAllACMCodecs();
    }
    if (cboTags->count() > 0)
        cboTags->setCurrentIndex(0); // its handler lists the formats
    if (cboFormats->count() > 0)
        cboFormats->setCurrentIndex(0);
}

void FrmAudioProp::FillWMACodecs()
{
    const int n = cAudioConverter1->WMACodecCount();
    {
        const QSignalBlocker block(cboWMACodecs);
        for (int i = 0; i < n; ++i) {
            // Events are processed between codecs while the converter names them one by one.
            DoEvents();
            cboWMACodecs->addItem(cAudioConverter1->WMACodecName(i));
        }
        // The blocker keeps the formats from being listed on every insertion; they are listed
        // once, by the selection after the block.
        cboWMACodecs->setCurrentIndex(-1);
    }
    if (cboWMACodecs->count() > 0)
        cboWMACodecs->setCurrentIndex(0); // lists its formats
}

void FrmAudioProp::cboWMACodecs_Click() { FillWMAFormats(); }

void FrmAudioProp::FillWMAFormats()
{
    const QSignalBlocker block(cboWMAFormat);
    cboWMAFormat->clear();
    // With no codec selected, -1, the format list stays empty.
    const int c = cboWMACodecs->currentIndex();
    if (c >= 0) {
        const int m = cAudioConverter1->WMAFormatCount(c);
        for (int j = 0; j < m; ++j)
            cboWMAFormat->addItem(cAudioConverter1->WMAFormatName(c, j));
    }
    cboWMAFormat->setCurrentIndex(cboWMAFormat->count() > 0 ? 0 : -1);
}

// ---- The single instance ----

FrmAudioProp* g_frmAudioProp()
{
    if (!ref()) {
        // Built and loaded on first use, and again after UnloadAudioProp has deleted the dialog
        // and the QPointer has turned null.
        ref() = new FrmAudioProp;
        ref()->Form_Load();
    }
    return ref();
}

bool g_frmAudioPropLoaded() { return !ref().isNull(); }

void UnloadAudioProp()
{
    if (FrmAudioProp* w = ref().data()) {
        // The converter is released before the delete, as closeEvent does when the application
        // closes.
        w->cAudioConverter1->ReleaseComponent();
        delete w;
    }
}
