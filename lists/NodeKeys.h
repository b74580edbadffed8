#pragma once
// What a node of the main window's tree is, told by its key: a root's key
// begins "##MAIN", a CD drive's "##CD" followed by the device name, and a
// list's key is the full path of its file.
#include <QString>

bool IsMainNode(const QString& sStr);
bool IsCDNode(const QString& sStr);
// The drive of a CD drive key: its fifth and sixth characters.
QString GetCDNameNode(const QString& sStr);
