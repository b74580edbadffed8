/*
 * Shows and edits one row of the main items grid in a three-page modal dialog. The constructor
 * builds the pages, wires the controls and ends in Form_Load, which takes the grid's selected row
 * and fills the pages through GetFileInfo, GetRangeOptions and SetIDvTags; Next and Back rerun
 * those fills through ShowGridRow. Reads and writes go through cell and setCell, which address the
 * row held in lItem. ApplyItemChanges checks the boxes before it writes any cell, then saves the
 * list. The audio format is read off the window's thread and is shown only if it still belongs to
 * the latest read.
 */
#include "lists/frmItem.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <thread>

#include "components/audio/AudioFileFacts.h"
#include "components/audio/CommentEdit.h"
#include "components/audio/cAudioConverter.h"
#include "components/controls/cDateTimePick.h"
#include "components/controls/cGrid.h"
#include "components/controls/cImageList.h"
#include "components/controls/cImageList.h"
#include "components/controls/cTabControl.h"
#include "core/CommonLook.h"
#include "core/MainWindowServices.h"
#include "core/PathNames.h"
#include "core/TimeText.h"
#include "core/ToolFrameServices.h"
#include "core/WindowHelpers.h"
#include "id3/Id3v2Comments.h"
#include "lists/ItemRow.h"
#include "lists/ListFile.h"
#include "lists/NameBox.h"
#include "platform/MessageBox.h"
#include "settings/SettingsWidgets.h"
#include "settings/frmOptions.h"

namespace {

// Holds the one dialog. Being a QPointer, it turns null by itself once the dialog is deleted, so
// callers can test it instead of tracking the deletion.
QPointer<FrmItem>& windowRef()
{
    static QPointer<FrmItem> p;
    return p;
}

// Null when there is no main window; every grid access in this file checks for that.
cGrid* itemsGrid()
{
    MainWindowServices* w = mainWindow();
    return w ? w->cGrid1 : nullptr;
}

// Plain text format makes a cell text that happens to contain markup show literally instead of
// being rendered.
QLabel* label(QWidget* parent, const char* name, const QString& text)
{
    auto* l = new QLabel(text, parent);
    if (name)
        l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Returns the same pointer, so a widget can be created, named and assigned in one expression.
template <class T> T* named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Padding of n spaces, used to widen a tab caption and the message boxes.
QString blanks(int n) { return QString(n, QLatin1Char(' ')); }

} // namespace

// Each field takes one or two digits and surrounding blanks are allowed. For example, " 1:05:30 "
// gives 01:05:30. "12:05" does not match and gives an invalid time. "25:00:00" matches, but QTime
// rejects an hour above 23, so the result is invalid as well.
QTime TimeOfDayFromText(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,2}):(\\d{1,2}):(\\d{1,2})\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return QTime();
    return QTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

// All controls must exist before Form_Load runs at the end, because it fills them from the grid
// row straight away.
FrmItem::FrmItem(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("g_frmItem"));
    setWindowTitle(QStringLiteral("Item Properties"));
    // The dialog has a fixed size. The tab control fills the band between the 30-pixel title strip
    // and the 48 pixels kept at the bottom for the button row.
    const int width = TwipsToPixels(7500);
    const int height = TwipsToPixels(6600);
    setFixedSize(width, height);

    BuildTitleStrip(this, QStringLiteral("App Name"), picTitle, lblTitle);
    picTitle->setGeometry(0, 0, width, 30);
    lblTitle->setTextFormat(Qt::PlainText);

    cTabControl1 = named(new cTabControl(this), "cTabControl1");
    cTabControl1->setGeometry(8, 38, width - 16, height - 38 - 48);

    // --- Item Information
    TabInfo = named(new QWidget(this), "TabInfo");
    {
        auto* g = new QGridLayout(TabInfo);
        g->setContentsMargins(16, 12, 12, 8);
        g->addWidget(label(TabInfo, nullptr, QStringLiteral("Item Name")), 0, 0);
        txtItemName = named(new QLineEdit(TabInfo), "txtItemName");
        // The filter is parented to the line edit, so the edit owns it and deletes it.
        new NameKeyFilter(txtItemName);
        g->addWidget(txtItemName, 0, 1);
        lblFileName = named(new LinkLabel(QStringLiteral("filename"), TabInfo), "lblFileName");
        lblFileName->setToolTip(QStringLiteral("Open file with external player"));
        lblPath = named(new LinkLabel(QString(), TabInfo), "lblPath");
        lblPath->setToolTip(QStringLiteral("Open directory"));
        lblTotalTime = label(TabInfo, "lblTotalTime", QStringLiteral("Total Time:"));
        lblTotalSize = label(TabInfo, "lblTotalSize", QStringLiteral("Total Size:"));
        lblCreated = label(TabInfo, "lblCreated", QStringLiteral("Created:"));
        lblFormat = label(TabInfo, "lblFormat", QStringLiteral("Format:"));
        lblSamples = label(TabInfo, "lblSamples", QStringLiteral("44100"));
        lblBitrate = label(TabInfo, "lblBitrate", QStringLiteral("16"));
        lblChannels = label(TabInfo, "lblChannels", QStringLiteral("STEREO"));
        // Caption and value label pairs, laid out from row 1 because row 0 holds the name box.
        const std::pair<const char*, QLabel*> rows[] = {
            {"File Name", lblFileName}, {"Location", lblPath}, {"Total Time", lblTotalTime},
            {"Total Size", lblTotalSize}, {"Created", lblCreated}, {"Format", lblFormat},
            {"Samples", lblSamples}, {"Bitrate", lblBitrate}, {"Channels", lblChannels}};
        int r = 1;
        for (const auto& [caption, value] : rows) {
            g->addWidget(label(TabInfo, nullptr, QString::fromLatin1(caption)), r, 0);
            // A minimum width of 1 lets the grid squeeze a long path or name inside the fixed
            // dialog instead of overriding it with the text's size hint.
            value->setMinimumWidth(1);
            g->addWidget(value, r, 1);
            ++r;
        }
        g->setColumnStretch(1, 1);
        // Stretching the empty row after the last one keeps the rows packed at the top.
        g->setRowStretch(r, 1);
    }

    // --- Range To Process
    TabRange = named(new QWidget(this), "TabRange");
    {
        auto* v = new QVBoxLayout(TabRange);
        v->setContentsMargins(16, 12, 12, 8);
        ptnAllFile = named(new QRadioButton(QStringLiteral("Process all the file range"), TabRange), "ptnAllFile");
        ptnConvertByTime =
            named(new QRadioButton(QStringLiteral("Process range by time"), TabRange), "ptnConvertByTime");
        // Starts on the whole-file option; GetRangeOptions later switches to by-time when the row
        // holds a start time.
        ptnAllFile->setChecked(true);
        v->addWidget(ptnAllFile);
        v->addWidget(ptnConvertByTime);
        auto* g = new QGridLayout;
        g->setContentsMargins(20, 4, 0, 0);
        Label20 = label(TabRange, "Label20", QStringLiteral("Start after:"));
        Label21 = label(TabRange, "Label21", QStringLiteral("Until:"));
        dtStartAfter = named(new cDateTimePick(TabRange), "dtStartAfter");
        dtUntil = named(new cDateTimePick(TabRange), "dtUntil");
        cmdGoTSoStart = named(new QPushButton(QStringLiteral("<<"), TabRange), "cmdGoTSoStart");
        cmdGoTSoStart->setToolTip(QStringLiteral("Go to start"));
        cmdGoToEnd = named(new QPushButton(QStringLiteral(">>"), TabRange), "cmdGoToEnd");
        cmdGoToEnd->setToolTip(QStringLiteral("Go to end"));
        for (QPushButton* b : {cmdGoTSoStart, cmdGoToEnd}) {
            // Inside a QDialog, push buttons default to auto-default, so Enter would press
            // whichever one has focus; turning that off keeps Enter from firing these.
            b->setAutoDefault(false);
            b->setFixedWidth(32);
        }
        g->addWidget(Label20, 0, 0);
        g->addWidget(dtStartAfter, 0, 1);
        g->addWidget(cmdGoTSoStart, 0, 2);
        g->addWidget(Label21, 1, 0);
        g->addWidget(dtUntil, 1, 1);
        g->addWidget(cmdGoToEnd, 1, 2);
        g->setColumnStretch(3, 1);
        v->addLayout(g);
        v->addStretch(1);
    }

    // --- Destination ID3 Tags
    TabTags = named(new QWidget(this), "TabTags");
    {
        auto* g = new QGridLayout(TabTags);
        g->setContentsMargins(16, 12, 12, 8);
        txtTagArtist = named(new QLineEdit(TabTags), "txtTagArtist");
        txtTagSong = named(new QLineEdit(TabTags), "txtTagSong");
        txtTagAlbum = named(new QLineEdit(TabTags), "txtTagAlbum");
        txtTagGenre = named(new QLineEdit(TabTags), "txtTagGenre");
        txtTagTrack = named(new QLineEdit(TabTags), "txtTagTrack");
        txtTagYear = named(new QLineEdit(TabTags), "txtTagYear");
        txtTagComment = named(new QPlainTextEdit(TabTags), "txtTagComment");
        txtTagComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        const std::pair<const char*, QWidget*> rows[] = {
            {"Artist:", txtTagArtist}, {"Song:", txtTagSong},   {"Album:", txtTagAlbum},
            {"Genre:", txtTagGenre},   {"Track:", txtTagTrack}, {"Year:", txtTagYear},
            {"Comment:", txtTagComment}};
        int r = 0;
        for (const auto& [caption, box] : rows) {
            // Top alignment keeps "Comment:" level with the first line of the taller comment box.
            g->addWidget(label(TabTags, nullptr, QString::fromLatin1(caption)), r, 0, Qt::AlignTop);
            g->addWidget(box, r, 1);
            ++r;
        }
        auto* links = new QHBoxLayout;
        lblDefaultID3Tags =
            named(new LinkLabel(QStringLiteral("Default ID3 Tags Options..."), TabTags), "lblDefaultID3Tags");
        lblID3TagParameters = named(new LinkLabel(QStringLiteral("Parameters"), TabTags), "lblID3TagParameters");
        for (LinkLabel* l : {lblDefaultID3Tags, lblID3TagParameters}) {
            l->setToolTip(QStringLiteral("Parameters"));
            links->addWidget(l);
        }
        links->addStretch(1);
        // The link row spans both columns below the last tag row.
        g->addLayout(links, r, 0, 1, 2);
        g->setColumnStretch(1, 1);
    }

    // --- buttons
    auto* buttonRow = new QWidget(this);
    // The row is placed by absolute geometry in the 48-pixel band below the tab control, with no
    // layout on the dialog.
    buttonRow->setGeometry(8, height - 44, width - 16, 38);
    auto* b = new QHBoxLayout(buttonRow);
    b->setContentsMargins(0, 0, 0, 0);
    cmdBack = named(new QPushButton(QStringLiteral("<<"), buttonRow), "cmdBack");
    cmdBack->setToolTip(QStringLiteral("Previous item"));
    cmdNext = named(new QPushButton(QStringLiteral(">>"), buttonRow), "cmdNext");
    cmdNext->setToolTip(QStringLiteral("Next item"));
    cmdOk = named(new QPushButton(QStringLiteral("OK"), buttonRow), "cmdOk");
    cmdApply = named(new QPushButton(QStringLiteral("Apply"), buttonRow), "cmdApply");
    cmdExit = named(new QPushButton(QStringLiteral("Exit"), buttonRow), "cmdExit");
    for (QPushButton* p : {cmdBack, cmdNext, cmdOk, cmdApply, cmdExit})
        p->setAutoDefault(false);
    cmdBack->setFixedWidth(36);
    cmdNext->setFixedWidth(36);
    b->addWidget(cmdBack);
    b->addWidget(cmdNext);
    b->addStretch(1);
    b->addWidget(cmdOk);
    b->addWidget(cmdApply);
    b->addWidget(cmdExit);

    cAudioConverter1 = named(new cAudioConverter(this), "cAudioConverter1");

    // The tab index is ignored by the handler; the page is chosen by the selected tab's key.
    connect(cTabControl1, &cTabControl::TabClick, this, [this](int lTab) { cTabControl1_TabClick(lTab); });
    connect(ptnAllFile, &QRadioButton::clicked, this, [this] { CheckRangeByTimeEna(); });
    connect(ptnConvertByTime, &QRadioButton::clicked, this, [this] { CheckRangeByTimeEna(); });
    connect(dtStartAfter, &cDateTimePick::PickerChange, this, [this] { pickerChanged(dtStartAfter); });
    connect(dtUntil, &cDateTimePick::PickerChange, this, [this] { pickerChanged(dtUntil); });
    connect(cmdGoTSoStart, &QPushButton::clicked, this, &FrmItem::cmdGoTSoStart_Click);
    connect(cmdGoToEnd, &QPushButton::clicked, this, &FrmItem::cmdGoToEnd_Click);
    connect(cmdNext, &QPushButton::clicked, this, &FrmItem::cmdNext_Click);
    connect(cmdBack, &QPushButton::clicked, this, &FrmItem::cmdBack_Click);
    connect(cmdOk, &QPushButton::clicked, this, &FrmItem::cmdOk_Click);
    connect(cmdApply, &QPushButton::clicked, this, &FrmItem::cmdApply_Click);
    connect(cmdExit, &QPushButton::clicked, this, &FrmItem::cmdExit_Click);
    connect(lblFileName, &LinkLabel::clicked, this, &FrmItem::lblFileName_Click);
    connect(lblPath, &LinkLabel::clicked, this, &FrmItem::lblPath_Click);
    connect(lblDefaultID3Tags, &LinkLabel::clicked, this, &FrmItem::lblDefaultID3Tags_Click);
    connect(lblID3TagParameters, &LinkLabel::clicked, this, &FrmItem::lblID3TagParameters_Click);

    Form_Load();
}

void FrmItem::Form_Load()
{
    SetFormIcon(this, QStringLiteral("document_music"), true);
    ApplyCommonLook(this, picTitle, lblTitle);

    MainWindowServices* w = mainWindow();
    cTabControl1->setImageList(w ? w->imgMenu : nullptr);
    // The keys given here, "Item Information", "Range" and "ID3 Tags", are the strings
    // cTabControl1_TabClick compares against; renaming one without the other leaves its page
    // unreachable.
    cTabControl1->AddTab(QStringLiteral("Item Information"), 39, true, QStringLiteral("Item Information"));
    cTabControl1->AddTab(QStringLiteral("Range To Process"), 23, true, QStringLiteral("Range"));
    cTabControl1->AddTab(QStringLiteral("Destination ID3 Tags") + blanks(2), 18, true, QStringLiteral("ID3 Tags"));
    // The pages are positioned, then hidden, then only the information page is shown, matching the
    // first tab.
    placePages();
    HideTabPages();
    TabInfo->show();

    cGrid* grid = itemsGrid();
    // The grid's selected row becomes both the row shown and the starting point for Next and Back.
    // With no grid it is 0, which ShowGridRow treats as out of range.
    lItem = grid ? grid->SelectedRow() : 0;
    l_lGridRowNum = lItem;

    // GetFileInfo resets the pickers to 0 and the total time first, so GetRangeOptions only
    // overrides them when the row's range cells parse.
    GetFileInfo();
    CheckRangeByTimeEna();
    GetRangeOptions();
    SetIDvTags();

    const long rows = grid ? grid->RowCount() : 0;
    // Rows are counted from 1. With 5 rows and row 5 shown, Next is disabled; with row 1 shown,
    // Back is disabled.
    cmdNext->setEnabled(lItem < rows);
    cmdBack->setEnabled(lItem > 1);
}

void FrmItem::placePages()
{
    // Over the tab's client area, widened by 50 twips to the left.
    const int left = cTabControl1->ClientLeft() - 50;
    // Raising each page puts it above the tab control, which is their common parent's sibling, so
    // the page covers the tab's client area.
    for (QWidget* page : {TabInfo, TabRange, TabTags}) {
        page->setGeometry(TwipsToPixels(left), TwipsToPixels(cTabControl1->ClientTop()),
                          TwipsToPixels(cTabControl1->ClientWidth() + 50), TwipsToPixels(cTabControl1->ClientHeight()));
        page->raise();
    }
}

// Placement is repeated on each show so the pages follow the tab control's client area as it is
// once the dialog is visible.
void FrmItem::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    placePages();
}

void FrmItem::closeEvent(QCloseEvent* event)
{
    // Setting m_bUnloaded makes g_frmItem build a new dialog even before deleteLater has removed
    // this one.
    event->accept();
    m_bUnloaded = true;
    deleteLater();
}

// Escape and the dialog's own reject go through close, and so through closeEvent's unload and
// delete, rather than just hiding the window.
void FrmItem::reject() { close(); }

// Looks up the column by key on each call. The row is lItem, so cells follow whichever row
// ShowGridRow last accepted.
QString FrmItem::cell(const QString& key) const
{
    cGrid* grid = itemsGrid();
    return grid ? grid->CellText(int(lItem), grid->ColumnIndex(key)) : QString();
}

void FrmItem::setCell(const QString& key, const QString& text)
{
    if (cGrid* grid = itemsGrid())
        grid->setCellText(int(lItem), grid->ColumnIndex(key), text);
}

// The title strip and the name box both show the item name cell; the file name, folder and format
// come from the path cell.
void FrmItem::GetFileInfo()
{
    lblTitle->setText(cell(COL_ITEM_NAME));
    const QString path = cell(COL_FILE);
    txtItemName->setText(cell(COL_ITEM_NAME));
    lblFileName->setText(GetFileNameFromPath(path));
    lblTotalSize->setText(cell(COL_SIZE));
    lblTotalTime->setText(cell(COL_TIME));
    lblCreated->setText(cell(COL_CREATED));
    lblFormat->setText(GetExtension(path).toUpper());
    lblPath->setText(GetFolderOfFile(path));
    ReadFileFormat(path);

    dtStartAfter->setPickerTime(QTime(0, 0));
    // The Until picker gets the total time only if the time cell parses as a time of day;
    // otherwise it keeps its value.
    const QTime length = TimeOfDayFromText(cell(COL_TIME));
    if (length.isValid())
        dtUntil->setPickerTime(length);
}

void FrmItem::ReadFileFormat(const QString& path)
{
    // Until the format is at hand the labels are blank: no other file's
    // format passes for this one's. Only the read of the row shown last fills
    // them.
    const quint64 read = ++m_formatRead;
    m_bFormatPending = true;
    for (QLabel* label : {lblSamples, lblBitrate, lblChannels})
        label->clear();
    // The callback holds a guarded pointer, not this, so a read that ends after the dialog is
    // deleted finds it null and does nothing.
    QPointer<FrmItem> self(this);
    const auto show = [self, read](const AudioFileFacts& facts) {
        if (self && read == self->m_formatRead)
            self->ShowFileFormat(facts);
    };
    // The file the information panel shows is the one it has read.
    if (DescribedFileFacts(path, this, show))
        return;
    // Read on a thread of its own, so a file on a stalled mount never holds
    // the dialog.
    std::thread([show, path] {
        // The thread captures only copies of the callback and the path, and never touches the
        // dialog itself.
        const AudioFileFacts facts = ReadAudioFileFacts(path, false);
        // A queued call on the application object runs the callback on the main thread's event
        // loop, where it is safe to check the guarded pointer and update the labels.
        QMetaObject::invokeMethod(qApp, [show, facts] { show(facts); }, Qt::QueuedConnection);
    }).detach();
}

void FrmItem::ShowFileFormat(const AudioFileFacts& facts)
{
    // The pending flag is cleared even for an unreadable file, so FileFormatPending reports the
    // read as finished either way.
    m_bFormatPending = false;
    // A file that cannot be read leaves its labels blank.
    if (!facts.ok())
        return;
    lblSamples->setText(QString::number(facts.sampleRate));
    lblBitrate->setText(QString::number(facts.bitsPerSample));
    // Any channel count other than 1 shows as STEREO.
    lblChannels->setText(facts.channels == 1 ? QStringLiteral("MONO") : QStringLiteral("STEREO"));
}

void FrmItem::SetIDvTags()
{
    txtTagAlbum->setText(cell(COL_TAG_ALBUM));
    txtTagArtist->setText(cell(COL_TAG_ARTIST));
    // Several comments show as lines of one text.
    txtTagComment->setPlainText(id3v2::commentsAsText(cell(COL_TAG_COMMENT)));
    // The saved text is taken back from the box rather than from the conversion, so
    // ApplyItemChanges compares like with like and sees no edit when the user changed nothing.
    m_sCommentShown = txtTagComment->toPlainText();
    txtTagGenre->setText(cell(COL_TAG_GEN));
    txtTagSong->setText(cell(COL_TAG_TITLE));
    txtTagTrack->setText(cell(COL_TAG_TRACK));
    txtTagYear->setText(cell(COL_TAG_YEAR));
}

void FrmItem::GetRangeOptions()
{
    // A non-empty start time below overrides this choice, so the by-time option wins whenever the
    // row holds a start.
    if (cell(COL_RANGE_ALL) == QLatin1String("1")) {
        ptnAllFile->setChecked(true);
        CheckRangeByTimeEna();
    }
    const QString start = cell(COL_RANGE_START_TIME);
    if (start.isEmpty())
        return;
    ptnConvertByTime->setChecked(true);
    CheckRangeByTimeEna();
    bool okStart = false, okLength = false;
    const double startValue = start.trimmed().toDouble(&okStart);
    const double lengthValue = cell(COL_RANGE_LENGTH_TIME).trimmed().toDouble(&okLength);
    // If the start does not parse, the pickers keep the values GetFileInfo gave them, although the
    // by-time option is already checked.
    if (!okStart)
        return;
    // A time of 24 hours or more cannot be shown: the picker keeps its value.
    const QTime from = TimeOfDayFromText(SecondsToTimeText(int(RoundHalfEven(startValue))));
    if (from.isValid())
        dtStartAfter->setPickerTime(from);
    if (!okLength)
        return;
    // Until is start plus length. For example, a start cell of 90 and a length cell of 30 put the
    // pickers at 90 and 120 seconds.
    const QTime until = TimeOfDayFromText(SecondsToTimeText(int(RoundHalfEven(startValue + lengthValue))));
    if (until.isValid())
        dtUntil->setPickerTime(until);
}

void FrmItem::CheckRangeByTimeEna()
{
    // Both radio buttons call this, so the pickers, the jump buttons and their labels are enabled
    // only while by-time is checked.
    const bool on = ptnConvertByTime->isChecked();
    dtStartAfter->setPickerEnabled(on);
    dtUntil->setPickerEnabled(on);
    cmdGoTSoStart->setEnabled(on);
    cmdGoToEnd->setEnabled(on);
    Label20->setEnabled(on);
    Label21->setEnabled(on);
}

void FrmItem::pickerChanged(cDateTimePick* picker)
{
    // The total time label still holds its placeholder text until a row has been loaded; that text
    // does not parse, so nothing is clamped.
    const QTime length = TimeOfDayFromText(lblTotalTime->text());
    if (length.isValid() && picker->PickerTime() > length)
        picker->setPickerTime(length);
}

void FrmItem::HideTabPages()
{
    TabInfo->hide();
    TabRange->hide();
    TabTags->hide();
}

void FrmItem::cTabControl1_TabClick(int lTab)
{
    Q_UNUSED(lTab);
    HideTabPages();
    // A key that matches none of the three leaves every page hidden.
    const QString key = cTabControl1->TabKey(cTabControl1->SelectedTab());
    if (key == QLatin1String("Item Information"))
        TabInfo->show();
    else if (key == QLatin1String("Range"))
        TabRange->show();
    else if (key == QLatin1String("ID3 Tags"))
        TabTags->show();
}

void FrmItem::ShowGridRow(long& row)
{
    cGrid* grid = itemsGrid();
    // Accepts only rows 1 through RowCount; any other value leaves the dialog and lItem as they
    // were.
    if (!grid || row == 0 || row > grid->RowCount() || row < 0)
        return;
    // Moving the grid's selection keeps it on the row shown, which lblFileName_Click reads back.
    grid->setSelectedRow(int(row));
    lItem = row;
    GetFileInfo();
    SetIDvTags();
    CheckRangeByTimeEna();
    GetRangeOptions();
    // The buttons are enabled from l_lGridRowNum, the counter that Next and Back step.
    cmdNext->setEnabled(l_lGridRowNum < grid->RowCount());
    cmdBack->setEnabled(l_lGridRowNum > 1);
}

void FrmItem::cmdNext_Click()
{
    // Stepping only redisplays the row; unapplied edits in the boxes are replaced by the new row's
    // cells.
    ++l_lGridRowNum;
    ShowGridRow(l_lGridRowNum);
}

void FrmItem::cmdBack_Click()
{
    --l_lGridRowNum;
    ShowGridRow(l_lGridRowNum);
}

int FrmItem::ApplyItemChanges()
{
    // The trimmed name is written back into the box, so the box shows what will be stored.
    const QString name = txtItemName->text().trimmed();
    txtItemName->setText(name);
    if (name.isEmpty()) {
        MsgBox(QStringLiteral("Empty Item Name.") + blanks(42), vbInformation | vbOKOnly, QString(), this);
        txtItemName->setFocus();
        return -1;
    }
    if (!IsValidFileName(name)) {
        MsgBox(QStringLiteral("Illegal Item Name.") + blanks(42), vbInformation | vbOKOnly, QString(), this);
        txtItemName->setFocus();
        int keyAscii = '?';
        FilterIllegalNameKey(txtItemName, keyAscii);
        return -1;
    }
    // A text holding list markup would not read back as typed: say so here.
    const std::pair<QWidget*, QString> typed[] = {
        {txtItemName, name},
        {txtTagAlbum, txtTagAlbum->text()},
        {txtTagArtist, txtTagArtist->text()},
        {txtTagComment, txtTagComment->toPlainText()},
        {txtTagGenre, txtTagGenre->text()},
        {txtTagSong, txtTagSong->text()},
        {txtTagTrack, txtTagTrack->text()},
        {txtTagYear, txtTagYear->text()},
    };
    // The first text refused gets the focus. Like the other refusals before the writes, it returns
    // before any cell changes.
    for (const auto& [box, text] : typed)
        if (!CheckItemsListText(text, this)) {
            box->setFocus();
            return -1;
        }
    const bool bByTime = ptnConvertByTime->isChecked();
    // Both times go through HH:mm:ss text into seconds. For example, Start 00:02:00 gives 120 and
    // Until 00:01:30 gives 90, which the check below refuses because 120 >= 90.
    const int start = TimeTextToSeconds(dtStartAfter->PickerTime().toString(QStringLiteral("HH:mm:ss")));
    const int end = TimeTextToSeconds(dtUntil->PickerTime().toString(QStringLiteral("HH:mm:ss")));
    // The range is checked only when by-time is chosen; the whole-file option ignores the pickers.
    if (bByTime && start >= end) {
        MsgBox(QStringLiteral("'Start after' field is more or an equel to the 'Until' field.") + blanks(9),
               vbInformation | vbOKOnly, QString(), this);
        return 1;
    }

    setCell(COL_ITEM_NAME, name);
    if (bByTime) {
        setCell(COL_RANGE_ALL, QStringLiteral("0"));
        setCell(COL_RANGE_START_TIME, QString::number(start));
        // The range is stored as a start and a length. For example, 90 to 120 seconds stores start
        // 90 and length 30, which GetRangeOptions adds back up to 120.
        setCell(COL_RANGE_LENGTH_TIME, QString::number(end - start));
        setCell(COL_RANGE, RangeCellText(start, end - start));
    } else {
        setCell(COL_RANGE_ALL, QStringLiteral("1"));
        // Choosing the whole file empties the start cell, so on the next load GetRangeOptions does
        // not switch back to by-time.
        setCell(COL_RANGE_START_TIME, QString());
        setCell(COL_RANGE_LENGTH_TIME, QString());
        setCell(COL_RANGE, QStringLiteral("All"));
    }
    setCell(COL_TAG_ALBUM, txtTagAlbum->text());
    setCell(COL_TAG_ARTIST, txtTagArtist->text());
    // The box never gives back the comments' own text: a comment left alone
    // stays as it is; an edit changes the comments it touched.
    const QString comment = txtTagComment->toPlainText();
    if (comment != m_sCommentShown) {
        setCell(COL_TAG_COMMENT, kvaudio::editedComments(cell(COL_TAG_COMMENT), comment));
        // Updating the saved text makes a second Apply without further edits leave the comment
        // cell untouched.
        m_sCommentShown = comment;
    }
    setCell(COL_TAG_GEN, txtTagGenre->text());
    setCell(COL_TAG_TITLE, txtTagSong->text());
    setCell(COL_TAG_TRACK, txtTagTrack->text());
    setCell(COL_TAG_YEAR, txtTagYear->text());
    // The list file is rewritten on every accepted apply, not only when the dialog closes.
    SaveGridToFile();
    return 0;
}

void FrmItem::cmdOk_Click()
{
    // Any refusal (-1 or 1) keeps the dialog open so the user can correct the input.
    if (ApplyItemChanges() == 0)
        close();
}

void FrmItem::cmdApply_Click() { ApplyItemChanges(); }

void FrmItem::cmdExit_Click() { close(); }

void FrmItem::cmdGoTSoStart_Click() { dtStartAfter->setPickerTime(QTime(0, 0)); }

void FrmItem::cmdGoToEnd_Click()
{
    // Until jumps to the item's total time only when the total time label parses as a time of day.
    const QTime length = TimeOfDayFromText(lblTotalTime->text());
    if (length.isValid())
        dtUntil->setPickerTime(length);
}

void FrmItem::lblFileName_Click()
{
    cGrid* grid = itemsGrid();
    if (!grid)
        return;
    // The path is read from the grid's selected row, which ShowGridRow keeps equal to the row
    // shown.
    const QString path = grid->CellText(grid->SelectedRow(), grid->ColumnIndex(COL_FILE));
    if (!path.isEmpty())
        ShellOpen(this, path);
}

void FrmItem::lblPath_Click()
{
    // Opens the folder shown on the information page, as filled from the row's path by
    // GetFileInfo.
    if (!lblPath->text().isEmpty())
        ShellOpen(this, lblPath->text());
}

void FrmItem::lblDefaultID3Tags_Click()
{
    // The default tags apply to new items: this row's boxes are not refilled.
    FrmOptions* options = frmOptions();
    // The options dialog runs modally on its ID3 Tags page before control returns here.
    options->ShowPage(QStringLiteral("ID3 Tags"));
    options->exec();
}

void FrmItem::lblID3TagParameters_Click() { ShowProgParameters(1, this); }

FrmItem* g_frmItem()
{
    // A new dialog is built when none exists or when the current one has been closed but not yet
    // deleted. Its constructor runs Form_Load on the grid's current row.
    if (!windowRef() || windowRef()->m_bUnloaded) {
        MainWindowServices* w = mainWindow();
        windowRef() = new FrmItem(w ? w->Form() : nullptr);
    }
    return windowRef();
}

// False once the dialog has closed, even before its deferred deletion.
bool g_frmItemLoaded() { return windowRef() && !windowRef()->m_bUnloaded; }

void ShowItemDialog()
{
    // Each opening starts afresh.
    if (g_frmItemLoaded())
        delete windowRef().data();
    // Held in a QPointer because closing the dialog during exec schedules its deletion.
    QPointer<FrmItem> dialog = g_frmItem();
    dialog->exec();
}
