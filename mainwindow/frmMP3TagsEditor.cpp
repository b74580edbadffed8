#include "mainwindow/frmMP3TagsEditor.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "components/controls/cTabControl.h"
#include "core/CommonLook.h"
#include "core/Dialogs.h"
#include "core/Edition.h"
#include "core/WindowHelpers.h"
#include "mainwindow/WindowUnload.h"
#include "platform/MessageBox.h"
#include "id3/Id3v2Codec.h"
#include "tags/io/TagWriteLock.h"
#include "tags/write/TagKept.h"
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
std::mutex g_fileHookMutex;
std::function<void()> g_fileHook;
std::function<void()> g_readHook;
std::atomic<int> g_workersRunning{0};

void runHook(const std::function<void()>& which)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_fileHookMutex);
        hook = which;
    }
    if (hook)
        hook();
}

void runFileHook() { runHook(g_fileHook); }

// The editor's file work on a worker of its own, counted until it has ended.
void startWorker(std::function<void()> work)
{
    ++g_workersRunning;
    std::thread([work = std::move(work)] {
        work();
        --g_workersRunning;
    }).detach();
}

} // namespace

// What an Apply's worker brings back: the job's result for the path and boxes it wrote.
struct FrmMP3TagsEditor::ApplyResult {
    QString path;
    TagEditorTexts boxes;
    TagEditResult result;
    // Files a cut write's recovery left as another program changed them.
    QStringList notices;
};

// What a close or a wait says; %1 is the file's path.
const char kLoadWaitText[] =
    "Waiting for another program that holds %1: a tag write to it was cut short or is under way, and its tags "
    "show once that is put right. Choose another file or Close to stop waiting.";
const char kApplyWaitText[] = "Waiting for another program that holds %1: the tags are written once it lets the "
                              "file go. Close to give up the write.";
const char kClosingText[] = "Writing the tags of %1: the window closes once they are written.";
const char kGivenUpWaitingText[] =
    "The tags of %1 were not written: another program still held the file when the editor was closed. The file is "
    "as it was; open it again and Apply once that program has let it go.";
const char kGivenUpText[] = "The tags of %1 were not written: the editor was closed before the write began. The "
                            "file is as it was; open it again and Apply to write them.";

// The Apply out: the window's say over it while it waits for the file, and
// whether it has waited for another program.
struct FrmMP3TagsEditor::ApplyControl {
    QString path;
    TagEditCancel cancel;
    std::atomic<bool> waited{false};
};

// Each told once: a window that is gone leaves them for the next start.
static void showRecoveryNotices(const QStringList& notices, QWidget* parent)
{
    for (const QString& notice : notices)
        MsgBox(notice, vbExclamation, QString(), parent);
}

// How a worker reaches the window, if the window is still there.
struct TagEditorMailbox {
    std::mutex mutex;
    FrmMP3TagsEditor* owner = nullptr;
    // The load the window waits for; a worker of any other gives up.
    std::atomic<quint64> latest{0};
};

FrmMP3TagsEditor::FrmMP3TagsEditor(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("g_frmMP3TagsEditor"));
    m_mailbox = std::make_shared<TagEditorMailbox>();
    m_mailbox->owner = this;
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

FrmMP3TagsEditor::~FrmMP3TagsEditor()
{
    // Gone without a close (a close gives up or waits for the write itself):
    // a write still waiting for its file is given up.
    if (m_apply)
        m_apply->cancel.cancel();
    std::lock_guard<std::mutex> lock(m_mailbox->mutex);
    m_mailbox->owner = nullptr;
    m_mailbox->latest = 0;
}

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
    setStatus(QString());

    // The file is read on a worker: a large file, a slow disk or a write
    // another process has under way never holds the window. The boxes and
    // Apply take no input until the tags show; the window closes at any time.
    const quint64 load = ++m_loadGeneration;
    m_mailbox->latest = load;
    m_bLoading = true;
    takeInput();
    const bool readV1 = m_bReadV1, readV2 = m_bReadV2;
    startWorker([mailbox = m_mailbox, load, path, readV1, readV2] {
        runFileHook();
        const auto abandoned = [&] { return mailbox->latest != load; };
        // A wait for another program that holds the file is named in the window.
        const auto waiting = [&] {
            std::lock_guard<std::mutex> lock(mailbox->mutex);
            if (FrmMP3TagsEditor* w = mailbox->owner)
                QMetaObject::invokeMethod(
                    w, [w, load, path] { w->ShowLoadWaiting(load, path); }, Qt::QueuedConnection);
        };
        const TagLoad loaded =
            LoadTagsForEdit(path, readV1, readV2, abandoned, [] { runHook(g_readHook); }, waiting);
        if (loaded.abandoned)
            return;
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        if (FrmMP3TagsEditor* w = mailbox->owner) {
            const QStringList notices = tagio::takeRecoveryNotices();
            QMetaObject::invokeMethod(
                w,
                [w, load, loaded, notices] {
                    showRecoveryNotices(notices, w);
                    w->ShowLoadedTags(load, *loaded.v1, *loaded.v2, loaded.state);
                },
                Qt::QueuedConnection);
        }
    });
}

void FrmMP3TagsEditor::ShowLoadWaiting(quint64 load, const QString& path)
{
    if (load == m_loadGeneration && m_bLoading)
        setStatus(QString::fromLatin1(kLoadWaitText).arg(path));
}

void FrmMP3TagsEditor::ShowApplyWaiting(const ApplyControl* apply, bool waiting)
{
    if (m_bWriting && !m_bClosing && apply == m_apply.get())
        setStatus(waiting ? QString::fromLatin1(kApplyWaitText).arg(apply->path) : QString());
}

void FrmMP3TagsEditor::takeInput()
{
    const bool idle = !m_bLoading && !m_bWriting;
    for (QWidget* page : {froGeneral, froAdvanced, froLyric})
        page->setEnabled(idle);
    cmdApply->setEnabled(idle && !sSourceFile->toPlainText().isEmpty());
    cboID3->setEnabled(!m_bWriting);
    cmdSelectFile->setEnabled(!m_bWriting);
}

void FrmMP3TagsEditor::ShowLoadedTags(quint64 load, const cMP3ID3v1& v1, const cMP3ID3v2& v2,
                                      const TagFileState& state)
{
    // A load for a file or a version choice no longer shown is dropped.
    if (load != m_loadGeneration)
        return;
    m_loadedState = state;
    m_bLoading = false;
    setStatus(QString());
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

    // The file work (a rewrite copies the whole file) runs on a worker: the
    // rest of the program takes input meanwhile. A wait for another program
    // that holds the file is named in the window, and a close gives it up.
    m_bWriting = true;
    takeInput();
    setCursor(Qt::WaitCursor);
    // A write from the click on, its reads before the write included: a
    // program that quits meanwhile lets it end.
    auto underWay = std::make_shared<tagio::WriteUnderWay>();
    const auto r = std::make_shared<ApplyResult>();
    r->path = path;
    r->boxes = request.boxes;
    m_apply = std::make_shared<ApplyControl>();
    m_apply->path = path;
    startWorker([mailbox = m_mailbox, r, request, underWay, apply = m_apply]() mutable {
        runFileHook();
        // The wait for another program that holds the file is named in the
        // window until the job has the file.
        const auto progress = [&](TagEditJob::Step step) {
            if (step == TagEditJob::Step::Writing)
                return;
            const bool waiting = step == TagEditJob::Step::WaitingForFile;
            if (waiting)
                apply->waited = true;
            else if (!apply->waited)
                return;
            std::lock_guard<std::mutex> lock(mailbox->mutex);
            if (FrmMP3TagsEditor* w = mailbox->owner)
                QMetaObject::invokeMethod(
                    w, [w, apply, waiting] { w->ShowApplyWaiting(apply.get(), waiting); }, Qt::QueuedConnection);
        };
        r->result = TagEditJob(std::move(request)).run(progress, &apply->cancel);
        underWay.reset();
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        if (FrmMP3TagsEditor* w = mailbox->owner) {
            r->notices = tagio::takeRecoveryNotices();
            QMetaObject::invokeMethod(w, [w, r] { w->ShowApplyResult(*r); }, Qt::QueuedConnection);
        }
    });
}

void FrmMP3TagsEditor::ShowApplyResult(const ApplyResult& r)
{
    m_bWriting = false;
    m_apply.reset();
    unsetCursor();
    setStatus(QString());
    takeInput();
    showRecoveryNotices(r.notices, this);
    TellApplyResult(r);
    emit ApplyEnded();
    // A close that waited for this write goes on now that its end is told.
    if (m_bClosing)
        close();
}

void FrmMP3TagsEditor::TellApplyResult(const ApplyResult& r)
{
    const TagEditResult& result = r.result;
    // Given up by the close that said so already.
    if (result.outcome == TagEditResult::Cancelled)
        return;
    if (result.outcome == TagEditResult::AudioChanged) {
        MsgBox(QStringLiteral("The audio of ") + r.path +
                   QStringLiteral(" has changed since the file was opened: its tags were not written.\n\n"
                                  "Open the file again to edit its tags."),
               vbExclamation, QString(), this);
        return;
    }
    if (result.outcome == TagEditResult::Failed) {
        MsgBox(result.failure.Description + QLatin1Char('(') + QString::number(result.failure.Number) +
                   QLatin1Char(')'),
               vbInformation, QString(), this);
        return;
    }
    // What is in the file now is the base of the next Apply.
    m_loadedBoxes = r.boxes;
    m_loadedBoxes.genreText = cboGenre->currentText();
    m_loadedState = result.state;
    if (result.v1) {
        id3v1() = *result.v1;
        m_loadedV1 = TagTextsOf(*result.v1);
    }
    if (result.v2) {
        id3v2() = *result.v2;
        m_loadedV2 = TagTextsOf(*result.v2);
    }
    QString done = QStringLiteral("Done.");
    if (!result.lossyBoxes.isEmpty())
        done += QStringLiteral("\n\nID3 v1 cannot hold some characters of %1: it holds \"?\" in their place.")
                    .arg(result.lossyBoxes.join(QStringLiteral(", ")));
    MsgBox(done, vbInformation, g_sAppName + QLatin1Char(' ') + g_sAppVersion, this);
}

void FrmMP3TagsEditor::closeEvent(QCloseEvent* e)
{
    // A load still out is dropped, and any wait of it for the file ends. An
    // Apply still waiting for its file is given up, and the user told. One
    // that has the file is never cut off: the window refuses the close,
    // names the write, and closes by itself once the write's end is told (a
    // quit, whose exit closes this window, waits for that). No event loop
    // runs here: whatever happens meanwhile, even a second close or a quit,
    // meets the window as it is.
    if (m_bWriting && m_apply) {
        const std::shared_ptr<ApplyControl> apply = m_apply;
        if (!apply->cancel.cancel()) {
            m_bClosing = true;
            SetClosesOnceDone(this, true);
            setStatus(QString::fromLatin1(kClosingText).arg(apply->path));
            e->ignore();
            return;
        }
        MsgBox(QString::fromLatin1(apply->waited ? kGivenUpWaitingText : kGivenUpText).arg(apply->path),
               vbExclamation, QString(), this);
    }
    m_mailbox->latest = 0;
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

void setTagEditorFileHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(g_fileHookMutex);
    g_fileHook = std::move(hook);
}

void setTagEditorReadHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(g_fileHookMutex);
    g_readHook = std::move(hook);
}

int tagEditorWorkersRunning() { return g_workersRunning; }
