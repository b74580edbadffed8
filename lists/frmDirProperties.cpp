/*
 * Shows one tree node's name, content summary and path in a non-modal dialog kept as a single
 * instance, and renames a list's file from OK. ShowListProperties fills the instance from
 * g_frmDirProperties and shows it. OK checks the name, renames the file without replacing another,
 * then updates the node's key and text and the grid title. Closing marks the dialog unloaded and
 * deletes it, so the next request builds a fresh one.
 */
#include "lists/frmDirProperties.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <cerrno>
#include <cstring>

#include "components/controls/cContextMenu.h"
#include "components/controls/cImageList.h"
#include "components/controls/cStatusBar.h"
#include "components/controls/cTabControl.h"
#include "core/CommonLook.h"
#include "core/MainWindowServices.h"
#include "core/PathNames.h"
#include "core/WindowHelpers.h"
#include "lists/AnswerBound.h"
#include "lists/ListFile.h"
#include "lists/ListTree.h"
#include "lists/NameBox.h"
#include "platform/MessageBox.h"
#include "platform/WayOut.h"
#include "settings/Options.h"
#include "settings/SettingsWidgets.h"

namespace {

// The single dialog; QPointer turns null once the dialog is deleted.
QPointer<FrmDirProperties>& windowRef()
{
    static QPointer<FrmDirProperties> p;
    return p;
}

QString blanks(int n) { return QString(n, QLatin1Char(' ')); }

template <class T> T* named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

FrmDirProperties::FrmDirProperties(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("g_frmDirProperties"));
    setWindowTitle(QStringLiteral("Items List Properties"));
    setModal(false);
    const int width = TwipsToPixels(6600);
    const int height = TwipsToPixels(4200);
    setFixedSize(width, height);

    BuildTitleStrip(this, QStringLiteral("Properties"), picTitle, lblTitle);
    picTitle->setGeometry(0, 0, width, 30);

    cTabControl1 = named(new cTabControl(this), "cTabControl1");
    cTabControl1->setGeometry(8, 38, width - 16, height - 38 - 48);

    TabGeneral = named(new QWidget(this), "TabGeneral");
    auto* g = new QGridLayout(TabGeneral);
    g->setContentsMargins(16, 12, 12, 8);
    lblFolderName = named(new QLabel(QStringLiteral("Items List Name:"), TabGeneral), "lblFolderName");
    txtFolderName = named(new QLineEdit(TabGeneral), "txtFolderName");
    new NameKeyFilter(txtFolderName);
    lblThisFolderContain =
        named(new QLabel(QStringLiteral("This items list contains:"), TabGeneral), "lblThisFolderContain");
    lblContain = named(new QLabel(TabGeneral), "lblContain");
    lblPath = named(new QLabel(QStringLiteral("Path:"), TabGeneral), "lblPath");
    txtPath = named(new QLineEdit(TabGeneral), "txtPath");
    txtPath->setReadOnly(true);
    imgOpenDestFolder = named(new QLabel(TabGeneral), "imgOpenDestFolder");
    lblOpenDestinationDestinationFolder = named(new LinkLabel(QStringLiteral("Open destination folder"), TabGeneral),
                                                "lblOpenDestinationDestinationFolder");
    g->addWidget(lblFolderName, 0, 0);
    g->addWidget(txtFolderName, 0, 1);
    g->addWidget(lblThisFolderContain, 1, 0);
    g->addWidget(lblContain, 1, 1);
    g->addWidget(lblPath, 2, 0);
    g->addWidget(txtPath, 2, 1);
    auto* link = new QHBoxLayout;
    link->addWidget(imgOpenDestFolder);
    link->addWidget(lblOpenDestinationDestinationFolder);
    link->addStretch(1);
    g->addLayout(link, 3, 0, 1, 2);
    g->setColumnStretch(1, 1);
    g->setRowStretch(4, 1);

    auto* buttonRow = new QWidget(this);
    buttonRow->setGeometry(8, height - 44, width - 16, 38);
    auto* b = new QHBoxLayout(buttonRow);
    b->setContentsMargins(0, 0, 0, 0);
    cmdOk = named(new QPushButton(QStringLiteral("OK"), buttonRow), "cmdOk");
    cmdCancel = named(new QPushButton(QStringLiteral("Cancel"), buttonRow), "cmdCancel");
    cmdOk->setDefault(true);
    b->addStretch(1);
    b->addWidget(cmdOk);
    b->addWidget(cmdCancel);

    connect(cmdOk, &QPushButton::clicked, this, &FrmDirProperties::cmdOk_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &FrmDirProperties::cmdCancel_Click);
    connect(lblOpenDestinationDestinationFolder, &LinkLabel::clicked, this,
            &FrmDirProperties::lblOpenDestinationDestinationFolder_Click);

    // Run last, once every widget it styles exists.
    Form_Load();
}

void FrmDirProperties::Form_Load()
{
    ApplyCommonLook(this, picTitle, lblTitle);
    SetForeColor(TabGeneral, g_lTextColor);
    MainWindowServices* w = mainWindow();
    cTabControl1->setImageList(w ? w->imgMenu : nullptr);
    cTabControl1->AddTab(QStringLiteral("Information"), -1, true, QStringLiteral("Information"));
    placePage();
}

void FrmDirProperties::placePage()
{
    // The page covers the tab control's client area, converted from twips, reaching 50 twips
    // further left and wider.
    TabGeneral->setGeometry(TwipsToPixels(cTabControl1->ClientLeft() - 50), TwipsToPixels(cTabControl1->ClientTop()),
                            TwipsToPixels(cTabControl1->ClientWidth() + 50),
                            TwipsToPixels(cTabControl1->ClientHeight()));
    TabGeneral->raise();
}

void FrmDirProperties::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Placed again on every show, after the base class has shown the dialog.
    placePage();
}

// Escape goes through close, so it ends in closeEvent like the other ways out.
void FrmDirProperties::reject() { close(); }

void FrmDirProperties::closeEvent(QCloseEvent* event)
{
    event->accept();
    // Set at once because deleteLater deletes later: until then the QPointer still holds this
    // dialog, and the flag keeps g_frmDirProperties from handing it out again.
    m_bUnloaded = true;
    deleteLater();
}

void FrmDirProperties::cmdCancel_Click() { close(); }

void FrmDirProperties::cmdOk_Click()
{
    // Without the flag, OK only closes.
    if (!bEditFolderName) {
        close();
        return;
    }
    const QString name = txtFolderName->text().trimmed();
    // The trimmed name is written back, so the user sees exactly what was checked.
    txtFolderName->setText(name);
    auto stop = [this] { txtFolderName->setFocus(); };
    if (name.isEmpty()) {
        MsgBox(QStringLiteral("Empty Item Name.") + blanks(42), vbInformation | vbOKOnly, QString(), this);
        return stop();
    }
    if (!IsValidFileName(name)) {
        MsgBox(QStringLiteral("Illegal Item Name.") + blanks(42), vbInformation | vbOKOnly, QString(), this);
        int keyAscii = '?';
        FilterIllegalNameKey(txtFolderName, keyAscii);
        return stop();
    }
    // The node went away while the dialog was open: there is nothing left to rename.
    if (!m_node) {
        close();
        return;
    }
    // An unchanged name closes without touching the file.
    if (name == m_node.NodeText()) {
        close();
        return;
    }

    const QString key = m_node.NodeKey();
    // CD drives and roots change their text only; a list's file is renamed first, keeping its
    // folder, with ".flst" added to the typed name.
    if (!IsCDNode(key) && !IsMainNode(key)) {
        const QString newPath = GetFolderFromPath(key.left(key.size() - 1)) + name + QStringLiteral(".flst");
        const int err = RenameListFileNoReplace(key, newPath);
        // On any failure the dialog stays open with focus on the name, so the user can try
        // another.
        if (err == EEXIST) {
            MsgBox(QStringLiteral("Folder name already exists, please select a different name."), vbInformation,
                   QString(), this);
            return stop();
        }
        if (err == kListFileNoAnswer) {
            // No message box while the application is on its way out.
            if (!platform::onWayOut())
                MsgBox(ListFileNoAnswerNote(key, QStringLiteral("its list keeps its name.")), vbExclamation,
                       QString(), this);
            return stop();
        }
        if (err != 0) {
            // The list keeps its name, its node and its file.
            MsgBox(QString::fromLocal8Bit(std::strerror(err)) + QStringLiteral(" (%1).").arg(err) + blanks(28),
                   vbInformation, QString(), this);
            return stop();
        }
        // The key follows the file only after the rename worked, then the rest of the program
        // learns the old and new paths.
        m_node.setNodeKey(newPath);
        ListFileRenamed(key, newPath);
    }

    MainWindowServices* w = mainWindow();
    // The title above the grid names the shown node only.
    if (w && w->lblListName && w->cTreeView1 && w->cTreeView1->SelectedNode() == m_node)
        w->lblListName->setText(name);
    m_node.setNodeText(name);
    close();
}

void FrmDirProperties::lblOpenDestinationDestinationFolder_Click()
{
    // With the node gone, the path shown in the dialog is used instead.
    OpenDestFolder(FolderOfNodeKey(m_node ? m_node.NodeKey() : txtPath->text()), this);
}

FrmDirProperties* g_frmDirProperties()
{
    // A new dialog when there is none or the old one is closing.
    if (!windowRef() || windowRef()->m_bUnloaded)
        windowRef() = new FrmDirProperties(nullptr);
    return windowRef();
}

bool g_frmDirPropertiesLoaded() { return windowRef() && !windowRef()->m_bUnloaded; }

void ShowListProperties(const cTreeNode& node)
{
    FrmDirProperties* dialog = g_frmDirProperties();
    dialog->m_node = node;
    dialog->txtFolderName->setText(node.NodeText());
    MainWindowServices* w = mainWindow();
    // The summary is whatever that status panel says at this moment.
    dialog->lblContain->setText(w && w->cStatusBar1 ? w->cStatusBar1->PanelText(QStringLiteral("Items List Properties"))
                                                    : QString());
    dialog->txtPath->setText(node.NodeKey());
    // Roots are told apart by their key, so that a list may be called "Items Lists".
    if (!node || IsMainNode(node.NodeKey())) {
        dialog->close();
        return;
    }
    dialog->bEditFolderName = true;
    dialog->txtFolderName->setEnabled(true);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void lblListName_Click()
{
    MainWindowServices* w = mainWindow();
    if (!w || !w->cTreeView1 || !w->m_cMenu)
        return;
    const QString key = w->cTreeView1->SelectedNode().NodeKey();
    if (key.isEmpty() || IsMainNode(key))
        return;
    // Goes through the main window's menu router with that item's index, so the same command path
    // runs as from the menu.
    w->m_cMenu_Click(w->m_cMenu->MenuIndexForKey(QStringLiteral("Items List Properties")));
}

QString FolderOfNodeKey(const QString& key)
{
    // A key that is empty or a drive's gives no folder.
    if (key.isEmpty() || IsCDNode(key))
        return QString();
    // Tested before IsMainNode, so only the lists root maps to the lists folder and any other root
    // to nothing.
    if (key.startsWith(QLatin1String("##MAINITEMS")))
        return g_sItemsListDir;
    if (IsMainNode(key))
        return QString();
    return GetFolderOfFile(key);
}

void OpenDestFolder(const QString& sDir, QWidget* owner)
{
    if (sDir.isEmpty())
        return;
    QString s = sDir;
    if (!s.endsWith(QLatin1Char('/')))
        s += QLatin1Char('/');
    // The folder may lie on a share that stopped: looked at with a bound first.
    const auto isFolder = WithinAnswerBound([s] { return IsFolder(s); });
    if (!isFolder) {
        if (!platform::onWayOut())
            MsgBox(QStringLiteral("The folder %1 does not answer.").arg(s), vbExclamation, QString(), owner);
        return;
    }
    // An existing folder opens with the desktop; a missing one is offered for creation first.
    if (*isFolder)
        ShellOpen(owner, s);
    else
        OpenFolderOfferingToCreate(s, QString(), owner);
}
