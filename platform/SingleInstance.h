#pragma once
// One running program per user and settings store: a second start hands its
// wish to be seen to the first one and leaves, so no two processes ever
// write the same list files. The store's folder counts by its canonical path,
// however it is spelled.
//
// The lock is taken on the store's folder itself (opened for reading only),
// so it needs no write, and nothing a user or a cleaner deletes inside the
// store lets a second start in while the first runs; the system lets go of
// it when the program ends, however it ends. Where there is no store yet,
// or its file system takes no lock on a folder, a file in the runtime folder
// is locked instead. The running program's local socket (in its runtime
// folder) is named in a note beside the hive folders when the store can be
// written, so that a start with another runtime folder still wakes it; a
// socket left behind by a crashed run is taken over.
#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // key: what makes two starts "the same program" (the settings store's folder).
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one that runs; false when another
    // one runs (it has been asked to come to the front).
    bool claim();
    QString serverName() const { return m_name; }
    // The note naming the running program's socket ("" without a store).
    QString noteFile() const { return m_noteFile; }

signals:
    // Another start asked the running program to come to the front.
    void activationRequested();

private:
    // Asks the program listening on `name` to come to the front; false when none answers.
    static bool wake(const QString& name);
    // The lock on the store's folder, else on the runtime folder's file:
    // the locked descriptor, -1 when another start holds it (*busy) or no
    // lock can be had at all.
    int lock(bool* busy) const;

    QString m_store;
    QString m_name;
    QString m_noteFile;
    QLocalServer* m_server = nullptr;
    int m_lock = -1;     // locked while this process runs
    bool m_noted = false; // the note is this process's
};
