/*
 * The main window: it builds its controls at fixed twips positions on one central canvas, wires
 * their events to its handlers, and then Form_Load dresses them in numbered steps (registry,
 * colours, tray, grids, status bar, menus, toolbars, tree, size). Sizes are kept in twips at 15
 * per pixel, and a size set before the window has a frame is applied again once the frame is
 * known, so that the outer size is the one asked for. The tray code hides the window only where a
 * tray exists and keeps the tray menu's open caption in step. frmMain() creates and loads the one
 * window on demand, and a deleted window is created again on the next call.
 */
#include "mainwindow/frmMain.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "audiotools/AudioTools.h"
#include "components/audio/cAudioGraph.h"
#include "components/disc/cAudioCDRipper.h"
#include "components/audio/cAudioConverter.h"
#include "components/controls/cContextMenu.h"
#include "lists/CdDrives.h"
#include "lists/ItemRow.h"
#include "components/controls/cGrid.h"
#include "components/controls/cImageList.h"
#include "components/controls/cProgressBar.h"
#include "components/controls/cReBar.h"
#include "components/controls/cSlider.h"
#include "components/controls/cStatusBar.h"
#include "components/controls/cSysTray.h"
#include "platform/MessageBox.h"
#include "components/controls/cToolbar.h"
#include "components/controls/cToolbarHost.h"
#include "components/controls/cTreeView.h"
#include "core/CommonLook.h"
#include "core/Edition.h"
#include "core/Startup.h"
#include "core/TextFiles.h"
#include "core/TwipsGeometry.h"
#include "core/WindowHelpers.h"
#include "mainwindow/ControlDrops.h"
#include "mainwindow/MainIcons.h"
#include "platform/ProgramDir.h"
#include "settings/Options.h"

namespace {
// The one slot for the main window. A QPointer turns null when the window is deleted, whether by
// WA_DeleteOnClose or by UnloadMain, so frmMainLoaded then reports false and frmMain builds a new
// one.
QPointer<FrmMain>& ref()
{
    static QPointer<FrmMain> p;
    return p;
}

// Sets the object name and hands back the same pointer, so that creating and naming a control fit
// in one expression.
template <typename T>
T* named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The label fills its parent through a horizontal layout that the parent owns: the left margin is
// given, the right margin is 2 px, and there is none at top or bottom.
QLabel* fillLabel(QWidget* parent, const char* name, const QString& text, int leftMargin)
{
    auto* label = named(new QLabel(text, parent), name);
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(leftMargin, 0, 2, 0);
    layout->addWidget(label);
    return label;
}

// A text as the classic conversion to a Long reads it: surrounding blanks
// ignored, a fraction rounded half to even; anything else fails (false).
bool toLong(const QVariant& v, long& out)
{
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    // Rejects text that is not a number, infinities, NaN and anything outside the 32-bit Long
    // range before rounding. For example, "2147483648" fails, while " 12.5 " passes.
    if (!ok || !std::isfinite(d) || d > 2147483647.0 || d < -2147483648.0)
        return false;
    // nearbyint follows the current rounding mode, round-half-to-even by default: 12.5 gives 12
    // and 13.5 gives 14.
    out = long(std::nearbyint(d));
    return true;
}
} // namespace

// Form_Load is not run here; frmMain() runs it right after construction.
FrmMain::FrmMain(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName("frmMain");
    // The program runs as long as the main window is loaded, also while it sits in the tray.
    setAttribute(Qt::WA_DeleteOnClose);
    // CreateControls runs first because the calls after it work on the widgets it makes.
    CreateControls();
    CreatePlayerPanel();
    SetCommandRows();
    ConnectLists();
    ConnectItemEditing();
}

FrmMain::~FrmMain()
{
    // Form_Terminate runs on every deletion, whether from a close or from UnloadMain.
    Form_Terminate();
    // The global main window is cleared only while it still points at this window, so a newer
    // window stays registered.
    if (mainWindow() == this)
        setMainWindow(nullptr);
}

// The controls as the window's design has them, before Form_Load dresses them.
void FrmMain::CreateControls()
{
    auto* canvas = new QWidget(this);
    canvas->setObjectName("frmMainClient");
    // Every control below is a child of this canvas and is placed at absolute twips coordinates,
    // not by a layout.
    setCentralWidget(canvas);

    imgMenu = named(new cImageList(this), "imgMenu");
    imgPlayer = named(new cImageList(this), "imgPlayer");
    imgGrid = named(new cImageList(this), "imgGrid");
    imgGeneral0 = named(new cImageList(this), "imgGeneral");
    // Only the tool images get a 26×26 size here; the other lists keep whatever size they come
    // with.
    imgGeneral0->setImageSize(QSize(26, 26));
    mainicons::FillMenuImages(imgMenu);
    stockimages::FillTreeImages(imgMenu);
    mainicons::FillPlayerImages(imgPlayer);
    mainicons::FillToolImages(imgGeneral0);
    stockimages::FillGridImages(imgGrid);

    picTitle = named(new QFrame(canvas), "picTitle");
    picTitle->setAutoFillBackground(true);
    lblTitle = fillLabel(picTitle, "lblTitle", QString(), 8);
    QFont titleFont = lblTitle->font();
    titleFont.setBold(true);
    // The title is bold and 15% larger than the label's default font.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    lblTitle->setFont(titleFont);
    twips::setGeometry(picTitle, 100, 120, 12790, 375);

    cToolbarHost1 = named(new cToolbarHost(canvas), "cToolbarHost1");
    twips::setGeometry(cToolbarHost1, 120, 535, 12790, 740);
    tlbrTop = named(new cToolbar(canvas), "tlbrTop");

    picTitleProject = named(new QFrame(canvas), "picTitleProject");
    lblProjects = fillLabel(picTitleProject, "lblProjects", QStringLiteral("Items Lists"), 4);
    twips::setGeometry(picTitleProject, 120, 1275, 2535, 255);

    picTitleList = named(new QFrame(canvas), "picTitleList");
    lblListName = fillLabel(picTitleList, "lblListName", QString(), 4);
    QFont bold = lblListName->font();
    bold.setBold(true);
    lblListName->setFont(bold);
    lblListName->setCursor(Qt::PointingHandCursor);
    twips::setGeometry(picTitleList, 2715, 1275, 10155, 255);

    picResizer = named(new ResizerBar(canvas), "picResizer");
    twips::setGeometry(picResizer, 2675, 1200, 100, 20000);

    cTreeView1 = named(new cTreeView(canvas), "cTreeView1");
    twips::setGeometry(cTreeView1, 120, 1550, 2535, 3600);

    cGrid1 = named(new cGrid(canvas), "cGrid1");
    twips::setGeometry(cGrid1, 2715, 1550, 6660, 3600);

    cGridInfo = named(new cGrid(canvas), "cGridInfo");
    twips::setGeometry(cGridInfo, 9375, 1550, 3495, 2400);

    picPlayer = named(new QFrame(canvas), "picPlayer");
    twips::setGeometry(picPlayer, 9375, 3950, 3495, 1215);
    cToolbarHostPlayer = named(new cToolbarHost(picPlayer), "cToolbarHostPlayer");
    twips::setGeometry(cToolbarHostPlayer, 100, 60, 1500, 500);
    tlbrPlayButtons = named(new cToolbar(picPlayer), "tlbrPlayButtons");
    cSlider1 = named(new cSlider(picPlayer), "cSlider1");
    twips::setGeometry(cSlider1, 100, 700, 3295, 375);

    froTreeControl = named(new QFrame(canvas), "froTreeControl");
    twips::setGeometry(froTreeControl, 120, 5110, 2535, 500);
    tlbrProjectsHost = named(new cToolbarHost(froTreeControl), "tlbrProjectsHost");
    {
        // The projects toolbar host fills its frame, with 3 px above and below.
        auto* l = new QHBoxLayout(froTreeControl);
        l->setContentsMargins(0, 3, 0, 3);
        l->addWidget(tlbrProjectsHost);
    }
    tlbrProjects = named(new cToolbar(froTreeControl), "tlbrProjects");

    picList = named(new QFrame(canvas), "picList");
    twips::setGeometry(picList, 2715, 5150, 10155, 400);
    rbrList = named(new cReBar(picList), "rbrList");
    tlbrList = named(new cToolbar(picList), "tlbrList");

    froControl = named(new QFrame(canvas), "froControl");
    twips::setGeometry(froControl, 2715, 5550, 10155, 1155);
    cToolbarHostRecorder = named(new cToolbarHost(froControl), "cToolbarHostRecorder");
    twips::setGeometry(cToolbarHostRecorder, 0, 100, 1575, 760);
    tlbrRecorder = named(new cToolbar(froControl), "tlbrRecorder");

    picEmptyMsg = named(new QFrame(canvas), "picEmptyMsg");
    {
        // The cast holds because picEmptyMsg was created as a QFrame just above.
        auto* frame = static_cast<QFrame*>(picEmptyMsg);
        frame->setFrameShape(QFrame::NoFrame);
        auto* l = new QVBoxLayout(picEmptyMsg);
        l->setContentsMargins(2, 2, 2, 2);
        l->setSpacing(2);
        lblEmptylist = named(new QLabel(QStringLiteral("Empty list."), picEmptyMsg), "lblEmptylist");
        lblEmptylist->setAlignment(Qt::AlignCenter);
        lblEmptylist->setFont(bold);
        lblAddorDrag = named(new QLabel(QStringLiteral("Add or Drag and Drop audio files to here."), picEmptyMsg),
                             "lblAddorDrag");
        lblAddorDrag->setAlignment(Qt::AlignCenter);
        lblAddorDrag->setWordWrap(true);
        l->addWidget(lblEmptylist);
        l->addWidget(lblAddorDrag);
        // Clicks and drops go through to the grid underneath.
        picEmptyMsg->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    twips::setGeometry(picEmptyMsg, 4250, 2400, 3615, 735);
    // The empty-list message starts hidden.
    picEmptyMsg->hide();

    picToolBarJPGPicHolder = named(new QLabel(canvas), "picToolBarJPGPicHolder");
    picToolBarJPGPicHolder->hide();

    cStatusBar1 = named(new cStatusBar(this), "cStatusBar1");
    setStatusBar(cStatusBar1);
    // The progress bar sits at the status bar's right as a permanent widget, capped at 160×16 px,
    // and stays hidden until shown.
    prgStatus = named(new XP_ProgressBar(cStatusBar1), "prgStatus");
    prgStatus->setMaximumWidth(160);
    prgStatus->setMaximumHeight(16);
    cStatusBar1->addPermanentWidget(prgStatus);
    prgStatus->hide();

    cSysTray1 = named(new cSysTray(this), "cSysTray1");
    cAudioConverter1 = named(new cAudioConverter(this), "cAudioConverter1");
    cAudioCDRipper1 = named(new cAudioCDRipper(this), "cAudioCDRipper1");

    tmrCDs = named(new QTimer(this), "tmrCDs");
    tmrCDs->setInterval(kDiscPollingMs);
    // The lambdas capture nothing, so tmrCDs_Timer and cAudioCDRipper1_JobError are called without
    // an object; passing this as the context still ends both connections when the window is
    // deleted.
    connect(tmrCDs, &QTimer::timeout, this, [] { tmrCDs_Timer(); });
    connect(cAudioCDRipper1, &cAudioCDRipper::JobError, this,
            [](int code, const QString& text) { cAudioCDRipper1_JobError(code, text); });
    tmrRemove = named(new QTimer(this), "tmrRemove");
    // tmrRemove gets its 50 ms interval here but is neither connected nor started.
    tmrRemove->setInterval(50);

    // The grid and its message sit over the splitter bar.
    picResizer->lower();
    picEmptyMsg->raise();

    // Splitter drops: the tree side and the grid side, and the controls that forward to them.
    connect(cTreeView1, &cTreeView::DragDrop, this, &FrmMain::cTreeView1_DragDrop);
    connect(cGrid1, &cGrid::DragDrop, this, &FrmMain::cGrid1_DragDrop);
    // Both forwarders pass the sender and the drop point on unchanged; the lists below decide
    // which controls count as the tree side and which as the grid side.
    auto toTree = [this](QObject* s, double x, double y) { cTreeView1_DragDrop(s, x, y); };
    auto toGrid = [this](QObject* s, double x, double y) { cGrid1_DragDrop(s, x, y); };
    for (QWidget* w : {picTitleProject, static_cast<QWidget*>(lblProjects), static_cast<QWidget*>(tlbrProjectsHost)})
        acceptControlDrops(w, toTree);
    for (QWidget* w : {picTitleList, static_cast<QWidget*>(lblListName), picList, static_cast<QWidget*>(froControl),
                       static_cast<QWidget*>(cToolbarHostRecorder), static_cast<QWidget*>(cSlider1)})
        acceptControlDrops(w, toGrid);
    // These are controls of their own: a drop on them does nothing.
    for (QWidget* w : {static_cast<QWidget*>(tlbrProjects), static_cast<QWidget*>(tlbrList),
                       static_cast<QWidget*>(tlbrRecorder), static_cast<QWidget*>(rbrList)})
        refuseControlDrops(w);

    // Toolbar, status-bar panel and tray events go straight to the window's handlers.
    connect(tlbrTop, &cToolbar::ButtonClick, this, &FrmMain::tlbrTop_ButtonClick);
    connect(tlbrTop, &cToolbar::ButtonDropDown, this, &FrmMain::tlbrTop_ButtonDropDown);
    connect(tlbrList, &cToolbar::ButtonClick, this, &FrmMain::tlbrList_ButtonClick);
    connect(tlbrProjects, &cToolbar::ButtonClick, this, &FrmMain::tlbrProjects_ButtonClick);
    connect(tlbrRecorder, &cToolbar::ButtonClick, this, &FrmMain::tlbrRecorder_ButtonClick);
    connect(cStatusBar1, &cStatusBar::PanelClick, this, &FrmMain::cStatusBar1_PanelClick);
    connect(cSysTray1, &cSysTray::TrayMouse, this, &FrmMain::cSysTray1_TrayMouse);
}

void FrmMain::Form_Load()
{
    // The layers below reach the window from here on, also while it is being built.
    setMainWindow(this);
    // The tool windows it opens carry their jobs.
    InstallAudioTools();

    // 1. The registry object.
    m_cRegistry.setHkey(HKEY_LOCAL_MACHINE);
    // Registry reads go under HKEY_LOCAL_MACHINE and the machine key root; step 19 adds the
    // "General" subkey before the size is read.
    m_cRegistry.setKeyRoot(MachineKeyRoot());

    // 2.-4. Colours of the title strip, the graphs and the status progress bar.
    SetBackColor(picTitle, g_lAppColor);
    SetForeColor(lblTitle, g_lTextColor);
    cAudioGraphAmp->setGraphBackColor(long(g_lAppColor));
    cAudioGraphAmp->setGraphTextColor(long(g_lTextColor));
    cAudioGraphFreq->setGraphBackColor(long(g_lAppColor));
    cAudioGraphFreq->setGraphLineColor(long(g_lTextColor));
    prgStatus->setBarColor(g_lAppColor);

    // 5. The tray icon.
    cSysTray1->setFallbackIcon(ProgramIcon(QStringLiteral("AAA")));
    cSysTray1->AddTrayIcon();
    cSysTray1->setTrayTipText(g_sAppName + " " + g_sAppVersion);
    cSysTray1->setIconFile(AppPath() + "/SysIcon/systrayicon.ico");

    // 6. The window icon.
    SetFormIcon(this, QStringLiteral("AAA"), true);

    // 7. The grids.
    SetGrid(cGrid1, imgGrid);
    SetGridInfo(cGridInfo);

    // 8. The status bar.
    cStatusBar1->setImageList(imgMenu);
    // Panels are found later by their key, the last argument, as setPanelText does with "Main"
    // below.
    cStatusBar1->AddPanel(0, QString(), QString(), 47, 120, false, false, 0, QStringLiteral("Main"));
    cStatusBar1->AddPanel(0, QString(), QString(), -1, 180, false, false, 0, QStringLiteral("Items List Properties"));
    cStatusBar1->AddPanel(0, GetNotesToStatus(), QStringLiteral("Notes"), 8, 250, false, false, 0,
                          QStringLiteral("Notes"));
    cStatusBar1->AddPanel(0, QStringLiteral("Master Volume"), QString(), 79, 64, false, false, 0,
                          QStringLiteral("Master Volume"));
    cStatusBar1->setPanelText(QStringLiteral("Main"), QStringLiteral("Ready."));

    // 9. Menus.
    SetMenus();

    // 10. The edition's view.
    SetAppView();

    // 11. The tools toolbar.
    SetToolsToolbar();
    // The recorder toolbar is attached to its host only after SetToolsToolbar has filled it, and
    // the host's height is then set to 760 twips.
    cToolbarHostRecorder->AttachToolbar(tlbrRecorder);
    twips::setHeight(cToolbarHostRecorder, 760);

    // 12.-15. The top, projects, list and player toolbars.
    BuildTopToolbar();
    BuildProjectsToolbar();
    BuildListToolbar();
    BuildPlayerToolbar();

    // 16. Caption.
    setWindowTitle(g_sAppName + " " + g_sAppVersion);
    lblTitle->setText(g_sAppName + " " + g_sAppVersion);

    // 17.-18. The tree and the first list.
    setTree();
    FirstSelection();

    // 19. The window size.
    m_cRegistry.setSubkey(QStringLiteral("General"));
    // Reads from the "General" subkey chosen on the line before, so that order must stay.
    LoadWindowSize();

    // Set only now, so the resize and state-change events raised while loading skip Form_Resize on
    // a half-built window.
    m_bLoaded = true;
    // Those skipped events leave no layout behind, so one explicit pass runs here.
    Form_Resize();
}

void FrmMain::LoadWindowSize()
{
    long lWidth = 0;
    long lHeight = 0;
    // A missing value defaults to 13140 and 7440, and a value that toLong rejects becomes 0.
    if (!toLong(m_cRegistry.GetRegistryValue(QStringLiteral("lWidth"), 13140), lWidth))
        lWidth = 0;
    if (!toLong(m_cRegistry.GetRegistryValue(QStringLiteral("lHeight"), 7440), lHeight))
        lHeight = 0;
    // Values below the minimums fall back: an unreadable width gives 0, which is under 3000 and so
    // gives 13740; a stored height of 800 gives 7440.
    setWidth(lWidth < 3000 ? 13740 : int(lWidth));
    setHeight(lHeight < 1000 ? 7440 : int(lHeight));
}

// --- the window's size in twips ---

namespace {
// 15 twips per pixel, rounded to the nearest pixel: 13740 twips gives 916 px.
int pxOf(int twips) { return int(std::lround(twips / 15.0)); }
} // namespace

// The outer size in pixels, and the twips it was last set to while it still matches.
int FrmMain::Width() const
{
    const int outer = frameGeometry().width();
    // The twips last set are returned while their pixel rounding still equals the outer width, so
    // a set followed by a read agrees: setWidth(13745) makes 916 px and Width() returns 13745, not
    // 13740. Any other outer width is reported as pixels × 15.
    return (m_twWidth >= 0 && pxOf(m_twWidth) == outer) ? m_twWidth : outer * 15;
}

int FrmMain::Height() const
{
    const int outer = frameGeometry().height();
    return (m_twHeight >= 0 && pxOf(m_twHeight) == outer) ? m_twHeight : outer * 15;
}

int FrmMain::NormalWidth() const
{
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return Width();
    // When maximised or full screen, the normal (client) width plus the frame as measured now is
    // reported, in twips.
    const int extra = frameGeometry().width() - geometry().width();
    return (normalGeometry().width() + extra) * 15;
}

int FrmMain::NormalHeight() const
{
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return Height();
    const int extra = frameGeometry().height() - geometry().height();
    return (normalGeometry().height() + extra) * 15;
}

void FrmMain::setWidth(int tw)
{
    const int extra = frameGeometry().width() - geometry().width();
    // With no frame yet (not visible, or a frame width of 0), the size lands on the client area;
    // it is remembered so applyPendingOuterSize can correct it once the frame exists.
    if (!isVisible() || extra == 0)
        m_pendingOuterWidth = tw;
    m_twWidth = tw;
    // The client is resized so that client plus frame makes the asked outer width, never below 1
    // px.
    resize(qMax(1, pxOf(tw) - extra), height());
}

void FrmMain::setHeight(int tw)
{
    const int extra = frameGeometry().height() - geometry().height();
    if (!isVisible() || extra == 0)
        m_pendingOuterHeight = tw;
    m_twHeight = tw;
    resize(width(), qMax(1, pxOf(tw) - extra));
}

// A size set before the window had a frame was taken as the client size; once
// the frame is known, the outer size is made what was asked for.
void FrmMain::applyPendingOuterSize()
{
    if (m_pendingOuterWidth < 0 && m_pendingOuterHeight < 0)
        return;
    const int extraW = frameGeometry().width() - geometry().width();
    const int extraH = frameGeometry().height() - geometry().height();
    // The frame is still unknown, so the pending size is kept for a later Move or Show.
    if (extraW == 0 && extraH == 0)
        return;
    const int w = m_pendingOuterWidth >= 0 ? qMax(1, pxOf(m_pendingOuterWidth) - extraW) : width();
    const int h = m_pendingOuterHeight >= 0 ? qMax(1, pxOf(m_pendingOuterHeight) - extraH) : height();
    // Cleared before the resize so the correction is applied only once.
    m_pendingOuterWidth = m_pendingOuterHeight = -1;
    // A maximised, full-screen or minimised window is not resized, and the pending size is dropped
    // anyway.
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        resize(w, h);
}

bool FrmMain::event(QEvent* e)
{
    // The base class handles the event first; Move and Show are the points where the frame may
    // have just become known.
    const bool r = QMainWindow::event(e);
    if (e->type() == QEvent::Move || e->type() == QEvent::Show)
        applyPendingOuterSize();
    return r;
}

void FrmMain::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    // A resize by the user after the frame is known settles the size.
    if (isVisible() && frameGeometry().size() != geometry().size() && e->spontaneous())
        m_pendingOuterWidth = m_pendingOuterHeight = -1;
    // Layout runs only once Form_Load has finished.
    if (m_bLoaded)
        Form_Resize();
}

void FrmMain::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    // Restoring a minimised window lays it out again.
    if (e->type() == QEvent::WindowStateChange && m_bLoaded)
        Form_Resize();
}

// --- notes summary ---

QString FrmMain::GetNotesToStatus()
{
    const QString empty = QStringLiteral("Notes [ Empty ]");
    const QString path = AppPath() + "/Notes";
    if (!QFile::exists(path))
        return empty;
    QString text = ReadTextFile(path);
    // A Notes file that is empty or holds only one CRLF counts as empty.
    if (text.isEmpty() || text == QLatin1String("\r\n"))
        return empty;
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    // Line breaks become spaces. A text under 37 characters is shown whole; at 40 characters the
    // first 35 are shown, followed by "...".
    if (text.size() < 37)
        return "Notes [ " + text + " ]";
    return "Notes [ " + text.left(35) + "..." + " ]";
}

// --- tray ---

void FrmMain::setOpenCaption(const QString& caption)
{
    // The tray menu item is found by its key "RC Open" and gets the new caption.
    m_cMenu->setItemCaption(m_cMenu->MenuIndexForKey(QStringLiteral("RC Open")), caption);
}

// Without a tray a hidden window could never be brought back: it is
// minimized to the task bar instead, and the user is told so once.
bool FrmMain::HideToTray()
{
    // The window is hidden only when a tray icon can bring it back.
    if (cSysTray1 && cSysTray1->TrayAvailable()) {
        hide();
        return true;
    }
    showMinimized();
    if (!m_bToldNoTray) {
        m_bToldNoTray = true;
        MsgBox(QStringLiteral("This desktop has no system tray, so the window is minimized to the task bar instead."),
               vbInformation | vbOKOnly, QString(), this);
    }
    return false;
}

void FrmMain::GoSysTray()
{
    // The window is minimised first, then hidden if a tray exists. The menu reads "Show" while it
    // is in the tray and "Hide" while it stays on the task bar.
    setWindowState(windowState() | Qt::WindowMinimized);
    m_bInTray = HideToTray();
    setOpenCaption(m_bInTray ? QStringLiteral("Show") : QStringLiteral("Hide"));
}

void FrmMain::ToggleFromTray()
{
    const bool minimized = windowState() & Qt::WindowMinimized;
    // The window is restored only when it is minimised into the tray; a visible window, or one
    // minimised to the task bar, goes to the tray (or task bar) again.
    if (minimized && m_bInTray) {
        show();
        // Both the minimised and maximised flags are cleared, so a window that was maximised comes
        // back at its normal size.
        setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        setOpenCaption(QStringLiteral("Hide"));
        m_bInTray = false;
    } else {
        setWindowState(windowState() | Qt::WindowMinimized);
        m_bInTray = HideToTray();
        setOpenCaption(m_bInTray ? QStringLiteral("Show") : QStringLiteral("Hide"));
    }
}

void FrmMain::SetOnTop(bool bVal)
{
    SetFormOnTop(this, bVal);
    tlbrTop->setButtonChecked(QStringLiteral("On Top"), bVal);
    // The menu item is checked only when the menu exists, since SetMenus builds it during
    // Form_Load.
    if (m_cMenu)
        m_cMenu->setItemChecked(m_cMenu->MenuIndexForKey(QStringLiteral("On Top")), bVal);
}

// --- accessor ---

FrmMain* frmMain()
{
    if (!ref()) {
        ref() = new FrmMain;
        // ref() is set before Form_Load, so any call to frmMain() made while loading gets this
        // same window instead of creating a second one.
        ref()->Form_Load();
    }
    return ref();
}

bool frmMainLoaded() { return !ref().isNull(); }

void UnloadMain()
{
    // Deleting the window runs its destructor and Form_Terminate, and the QPointer becomes null.
    // With no window loaded, this deletes a null pointer and does nothing.
    delete ref().data();
}
