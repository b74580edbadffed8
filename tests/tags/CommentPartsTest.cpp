// Several comments as one text and back: what a view or a one-text target
// shows of them, what an edit of that text does to each, and the languages
// comment frames take.
#include <gtest/gtest.h>

#include "components/audio/CommentEdit.h"
#include "id3/Id3v2Comments.h"
#include "tests/tags/TagTestUtil.h"

namespace {
const QString sep = QString(QChar(0)) + "\r\n";
}

TEST(CommentParts, SeveralCommentsShowAsLinesOfOneText)
{
    EXPECT_EQ(id3v2::commentsAsText("first" + sep + "second"), "first\nsecond");
    EXPECT_EQ(id3v2::commentsAsText("a\r\nb" + sep + "c"), "a\r\nb\nc");
    EXPECT_EQ(id3v2::commentsAsText("only"), "only");
    EXPECT_EQ(id3v2::commentsAsText(""), "");
    EXPECT_FALSE(id3v2::commentsAsText("x" + sep + sep + "y").contains(QChar(0)));
}

// The box gives its line breaks as LF: a part whose lines stand as they were
// is kept as it was; an edit changes the part it was made in.
TEST(CommentParts, AnEditOfTheTextChangesThePartsItTouches)
{
    const struct {
        const char* name;
        QString joined;
        QString typed;
        QString expected;
    } cases[] = {
        {"untouched", "first" + sep + "second", "first\nsecond", "first" + sep + "second"},
        {"second edited", "first" + sep + "second", "first\nother", "first" + sep + "other"},
        {"first edited", "first" + sep + "second", "other\nsecond", "other" + sep + "second"},
        {"middle edited", "x" + sep + "y" + sep + "z", "x\nY\nz", "x" + sep + "Y" + sep + "z"},
        {"two edited", "x" + sep + "y" + sep + "z", "X\ny\nZ", "X" + sep + "y" + sep + "Z"},
        {"first deleted", "first" + sep + "second", "second", "second"},
        {"second deleted", "first" + sep + "second", "first", "first"},
        {"emptied line", "first" + sep + "second", "\nsecond", "second"},
        {"all deleted", "first" + sep + "second", "", ""},
        {"two lines become one", "x" + sep + "y" + sep + "z", "x\nnew", "x" + sep + "new"},
        {"a line added between", "first" + sep + "second", "first\nmore\nsecond", "first\nmore" + sep + "second"},
        {"a line added at the end", "first" + sep + "second", "first\nsecond\nmore", "first" + sep + "second\nmore"},
        {"a line added first", "first" + sep + "second", "more\nfirst\nsecond", "more\nfirst" + sep + "second"},
        {"a blank line added", "first" + sep + "second", "first\n\nsecond", "first" + sep + "second"},
        {"a part of two lines kept", "a\r\nb" + sep + "c", "a\nb\nC", "a\r\nb" + sep + "C"},
        {"a part of two lines edited", "a\r\nb" + sep + "c", "a\nB\nc", "a\r\nB" + sep + "c"},
        {"CR LF from the box", "first" + sep + "second", "first\r\nother", "first" + sep + "other"},
        {"one comment", "only", "only\nmore", "only\nmore"},
        {"one comment of two lines untouched", "l1\r\nl2", "l1\nl2", "l1\r\nl2"},
        {"no comment yet", "", "typed", "typed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kvaudio::editedComments(c.joined, c.typed), c.expected);
    }
}

// One comment per language and description: new ones take a language no
// other has; a part keeps the language it came with.
TEST(CommentParts, CommentFramesTakeLanguagesNoOtherHas)
{
    EXPECT_EQ(id3v2::freeCommentLanguage({}), "eng");
    EXPECT_EQ(id3v2::freeCommentLanguage({"deu"}), "eng");
    EXPECT_EQ(id3v2::freeCommentLanguage({"eng"}), "und");
    EXPECT_EQ(id3v2::freeCommentLanguage({"eng", "und"}), "qaa");
    EXPECT_EQ(id3v2::freeCommentLanguage({"eng", "und", "qaa"}), "qab");

    const auto languages = [](const std::vector<id3v2::TagEntry>& entries) {
        QStringList out;
        for (const auto& e : entries)
            out << e.text + ":" + QString::fromLatin1(e.language);
        return out;
    };
    EXPECT_EQ(languages(id3v2::commentEntries("first" + sep + "second" + sep + "third",
                                              {{"second", "deu"}, {"first", "eng"}})),
              QStringList({"first:eng", "second:deu", "third:und"}));
    // Two comments read in one language: the second takes another.
    EXPECT_EQ(languages(id3v2::commentEntries("a" + sep + "b", {{"a", "eng"}, {"b", "eng"}})),
              QStringList({"a:eng", "b:und"}));
    // A part no longer there gives its language to none.
    EXPECT_EQ(languages(id3v2::commentEntries("new" + sep + "b", {{"a", "und"}, {"b", "deu"}})),
              QStringList({"new:eng", "b:deu"}));
    EXPECT_TRUE(id3v2::commentEntries("", {{"a", "deu"}}).empty());
}

// Each part after an edit names the part it stands in place of, for what it
// keeps of it (a language): a part left alone or edited its own, a part after
// a deleted one its own still, a part typed where there was none none.
TEST(CommentParts, AnEditNamesThePartEachCommentStandsInPlaceOf)
{
    const struct {
        const char* name;
        QString joined;
        QString typed;
        QList<int> places;
    } cases[] = {
        {"untouched", "first" + sep + "second", "first\nsecond", {0, 1}},
        {"second edited", "first" + sep + "second", "first\nother", {0, 1}},
        {"first edited", "first" + sep + "second", "other\nsecond", {0, 1}},
        {"first deleted", "first" + sep + "second", "second", {1}},
        {"first emptied", "first" + sep + "second", "\nsecond", {1}},
        {"second deleted", "first" + sep + "second", "first", {0}},
        {"middle deleted", "x" + sep + "y" + sep + "z", "x\nz", {0, 2}},
        {"two lines become one", "x" + sep + "y" + sep + "z", "x\nnew", {0, 1}},
        {"first two edited, the last deleted", "x" + sep + "y" + sep + "z", "X\nY", {0, 1}},
        {"a line added between", "first" + sep + "second", "first\nmore\nsecond", {0, 1}},
        {"a line added first", "first" + sep + "second", "more\nfirst\nsecond", {0, 1}},
        {"all deleted", "first" + sep + "second", "", {}},
        {"one comment edited", "only", "other", {0}},
        {"no comment yet", "", "typed", {-1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<int> places{-7};
        const QString edited = kvaudio::editedComments(c.joined, c.typed, &places);
        EXPECT_EQ(places, c.places);
        EXPECT_EQ(places.size(), id3v2::splitComments(edited).size()) << "a place for each part";
    }
}
