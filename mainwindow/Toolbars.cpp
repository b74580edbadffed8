// The edition's view, the five toolbars and what their buttons do.
#include <QAbstractButton>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPixmap>

#include "components/controls/cContextMenu.h"
#include "components/controls/cGrid.h"
#include "components/controls/cImageList.h"
#include "components/controls/cReBar.h"
#include "components/controls/cSlider.h"
#include "components/controls/cStatusBar.h"
#include "components/controls/cToolbar.h"
#include "components/controls/cToolbarHost.h"
#include "core/Edition.h"
#include "core/TwipsGeometry.h"
#include "mainwindow/frmMain.h"
#include "platform/Colors.h"
#include "platform/ProgramDir.h"

namespace {

// Only a flag of exactly 1 counts as on; 0, -1 or 2 all leave the matching button or separator
// out.
bool on(int flag) { return flag == 1; }

// Sets the Window role to the colour through colorFromBgr; setAutoFillBackground makes the widget
// paint that role behind itself.
void setBack(QWidget* w, quint32 colour)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, platform::colorFromBgr(colour));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// A colour text as a number; false when it is none.
bool colourOf(const QString& text, quint32& colour)
{
    bool ok = false;
    // The trimmed text is read as a base-10 integer, so " 16777215 " gives 16777215. Texts such as
    // "-1", "abc" or a value above 0xFFFFFFFF return false and leave colour untouched.
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < 0 || v > 0xFFFFFFFFLL)
        return false;
    colour = quint32(v);
    return true;
}

QPixmap loadPicture(const QString& file)
{
    // Pictures come from the View folder under the program folder; a missing or unreadable file
    // gives a null pixmap.
    return QPixmap(AppPath() + "/View/" + file);
}

} // namespace

QString FrmMain::SetAppView()
{
    quint32 colour = 0;
    // The colour applies only when the text parses; an unparsable text leaves every widget's
    // colour as it was.
    if (!g_sViewBackColor.isEmpty() && colourOf(g_sViewBackColor, colour)) {
        setBack(this, colour);
        setBack(froControl, colour);
        // The custom controls take the colour as a long through their own setters rather than
        // through a palette.
        cToolbarHostRecorder->setHostBackColor(long(colour));
        cToolbarHost1->setHostBackColor(long(colour));
        tlbrProjectsHost->setHostBackColor(long(colour));
        setBack(picResizer, colour);
        setBack(froTreeControl, colour);
        cStatusBar1->setStatusBackColor(long(colour));
        cGridInfo->setBackColor(colour);
        cSlider1->setSliderBackColor(long(colour));
    }
    // The form picture becomes the tiled Window brush of the window and of picResizer; a picture
    // that fails to load leaves both as they were.
    if (!g_sViewFormPicture.isEmpty()) {
        const QPixmap form = loadPicture(g_sViewFormPicture);
        if (!form.isNull()) {
            QPalette pal = palette();
            pal.setBrush(QPalette::Window, QBrush(form));
            setPalette(pal);
            QPalette rp = picResizer->palette();
            rp.setBrush(QPalette::Window, QBrush(form));
            picResizer->setPalette(rp);
        }
        // A toolbar picture that is not named loads the bare folder: the holder then holds none.
        picToolBarJPGPicHolder->setPixmap(g_sViewToolbarPicture.isEmpty() ? QPixmap()
                                                                           : loadPicture(g_sViewToolbarPicture));
        // The info grid takes its picture from the holder, so it is set only when a form picture
        // is named. It gets a null pixmap when the toolbar picture is unnamed or fails to load.
        cGridInfo->setGridBackgroundPicture(picToolBarJPGPicHolder->pixmap());
    }
    if (!g_sViewTitlePicture.isEmpty()) {
        const QPixmap title = loadPicture(g_sViewTitlePicture);
        if (!title.isNull()) {
            QPalette pal = picTitle->palette();
            pal.setBrush(QPalette::Window, QBrush(title));
            picTitle->setPalette(pal);
        }
    }
    // This load runs even with no form picture, and it sets the holder only when the load
    // succeeds; with a form picture named, the same file is loaded twice.
    if (!g_sViewToolbarPicture.isEmpty()) {
        const QPixmap tb = loadPicture(g_sViewToolbarPicture);
        if (!tb.isNull())
            picToolBarJPGPicHolder->setPixmap(tb);
    }
    // The result is always an empty string.
    return QString();
}

// Each present row adds its button or separator and widens the recorder host by the row's widen,
// so the host grows with the edition's tools.
void FrmMain::SetToolsToolbar()
{
    tlbrRecorder->setToolbarStyle(2);
    tlbrRecorder->SetImageList(imgGeneral0);
    tlbrRecorder->CreateToolbar(26, false, true, true);

    struct Row {
        const char* key; // nullptr: a separator
        const char* caption;
        int icon;
        bool present;
        int widen;
    };
    // A separator row is present when either group beside it is. With only the joiner included,
    // the separator and the Join button add 2000 to the host's width in all.
    const Row rows[] = {
        {"Audio Converter", "Convert", 19, on(g_lAppIncConverter), 1000},
        {"ACM Converter", "Convert", 21, on(g_lAppIncACMConverter), 1000},
        {nullptr, nullptr, -1, on(g_lAppIncJoin) || on(g_lAppIncSplit), 1000},
        {"Audio Joiner", "Join", 23, on(g_lAppIncJoin), 1000},
        {"Audio Splitter", "Splitter", 22, on(g_lAppIncSplit), 1000},
        {nullptr, nullptr, -1, on(g_lAppIncMicRec) || on(g_lAppIncEditor), 100},
        {"Audio Analyser", "Analyser", 20, on(g_lAppIncEditor), 1000},
        {"Audio Recorder", "Recorder", 24, on(g_lAppIncMicRec), 1000},
        // The duplicator belongs to this group, but its flag alone brings no separator.
        {nullptr, nullptr, -1, on(g_lAppIncCDRipper) || on(g_lAppIncAudioBurner), 1000},
        {"Audio CD Ripper", "CD Ripper", 25, on(g_lAppIncCDRipper), 1000},
        {"Audio CD Maker", "CD Burner", 27, on(g_lAppIncAudioBurner), 1000},
        {"Audio CD Duplicator", "CD Duplicator", 29, on(g_lAppIncCDDuplicator), 1000},
        {nullptr, nullptr, -1, on(g_lAppIncMP3Burner) || on(g_lAppIncWMABurner), 100},
        {"MP3 CD Maker", "Burn MP3", 26, on(g_lAppIncMP3Burner), 1000},
        {"WMA CD Maker", "Burn WMA", 26, on(g_lAppIncWMABurner), 1000},
        {"Text To Speech", "TTS", 28, on(g_lAppIncTTS), 1000},
    };
    // Rows are added in table order, and absent rows add nothing and widen nothing.
    for (const Row& r : rows) {
        if (!r.present)
            continue;
        // A button's key also serves as its tooltip, and it is what tlbrRecorder_ButtonClick
        // matches. A separator gets style 1, icon -1 and an empty key, so a click on it sends
        // nothing.
        if (r.key)
            tlbrRecorder->AddButton(QString::fromLatin1(r.key), r.icon, 0, 0, QString::fromLatin1(r.caption), 0,
                                    QString::fromLatin1(r.key));
        else
            tlbrRecorder->AddButton(QString(), -1, 0, 0, QString(), 1, QString());
        // The width is read and written back in twips on each row.
        twips::setWidth(cToolbarHostRecorder, twips::Width(cToolbarHostRecorder) + r.widen);
    }
}

void FrmMain::SetToolbarBackground(cToolbarHost* host)
{
    // With no toolbar picture, the host keeps its own background and no file is written.
    const QPixmap pic = picToolBarJPGPicHolder->pixmap();
    if (pic.isNull() || pic.height() <= 0)
        return;
    // The host takes a file path, not a pixmap, so the picture is saved as tbbg.bmp in the program
    // folder; each call overwrites that same file.
    const QString path = AppPath() + "/tbbg.bmp";
    pic.save(path, "BMP");
    host->setBackgroundPicture(path);
}

void FrmMain::BuildTopToolbar()
{
    tlbrTop->setToolbarStyle(2);
    tlbrTop->setToolbarStyleEx(0);
    tlbrTop->setToolbarOption(true);
    tlbrTop->SetImageList(imgMenu);
    tlbrTop->CreateToolbar(16, false, true, true);

    // AddButton takes the tooltip first and the key last; the lambda reorders them so each call
    // reads key, caption, tip.
    auto button = [this](const QString& key, const QString& caption, const QString& tip, int icon, int style) {
        tlbrTop->AddButton(tip, icon, 0, 0, caption, style, key);
    };
    auto separator = [this] { tlbrTop->AddButton(QString(), -1, 0, 0, QString(), 1, QString()); };

    // The Add button and its separator appear only in editions with items lists.
    if (on(g_lAppIncItemsLists)) {
        button("Add", "  Add File(s)  ", "Add Files(s) to The Items List", 2, 0);
        separator();
    }
    // The style-8 buttons (Items List, Tools, Options, Mode and Help) are exactly the keys that
    // popupTargetOf maps to a popup.
    button("Items List", "Items List", "Items List", 39, 8);
    separator();

    // The one main-tool button, chosen by the edition's mode key alone.
    struct Mode {
        const char* modeKey;
        const char* key;
        const char* caption;
        int icon;
    };
    static const Mode modes[] = {
        {"lAppIncConverter", "Audio Converter", "Convert", 7},
        {"lAppIncJoin", "Audio Joiner", "Join", 64},
        {"lAppIncSplit", "Audio Splitter", "Splitter", 63},
        {"lAppIncEditor", "Audio Analyser", "Editor", 62},
        {"lAppIncMicRec", "Audio Recorder", "Recorder", 70},
        {"lAppIncAudioBurner", "Audio CD Maker", "Burn", 73},
        {"lAppIncCDRipper", "Audio CD Ripper", "CD Ripper", 25},
        {"lAppIncACMConverter", "ACM Converter", "Converter", 61},
        {"lAppIncMP3Burner", "MP3 CD Maker", "Burn MP3", 72},
        {"lAppIncWMABurner", "WMA CD Maker", "Burn WMA", 72},
        {"lAppIncTTS", "Text To Speech", "TTS", 82},
    };
    // The first mode whose modeKey equals g_sAppModeKey adds its button, so at most one is added.
    // With no match, the top toolbar has no main-tool button at all.
    for (const Mode& m : modes) {
        if (g_sAppModeKey == QLatin1String(m.modeKey)) {
            button(m.key, m.caption, m.key, m.icon, 0);
            break;
        }
    }

    button("Tools", "Tools", "Tools", 19, 8);
    separator();
    button("Options", "Options", "Options", 9, 8);
    separator();
    button("Mode", "Mode", "Modes", 45, 8);
    button("Help", "Help", "Help", 12, 8);
    tlbrTop->setToolbarIndexOption(0, true);

    // The background is set before the toolbar is attached, and the host is then set to 740 twips
    // high.
    SetToolbarBackground(cToolbarHost1);
    cToolbarHost1->AttachToolbar(tlbrTop);
    twips::setHeight(cToolbarHost1, 740);
}

void FrmMain::BuildProjectsToolbar()
{
    tlbrProjects->setToolbarStyle(2);
    tlbrProjects->setToolbarStyleEx(0);
    tlbrProjects->setToolbarOption(true);
    tlbrProjects->SetImageList(imgMenu);
    tlbrProjects->CreateToolbar(16, false, true, true);
    // A nullptr key adds a separator before Properties; each button uses its key as its tooltip
    // and has no caption.
    for (const auto& [key, icon] : {std::pair<const char*, int>{"New Items List", 48},
                                    {"Rename Items List", 49},
                                    {"Remove Items List", 50},
                                    {nullptr, -1},
                                    {"Items List Properties", 51}}) {
        if (key)
            tlbrProjects->AddButton(QString::fromLatin1(key), icon, 0, 0, QString(), 0, QString::fromLatin1(key));
        else
            tlbrProjects->AddButton(QString(), -1, 0, 0, QString(), 1, QString());
    }
    // Index option 0 is set only after all the buttons exist.
    tlbrProjects->setToolbarIndexOption(0, true);
    SetToolbarBackground(tlbrProjectsHost);
    tlbrProjectsHost->AttachToolbar(tlbrProjects);
}

void FrmMain::BuildListToolbar()
{
    tlbrList->setToolbarStyle(2);
    tlbrList->setToolbarStyleEx(0);
    tlbrList->setToolbarOption(true);
    tlbrList->SetImageList(imgMenu);
    tlbrList->CreateToolbar(16, false, true, true);

    struct Row {
        const char* key; // nullptr: a separator
        const char* tip;
        int icon;
        bool present;
    };
    // The separators follow the flags of the buttons beside them: the one after Add Files shares
    // the items-list flag, and the one before FreeDB shares the ripper flag, so neither stands
    // alone.
    const Row rows[] = {
        {"Add Files", "Add File(s)", 2, on(g_lAppIncItemsLists)},
        {nullptr, nullptr, -1, on(g_lAppIncItemsLists)},
        {"MarkUnmark All", "Mark/Unmark All", 74, true},
        {nullptr, nullptr, -1, true},
        {"Move Up", "Move Item Up", 0, true},
        {"Move Down", "Move Item Down", 1, true},
        {nullptr, nullptr, -1, true},
        {"Move To First", "Move Item To First", 80, true},
        {"Move To Last", "Move Item To Last", 81, true},
        {nullptr, nullptr, -1, true},
        {"Rename Item", "Edit Item", 32, true},
        {nullptr, nullptr, -1, true},
        {"Save As", "Save Item As", 5, true},
        {nullptr, nullptr, -1, true},
        {"Remove Item", "Remove Item", 3, true},
        {"Clear the List", "Remove All", 27, true},
        {nullptr, nullptr, -1, on(g_lAppIncCDRipper)},
        {"FreeDB", "Get FreeDB Information About CD", 22, on(g_lAppIncCDRipper)},
    };
    for (const Row& r : rows) {
        if (!r.present)
            continue;
        if (r.key)
            tlbrList->AddButton(QString::fromLatin1(r.tip), r.icon, 0, 0, QString(), 0, QString::fromLatin1(r.key));
        else
            tlbrList->AddButton(QString(), -1, 0, 0, QString(), 1, QString());
    }
    // The list and index options are set only after all the rows have been added.
    tlbrList->setToolbarListOption(true);
    tlbrList->setToolbarIndexOption(0, true);

    // The list toolbar is hosted in a rebar band on picList rather than in a toolbar host, and the
    // band is added through the toolbar's window handle.
    rbrList->setRebarStyle(1);
    rbrList->CreateRebar(picList);
    rbrList->AddBand(tlbrList->ToolbarHwnd(), QString(), false, false, QStringLiteral("Toolbar1"));
    rbrList->setRebarBandOption(0);
}

void FrmMain::BuildPlayerToolbar()
{
    tlbrPlayButtons->setToolbarStyle(2);
    tlbrPlayButtons->setToolbarStyleEx(0);
    tlbrPlayButtons->SetImageList(imgPlayer);
    // The player buttons use imgPlayer at size 24, and the host is set to 500 twips high after the
    // toolbar is attached.
    tlbrPlayButtons->CreateToolbar(24, false, false, true);
    tlbrPlayButtons->AddButton(QStringLiteral("Play"), 0, 0, 0, QString(), 0, QStringLiteral("Play"));
    tlbrPlayButtons->AddButton(QStringLiteral("Pause"), 1, 0, 0, QString(), 2, QStringLiteral("Pause"));
    tlbrPlayButtons->AddButton(QStringLiteral("Stop"), 2, 0, 0, QString(), 0, QStringLiteral("Stop"));
    cToolbarHostPlayer->AttachToolbar(tlbrPlayButtons);
    twips::setHeight(cToolbarHostPlayer, 500);
}

// --- what the buttons do ---

void FrmMain::SendCommand(const QString& key)
{
    // Every toolbar and status-bar action goes through the menu: the key is turned into a menu
    // index and handled as a menu click. Without a menu, nothing happens.
    if (m_cMenu)
        m_cMenu_Click(m_cMenu->MenuIndexForKey(key));
}

void FrmMain::ShowPopupUnderButton(cToolbar* toolbar, int index, const QString& targetKey)
{
    // ButtonPosition writes the button's position into x and y, where the popup opens; the button
    // is made the popup's owner before it shows.
    double x = 0;
    double y = 0;
    toolbar->ButtonPosition(index, x, y);
    m_cMenu->setPopupOwner(toolbar->ButtonWidget(index));
    // The target key's menu index is what picks which popup opens at that spot.
    m_cMenu->ShowPopupMenu(x, y, 0, 0, 0, 0, true, m_cMenu->MenuIndexForKey(targetKey));
}

namespace {
// The popups of the top toolbar's drop-down buttons, named by one of their items.
QString popupTargetOf(const QString& key)
{
    // Each drop-down key maps to one item of its popup, and that item chooses the popup; any other
    // key gives an empty string and no popup.
    if (key == QLatin1String("Items List"))
        return QStringLiteral("Save As");
    if (key == QLatin1String("Tools"))
        return QStringLiteral("Notes");
    if (key == QLatin1String("Options"))
        return QStringLiteral("ID3 Tags");
    if (key == QLatin1String("Mode"))
        return QStringLiteral("Transparent");
    if (key == QLatin1String("Help"))
        return QStringLiteral("About");
    return QString();
}

bool isMainToolKey(const QString& key)
{
    // Unlike the recorder toolbar's list, this one has no duplicator; the top toolbar's modes
    // carry no duplicator button either.
    static const QStringList keys = {"Audio Converter", "ACM Converter",  "Audio Joiner",    "Audio Splitter",
                                     "Audio Analyser",  "Audio Recorder", "Audio CD Maker",  "Audio CD Ripper",
                                     "MP3 CD Maker",    "WMA CD Maker",   "Text To Speech"};
    return keys.contains(key);
}
} // namespace

void FrmMain::tlbrTop_ButtonClick(int index)
{
    const QString key = tlbrTop->ButtonKey(index);
    // The top toolbar carries no "On Top" button, so this reads unchecked and keeps the mode.
    if (key != QLatin1String("On Top") && tlbrTop->ButtonChecked(QStringLiteral("On Top")))
        SetOnTop(false);
    // Add sends the list command's key, Add Files, rather than its own key.
    if (key == QLatin1String("Add")) {
        SendCommand(QStringLiteral("Add Files"));
        return;
    }
    // Main-tool buttons carry the command's own key, so the key is sent as it is.
    if (isMainToolKey(key)) {
        SendCommand(key);
        return;
    }
    // The remaining keys are the drop-down buttons, so a click on the button opens the same popup
    // as its arrow.
    const QString target = popupTargetOf(key);
    if (!target.isEmpty())
        ShowPopupUnderButton(tlbrTop, index, target);
}

void FrmMain::tlbrTop_ButtonDropDown(int index)
{
    const QString target = popupTargetOf(tlbrTop->ButtonKey(index));
    if (!target.isEmpty())
        ShowPopupUnderButton(tlbrTop, index, target);
}

void FrmMain::tlbrList_ButtonClick(int index)
{
    // The window leaves on-top mode before any list command runs.
    SetOnTop(false);
    SendCommand(tlbrList->ButtonKey(index));
}

void FrmMain::tlbrProjects_ButtonClick(int index)
{
    SetOnTop(false);
    SendCommand(tlbrProjects->ButtonKey(index));
}

void FrmMain::tlbrRecorder_ButtonClick(int index)
{
    // This list also holds the Audio CD Duplicator, which the top toolbar lacks; a separator's
    // empty key matches nothing.
    static const QStringList tools = {"Audio Converter", "ACM Converter",  "Audio Joiner",        "Audio Splitter",
                                      "Audio Analyser",  "Audio Recorder", "Audio CD Ripper",     "Audio CD Maker",
                                      "Audio CD Duplicator", "MP3 CD Maker", "WMA CD Maker", "Text To Speech"};
    const QString key = tlbrRecorder->ButtonKey(index);
    // Only the listed keys are sent; any other button of this toolbar does nothing.
    if (tools.contains(key))
        SendCommand(key);
}

void FrmMain::cStatusBar1_PanelClick(int index)
{
    // Panels with an empty key do nothing; the others send their key as a menu command.
    const QString key = cStatusBar1->PanelKey(index);
    if (!key.isEmpty())
        SendCommand(key);
}
