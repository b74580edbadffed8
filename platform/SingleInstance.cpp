#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// One spelling for one folder: a trailing slash, "." or ".." parts, a relative
// path or a symbolic link name the same store.
QString canonicalKey(const QString& key)
{
    const QFileInfo info(key);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent)
{
    const QString store = canonicalKey(key);
    const QByteArray hash = QCryptographicHash::hash(store.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    m_name = folder + QStringLiteral("/kelvane-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
    // Beside the hive folders, where no key can be. No store yet (the start
    // then refuses at its install check): nothing is created for it there.
    m_lockFile = QFileInfo(store).isDir() ? store + QStringLiteral("/.kelvane.lock") : m_name + QStringLiteral(".lock");
}

SingleInstance::~SingleInstance()
{
    // The file stays: removing it could let a start that has just opened it
    // lock a file nobody else finds.
    if (m_lock >= 0)
        ::close(m_lock);
}

bool SingleInstance::wake(const QString& name)
{
    QLocalSocket probe;
    probe.connectToServer(name);
    if (!probe.waitForConnected(1000))
        return false;
    probe.write("show\n");
    probe.waitForBytesWritten(1000);
    probe.disconnectFromServer();
    return true;
}

bool SingleInstance::claim()
{
    // The running program holds the lock for its whole life, and the system
    // lets go of it when the program ends, however it ends: two starts at the
    // same moment cannot both get it, nor can a start that finds the running
    // program's socket file gone.
    const int lock = ::open(QFile::encodeName(m_lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        // Its socket is where its own runtime folder put it.
        char buf[4096];
        const ssize_t n = ::pread(lock, buf, sizeof buf, 0);
        ::close(lock);
        const QString running = n > 0 ? QFile::decodeName(QByteArray(buf, int(n))) : QString();
        if (running.isEmpty() || !wake(running))
            wake(m_name);
        return false;
    }
    m_lock = lock;
    // Without a lock file the socket alone tells whether another one runs.
    if (m_lock < 0 && wake(m_name))
        return false;
    // Whatever socket file is there is a crashed run's.
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name))
        return true; // no socket to be had; running beats refusing to start
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = m_server->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            emit activationRequested();
        }
    });
    if (m_lock >= 0) {
        // Unwritten, a second start tries the socket its own runtime folder names.
        const QByteArray name = QFile::encodeName(m_server->fullServerName());
        [[maybe_unused]] const bool named = ::pwrite(m_lock, name.constData(), size_t(name.size()), 0) == name.size()
                                            && ::ftruncate(m_lock, name.size()) == 0;
    }
    return true;
}
