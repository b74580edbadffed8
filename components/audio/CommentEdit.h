#pragma once
// An edit of the comment box mapped back onto the comments. The boxes that
// show a file's comments (Item Properties, the tags editor) show them as
// lines of one text (id3v2::commentsAsText); a plain-text box gives that
// text back changed in ways no edit made (its line breaks as LF), so the
// comments are never taken from the box whole: each keeps what the edit left
// alone. The conversion that hands an item's edited comments to an MP3 asks
// the same rule which comment a line replaced, for its language.
#include <QList>
#include <QString>

namespace kvaudio {

// The joined comments (id3v2::joinComments) after an edit of their one
// text, read back from a plain-text box: a part whose lines stand as they
// were is kept as it was, its own line breaks too; lines typed in place of a
// part's lines replace that part only; lines added between parts join the
// part before them. Where there was one comment or none, the text is the
// comment. `places`, when given, gets for each part of the result the index
// of the part of `joined` it stands in place of (-1 where there was none),
// for what a part keeps of its old one (a language).
QString editedComments(const QString& joined, const QString& editedText, QList<int>* places = nullptr);

} // namespace kvaudio
