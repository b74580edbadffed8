// The exit: the question, the refusal while a job runs, and the teardown.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "components/controls/cSysTray.h"
#include "app/WayOut.h"
#include "core/RegistryRoutines.h"
#include "core/Shutdown.h"
#include "core/Startup.h"
#include "core/ToolFrameServices.h"
#include "lists/AnswerBound.h"
#include "lists/ListFile.h"
#include "lists/ListSaves.h"
#include "mainwindow/frmNotes.h"
#include "platform/ProgramDir.h"
#include "platform/WayOut.h"
#include "settings/AppState.h"
#include "settings/frmOptions.h"
#include "tests/lists/HeldOpens.h"
#include "tests/mainwindow/PlayerWindowSupport.h"

using pwtest::ListWindow;

namespace {

const QString kRecord = "<ITEM><FILE>/music/a.mp3</FILE></ITEM>\r\n";

QString question() { return "Are you sure you want to exit '" + g_sAppName + " " + g_sAppVersion + "' ?"; }

QString storedSize(const char* name)
{
    RegistryRoutines r;
    r.setHkey(HKEY_LOCAL_MACHINE);
    r.setKeyRoot(MachineKeyRoot());
    r.setSubkey("General");
    return r.GetRegistryValue(name, "missing").toString();
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The way out, when it was asked for, taken as the program's top takes it;
// then whether the main window went.
bool gone()
{
    if (platform::onWayOut())
        EXPECT_EQ(TakeTheWayOut(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !frmMainLoaded();
}

// The program runs on as new: the next part of a test.
void runAgain()
{
    platform::forgetWayOut();
    g_bAppClosing = false;
}

} // namespace

TEST(Exit, AnsweringNoKeepsEverythingAsItWas)
{
    ListWindow lw;
    FrmMain* w = lw.w;
    w->show();
    frmOptions()->show(); // loading it reads the options: set the one this test needs after
    g_bDisplayMSGWhenExit = true;
    testenv::ScriptedMessageBoxes boxes;
    boxes.answer(vbNo);
    int refreshes = 0;
    w->RefreshInformation = [&] { ++refreshes; };

    w->SendCommand("Exit");
    ASSERT_EQ(boxes.prompts(), QStringList{question()});
    EXPECT_EQ(boxes.shown()[0].buttons(), int(vbYesNo));
    EXPECT_EQ(boxes.shown()[0].icon(), int(vbInformation));
    EXPECT_EQ(boxes.shown()[0].title, g_sAppName + " " + g_sAppVersion);
    EXPECT_FALSE(gone());
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(g_bAppClosing);
    EXPECT_EQ(refreshes, 1) << "a cancelled exit refreshes like any command";
    EXPECT_TRUE(w->cSysTray1->TrayIconAdded());

    // The Options dialog still only hides when closed.
    frmOptions()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frmOptionsLoaded());
    UnloadMain();
    UnloadOptions();
}

TEST(Exit, ExitTearsDownInOrderAndStoresTheSize)
{
    QPointer<FrmOptions> options = frmOptions(); // loaded first: it reads the options
    ListWindow lw([] {
        g_bDisplayMSGWhenExit = false;
        g_bClearOnExit = false;
    });
    FrmMain* w = lw.w;
    w->setWidth(12000);
    w->setHeight(8000);
    w->show();
    const QString editor = AppPath() + "/tmpeditor.wav";
    const QString tts = AppPath() + "/tmptts.wav";
    writeFile(editor, "RIFF");
    writeFile(tts, "RIFF");
    FrmNotes* notes = g_frmNotes();
    notes->show();
    notes->Text1->setPlainText("saved at exit");
    cSysTray* tray = w->cSysTray1;
    bool trayRemoved = false;
    QObject::connect(tray, &QObject::destroyed, [&] { trayRemoved = true; });
    testenv::ScriptedMessageBoxes boxes;

    w->SendCommand("RC Exit");
    ASSERT_TRUE(platform::onWayOut());
    EXPECT_FALSE(trayRemoved) << "the teardown ran before the way out came to the top";
    // The teardown as the way out runs it; the window goes after.
    w->TakeWayOut();
    EXPECT_TRUE(boxes.shown().empty()) << "no question without the option";
    EXPECT_FALSE(tray->TrayIconAdded());
    EXPECT_TRUE(g_bAppClosing);
    EXPECT_FALSE(QFile::exists(editor));
    EXPECT_FALSE(QFile::exists(tts));
    EXPECT_EQ(fileBytes(NotesFilePath()), "saved at exit\r\n") << "the notes window saves as it unloads";
    EXPECT_EQ(storedSize("lWidth"), "12000");
    EXPECT_EQ(storedSize("lHeight"), "8000");
    EXPECT_TRUE(gone());
    EXPECT_TRUE(options.isNull()) << "the settings dialogs really unload at exit";
    EXPECT_FALSE(g_frmNotesLoaded());
    runAgain();

    // Without the temporary files the exit says nothing either.
    ListWindow again([] { g_bDisplayMSGWhenExit = false; });
    again.w->close();
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_TRUE(gone());
    runAgain();
}

TEST(Exit, ClearOnExitEmptiesOnlyAnItemsList)
{
    enum Selected { List, ItemsRoot, CDsRoot, Drive };
    struct Case {
        const char* name;
        bool option;
        Selected selected;
        bool emptied;
    };
    const Case cases[] = {
        {"a list", true, List, true},
        {"option off", false, List, false},
        {"the Items Lists root", true, ItemsRoot, false},
        {"the Audio CDs root", true, CDsRoot, false},
        {"a CD drive", true, Drive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListWindow lw([&] {
            g_bDisplayMSGWhenExit = false;
            g_bClearOnExit = c.option;
        });
        const QString file = lw.list.NodeKey();
        writeFile(file, kRecord.toUtf8());
        const cTreeNode nodes[] = {lw.list, lw.items, lw.cds, lw.drive};
        cTreeNode(nodes[c.selected]).setNodeSelected(true);
        testenv::ScriptedMessageBoxes boxes;
        lw.w->close();
        EXPECT_TRUE(gone());
        EXPECT_TRUE(boxes.shown().empty()) << "nothing is asked";
        EXPECT_EQ(fileBytes(file).contains("<ITEM>"), !c.emptied);
        runAgain();
    }
}

TEST(Exit, RefusedWhileAToolJobRuns)
{
    ListWindow lw([] { g_bDisplayMSGWhenExit = true; });
    FrmMain* w = lw.w;
    w->show();
    testenv::ScriptedMessageBoxes boxes;
    SetToolJobRunning(true);
    EXPECT_FALSE(w->close());
    EXPECT_FALSE(w->ConfirmExit());
    w->ExitWithoutAsking();
    ASSERT_EQ(boxes.shown().size(), 3u);
    for (const auto& box : boxes.shown()) {
        EXPECT_TRUE(box.prompt.contains("job is still running"));
        EXPECT_EQ(box.icon(), int(vbExclamation));
    }
    EXPECT_FALSE(g_bAppClosing);
    EXPECT_FALSE(gone());
    EXPECT_TRUE(w->cSysTray1->TrayIconAdded());

    // Once the job has ended the exit goes ahead.
    SetToolJobRunning(false);
    boxes.answer(vbYes);
    w->close();
    EXPECT_EQ(boxes.prompts().last(), question());
    EXPECT_TRUE(gone());
    runAgain();
}

TEST(Exit, TheShutdownCountdownAsksOnceThenExits)
{
    ListWindow lw([] { g_bDisplayMSGWhenExit = true; });
    FrmMain* w = lw.w;
    w->show();
    testenv::ScriptedMessageBoxes boxes;

    // No: the program goes on.
    boxes.answer(vbNo);
    EXPECT_FALSE(w->ConfirmExit());
    EXPECT_FALSE(g_bAppClosing);

    // Yes: the exit that follows does not ask again.
    boxes.answer(vbYes);
    ASSERT_TRUE(w->ConfirmExit());
    EXPECT_TRUE(w->ExitWithoutAsking());
    EXPECT_EQ(boxes.prompts(), QStringList({question(), question()}));
    EXPECT_TRUE(gone());
    runAgain();
}

// Powering off after a job: the list cleared on exit, the notes and the window
// size are on disk when the request goes out.
TEST(Exit, ThePowerOffRequestFollowsTheExitsSaves)
{
    struct WatchingPower : testenv::RecordingPower {
        std::function<void()> onPowerOff;
        platform::PowerReply powerOff() override
        {
            if (onPowerOff)
                onPowerOff();
            return RecordingPower::powerOff();
        }
    } power;
    ListWindow lw([] {
        g_bDisplayMSGWhenExit = false;
        g_bClearOnExit = true;
    });
    FrmMain* w = lw.w;
    w->setWidth(11000);
    w->setHeight(7000);
    w->show();
    const QString file = lw.list.NodeKey();
    writeFile(file, kRecord.toUtf8());
    FrmNotes* notes = g_frmNotes();
    notes->show();
    notes->Text1->setPlainText("before power-off");
    testenv::ScriptedMessageBoxes boxes;

    QByteArray listAtRequest, notesAtRequest;
    QString heightAtRequest;
    power.onPowerOff = [&] {
        listAtRequest = fileBytes(file);
        notesAtRequest = fileBytes(NotesFilePath());
        heightAtRequest = storedSize("lHeight");
    };
    QTimer::singleShot(0, [] { g_frmTurnOff()->cmdTurnOffNow->click(); });
    ShowTurnOffWindow(30);
    EXPECT_EQ(power.powerOffRequests, 0) << "the request went out before the exit's saves";
    EXPECT_TRUE(gone());

    EXPECT_EQ(power.powerOffRequests, 1);
    EXPECT_FALSE(listAtRequest.contains("<ITEM>")) << listAtRequest.toStdString();
    EXPECT_EQ(notesAtRequest, "before power-off\r\n");
    EXPECT_EQ(heightAtRequest, "7000");
    EXPECT_TRUE(boxes.shown().empty());
    runAgain();
}

// The exit lets a list save under way land while its file answers: its
// edit is in the file before the program ends (and before anything the exit
// does after its saves). A save whose file has stopped answering is left
// after the bound: the exit ends, the file as it was, and standard error says
// which list was not saved.
TEST(Exit, AListSaveUnderWayLandsWhileItsFileAnswersAndIsLeftWhenItStops)
{
    const int defaultBound = ListFileAnswerBoundMs();
    const int gateMs = int(testenv::kGateDeadline.count());
    const QString dir = testenv::tempRoot() + "/Lists at the exit/";
    const QString file = dir + "A.flst";
    const struct {
        const char* name;
        bool answers; // once the exit waits for it
    } cases[] = {{"a file that answers", true}, {"a file that stopped answering", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        writeFile(file, kRecord.toUtf8());
        ListWindow lw([] {
            g_bDisplayMSGWhenExit = false;
            g_bClearOnExit = false;
        });
        FrmMain* w = lw.w;
        lw.list.setNodeKey(file);
        lw.list.setNodeSelected(true);
        BeginShownList(file);
        EndShownList(true);
        lw.add("/music/b.mp3");
        const QByteArray edited = (ItemRecordText(w->cGrid1, 1) + "\r\n").toUtf8();
        SetListFileAnswerBoundMs(c.answers ? gateMs : 300);
        {
            HeldOpens opens({dir}, HeldOpens::Held::OpensInFolder, 0, 1);
            if (!opens.ok())
                GTEST_SKIP() << "holding opens needs CAP_SYS_ADMIN";
            ASSERT_TRUE(SaveGridToFile());
            ASSERT_TRUE(QTest::qWaitFor([&] { return opens.arrived() == 1 || opens.onWindowThread() > 0; }, gateMs));
            ASSERT_EQ(opens.onWindowThread(), 0) << "the save ran on the window's thread";
            // The file answers once the exit waits: the teardown's last step
            // before it took the tray icon away.
            QTimer answer;
            answer.setInterval(0);
            QObject::connect(&answer, &QTimer::timeout, [&] {
                if (c.answers && !w->cSysTray1->TrayIconAdded())
                    opens.release();
            });
            answer.start();
            testing::internal::CaptureStderr();
            platform::askForWayOut();
            w->TakeWayOut();
            const std::string said = testing::internal::GetCapturedStderr();
            answer.stop();
            EXPECT_EQ(fileBytes(file), c.answers ? edited : kRecord.toUtf8());
            const std::string notSaved = "The items list " + file.toStdString() +
                                         " may not hold its last changes: its file does not answer.";
            EXPECT_EQ(said.find(notSaved) != std::string::npos, !c.answers) << said;
            EXPECT_EQ(opens.passed(), 0);
        }
        // In this process the save left goes on; the program itself ends here.
        ASSERT_EQ(WaitForListSaves(gateMs), QStringList());
        EXPECT_TRUE(gone());
        runAgain();
        SetListFileAnswerBoundMs(defaultBound);
    }
}

namespace {

// A window of the program that refuses its close while it is busy.
class BusyWindow : public QWidget {
public:
    BusyWindow()
    {
        setObjectName("frmBusy");
        setAttribute(Qt::WA_DeleteOnClose);
    }
    bool closeAsked = false;

protected:
    void closeEvent(QCloseEvent* e) override
    {
        closeAsked = true;
        e->ignore();
    }
};

} // namespace

// The exit never deletes a window that refused to close, nor waits for it:
// the main window goes, the refusing window stays as it is. Nothing but the
// quit's one wait for the tag writes waits on the way out.
TEST(Exit, AWindowThatRefusesItsCloseIsNeverDeletedNorWaitedFor)
{
    ListWindow lw([] { g_bDisplayMSGWhenExit = false; });
    const QPointer<FrmMain> w = lw.w;
    w->show();
    const QPointer<BusyWindow> busy = new BusyWindow;
    busy->show();
    // Once the exit has asked the window to close: whether the exit waits
    // (the main window taking no input) there.
    bool seen = false, waited = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (seen || !busy || !busy->closeAsked)
            return;
        seen = true;
        waited = w && !w->isEnabled();
    });
    watch.start(0);
    w->SendCommand("Exit");
    EXPECT_TRUE(gone());
    watch.stop();
    runAgain();
    EXPECT_TRUE(busy && busy->closeAsked) << "the exit never asked the window to close";
    EXPECT_FALSE(waited) << "the exit waited for a window that refused";
    ASSERT_FALSE(busy.isNull()) << "the exit deleted a window that refused to close";
    EXPECT_TRUE(busy->isVisible());
    delete busy;
}
