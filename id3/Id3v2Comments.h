#pragma once
// The comment field of a tag. A tag holds one comment per language and
// description; the field shows those without a description as one text, in
// file order, each after a zero character and CR LF (joinComments). A text
// that holds them is written back as one comment frame each (splitComments),
// each in a language no other comment of the tag has, never as one frame
// with a zero inside; a target or a view that holds one text takes
// commentsAsText. How a box's edit of that text maps back onto the comments
// is the boxes' rule (components/audio/CommentEdit.h).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "id3/Id3v2Store.h"

namespace id3v2 {

// A comment frame's tag that the comment field shows: readable, without a
// description, not empty.
bool isShownComment(const TagEntry& e);
// A user text frame's (TXXX) tag holding the comment, as some encoders write
// it: named "comment" in any case, readable, not empty. The comment lies
// there where no comment frame shows one.
bool isUserComment(const TagEntry& e);

QString joinComments(const QStringList& comments);
// The comments of a joined text, empty ones left out.
QStringList splitComments(const QString& joined);

// The comments of a joined text as one text: the parts joined by a line
// break, with no zero character.
QString commentsAsText(const QString& joined);

// The text and language ("" where unknown) of each comment the field shows.
QList<std::pair<QString, QByteArray>> commentLanguages(const std::vector<ReadFrame>& frames);

// A language for a comment frame without a description beside those that
// hold the languages `taken`: "eng" where free, else "und", else a code of
// the range reserved for local use ("qaa" on).
QByteArray freeCommentLanguage(const QList<QByteArray>& taken);

// The comment frames' tags for the parts of a joined comment, for a new tag:
// a part keeps the language it came with (`known`: texts and languages, as
// commentLanguages gives them) where no other part took it; the others take
// free ones.
std::vector<TagEntry> commentEntries(const QString& joined, const QList<std::pair<QString, QByteArray>>& known);

} // namespace id3v2
