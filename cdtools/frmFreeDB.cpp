/*
 * Shows a modal progress dialog while the cFreeDB component looks up the selected disc. GetFreeDB
 * points the component at the configured server and starts the query. The component's events then
 * fill the artist and album labels, write each track's title, artist and album into the main
 * grid's rows, and step the bar through kStages steps. When the last row's track arrives, the
 * selected tree node is renamed "artist - album" and the dialog unloads. Abort, reject, closing,
 * the last track and a failed lookup all end in Unload, and g_frmFreeDB makes a fresh window
 * whenever none is alive.
 */
#include "cdtools/frmFreeDB.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/disc/cFreeDB.h"
#include "components/controls/cGrid.h"
#include "components/controls/cProgressBar.h"
#include "components/controls/cTreeView.h"
#include "core/CommonLook.h"
#include "core/Edition.h"
#include "core/MainWindowServices.h"
#include "core/WindowHelpers.h"
#include "lists/ItemRow.h"
#include "lists/ListTree.h"
#include "platform/MessageBox.h"
#include "platform/ProductName.h"
#include "platform/UserSettings.h"
#include "settings/Options.h"

namespace {

// One window at a time. The QPointer goes null by itself once the deleteLater from Unload has run,
// so g_frmFreeDB can tell that the window is gone.
QPointer<FrmFreeDB>& windowRef()
{
    static QPointer<FrmFreeDB> p;
    return p;
}

// Reading the disc, asking the server, reading the entry, and the end: the
// bar is full only once the entry has come in whole.
constexpr int kStages = 4;

} // namespace

// Builds the widgets and wires each cFreeDB signal to its handler. Colours and pictures are
// applied later, in Form_Load.
FrmFreeDB::FrmFreeDB(QWidget* parent) : QDialog(parent)
{
    setObjectName("g_frmFreeDB");
    setWindowTitle(QStringLiteral("FreeDB"));
    setModal(true);

    picTitle = new QWidget(this);
    picTitle->setObjectName("picTitle");
    picTitle->setAutoFillBackground(true);
    lblTitle = new QLabel(QStringLiteral("FreeDB"), picTitle);
    lblTitle->setObjectName("lblTitle");
    QFont f = lblTitle->font();
    f.setBold(true);
    lblTitle->setFont(f);
    auto* titleRow = new QHBoxLayout(picTitle);
    titleRow->addWidget(lblTitle);

    lblCurrentTrack = new QLabel(QStringLiteral("Ready."), this);
    lblCurrentTrack->setObjectName("lblCurrentTrack");
    lblCurrentTrack->setAccessibleName(QStringLiteral("Status"));
    // Empty until the lookup names them: the design caption is no album.
    lblArtist = new QLabel(QString(), this);
    lblArtist->setObjectName("lblArtist");
    lblArtist->setAccessibleName(QStringLiteral("Artist"));
    lblAlbumName = new QLabel(QString(), this);
    lblAlbumName->setObjectName("lblAlbumName");
    lblAlbumName->setAccessibleName(QStringLiteral("Album Name"));
    prgCurrnet = new XP_ProgressBar(this);
    prgCurrnet->setObjectName("prgCurrnet");
    prgCurrnet->setAccessibleName(QStringLiteral("Progress"));
    cmdAbort = new QPushButton(QStringLiteral("Abort"), this);
    cmdAbort->setObjectName("cmdAbort");
    cmdAbort->setAccessibleName(cmdAbort->text());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(picTitle);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 6, 12, 0);
    body->addWidget(lblArtist);
    body->addWidget(lblAlbumName);
    body->addWidget(lblCurrentTrack);
    body->addWidget(prgCurrnet);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdAbort);
    body->addLayout(buttons);
    layout->addLayout(body);
    resize(360, 170);

    cFreeDB1 = new cFreeDB(this);
    cFreeDB1->setObjectName("cFreeDB1");
    connect(cFreeDB1, &cFreeDB::LookupState, this, [this](const QString& s) { cFreeDB1_LookupState(s); });
    connect(cFreeDB1, &cFreeDB::ArtistFound, this, [this](const QString& s) { cFreeDB1_ArtistFound(s); });
    connect(cFreeDB1, &cFreeDB::AlbumFound, this, [this](const QString& s) { cFreeDB1_AlbumFound(s); });
    connect(cFreeDB1, &cFreeDB::TrackFound, this,
            [this](const QString& a, int n, const QString& t) { cFreeDB1_TrackFound(a, n, t); });
    connect(cFreeDB1, &cFreeDB::LookupEnded, this, [this] { cFreeDB1_LookupEnded(); });
    connect(cFreeDB1, &cFreeDB::LookupError, this,
            [this](int code, const QString& text) { cFreeDB1_LookupError(code, text); });
    connect(cmdAbort, &QPushButton::clicked, this, [this] { cmdAbort_Click(); });
}

FrmFreeDB::~FrmFreeDB() = default;

// Applies the shared look. The app colour goes to the title strip and the bar, the view back
// colour is used only when its setting parses as a number, and the view pictures are used only
// when set.
void FrmFreeDB::Form_Load()
{
    SetFormIcon(this, QStringLiteral("cd_music"), true);
    SetBackColor(picTitle, g_lAppColor);
    SetForeColor(lblTitle, g_lTextColor);
    bool ok = false;
    // g_sViewBackColor is text; a value that does not parse leaves the dialog's default
    // background.
    const qint64 back = g_sViewBackColor.toLongLong(&ok);
    if (ok)
        SetBackColor(this, quint32(back));
    prgCurrnet->setBarColor(g_lAppColor);
    if (!g_sViewFormPicture.isEmpty())
        SetViewPicture(this, g_sViewFormPicture);
    if (!g_sViewTitlePicture.isEmpty())
        SetViewPicture(picTitle, g_sViewTitlePicture);
}

// Starts a lookup and returns at once; the answers come through the cFreeDB events. It returns
// false, after telling the user and unloading, only when there is no connection. True means the
// query was sent, not that it found the disc.
bool FrmFreeDB::GetFreeDB()
{
    // Nothing of an earlier disc may reach this one's rows.
    lblArtist->clear();
    lblAlbumName->clear();
    // LookupState events move the bar up to kStages - 1. Only the last track or the end of the
    // lookup fills it.
    prgCurrnet->setProgressMax(kStages);
    prgCurrnet->setProgressValue(0);

    const cFreeDB::Server server =
        cFreeDB::ConfiguredServer(GetSetting(g_sAppName, ServerSettingSection(), QStringLiteral("Server")));
    cFreeDB1->setTimeout(20);
    cFreeDB1->setServerName(server.host);
    cFreeDB1->setServerPort(server.port);

    lblCurrentTrack->setText(QStringLiteral("Checking connection..."));
    if (!cFreeDB1->IsConnected()) {
        lblCurrentTrack->setText(QStringLiteral("No internet connection!"));
        MsgBox(QStringLiteral("There is no internet connection.\r\n\r\nGetting the information about the Audio CD "
                              "(using the 'FreeDB') has failed."),
               vbInformation, QString(), this);
        // Unload has scheduled deletion, so a caller must not use this window after a false
        // return.
        Unload();
        return false;
    }
    lblCurrentTrack->setText("Connecting to " + server.host + "...");

    MainWindowServices* main = mainWindow();
    // With no main window or no tree view, an empty key goes to GetCDNameNode.
    const QString key = main && main->cTreeView1 ? main->cTreeView1->SelectedNode().NodeKey() : QString();
    cFreeDB1->SelectDrive(GetCDNameNode(key));
    cFreeDB1->setHelloUser(QStringLiteral("kelvane"));
    cFreeDB1->setHelloHost(QStringLiteral("localhost"));
    cFreeDB1->setHelloClient(QString::fromLatin1(platform::kProductName));
    cFreeDB1->setHelloVersion(g_sAppVersion.isEmpty() ? QStringLiteral("1.0") : g_sAppVersion);
    cFreeDB1->Query();
    return true;
}

void FrmFreeDB::cFreeDB1_LookupState(const QString& text)
{
    lblCurrentTrack->setText("FreeDB State:" + text);
    // Each state message moves the bar one step, capped below full: with four stages, a fifth
    // state still leaves the bar at 3 of 4.
    prgCurrnet->setProgressValue(qMin<long>(kStages - 1, prgCurrnet->ProgressValue() + 1));
}

void FrmFreeDB::cFreeDB1_ArtistFound(const QString& artist)
{
    lblArtist->setText(artist);
}

void FrmFreeDB::cFreeDB1_AlbumFound(const QString& album)
{
    lblAlbumName->setText(album);
}

// Writes one track into the grid row of the same number, with rows counted from 1. Only the row
// whose number equals the row count ends the lookup here. An entry that omits that track leaves
// the dialog to LookupEnded or Abort.
void FrmFreeDB::cFreeDB1_TrackFound(const QString& artist, int track, const QString& title)
{
    MainWindowServices* main = mainWindow();
    cGrid* grid = main ? main->cGrid1 : nullptr;
    if (!grid || grid->RowCount() < 1)
        return;
    // A number the disc's rows do not have names nothing.
    if (track < 1 || track > grid->RowCount())
        return;
    // A track the entry leaves untitled keeps its name, and still gets the
    // disc's artist and album.
    if (!title.isEmpty())
        grid->SetCell(track, grid->ColumnIndex(COL_ITEM_NAME), title + ".cda");
    grid->SetCell(track, grid->ColumnIndex(COL_TAG_ARTIST), artist);
    // The album comes from the label that AlbumFound set, so it is empty for tracks that arrive
    // before that event. The artist is the one the event carries.
    grid->SetCell(track, grid->ColumnIndex(COL_TAG_ALBUM), lblAlbumName->text());
    if (track != grid->RowCount())
        return;

    // For example, artist "A" and album "B" give the node text "A - B".
    QString name = lblArtist->text() + " - " + lblAlbumName->text();
    cTreeNode node = main->cTreeView1 ? main->cTreeView1->SelectedNode() : cTreeNode();
    if (node) {
        node.setNodeText(name);
        bool cancel = false;
        // Passes the new text through the tree's after-edit handler, as a user rename would. The
        // cancel flag it may set is not read afterwards.
        cTreeView1_AfterLabelEdit(node, name, cancel);
        if (main->lblListName)
            main->lblListName->setText(node.NodeText());
    }
    prgCurrnet->setProgressValue(kStages);
    Unload();
}

void FrmFreeDB::cFreeDB1_LookupEnded()
{
    // Hides rather than unloads, so the window stays alive and g_frmFreeDBLoaded still reports it
    // until something calls Unload.
    prgCurrnet->setProgressValue(kStages);
    hide();
}

void FrmFreeDB::cFreeDB1_LookupError(int code, const QString& text)
{
    const QString line = text + "(" + QString::number(code) + ")";
    lblCurrentTrack->setText(line);
    MsgBox(line, vbExclamation, QString(), this);
    // Only ErrLookupFailed closes the window; after any other error the window stays open.
    if (code == cFreeDB::ErrLookupFailed)
        Unload();
}

void FrmFreeDB::cmdAbort_Click()
{
    Unload();
}

void FrmFreeDB::Unload()
{
    // Several paths can reach Unload in turn, such as hide followed by a close, so repeat calls
    // return at once and the component is cancelled and released only once.
    if (m_bUnloaded)
        return;
    m_bUnloaded = true;
    cFreeDB1->CancelQuery();
    cFreeDB1->ReleaseComponent();
    hide(); // ends a modal showing
    // Deletion is deferred, so the handler that called Unload, often a cFreeDB signal, can return
    // first.
    deleteLater();
}

void FrmFreeDB::reject()
{
    // Escape in a QDialog calls reject, so it too ends in Unload rather than a bare hide.
    Unload();
}

void FrmFreeDB::closeEvent(QCloseEvent* event)
{
    Unload();
    event->accept();
}

FrmFreeDB* g_frmFreeDB()
{
    // A window that has unloaded but not yet been deleted counts as gone, so a new one is made and
    // loaded. The old one still ends through its deleteLater.
    if (!windowRef() || windowRef()->Unloaded()) {
        windowRef() = new FrmFreeDB(nullptr);
        windowRef()->Form_Load();
    }
    return windowRef();
}

bool g_frmFreeDBLoaded()
{
    return windowRef() && !windowRef()->Unloaded();
}
