// Loads items lists over real short WAV and MP3 files into the main grid and
// saves them, printing the times; the window's event loop is watched during
// each big load (longest gap between timer ticks, progress updates seen).
//
// Two big lists, each loaded with the tags taken from the files (as a first
// run sets it), every row checked cell by cell and tag by tag:
//  - 100,000 items over 1,000 files (100 items per file): the loader opens
//    each distinct file once. Goal: shown in under 2 s.
//  - 100,000 items over 100,000 distinct files (50,000 WAV files without tags,
//    50,000 MP3 files with ID3 tags, in 100 folders), as a user's collection
//    is: built once into a cache folder and reused. Goals: shown in under 2 s
//    with the files in the page cache, no slower than 1.2 times mutagen and
//    no slower than TagLib, each reading the same lengths and tags on every
//    core (mutagen one process per core, TagLib one thread per core, as the
//    library scans of the common music players do), measured in the same run
//    in paired rounds, our load between the two and each yardstick before it
//    in one round and after it in the next; both yardsticks' outputs are
//    checked file by file. The load's processor time is split into reading
//    the audio files and the rest (the list's own work). Where the machine
//    lets the page cache be dropped, the load and mutagen are also timed cold.
//  - The real program (the built executable with a program folder and
//    settings store of its own, the first run's settings) started on that
//    list on an X server of its own (Xvfb), timed from its start until its
//    window is painted with every row and their summary (a library preloaded
//    into it notes that moment): the median of three starts under 1.5 s; its
//    rows and summary checked. Each start is printed with the moments it went
//    through: the application made, the splash shown, the list's load begun
//    and ended, the window shown, painted.
// For both, the longest time the window goes without handling events, over
// at least three loads, each gap less the part of it during which a bare
// thread of ours, sleeping 5 ms at a time, was held beyond its sleep too: the
// virtual machines here stall every thread now and then (with nothing else
// running, such a thread's worst lateness in 1.2 s was a median 31 ms, at
// times over 90 ms), and that stall is the machine's, not the window's. A
// stall at another moment of the load takes nothing off a gap. Goals: the
// median under 50 ms, none 100 ms or more (a freeze a user sees). The raw
// gaps are printed beside.
// Saving is compared with a plain write of the same bytes.
//   bench_lists [items, default 10000] [big list items, default 100000]
//               [distinct files, default 100000]
//   bench_lists --distinct-load [files] [over]: one load of the distinct
//               list, its rows counted, nothing else (for tracing and
//               profiling); its items over the first `over` files alone
//               when given.
//   bench_lists --real-program [files]: the real program's starts on the
//               distinct list alone, judged.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "bench/BenchAudio.h"

#include "lists/ListFile.h"
#include "lists/ListLoader.h"
#include "lists/ListSaves.h"
#include "tests/lists/ListsWindow.h"

namespace {

QByteArray le32(quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); }
QByteArray le16(quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); }

// A tone, mono 16-bit.
QByteArray toneWav(int rate, int frames, int seed)
{
    QByteArray data(frames * 2, '\0');
    for (int i = 0; i < frames; ++i) {
        const qint16 s = qint16(8000.0 * std::sin(i * (0.05 + seed * 0.0001)));
        data[2 * i] = char(s & 0xFF);
        data[2 * i + 1] = char((s >> 8) & 0xFF);
    }
    return QByteArray("RIFF") + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
           le32(rate * 2) + le16(2) + le16(16) + "data" + le32(data.size()) + data;
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The list's own text of tag column t for item i, as listText writes it.
QString listTag(int t, int i)
{
    return t == 1 ? QStringLiteral("Artist") : t == 5 ? QStringLiteral("Title %1").arg(i) : QString();
}

QString listText(const QStringList& files, int items)
{
    QString text;
    for (int i = 0; i < items; ++i) {
        const QString& f = files[i % files.size()];
        text += QStringLiteral("<ITEM><Inc>1</Inc><Type>Audio</Type><Item Name>item %1</Item Name><COL_FILE>%2"
                               "</COL_FILE><COL_RANGE_ALL>1</COL_RANGE_ALL><COL_RANGE_START_TIME>"
                               "</COL_RANGE_START_TIME><COL_RANGE_LENGTH_TIME></COL_RANGE_LENGTH_TIME>"
                               "<COL_TAG_ALBUM></COL_TAG_ALBUM><COL_TAG_ARTIST>Artist</COL_TAG_ARTIST>"
                               "<COL_TAG_COMMENT></COL_TAG_COMMENT><COL_TAG_GEN></COL_TAG_GEN><COL_TAG_YEAR>"
                               "</COL_TAG_YEAR><COL_TAG_TITLE>Title %1</COL_TAG_TITLE><COL_TAG_TRACK>"
                               "</COL_TAG_TRACK></ITEM>")
                    .arg(i)
                    .arg(f);
    }
    return text;
}

using Clock = std::chrono::steady_clock;
struct Span {
    Clock::time_point from, to;
};

struct LoadResult {
    double seconds = 0;
    double cpu = 0;
    int rows = 0;
    qint64 longestGapMs = 0;
    double longestGapCpuMs = 0; // of it, what the window's thread ran
    int progressSteps = 0;
    // How late a bare thread of ours, sleeping 5 ms at a time at the window's
    // priority, woke at worst meanwhile: the machine's own stalls, for the
    // window's gaps to be read against.
    qint64 bareThreadLateMs = 0;
    // The window's longest gap less what of it the bare thread was held too.
    qint64 ownGapMs = 0;
    double windowCpu = 0; // of the processor time, the window's thread's
};

// The longest of the gaps, each less its overlap with the stalls.
qint64 longestOwnGapMs(const std::vector<Span>& gaps, const std::vector<Span>& stalls)
{
    Clock::duration longest{};
    for (const Span& g : gaps) {
        Clock::duration held{};
        for (const Span& s : stalls) {
            const Clock::time_point from = std::max(g.from, s.from), to = std::min(g.to, s.to);
            if (to > from)
                held += to - from;
        }
        longest = std::max(longest, g.to - g.from - held);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
}

// Watches a bare thread's wake-ups while it lives: how late it woke at
// worst, and when it was held beyond its sleep.
class BareThread {
public:
    BareThread()
        : m_thread([this] {
              constexpr auto kSleep = std::chrono::milliseconds(5);
              m_stalls.reserve(4096);
              auto last = Clock::now();
              while (!m_stop.load()) {
                  std::this_thread::sleep_for(kSleep);
                  const auto now = Clock::now();
                  const qint64 late = std::chrono::duration_cast<std::chrono::milliseconds>(now - last - kSleep).count();
                  m_late = std::max(m_late.load(), late);
                  if (now > last + kSleep)
                      m_stalls.push_back({last + kSleep, now});
                  last = now;
              }
          })
    {
    }
    ~BareThread() { stop(); }
    qint64 stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        return m_late.load();
    }
    // Once stopped.
    const std::vector<Span>& stalls() const { return m_stalls; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_late{0};
    std::vector<Span> m_stalls;
    std::thread m_thread;
};

double threadCpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

LoadResult load(ListsWindow& w, const QString& path)
{
    LoadResult r;
    QElapsedTimer gap;
    std::vector<Span> gaps;
    Clock::time_point lastTick;
    double cpuAtTick = threadCpuMs();
    long lastProgress = -1;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!IsListLoading())
            return;
        const qint64 g = gap.restart();
        const Clock::time_point now = Clock::now();
        gaps.push_back({lastTick, now});
        lastTick = now;
        const double cpuNow = threadCpuMs();
        if (g > r.longestGapMs) {
            r.longestGapMs = g;
            r.longestGapCpuMs = cpuNow - cpuAtTick;
        }
        cpuAtTick = cpuNow;
        if (w.prgStatus->ProgressValue() != lastProgress) {
            lastProgress = w.prgStatus->ProgressValue();
            ++r.progressSteps;
        }
    });
    setTree();
    const cTreeNode node = w.cTreeView1->Nodes().NodeItem(path);
    ticker.start();
    BareThread bare;
    const double cpu0 = bench::cpuSelf();
    const double windowCpu0 = threadCpuMs();
    QElapsedTimer t;
    t.start();
    gap.start();
    lastTick = Clock::now();
    cTreeView1_NodeClick(node);
    r.longestGapMs = std::max(r.longestGapMs, gap.elapsed());
    gaps.push_back({lastTick, Clock::now()});
    QCoreApplication::processEvents(); // shown
    r.seconds = t.nsecsElapsed() / 1e9;
    r.cpu = bench::cpuSelf() - cpu0;
    r.windowCpu = (threadCpuMs() - windowCpu0) / 1e3;
    ticker.stop();
    r.rows = w.cGrid1->RowCount();
    r.bareThreadLateMs = bare.stop();
    r.ownGapMs = longestOwnGapMs(gaps, bare.stalls());
    return r;
}

// The window's longest gap over at least three loads (`again` runs one more),
// each gap less what of it the machine itself held a bare thread of ours:
// the median must be under 50 ms, and none 100 ms or more, the length at
// which a user sees the window freeze.
struct GapVerdict {
    QString figure;
    bool met = false;
};
GapVerdict judgeGaps(std::vector<LoadResult> loads, const std::function<LoadResult()>& again)
{
    constexpr int kLoads = 3;
    constexpr qint64 kMedianGoalMs = 50, kFreezeMs = 100;
    while (int(loads.size()) < kLoads) {
        loads.push_back(again());
        std::printf("    one more load for the window's gap: longest gap %lld ms, a bare thread woke up to %lld ms "
                    "late\n",
                    loads.back().longestGapMs, loads.back().bareThreadLateMs);
        std::fflush(stdout);
    }
    std::vector<double> own;
    qint64 worstOwn = 0, worstGap = 0, worstLate = 0;
    for (const LoadResult& r : loads) {
        const qint64 o = r.ownGapMs;
        own.push_back(double(o));
        worstOwn = std::max(worstOwn, o);
        worstGap = std::max(worstGap, r.longestGapMs);
        worstLate = std::max(worstLate, r.bareThreadLateMs);
    }
    const double median = bench::median(own);
    GapVerdict v;
    v.figure = QStringLiteral("median %1 ms, worst %2 ms over %3 loads, each gap less the bare thread's stall "
                              "within it (gaps up to %4 ms, the bare thread up to %5 ms late)")
                   .arg(median, 0, 'f', 0)
                   .arg(worstOwn)
                   .arg(loads.size())
                   .arg(worstGap)
                   .arg(worstLate);
    v.met = median < kMedianGoalMs && worstOwn < kFreezeMs;
    return v;
}

QString timeText(qint64 s)
{
    return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

// The cells every row of an item shows whatever its file: name, path, range,
// mark and type.
bool itemCellsRight(cGrid* g, int row, int i, const QString& file)
{
    auto text = [&](const QString& key) { return g->CellText(row, g->ColumnIndex(key)); };
    return text(COL_ITEM_NAME) == QStringLiteral("item %1").arg(i) && text(COL_FILE) == file &&
           text(COL_RANGE) == "All" && g->CellIcon(row, 1) == 1 && g->CellIcon(row, 2) == 3;
}

// Rows whose cells are those of their item: name, file, range, the file's
// facts (the same in every row of that file), and the tags: the list's texts
// for a WAV file (it holds none), the file's own (only an artist) for an MP3.
int rowsAsExpected(cGrid* g, const QStringList& files)
{
    auto text = [&](int row, const QString& key) { return g->CellText(row, g->ColumnIndex(key)); };
    QHash<QString, QStringList> facts;
    int right = 0;
    for (int row = 1; row <= g->RowCount(); ++row) {
        const int i = row - 1;
        const QString file = files[i % files.size()];
        const bool mp3 = file.endsWith(".mp3");
        const QStringList fileFacts = {text(row, COL_TIME), text(row, COL_SIZE), text(row, COL_CREATED),
                                       text(row, COL_BYTES_SIZE)};
        const QStringList& first = *facts.insert(file, facts.value(file, fileFacts));
        const QString tags[] = {text(row, COL_TAG_ALBUM), text(row, COL_TAG_ARTIST), text(row, COL_TAG_COMMENT),
                                text(row, COL_TAG_GEN),   text(row, COL_TAG_YEAR),   text(row, COL_TAG_TITLE),
                                text(row, COL_TAG_TRACK)};
        const QString expected[] = {"", mp3 ? "Bench" : "Artist", "", "", "",
                                    mp3 ? QString() : QStringLiteral("Title %1").arg(i), ""};
        bool ok = itemCellsRight(g, row, i, file) && fileFacts == first && !fileFacts[0].isEmpty() &&
                  !fileFacts[2].isEmpty() && fileFacts[3] == QString::number(QFileInfo(file).size());
        for (int t = 0; t < 7; ++t)
            ok = ok && tags[t] == expected[t];
        right += ok ? 1 : 0;
    }
    return right;
}

// ---- The collection of distinct files.
namespace distinct {

constexpr int kFolders = 100;
constexpr int kWavRate = 8000;
// The MP3 files' lengths, each at least 0.2 s from a half second so that an
// encoder's padding never moves the whole seconds shown.
constexpr double kMp3Seconds[] = {0.3, 0.8, 1.2, 1.8, 2.2, 2.8, 3.2, 3.8, 4.2, 4.8, 5.2, 5.8};
constexpr int kMp3Sources = int(std::size(kMp3Seconds));
const char* const kGenres[] = {"Rock", "Jazz", "Pop", "Blues", "Classical"};

// File i of the set: even numbers are WAV files (no tags), odd ones MP3
// files with an ID3v2.4 tag; consecutive files share a folder.
struct Expected {
    QString path;
    bool mp3 = false;
    qint64 seconds = 0;            // the length in whole seconds
    QString tags[kTagColumnCount]; // album, artist, comment, genre, year, title, track
};

int wavMs(int i) { return 120 + (i / 2 % 25) * 100; } // 0.12 to 2.52 s, never a half

Expected expected(const QString& root, int files, int i)
{
    Expected e;
    e.mp3 = i % 2 == 1;
    const int perFolder = files / kFolders;
    e.path = QString::asprintf("%s/d%02d/%06d.%s", qPrintable(root), i / perFolder, i, e.mp3 ? "mp3" : "wav");
    if (!e.mp3) {
        e.seconds = std::lround(wavMs(i) / 1000.0);
        return e;
    }
    const int j = i / 2;
    e.seconds = std::lround(kMp3Seconds[j % kMp3Sources]);
    e.tags[0] = QStringLiteral("Album %1").arg(j % 500);
    e.tags[1] = QStringLiteral("Künstler %1").arg(j % 997);
    e.tags[2] = j % 3 == 0 ? QStringLiteral("Comment %1").arg(j) : QString();
    e.tags[3] = QString::fromLatin1(kGenres[j % 5]);
    e.tags[4] = QString::number(1960 + j % 60);
    e.tags[5] = QStringLiteral("Song %1").arg(j);
    e.tags[6] = QString::number(j % 20 + 1);
    return e;
}

QByteArray syncsafe(quint32 v)
{
    const char b[4] = {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
    return QByteArray(b, 4);
}

// An ID3v2.4 tag of UTF-8 text frames (and a comment), with some padding as
// taggers leave it.
QByteArray id3Tag(const Expected& e)
{
    static const char* const ids[kTagColumnCount] = {"TALB", "TPE1", "COMM", "TCON", "TDRC", "TIT2", "TRCK"};
    QByteArray frames;
    for (int t = 0; t < kTagColumnCount; ++t) {
        if (e.tags[t].isEmpty())
            continue;
        QByteArray data("\x03", 1);
        if (t == 2)
            data += QByteArray("eng\0", 4); // language, empty description
        data += e.tags[t].toUtf8();
        frames += QByteArray(ids[t]) + syncsafe(quint32(data.size())) + QByteArray(2, '\0') + data;
    }
    frames += QByteArray(256, '\0');
    return QByteArray("ID3\x04\x00\x00", 6) + syncsafe(quint32(frames.size())) + frames;
}

// The set's folder: the cache, where it is built once and kept.
QString cacheRoot(int files)
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty())
        base = QStringLiteral("/var/tmp");
    return QStringLiteral("%1/kelvane-bench/lists-distinct-%2-v1").arg(base).arg(files);
}

// Builds the set unless the cache holds it whole already.
bool ensureBuilt(const QString& root, int files, QString* why)
{
    const QString stamp = root + "/complete";
    if (QFile::exists(stamp))
        return true;
    std::printf("  building %d distinct audio files in %s (once)...\n", files, qPrintable(root));
    std::fflush(stdout);
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    // MP3 sources without tags of their own: each file gets one of them after its tag.
    std::vector<QByteArray> sources;
    for (int k = 0; k < kMp3Sources; ++k) {
        const QString src = root + QStringLiteral("/source%1.mp3").arg(k);
        QProcess ff;
        ff.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(300 + 40 * k).arg(kMp3Seconds[k]),
                            "-ac", "2", "-c:a", "libmp3lame", "-b:a", "64k", "-map_metadata", "-1",
                            "-id3v2_version", "0", src});
        if (!ff.waitForFinished(120000) || ff.exitStatus() != QProcess::NormalExit || ff.exitCode() != 0) {
            *why = "ffmpeg could not make the MP3 sources: " + QString::fromLocal8Bit(ff.readAllStandardError());
            return false;
        }
        QByteArray bytes = readAll(src);
        QFile::remove(src);
        // Any tag the encoder wrote all the same goes.
        if (bytes.startsWith("ID3") && bytes.size() > 10)
            bytes.remove(0, 10 + ((uchar(bytes[6]) << 21) | (uchar(bytes[7]) << 14) | (uchar(bytes[8]) << 7) |
                                  uchar(bytes[9])));
        if (bytes.size() < 4 || uchar(bytes[0]) != 0xFF) {
            *why = QStringLiteral("the MP3 source %1 does not start with a frame").arg(k);
            return false;
        }
        sources.push_back(bytes);
    }
    for (int f = 0; f < kFolders; ++f)
        QDir().mkpath(QString::asprintf("%s/d%02d", qPrintable(root), f));
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < files;) {
                const Expected e = expected(root, files, i);
                const QByteArray bytes = e.mp3 ? id3Tag(e) + sources[size_t(i / 2 % kMp3Sources)]
                                               : toneWav(kWavRate, kWavRate * wavMs(i) / 1000, i % 1000);
                if (!write(e.path, bytes))
                    failed.fetch_add(1);
            }
        });
    for (std::thread& t : threads)
        t.join();
    if (failed.load() > 0) {
        *why = QStringLiteral("%1 files could not be written").arg(failed.load());
        return false;
    }
    return write(stamp, "complete\n") || (*why = "the stamp could not be written", false);
}

// Rows that show exactly what their item and its own file hold: the file's
// length, size, creation date (as GetFileCreatedDate gives it), and its tags
// for an MP3, the list's texts for a WAV.
int rowsRight(cGrid* g, const std::vector<Expected>& set)
{
    int right = 0;
    const int created = g->ColumnIndex(COL_CREATED);
    for (int row = 1; row <= g->RowCount() && row <= int(set.size()); ++row) {
        const int i = row - 1;
        const Expected& e = set[size_t(i)];
        auto text = [&](const QString& key) { return g->CellText(row, g->ColumnIndex(key)); };
        const qint64 bytes = QFileInfo(e.path).size();
        bool ok = itemCellsRight(g, row, i, e.path) && text(COL_TIME) == timeText(e.seconds) &&
                  text(COL_BYTES_SIZE) == QString::number(bytes) && text(COL_SIZE) == FormatFileSize(double(bytes)) &&
                  g->CellValue(row, created).toDateTime() == GetFileCreatedDate(e.path);
        for (int t = 0; t < kTagColumnCount; ++t)
            ok = ok && text(TagColumnKey(t)) == (e.mp3 ? e.tags[t] : listTag(t, i));
        right += ok ? 1 : 0;
    }
    return right;
}

// A yardstick's run over the whole set.
struct YardstickRun {
    double seconds = -1;
    double cpu = 0;
    int right = 0; // files whose length and tags it read as expected
};

// A peer reading the same lengths and tags: one or more processes, each on
// its share of the set, printing one line per file: path, length in seconds
// and the seven tag texts, separated by tabs. Its output is checked file by
// file against what the set holds, so that both sides read the same.
class Yardstick {
public:
    // mutagen (python3), one process per core.
    static Yardstick mutagen(const QString& work, const std::vector<Expected>& set)
    {
        Yardstick y(set, QStringLiteral("mutagen"));
        const int cores = std::max(1, QThread::idealThreadCount());
        for (int c = 0; c < cores; ++c) {
            const QString share = work + QStringLiteral("/mutagen%1.txt").arg(c);
            y.writeShare(share, set.size() * c / cores, set.size() * (c + 1) / cores);
            y.m_runs.push_back({QStringLiteral("/usr/bin/python3"),
                                {QStringLiteral(KV_BENCH_DIR "/ListFactsYardstick.py"), share}, share + ".out"});
        }
        return y;
    }
    // TagLib (C++), one process with one thread per core.
    static Yardstick taglib(const QString& work, const std::vector<Expected>& set, const QString& program)
    {
        Yardstick y(set, QStringLiteral("TagLib"));
        const QString share = work + QStringLiteral("/taglib.txt");
        y.writeShare(share, 0, set.size());
        y.m_runs.push_back({program, {share, QString::number(std::max(1, QThread::idealThreadCount()))},
                            share + ".out"});
        return y;
    }

    const QString& name() const { return m_name; }

    YardstickRun run() const
    {
        YardstickRun r;
        std::vector<std::unique_ptr<QProcess>> procs;
        const double cpu0 = bench::cpuChildren();
        QElapsedTimer t;
        t.start();
        for (const Run& run : m_runs) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->setStandardOutputFile(run.out);
            // The same standing as the loader's threads, which yield to the window.
            p->setChildProcessModifier([] { ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + 5); });
            p->start(run.program, run.args);
            procs.push_back(std::move(p));
        }
        bool ok = true;
        for (auto& p : procs)
            ok = p->waitForFinished(-1) && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0 && ok;
        const double seconds = t.nsecsElapsed() / 1e9;
        r.cpu = bench::cpuChildren() - cpu0;
        if (!ok)
            return r;
        r.seconds = seconds;
        std::vector<bool> seen(m_set.size(), false);
        for (const Run& run : m_runs)
            for (const QByteArray& line : readAll(run.out).split('\n')) {
                const QList<QByteArray> f = line.split('\t');
                if (f.size() != 2 + kTagColumnCount)
                    continue;
                const int i = m_index.value(QString::fromUtf8(f[0]), -1);
                if (i < 0 || seen[size_t(i)])
                    continue;
                seen[size_t(i)] = true;
                const Expected& e = m_set[size_t(i)];
                bool right = f[1].toDouble() >= 0 && std::lround(f[1].toDouble()) == e.seconds;
                for (int k = 0; k < kTagColumnCount; ++k)
                    right = right && QString::fromUtf8(f[2 + k]) == e.tags[k];
                r.right += right ? 1 : 0;
            }
        return r;
    }

private:
    struct Run {
        QString program;
        QStringList args;
        QString out;
    };

    Yardstick(const std::vector<Expected>& set, QString name) : m_set(set), m_name(std::move(name))
    {
        for (size_t i = 0; i < set.size(); ++i)
            m_index.insert(set[i].path, int(i));
    }
    void writeShare(const QString& share, size_t from, size_t to) const
    {
        QByteArray paths;
        for (size_t i = from; i < to; ++i)
            paths += m_set[i].path.toUtf8() + '\n';
        write(share, paths);
    }

    const std::vector<Expected>& m_set;
    QString m_name;
    QHash<QString, int> m_index;
    std::vector<Run> m_runs;
};

// Empties the page cache; the reason when this machine does not let it.
QString dropPageCache(const QString& probe)
{
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
    if (fd < 0)
        return QStringLiteral("/proc/sys/vm/drop_caches cannot be opened: %1").arg(std::strerror(errno));
    const bool wrote = ::write(fd, "3\n", 2) == 2;
    const int err = errno;
    ::close(fd);
    if (!wrote)
        return QStringLiteral("writing /proc/sys/vm/drop_caches failed: %1").arg(std::strerror(err));
    // Some containers accept the write and keep the cache: ask the kernel
    // whether one of the set's files is still in memory.
    const int pf = ::open(QFile::encodeName(probe).constData(), O_RDONLY);
    struct stat st {};
    if (pf < 0 || ::fstat(pf, &st) != 0 || st.st_size == 0) {
        if (pf >= 0)
            ::close(pf);
        return QStringLiteral("%1 cannot be looked at").arg(probe);
    }
    void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, pf, 0);
    ::close(pf);
    if (map == MAP_FAILED)
        return QStringLiteral("%1 cannot be mapped").arg(probe);
    unsigned char resident = 0;
    const bool asked = ::mincore(map, 1, &resident) == 0;
    ::munmap(map, size_t(st.st_size));
    if (!asked)
        return QStringLiteral("the kernel does not tell which pages are cached");
    return (resident & 1) ? QStringLiteral("the page cache was not dropped (a container?)") : QString();
}

} // namespace distinct

// ---- The real program, started on the list of distinct files.
#ifndef KV_BENCH_SANITIZED
namespace realprogram {

qint64 monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// An X server of our own (Xvfb) for the program's window, as a desktop shows
// it; without one, the offscreen platform.
class Display {
public:
    Display()
    {
        m_xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                              "-noreset"});
        if (!m_xvfb.waitForStarted(5000))
            return;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains('\n') && t.elapsed() < 10000 && m_xvfb.state() == QProcess::Running) {
            m_xvfb.waitForReadyRead(500);
            out += m_xvfb.readAllStandardOutput();
        }
        bool ok = false;
        const int n = out.trimmed().toInt(&ok);
        if (ok)
            m_display = QStringLiteral(":%1").arg(n);
    }
    ~Display()
    {
        if (m_xvfb.state() == QProcess::NotRunning)
            return;
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5000)) {
            m_xvfb.kill();
            m_xvfb.waitForFinished(5000);
        }
    }
    bool isX() const { return !m_display.isEmpty(); }
    const QString& display() const { return m_display; }
    QString what() const
    {
        return isX() ? QStringLiteral("on Xvfb %1").arg(m_display)
                     : QStringLiteral("on the offscreen platform (Xvfb could not be started)");
    }

private:
    QProcess m_xvfb;
    QString m_display;
};

// One start of the program, until every row is shown.
struct Shown {
    double seconds = -1; // from the start to the window painted with every row and the summary
    int rows = 0;
    QString summary;
    QStringList headers;
    std::vector<std::pair<int, QStringList>> sample; // row number, its cells
    QString why;                                     // when it was not shown
    // Seconds from the start to each moment it went through, in order.
    std::vector<std::pair<QString, double>> phases;
    // "application 0.210, splash +0.050, ...": each moment after the one before.
    QString steps() const
    {
        QStringList out;
        double before = 0;
        for (const auto& [name, at] : phases) {
            out << QStringLiteral("%1 +%2").arg(name).arg(at - before, 0, 'f', 3);
            before = at;
        }
        out << QStringLiteral("painted +%1").arg(seconds - before, 0, 'f', 3);
        return out.join(", ");
    }
};

// The built program with a program folder and settings store of its own,
// laid out by its install step, whose lists folder holds the one list: the
// program shows it at start, with the first run's settings (tags taken from
// the files).
class Program {
public:
    Program(const QString& root, const QByteArray& list, int rows)
        : m_program(root + "/program"), m_registry(root + "/registry"), m_out(root + "/shown.txt"), m_rows(rows)
    {
        QDir().mkpath(m_registry);
        QProcess setup;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KELVANE_REGISTRY_ROOT", m_registry);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        setup.setProcessEnvironment(env);
        setup.setProcessChannelMode(QProcess::MergedChannels);
        setup.start(QStringLiteral(KV_KELVANE_SETUP), {"--program-dir", m_program});
        if (!setup.waitForFinished(60000) || setup.exitStatus() != QProcess::NormalExit || setup.exitCode() != 0) {
            m_why = "its install step failed: " + QString::fromLocal8Bit(setup.readAll());
            return;
        }
        QDir(m_program + "/Main").removeRecursively();
        QDir().mkpath(m_program + "/Main");
        if (!write(m_program + "/Main/Distinct.flst", list))
            m_why = "the list could not be written into its lists folder";
    }
    const QString& why() const { return m_why; }

    Shown run(const Display& display) const
    {
        Shown s;
        if (!m_why.isEmpty()) {
            s.why = m_why;
            return s;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KELVANE_PROGRAM_DIR", m_program);
        env.insert("KELVANE_REGISTRY_ROOT", m_registry);
        env.insert("QT_QPA_PLATFORM", display.isX() ? "xcb" : "offscreen");
        if (display.isX())
            env.insert("DISPLAY", display.display());
        env.insert("LD_PRELOAD", KV_BENCH_SHOWN_PROBE);
        env.insert("KV_BENCH_SHOWN_ROWS", QString::number(m_rows));
        env.insert("KV_BENCH_SHOWN_FILE", m_out);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        QFile::remove(m_out);
        const qint64 started = monotonicNs();
        p.start(QStringLiteral(KV_KELVANE), {});
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished(5000);
            s.why = "not shown within 120 s";
            return s;
        }
        const QList<QByteArray> lines = readAll(m_out).split('\n');
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || lines.size() < 4 ||
            !lines[0].startsWith("shown ")) {
            s.why = QStringLiteral("it ended (%1) without showing every row: %2")
                        .arg(p.exitCode())
                        .arg(QString::fromLocal8Bit(p.readAll().right(2000)));
            return s;
        }
        s.seconds = double(lines[0].mid(6).toLongLong() - started) / 1e9;
        s.rows = lines[1].startsWith("rows ") ? lines[1].mid(5).toInt() : 0;
        s.summary = lines[2].startsWith("summary ") ? QString::fromUtf8(lines[2].mid(8)) : QString();
        s.headers = QString::fromUtf8(lines[3]).split('\t');
        for (qsizetype i = 4; i < lines.size(); ++i) {
            if (lines[i].startsWith("phase ")) {
                const QList<QByteArray> f = lines[i].split(' ');
                if (f.size() == 3)
                    s.phases.emplace_back(QString::fromUtf8(f[1]), double(f[2].toLongLong() - started) / 1e9);
                continue;
            }
            QStringList cells = QString::fromUtf8(lines[i]).split('\t');
            if (cells.size() != s.headers.size() + 1)
                continue;
            const int row = cells.takeFirst().toInt();
            s.sample.emplace_back(row, cells);
        }
        return s;
    }

private:
    QString m_program, m_registry, m_out;
    int m_rows;
    QString m_why;
};

// Sampled rows that show what their item and its file hold: name, file,
// length and tags (the file's for an MP3, the list's for a WAV).
int sampleRight(const Shown& s, const std::vector<distinct::Expected>& set)
{
    auto column = [&](const QString& header) { return s.headers.indexOf(header); };
    const int name = column(QStringLiteral("Item Name")), file = column(COL_FILE);
    const int time = column(QStringLiteral("Time-Length"));
    int tags[kTagColumnCount];
    for (int t = 0; t < kTagColumnCount; ++t)
        tags[t] = column(TagColumnKey(t));
    int right = 0;
    for (const auto& [row, cells] : s.sample) {
        const int i = row - 1;
        if (i < 0 || i >= int(set.size()) || name < 0 || file < 0 || time < 0)
            continue;
        const distinct::Expected& e = set[size_t(i)];
        bool ok = cells[name] == QStringLiteral("item %1").arg(i) && cells[file] == e.path &&
                  cells[time] == timeText(e.seconds);
        for (int t = 0; t < kTagColumnCount; ++t)
            ok = ok && tags[t] >= 0 && cells[tags[t]] == (e.mp3 ? e.tags[t] : listTag(t, i));
        right += ok ? 1 : 0;
    }
    return right;
}

// Starts the program once untimed, then `count` times, until each shows
// every row; stops at the first that does not.
struct Starts {
    std::vector<double> seconds;
    Shown last;
    int sampleRight = -1;
};
Starts timeStarts(const QString& root, const QByteArray& list, int rows, const std::vector<distinct::Expected>& set,
                  int count = 3)
{
    Starts s;
    const Display display;
    const Program program(root, list, rows);
    std::printf("  the real program started on that list %s, until its window is painted with every row and their "
                "summary:\n",
                qPrintable(display.what()));
    std::fflush(stdout);
    s.last = program.run(display);
    for (int i = 0; i < count && s.last.seconds >= 0; ++i) {
        bench::warmMemory();
        s.last = program.run(display);
        if (s.last.seconds < 0)
            break;
        s.seconds.push_back(s.last.seconds);
        std::printf("    start %d: every row shown after %.3f s (%d rows, \"%s\"): %s\n", i + 1, s.last.seconds,
                    s.last.rows, qPrintable(s.last.summary), qPrintable(s.last.steps()));
        std::fflush(stdout);
    }
    if (s.last.seconds < 0)
        std::printf("    not shown: %s\n", qPrintable(s.last.why));
    else
        s.sampleRight = sampleRight(s.last, set);
    return s;
}

// Its goals: every row shown in under 1.5 s (set for 100,000 items; a
// shorter list gets no less, most of a start being the same whatever the
// list), the rows and summary those of the list (summary: what a load of it
// shows), the sampled rows right.
void judge(bench::Goals& goals, const Starts& s, int rows, const QString& summary, int count = 3)
{
    const double budget = 1.5 * std::max(rows, 100000) / 100000;
    const bool all = int(s.seconds.size()) == count;
    goals.judge(QStringLiteral("the real program started on that list, every row shown (median of %1 starts)")
                    .arg(s.seconds.size()),
                all ? QStringLiteral("%1 s").arg(bench::median(s.seconds), 0, 'f', 3) : s.last.why,
                QStringLiteral("under %1 s").arg(budget), all && bench::median(s.seconds) < budget);
    goals.judge("rows the real program showed, and their summary",
                QStringLiteral("%1, \"%2\"").arg(s.last.rows).arg(s.last.summary),
                QStringLiteral("%1, \"%2\"").arg(rows).arg(summary),
                s.last.rows == rows && s.last.summary == summary);
    const int sampled = int(s.last.sample.size());
    goals.judge("its sampled rows with every cell and tag right",
                QStringLiteral("%1 of %2").arg(s.sampleRight).arg(sampled), QStringLiteral("all of %1").arg(sampled),
                sampled > 0 && s.sampleRight == sampled);
}

} // namespace realprogram
#endif

// How busy the machine is: its load averages, and its processors.
QString machineLoad()
{
    const QList<QByteArray> f = readAll(QStringLiteral("/proc/loadavg")).split(' ');
    return QStringLiteral("load average %1 (1 min), %2 (5 min) on %3 processors")
        .arg(f.value(0).constData(), f.value(1).constData())
        .arg(QThread::idealThreadCount());
}

// A ratio goal over paired rounds: the median gives the verdict only when
// at least 70 % of the rounds lie on its side; noise on a busy machine then
// gives no verdict rather than a false one.
bool ratiosSettled(const std::vector<double>& ratios, double goal)
{
    const auto met = std::count_if(ratios.begin(), ratios.end(), [&](double r) { return r <= goal; });
    return met == 0 || met == qsizetype(ratios.size());
}

void judgeRatios(bench::Goals& goals, const QString& what, const std::vector<double>& ratios, double goal)
{
    if (ratios.empty()) {
        goals.judge(what, "no rounds", QStringLiteral("at most %1").arg(goal, 0, 'f', 2), false);
        return;
    }
    const double median = bench::median(ratios);
    const double lo = *std::min_element(ratios.begin(), ratios.end());
    const double hi = *std::max_element(ratios.begin(), ratios.end());
    const bool medianMet = median <= goal;
    const auto agreeing =
        std::count_if(ratios.begin(), ratios.end(), [&](double r) { return (r <= goal) == medianMet; });
    const bool verdict = agreeing * 10 >= qsizetype(ratios.size()) * 7;
    const QString spread = QStringLiteral("%1 to %2").arg(lo, 0, 'f', 2).arg(hi, 0, 'f', 2);
    goals.judge(QStringLiteral("%1 (median of %2 paired ratios)").arg(what).arg(ratios.size()),
                verdict ? QStringLiteral("%1 (%2)").arg(median, 0, 'f', 2).arg(spread)
                        : QStringLiteral("no verdict: %1 lie on both sides").arg(spread),
                QStringLiteral("at most %1").arg(goal, 0, 'f', 2), verdict && medianMet);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool loadOnly = argc > 1 && std::strcmp(argv[1], "--distinct-load") == 0;
    const bool programOnly = argc > 1 && std::strcmp(argv[1], "--real-program") == 0;
    const bool oneStep = loadOnly || programOnly;
    const int items = oneStep ? 0 : argc > 1 ? atoi(argv[1]) : 10000;
    const int bigItems = oneStep ? 0 : argc > 2 ? atoi(argv[2]) : 100000;
    const int distinctArg = oneStep ? (argc > 2 ? atoi(argv[2]) : 100000) : argc > 3 ? atoi(argv[3]) : 100000;
    // Whole folders of as many WAV as MP3 files.
    const int distinctFiles = std::max(2 * distinct::kFolders, distinctArg / (2 * distinct::kFolders) * 2 * distinct::kFolders);

    QTemporaryDir tmp;
    const QString audio = tmp.path() + "/audio/";
    const QString lists = tmp.path() + "/Lists/";
    QDir().mkpath(audio);
    QDir().mkpath(lists);
    g_sItemsListDir = lists;

    // The distinct set first: building it may take a while, once.
    const QString root = distinct::cacheRoot(distinctFiles);
    QString why;
    if (!distinct::ensureBuilt(root, distinctFiles, &why)) {
        std::fprintf(stderr, "the distinct files could not be built: %s\n", qPrintable(why));
        return 1;
    }
    std::vector<distinct::Expected> set;
    QStringList setPaths;
    for (int i = 0; i < distinctFiles; ++i) {
        set.push_back(distinct::expected(root, distinctFiles, i));
        setPaths << set.back().path;
    }
    write(lists + "Distinct.flst", (listText(setPaths, distinctFiles) + "\r\n").toUtf8());

    ListsWindow w;
    w.form.resize(1000, 600);
    w.cGrid1->setGeometry(0, 0, 1000, 500);
    w.form.show();
    QCoreApplication::processEvents();

    bench::Goals goals;
    // 2 s for 100,000 items; another size gets the same time per item.
    auto budget = [](int n) { return 2.0 * n / 100000; };

    if (loadOnly) {
        g_bCopyID3FromSource = true;
        // As many items over fewer of the files: the list's own work without
        // most of the files' reading.
        const int over = argc > 3 ? std::clamp(atoi(argv[3]), 1, distinctFiles) : distinctFiles;
        if (over < distinctFiles)
            write(lists + "Distinct.flst", (listText(setPaths.mid(0, over), distinctFiles) + "\r\n").toUtf8());
        const LoadResult r = load(w, lists + "Distinct.flst");
        // Rows counted, not checked: a check would touch every file again.
        std::printf("load %d distinct files: %.3f s (%.2f s of processor, the window's thread %.2f s), %d rows, "
                    "longest gap %lld ms\n",
                    distinctFiles, r.seconds, r.cpu, r.windowCpu, r.rows, r.longestGapMs);
        return r.rows == distinctFiles ? 0 : 1;
    }
#ifndef KV_BENCH_SANITIZED
    if (programOnly) {
        // The summary the program must show is that of a load of the list.
        g_bCopyID3FromSource = true;
        load(w, lists + "Distinct.flst");
        const realprogram::Starts starts =
            realprogram::timeStarts(tmp.path() + "/real", readAll(lists + "Distinct.flst"), distinctFiles, set);
        realprogram::judge(goals, starts, distinctFiles, GridSummaryText(w.cGrid1));
        return goals.finish();
    }
#endif

    // 500 WAV files and 500 MP3 files (copies of one encoding).
    QStringList files;
    for (int i = 0; i < 500; ++i) {
        const QString f = audio + QStringLiteral("tone%1.wav").arg(i);
        write(f, toneWav(22050, 11025, i));
        files << f;
    }
    const QString mp3 = audio + "source.mp3";
    QProcess ff;
    ff.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", files[0], "-c:a", "libmp3lame", "-b:a",
                        "64k", "-metadata", "artist=Bench", mp3});
    if (!ff.waitForFinished(60000) || ff.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg is needed to make the MP3 files\n");
        return 1;
    }
    for (int i = 0; i < 500; ++i) {
        const QString f = audio + QStringLiteral("tone%1.mp3").arg(i);
        QFile::copy(mp3, f);
        files.insert(2 * i + 1, f);
    }

    write(lists + "Items.flst", (listText(files, items) + "\r\n").toUtf8());
    write(lists + "Big.flst", (listText(files, bigItems) + "\r\n").toUtf8());

    std::printf("The machine at the start: %s\n\n", qPrintable(machineLoad()));
    std::printf("Items list load and save, %d distinct audio files (half WAV, half MP3)\n", int(files.size()));
    for (const bool tags : {false, true}) {
        g_bCopyID3FromSource = tags;
        const LoadResult r = load(w, lists + "Items.flst");
        std::printf("  load %6d items (tags %s): %.3f s, %d rows, %.1f us per item\n", items,
                    tags ? "from the files" : "from the list", r.seconds, r.rows, r.seconds * 1e6 / items);
    }

    // Saving the loaded list.
    g_bCopyID3FromSource = false;
    load(w, lists + "Items.flst");
    // From the edit's save to the file written, and the window's part of it
    // (the rest is the writer's, off the window's thread).
    double saveBest = 1e9, saveWindowBest = 1e9;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        SaveGridToFile();
        saveWindowBest = std::min(saveWindowBest, t.nsecsElapsed() / 1e6);
        if (!WaitForListSaves(60 * 1000).isEmpty()) {
            std::fprintf(stderr, "the save did not land\n");
            return 1;
        }
        saveBest = std::min(saveBest, t.nsecsElapsed() / 1e6);
    }
    const QByteArray saved = readAll(lists + "Items.flst");
    double plainBest = 1e9;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        write(tmp.path() + "/plain.flst", saved);
        plainBest = std::min(plainBest, t.nsecsElapsed() / 1e6);
    }
    std::printf("  save %6d items: %.1f ms (%d bytes), %.1f ms of it on the window's thread; a plain write of the "
                "same bytes: %.1f ms; ratio %.1f\n",
                items, saveBest, int(saved.size()), saveWindowBest, plainBest, saveBest / plainBest);

    // The big list over 1,000 files: time, and how the window's event loop fared meanwhile.
    g_bCopyID3FromSource = true;
    const LoadResult big = load(w, lists + "Big.flst");
    const int rightRows = rowsAsExpected(w.cGrid1, files);
    // Two more loads of it: for the window's gaps, and for the list's own
    // work beside the distinct files' reading.
    std::vector<LoadResult> bigLoads = {big};
    for (int i = 0; i < 2; ++i) {
        bench::warmMemory();
        bigLoads.push_back(load(w, lists + "Big.flst"));
    }
    std::vector<double> bigWalls, bigCpus, bigWindowCpus;
    for (const LoadResult& r : bigLoads) {
        bigWalls.push_back(r.seconds);
        bigCpus.push_back(r.cpu);
        bigWindowCpus.push_back(r.windowCpu);
    }
    for (const LoadResult& r : bigLoads)
        std::printf("  load %6d items (tags from the files): %.3f s (%.2f s of processor, the window's thread %.2f s), "
                    "%d rows; longest gap between window ticks %lld ms, %d progress steps seen\n",
                    bigItems, r.seconds, r.cpu, r.windowCpu, r.rows, r.longestGapMs, r.progressSteps);
    const double bigMedian = bench::median(bigWalls);
    bool bigAllRows = true;
    for (const LoadResult& r : bigLoads)
        bigAllRows = bigAllRows && r.rows == bigItems;

    goals.judge(QStringLiteral("load %1 items over 1,000 files (median of %2)").arg(bigItems).arg(bigLoads.size()),
                QStringLiteral("%1 s").arg(bigMedian, 0, 'f', 3), QStringLiteral("under %1 s").arg(budget(bigItems)),
                bigMedian < budget(bigItems));
    const GapVerdict bigGaps = judgeGaps(bigLoads, [&] { return load(w, lists + "Big.flst"); });
    goals.judge("longest time the window went without handling events during that load", bigGaps.figure,
                "median under 50 ms, none 100 ms or more", bigGaps.met);
    goals.judge("rows shown in every load", bigAllRows ? "all" : "some missing", QString::number(bigItems), bigAllRows);
    goals.judge("rows with every cell and tag right", QString::number(rightRows), QString::number(bigItems),
                rightRows == bigItems);

    // The list of distinct files, against the yardsticks in the same run.
    std::printf("\n%d items over as many distinct files (%d WAV without tags, %d MP3 with ID3 tags, %d folders), "
                "tags from the files\n",
                distinctFiles, distinctFiles / 2, distinctFiles / 2, distinct::kFolders);
    const distinct::Yardstick mutagen = distinct::Yardstick::mutagen(tmp.path(), set);
    std::printf("  yardsticks: mutagen (python3), %d processes (one per core); ", QThread::idealThreadCount());
#ifdef KV_BENCH_TAGLIB_YARDSTICK
    const std::optional<distinct::Yardstick> taglib =
        distinct::Yardstick::taglib(tmp.path(), set, QStringLiteral(KV_BENCH_TAGLIB_YARDSTICK));
    std::printf("TagLib (C++), one process of %d threads (one per core); each reading every file's length and tags\n",
                QThread::idealThreadCount());
#else
    const std::optional<distinct::Yardstick> taglib;
    std::printf("TagLib: not built (no TagLib found when configured)\n");
#endif
    // One untimed pass of each: the files come into the page cache, and
    // neither side pays for touching memory first.
    load(w, lists + "Distinct.flst");
    mutagen.run();
    if (taglib)
        taglib->run();
    // Paired rounds, at least three; more (up to seven) while either ratio
    // falls on both sides of its goal. Our load runs between the two
    // yardsticks, each of them before it in one round and after it in the
    // next.
    constexpr double kMutagenGoal = 1.2, kTagLibGoal = 1.0;
    std::vector<double> loads, loadCpus, mutagenRatios, taglibRatios;
    std::vector<LoadResult> distinctLoads;
    bool allRows = true;
    distinct::YardstickRun lastMutagen, lastTagLib;
    auto unsettled = [&] {
        return !ratiosSettled(mutagenRatios, kMutagenGoal) || (taglib && !ratiosSettled(taglibRatios, kTagLibGoal));
    };
    for (int round = 0; round < 3 || (unsettled() && round < 7); ++round) {
        LoadResult r;
        distinct::YardstickRun m, t;
        // Memory is warmed before each side: neither pays for what another freed.
        auto ours = [&] {
            bench::warmMemory();
            r = load(w, lists + "Distinct.flst");
        };
        auto peer = [&](const distinct::Yardstick& y, distinct::YardstickRun& out) {
            bench::warmMemory();
            out = y.run();
        };
        const distinct::Yardstick* first = round % 2 == 0 ? &mutagen : taglib ? &*taglib : nullptr;
        const distinct::Yardstick* last = round % 2 == 0 ? (taglib ? &*taglib : nullptr) : &mutagen;
        if (first)
            peer(*first, first == &mutagen ? m : t);
        ours();
        if (last)
            peer(*last, last == &mutagen ? m : t);
        const double mRatio = m.seconds > 0 ? r.seconds / m.seconds : 1e9;
        const double tRatio = t.seconds > 0 ? r.seconds / t.seconds : 1e9;
        std::printf("  round %d (%s, load, %s): load %.3f s (%.2f s of processor, longest gap %lld ms of which the "
                    "window's thread ran %.0f ms, a bare thread woke up to %lld ms late, %d rows; the window's thread "
                    "%.2f s of processor in all)\n",
                    round + 1, first ? qPrintable(first->name()) : "-", last ? qPrintable(last->name()) : "-",
                    r.seconds, r.cpu, r.longestGapMs, r.longestGapCpuMs, r.bareThreadLateMs, r.rows, r.windowCpu);
        std::printf("    mutagen %.3f s (%.2f s of processor, %d files read as expected), ratio %.2f", m.seconds, m.cpu,
                    m.right, mRatio);
        if (taglib)
            std::printf("; TagLib %.3f s (%.2f s of processor, %d files read as expected), ratio %.2f", t.seconds,
                        t.cpu, t.right, tRatio);
        std::printf("\n");
        std::fflush(stdout);
        loads.push_back(r.seconds);
        mutagenRatios.push_back(mRatio);
        if (taglib)
            taglibRatios.push_back(tRatio);
        loadCpus.push_back(r.cpu);
        distinctLoads.push_back(r);
        allRows = allRows && r.rows == distinctFiles;
        lastMutagen = m;
        lastTagLib = t;
    }
    const int distinctRight = distinct::rowsRight(w.cGrid1, set);
    [[maybe_unused]] const QString distinctSummary = GridSummaryText(w.cGrid1);
    const double loadMedian = bench::median(loads);
    auto spread = [](const std::vector<double>& v) {
        return QStringLiteral("min %1, median %2, max %3")
            .arg(*std::min_element(v.begin(), v.end()), 0, 'f', 2)
            .arg(bench::median(v), 0, 'f', 2)
            .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 2);
    };
    std::printf("  warm: load median %.3f s over %d rounds; ratio to mutagen %s", loadMedian, int(loads.size()),
                qPrintable(spread(mutagenRatios)));
    if (taglib)
        std::printf("; ratio to TagLib %s", qPrintable(spread(taglibRatios)));
    std::printf("\n");
    // The split: the list's own work (records, rows, grid, summary) is what
    // the same number of items over 1,000 files costs, where reading files is
    // a hundredth of it; reading the distinct files is the rest.
    const double ownWall = bench::median(bigWalls), ownCpu = bench::median(bigCpus);
    const double loadCpuMedian = bench::median(loadCpus);
    std::printf("  split: the list's own work (%d items over 1,000 files, median of %d loads) %.3f s, %.1f us of "
                "processor an item (the window's thread %.1f us); reading the %d distinct files adds %.3f s, "
                "%.1f us of processor a file\n",
                bigItems, int(bigWalls.size()), ownWall, ownCpu * 1e6 / bigItems,
                bench::median(bigWindowCpus) * 1e6 / bigItems,
                distinctFiles, loadMedian - ownWall * distinctFiles / bigItems,
                (loadCpuMedian - ownCpu * distinctFiles / bigItems) * 1e6 / distinctFiles);

    const GapVerdict distinctGaps = judgeGaps(distinctLoads, [&] {
        bench::warmMemory();
        return load(w, lists + "Distinct.flst");
    });

    // The real program started on that list, until its window shows every row.
#ifdef KV_BENCH_SANITIZED
    std::printf("  the real program: skipped (a sanitized build takes no preloaded library, and its times mean "
                "nothing)\n");
#else
    const realprogram::Starts starts =
        realprogram::timeStarts(tmp.path() + "/real", readAll(lists + "Distinct.flst"), distinctFiles, set);
    if (!starts.seconds.empty())
        std::printf("    median %.3f s, of which beyond the load's own median: %.3f s\n", bench::median(starts.seconds),
                    bench::median(starts.seconds) - loadMedian);
#endif

    // Cold: the files' data and the programs' own code read from the disk.
    const QString coldWhy = distinct::dropPageCache(set.front().path);
    int coldRight = -1;
    if (!coldWhy.isEmpty()) {
        std::printf("  cold: skipped (%s)\n", qPrintable(coldWhy));
    } else {
        const LoadResult r = load(w, lists + "Distinct.flst");
        coldRight = distinct::rowsRight(w.cGrid1, set);
        const QString yardWhy = distinct::dropPageCache(set.front().path);
        const distinct::YardstickRun y = yardWhy.isEmpty() ? mutagen.run() : distinct::YardstickRun();
        std::printf("  cold: load %.3f s (%.2f s of processor, %d rows, %d right); mutagen %.3f s (%d files read "
                    "as expected); ratio %.2f (no goal)\n",
                    r.seconds, r.cpu, r.rows, coldRight, y.seconds, y.right,
                    y.seconds > 0 ? r.seconds / y.seconds : 0.0);
    }
    std::printf("\nThe machine at the end: %s\n", qPrintable(machineLoad()));

    goals.judge(QStringLiteral("load %1 distinct files, warm (median of %2)").arg(distinctFiles).arg(loads.size()),
                QStringLiteral("%1 s").arg(loadMedian, 0, 'f', 3),
                QStringLiteral("under %1 s").arg(budget(distinctFiles)), loadMedian < budget(distinctFiles));
    judgeRatios(goals, "that load against mutagen", mutagenRatios, kMutagenGoal);
    if (taglib)
        judgeRatios(goals, "that load against TagLib", taglibRatios, kTagLibGoal);
    else
        goals.judge("that load against TagLib", "TagLib yardstick not built", "at most 1.00", false);
    goals.judge("longest time the window went without handling events during those loads", distinctGaps.figure,
                "median under 50 ms, none 100 ms or more", distinctGaps.met);
    goals.judge("rows shown in every round", allRows ? "all" : "some missing", QString::number(distinctFiles),
                allRows);
    goals.judge("distinct rows with every cell and tag right", QString::number(distinctRight),
                QString::number(distinctFiles), distinctRight == distinctFiles);
    if (coldRight >= 0)
        goals.judge("distinct rows right after the cold load", QString::number(coldRight),
                    QString::number(distinctFiles), coldRight == distinctFiles);
    goals.judge("files mutagen read as expected", QString::number(lastMutagen.right), QString::number(distinctFiles),
                lastMutagen.right == distinctFiles);
    if (taglib)
        goals.judge("files TagLib read as expected", QString::number(lastTagLib.right),
                    QString::number(distinctFiles), lastTagLib.right == distinctFiles);
#ifndef KV_BENCH_SANITIZED
    realprogram::judge(goals, starts, distinctFiles, distinctSummary);
#endif
    return goals.finish();
}
