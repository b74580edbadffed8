/*
 * Tests how the main window builds its menu, toolbars and status bar for each edition, and how
 * assistive technology sees and drives them. Each test sets the edition globals through an adjust
 * callback, builds a fresh FrmMain with loadWindow, and compares what was built against literal
 * expected lists. Helpers turn toolbars, popups and accessible trees into flat string lists, so a
 * failing EXPECT_EQ prints the whole difference. The accessibility tests run timers inside the
 * calls that open popups, so they can inspect or press items while the popup is open and close it
 * to let the call return.
 */
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QRegularExpression>
#include <iterator>
#include <gtest/gtest.h>
#include <memory>

#include "components/controls/cReBar.h"
#include "components/controls/cStatusBar.h"
#include "components/controls/cToolbarHost.h"
#include "core/TwipsGeometry.h"
#include "mainwindow/frmNotes.h"
#include "platform/ProgramDir.h"
#include "tests/mainwindow/MainWindowTestSupport.h"
#include "tests/mainwindow/PlayerWindowSupport.h"
#include "tests/support/TestEnv.h"

using mwtest::buttonsOf;
using mwtest::popupOf;

namespace {

// Order matters: the edition is set up through mwtest::setEdition with the optional adjustment
// before FrmMain is constructed, and Form_Load runs only after that, when the menus and toolbars
// are built. An empty adjust gives the default edition.
std::unique_ptr<FrmMain> loadWindow(const std::function<void()>& adjust = {})
{
    mwtest::setEdition(adjust);
    auto w = std::make_unique<FrmMain>();
    w->Form_Load();
    return w;
}

// Expected Tools popup for the default edition, one entry per item as "caption|key", with "-" for
// a separator. It ends with Master Volume and Notes, which every case below keeps.
const QStringList kThisEditionTools = {
    "-",
    "Audio Converter|Audio Converter",
    "ACM Converter|ACM Converter",
    "-",
    "Audio Joiner|Audio Joiner",
    "Audio Splitter|Audio Splitter",
    "-",
    "Audio Analyser|Audio Analyser",
    "Audio Recorder|Audio Recorder",
    "-",
    "MP3 Tags Editor|MP3 Tags Editor",
    "-",
    "Master Volume|Master Volume",
    "-",
    "Notes|Notes",
};

// Expected Tools popup when SetAllToolsOn has switched every tool on. Against the default list it
// adds the CD tools, the MP3 and WMA CD makers and Text To Speech, each group set off by
// separators.
const QStringList kAllTools = {
    "-",
    "Audio Converter|Audio Converter",
    "ACM Converter|ACM Converter",
    "-",
    "Audio Joiner|Audio Joiner",
    "Audio Splitter|Audio Splitter",
    "-",
    "Audio Analyser|Audio Analyser",
    "Audio Recorder|Audio Recorder",
    "-",
    "Audio CD Duplicator|Audio CD Duplicator",
    "Audio CD Maker|Audio CD Maker",
    "Audio CD Ripper|Audio CD Ripper",
    "-",
    "MP3 CD Maker|MP3 CD Maker",
    "WMA CD Maker|WMA CD Maker",
    "-",
    "MP3 Tags Editor|MP3 Tags Editor",
    "-",
    "Text To Speech|Text To Speech",
    "-",
    "Master Volume|Master Volume",
    "-",
    "Notes|Notes",
};

// One edition to check. adjust changes the globals before the window loads; toolsPopup and
// toolsToolbar are the expected lists, and hostWidth is the expected width of the recorder toolbar
// host in twips.
struct EditionCase {
    const char* name;
    std::function<void()> adjust;
    QStringList toolsPopup;
    QStringList toolsToolbar; // "key|caption|icon", "-" for a separator
    int hostWidth;
};

// Flattens a toolbar into "key|caption|icon" strings, walking buttons 1-based up to ButtonCount. A
// style-1 button becomes "-"; every other button must have style 0 and a tool tip equal to its
// key. Those checks are raised inside the helper, so they report under the caller's SCOPED_TRACE.
QStringList toolsToolbarOf(cToolbar* t)
{
    QStringList out;
    for (int i = 1; i <= t->ButtonCount(); ++i) {
        if (t->ButtonStyle(i) == 1) {
            out << "-";
            continue;
        }
        EXPECT_EQ(t->ButtonToolTip(i), t->ButtonKey(i));
        EXPECT_EQ(t->ButtonStyle(i), 0);
        // The two-string arg overload fills %1 and %2 with key and caption; the icon is an int, so
        // it needs a second arg call, which fills the remaining %3.
        out << QStringLiteral("%1|%2|%3").arg(t->ButtonKey(i), t->ButtonCaption(i)).arg(t->ButtonIcon(i));
    }
    return out;
}

} // namespace

class MainWindowMenus : public mwtest::FreshMainWindow {};
class MainWindowStatusBar : public mwtest::FreshMainWindow {};

// Each edition case builds its own window. The Tools popup and the recorder toolbar must list
// exactly the enabled tools. The host must attach the recorder toolbar, and its height stays 760
// twips in every case, even with no buttons at all.
TEST_F(MainWindowMenus, ToolsPopupAndToolsToolbarFollowTheEdition)
{
    const std::vector<EditionCase> cases = {
        {"this edition", {}, kThisEditionTools,
         {"Audio Converter|Convert|19", "ACM Converter|Convert|21", "-", "Audio Joiner|Join|23",
          "Audio Splitter|Splitter|22", "-", "Audio Analyser|Analyser|20", "Audio Recorder|Recorder|24"},
         8675},
        {"every tool", [] { SetAllToolsOn(); }, kAllTools,
         {"Audio Converter|Convert|19", "ACM Converter|Convert|21", "-", "Audio Joiner|Join|23",
          "Audio Splitter|Splitter|22", "-", "Audio Analyser|Analyser|20", "Audio Recorder|Recorder|24", "-",
          "Audio CD Ripper|CD Ripper|25", "Audio CD Maker|CD Burner|27", "Audio CD Duplicator|CD Duplicator|29", "-",
          "MP3 CD Maker|Burn MP3|26", "WMA CD Maker|Burn WMA|26", "Text To Speech|TTS|28"},
         15775},
        {"no tool", [] { mwtest::allToolsOff(); }, {"-", "-", "Master Volume|Master Volume", "-", "Notes|Notes"}, {},
         1575},
        {"only the duplicator among the CD tools",
         [] {
             mwtest::allToolsOff();
             // With the editor, mic recorder and duplicator on, the toolbar shows a leading
             // separator, then Analyser, Recorder and CD Duplicator.
             g_lAppIncEditor = g_lAppIncMicRec = g_lAppIncCDDuplicator = 1;
         },
         {"-", "Audio Analyser|Audio Analyser", "Audio Recorder|Audio Recorder",
          "Audio CD Duplicator|Audio CD Duplicator", "-", "-", "Master Volume|Master Volume", "-", "Notes|Notes"},
         {"-", "Audio Analyser|Analyser|20", "Audio Recorder|Recorder|24", "Audio CD Duplicator|CD Duplicator|29"},
         1575 + 100 + 3000},
        {"only the duplicator",
         [] {
             mwtest::allToolsOff();
             // The duplicator alone gets no leading separator on the toolbar, unlike the case
             // above.
             g_lAppIncCDDuplicator = 1;
         },
         {"Audio CD Duplicator|Audio CD Duplicator", "-", "-", "Master Volume|Master Volume", "-", "Notes|Notes"},
         {"Audio CD Duplicator|CD Duplicator|29"}, 2575},
        {"only joiner and splitter",
         [] {
             mwtest::allToolsOff();
             g_lAppIncJoin = g_lAppIncSplit = 1;
         },
         {"-", "Audio Joiner|Audio Joiner", "Audio Splitter|Audio Splitter", "-", "-", "Master Volume|Master Volume",
          "-", "Notes|Notes"},
         {"-", "Audio Joiner|Join|23", "Audio Splitter|Splitter|22"}, 4575},
        {"speech only",
         [] {
             mwtest::allToolsOff();
             g_lAppIncTTS = 1;
         },
         {"-", "-", "Text To Speech|Text To Speech", "-", "Master Volume|Master Volume", "-", "Notes|Notes"},
         {"Text To Speech|TTS|28"}, 2575},
    };
    // SCOPED_TRACE tags every failure with the case name. Without it, seven cases checking the
    // same expressions could not be told apart.
    for (const EditionCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = loadWindow(c.adjust);
        EXPECT_EQ(popupOf(w->m_cMenu, "Notes"), c.toolsPopup);
        EXPECT_EQ(toolsToolbarOf(w->tlbrRecorder), c.toolsToolbar);
        EXPECT_EQ(twips::Width(w->cToolbarHostRecorder), c.hostWidth);
        EXPECT_EQ(twips::Height(w->cToolbarHostRecorder), 760);
        EXPECT_EQ(w->cToolbarHostRecorder->AttachedToolbar(), w->tlbrRecorder);
    }
}

TEST_F(MainWindowMenus, TopToolbarHoldsItsButtonsInOrder)
{
    // tail is what follows the main-tool button in every edition. head is what precedes it when
    // items lists are on. Both use the five-field strings that buttonsOf returns.
    const QStringList tail = {"Tools|Tools|Tools|19|8", "-", "Options|Options|Options|9|8", "-",
                              "Mode|Mode|Modes|45|8", "Help|Help|Help|12|8"};
    const QStringList head = {"Add|  Add File(s)  |Add Files(s) to The Items List|2|0", "-",
                              "Items List|Items List|Items List|39|8", "-"};
    {
        auto w = loadWindow();
        // The default edition puts the Audio Analyser button in the main-tool slot.
        EXPECT_EQ(buttonsOf(w->tlbrTop), head + QStringList{"Audio Analyser|Editor|Audio Analyser|62|0"} + tail);
    }
    {
        // Every tool on changes nothing here: the mode key alone picks the main-tool button.
        auto w = loadWindow([] { SetAllToolsOn(); });
        EXPECT_EQ(buttonsOf(w->tlbrTop), head + QStringList{"Audio Analyser|Editor|Audio Analyser|62|0"} + tail);
    }
    {
        // No matching mode key and no items lists: neither "Add" nor the main-tool button.
        auto w = loadWindow([] {
            // A mode key that matches no tool leaves the slot empty. With items lists off, "Add"
            // and its separator go too, so the list starts with Items List.
            g_sAppModeKey = "lAppIncSomething";
            g_lAppIncItemsLists = 0;
        });
        EXPECT_EQ(buttonsOf(w->tlbrTop), QStringList({"Items List|Items List|Items List|39|8", "-"}) + tail);
    }
    struct Mode {
        const char* modeKey;
        QString button;
    };
    // Each mode key and the main-tool button it should produce. The last key differs from a real
    // key only in letter case; it must give no button, which shows the comparison is
    // case-sensitive.
    const Mode modes[] = {
        {"lAppIncConverter", "Audio Converter|Convert|Audio Converter|7|0"},
        {"lAppIncJoin", "Audio Joiner|Join|Audio Joiner|64|0"},
        {"lAppIncSplit", "Audio Splitter|Splitter|Audio Splitter|63|0"},
        {"lAppIncMicRec", "Audio Recorder|Recorder|Audio Recorder|70|0"},
        {"lAppIncAudioBurner", "Audio CD Maker|Burn|Audio CD Maker|73|0"},
        {"lAppIncCDRipper", "Audio CD Ripper|CD Ripper|Audio CD Ripper|25|0"},
        {"lAppIncACMConverter", "ACM Converter|Converter|ACM Converter|61|0"},
        {"lAppIncMP3Burner", "MP3 CD Maker|Burn MP3|MP3 CD Maker|72|0"},
        {"lAppIncWMABurner", "WMA CD Maker|Burn WMA|WMA CD Maker|72|0"},
        {"lAppIncTTS", "Text To Speech|TTS|Text To Speech|82|0"},
        {"lappinceditor", QString()}, // compared with case
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.modeKey);
        // The tool's own flag is not consulted.
        auto w = loadWindow([&] {
            // Every tool flag is cleared first, so any button that appears can only come from the
            // mode key.
            mwtest::allToolsOff();
            g_sAppModeKey = m.modeKey;
        });
        const QStringList buttons = buttonsOf(w->tlbrTop);
        // head has four entries, so index 4 is the slot right after them. With no match, the Tools
        // button moves into that slot, which is why the empty case expects tail[0].
        ASSERT_GE(buttons.size(), 5);
        EXPECT_EQ(buttons[4], m.button.isEmpty() ? tail[0] : m.button);
    }
}

TEST_F(MainWindowMenus, ListProjectsAndPlayerToolbars)
{
    // The list toolbar's buttons, whose caption field is empty. The "Add Files" pair is prepended
    // only when items lists are on, and the FreeDB pair is appended only in the all-tools edition.
    const QStringList list = {"MarkUnmark All||Mark/Unmark All|74|0", "-", "Move Up||Move Item Up|0|0",
                              "Move Down||Move Item Down|1|0", "-", "Move To First||Move Item To First|80|0",
                              "Move To Last||Move Item To Last|81|0", "-", "Rename Item||Edit Item|32|0", "-",
                              "Save As||Save Item As|5|0", "-", "Remove Item||Remove Item|3|0",
                              "Clear the List||Remove All|27|0"};
    const QStringList add = {"Add Files||Add File(s)|2|0", "-"};
    const QStringList freeDB = {"-", "FreeDB||Get FreeDB Information About CD|22|0"};
    {
        auto w = loadWindow();
        EXPECT_EQ(buttonsOf(w->tlbrList), add + list);
        EXPECT_EQ(buttonsOf(w->tlbrProjects),
                  QStringList({"New Items List||New Items List|48|0", "Rename Items List||Rename Items List|49|0",
                               "Remove Items List||Remove Items List|50|0", "-",
                               "Items List Properties||Items List Properties|51|0"}));
        // Pause has style 2, unlike its neighbours.
        EXPECT_EQ(buttonsOf(w->tlbrPlayButtons),
                  QStringList({"Play||Play|0|0", "Pause||Pause|1|2", "Stop||Stop|2|0"}));
        EXPECT_EQ(w->tlbrProjectsHost->AttachedToolbar(), w->tlbrProjects);
        // The list toolbar must sit directly in the list rebar, not in a host like the projects
        // toolbar.
        EXPECT_EQ(w->tlbrList->parentWidget(), static_cast<QWidget*>(w->rbrList));
    }
    {
        auto w = loadWindow([] { SetAllToolsOn(); });
        EXPECT_EQ(buttonsOf(w->tlbrList), add + list + freeDB);
    }
    {
        auto w = loadWindow([] { g_lAppIncItemsLists = 0; });
        EXPECT_EQ(buttonsOf(w->tlbrList), list);
    }
}

// Every bold name on the help page must match a trimmed caption of a menu item or of a button on
// the top, list or projects toolbar. This uses the all-tools edition, so commands of every tool
// count.
TEST_F(MainWindowMenus, HelpPageNamesOnlyCommandsTheWindowOffers)
{
    auto w = loadWindow([] { SetAllToolsOn(); });
    QStringList captions;
    for (int i = 1; i <= w->m_cMenu->Count(); ++i)
        captions << w->m_cMenu->ItemCaption(i).trimmed();
    for (cToolbar* t : {w->tlbrTop, w->tlbrList, w->tlbrProjects})
        for (int i = 1; i <= t->ButtonCount(); ++i)
            captions << t->ButtonCaption(i).trimmed();

    // KELVANE_SOURCE_DIR locates the source tree, so the check reads the help page as checked in
    // rather than an installed copy.
    QFile page(QStringLiteral(KELVANE_SOURCE_DIR) + "/app/help/Help.html");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    // Bold names that are no command: the grid's mark column, the tree's
    // root, and two links of the tool windows.
    const QStringList notCommands = {"Inc", "Items Lists", "Parameters", "Set as default"};
    // The lazy match takes each <strong> pair on its own, and DotMatchesEverythingOption lets a
    // name wrap over lines. simplified() then folds that wrapping into single spaces before the
    // lookup.
    static const QRegularExpression bold(QStringLiteral("<strong>(.*?)</strong>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    int commands = 0;
    for (auto it = bold.globalMatch(html); it.hasNext();) {
        const QString name = it.next().captured(1).simplified();
        if (notCommands.contains(name))
            continue;
        ++commands;
        EXPECT_TRUE(captions.contains(name)) << name.toStdString();
    }
    // At least 20 commands must be checked. Otherwise a page whose bold markup was removed or
    // changed would pass without checking anything.
    EXPECT_GE(commands, 20);
}

TEST_F(MainWindowMenus, EveryToolbarButtonHasANameThatTellsItApart)
{
    auto w = loadWindow([] { SetAllToolsOn(); });
    // Reads the name a screen reader hears. A button with no accessible interface yields an empty
    // string, which then fails the non-empty check.
    auto nameOf = [](QWidget* button) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
        return a ? a->text(QAccessible::Name) : QString();
    };
    // Separators (style 1) are skipped. Names must be non-empty and unique within each toolbar;
    // names restarts per toolbar, so the same name on two toolbars is allowed.
    for (cToolbar* t : {w->tlbrTop, w->tlbrList, w->tlbrProjects, w->tlbrPlayButtons, w->tlbrRecorder}) {
        SCOPED_TRACE(t->objectName().toStdString());
        QStringList names;
        for (int i = 1; i <= t->ButtonCount(); ++i) {
            if (t->ButtonStyle(i) == 1)
                continue;
            const QString name = nameOf(t->ButtonWidget(i));
            EXPECT_FALSE(name.trimmed().isEmpty()) << t->ButtonKey(i).toStdString();
            EXPECT_FALSE(names.contains(name)) << name.toStdString() << " names two buttons";
            names << name;
        }
    }
    // Icon-only buttons read their tool tips; the two "Convert" buttons their tools.
    const std::pair<cToolbar*, const char*> named[] = {
        {w->tlbrList, "Move Up"}, {w->tlbrList, "Clear the List"}, {w->tlbrPlayButtons, "Play"},
        {w->tlbrRecorder, "Audio Converter"}, {w->tlbrRecorder, "ACM Converter"}};
    const QStringList expected = {"Move Item Up", "Remove All", "Play", "Audio Converter", "ACM Converter"};
    for (size_t i = 0; i < std::size(named); ++i) {
        cToolbar* t = named[i].first;
        EXPECT_EQ(nameOf(t->ButtonWidget(t->ButtonIndex(named[i].second))), expected[int(i)]);
    }
    // The Joiner button is named by its caption "Join", not by its key, unlike the two converters
    // above.
    EXPECT_EQ(nameOf(w->tlbrRecorder->ButtonWidget(w->tlbrRecorder->ButtonIndex("Audio Joiner"))), "Join");
    // And the two converters look different.
    auto picture = [&](const char* key) {
        // Renders each icon at 26x26 and compares the images, so two distinct icon files that look
        // the same would still fail.
        return w->tlbrRecorder->ButtonWidget(w->tlbrRecorder->ButtonIndex(key))->icon().pixmap(26, 26).toImage();
    };
    EXPECT_NE(picture("Audio Converter"), picture("ACM Converter"));
}

// Checks the context menu's structure and lookups in the default edition. Lookups by an unknown
// key return index 0, and out-of-range indexes return an empty key.
TEST_F(MainWindowMenus, GroupsItemsAndLookups)
{
    auto w = loadWindow();
    cContextMenu* m = w->m_cMenu;
    EXPECT_TRUE(m->MenuBuilt());
    EXPECT_EQ(m->MenuIndexForKey("No Such Command"), 0);
    // "Audio Converter" exists in this edition, so 0 here shows that key lookup is case-sensitive.
    EXPECT_EQ(m->MenuIndexForKey("audio converter"), 0);
    EXPECT_EQ(m->ItemKey(0), QString());
    EXPECT_EQ(m->ItemKey(m->Count() + 1), QString());

    // Groups in order, with the ones shown only through their children hidden.
    QStringList groups;
    // Top-level groups are the items whose parent is 0. Groups reached only as popups of toolbar
    // buttons or panels are hidden rather than left out.
    for (int i = 1; i <= m->Count(); ++i)
        if (m->ItemParent(i) == 0)
            groups << m->ItemCaption(i) + "|" + m->ItemKey(i) + (m->ItemVisible(i) ? "" : "|hidden");
    EXPECT_EQ(groups, QStringList({"File|mnuFileTop", "Edit|mnuEditTop", "Tools|Tools", "Options|mnuOptionsTop",
                                   "Mode|Mode", "Options|Options|hidden", "Help|Help|hidden",
                                   "mnuSysTry|mnuSysTry|hidden", "Player|Player|hidden",
                                   "mnuProjects|mnuProjects|hidden", "mnuFilesList|mnuFilesList|hidden",
                                   "mnuAdd|mnuAdd|hidden"}));

    EXPECT_EQ(popupOf(m, "Exit"), QStringList({"Remove|Remove", "-", "Exit|Exit"}));
    EXPECT_EQ(popupOf(m, "Transparent"),
              QStringList({"Transparent|Transparent", "On Top|On Top", "-", "Minimize|Minimize",
                           "Go to SysTray|GoSysTray", "-", "Exit|Exit"}));
    // Captions keep their padding spaces, so the expected strings must carry them exactly.
    EXPECT_EQ(popupOf(m, "ID3 Tags"),
              QStringList({"General                     |General", "-", "Events|Events", "View|View", "-",
                           "ID3 Tags|ID3 Tags", "-", "Advanced|Advanced"}));
    EXPECT_EQ(popupOf(m, "About"),
              QStringList({"Help Topics     |HelpTopic", "Support|Support", "-", "About|About"}));
    EXPECT_EQ(popupOf(m, "RC Open"), QStringList({"Exit                      |RC Exit", "-", "Hide|RC Open"}));
    EXPECT_EQ(popupOf(m, "Open Default Player"), QStringList({"System Player|Open Default Player"}));
    EXPECT_EQ(popupOf(m, "Open Destination Folder"),
              QStringList({"New Items List|New Items List", "Rename Items List|Rename Items List",
                           "Remove Items List|Remove Items List", "-",
                           "Items List Properties|Items List Properties",
                           "Open Destination Folder|Open Destination Folder"}));
    EXPECT_EQ(popupOf(m, "Add Files"), QStringList({"Add Files|Add Files", "-", "Add Directories|Add Directories"}));
    const QStringList filesHead = {"Mark/Unmark All|MarkUnmark All", "-", "Move Up|Move Up", "Move Down|Move Down",
                                   "-", "Move To First|Move To First", "Move To Last|Move To Last", "-",
                                   "Edit|Rename Item", "Save As...|Save As", "-"};
    const QStringList filesTail = {"Remove Item|Remove Item", "-", "Remove All|Clear the List"};
    EXPECT_EQ(popupOf(m, "Save As"), filesHead + QStringList({"Audio Analyser|Audio Analyser", "-"}) + filesTail);
    // Icons by position, and every item created unchecked and enabled.
    EXPECT_EQ(m->ItemIcon(m->MenuIndexForKey("Remove")), 4);
    EXPECT_EQ(m->ItemIcon(m->MenuIndexForKey("Support")), -1);
    EXPECT_EQ(m->ItemIcon(m->MenuIndexForKey("Clear the List")), 27);
    // Every item is created unchecked and enabled, in this edition at least.
    for (int i = 1; i <= m->Count(); ++i) {
        EXPECT_FALSE(m->ItemChecked(i));
        EXPECT_TRUE(m->ItemEnabled(i));
    }

    // With the editor off and the CD ripper on, the files popup loses the Audio Analyser item and
    // its separator and gains FreeDB at its end.
    auto cd = loadWindow([] {
        g_lAppIncEditor = 0;
        g_lAppIncCDRipper = 1;
    });
    EXPECT_EQ(popupOf(cd->m_cMenu, "Save As"), filesHead + filesTail + QStringList({"-", "FreeDB|FreeDB"}));
}

// Panels are looked up either by 1-based index or by key. An unknown key and index 5 (one past the
// four panels) both yield an empty string.
TEST_F(MainWindowStatusBar, PanelsCarryTheirKeysAndFirstTexts)
{
    auto w = loadWindow();
    cStatusBar* sb = w->cStatusBar1;
    ASSERT_EQ(sb->PanelCount(), 4);
    struct Panel {
        QString key, text, tip;
        int icon, width;
    };
    const Panel panels[] = {
        {"Main", "Ready.", "", 47, 120},
        {"Items List Properties", "", "", -1, 180},
        {"Notes", "Notes [ Empty ]", "Notes", 8, 250},
        {"Master Volume", "Master Volume", "", 79, 64},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(panels[i].key.toStdString());
        EXPECT_EQ(sb->PanelKey(i + 1), panels[i].key);
        EXPECT_EQ(sb->PanelText(panels[i].key), panels[i].text);
        EXPECT_EQ(sb->PanelToolTip(i + 1), panels[i].tip);
        EXPECT_EQ(sb->PanelIcon(panels[i].key), panels[i].icon);
        EXPECT_EQ(sb->PanelWidth(i + 1), panels[i].width);
    }
    EXPECT_EQ(sb->PanelText("No Such Panel"), QString());
    EXPECT_EQ(sb->PanelKey(5), QString());
}

// Uses the global frmMain rather than loadWindow, so the window is shown at its default size. The
// width must be 13140 twips before the room checks mean anything.
TEST_F(MainWindowStatusBar, PanelsAreWideEnoughForTheirTextsAtTheDefaultSize)
{
    mwtest::setEdition();
    FrmMain* w = frmMain();
    w->show();
    // Processing events lets the window lay out before panel geometry is read; the second call
    // does the same after the long text is set.
    QApplication::processEvents();
    ASSERT_EQ(w->Width(), 13140);
    cStatusBar* sb = w->cStatusBar1;
    // A long text for the properties panel, so its room is tested at a large item count, size and
    // duration.
    sb->setPanelText("Items List Properties", "1234 Items, 5678.90 MB, 123:45:06");
    QApplication::processEvents();
    for (int i = 1; i <= sb->PanelCount(); ++i) {
        SCOPED_TRACE(sb->PanelKey(i).toStdString());
        QLabel* panel = sb->PanelWidget(i);
        // Usable width is the contents rect minus 6 pixels, minus 20 more when the panel shows an
        // icon (icon index 0 or above). For example, a 180-pixel contents rect with no icon leaves
        // 174 pixels for the text.
        const int room = panel->contentsRect().width() - 6 - (sb->PanelIcon(sb->PanelKey(i)) >= 0 ? 20 : 0);
        EXPECT_GE(room, panel->fontMetrics().horizontalAdvance(sb->PanelText(i)));
        EXPECT_GE(panel->width(), sb->PanelWidth(i)) << "never narrower than asked";
        // Maps the panel's right edge into window coordinates; it must not lie past the window's
        // width.
        EXPECT_LE(panel->mapTo(w, QPoint(panel->width(), 0)).x(), w->width()) << "off the window's edge";
    }
    // The global window is unloaded so later tests start without it.
    UnloadMain();
}

TEST_F(MainWindowStatusBar, NotesPanelSummarisesTheNotesFile)
{
    struct Case {
        const char* name;
        QByteArray file; // empty name below: no file
        bool exists;
        QString summary;
    };
    // The summary keeps at most 36 characters of text. n36 fits exactly; n37 is one over, so it is
    // cut to 35 characters followed by "...".
    const QString n36(36, QLatin1Char('n'));
    const QString n37 = n36 + "x";
    const std::vector<Case> cases = {
        {"no file", {}, false, "Notes [ Empty ]"},
        {"empty file", "", true, "Notes [ Empty ]"},
        {"one empty line", "\r\n", true, "Notes [ Empty ]"},
        {"36 characters", (n36 + "\r\n").toUtf8(), true, "Notes [ " + n36 + " ]"},
        {"37 characters", (n37 + "\r\n").toUtf8(), true, "Notes [ " + n36.left(35) + "... ]"},
        {"two lines joined by a blank", "buy milk\r\ncall Ann\r\n", true, "Notes [ buy milk call Ann ]"},
        {"blanks are a note", "   \r\n", true, "Notes [     ]"},
        {"lines ending LF", "a\nb\n", true, "Notes [ a b ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = AppPath() + "/Notes";
        // The file is removed before every case, so a file left by an earlier case cannot change
        // this one's summary. Cases with exists false then load with no file at all.
        QFile::remove(path);
        if (c.exists) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // The "empty file" case writes nothing, yet the file exists.
            f.write(c.file);
        }
        auto w = loadWindow();
        EXPECT_EQ(w->cStatusBar1->PanelText(QStringLiteral("Notes")), c.summary);
        // The panel text and GetNotesToStatus must agree, since the panel is filled from that
        // summary.
        EXPECT_EQ(w->GetNotesToStatus(), c.summary);
    }
}

namespace {

// The popups and their items that assistive technology finds walking down
// from the interface given, as "popup name: item, item, ...".
QStringList popupsUnder(QAccessibleInterface* root, int depth = 0)
{
    QStringList out;
    // The depth limit of 40 stops the walk on a cyclic or runaway accessible tree. A null
    // interface yields nothing.
    if (!root || depth > 40)
        return out;
    // For a popup, only MenuItem children are kept, joined by ", ". The walk still descends into
    // the popup, so nested popups appear as separate entries.
    if (root->role() == QAccessible::PopupMenu) {
        QStringList items;
        for (int i = 0; i < root->childCount(); ++i)
            if (QAccessibleInterface* c = root->child(i); c && c->role() == QAccessible::MenuItem)
                items << c->text(QAccessible::Name);
        out << items.join(", ");
    }
    for (int i = 0; i < root->childCount(); ++i)
        out << popupsUnder(root->child(i), depth + 1);
    return out;
}

// A popup is a window of its own: with the Tools drop-down open, a screen
// reader walking the main window finds it under its button, with its items,
// one of them the only way to the MP3 Tags Editor.
TEST_F(MainWindowMenus, AnOpenDropDownIsFoundUnderItsButtonWithItsItems)
{
    // The all-tools edition is used because only that edition's Tools popup lists the MP3 Tags
    // Editor.
    auto w = loadWindow([] { SetAllToolsOn(); });
    w->show();
    const int index = w->tlbrTop->ButtonIndex("Tools");
    ASSERT_GT(index, 0);
    QAbstractButton* tools = w->tlbrTop->ButtonWidget(index);
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(tools);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(QAccessible::Name), "Tools");
    // Before the drop-down opens, the button has no accessible children; the last check requires
    // the same after it closes.
    EXPECT_EQ(button->childCount(), 0);

    QStringList found;
    bool looked = false;
    QTimer look;
    // The timers fire only while the drop-down call runs an event loop. The first tick that sees a
    // visible popup records what the main window's tree exposes, then closes the popup so the call
    // can return. looked stops any later tick from repeating this.
    QObject::connect(&look, &QTimer::timeout, [&] {
        QMenu* popup = w->m_cMenu->ActivePopup();
        if (looked || !popup || !popup->isVisible())
            return;
        looked = true;
        found = popupsUnder(QAccessible::queryAccessibleInterface(w.get()));
        popup->close();
    });
    look.start(5);
    QTimer deadline;
    deadline.setSingleShot(true);
    // After 10 seconds, any open popup is closed so a drop-down that never returns cannot hang the
    // test.
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        if (QMenu* popup = w->m_cMenu->ActivePopup())
            popup->close();
    });
    deadline.start(10000);

    w->tlbrTop_ButtonDropDown(index);

    ASSERT_TRUE(looked) << "the drop-down did not open";
    // Exactly one popup must be found in the main window's tree, and it must hold the MP3 Tags
    // Editor item.
    ASSERT_EQ(found.size(), 1) << found.join('\n').toStdString();
    EXPECT_TRUE(found[0].split(", ").contains("MP3 Tags Editor")) << found[0].toStdString();
    EXPECT_EQ(button->childCount(), 0) << "a closed popup is still listed";
}

} // namespace

namespace {

// The index of an action among those an interface offers, as an AT-SPI
// client calls it (by its place in the list); -1 when it is not offered.
int offered(QAccessibleInterface* iface, const QString& action)
{
    // A null interface, or one with no action interface, gives -1.
    QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
    return actions ? int(actions->actionNames().indexOf(action)) : -1;
}

// No null checks here: callers must pass an interface and an index that offered returned as 0 or
// above.
void doOffered(QAccessibleInterface* iface, int index)
{
    QAccessibleActionInterface* actions = iface->actionInterface();
    actions->doAction(actions->actionNames().at(index));
}

// The item of that name in the popup open under the button; null when none.
QAccessibleInterface* itemUnder(QAccessibleInterface* button, const QString& name)
{
    // Only popups exposed as children of the button are searched, one level deep, and the first
    // item whose name matches wins.
    for (int p = 0; p < button->childCount(); ++p) {
        QAccessibleInterface* popup = button->child(p);
        for (int i = 0; popup && i < popup->childCount(); ++i)
            if (QAccessibleInterface* item = popup->child(i); item && item->text(QAccessible::Name) == name)
                return item;
    }
    return nullptr;
}

} // namespace

// With the keyboard and the mouse out of play: a screen reader opens the
// Tools drop-down with the button's show-menu action and presses "Notes"
// with the item's press action. The popup ends and the notes window opens.
TEST_F(MainWindowMenus, AScreenReaderOpensTheToolsDropDownAndPressesAnItem)
{
    // Notes is unloaded before and after the test, so a notes window left open elsewhere cannot
    // count as opened here, and this test leaves none behind.
    pwtest::unloadNotes();
    auto w = loadWindow([] { SetAllToolsOn(); });
    w->show();
    const int index = w->tlbrTop->ButtonIndex("Tools");
    ASSERT_GT(index, 0);
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(w->tlbrTop->ButtonWidget(index));
    ASSERT_NE(button, nullptr);
    const int showMenu = offered(button, QAccessibleActionInterface::showMenuAction());
    ASSERT_GE(showMenu, 0) << "the drop-down offers no show-menu action";

    bool pressed = false;
    bool opened = false;
    QEventLoop loop;
    QTimer poll;
    // The poll first waits until the Notes item shows up under the button with a press action and
    // presses it once. After that it waits until the notes window is loaded and visible, then ends
    // the loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!pressed) {
            QAccessibleInterface* notes = itemUnder(button, "Notes");
            const int press = offered(notes, QAccessibleActionInterface::pressAction());
            if (press < 0)
                return;
            pressed = true;
            doOffered(notes, press);
        } else if (g_frmNotesLoaded() && g_frmNotes()->isVisible()) {
            opened = true;
            loop.quit();
        }
    });
    poll.start(5);
    QTimer deadline;
    deadline.setSingleShot(true);
    // The deadline closes any open popup and ends the loop. A failed run then reaches the
    // assertions instead of hanging.
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        if (QMenu* popup = w->m_cMenu->ActivePopup())
            popup->close();
        loop.quit();
    });
    deadline.start(10000);

    // The drop-down is opened only through its accessible show-menu action, with no key or mouse
    // events.
    doOffered(button, showMenu);
    loop.exec();

    EXPECT_TRUE(pressed) << "the drop-down did not open, or its items offer no press action";
    EXPECT_TRUE(opened) << "pressing the item did not open the notes window";
    // Pressing the item must also close its popup and drop it from the button's children.
    EXPECT_EQ(w->m_cMenu->ActivePopup(), nullptr) << "the popup stayed open";
    EXPECT_EQ(button->childCount(), 0);
    pwtest::unloadNotes();
}

// A screen reader presses a toolbar button: the press returns at once and
// the click follows from the event loop, as a mouse click's does. A button
// whose click opens a modal window would otherwise hold the screen reader
// until that window closed.
TEST_F(MainWindowMenus, AScreenReaderPressOfAToolbarButtonReturnsBeforeItsClickRuns)
{
    auto w = loadWindow();
    w->show();
    QAbstractButton* b = w->tlbrList->ButtonWidget(w->tlbrList->ButtonIndex("MarkUnmark All"));
    ASSERT_NE(b, nullptr);
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(b);
    EXPECT_EQ(button->text(QAccessible::Name), "Mark/Unmark All");
    const int press = offered(button, QAccessibleActionInterface::pressAction());
    ASSERT_GE(press, 0) << "the button offers no press action";
    // inPress is true only during the accessible press. If the click ran synchronously inside it,
    // clickedInPress would record that.
    bool inPress = false, clicked = false, clickedInPress = false;
    QObject::connect(b, &QAbstractButton::clicked, [&] {
        clicked = true;
        clickedInPress = inPress;
    });
    inPress = true;
    doOffered(button, press);
    inPress = false;
    EXPECT_FALSE(clickedInPress) << "the press clicked before it returned";
    // Delivers the events posted by the press, which must include the click.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(clicked) << "the press never clicked";
}
