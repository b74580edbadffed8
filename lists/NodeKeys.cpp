/*
 * Tells a node's kind by its key prefix; drive key "##CDab1" gives "ab".
 */
#include "lists/NodeKeys.h"

bool IsMainNode(const QString& sStr) { return sStr.startsWith(QLatin1String("##MAIN")); }

bool IsCDNode(const QString& sStr) { return sStr.startsWith(QLatin1String("##CD")); }

QString GetCDNameNode(const QString& sStr) { return sStr.mid(4, 2); }
