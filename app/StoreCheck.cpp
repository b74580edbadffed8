/*
 * Finds the first folder of the settings store that the effective user may not write and enter:
 * the root first, then each subfolder of a recursive walk. WarnIfSettingsStoreUnwritable runs that
 * search and, when it names a folder, shows one warning box.
 */
#include "app/StoreCheck.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

#include "platform/MessageBox.h"

namespace {

// Asked of the file system, not tried: the check itself writes nothing. The
// effective ids count, and a read-only mount answers no even for root.
bool writableFolder(const QString& folder)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

QString unwritableSettingsText(const QString& folder)
{
    return QStringLiteral("The settings cannot be saved: the folder\r\n\r\n%1\r\n\r\ncannot be written. Changes you "
                          "make to the settings will not be kept.")
        .arg(folder);
}

} // namespace

QString UnwritableSettingsFolder(const QString& root)
{
    // A missing root, or a file in its place, counts as no store, so there is nothing to warn
    // about.
    if (!QFileInfo(root).isDir())
        return QString();
    if (!writableFolder(root))
        return root;
    // Hidden folders are checked. Symbolic links are not followed, so a folder reached only
    // through one is never checked.
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        if (!writableFolder(folder))
            return folder;
    }
    return QString();
}

bool WarnIfSettingsStoreUnwritable(const QString& root, QWidget* parent)
{
    const QString folder = UnwritableSettingsFolder(root);
    if (folder.isEmpty())
        return false;
    MsgBox(unwritableSettingsText(folder), vbOKOnly | vbExclamation, QString(), parent);
    return true;
}
