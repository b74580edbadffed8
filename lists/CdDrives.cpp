#include "lists/CdDrives.h"

#include <QHash>
#include <QPointer>
#include <QScopeGuard>
#include <memory>
#include <vector>

#include "components/disc/cAudioCDRipper.h"
#include "components/controls/cGrid.h"
#include "components/controls/cTreeView.h"
#include "core/MainWindowServices.h"
#include "core/OffThreadWait.h"
#include "lists/ListLoader.h"
#include "lists/ListTree.h"
#include "platform/MessageBox.h"

namespace {

using DiscReading = cAudioCDRipper::DiscReading;

// What the polling saw in each drive at its last tick, by device name.
QHash<QString, QString> g_seenDiscs;

// The polling reads the drives on a worker while the window goes on.
OffThreadWait& pollReads()
{
    static OffThreadWait wait;
    return wait;
}

cTreeNode selectedNode(MainWindowServices* w)
{
    return w && w->cTreeView1 ? w->cTreeView1->SelectedNode() : cTreeNode();
}

// The readers of every drive node's device (node i is device i - 1), run on
// one worker; empty when the window went meanwhile.
std::vector<DiscReading> readDrives(OffThreadWait& wait, cAudioCDRipper* r, int count)
{
    std::vector<std::function<DiscReading()>> readers;
    for (int i = 0; i < count; ++i)
        readers.push_back(r->DeviceReader(i));
    auto readings = std::make_shared<std::vector<DiscReading>>();
    if (!wait.run([readers, readings] {
            for (const auto& read : readers)
                readings->push_back(read());
        }))
        return {};
    return *readings;
}

// Loads a drive node from a reading already made, nothing read again.
void listFromReading(const cTreeNode& node, const DiscReading& reading, bool lookup)
{
    const PendingCDReading pending(reading, lookup);
    cTreeView1_NodeClick(node);
}

} // namespace

void ShowCDReading(const cAudioCDRipper::DiscReading& reading)
{
    MainWindowServices* w = mainWindow();
    cAudioCDRipper* r = w ? w->cAudioCDRipper1 : nullptr;
    if (!r || !w->cGrid1 || !g_nodAudioCDs || reading.device.isEmpty())
        return;
    cTreeNode node = g_nodAudioCDs.ChildNodes().NodeItem(QStringLiteral("##CD") + reading.device);
    if (!node)
        return;
    // The polling's memory of the drive learns what it holds, as a tick would.
    const bool selected = r->UseReading(reading);
    const QString print = selected ? DiscPrint(r) : QString();
    const auto seen = g_seenDiscs.constFind(reading.device);
    const bool swapped = seen != g_seenDiscs.constEnd() && *seen != print;
    g_seenDiscs.insert(reading.device, print);
    if (!selected || r->TrackCount() < 1 || swapped)
        node.setNodeText(reading.device.left(2));
    if (selectedNode(w).NodeKey() == node.NodeKey())
        listFromReading(node, reading, false);
}

void tmrCDs_Timer()
{
    // A listing's message box or lookup runs the timers on: no tick inside a
    // tick, and none while a listing waits for its drive.
    static bool busy = false;
    MainWindowServices* w = mainWindow();
    if (busy || CDListingWaitsForDrive() || !w || !w->cGrid1 || !g_nodAudioCDs)
        return;
    cAudioCDRipper* r = w->cAudioCDRipper1;
    if (!r)
        return;
    busy = true;
    const auto done = qScopeGuard([] { busy = false; });
    QPointer<cGrid> grid = w->cGrid1;
    // Every drive is read on a worker, once per tick; the window goes on meanwhile.
    const std::vector<DiscReading> readings = readDrives(pollReads(), r, g_nodAudioCDs.ChildNodes().NodeCount());
    for (const DiscReading& reading : readings) {
        // The window, the tree or the shown node may have changed while the
        // drives were read, or while a reload below ran.
        if (!grid || mainWindow() != w || !g_nodAudioCDs)
            return;
        if (!r->UseReading(reading))
            continue;
        const QString name = reading.device;
        const int count = r->TrackCount();
        const QString print = DiscPrint(r);

        // A disc that left, or was swapped for another between two ticks, takes
        // the text the CD database gave the drive with it.
        const auto seen = g_seenDiscs.constFind(name);
        const bool swapped = seen != g_seenDiscs.constEnd() && *seen != print;
        g_seenDiscs.insert(name, print);
        cTreeNode node = g_nodAudioCDs.ChildNodes().NodeItem(QStringLiteral("##CD") + name);
        if (!node)
            continue;
        if (count < 1 || swapped)
            node.setNodeText(name.left(2));

        if (selectedNode(w).NodeKey() != node.NodeKey())
            continue;
        const int rows = w->cGrid1->RowCount();
        const QString shown = ShownDiscPrint(name);
        // A disc of data tracks only lists no rows: without the audio test, an
        // empty grid beside it would be reloaded on every tick.
        const bool arrived = count >= 1 && rows == 0 && r->IsAudioCD();
        const bool left = count < 1 && rows > 0;
        // Another disc (or an image replaced) in place of the listed one.
        const bool replaced = print != shown;
        if (arrived || left || replaced)
            listFromReading(node, reading, true);
    }
}

void SelectFirstAudioCD()
{
    MainWindowServices* w = mainWindow();
    cAudioCDRipper* r = w ? w->cAudioCDRipper1 : nullptr;
    if (!r || !g_nodAudioCDs || !w->cGrid1)
        return;
    QPointer<cGrid> grid = w->cGrid1;
    const std::vector<DiscReading> readings = readDrives(pollReads(), r, g_nodAudioCDs.ChildNodes().NodeCount());
    if (!grid || mainWindow() != w || !g_nodAudioCDs)
        return;
    for (const DiscReading& reading : readings) {
        // A disc of data tracks only has tracks too, but nothing to add.
        if (r->UseReading(reading) && r->TrackCount() >= 1 && r->IsAudioCD()) {
            const cTreeNode node = g_nodAudioCDs.ChildNodes().NodeItem(QStringLiteral("##CD") + reading.device);
            if (node)
                listFromReading(node, reading, true);
            return;
        }
    }
}

void cAudioCDRipper1_JobError(int code, const QString& text)
{
    MainWindowServices* w = mainWindow();
    MsgBox(text + QStringLiteral(" (") + QString::number(code) + QStringLiteral(")"), vbOKOnly, QString(),
           w ? w->Form() : nullptr);
}
