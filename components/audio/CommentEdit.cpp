#include "components/audio/CommentEdit.h"

#include <vector>

#include "id3/Id3v2Comments.h"

namespace kvaudio {
namespace {

using id3v2::joinComments;
using id3v2::splitComments;

// The lines of a text, whichever line breaks it has.
QStringList linesOf(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

bool sameLines(const QStringList& lines, qsizetype at, const QStringList& part)
{
    if (at < 0 || at + part.size() > lines.size())
        return false;
    for (qsizetype i = 0; i < part.size(); ++i)
        if (lines[at + i] != part[i])
            return false;
    return true;
}

// Lines typed for a part, with the line breaks the part had; blank lines
// alone are no comment.
QString partFromLines(const QStringList& lines, const QString& was)
{
    const QString text = lines.join(was.contains(QLatin1String("\r\n")) ? QLatin1String("\r\n") : QLatin1String("\n"));
    return text.trimmed().isEmpty() ? QString() : text;
}

} // namespace

QString editedComments(const QString& joined, const QString& editedText, QList<int>* places)
{
    QString typed = editedText;
    typed.remove(QChar(0));
    const QStringList parts = splitComments(joined);
    const auto result = [places](const QString& text, const QList<int>& from) {
        if (places)
            *places = from;
        return text;
    };
    QList<int> same; // each part in its own place
    for (qsizetype i = 0; i < parts.size(); ++i)
        same << int(i);
    if (parts.size() <= 1) {
        if (!parts.isEmpty() && linesOf(typed) == linesOf(parts[0]))
            return result(joined, same);
        return result(typed, typed.isEmpty() ? QList<int>() : QList<int>{parts.isEmpty() ? -1 : 0});
    }

    const qsizetype n = parts.size();
    std::vector<QStringList> old;
    for (const QString& p : parts)
        old.push_back(linesOf(p));
    QStringList lines = linesOf(typed);
    if (typed.isEmpty())
        lines.clear();
    // The parts that still stand as they were, from the start and from the end.
    qsizetype head = 0, at = 0;
    while (head < n && sameLines(lines, at, old[size_t(head)])) {
        at += old[size_t(head)].size();
        ++head;
    }
    qsizetype tail = 0, end = lines.size();
    while (tail < n - head && sameLines(lines, end - old[size_t(n - 1 - tail)].size(), old[size_t(n - 1 - tail)]) &&
           end - old[size_t(n - 1 - tail)].size() >= at) {
        end -= old[size_t(n - 1 - tail)].size();
        ++tail;
    }
    QStringList middle = lines.mid(at, end - at);
    QStringList out = parts;
    const qsizetype edited = n - head - tail; // the parts the edit touched
    if (edited == 0) {
        // Lines added between parts: a blank one changes nothing; others join
        // the part before them (the first part when they come first).
        while (!middle.isEmpty() && middle.first().trimmed().isEmpty())
            middle.removeFirst();
        while (!middle.isEmpty() && middle.last().trimmed().isEmpty())
            middle.removeLast();
        if (middle.isEmpty())
            return result(joined, same);
        if (head > 0)
            out[head - 1] = partFromLines(old[size_t(head - 1)] + middle, parts[head - 1]);
        else
            out[0] = partFromLines(middle + old[0], parts[0]);
    } else if (middle.size() < edited) {
        // Fewer lines than parts: a line each, the parts left over are gone.
        for (qsizetype i = 0; i < edited; ++i)
            out[head + i] = i < middle.size() ? partFromLines({middle[i]}, parts[head + i]) : QString();
    } else {
        // Each part takes as many lines as it had, while the parts after it
        // keep one line each; the last part takes the rest.
        qsizetype from = 0;
        for (qsizetype i = 0; i < edited; ++i) {
            const qsizetype left = edited - 1 - i;
            const qsizetype take = left == 0 ? middle.size() - from
                                             : qMin(old[size_t(head + i)].size(), middle.size() - from - left);
            const QStringList mine = middle.mid(from, take);
            from += take;
            if (mine != old[size_t(head + i)])
                out[head + i] = partFromLines(mine, parts[head + i]);
        }
    }
    QList<int> from;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (!out[i].isEmpty())
            from << int(i);
    out.removeAll(QString());
    return result(joinComments(out), from);
}

} // namespace kvaudio
