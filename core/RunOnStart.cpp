/*
 * Turns starting the program at login on and off with an autostart desktop entry in the user's
 * configuration folder. The entry's Exec value is the program's full path in double quotes
 * followed by -st. quotedProgram escapes the path for use inside double quotes, and execValue then
 * escapes the whole command for the entry. IsRunOnStart reads the stored value back and compares
 * it with the value that would be written now.
 */
#include "core/RunOnStart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "core/Edition.h"
#include "core/TextFiles.h"
#include "platform/ProductName.h"
#include "platform/ProgramDir.h"

namespace {

// The Exec key's own quoting: inside double quotes `"`, "`", "$" and "\"
// take a backslash, "%" is doubled, and the key's value escapes "\" again.
QString execValue(const QString& command)
{
    QString out;
    for (QChar c : command) {
        if (c == '%')
            out += "%%";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

QString quotedProgram()
{
    QString program = platform::programDir();
    if (!program.endsWith('/'))
        program += '/';
    program += platform::programName();
    QString quoted;
    // For a folder /opt/a$b, the $ becomes \$ here, and execValue later turns that into \\$ in the
    // stored line.
    for (QChar c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

QString productName()
{
    return g_sAppName.isEmpty() ? QString::fromLatin1(platform::kProductName) : g_sAppName;
}

// The Exec value of the entry, as stored; empty when there is none.
bool storedExec(QString& exec)
{
    QFile f(RunOnStartFile());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool inEntry = false;
    for (QByteArray raw : f.readAll().split('\n')) {
        QString line = QString::fromUtf8(raw);
        // A trailing carriage return is dropped, so an entry with CRLF line endings reads the
        // same.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith('[')) {
            // Only Exec keys inside the [Desktop Entry] group count, and the first one found is
            // used.
            inEntry = (line == "[Desktop Entry]");
            continue;
        }
        if (inEntry && line.startsWith("Exec=")) {
            exec = line.mid(5);
            return true;
        }
    }
    return false;
}

} // namespace

QString RunOnStartCommand()
{
    return "\"" + quotedProgram() + "\" -st";
}

QString RunOnStartFile()
{
    QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // An unset or empty XDG_CONFIG_HOME falls back to ~/.config.
    if (config.isEmpty())
        config = QDir::homePath() + "/.config";
    return config + "/autostart/" + productName() + ".desktop";
}

long SetRunOnStart(bool bRun)
{
    const QString file = RunOnStartFile();
    if (!bRun) {
        if (!QFileInfo::exists(file))
            return 2;
        // Switching off with no entry present returns 2; a removal returns 0, and a failed one
        // returns errno, or 5 when errno is zero.
        return QFile::remove(file) ? 0 : (errno ? errno : 5);
    }
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return 0;
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + productName() +
                          "\nExec=" + execValue(RunOnStartCommand()) + "\nTerminal=false\n";
    // Returns 1 when the entry is written, and 0 when the entry or its folder could not be made.
    return WriteFileAtomically(file, entry.toUtf8()) ? 1 : 0;
}

bool IsRunOnStart()
{
    QString exec;
    if (!storedExec(exec))
        return false;
    // The match must be exact, so an entry written for a different program path reads as off.
    return exec == execValue(RunOnStartCommand());
}
