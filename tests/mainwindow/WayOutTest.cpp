// Every way the program ends, with a menu, a dialog or a box open, in the
// program's own windows: a termination signal raised in this process and
// caught as the program catches it, its Exit, the main window's close. The
// way out leaves every loop open and is taken at the top as the program's
// main takes it: exit code 0, nothing new opens on the way, no window goes
// while a loop of its own still runs (the sanitizers would say so), nothing
// the user did not confirm is stored.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <functional>
#include <iterator>
#include <gtest/gtest.h>
#include <vector>

#include "app/TagWritesAtQuit.h"
#include "app/WayOut.h"
#include "core/Startup.h"
#include "core/ToolFrameServices.h"
#include "lists/frmDirProperties.h"
#include "platform/MessageBox.h"
#include "platform/WayOut.h"
#include "settings/AppState.h"
#include "settings/frmAudioProp.h"
#include "settings/frmOptions.h"
#include "tests/mainwindow/PlayerWindowSupport.h"
#include "tests/support/GateDeadline.h"

using pwtest::ListWindow;

namespace {

enum class End { Sigterm, Sigint, Sighup, Exit, Close };

const char* endName(End e)
{
    switch (e) {
    case End::Sigterm: return "SIGTERM";
    case End::Sigint: return "SIGINT";
    case End::Sighup: return "SIGHUP";
    case End::Exit: return "Exit";
    case End::Close: return "the close box";
    }
    return "";
}

const std::vector<End> kSignals = {End::Sigterm, End::Sigint, End::Sighup};

QString question() { return "Are you sure you want to exit '" + g_sAppName + " " + g_sAppVersion + "' ?"; }

// The menu open now, when it holds an item of that caption.
QMenu* openMenuWith(const QString& caption)
{
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible())
        return nullptr;
    for (QAction* a : menu->actions())
        if (a->text().trimmed() == caption)
            return menu;
    return nullptr;
}

QMessageBox* openBoxSaying(const QString& part)
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->text().contains(part) ? box : nullptr;
}

std::function<bool()> modalTitled(const char* title)
{
    return [title] {
        QWidget* m = QApplication::activeModalWidget();
        return m && m->isVisible() && m->windowTitle() == QLatin1String(title);
    };
}

// Runs `then` from the event loop once `reached` holds.
void whenReached(const std::function<bool()>& reached, const std::function<void()>& then)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, reached, then] {
        if (!reached())
            return;
        poll->deleteLater();
        poll->stop();
        then();
    });
    poll->start();
}

// Every stored value but the window size, which the exit stores.
QMap<QString, QString> storedValues()
{
    QMap<QString, QString> out;
    const QString root = qEnvironmentVariable("KELVANE_REGISTRY_ROOT");
    QDirIterator it(root, {"values.json"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject values = QJsonDocument::fromJson(f.readAll()).object();
        for (auto v = values.begin(); v != values.end(); ++v)
            if (v.key() != "lHeight" && v.key() != "lWidth")
                out.insert(path + ':' + v.key(), v.value().toString());
    }
    return out;
}

struct Case {
    const char* what;
    std::vector<End> ends;
    // Starts what the case opens, from the event loop.
    std::function<void(FrmMain*)> open;
    // The case's state is on screen.
    std::function<bool()> reached;
    // What the user changes there and never confirms.
    std::function<void()> change = {};
    bool askOnExit = false;
};

class WayOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As a terminal's shell starts the program: none of its signals ignored.
        for (size_t i = 0; i < std::size(kCaught); ++i)
            ::sigaction(kCaught[i], nullptr, &earlier[i]);
        for (int sig : kCaught)
            std::signal(sig, SIG_DFL);
        listsFolder = g_sItemsListDir;
        frmOptions(); // loaded first, as at start: they read the options
        g_frmAudioProp();
    }
    void TearDown() override
    {
        platform::forgetWayOut();
        g_bAppClosing = false;
        g_sItemsListDir = listsFolder;
        SetToolJobRunning(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UnloadMain();
        UnloadOptions();
        UnloadAudioProp();
        for (size_t i = 0; i < std::size(kCaught); ++i)
            ::sigaction(kCaught[i], &earlier[i], nullptr);
    }

    // One case to its end: what it opens reached, then the end given, the
    // program's loop run and its way out taken as main() runs them.
    void run(const Case& c, End end)
    {
        SCOPED_TRACE(std::string(c.what) + " + " + endName(end));
        ListWindow lw([&] {
            g_bDisplayMSGWhenExit = c.askOnExit;
            g_bClearOnExit = false;
        });
        const QPointer<FrmMain> w = lw.w;
        w->show();
        lw.add(testenv::tempRoot() + "/a.mp3");
        const QString listFile = lw.list.NodeKey();
        {
            QFile f(listFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("<ITEM><FILE>/music/a.mp3</FILE></ITEM>\r\n");
        }
        const auto valuesBefore = storedValues();
        QuitOnTermination termination;
        ASSERT_TRUE(termination.catching());
        AskForWayOutOnTermination(termination);

        bool reached = false;
        int ticksSinceEnd = 0;
        std::string wrong;
        QList<QPointer<QWidget>> openAtEnd;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!reached) {
                if (!c.reached())
                    return;
                reached = true;
                if (c.change)
                    c.change();
                for (QWidget* open : {QApplication::activeModalWidget(), QApplication::activePopupWidget()})
                    openAtEnd << open;
                giveEnd(w, end);
                return;
            }
            if (!wrong.empty())
                return;
            // The end reaches the program within a few turns of its loop (a
            // signal's pipe is ready at once): one that asked for no way out
            // by then never will.
            if (!platform::onWayOut() && ++ticksSinceEnd > 20) {
                wrong = "the end asked for no way out";
                platform::askForWayOut();
                return;
            }
            // Once ended: whatever opens now (a question, a box) is the first wrong state.
            QWidget* now = QApplication::activeModalWidget();
            if (!now || openAtEnd.contains(now))
                return;
            auto* box = qobject_cast<QMessageBox*>(now);
            wrong = "the way out opened " + (box ? "a box saying \"" + box->text() + "\"" : now->windowTitle()).toStdString();
            if (auto* dialog = qobject_cast<QDialog*>(now))
                dialog->done(QDialog::Rejected);
            platform::askForWayOut();
        });
        watch.start();
        // A case that never reaches its state, or a way out that never ends,
        // fails here rather than at the test runner's limit.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            ADD_FAILURE() << (reached ? "the way out did not end" : "the case never reached its state") << " within "
                          << testenv::GateDeadline::seconds();
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->done(QDialog::Rejected);
            platform::askForWayOut();
            QCoreApplication::exit(0);
        });
        deadline.start(int(testenv::kGateDeadline.count()));

        QTimer::singleShot(0, [&c, w] {
            if (w)
                c.open(w);
        });
        const int rc = RunToTheWayOut();
        watch.stop();
        deadline.stop();

        ASSERT_TRUE(reached);
        EXPECT_EQ(wrong, "");
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(g_bAppClosing);
        EXPECT_TRUE(w.isNull()) << "the main window stayed";
        for (QWidget* left : QApplication::topLevelWidgets())
            EXPECT_FALSE(left->isVisible()) << "left on screen: " << left->objectName().toStdString() << " "
                                            << left->windowTitle().toStdString();
        EXPECT_EQ(storedValues(), valuesBefore) << "a setting changed on the way out";
        QFile f(listFile);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly) && f.readAll().contains("<ITEM>")) << "the list was cleared";
    }

    template <size_t N> void runAll(const Case (&cases)[N])
    {
        for (const Case& c : cases)
            for (End end : c.ends) {
                run(c, end);
                TearDown();
                SetUp();
            }
    }

    static void giveEnd(const QPointer<FrmMain>& w, End end)
    {
        switch (end) {
        case End::Sigterm: std::raise(SIGTERM); break;
        case End::Sigint: std::raise(SIGINT); break;
        case End::Sighup: std::raise(SIGHUP); break;
        case End::Exit:
            // The Mode menu's own item when it is open, else the command.
            if (QMenu* mode = openMenuWith("Exit")) {
                for (QAction* a : mode->actions())
                    if (a->text().trimmed() == "Exit")
                        a->trigger();
            } else if (w) {
                w->SendCommand("Exit");
            }
            break;
        case End::Close:
            if (w)
                w->close();
            break;
        }
    }

    static constexpr int kCaught[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction earlier[std::size(kCaught)] {};
    QString listsFolder;
};

// Each toolbar menu open, clicked open as the user opens it.
Case menuCase(const char* what, const char* button, const char* item, std::vector<End> ends)
{
    return {what, std::move(ends),
            [button](FrmMain* w) { w->tlbrTop_ButtonClick(w->tlbrTop->ButtonIndex(button)); },
            [item] { return openMenuWith(item) != nullptr; }};
}

std::vector<End> with(std::vector<End> ends, std::initializer_list<End> more)
{
    ends.insert(ends.end(), more);
    return ends;
}

} // namespace

TEST_F(WayOut, MenusOpen)
{
    const Case cases[] = {
        {"nothing open", with(kSignals, {End::Exit, End::Close}), [](FrmMain*) {},
         [] { return frmMainLoaded() && frmMain()->isVisible(); }},
        menuCase("the Items List menu", "Items List", "Save As...", with(kSignals, {End::Close})),
        menuCase("the Tools menu", "Tools", "Notes", with(kSignals, {End::Close})),
        menuCase("the Options menu", "Options", "ID3 Tags", with(kSignals, {End::Close})),
        menuCase("the Mode menu", "Mode", "Transparent", with(kSignals, {End::Exit, End::Close})),
        menuCase("the Help menu", "Help", "About", with(kSignals, {End::Close})),
    };
    runAll(cases);
}

TEST_F(WayOut, DialogsAndBoxesOpen)
{
    const Case cases[] = {
        {"Options > General", kSignals, [](FrmMain* w) { w->SendCommand("General"); }, modalTitled("Options"),
         [] { frmOptions()->chkClearOnExit->click(); }},
        {"Options > Advanced", kSignals, [](FrmMain* w) { w->SendCommand("Advanced"); }, modalTitled("Options"),
         [] { frmOptions()->chkDisplayMSGWhenExit->click(); }},
        {"the Audio Format dialog over the Options dialog", kSignals,
         [](FrmMain* w) {
             whenReached(modalTitled("Options"), [] { frmOptions()->cmdEditTargetFormat->click(); });
             w->SendCommand("General");
         },
         modalTitled("Audio Format")},
        {"the list's properties", kSignals, [](FrmMain* w) { w->SendCommand("Items List Properties"); },
         [] { return g_frmDirPropertiesLoaded() && g_frmDirProperties()->isVisible(); }},
        {"an item's properties", kSignals,
         [](FrmMain* w) {
             w->cGrid1->setSelectedRow(1);
             w->SendCommand("Rename Item");
         },
         modalTitled("Item Properties")},
        {"the Editor's file dialog", kSignals,
         [](FrmMain* w) {
             // On an empty list the editor's button asks for files first.
             w->cGrid1->ClearRows();
             w->SendCommand("Audio Analyser");
         },
         [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; }},
        {"the exit question of Exit", kSignals, [](FrmMain* w) { w->SendCommand("Exit"); },
         [] { return openBoxSaying(question()) != nullptr; }, {}, true},
        {"the exit question of the close box", kSignals, [](FrmMain* w) { w->close(); },
         [] { return openBoxSaying(question()) != nullptr; }, {}, true},
        {"an error box: Exit refused while a tool job runs", kSignals,
         [](FrmMain* w) {
             SetToolJobRunning(true);
             w->SendCommand("Exit");
         },
         [] { return openBoxSaying("A job is still running") != nullptr; }},
    };
    runAll(cases);
}

// A termination signal during the start: the start ends at its next step,
// the main window never shown, and the way out ends the program with 0
// without running its loop.
TEST_F(WayOut, ASignalDuringTheStartEndsItTheSameWay)
{
    testenv::installMachineKeys();
    QuitOnTermination termination;
    ASSERT_TRUE(termination.catching());
    AskForWayOutOnTermination(termination);
    bool shown = false;
    StartupWindows windows;
    windows.loadOptions = [] { frmOptions(); };
    windows.loadAudioProp = [] { g_frmAudioProp(); };
    windows.loadMain = [] { frmMain(); };
    windows.showMain = [&] {
        shown = true;
        frmMain()->show();
    };
    windows.startMainInTray = windows.showMain;
    ASSERT_FALSE(frmMainLoaded());
    // Noted now; the start meets it at its first yield, as the splash fades in.
    std::raise(SIGTERM);
    ASSERT_TRUE(Main({}, windows));
    ASSERT_TRUE(platform::onWayOut()) << "the start never met the signal";
    EXPECT_FALSE(shown) << "the start went on to show the main window";
    EXPECT_FALSE(frmMainLoaded()) << "the start went on to load the main window";
    bool looped = false;
    QTimer::singleShot(0, [&] { looped = looped || QThread::currentThread()->loopLevel() > 0; });
    EXPECT_EQ(RunToTheWayOut(), 0);
    EXPECT_FALSE(looped) << "the program's loop ran";
    for (QWidget* left : QApplication::topLevelWidgets())
        EXPECT_FALSE(left->isVisible()) << "left on screen: " << left->objectName().toStdString();
}

// Asked for, the way out closes the popups open, also those that run no
// loop of its own (a menu popped up, and its submenu): none stays on screen
// over the windows going, holding the mouse and the keys.
TEST_F(WayOut, AskingClosesThePopupsOpen)
{
    QWidget owner;
    owner.show();
    QMenu menu(&owner);
    menu.addAction("Item");
    QMenu* more = menu.addMenu("More");
    more->addAction("Other");
    menu.popup(owner.mapToGlobal(QPoint(5, 5)));
    more->popup(owner.mapToGlobal(QPoint(60, 5)));
    ASSERT_EQ(QApplication::activePopupWidget(), more);
    EXPECT_TRUE(platform::askForWayOut());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a popup stayed open on the way out";
    EXPECT_FALSE(more->isVisible());
    EXPECT_FALSE(menu.isVisible());
}

// Only the first ask takes the way out. A second (a second signal, an Exit
// given meanwhile) finds it under way and changes nothing: what has opened
// since stays as it is.
TEST_F(WayOut, ASecondAskChangesNothing)
{
    QWidget owner;
    owner.show();
    EXPECT_TRUE(platform::askForWayOut());
    QMenu menu(&owner);
    menu.addAction("Item");
    menu.popup(owner.mapToGlobal(QPoint(5, 5)));
    ASSERT_EQ(QApplication::activePopupWidget(), &menu);
    EXPECT_FALSE(platform::askForWayOut()) << "a second ask took the way out again";
    EXPECT_TRUE(menu.isVisible()) << "a second ask closed what opened since";
    EXPECT_TRUE(platform::onWayOut());
    menu.close();
}

// On the way out nobody answers a box: each answers as by its safe button
// (a question No or Cancel, never Yes or OK), whether it was open when the
// way out came or comes on the way out, and what it says then is kept on
// standard error.
TEST_F(WayOut, ABoxAnswersAsByItsSafeButton)
{
    const struct {
        const char* what;
        int buttons;
        int safe;
    } cases[] = {
        {"OK", vbOKOnly, vbOK},
        {"OK, Cancel", vbOKCancel, vbCancel},
        {"Abort, Retry, Ignore", vbAbortRetryIgnore, vbAbort},
        {"Yes, No, Cancel", vbYesNoCancel, vbCancel},
        {"Yes, No", vbYesNo, vbNo},
        {"Retry, Cancel", vbRetryCancel, vbCancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        whenReached([] { return openBoxSaying("Open when the way out comes") != nullptr; },
                    [] { platform::askForWayOut(); });
        const int open = MsgBox("Open when the way out comes", c.buttons | vbQuestion);
        ASSERT_TRUE(platform::onWayOut());
        testing::internal::CaptureStderr();
        const int later = MsgBox("Coming on the way out", c.buttons | vbQuestion);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(open, c.safe) << "the box open when the way out came";
        EXPECT_EQ(later, c.safe) << "the box that came on the way out";
        EXPECT_NE(said.find("Coming on the way out"), std::string::npos) << said;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        platform::forgetWayOut();
    }
}

namespace {

// Notes whether a window of that name was shown.
class ShownWatch : public QObject {
public:
    explicit ShownWatch(QString name) : m_name(std::move(name)) { qApp->installEventFilter(this); }
    bool shown = false;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show && o->objectName() == m_name)
            shown = true;
        return false;
    }

private:
    QString m_name;
};

} // namespace

// A termination signal that comes before anything watches for it (the
// program catches them from its first instruction, before its application
// object exists) asks for the way out the moment the program names its
// quit: the start then ends through the way out without its splash, no
// window loaded, and the program ends with 0 without running its loop.
TEST_F(WayOut, ASignalBeforeTheApplicationWatchesEndsTheStartBeforeItsSplash)
{
    testenv::installMachineKeys();
    ASSERT_TRUE(CatchTerminationSignals());
    std::raise(SIGTERM);
    QuitOnTermination termination;
    ASSERT_TRUE(termination.catching());
    AskForWayOutOnTermination(termination);
    EXPECT_TRUE(platform::onWayOut()) << "the signal waited for a turn of the event loop";
    const ShownWatch splash("g_frmSplash");
    bool loaded = false;
    StartupWindows windows;
    windows.loadOptions = windows.loadAudioProp = windows.loadMain = windows.showMain = windows.startMainInTray =
        [&loaded] { loaded = true; };
    ASSERT_TRUE(Main({}, windows));
    EXPECT_FALSE(splash.shown) << "the start showed its splash";
    EXPECT_FALSE(loaded) << "the start went on to load a window";
    bool looped = false;
    QTimer::singleShot(0, [&] { looped = looped || QThread::currentThread()->loopLevel() > 0; });
    EXPECT_EQ(RunToTheWayOut(), 0);
    EXPECT_FALSE(looped) << "the program's loop ran";
}
