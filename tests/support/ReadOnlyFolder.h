#pragma once
// A folder that is read-only for one program: the program runs in a mount
// namespace of its own (unshare), where the folder is bind-mounted over
// itself read-only. A chmod'd folder stays writable for root; a read-only
// mount is read-only for everyone, and the folder stays the same folder
// (locks taken on it or in it are seen outside). As root the namespace is
// made directly, otherwise inside a user namespace of its own; a machine
// that allows neither cannot run such a test (the caller skips).
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <unistd.h>

namespace testenv {

// The command (program first) that runs `program` with `arguments` while
// `folder` is read-only for it; empty when this machine cannot, with *why
// saying so.
inline QStringList readOnlyFolderCommand(const QString& folder, const QString& program, const QStringList& arguments,
                                         QString* why)
{
    static const QString script = QStringLiteral(
        "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"");
    QStringList tried;
    QList<QStringList> ways;
    if (::geteuid() == 0)
        ways << QStringList{QStringLiteral("--mount")};
    ways << QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount")};
    for (const QStringList& way : ways) {
        // The folder must really refuse a write in there, and stay writable outside.
        const QString probe = folder + QStringLiteral("/.read-only-check");
        QProcess check;
        check.start(QStringLiteral("unshare"),
                    way + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script, folder, QStringLiteral("sh"),
                                      QStringLiteral("-c"), QStringLiteral("! touch \"$0\" 2>/dev/null"), probe});
        const bool refused = check.waitForFinished(30000) && check.exitStatus() == QProcess::NormalExit &&
                             check.exitCode() == 0;
        if (refused && !QFile::exists(probe))
            return QStringList{QStringLiteral("unshare")} + way +
                   QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script, folder, program} + arguments;
        tried << QStringLiteral("unshare %1: %2").arg(way.join(' '),
                                                      QString::fromLocal8Bit(check.readAllStandardError()).trimmed());
    }
    if (why)
        *why = QStringLiteral("no read-only mount can be made here (") + tried.join(QStringLiteral("; ")) + ')';
    return {};
}

} // namespace testenv
