#include "mainwindow/frmMP3TagsEditor.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "components/controls/cTabControl.h"
#include "core/CommonLook.h"
#include "core/Dialogs.h"
#include "core/Edition.h"
#include "core/WindowHelpers.h"
#include "id3/Id3v2Comments.h"
#include "id3/Id3v2Fields.h"
#include "platform/MessageBox.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"

namespace {

QPointer<FrmMP3TagsEditor>& windowRef()
{
    static QPointer<FrmMP3TagsEditor> p;
    return p;
}

template <class T> T* named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

constexpr int kBlankGenre = 255;
// The status line between the pages and the buttons: three lines of text.
constexpr int kStatusHeight = 48;

} // namespace

// What a close or a wait says; %1 is the file's path.
const char kLoadWaitText[] =
    "Waiting for another program that holds %1: a tag write to it was cut short or is under way, and its tags "
    "show once that is put right. Choose another file or Close to stop waiting.";
const char kApplyWaitText[] = "Waiting for another program that holds %1: the tags are written once it lets the "
                              "file go. Close to give up the write.";
const char kGivenUpWaitingText[] =
    "The tags of %1 were not written: another program still held the file when the editor was closed. The file is "
    "as it was; open it again and Apply once that program has let it go.";
const char kGivenUpText[] = "The tags of %1 were not written: the editor was closed before the write began. The "
                            "file is as it was; open it again and Apply to write them.";

// What an Apply's end says once the window that asked it has closed; %1 is
// the file's path.
const char kWrittenText[] = "The tags of %1 were written.";
const char kNotWrittenText[] = "The tags of %1 were not written: %2";
const char kLossyText[] = "\n\nID3 v1 cannot hold some characters of %1: it holds \"?\" in their place.";
const char kCutText[] = "\n\nID3 v1 holds only the first %2 characters of %1.";

// Why the tags shown cannot be written; %1 is the file's path, %2 the reason.
const char kUnwritableText[] = "The tags of %1 cannot be written: %2. A new tag would lose what that one holds, so "
                               "Apply is off and the file stays as it is.";
// ... or as the file is no MP3.
const char kNotMp3Text[] =
    "The tags of %1 cannot be written: it is not a valid MP3 file. Apply is off and the file stays as it is.";

// What an Apply's end says, in its window or, once that has closed, in a
// box of the program's own, which names the file: nothing else then shows
// which one it was.
static TagWorker::Report applyEnd(const QString& path, const TagEditResult& result, bool windowOpen)
{
    const QString title = g_sAppName + QLatin1Char(' ') + g_sAppVersion;
    switch (result.outcome) {
    case TagEditResult::AudioChanged:
        return {QStringLiteral("The audio of ") + path +
                    QStringLiteral(" has changed since the file was opened: its tags were not written.\n\n"
                                   "Open the file again to edit its tags."),
                vbExclamation, QString()};
    case TagEditResult::Failed: {
        const QString failure = result.failure.Description + QLatin1Char('(') +
                                QString::number(result.failure.Number) + QLatin1Char(')');
        const bool named = windowOpen || result.failure.Description.contains(path);
        return {named ? failure : QString::fromLatin1(kNotWrittenText).arg(path, failure), vbInformation, QString()};
    }
    case TagEditResult::Unchanged:
        return {QStringLiteral("No box was changed, so nothing was written: ") + path +
                    QStringLiteral(" is as it was."),
                vbInformation, title};
    default: break;
    }
    QString done = windowOpen ? QStringLiteral("Done.") : QString::fromLatin1(kWrittenText).arg(path);
    if (!result.lossyBoxes.isEmpty())
        done += QString::fromLatin1(kLossyText).arg(result.lossyBoxes.join(QStringLiteral(", ")));
    for (const auto& [box, width] : result.cutBoxes)
        done += QString::fromLatin1(kCutText).arg(box).arg(width);
    return {done, vbInformation, title};
}

// What a cut write's recovery could not put right, each told once.
static void showRecoveryNotices(const QStringList& notices, QWidget* parent)
{
    for (const QString& notice : notices)
        MsgBox(notice, vbExclamation, QString(), parent);
}

FrmMP3TagsEditor::FrmMP3TagsEditor(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("g_frmMP3TagsEditor"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("MP3 Tags Editor"));
    const int width = TwipsToPixels(7200);
    const int height = TwipsToPixels(7500);
    setFixedSize(width, height);

    QLabel* stripLabel = nullptr;
    BuildTitleStrip(this, QStringLiteral("MP3 Tags Editor"), picTitle, stripLabel);
    lblTitleMain = named(stripLabel, "lblTitleMain");
    picTitle->setGeometry(0, 0, width, 30);

    Label1 = named(new QLabel(QStringLiteral("Version:"), this), "Label1");
    Label1->setGeometry(10, 42, 75, 22);
    cboID3 = named(new QComboBox(this), "cboID3");
    cboID3->setEditable(false);
    cboID3->setGeometry(90, 40, 140, 24);
    Label1->setBuddy(cboID3);
    cboID3->setAccessibleName(Label1->text());

    lblSourceFIle = named(new QLabel(QStringLiteral("Source File:"), this), "lblSourceFIle");
    lblSourceFIle->setGeometry(10, 72, 75, 22);
    sSourceFile = named(new QPlainTextEdit(this), "sSourceFile");
    sSourceFile->setReadOnly(true);
    // A long path wraps onto the second line rather than scrolling out of sight.
    sSourceFile->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    sSourceFile->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sSourceFile->setGeometry(90, 70, width - 90 - 50, 40);
    sSourceFile->setAccessibleName(lblSourceFIle->text());
    cmdSelectFile = named(new QPushButton(QStringLiteral("..."), this), "cmdSelectFile");
    cmdSelectFile->setGeometry(width - 44, 70, 34, 24);
    cmdSelectFile->setAccessibleName(cmdSelectFile->text());

    cTabControl1 = named(new cTabControl(this), "cTabControl1");
    cTabControl1->setGeometry(10, 120, width - 20, height - 120 - 50 - kStatusHeight);
    lblStatus = named(new QLabel(this), "lblStatus");
    lblStatus->setGeometry(10, height - 50 - kStatusHeight + 2, width - 20, kStatusHeight - 4);
    lblStatus->setWordWrap(true);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    froGeneral = named(new QWidget(this), "froGeneral");
    froAdvanced = named(new QWidget(this), "froAdvanced");
    froLyric = named(new QWidget(this), "froLyric");

    auto addRow = [](QGridLayout* g, int row, const QString& caption, QWidget* box) {
        auto* label = new QLabel(caption, box->parentWidget());
        label->setObjectName(QStringLiteral("lbl") + box->objectName().mid(3));
        label->setBuddy(box);
        box->setAccessibleName(caption);
        g->addWidget(label, row, 0, Qt::AlignTop);
        g->addWidget(box, row, 1);
    };
    auto line = [](QWidget* page, const char* name) { return named(new QLineEdit(page), name); };
    auto multi = [](QWidget* page, const char* name) {
        auto* t = named(new QPlainTextEdit(page), name);
        t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        return t;
    };

    auto* g = new QGridLayout(froGeneral);
    txtTitle = line(froGeneral, "txtTitle");
    txtArtist = line(froGeneral, "txtArtist");
    txtAlbum = line(froGeneral, "txtAlbum");
    txtYear = line(froGeneral, "txtYear");
    txtTrackNum = line(froGeneral, "txtTrackNum");
    cboGenre = named(new QComboBox(froGeneral), "cboGenre");
    cboGenre->setEditable(true);
    // What the user types stays as typed: it is matched against the names on Apply.
    cboGenre->setInsertPolicy(QComboBox::NoInsert);
    cboGenre->setCompleter(nullptr);
    txtDescription = multi(froGeneral, "txtDescription");
    addRow(g, 0, QStringLiteral("Title"), txtTitle);
    addRow(g, 1, QStringLiteral("Artist"), txtArtist);
    addRow(g, 2, QStringLiteral("Album"), txtAlbum);
    addRow(g, 3, QStringLiteral("Year"), txtYear);
    addRow(g, 4, QStringLiteral("Track Number"), txtTrackNum);
    addRow(g, 5, QStringLiteral("Genre"), cboGenre);
    addRow(g, 6, QStringLiteral("Comment"), txtDescription);
    g->setRowStretch(6, 1);

    auto* a = new QGridLayout(froAdvanced);
    txtOriginalArtist = line(froAdvanced, "txtOriginalArtist");
    txtURL = line(froAdvanced, "txtURL");
    txtEncodedBy = line(froAdvanced, "txtEncodedBy");
    txtCopyright = line(froAdvanced, "txtCopyright");
    addRow(a, 0, QStringLiteral("Original Artist"), txtOriginalArtist);
    addRow(a, 1, QStringLiteral("URL"), txtURL);
    addRow(a, 2, QStringLiteral("Encoded By"), txtEncodedBy);
    addRow(a, 3, QStringLiteral("Copyright"), txtCopyright);
    a->setRowStretch(4, 1);

    auto* l = new QGridLayout(froLyric);
    txtLyric = multi(froLyric, "txtLyric");
    addRow(l, 0, QStringLiteral("Lyrics"), txtLyric);

    cmdApply = named(new QPushButton(QStringLiteral("Apply"), this), "cmdApply");
    cmdApply->setGeometry(width - 190, height - 40, 85, 28);
    cmdApply->setAccessibleName(cmdApply->text());
    cmdClose = named(new QPushButton(QStringLiteral("Close"), this), "cmdClose");
    cmdClose->setGeometry(width - 95, height - 40, 85, 28);
    cmdClose->setAccessibleName(cmdClose->text());
    cmdApply->setEnabled(false);
    // Enter in a box edits text; it presses no button.
    for (QPushButton* b : {cmdSelectFile, cmdApply, cmdClose}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    connect(cboID3, &QComboBox::currentIndexChanged, this, [this] { cboID3_Click(); });
    connect(cTabControl1, &cTabControl::TabClick, this, &FrmMP3TagsEditor::cTabControl1_TabClick);
    connect(cmdSelectFile, &QPushButton::clicked, this, &FrmMP3TagsEditor::cmdSelectFile_Click);
    connect(cmdApply, &QPushButton::clicked, this, &FrmMP3TagsEditor::cmdApply_Click);
    connect(cmdClose, &QPushButton::clicked, this, &FrmMP3TagsEditor::cmdClose_Click);
    auto genreEdited = [this] {
        if (!m_bFilling)
            m_bGenreEdited = true;
    };
    connect(cboGenre, &QComboBox::editTextChanged, this, genreEdited);
    connect(cboGenre, &QComboBox::currentIndexChanged, this, genreEdited);

    Form_Load();
}

// Gone without a close (a close gives up or waits for the write itself),
// the tag worker gives up a write still waiting for its file and drops the
// load still out.
FrmMP3TagsEditor::~FrmMP3TagsEditor() = default;

void FrmMP3TagsEditor::setStatus(const QString& text)
{
    lblStatus->setText(text);
    lblStatus->setToolTip(text);
    lblStatus->setAccessibleName(text);
}

cMP3ID3v1& FrmMP3TagsEditor::id3v1()
{
    if (!m_cID3v1)
        m_cID3v1 = std::make_unique<cMP3ID3v1>();
    return *m_cID3v1;
}

cMP3ID3v2& FrmMP3TagsEditor::id3v2()
{
    if (!m_cID3v2)
        m_cID3v2 = std::make_unique<cMP3ID3v2>();
    return *m_cID3v2;
}

void FrmMP3TagsEditor::Form_Load()
{
    SetFormIcon(this, QStringLiteral("text_align_left"), true);
    ApplyCommonLook(this, picTitle, lblTitleMain);
    for (QWidget* page : {froGeneral, froAdvanced, froLyric}) {
        if (!g_sViewBackColor.isEmpty()) {
            bool ok = false;
            const qint64 bgr = g_sViewBackColor.toLongLong(&ok);
            if (ok)
                SetBackColor(page, quint32(bgr));
        }
        SetViewPicture(page, g_sViewFormPicture);
    }

    cboID3->blockSignals(true);
    cboID3->addItems({QStringLiteral("ID3 v1"), QStringLiteral("ID3 v2"), QStringLiteral("ID3 v1+v2")});
    cboID3->setCurrentIndex(-1);
    cboID3->blockSignals(false);
    cboID3->setCurrentIndex(2);

    id3v1();
    id3v2();

    m_bFilling = true;
    cboGenre->addItem(QString(), kBlankGenre);
    for (int i = 0; i <= 255; ++i)
        if (!id3v1().GenreName(quint8(i)).isEmpty())
            cboGenre->addItem(id3v2().GenreName(quint8(i)), i);
    cboGenre->setCurrentIndex(0);
    m_bFilling = false;

    placePages();
    froAdvanced->hide();
    froLyric->hide();
    froGeneral->show();
}

void FrmMP3TagsEditor::placePages()
{
    // The pages start 50 twips left of the client area and are as much wider,
    // so their right edge stays on the client area's.
    const QRect r(TwipsToPixels(cTabControl1->ClientLeft() - 50), TwipsToPixels(cTabControl1->ClientTop()),
                  TwipsToPixels(cTabControl1->ClientWidth() + 50), TwipsToPixels(cTabControl1->ClientHeight()));
    for (QWidget* page : {froGeneral, froAdvanced, froLyric}) {
        page->setGeometry(r);
        page->raise();
    }
}

void FrmMP3TagsEditor::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    placePages();
}

void FrmMP3TagsEditor::cboID3_Click()
{
    m_bReadV1 = m_bWriteV1 = m_bReadV2 = m_bWriteV2 = false;
    cTabControl1->ClearTabs();
    const int choice = cboID3->currentIndex();
    if (choice == 0 || choice == 2)
        m_bReadV1 = m_bWriteV1 = true;
    if (choice == 1 || choice == 2)
        m_bReadV2 = m_bWriteV2 = true;
    QStringList tabs{QStringLiteral("General")};
    if (m_bReadV2)
        tabs << QStringLiteral("Advanced") << QStringLiteral("Lyrics");
    for (const QString& t : tabs)
        cTabControl1->AddTab(t, -1, true, t);
    cTabControl1->SelectTab(QStringLiteral("General"));
    cTabControl1_TabClick(1);
    if (!sSourceFile->toPlainText().isEmpty())
        LoadTagsFromFile(sSourceFile->toPlainText());
}

void FrmMP3TagsEditor::cTabControl1_TabClick(int)
{
    froGeneral->hide();
    froAdvanced->hide();
    froLyric->hide();
    const QString key = cTabControl1->TabKey(cTabControl1->SelectedTab());
    if (key == QLatin1String("General"))
        froGeneral->show();
    else if (key == QLatin1String("Advanced"))
        froAdvanced->show();
    else if (key == QLatin1String("Lyrics"))
        froLyric->show();
}

void FrmMP3TagsEditor::cmdSelectFile_Click()
{
    g_OpenFileName.lpstrFilter = QStringLiteral("MP3 Audio Files (*.mp3)") + QChar(0) + QStringLiteral("*.mp3") + QChar(0);
    g_OpenFileName.lpstrTitle = QStringLiteral("Open MP3 audio file");
    const FileDialogResult r = ShowOpen(this, true);
    if (r.bCanceled)
        return;
    QString path = r.sFiles.value(0);
    if (path.isEmpty() && r.sFiles.size() > 1) {
        // Several files chosen: the editor works on the first of them.
        path = r.sFolder.endsWith(QLatin1Char('/')) ? r.sFolder + r.sFiles.at(1)
                                                     : r.sFolder + QLatin1Char('/') + r.sFiles.at(1);
    }
    if (path.isEmpty())
        return;
    sSourceFile->setPlainText(path);
    LoadTagsFromFile(path);
}

void FrmMP3TagsEditor::LoadTagsFromFile(const QString& path)
{
    m_bFilling = true;
    for (QLineEdit* box : {txtArtist, txtTitle, txtAlbum})
        box->clear();
    cboGenre->setCurrentIndex(0);
    cboGenre->setEditText(QString());
    for (QLineEdit* box : {txtYear, txtTrackNum, txtOriginalArtist, txtCopyright, txtEncodedBy, txtURL})
        box->clear();
    txtDescription->clear();
    txtLyric->clear();
    m_bFilling = false;
    m_unwritable.clear();
    setStatus(QString());

    // The tag worker reads the file: a large file, a slow disk or a write
    // another process has under way never holds the window. The boxes and
    // Apply take no input until the tags show; the window closes at any
    // time. A load still out for another file or version choice is dropped.
    m_bLoading = true;
    takeInput();
    TagWorker::load(
        this, path, m_bReadV1, m_bReadV2, [this, path] { ShowLoadWaiting(path); },
        [this](const TagLoad& loaded) { ShowLoadedTags(loaded); },
        [this](const QStringList& notices) { showRecoveryNotices(notices, this); });
}

void FrmMP3TagsEditor::ShowLoadWaiting(const QString& path)
{
    if (m_bLoading)
        setStatus(QString::fromLatin1(kLoadWaitText).arg(path));
}

void FrmMP3TagsEditor::ShowApplyWaiting(const QString& path, bool waiting)
{
    if (m_bWriting)
        setStatus(waiting ? QString::fromLatin1(kApplyWaitText).arg(path) : QString());
}

void FrmMP3TagsEditor::takeInput()
{
    const bool idle = !m_bLoading && !m_bWriting;
    for (QWidget* page : {froGeneral, froAdvanced, froLyric})
        page->setEnabled(idle);
    cmdApply->setEnabled(idle && !sSourceFile->toPlainText().isEmpty() && m_unwritable.isEmpty());
    cboID3->setEnabled(!m_bWriting);
    cmdSelectFile->setEnabled(!m_bWriting);
}

void FrmMP3TagsEditor::ShowLoadedTags(const TagLoad& loaded)
{
    const cMP3ID3v1& v1 = *loaded.v1;
    const cMP3ID3v2& v2 = *loaded.v2;
    m_loadedState = loaded.state;
    m_bLoading = false;
    // Said at once, not only once an Apply is refused.
    const QString path = sSourceFile->toPlainText();
    if (!loaded.unwritable.isEmpty())
        m_unwritable = QString::fromLatin1(kUnwritableText).arg(path, loaded.unwritable);
    else if (loaded.notMp3)
        m_unwritable = QString::fromLatin1(kNotMp3Text).arg(path);
    else
        m_unwritable.clear();
    setStatus(m_unwritable);
    takeInput();

    m_bFilling = true;
    auto selectGenre = [this](int genre) {
        const int at = cboGenre->findData(genre);
        cboGenre->setCurrentIndex(at >= 0 ? at : 0);
        cboGenre->setEditText(cboGenre->itemText(cboGenre->currentIndex()));
    };
    selectGenre(kBlankGenre);

    if (m_bReadV1) {
        cMP3ID3v1& t = id3v1();
        t = v1;
        txtArtist->setText(t.Artist());
        txtTitle->setText(t.Title());
        txtAlbum->setText(t.Album());
        selectGenre(t.GenreName(t.Genre()).isEmpty() ? kBlankGenre : t.Genre());
        txtYear->setText(t.Year());
        txtDescription->setPlainText(id3v2::commentsAsText(t.Comment()));
    }

    if (m_bReadV2) {
        cMP3ID3v2& t = id3v2();
        t = v2;
        auto over = [](QLineEdit* box, const QString& v) { box->setText(id3v2::shownText(v, box->text())); };
        over(txtArtist, t.Artist());
        over(txtTitle, t.Title());
        over(txtAlbum, t.Album());
        if (!t.GenreName(t.Genre()).isEmpty()) {
            selectGenre(t.Genre());
        } else if (t.Genre() == kBlankGenre && !t.OtherGenreName().isEmpty()) {
            // A genre held as text only is shown as it stands.
            cboGenre->setEditText(t.OtherGenreName());
        }
        over(txtYear, t.Year());
        if (!t.Comment().isEmpty())
            txtDescription->setPlainText(id3v2::commentsAsText(t.Comment()));
        over(txtTrackNum, t.Track());
        over(txtOriginalArtist, t.OriginalArtist());
        if (!t.Lyrics().isEmpty())
            txtLyric->setPlainText(t.Lyrics());
        over(txtCopyright, t.Copyright());
        over(txtEncodedBy, t.EncodedBy());
        over(txtURL, t.LinkTo());
    }
    m_bGenreEdited = false;
    m_bFilling = false;

    m_loadedBoxes = boxTexts();
    m_loadedV1 = m_bReadV1 ? TagTextsOf(id3v1()) : TagEditorTexts();
    m_loadedV2 = m_bReadV2 ? TagTextsOf(id3v2()) : TagEditorTexts();
    emit TagsShown();
}

TagEditorTexts FrmMP3TagsEditor::boxTexts() const
{
    TagEditorTexts x;
    x.title = txtTitle->text();
    x.artist = txtArtist->text();
    x.album = txtAlbum->text();
    x.year = txtYear->text();
    x.comment = txtDescription->toPlainText();
    x.track = txtTrackNum->text();
    x.originalArtist = txtOriginalArtist->text();
    x.url = txtURL->text();
    x.encodedBy = txtEncodedBy->text();
    x.copyright = txtCopyright->text();
    x.lyrics = txtLyric->toPlainText();
    x.genreText = cboGenre->currentText();
    return x;
}

int FrmMP3TagsEditor::matchGenre(const QString& text) const
{
    if (text.isEmpty())
        return 0;
    for (int i = 1; i < cboGenre->count(); ++i)
        if (cboGenre->itemText(i) == text)
            return i;
    for (int i = 1; i < cboGenre->count(); ++i)
        if (cboGenre->itemText(i).contains(text, Qt::CaseSensitive))
            return i;
    return -1;
}

void FrmMP3TagsEditor::cmdApply_Click()
{
    // Nothing is written from boxes that do not show the file's tags yet, and
    // one write at a time.
    if (m_bLoading || m_bWriting)
        return;
    const QString path = sSourceFile->toPlainText();

    // The genre the user chose or typed: a list entry, or (-1) a text of its own.
    int entry = -1;
    QString genreText = cboGenre->currentText();
    if (m_bGenreEdited) {
        entry = matchGenre(genreText);
        if (entry >= 0) {
            m_bFilling = true;
            cboGenre->setCurrentIndex(entry);
            cboGenre->setEditText(cboGenre->itemText(entry));
            m_bFilling = false;
            genreText = cboGenre->itemText(entry);
        }
    }
    // An untouched combo that names a genre of the list.
    int shown = -1;
    if (!m_bGenreEdited && !genreText.isEmpty()) {
        const int i = cboGenre->findText(genreText, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (i > 0)
            shown = cboGenre->itemData(i).toInt();
    }

    // What the user asked for, and what the load found: the job reads the
    // file again under its lock, so that what another program wrote since the
    // load stays where the user left a box alone.
    TagEditRequest request;
    request.path = path;
    request.writeV1 = m_bWriteV1;
    request.writeV2 = m_bWriteV2;
    request.boxes = boxTexts();
    request.boxesAtLoad = m_loadedBoxes;
    request.v1AtLoad = m_loadedV1;
    request.v2AtLoad = m_loadedV2;
    request.atLoad = m_loadedState;
    request.genreEdited = m_bGenreEdited;
    request.chosenGenre = entry >= 0 ? cboGenre->itemData(entry).toInt() : kBlankGenre;
    request.genreText = genreText;
    request.shownGenre = shown;

    // The tag worker writes the file (a rewrite copies the whole file): the
    // rest of the program takes input meanwhile, and a program that quits
    // lets the write end. A wait for another program that holds the file is
    // named in the window, and a close gives it up; a close once the write
    // has the file lets it go on, and its end is told without the window.
    m_bWriting = true;
    takeInput();
    setCursor(Qt::WaitCursor);
    m_applyPath = path;
    const TagEditorTexts boxes = request.boxes;
    m_apply = TagWorker::apply(
        this, std::move(request), [this, path](bool waiting) { ShowApplyWaiting(path, waiting); },
        [this, path, boxes](const TagEditResult& result) { ShowApplyResult(path, boxes, result); },
        [this](const QStringList& notices) { showRecoveryNotices(notices, this); },
        [path](const TagEditResult& result) { return applyEnd(path, result, false); });
}

void FrmMP3TagsEditor::ShowApplyResult(const QString& path, const TagEditorTexts& boxes, const TagEditResult& result)
{
    m_bWriting = false;
    m_apply.reset();
    unsetCursor();
    setStatus(QString());
    takeInput();
    TellApplyResult(path, boxes, result);
    emit ApplyEnded();
}

void FrmMP3TagsEditor::TellApplyResult(const QString& path, const TagEditorTexts& boxes,
                                       const TagEditResult& result)
{
    // Given up by the close that said so already.
    if (result.outcome == TagEditResult::Cancelled)
        return;
    if (result.outcome == TagEditResult::Done) {
        // What is in the file now is the base of the next Apply.
        m_loadedBoxes = boxes;
        m_loadedBoxes.genreText = cboGenre->currentText();
        m_bGenreEdited = false;
        m_loadedState = result.state;
        if (result.v1) {
            id3v1() = *result.v1;
            m_loadedV1 = TagTextsOf(*result.v1);
        }
        if (result.v2) {
            id3v2() = *result.v2;
            m_loadedV2 = TagTextsOf(*result.v2);
        }
    }
    const TagWorker::Report said = applyEnd(path, result, true);
    MsgBox(said.text, said.style, said.title, this);
}

void FrmMP3TagsEditor::closeEvent(QCloseEvent* e)
{
    // The window always closes. A load still out is dropped, and any wait of
    // it for the file ends. An Apply still waiting for its file is given up,
    // and the user told. One that has the file is never cut off: it goes on
    // in the tag worker, which tells its end without this window (a quit
    // waits for it there).
    if (m_bWriting && m_apply && m_apply->cancel())
        MsgBox(QString::fromLatin1(m_apply->waitedForFile() ? kGivenUpWaitingText : kGivenUpText).arg(m_applyPath),
               vbExclamation, QString(), this);
    TagWorker::leave(this);
    // Not QDialog's: that one would go through reject(), which closes.
    e->accept();
}

// Escape closes (and unloads) the window like its close box.
void FrmMP3TagsEditor::reject() { close(); }

void FrmMP3TagsEditor::cmdClose_Click() { close(); }

FrmMP3TagsEditor* g_frmMP3TagsEditor()
{
    if (!windowRef())
        windowRef() = new FrmMP3TagsEditor;
    return windowRef();
}

bool g_frmMP3TagsEditorLoaded() { return !windowRef().isNull(); }
