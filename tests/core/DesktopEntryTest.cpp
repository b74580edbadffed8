// The desktop entries the program writes (its menu entry and its autostart
// entry) as a desktop reads them: through GLib's key file parser, the one
// the desktop's application launcher uses, and its shell word splitting of
// the Exec line. Each key the desktop needs must come out with its value,
// and the command must start the program of its folder.
#include <glib.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "core/Edition.h"
#include "core/InstallStep.h"
#include "core/RunOnStart.h"
#include "platform/ProductName.h"
#include "platform/ProgramDir.h"
#include "tests/support/TestEnv.h"

namespace {

struct Parsed {
    QString error;               // why the parser refused the file
    QStringList groups;          // in file order
    QMap<QString, QString> keys; // of [Desktop Entry], unescaped
    QStringList command;         // the Exec line's words, field codes expanded
    QString commandError;
};

// Reads the file as the desktop does; an Exec line's only field code here is
// "%%", a literal "%".
Parsed parseEntry(const QString& path)
{
    Parsed p;
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file, QFile::encodeName(path).constData(), G_KEY_FILE_NONE, &error)) {
        p.error = QString::fromUtf8(error->message);
        g_error_free(error);
        g_key_file_free(file);
        return p;
    }
    gsize count = 0;
    gchar** groups = g_key_file_get_groups(file, &count);
    for (gsize i = 0; i < count; ++i)
        p.groups << QString::fromUtf8(groups[i]);
    g_strfreev(groups);
    gchar** keys = g_key_file_get_keys(file, "Desktop Entry", &count, nullptr);
    for (gsize i = 0; keys && i < count; ++i) {
        gchar* value = g_key_file_get_string(file, "Desktop Entry", keys[i], nullptr);
        p.keys.insert(QString::fromUtf8(keys[i]), QString::fromUtf8(value ? value : ""));
        g_free(value);
    }
    g_strfreev(keys);
    g_key_file_free(file);

    if (p.keys.contains("Exec")) {
        const QByteArray exec = p.keys.value("Exec").replace("%%", "%").toUtf8();
        gint argc = 0;
        gchar** argv = nullptr;
        if (g_shell_parse_argv(exec.constData(), &argc, &argv, &error)) {
            for (gint i = 0; i < argc; ++i)
                p.command << QString::fromUtf8(argv[i]);
            g_strfreev(argv);
        } else {
            p.commandError = QString::fromUtf8(error->message);
            g_error_free(error);
        }
    }
    return p;
}

// desktop-file-validate's word on the file: empty when it has none.
QString validatorSays(const QString& path)
{
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty())
        return {};
    QProcess validate;
    validate.start(validator, {path});
    if (!validate.waitForFinished(30000))
        return "desktop-file-validate did not finish";
    const QString said = QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError()).trimmed();
    if (validate.exitCode() != 0 && said.isEmpty())
        return QStringLiteral("desktop-file-validate exited with %1").arg(validate.exitCode());
    return said;
}

// Checks what every entry shares: one group, [Desktop Entry], whose keys are
// each on a line of their own (no value holds the next key), an application
// named as the product that starts `program` with `arguments`.
void expectEntry(const QString& path, const QString& program, const QStringList& arguments,
                 const QStringList& moreKeys)
{
    const Parsed p = parseEntry(path);
    ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    EXPECT_EQ(p.groups.join('|').toStdString(), "Desktop Entry");
    const QRegularExpression keyAssignment(QStringLiteral("[A-Za-z][A-Za-z0-9-]*(\\[[^]]*\\])?="));
    for (auto it = p.keys.cbegin(); it != p.keys.cend(); ++it)
        EXPECT_FALSE(it.value().contains(keyAssignment))
            << it.key().toStdString() << "'s value runs into another key: " << it.value().toStdString();
    QStringList wanted = {"Type", "Name", "Exec", "Terminal"};
    wanted += moreKeys;
    for (const QString& key : wanted)
        EXPECT_TRUE(p.keys.contains(key)) << "no " << key.toStdString() << " key";
    EXPECT_EQ(p.keys.value("Type").toStdString(), "Application");
    EXPECT_EQ(p.keys.value("Name").toStdString(), platform::kProductName);
    EXPECT_EQ(p.keys.value("Terminal").toStdString(), "false");
    EXPECT_TRUE(p.commandError.isEmpty()) << p.commandError.toStdString();
    EXPECT_EQ(p.command.join('|').toStdString(), (QStringList{program} + arguments).join('|').toStdString())
        << p.keys.value("Exec").toStdString();
    EXPECT_EQ(validatorSays(path).toStdString(), "");
}

// Program folders plain and with the characters an Exec line must quote or
// escape.
const QStringList kProgramFolders = {
    "/opt/kelvane", "/opt/My Programs/kelvane", "/opt/it's/100%", "/opt/a$b", "/opt/x\"y", "/opt/back\\slash",
};

TEST(DesktopEntry, TheMenuEntryReadsAsTheDesktopReadsIt)
{
    for (const QString& folder : kProgramFolders) {
        SCOPED_TRACE(folder.toStdString());
        const QString share = testenv::tempRoot() + "/share";
        QDir(share).removeRecursively();
        ASSERT_TRUE(InstallDesktopEntry(share, folder));
        const QString entry = share + "/applications/kelvane.desktop";
        ASSERT_NO_FATAL_FAILURE(expectEntry(entry, folder + "/kelvane", {},
                                            {"Icon", "GenericName", "Comment", "Categories", "StartupNotify"}));
        // The icon it names is installed under that name.
        const QString icon = parseEntry(entry).keys.value("Icon");
        EXPECT_TRUE(QFile::exists(share + "/icons/hicolor/48x48/apps/" + icon + ".png")) << icon.toStdString();
    }
}

TEST(DesktopEntry, TheAutostartEntryReadsAsTheDesktopReadsIt)
{
    SetAppModes();
    auto programDirBack = qScopeGuard([] { platform::setProgramDir(QString()); });
    for (const QString& folder : kProgramFolders) {
        SCOPED_TRACE(folder.toStdString());
        const QString programDir = testenv::tempRoot() + folder;
        ASSERT_TRUE(QDir().mkpath(programDir));
        platform::setProgramDir(programDir);
        ASSERT_EQ(SetRunOnStart(true), 1);
        ASSERT_NO_FATAL_FAILURE(
            expectEntry(RunOnStartFile(), programDir + "/" + platform::programName(), {"-st"}, {}));
        EXPECT_TRUE(IsRunOnStart());
        EXPECT_EQ(SetRunOnStart(false), 0);
    }
}

} // namespace
