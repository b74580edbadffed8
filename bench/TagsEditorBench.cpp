// The MP3 tags editor on a large file: choosing it until its tags show (warm),
// an Apply whose change fits the tag's padding, and a change that grows the
// tag against the same change written through TagLib and flushed with fsync,
// in the same run, round by round: a file with one name, and one with two
// (hard links: written in place, its moved bytes saved first).
//   bench_tags_editor [size in MB, default 300] [rounds, default 3]
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include "bench/BenchAudio.h"
#include "mainwindow/frmMP3TagsEditor.h"
#include "platform/DialogService.h"
#include "platform/MessageBox.h"
#include "tags/TagEditJob.h"
#include "tags/cMP3ID3v1.h"
#include "tags/cMP3ID3v2.h"

namespace {

using bench::audio;
using bench::synchsafe;

QByteArray textFrame(const QByteArray& id, const QByteArray& text)
{
    const quint32 n = quint32(text.size() + 1);
    const char size[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return id + QByteArray(size, 4) + QByteArray(2, '\0') + '\0' + text;
}

// An ID3v2.3 tag with 4 KB of padding, megabytes of frames, an ID3v1 block.
bool makeFile(const QString& path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray frames = textFrame("TIT2", "Title") + textFrame("TPE1", "Artist") + textFrame("TALB", "Album");
    const int padding = 4096;
    f.write(QByteArray("ID3\x03\0\0", 6) + synchsafe(quint32(frames.size() + padding)) + frames +
            QByteArray(padding, '\0'));
    const QByteArray chunk = audio(2400, 7);
    while (f.size() < bytes)
        if (f.write(chunk) != chunk.size())
            return false;
    QByteArray v1("TAG");
    v1 += QByteArray("Title").leftJustified(30, '\0') + QByteArray("Artist").leftJustified(30, '\0') +
          QByteArray("Album").leftJustified(30, '\0') + "2001" + QByteArray(30, '\0') + char(17);
    return f.write(v1) == 128 && f.flush();
}

bool copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

void fsyncPath(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Reads the whole file, so that it is in the page cache.
void warm(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    std::vector<char> buf(1 << 22);
    while (f.read(buf.data(), qint64(buf.size())) > 0) {
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

const QString kLyrics = QString(6000, QLatin1Char('l'));

// The growing change through the tags editor's job: the title and 6000
// characters of lyrics, more than the tag's padding holds.
double kelvaneGrow(const QString& path, bool* ok)
{
    QElapsedTimer clock;
    clock.start();
    const TagLoad load = LoadTagsForEdit(path, true, true);
    TagEditRequest q;
    q.path = path;
    q.writeV1 = q.writeV2 = true;
    q.v1AtLoad = TagTextsOf(*load.v1);
    q.v2AtLoad = TagTextsOf(*load.v2);
    q.boxesAtLoad = q.v2AtLoad;
    q.boxes = q.boxesAtLoad;
    q.boxes.title = QStringLiteral("A grown title");
    q.boxes.lyrics = kLyrics;
    q.atLoad = load.state;
    const TagEditResult r = TagEditJob(q).run();
    *ok = *ok && r.outcome == TagEditResult::Done;
    return clock.nsecsElapsed() / 1e6;
}

// The same change through TagLib, then an fsync of the file.
double taglibGrow(const QString& path, bool* ok)
{
    QElapsedTimer clock;
    clock.start();
    const QByteArray native = QFile::encodeName(path);
    {
        TagLib::MPEG::File f(native.constData(), false);
        TagLib::ID3v2::Tag* t = f.ID3v2Tag(true);
        t->setTitle("A grown title");
        auto* lyrics = new TagLib::ID3v2::UnsynchronizedLyricsFrame();
        lyrics->setText(TagLib::String(kLyrics.toStdString()));
        t->addFrame(lyrics);
        if (TagLib::ID3v1::Tag* t1 = f.ID3v1Tag(true))
            t1->setTitle("A grown title");
        *ok = *ok && f.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v3);
    }
    fsyncPath(path);
    return clock.nsecsElapsed() / 1e6;
}

struct Pairs {
    std::vector<double> ours, theirs, ratios;
};

// Rounds of the growing change on fresh copies of `source`, Kelvane and
// TagLib in turn (the first alternating), each file flushed and warm before.
Pairs growRounds(const QString& dir, const QString& source, int rounds, bool twoNames, bool* ok)
{
    Pairs p;
    const QString a = dir + "/ours.mp3", b = dir + "/theirs.mp3";
    for (int round = 0; round < rounds; ++round) {
        for (const QString& f : {a, b}) {
            QFile::remove(f + ".link");
            *ok = copyFile(source, f) && *ok;
            if (twoNames)
                *ok = ::link(QFile::encodeName(f).constData(), QFile::encodeName(f + ".link").constData()) == 0 && *ok;
        }
        ::sync();
        warm(a);
        warm(b);
        double ours = 0, theirs = 0;
        if (round % 2 == 0) {
            ours = kelvaneGrow(a, ok);
            theirs = taglibGrow(b, ok);
        } else {
            theirs = taglibGrow(b, ok);
            ours = kelvaneGrow(a, ok);
        }
        p.ours.push_back(ours);
        p.theirs.push_back(theirs);
        p.ratios.push_back(ours / theirs);
        std::printf("  round %d: Kelvane %.0f ms, TagLib + fsync %.0f ms, ratio %.2f\n", round + 1, ours, theirs,
                    ours / theirs);
        std::fflush(stdout);
    }
    for (const QString& f : {a, b}) {
        QFile::remove(f);
        QFile::remove(f + ".link");
    }
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const qint64 megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    // The files and the folder of pending tag writes on the same disk, the
    // user's own settings untouched.
    QTemporaryDir dir(QDir::currentPath() + "/bench-tags-editor-XXXXXX");
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    QApplication app(argc, argv);
    bench::Goals goals;

    const QString big = dir.path() + "/big.mp3";
    if (!makeFile(big, megabytes << 20)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(big));
        return 2;
    }
    ::sync();
    warm(big);
    std::printf("file: %lld MB, ID3v2 tag with 4 KB padding, ID3v1 block\n",
                static_cast<long long>(QFile(big).size() >> 20));

    QStringList shown;
    platform::setMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
        shown << r.prompt;
        return int(vbOK);
    });
    platform::setDialogHandler([&](const platform::DialogRequest&) {
        return platform::DialogAnswer{true, QStringList{big}, 0, 0};
    });

    // Choosing the file until its tags show, warm: the first choice warms.
    FrmMP3TagsEditor* e = g_frmMP3TagsEditor();
    e->show();
    std::vector<double> choose;
    for (int i = 0; i < 6; ++i) {
        QSignalSpy tagsShown(e, &FrmMP3TagsEditor::TagsShown);
        QElapsedTimer clock;
        clock.start();
        e->cmdSelectFile->click();
        if (!tagsShown.count() && !tagsShown.wait(60000)) {
            std::fprintf(stderr, "the tags never showed\n");
            return 2;
        }
        if (i > 0)
            choose.push_back(clock.nsecsElapsed() / 1e6);
    }
    const double chooseMs = median(choose);
    std::printf("choose the file until its tags show: median %.1f ms of %zu warm\n", chooseMs, choose.size());
    goals.judge("choosing a large MP3 until its tags show (warm)", QString::number(chooseMs, 'f', 1) + " ms",
                "under 100 ms", chooseMs < 100 && e->txtTitle->text() == "Title");

    // Apply of a title that fits the tag's padding, until "Done." is shown.
    std::vector<double> apply;
    bool applied = true;
    for (int i = 0; i < 6; ++i) {
        e->txtTitle->setText(QStringLiteral("Title %1").arg(i));
        QSignalSpy ended(e, &FrmMP3TagsEditor::ApplyEnded);
        shown.clear();
        QElapsedTimer clock;
        clock.start();
        e->cmdApply->click();
        if (!ended.count() && !ended.wait(60000)) {
            std::fprintf(stderr, "Apply never ended\n");
            return 2;
        }
        const double ms = clock.nsecsElapsed() / 1e6;
        applied = applied && shown == QStringList{QStringLiteral("Done.")};
        if (i > 0)
            apply.push_back(ms);
    }
    const double applyMs = median(apply);
    cMP3ID3v2 check;
    check.setMP3File(big);
    applied = applied && check.Title() == QStringLiteral("Title 5");
    std::printf("apply a title that fits the padding: median %.1f ms of %zu (%s)\n", applyMs, apply.size(),
                applied ? "Done." : "FAILED");
    goals.judge("Apply of a change that fits the padding", QString::number(applyMs, 'f', 1) + " ms", "under 50 ms",
                applied && applyMs < 50);
    delete e;
    QCoreApplication::processEvents();

    // The growing change, one name and two.
    for (const bool twoNames : {false, true}) {
        std::printf("grow the tag, file with %s:\n", twoNames ? "two names (hard links)" : "one name");
        bool ok = true;
        const Pairs p = growRounds(dir.path(), big, rounds, twoNames, &ok);
        const double ratio = median(p.ratios);
        const double worst = *std::max_element(p.ratios.begin(), p.ratios.end());
        std::printf("  median: Kelvane %.0f ms, TagLib + fsync %.0f ms; paired ratio median %.2f, worst %.2f\n",
                    median(p.ours), median(p.theirs), ratio, worst);
        const double goal = twoNames ? 2.5 : 1.2;
        goals.judge(QStringLiteral("growing the tag, %1, Kelvane / (TagLib + fsync)")
                        .arg(twoNames ? "two names" : "one name"),
                    QStringLiteral("%1 (worst %2)").arg(ratio, 0, 'f', 2).arg(worst, 0, 'f', 2),
                    QStringLiteral("at most %1").arg(goal, 0, 'f', 1), ok && ratio <= goal);
    }
    return goals.finish();
}
