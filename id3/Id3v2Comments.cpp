/*
 * Splits, joins and reads the comments that a tag's comment field shows, and gives each comment
 * frame to be written a language. In the joined text, comments are separated by a zero character
 * and CR LF. splitComments undoes joinComments. commentEntries builds on splitComments: it matches
 * each part to a language read before (as commentLanguages gives them) and gives the remaining
 * parts free codes from freeCommentLanguage.
 */
#include "id3/Id3v2Comments.h"

namespace id3v2 {
namespace {

const QString& commentSeparator()
{
    // Built once and shared by the join and the split, so both use the same three characters.
    static const QString sep = QString(QChar(0)) + QLatin1String("\r\n");
    return sep;
}

} // namespace

bool isShownComment(const TagEntry& e) { return e.readable && e.description.isEmpty() && !e.text.isEmpty(); }

bool isUserComment(const TagEntry& e)
{
    return e.readable && !e.text.isEmpty() && e.description.compare(QLatin1String("comment"), Qt::CaseInsensitive) == 0;
}

QString joinComments(const QStringList& comments) { return comments.join(commentSeparator()); }

QStringList splitComments(const QString& joined)
{
    QStringList parts = joined.split(commentSeparator());
    // A zero left outside a full separator is dropped from its part. Parts left empty are then
    // removed: "a\0\r\n\0\r\nb" splits to "a", "", "b" and gives "a", "b".
    for (QString& p : parts)
        p.remove(QChar(0));
    parts.removeAll(QString());
    return parts;
}

QString commentsAsText(const QString& joined)
{
    // A text without a zero holds one comment or none, and is returned as it is, its own CR LF
    // included.
    if (!joined.contains(QChar(0)))
        return joined;
    return splitComments(joined).join(QLatin1Char('\n'));
}

QList<std::pair<QString, QByteArray>> commentLanguages(const std::vector<ReadFrame>& frames)
{
    QList<std::pair<QString, QByteArray>> out;
    for (const ReadFrame& f : frames)
        if (f.id == QLatin1String("COMM") && isShownComment(f.entry))
            out.append({f.entry.text, f.entry.language});
    return out;
}

QByteArray freeCommentLanguage(const QList<QByteArray>& taken)
{
    // Only three-letter codes are tried, "eng" first, then "und", then qaa, qab, … qtz.
    for (const char* code : {"eng", "und"})
        if (!taken.contains(QByteArray(code)))
            return code;
    // qaa to qtz: reserved for local use.
    for (char second = 'a'; second <= 't'; ++second)
        for (char third = 'a'; third <= 'z'; ++third) {
            const QByteArray code = QByteArray("q") + second + third;
            if (!taken.contains(code))
                return code;
        }
    // Reached only when "eng", "und" and all 520 local codes are taken.
    return "eng";
}

std::vector<TagEntry> commentEntries(const QString& joined, const QList<std::pair<QString, QByteArray>>& known)
{
    const QStringList parts = splitComments(joined);
    std::vector<TagEntry> out(size_t(parts.size()));
    QList<std::pair<QString, QByteArray>> unused = known;
    QList<QByteArray> taken;
    // First the parts whose language is known, then the rest.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        out[size_t(i)].text = parts[i];
        // Each known pair lends its language once and is then removed. With parts "hi", "hi" and
        // known ("hi","eng"), ("hi","deu"), the first part gets "eng" and the second "deu". A
        // language that is not three bytes, or that an earlier part took, is passed over.
        for (qsizetype k = 0; k < unused.size(); ++k) {
            const QByteArray& lang = unused[k].second;
            if (unused[k].first == parts[i] && lang.size() == 3 && !taken.contains(lang)) {
                out[size_t(i)].language = lang;
                taken << lang;
                unused.removeAt(k);
                break;
            }
        }
    }
    // Free codes are handed out only after every part has kept its known language, so a free code
    // never takes a language that a later part keeps.
    for (TagEntry& e : out)
        if (e.language.isEmpty()) {
            e.language = freeCommentLanguage(taken);
            taken << e.language;
        }
    return out;
}

} // namespace id3v2
