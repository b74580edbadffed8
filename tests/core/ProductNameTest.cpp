// The product's name is spelled once: every text, fallback and identity that
// carries it takes the one constant, so a rename cannot leave a stray copy.
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

#include "platform/ProductName.h"

namespace {

// The string literals of a line of code, up to a line comment.
QStringList literals(const QString& line)
{
    QStringList out;
    // One pass over the line; a "//" ends it only outside a literal, because the inner loop
    // consumes a literal's characters, so "a//b" in quotes does not cut the line short.
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == '/' && line.mid(i, 2) == "//")
            break;
        // Single-quoted character literals are stepped over like strings but not collected, so a
        // double quote inside them does not open a false string.
        if (c == '\'' || c == '"') {
            QString text;
            for (++i; i < line.size() && line[i] != c; ++i) {
                // A backslash makes the next character plain text, so an escaped quote does not
                // end the literal and \n comes out as n.
                if (line[i] == '\\')
                    ++i;
                if (i < line.size())
                    text += line[i];
            }
            if (c == '"')
                out << text;
        }
    }
    return out;
}

} // namespace

TEST(ProductName, NoSourceSpellsItButItsConstant)
{
    const QString name = QString::fromLatin1(platform::kProductName);
    ASSERT_FALSE(name.isEmpty());
    // The source root comes from the KELVANE_SOURCE_DIR macro; each relative path is what follows
    // the root and its slash.
    const QString root = QStringLiteral(KELVANE_SOURCE_DIR);
    QStringList found;
    int files = 0;
    for (const char* folder : {"app", "audiotools", "cdtools", "components", "core", "id3", "lists", "mainwindow",
                               "platform", "settings", "tags", "toolframe"}) {
        QDirIterator it(root + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = path.mid(root.size() + 1);
            if (rel == QLatin1String("platform/ProductName.h"))
                continue;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
            ++files;
            const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
            for (int n = 0; n < lines.size(); ++n) {
                const QString code = lines[n].trimmed();
                // Lines that open as comments are skipped whole, so only code lines are searched.
                if (code.startsWith("//") || code.startsWith("*") || code.startsWith("/*"))
                    continue;
                for (const QString& text : literals(code))
                    if (text.contains(name))
                        found << rel + ":" + QString::number(n + 1) + ": " + code;
            }
        }
    }
    // More than 100 files shows the walk found the sources; a wrong root would find none and pass
    // the check below with nothing checked.
    EXPECT_GT(files, 100);
    EXPECT_TRUE(found.isEmpty()) << "spelled outside platform/ProductName.h:\n" << qPrintable(found.join("\n"));
}
