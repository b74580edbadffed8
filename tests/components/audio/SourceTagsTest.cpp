// Tags read from a user's file are what its own tag holds: the item's tag
// cells (read as a list row reads them) and the MP3 made from the item hold
// the texts mutagen reads from the source. WAVs with ID3 chunks (pictures,
// INFO lists that disagree), MP3s with ID3v2.2/2.3/2.4 and ID3v1 tags, and
// the tagged sample files of a public tag library.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "components/audio/AudioFileFacts.h"
#include "components/audio/AudioSource.h"
#include "components/audio/cAudioConverter.h"
#include "tests/components/audio/AudioFixtures.h"
#include "tests/components/audio/UnitRuns.h"
#include "tests/support/TestEnv.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const char* const kFields[] = {"album", "artist", "comment", "genre", "title", "track", "year"};

// The seven cells as mutagen reads a file's ID3 tag (an MP3's ID3v2 with the
// fields of its ID3v1 filling in, a WAV's ID3 chunk), in the cells' terms:
// several values joined with "/", a genre by its name, the comment without a
// description (or mutagen's "ID3v1 Comment"), a date by its leading year.
const char* const kMutagenCells = R"PY(
import json, re, sys
from mutagen.id3 import ID3, ID3NoHeaderError
from mutagen.wave import WAVE
def cells(path):
    out = dict.fromkeys(["album", "artist", "comment", "genre", "title", "track", "year"], "")
    try:
        tags = WAVE(path).tags if path.lower().endswith(".wav") else ID3(path)
    except ID3NoHeaderError:
        tags = None
    except Exception as e:
        return {"error": str(e) or type(e).__name__}
    if tags is None:
        return out
    def text(fid):
        f = tags.get(fid)
        return "/".join(str(t) for t in f.text) if f is not None else ""
    out.update(album=text("TALB"), artist=text("TPE1"), title=text("TIT2"), track=text("TRCK"))
    tcon = tags.get("TCON")
    out["genre"] = "/".join(tcon.genres) if tcon is not None else ""
    comms = tags.getall("COMM")
    plain = [c for c in comms if c.desc == ""] or [c for c in comms if c.desc == "ID3v1 Comment"]
    out["comment"] = "/".join(plain[0].text) if plain else ""
    year = text("TDRC")
    m = re.match(r"(\d{4})[-/.]", year)
    out["year"] = m.group(1) if m else year
    return out
print(json.dumps({p: cells(p) for p in sys.argv[1:]}))
)PY";

// mutagen writes an ID3v2 tag of the given version onto a WAV (as its ID3
// chunk) or an MP3 (removing any ID3v1 block). Frames: ["TIT2", "text", ...],
// ["COMM", description, "text"], ["APIC", picture type, description].
const char* const kMutagenWrite = R"PY(
import json, sys
from mutagen.id3 import ID3, Frames, APIC, COMM
from mutagen.wave import WAVE
path, version, frames = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])
wav = path.lower().endswith(".wav")
if wav:
    audio = WAVE(path)
    audio.add_tags()
    tags = audio.tags
else:
    tags = ID3()
for f in frames:
    if f[0] == "APIC":
        tags.add(APIC(encoding=3, mime="image/jpeg", type=f[1], desc=f[2], data=b"\xff\xd8\xff\xe0 a picture"))
    elif f[0] == "COMM":
        tags.add(COMM(encoding=3, lang="eng", desc=f[1], text=f[2:]))
    else:
        tags.add(Frames[f[0]](encoding=3, text=f[1:]))
if wav:
    audio.save(v2_version=version)
else:
    tags.save(path, v2_version=version, v1=0)
)PY";

using Cells = QMap<QString, QString>;

bool mutagenAvailable(QString* why) { return testenv::runSystemPython("import mutagen", {}, nullptr, why); }

// mutagen's cells of each file, keyed by path; a file mutagen cannot read has "error".
QMap<QString, Cells> mutagenCells(const QStringList& paths, QString* why)
{
    QByteArray out;
    QMap<QString, Cells> all;
    if (!testenv::runSystemPython(kMutagenCells, paths, &out, why))
        return all;
    const QJsonObject files = QJsonDocument::fromJson(out).object();
    for (auto it = files.begin(); it != files.end(); ++it) {
        Cells cells;
        const QJsonObject o = it.value().toObject();
        for (auto f = o.begin(); f != o.end(); ++f)
            cells[f.key()] = f.value().toString();
        all[it.key()] = cells;
    }
    return all;
}

Cells cellsOf(const kvaudio::TagTexts& t)
{
    return {{"album", t.album}, {"artist", t.artist}, {"comment", t.comment}, {"genre", t.genre},
            {"title", t.title}, {"track", t.track},   {"year", t.year}};
}

// The item's tag cells as a row takes them from the file.
Cells rowCells(const QString& file) { return cellsOf(ReadAudioFileFacts(file, true).tags); }

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

QByteArray padded(const QByteArray& text, int width) { return text.leftJustified(width, '\0', true); }

// An ID3v1 block with a track byte.
QByteArray v1Block(const QByteArray& title, const QByteArray& artist, const QByteArray& album, const QByteArray& year,
                   const QByteArray& comment, quint8 track, quint8 genre)
{
    return "TAG" + padded(title, 30) + padded(artist, 30) + padded(album, 30) + padded(year, 4) +
           padded(comment, 28) + '\0' + char(track) + char(genre);
}

// An ID3v2.2 tag of the given frames (three-letter identifier, content).
QByteArray v22Tag(const QList<QPair<QByteArray, QByteArray>>& frames)
{
    QByteArray body;
    for (const auto& [id, content] : frames) {
        const int n = content.size();
        body += id + char(n >> 16) + char(n >> 8) + char(n) + content;
    }
    body += QByteArray(16, '\0');
    const int n = body.size();
    return QByteArray("ID3\x02\x00\x00", 6) + char((n >> 21) & 0x7F) + char((n >> 14) & 0x7F) +
           char((n >> 7) & 0x7F) + char(n & 0x7F) + body;
}

// A LIST chunk of the INFO kind.
QByteArray infoChunk(const QList<QPair<QByteArray, QByteArray>>& entries)
{
    QByteArray body = "INFO";
    for (const auto& [id, text] : entries) {
        const QByteArray z = text + '\0';
        body += id + le32(quint32(z.size())) + z;
        if (z.size() & 1)
            body += '\0';
    }
    return "LIST" + le32(quint32(body.size())) + body;
}

bool appendChunk(const QString& wav, const QByteArray& chunk)
{
    QByteArray file = fixtures::readAll(wav);
    if (file.size() & 1)
        file += '\0';
    file += chunk;
    file.replace(4, 4, le32(quint32(file.size() - 8)));
    return !fixtures::writeBytes(wav, file).isEmpty();
}

// Converts the item the way a conversion with the source's tags copied does:
// the tags read into the converter, then the MP3 written with them.
std::string convertWithSourceTags(const QString& source, const QString& mp3)
{
    cAudioConverter conv;
    conv.setOutputFormat(3);
    conv.SetMP3Settings(units::cbr128());
    const kvaudio::TagTexts t = ReadAudioFileFacts(source, true).tags;
    units::setTags(conv, t);
    return units::convert(conv, source, mp3);
}

void expectCells(const Cells& got, const Cells& want, const char* what)
{
    for (const char* f : kFields)
        EXPECT_EQ(got.value(f), want.value(f)) << what << ", field " << f;
}

class SourceTagsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QString why;
        if (!mutagenAvailable(&why))
            GTEST_SKIP() << "mutagen is not available under /usr/bin/python3: " << why.toStdString();
    }
    QString path(const QString& name) const { return dir.path() + "/" + name; }

    // A short tone as a WAV, and as an MP3 without any tag.
    QString toneWav(const QString& name) { return fixtures::writeToneWav(path(name), 0.5); }
    QString toneMp3(const QString& name)
    {
        const QString wav = toneWav(name + ".src.wav");
        const QString mp3 = path(name);
        const bool ok = fixtures::runFfmpeg({"-i", wav, "-c:a", "libmp3lame", "-id3v2_version", "0",
                                             "-write_id3v1", "0", mp3});
        return ok ? mp3 : QString();
    }
    bool mutagenWrite(const QString& file, int version, const QJsonArray& frames)
    {
        QString why;
        const QString framesJson = QString::fromUtf8(QJsonDocument(frames).toJson(QJsonDocument::Compact));
        const bool ok =
            testenv::runSystemPython(kMutagenWrite, {file, QString::number(version), framesJson}, nullptr, &why);
        EXPECT_TRUE(ok) << why.toStdString();
        return ok;
    }

    QTemporaryDir dir;
};

// One source file: a tag mutagen writes (version 0 for none), an ID3v2.2 tag
// of our own bytes in front of an MP3, an ID3v1 block after it, an INFO list
// after a WAV's chunks; and the cells the INFO list fills where the ID3 tag
// has no text (mutagen reads no INFO list).
struct Source {
    const char* name = "";
    int version = 0;
    QJsonArray frames = {};
    QByteArray v22 = {};
    QByteArray v1 = {};
    QByteArray info = {};
    Cells fromInfo = {};
};

TEST_F(SourceTagsTest, CellsAndMp3OutputHoldWhatMutagenReadsFromTheTag)
{
    const QByteArray shiftJis = "\x83\x65\x83\x58\x83\x67"; // a Shift-JIS title, no UTF-8
    const Source sources[] = {
        {.name = "picture without comment.wav",
         .version = 3,
         .frames = QJsonArray{QJsonArray{"TIT2", "Song"}, QJsonArray{"TPE1", "Artist"}, QJsonArray{"APIC", 3, ""}}},
        {.name = "picture named like a file.wav",
         .version = 4,
         .frames = QJsonArray{QJsonArray{"TPE1", "Artist"}, QJsonArray{"APIC", 3, "Untitled.jpg"}}},
        {.name = "ID3v2.3 over a disagreeing INFO list.wav",
         .version = 3,
         .frames = QJsonArray{QJsonArray{"TPE1", "piman / jzig"}, QJsonArray{"TIT2", "Ünïcode title"},
                              QJsonArray{"TALB", "Album"}, QJsonArray{"TCON", "(13)"}, QJsonArray{"TRCK", "3/12"},
                              QJsonArray{"COMM", "", "A comment"}},
         .info = infoChunk({{"IART", "piman, jzig"}, {"INAM", "Other title"}, {"IPRD", "Other album"},
                            {"IGNR", "Rock"}, {"ITRK", "9"}, {"ICMT", "Other comment"}, {"ICRD", "1999-01-01"}}),
         .fromInfo = {{"year", "1999"}}},
        {.name = "ID3v2.4 of several values over INFO.wav",
         .version = 4,
         .frames = QJsonArray{QJsonArray{"TPE1", "One", "Two"}, QJsonArray{"TIT2", "Title"},
                              QJsonArray{"TDRC", "2004-05-06"}, QJsonArray{"TCON", "Rock", "Pop"},
                              QJsonArray{"APIC", 3, "Untitled.jpg"}},
         .info = infoChunk({{"IART", "Someone else"}, {"ICMT", "From the INFO list"}}),
         .fromInfo = {{"comment", "From the INFO list"}}},
        {.name = "INFO list only.wav",
         .info = infoChunk({{"INAM", "Caf\xe9"}, {"IART", "Ünïcode artist"}, {"ICRD", "2003-01-30 03:28:45 UTC"}}),
         .fromInfo = {{"title", "Café"}, {"artist", "Ünïcode artist"}, {"year", "2003"}}},
        {.name = "ID3v1 above 0x7F.mp3", .v1 = v1Block(shiftJis, "Caf\xe9", "M\xfcller", "2001", "Fran\xe7ois", 7, 13)},
        {.name = "ID3v2.2.mp3",
         .v22 = v22Tag({{"TT2", QByteArray("\x00Title 2.2", 10)},
                        {"TP1", QByteArray("\x01\xff\xfe\xc4\x00r\x00t\x00i\x00s\x00t\x00", 15)},
                        {"TAL", QByteArray("\x00" "Album", 6)},
                        {"TCO", QByteArray("\x00(17)", 5)},
                        {"TRK", QByteArray("\x00" "5/9", 4)},
                        {"TYE", QByteArray("\x00" "1999", 5)},
                        {"COM", QByteArray("\x00" "eng\x00" "Words", 10)}})},
        {.name = "ID3v2.3 and ID3v1.mp3",
         .version = 3,
         .frames = QJsonArray{QJsonArray{"TIT2", "The ID3v2 title"}, QJsonArray{"TCON", "Jazz"}},
         .v1 = v1Block("The ID3v1 title", "V1 artist", "V1 album", "1998", "V1 comment", 4, 13)},
        {.name = "ID3v2.4 with a picture and ID3v1.mp3",
         .version = 4,
         .frames = QJsonArray{QJsonArray{"TIT2", "Title"}, QJsonArray{"COMM", "iTunNORM", " 0000036C 000003E6"},
                              QJsonArray{"APIC", 3, "Untitled.jpg"}},
         .v1 = v1Block("", "V1 artist", "", "", "V1 comment", 0, 255)},
    };
    QStringList files;
    for (const Source& s : sources) {
        const QString name = QString::fromUtf8(s.name);
        const bool wav = name.endsWith(".wav");
        const QString file = wav ? toneWav(name) : toneMp3(name);
        ASSERT_FALSE(file.isEmpty()) << s.name;
        if (!s.v22.isEmpty()) {
            ASSERT_FALSE(fixtures::writeBytes(file, s.v22 + fixtures::readAll(file)).isEmpty());
        }
        if (s.version) {
            ASSERT_TRUE(mutagenWrite(file, s.version, s.frames)) << s.name;
        }
        if (!s.v1.isEmpty()) {
            ASSERT_FALSE(fixtures::writeBytes(file, fixtures::readAll(file) + s.v1).isEmpty());
        }
        if (!s.info.isEmpty()) {
            ASSERT_TRUE(appendChunk(file, s.info));
        }
        files << file;
    }
    QString why;
    const QMap<QString, Cells> fromMutagen = mutagenCells(files, &why);
    ASSERT_EQ(fromMutagen.size(), files.size()) << why.toStdString();

    QStringList outputs;
    QMap<QString, Cells> want;
    for (size_t i = 0; i < std::size(sources); ++i) {
        const Source& s = sources[i];
        const QString& file = files[int(i)];
        SCOPED_TRACE(s.name);
        Cells expected = fromMutagen[file];
        ASSERT_FALSE(expected.contains("error")) << expected.value("error").toStdString();
        for (auto it = s.fromInfo.begin(); it != s.fromInfo.end(); ++it) {
            ASSERT_TRUE(expected.value(it.key()).isEmpty()) << "mutagen reads no INFO list: " << it.key().toStdString();
            expected[it.key()] = it.value();
        }
        expectCells(rowCells(file), expected, "the item's cells");

        const QString mp3 = path(QStringLiteral("out%1.mp3").arg(i));
        ASSERT_EQ(convertWithSourceTags(file, mp3), "");
        outputs << mp3;
        want[mp3] = expected;
    }
    const QMap<QString, Cells> written = mutagenCells(outputs, &why);
    ASSERT_EQ(written.size(), outputs.size()) << why.toStdString();
    for (int i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(sources[i].name);
        expectCells(written[outputs[i]], want[outputs[i]], "the MP3 output's frames");
    }
}

// Comments in French and German in a WAV's ID3 chunk (beside an INFO list's
// comment, which they win over): the MP3 made from the item holds a frame
// each, in the language it came with.
TEST_F(SourceTagsTest, CommentsOfAWavsId3ChunkKeepTheirLanguagesInTheMp3)
{
    const QString wav = toneWav("comments.wav");
    const QByteArray tag = fixtures::id3CommentTag({{"fra", "Premier"}, {"deu", "Zweiter"}});
    const QByteArray chunk = "id3 " + le32(quint32(tag.size())) + tag + QByteArray(tag.size() & 1, '\0');
    ASSERT_TRUE(appendChunk(wav, chunk));
    ASSERT_TRUE(appendChunk(wav, infoChunk({{"ICMT", "From the INFO list"}})));
    const QString sep = QString(QChar(0)) + "\r\n";
    ASSERT_EQ(rowCells(wav).value("comment").toStdString(), ("Premier" + sep + "Zweiter").toStdString());

    const QString mp3 = path("comments.mp3");
    ASSERT_EQ(convertWithSourceTags(wav, mp3), "");
    QString why;
    EXPECT_EQ(fixtures::mutagenCommentFrames(mp3, &why), QStringList({"fra:Premier", "deu:Zweiter"})) << why.toStdString();
}

// mutagen puts a picture (front cover, described like a file) and an artist
// into an OGG or WMA file.
const char* const kMutagenPicture = R"PY(
import base64, struct, sys
path = sys.argv[1]
image = b"\xff\xd8\xff\xe0 a picture"
if path.endswith(".ogg"):
    from mutagen.flac import Picture
    from mutagen.oggvorbis import OggVorbis
    audio = OggVorbis(path)
    p = Picture()
    p.type, p.mime, p.desc, p.data = 3, "image/jpeg", "Untitled.jpg", image
    audio["metadata_block_picture"] = [base64.b64encode(p.write()).decode("ascii")]
    audio["artist"] = ["Artist"]
else:
    from mutagen.asf import ASF, ASFByteArrayAttribute, ASFUnicodeAttribute
    audio = ASF(path)
    z = b"\x00\x00"
    data = bytes([3]) + struct.pack("<I", len(image)) + "image/jpeg".encode("utf-16-le") + z + \
        "Untitled.jpg".encode("utf-16-le") + z + image
    audio["WM/Picture"] = [ASFByteArrayAttribute(data)]
    audio["Author"] = [ASFUnicodeAttribute("Artist")]
audio.save()
)PY";

// Containers whose metadata is their tag keep it, but a picture's type and
// description are never a comment or a title.
TEST_F(SourceTagsTest, PictureTextsOfOggAndWmaAreNoTags)
{
    const QString wav = toneWav("tone.wav");
    const struct {
        const char* name;
        QStringList codec;
    } cases[] = {
        {"picture.ogg", {"-c:a", "libvorbis"}},
        {"picture.wma", {"-c:a", "wmav2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        ASSERT_TRUE(fixtures::runFfmpeg(QStringList{"-i", wav} + c.codec + QStringList{file}));
        QString why;
        ASSERT_TRUE(testenv::runSystemPython(kMutagenPicture, {file}, nullptr, &why)) << why.toStdString();
        expectCells(rowCells(file), Cells{{"artist", "Artist"}}, "the item's cells");
    }
}

// mutagen writes the attributes Windows Media Player writes into a WMA file.
const char* const kMutagenWmaAttributes = R"PY(
import sys
from mutagen.asf import ASF, ASFDWordAttribute
audio = ASF(sys.argv[1])
for key, value in [("Title", "Title"), ("Author", "Artist"), ("WM/AlbumTitle", "Album"), ("WM/Year", "2007"),
                   ("WM/Genre", "Electronic"), ("Description", "A comment"), ("WM/TrackNumber", ASFDWordAttribute(5))]:
    audio[key] = [value]
audio.save()
)PY";

TEST_F(SourceTagsTest, WmaCellsAreTheAttributesWindowsWrites)
{
    const QString file = path("attributes.wma");
    ASSERT_TRUE(fixtures::runFfmpeg({"-i", toneWav("tone.wav"), "-c:a", "wmav2", "-map_metadata", "-1", file}));
    QString why;
    ASSERT_TRUE(testenv::runSystemPython(kMutagenWmaAttributes, {file}, nullptr, &why)) << why.toStdString();
    expectCells(rowCells(file),
                Cells{{"album", "Album"}, {"artist", "Artist"}, {"comment", "A comment"}, {"genre", "Electronic"},
                      {"title", "Title"}, {"track", "5"}, {"year", "2007"}},
                "the item's cells");
}

// The sample files of a public tag library, read in place: each cell is what
// mutagen reads, but for the cells listed with the reason they differ; each
// tagged file that decodes gives an MP3 whose frames hold those cells.
TEST_F(SourceTagsTest, SampleFilesShowWhatMutagenReads)
{
    const QString data = testenv::testDataDir();
    if (data.isEmpty())
        GTEST_SKIP() << "the public sample files are not reachable";
    const struct {
        const char* file;
        const char* field;
        const char* cell;
    } differ[] = {
        // mutagen refuses the whole tag: its size counts the extended header,
        // which mutagen reads as coming on top of it.
        {"extended-header.mp3", "album", "Vo Chrieger U Drache"},
        {"extended-header.mp3", "artist", "Excelsis"},
        {"extended-header.mp3", "genre", "Folk/Power Metal"},
        {"extended-header.mp3", "title", "Druids"},
        {"extended-header.mp3", "track", "03"},
        {"extended-header.mp3", "year", "2013"},
        // An INFO list and no ID3 chunk: mutagen reads no INFO list.
        {"uint8we.wav", "comment", "kabal@CAPELLA"},
        {"uint8we.wav", "year", "2003"},
    };
    const QDir taglib(data + "/taglib");
    QStringList files;
    for (const QString& name : taglib.entryList({"*.mp3", "*.wav"}, QDir::Files, QDir::Name))
        files << taglib.filePath(name);
    QString why;
    const QMap<QString, Cells> fromMutagen = mutagenCells(files, &why);
    ASSERT_EQ(fromMutagen.size(), files.size()) << why.toStdString();

    QStringList outputs;
    QMap<QString, Cells> want;
    for (const QString& file : files) {
        const QString name = QFileInfo(file).fileName();
        SCOPED_TRACE(name.toStdString());
        Cells expected = fromMutagen[file];
        for (const auto& d : differ)
            if (name == QLatin1String(d.file))
                expected[d.field] = QString::fromUtf8(d.cell);
        const AudioFileFacts facts = ReadAudioFileFacts(file, true);
        // A file that holds no audio becomes no row: its tags are the tag reader's alone.
        kvaudio::TagTexts tags = facts.tags;
        if (!facts.ok())
            kvaudio::AudioSource::readTags(file, &tags);
        const Cells got = cellsOf(tags);
        expectCells(got, expected, "the item's cells");
        bool tagged = false;
        for (const char* f : kFields)
            tagged = tagged || !got.value(f).isEmpty();
        if (!tagged || !facts.ok())
            continue;
        const QString mp3 = path(name + ".mp3");
        ASSERT_EQ(convertWithSourceTags(file, mp3), "");
        outputs << mp3;
        want[mp3] = expected;
    }
    ASSERT_FALSE(outputs.isEmpty());
    const QMap<QString, Cells> written = mutagenCells(outputs, &why);
    ASSERT_EQ(written.size(), outputs.size()) << why.toStdString();
    for (const QString& mp3 : outputs) {
        SCOPED_TRACE(QFileInfo(mp3).fileName().toStdString());
        expectCells(written[mp3], want[mp3], "the MP3 output's frames");
    }
}

} // namespace
