#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <cerrno>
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

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent), m_store(canonicalKey(key))
{
    const QByteArray hash = QCryptographicHash::hash(m_store.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    m_name = folder + QStringLiteral("/kelvane-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
    // Beside the hive folders, where no key can be. No store yet (the start
    // then refuses at its install check): nothing is written for it there.
    if (QFileInfo(m_store).isDir())
        m_noteFile = m_store + QStringLiteral("/.kelvane.instance");
}

SingleInstance::~SingleInstance()
{
    // Still under the lock, so no start that follows has written its own
    // yet. Left behind, it would only name a socket nobody listens on.
    if (m_noted) {
        [[maybe_unused]] const bool removed = QFile::remove(m_noteFile);
    }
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

int SingleInstance::lock(bool* busy) const
{
    // O_CLOEXEC: a program started from this one must not keep the lock
    // after this one has ended.
    const auto take = [busy](int fd) {
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        *busy = errno == EWOULDBLOCK;
        ::close(fd);
        return -1;
    };
    *busy = false;
    if (!m_noteFile.isEmpty()) {
        const int fd = take(::open(QFile::encodeName(m_store).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd >= 0 || *busy)
            return fd;
    }
    const QString file = m_name + QStringLiteral(".lock");
    return take(::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
}

bool SingleInstance::claim()
{
    // Two starts at the same moment cannot both get the lock, nor can a start
    // that finds the running program's socket or note gone.
    bool busy = false;
    const int held = lock(&busy);
    if (busy) {
        // Its socket is where its own runtime folder put it, when it could say so.
        QString running;
        QFile note(m_noteFile);
        if (!m_noteFile.isEmpty() && note.open(QIODevice::ReadOnly))
            running = QFile::decodeName(note.read(4096));
        if (running.isEmpty() || !wake(running))
            wake(m_name);
        return false;
    }
    m_lock = held;
    // Without any lock the socket alone tells whether another one runs.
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
    if (m_lock >= 0 && !m_noteFile.isEmpty()) {
        // Unwritten (a read-only store), a second start tries the socket its
        // own runtime folder names.
        const QByteArray name = QFile::encodeName(m_server->fullServerName());
        const int fd =
            ::open(QFile::encodeName(m_noteFile).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const bool written = ::pwrite(fd, name.constData(), size_t(name.size()), 0) == name.size()
                                 && ::ftruncate(fd, name.size()) == 0;
            ::close(fd);
            // A note cut short would only send the next start to the wrong socket.
            m_noted = written || !QFile::remove(m_noteFile);
        }
    }
    return true;
}
