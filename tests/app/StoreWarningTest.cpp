// The start says once that the settings store cannot be written: on a
// read-only file system (a read-only bind mount in a mount namespace of the
// start's own, as a chmod'd folder stays writable for root), or with one key's
// folder read-only. A store that can be written says nothing.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/MessageBox.h"
#include "tests/support/ReadOnlyFolder.h"

namespace {

QString escaped(QString text) { return text.replace('\r', "\\r").replace('\n', "\\n"); }

TEST(StoreWarning, AStoreThatCannotBeWrittenIsSaidOnceAtStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString store = dir.path() + "/registry";
    const QString key = store + "/HKEY_LOCAL_MACHINE/SOFTWARE/Quorvex/Kelvane/General";
    ASSERT_TRUE(QDir().mkpath(key));
    QString cannot;
    if (testenv::readOnlyFolderCommand(store, "true", {}, &cannot).isEmpty())
        GTEST_SKIP() << cannot.toStdString();

    // One warning box with OK, naming the folder.
    const auto box = [](const QString& folder) {
        return "box " + QString::number(vbOKOnly | vbExclamation) + ": " +
               escaped("The settings cannot be saved: the folder\r\n\r\n" + folder +
                       "\r\n\r\ncannot be written. Changes you make to the settings will not be kept.");
    };
    const struct {
        const char* what;
        QString readOnly; // "" : none
        QStringList said;
    } cases[] = {
        {"a store that can be written", "", {"boxes 0"}},
        {"a read-only store", store, {box(store), "boxes 1"}},
        {"one key's folder read-only", key, {box(key), "boxes 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList command{KELVANE_STORE_WARNING_PROBE, store};
        if (!c.readOnly.isEmpty())
            command = testenv::readOnlyFolderCommand(c.readOnly, command.first(), {store}, &cannot);
        ASSERT_FALSE(command.isEmpty()) << cannot.toStdString();
        QProcess start;
        start.start(command.takeFirst(), command);
        ASSERT_TRUE(start.waitForFinished(30000)) << "the start never ended";
        const QString err = QString::fromLocal8Bit(start.readAllStandardError());
        EXPECT_EQ(start.exitCode(), 0) << err.toStdString();
        const QStringList said = QString::fromLocal8Bit(start.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(said, c.said) << err.toStdString();
    }
}

} // namespace
