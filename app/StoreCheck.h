#pragma once
// Whether what the program writes into the settings store is kept. The
// store's writes replace a key's values file through a new file in the
// key's folder, so the store is written exactly where its folders are; on a
// read-only file system, or with a folder the user may not change, every
// such write fails. The start says so once, instead of every change later
// going unkept without a word.
#include <QString>

class QWidget;

// The first folder of the store (its own folder, then the hives' and the
// keys') that cannot be written; "" when every one can, or there is no store.
QString UnwritableSettingsFolder(const QString& root);

// The start's check: a message box that names the folder when the store
// cannot be written. True when it was shown.
bool WarnIfSettingsStoreUnwritable(const QString& root, QWidget* parent = nullptr);
