#include "lists/ListLoader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include "components/audio/AudioFileFacts.h"
#include "components/controls/cGrid.h"
#include "components/controls/cImageList.h"
#include "components/controls/cProgressBar.h"
#include "components/controls/cStatusBar.h"
#include "core/MainWindowServices.h"
#include "core/PathNames.h"
#include "core/TimeText.h"
#include "core/WindowHelpers.h"
#include "lists/CdTracks.h"
#include "lists/ItemRow.h"
#include "lists/ListFile.h"
#include "lists/ListSaves.h"
#include "lists/ListsFolderNote.h"
#include "lists/LoadedRows.h"
#include "lists/NodeKeys.h"
#include "lists/PresentMemory.h"
#include "platform/MessageBox.h"
#include "platform/WayOut.h"
#include "settings/Options.h"

namespace {

qint64 steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// The columns of the grid a row is made for.
struct RowColumns {
    int count, inc, type, name, size, time, created, range, file, rangeAll, start, length, bytes;
    int tags[kTagColumnCount];
    explicit RowColumns(cGrid* g)
    {
        count = g->ColumnCount();
        inc = g->ColumnIndex(COL_INC);
        type = g->ColumnIndex(COL_TYPE);
        name = g->ColumnIndex(COL_ITEM_NAME);
        size = g->ColumnIndex(COL_SIZE);
        time = g->ColumnIndex(COL_TIME);
        created = g->ColumnIndex(COL_CREATED);
        range = g->ColumnIndex(COL_RANGE);
        file = g->ColumnIndex(COL_FILE);
        rangeAll = g->ColumnIndex(COL_RANGE_ALL);
        start = g->ColumnIndex(COL_RANGE_START_TIME);
        length = g->ColumnIndex(COL_RANGE_LENGTH_TIME);
        bytes = g->ColumnIndex(COL_BYTES_SIZE);
        for (int i = 0; i < kTagColumnCount; ++i)
            tags[i] = g->ColumnIndex(TagColumnKey(i));
    }
};

// One record of a list file: its row as far as the record tells, and the
// audio file the rest comes from.
struct Record {
    QByteArrayView piece; // the record's bytes, without its leading "<ITEM>"
    bool usable = false;  // its fields make a row
    int file = -1;        // its audio file, among the list's distinct files
    cGridRow row;
};

// What was learnt of one audio file. Every record naming the file shares it,
// so a file listed many times is opened once per load.

// A whole number as the loader takes it: digits, or a number rounded to one.
bool wholeNumber(const QString& text, qint64& value)
{
    const QString t = text.trimmed();
    bool ok = false;
    value = t.toLongLong(&ok);
    if (ok)
        return true;
    const double d = t.toDouble(&ok);
    if (!ok || !std::isfinite(d) || d > 2e18 || d < -2e18)
        return false;
    value = RoundHalfEven(d);
    return true;
}

// The opening and closing tags of the fields a record is read by.
struct RecordTags {
    ItemFieldTags inc{COL_INC}, type{COL_TYPE}, name{COL_ITEM_NAME}, file{COL_FILE}, rangeAll{COL_RANGE_ALL},
        start{COL_RANGE_START_TIME}, length{COL_RANGE_LENGTH_TIME};
    std::vector<ItemFieldTags> tags;
    RecordTags()
    {
        for (int i = 0; i < kTagColumnCount; ++i)
            tags.emplace_back(TagColumnKey(i));
    }
};

// Reads a record; a usable one gets its row, with all but what its audio
// file (path) tells.
Record readRecord(QByteArrayView piece, bool bUtf8, const RowColumns& c, QString& path)
{
    static const RecordTags keys;
    auto field = [&](const ItemFieldTags& tags) { return GetItemField(tags, piece, bUtf8); };
    Record r;
    r.piece = piece;
    qint64 inc = 0;
    // The mark is 0 or 1; any other value is no record of ours, and is kept
    // as it was rather than shown as a third state.
    if (!wholeNumber(field(keys.inc), inc) || (inc != 0 && inc != 1))
        return r;
    cGridRow row(c.count);
    path = field(keys.file);
    row.setCell(c.inc, QVariant(), int(inc));
    row.setCell(c.type, QString(), GetTrackTypeImage(field(keys.type)));
    row.setCell(c.name, field(keys.name));
    row.setCell(c.file, path);
    if (field(keys.rangeAll) == QLatin1String("0")) {
        const QString start = field(keys.start);
        const QString length = field(keys.length);
        qint64 startSeconds = 0;
        if (!wholeNumber(start, startSeconds))
            return r;
        bool ok = false;
        double lengthSeconds = length.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(lengthSeconds))
            lengthSeconds = 0;
        row.setCell(c.rangeAll, QStringLiteral("0"));
        row.setCell(c.start, start);
        row.setCell(c.length, length);
        row.setCell(c.range, RangeCellText(startSeconds, lengthSeconds));
    } else {
        row.setCell(c.rangeAll, QStringLiteral("1"));
        row.setCell(c.range, QStringLiteral("All"));
    }
    for (int i = 0; i < kTagColumnCount; ++i)
        row.setCell(c.tags[i], field(keys.tags[size_t(i)]));
    r.row = std::move(row);
    r.usable = true;
    return r;
}

// What the audio file adds to a record's row.
void addFacts(cGridRow& row, const RowColumns& c, const FileRowCells& f, bool bTagsFromFile)
{
    row.setCell(c.time, f.time);
    row.setCell(c.size, f.size);
    row.setCell(c.created, f.created);
    row.setCell(c.bytes, f.bytes);
    // A file without any tag text has nothing to give: the item keeps its own.
    if (bTagsFromFile && f.hasTags)
        for (int i = 0; i < kTagColumnCount; ++i)
            row.setCell(c.tags[i], f.tags[i]);
}

void probeFile(const QString& path, bool bTagsFromFile, FileRowCells& f)
{
    // One opening tells whether the file reads, its length, its size, its
    // date and its tags.
    f = FileRowCellsOf(ReadAudioFileFacts(path, bTagsFromFile));
}

// A piece of the file that holds no record at all (the text before the first
// mark, or blank lines between records).
bool blankPiece(QByteArrayView piece, bool bUtf8)
{
    for (const char c : piece) {
        if (uchar(c) >= 0x80) {
            for (const QChar ch : DecodeItemsListBytes(piece, bUtf8))
                if (!ch.isSpace())
                    return false;
            return true;
        }
        if (!QChar::isSpace(uchar(c)))
            return false;
    }
    return true;
}

// The window's thread comes first: the threads of a load leave it the
// processor when the machine is busy, so the window keeps answering. They all
// run one step below the window: a thread starts with the nice value of the
// thread that made it, so each sets the value taken on the window's thread
// rather than lowering its own again.
int loadThreadsNice()
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    return errno == 0 ? std::min(nice + 5, 19) : 19;
}

void setThisThreadsNice(int nice)
{
    ::setpriority(PRIO_PROCESS, id_t(::gettid()), nice);
}

// The text of a list file and where its records lie (cut at each "<ITEM>").
// A long list as the program writes it (one line ending in CR LF, no byte
// order mark) is not held whole: it is passed over once through a small
// buffer, for its encoding and where each record starts, and each chunk of
// records is read again by the thread that reads those records. Held whole,
// its fresh memory (50 MB for 100,000 items) costs more to touch first than
// the reading on some virtual machines, and one thread would touch it all.
// Any other file is read whole by ReadItemsListBytes.
class ListText {
public:
    static constexpr qint64 kPassedOverFrom = 1 << 20; // bytes

    ListText() = default;
    ListText(const ListText&) = delete;
    ListText& operator=(const ListText&) = delete;
    ~ListText()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // False when the file exists but could not be read. `answered` is called
    // each time the file answered (its look, its open, each block read).
    bool read(const QString& path, const std::function<void()>& answered)
    {
        const QFileInfo info(path);
        answered();
        if (info.isFile() && info.size() >= kPassedOverFrom) {
            m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            answered();
            if (m_fd >= 0 && passOver(answered))
                return true;
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
            m_marks.clear();
            m_utf8 = true;
        }
        const bool ok = ReadItemsListBytes(path, m_whole, m_utf8, answered);
        m_size = m_whole.size();
        const QByteArrayView all(m_whole);
        for (qsizetype at = 0; (at = all.indexOf("<ITEM>", at)) >= 0; at += 6)
            m_marks.push_back(at);
        return ok;
    }

    bool isEmpty() const { return m_size == 0; }
    bool utf8() const { return m_utf8; }
    size_t pieces() const { return m_marks.size() + 1; }
    // Where piece i lies in the text.
    qint64 begin(size_t i) const { return i == 0 ? 0 : m_marks[i - 1] + 6; }
    qint64 end(size_t i) const { return i < m_marks.size() ? m_marks[i] : m_size; }

    // The text from `from` to `to`: a view of the text held, or of `buffer`,
    // read from the file. False when the file no longer gives those bytes.
    bool bytes(qint64 from, qint64 to, QByteArray& buffer, QByteArrayView& out) const
    {
        if (m_fd < 0) {
            out = QByteArrayView(m_whole).sliced(from, to - from);
            return true;
        }
        // Room to spare: the buffer serves other chunks after.
        if (buffer.capacity() < to - from)
            buffer.reserve((to - from) * 5 / 4);
        buffer.resize(to - from);
        if (!readAt(m_fd, buffer.data(), to - from, from))
            return false;
        out = QByteArrayView(buffer);
        return true;
    }

private:
    static qint64 fileSize(int fd)
    {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
    }

    static bool readAt(int fd, char* into, qint64 bytes, qint64 at)
    {
        qint64 got = 0;
        while (got < bytes) {
            const ssize_t n = ::pread(fd, into + got, size_t(bytes - got), at + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            got += n;
        }
        return true;
    }

    // The file's encoding and where its records start, a block at a time;
    // false when the file is not as the program writes it, or changed.
    bool passOver(const std::function<void()>& answered)
    {
        const int fd = m_fd;
        const qint64 size = fileSize(fd);
        char ends[2];
        if (size < 2 || !readAt(fd, ends, 2, size - 2) || ends[0] != '\r' || ends[1] != '\n')
            return false;
        constexpr qint64 kBlock = 1 << 20;
        // The last bytes of the block before are kept in front of the next:
        // a record's mark or a character may lie across the two.
        constexpr qsizetype kKept = 8;
        QByteArray buffer(kKept + kBlock, Qt::Uninitialized);
        char* const b = buffer.data() + kKept;
        qsizetype kept = 0, carried = 0;
        for (qint64 at = 0; at < size; at += kBlock) {
            const qint64 n = std::min(kBlock, size - at);
            if (!readAt(fd, b, n, at))
                return false;
            answered();
            if (at == 0 && n >= 3 && std::memcmp(b, "\xEF\xBB\xBF", 3) == 0)
                return false;
            const bool last = at + n == size;
            // One line: no line break but the last byte.
            if (std::memchr(b, '\n', size_t(last ? n - 1 : n)))
                return false;
            const qsizetype before = std::min<qsizetype>(kept, 5);
            const QByteArrayView around(b - before, before + n);
            for (qsizetype m = 0; (m = around.indexOf("<ITEM>", m)) >= 0; m += 6)
                m_marks.push_back(at - before + m);
            if (m_utf8) {
                // Checked up to the last character that may go on in the next block.
                qsizetype upTo = n;
                if (!last) {
                    qsizetype start = n - 1;
                    while (start > 0 && start > n - 4 && (uchar(b[start]) & 0xC0) == 0x80)
                        --start;
                    if (uchar(b[start]) >= 0xC0)
                        upTo = start;
                }
                m_utf8 = IsUtf8ListBytes(QByteArrayView(b - carried, carried + upTo));
                carried = n - upTo;
            }
            kept = std::min<qsizetype>(kKept, n);
            std::memmove(b - kept, b + n - kept, size_t(kept));
        }
        if (fileSize(fd) != size)
            return false;
        m_size = size - 2;
        return true;
    }

    QByteArray m_whole; // the text, when held whole
    int m_fd = -1;      // else the file, open for the load
    qint64 m_size = 0;
    bool m_utf8 = true;
    std::vector<qint64> m_marks; // where each "<ITEM>" starts
};

// Reads a list file and all that its rows need on threads of its own: the
// file is read and cut into records, then the threads read records, a chunk
// at a time, and open each distinct audio file once as soon as a record
// names it. The window's thread only waits for the row it shows next.
class ListReader {
public:
    static constexpr size_t kChunk = 256;      // records read in one go
    static constexpr size_t kFileBlock = 1024; // files kept in one allocation

    struct FileEntry {
        QString path;
        FileRowCells facts;
        std::atomic<bool> ready{false};
        // When a thread started reading it (steady clock, ns); 0 before.
        std::atomic<qint64> takenAt{0};
        // Not read: the load had taken the share as gone.
        bool skipped = false;
        // The window's own: it gave up waiting for the file.
        bool notAnswering = false;
        // A block of entries is made present at once, not page by page.
        static void* operator new[](size_t bytes)
        {
            void* p = ::operator new[](bytes);
            MakeMemoryPresent(p, bytes);
            return p;
        }
        static void operator delete[](void* p) { ::operator delete[](p); }
    };

    struct Shared {
        Shared(const QString& p, bool tags, const RowColumns& c)
            : path(p)
            , bTagsFromFile(tags)
            , columns(c)
            , nice(loadThreadsNice())
            , threads(size_t(std::min(std::max(1, QThread::idealThreadCount()), 8)))
        {
        }
        const QString path;
        const bool bTagsFromFile;
        const RowColumns columns;
        const int nice; // of every thread of the load
        const size_t threads; // that read records and files
        std::atomic<bool> stop{false};
        std::atomic<bool> finished{false};
        // When the list file last answered (steady clock): the read's start,
        // then its look, its open and each block read, until `cut`.
        std::atomic<qint64> listAnsweredAt{0};
        // The window took the share of the audio files as gone: no more of
        // them are read, and the threads only read the records.
        std::atomic<bool> filesGivenUp{false};
        std::mutex m;
        std::condition_variable cv;
        // The flag the window waits for, if any: only its setting wakes the window.
        std::atomic<const std::atomic<bool>*> awaited{nullptr};
        // diskBound: reading a file was seen to wait for the disk, and the
        // threads kept for that case join the work. readersDone: the work is
        // over, and those that never joined end.
        std::atomic<bool> diskBound{false};
        std::atomic<bool> readersDone{false};
        std::mutex readersMutex;
        std::condition_variable readersCv;
        void setForReaders(std::atomic<bool>& flag)
        {
            {
                std::lock_guard<std::mutex> lock(readersMutex);
                flag.store(true);
            }
            readersCv.notify_all();
        }

        // Set before `cut`, constant after.
        std::atomic<bool> cut{false};
        bool readOk = false;
        bool bUtf8 = true;
        ListText text;
        size_t pieces = 0;
        QByteArrayView preamble; // the text before the first record
        QByteArray preambleBytes; // what it views, when not the text held
        size_t chunks = 0;
        // A chunk's records and the bytes they view, made by the thread that
        // reads it and kept until the window has passed its records; false in
        // chunkWhole when the file no longer gave its bytes.
        std::unique_ptr<std::vector<Record>[]> chunkRecords;
        std::unique_ptr<QByteArray[]> chunkBytes;
        std::unique_ptr<bool[]> chunkWhole;
        std::unique_ptr<std::atomic<bool>[]> chunkRead;
        // When a thread started reading the chunk (steady clock); 0 before.
        std::unique_ptr<std::atomic<qint64>[]> chunkTakenAt;
        std::mutex spareMutex;
        std::vector<QByteArray> spareBytes;

        // The distinct audio files, in the order the records name them.
        std::mutex filesMutex;
        QHash<QString, size_t> fileIndex;
        std::vector<std::unique_ptr<FileEntry[]>> fileBlocks;
        std::atomic<size_t> fileCount{0};

        std::atomic<size_t> nextChunk{0};
        std::atomic<size_t> chunksDone{0};
        std::atomic<size_t> nextFile{0};

        FileEntry& file(size_t i) { return fileBlocks[i / kFileBlock][i % kFileBlock]; }
        const std::atomic<bool>& chunkFlag(size_t record) const { return chunkRead[record / kChunk]; }
        // Once its chunk is read, until it is released.
        Record& record(size_t i) { return chunkRecords[i / kChunk][i % kChunk]; }
        // Its bytes' memory serves a later chunk: fresh memory costs.
        void releaseChunk(size_t chunk)
        {
            std::vector<Record>().swap(chunkRecords[chunk]);
            if (chunkBytes[chunk].capacity() == 0)
                return;
            std::lock_guard<std::mutex> lock(spareMutex);
            spareBytes.push_back(std::move(chunkBytes[chunk]));
        }
        QByteArray spareChunkBytes()
        {
            std::lock_guard<std::mutex> lock(spareMutex);
            if (spareBytes.empty())
                return QByteArray();
            QByteArray b = std::move(spareBytes.back());
            spareBytes.pop_back();
            return b;
        }
    };

    ListReader(const QString& path, bool bTagsFromFile, const RowColumns& columns)
        : m_s(std::make_shared<Shared>(path, bTagsFromFile, columns))
    {
        m_s->listAnsweredAt.store(steadyNow());
        m_lead = std::thread([s = m_s] {
            setThisThreadsNice(s->nice);
            run(*s);
            announce(*s, s->finished);
        });
    }

    // A reader left before all was read stops. When it was abandoned, a file
    // that never answers must not hold the window: its threads then end on
    // their own, keeping alive what they use. What a finished reader holds
    // (a hundred thousand paths and facts) is freed off the window's thread.
    ~ListReader()
    {
        m_s->stop.store(true);
        // Threads kept for reads from the disk that never joined end now.
        m_s->setForReaders(m_s->readersDone);
        if (m_abandoned && !m_s->finished.load()) {
            m_lead.detach();
            return;
        }
        m_lead.join();
        std::thread([s = std::move(m_s)] {}).detach();
    }
    void abandon() { m_abandoned = true; }

    // A thread stuck in a file that does not answer is left to it; another
    // takes up its work.
    void replaceStuckThread()
    {
        std::thread([s = m_s] {
            setThisThreadsNice(s->nice);
            work(*s);
        }).detach();
    }

    Shared& shared() { return *m_s; }

    // Waits up to ms for flag to be set.
    void waitFor(const std::atomic<bool>& flag, int ms)
    {
        m_s->awaited.store(&flag);
        std::unique_lock<std::mutex> lock(m_s->m);
        m_s->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return flag.load(); });
    }

private:
    // Sets flag, waking the window when it waits for it. The lock is not
    // taken: a thread of the load, which runs below the window, could be held
    // up in it by other work on a busy machine and hold the window with it.
    // A wake that falls between the window's look at the flag and its sleep
    // is lost; its wait ends at its deadline then.
    static void announce(Shared& s, std::atomic<bool>& flag)
    {
        flag.store(true);
        if (s.awaited.load() == &flag)
            s.cv.notify_all();
    }

    static void run(Shared& s)
    {
        const auto answered = [&s] { s.listAnsweredAt.store(steadyNow(), std::memory_order_relaxed); };
        // The list as its saves asked so far leave it: a save is the file's
        // answer too.
        WaitUntilListSaved(s.path, answered);
        s.readOk = s.text.read(s.path, answered);
        s.bUtf8 = s.text.utf8();
        s.pieces = s.text.pieces();
        s.readOk = s.text.bytes(0, s.text.end(0), s.preambleBytes, s.preamble) && s.readOk;
        s.chunks = (s.pieces + kChunk - 1) / kChunk;
        s.chunkRecords = std::make_unique<std::vector<Record>[]>(s.chunks);
        s.chunkBytes = std::make_unique<QByteArray[]>(s.chunks);
        s.chunkWhole = std::make_unique<bool[]>(s.chunks);
        s.chunkRead = std::make_unique<std::atomic<bool>[]>(s.chunks);
        s.chunkTakenAt = std::make_unique<std::atomic<qint64>[]>(s.chunks);
        s.fileIndex.reserve(qsizetype(s.pieces));
        s.fileBlocks.resize(s.pieces / kFileBlock + 1);
        announce(s, s.cut);

        const size_t threads = s.threads;
        std::vector<std::thread> helpers;
        for (size_t i = 1; i < threads; ++i)
            helpers.emplace_back([&s] {
                setThisThreadsNice(s.nice);
                work(s);
            });
        // A read that waits for the disk leaves its processor idle: with the
        // files of a long list not in memory, more reads at once bring them
        // sooner.
        const size_t diskReaders = s.pieces > 8 * threads ? kDiskReaders : 0;
        for (size_t i = 0; i < diskReaders; ++i)
            helpers.emplace_back([&s] {
                setThisThreadsNice(s.nice);
                {
                    std::unique_lock<std::mutex> lock(s.readersMutex);
                    s.readersCv.wait(lock, [&] { return s.diskBound.load() || s.readersDone.load(); });
                }
                if (s.diskBound.load())
                    work(s);
            });
        work(s);
        s.setForReaders(s.readersDone);
        for (std::thread& t : helpers)
            t.join();
    }

    static constexpr size_t kDiskReaders = 24;

    // Blocks the calling thread has had read from the disk so far.
    static long blocksReadFromDisk()
    {
        rusage usage{};
        return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_inblock : 0;
    }

    // Each thread opens the files the rows wait on first, and reads the next
    // chunk of records when there is none.
    static void work(Shared& s)
    {
        long blocks = blocksReadFromDisk();
        while (!s.stop.load(std::memory_order_relaxed)) {
            size_t f = s.nextFile.load();
            bool took = false;
            while (!took && f < s.fileCount.load(std::memory_order_acquire))
                took = s.nextFile.compare_exchange_weak(f, f + 1);
            if (took) {
                FileEntry& e = s.file(f);
                if (s.filesGivenUp.load(std::memory_order_relaxed)) {
                    e.skipped = true;
                    announce(s, e.ready);
                    continue;
                }
                const auto start = std::chrono::steady_clock::now();
                e.takenAt.store(std::max<qint64>(1, start.time_since_epoch().count()), std::memory_order_relaxed);
                probeFile(e.path, s.bTagsFromFile, e.facts);
                // A read that took long and had blocks read from the disk.
                if (!s.diskBound.load(std::memory_order_relaxed) &&
                    std::chrono::steady_clock::now() - start > std::chrono::microseconds(500)) {
                    const long now = blocksReadFromDisk();
                    if (now > blocks)
                        s.setForReaders(s.diskBound);
                    blocks = now;
                }
                announce(s, e.ready);
                continue;
            }
            const size_t chunk = s.nextChunk.fetch_add(1);
            if (chunk < s.chunks) {
                s.chunkTakenAt[chunk].store(std::max<qint64>(1, steadyNow()), std::memory_order_relaxed);
                readChunk(s, chunk);
                s.chunksDone.fetch_add(1);
                announce(s, s.chunkRead[chunk]);
                continue;
            }
            // Nothing to take now: the work is over once every chunk is read
            // (no more files can come) and every file is taken.
            if (s.chunksDone.load() == s.chunks && s.nextFile.load() >= s.fileCount.load())
                return;
            std::unique_lock<std::mutex> lock(s.m);
            s.cv.wait_for(lock, std::chrono::milliseconds(2));
        }
    }

    static void readChunk(Shared& s, size_t chunk)
    {
        const size_t first = chunk * kChunk;
        const size_t end = std::min(s.pieces, first + kChunk);
        std::vector<Record>& records = s.chunkRecords[chunk];
        records.resize(end - first);
        // The first piece is the text before the first record.
        const size_t from = std::max<size_t>(first, 1);
        QByteArrayView bytes;
        s.chunkBytes[chunk] = s.spareChunkBytes();
        s.chunkWhole[chunk] =
            from >= end || s.text.bytes(s.text.begin(from), s.text.end(end - 1), s.chunkBytes[chunk], bytes);
        if (!s.chunkWhole[chunk])
            return;
        std::vector<std::pair<size_t, QString>> named; // record, its file
        for (size_t i = from; i < end; ++i) {
            const qint64 at = s.text.begin(i) - s.text.begin(from);
            const QByteArrayView piece = bytes.sliced(at, s.text.end(i) - s.text.begin(i));
            if (blankPiece(piece, s.bUtf8))
                continue;
            QString path;
            records[i - first] = readRecord(piece, s.bUtf8, s.columns, path);
            if (records[i - first].usable)
                named.emplace_back(i - first, path);
        }
        std::lock_guard<std::mutex> lock(s.filesMutex);
        for (auto& [i, path] : named) {
            const auto it = s.fileIndex.constFind(path);
            if (it != s.fileIndex.constEnd()) {
                records[i].file = int(it.value());
                continue;
            }
            const size_t f = s.fileCount.load();
            if (!s.fileBlocks[f / kFileBlock])
                s.fileBlocks[f / kFileBlock] = std::make_unique<FileEntry[]>(kFileBlock);
            s.file(f).path = path;
            s.fileIndex.insert(path, f);
            records[i].file = int(f);
            s.fileCount.store(f + 1, std::memory_order_release);
        }
    }

    std::shared_ptr<Shared> m_s;
    std::thread m_lead;
    bool m_abandoned = false;
};

// Lets the window paint and its timers run during a long load, at least every
// few milliseconds. Clicks and keys wait until the load is over, so nothing
// can change the list meanwhile.
class WindowPacer {
public:
    explicit WindowPacer(QPointer<XP_ProgressBar> progress) : m_progress(progress) { m_since.start(); }
    void yieldIfDue(long done)
    {
        if (m_since.elapsed() < kSliceMs)
            return;
        if (m_progress)
            m_progress->setProgressValue(done);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        m_since.restart();
    }

private:
    static constexpr int kSliceMs = 8;
    QPointer<XP_ProgressBar> m_progress;
    QElapsedTimer m_since;
};

// The note on the files a load passed over because they did not answer:
// `first` the first of them, `count` all of them, `unread` the items it did
// not wait for once too many files had not answered.
QString notAnsweringNote(const QString& first, int count, long unread)
{
    QString note = count == 1 ? QStringLiteral("The file %1 does not answer: its items stay in the list, not shown.")
                                    .arg(first)
                              : QStringLiteral("%1 files do not answer, %2 among them: their items stay in the list, "
                                               "not shown.")
                                    .arg(count)
                                    .arg(first);
    if (unread > 0)
        note += QStringLiteral(" So do %1 items whose files were not read.").arg(unread);
    return note;
}

// The note on a list whose own file stopped answering.
QString listFileNotAnsweringNote(const QString& path, bool rowsShown)
{
    return ListFileNoAnswerNote(path, rowsShown ? QStringLiteral("the list is shown as far as it was read, read-only.")
                                                : QStringLiteral("the list is not shown."));
}

void loadList(MainWindowServices* w, const cTreeNode& node)
{
    QPointer<cGrid> grid = w->cGrid1;
    QPointer<XP_ProgressBar> progress = w->prgStatus;
    const QString path = node.NodeKey();
    const WaitCursor hourglass;

    grid->ClearRows();
    grid->setRedraw(false);
    grid->setRedraw(true);
    grid->setImageList(w->imgGrid);
    if (progress)
        progress->show();
    grid->setRedraw(false);

    setListLoading(true);
    BeginShownList(path);
    const bool bTagsFromFile = g_bCopyID3FromSource;
    const RowColumns cols(grid);
    bool bComplete = false;
    GridTotals totals;
    WindowPacer pace(progress);
    long done = 0;
    // The files that did not answer, and the items not waited for at all.
    QString firstNotAnswering;
    int notAnsweringCount = 0;
    long unread = 0;
    // The list file itself stopped answering.
    bool listNotAnswering = false;
    {
        ListReader reader(path, bTagsFromFile, cols);
        ListReader::Shared& s = reader.shared();
        // Stops the load: the grid went, or the way out was asked (every loop
        // of the program returns then, this one too).
        auto leaving = [&] { return !grid || platform::onWayOut(); };
        // Waits, with the window going, until flag is set; false when the
        // load is left meanwhile.
        auto waitUntil = [&](const std::atomic<bool>& flag) {
            while (!flag.load(std::memory_order_acquire)) {
                if (leaving())
                    return false;
                reader.waitFor(flag, 4);
                pace.yieldIfDue(done);
            }
            return true;
        };
        // Files that never answer stall the threads reading them, a round of
        // them at a time (the threads take files in the order the rows need
        // them). Each is replaced; after two rounds the share is taken as
        // gone and no file is waited for any more.
        const int mostNotAnswering = int(2 * s.threads);
        const qint64 bound =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(ListFileAnswerBoundMs()))
                .count();
        // Waits, as waitUntil, for a part of the list file: its whole read,
        // which answers as it goes, or a chunk of records. One silent for
        // the bound since `since` (its last answer, or its read's start)
        // ends the load there.
        auto awaitListFile = [&](const std::atomic<bool>& flag, const std::atomic<qint64>& since) {
            while (!flag.load(std::memory_order_acquire)) {
                if (leaving())
                    return false;
                const qint64 t = since.load(std::memory_order_relaxed);
                if (t != 0 && steadyNow() - t > bound) {
                    listNotAnswering = true;
                    return false;
                }
                reader.waitFor(flag, 4);
                pace.yieldIfDue(done);
            }
            return true;
        };
        enum class Answer { Read, None, Left };
        // Waits for a file's facts as long as its read may take.
        auto awaitFile = [&](ListReader::FileEntry& f) {
            if (f.notAnswering)
                return Answer::None;
            while (!f.ready.load(std::memory_order_acquire)) {
                if (leaving())
                    return Answer::Left;
                const qint64 taken = f.takenAt.load(std::memory_order_relaxed);
                const bool late =
                    notAnsweringCount >= mostNotAnswering || (taken != 0 && steadyNow() - taken > bound);
                if (late)
                    return Answer::None;
                reader.waitFor(f.ready, 4);
                pace.yieldIfDue(done);
            }
            return f.skipped ? Answer::None : Answer::Read;
        };

        if (awaitListFile(s.cut, s.listAnsweredAt)) {
            if (progress) {
                progress->setProgressMax(s.text.isEmpty() ? -1 : long(s.pieces) - 1);
                progress->setProgressValue(0);
            }
            if (!blankPiece(s.preamble, s.bUtf8))
                KeepShownPreamble(DecodeItemsListBytes(s.preamble, s.bUtf8));
        }
        if (!leaving() && !listNotAnswering && s.readOk) {
            std::vector<cGridRow> batch;
            // The summary's totals are gathered as rows come, while they are
            // at hand, rather than in one walk over all rows at the end.
            auto appendBatch = [&] {
                const int before = grid->RowCount();
                grid->AppendRows(batch);
                AddRowsToTotals(grid, before + 1, grid->RowCount(), totals);
            };
            int rows = 0;
            size_t i = 0;
            for (; i < s.pieces; ++i) {
                if (!awaitListFile(s.chunkFlag(i), s.chunkTakenAt[i / ListReader::kChunk]) ||
                    !s.chunkWhole[i / ListReader::kChunk])
                    break;
                Record& r = s.record(i);
                ListReader::FileEntry* file = r.usable ? &s.file(size_t(r.file)) : nullptr;
                const Answer answer = file ? awaitFile(*file) : Answer::Read;
                if (answer == Answer::Left)
                    break;
                if (answer == Answer::None && !file->notAnswering) {
                    if (notAnsweringCount < mostNotAnswering) {
                        file->notAnswering = true;
                        if (notAnsweringCount++ == 0)
                            firstNotAnswering = file->path;
                        // The share is gone: the thread that replaces this
                        // one, and every other, only reads records now.
                        if (notAnsweringCount == mostNotAnswering)
                            s.filesGivenUp.store(true);
                        reader.replaceStuckThread();
                    } else {
                        ++unread;
                    }
                }
                if (answer == Answer::Read && file && file->facts.ok) {
                    addFacts(r.row, cols, file->facts, bTagsFromFile);
                    batch.push_back(std::move(r.row));
                    ++rows;
                } else if (!r.piece.isEmpty()) {
                    // Not shown today, still part of the list.
                    KeepShownRecord(rows, DecodeItemsListBytes(r.piece, s.bUtf8));
                }
                done = long(i) + 1;
                // A chunk passed: what its records viewed goes.
                if (size_t(done) % ListReader::kChunk == 0 || size_t(done) == s.pieces)
                    s.releaseChunk(i / ListReader::kChunk);
                if (batch.size() >= size_t(kLoadRowBatch))
                    appendBatch();
                pace.yieldIfDue(done);
                if (leaving())
                    break;
            }
            if (grid) {
                appendBatch();
                bComplete = i == s.pieces;
            }
        }
        // The threads end once nothing is left to take; on a busy machine that
        // can take a while, which the window spends handling its events. A
        // thread stuck in a file that does not answer is never waited for.
        if (notAnsweringCount > 0 || listNotAnswering || !waitUntil(s.finished))
            reader.abandon();
    }
    EndShownList(bComplete);
    if (bComplete)
        ListFileAnswered(path);
    // On the way out nothing more is shown: the program ends.
    if (platform::onWayOut()) {
        setListLoading(false);
        return;
    }
    const QString stalledNote = notAnsweringCount > 0 ? notAnsweringNote(firstNotAnswering, notAnsweringCount, unread)
                                                      : QString();
    // What an incomplete list says: why it is, and that it is read-only.
    const QString incompleteNote =
        listNotAnswering ? listFileNotAnsweringNote(path, grid && grid->RowCount() > 0) : ReadOnlyListNote();

    // Still loading: the steps that walk every row let the window go on
    // between them.
    auto step = [&](const auto& body) {
        if (grid)
            body();
        pace.yieldIfDue(done);
    };
    step([&] {
        if (w->lblAddorDrag) {
            if (!bComplete)
                w->lblAddorDrag->setText(incompleteNote);
            else if (grid->RowCount() == 0 && !stalledNote.isEmpty())
                w->lblAddorDrag->setText(stalledNote);
            else
                w->lblAddorDrag->setText(QStringLiteral("Add or Drag and Drop audio items to here."));
        }
        if (grid->RowCount() > 0) {
            ShowLoadedRows(w, grid);
        } else {
            if (w->picEmptyMsg)
                w->picEmptyMsg->show();
            grid->setRedraw(true);
        }
    });
    step([] { GetFileInfoToGridInfo(); });
    step([&] { DisplayGridInfoStatusBar(totals); });
    setListLoading(false);
    if (!grid)
        return;
    if (w->cStatusBar1) {
        if (!bComplete)
            w->cStatusBar1->setPanelText(QStringLiteral("Main"), incompleteNote);
        else if (!stalledNote.isEmpty())
            w->cStatusBar1->setPanelText(QStringLiteral("Main"), stalledNote);
    }
    if (progress)
        progress->hide();
}

} // namespace

void cTreeView1_NodeClick(cTreeNode node)
{
    MainWindowServices* w = mainWindow();
    if (!w || !w->cGrid1 || IsListLoading() || platform::onWayOut())
        return;
    const QString key = node.NodeKey();
    if (IsMainNode(key)) {
        w->cGrid1->ClearRows();
        ForgetShownList();
        return;
    }
    if (w->IsPlayerPlaying())
        w->PressPlayerStop();
    if (!node)
        return;

    node.setNodeSelected(true);
    if (w->lblListName)
        w->lblListName->setText(node.NodeText());
    if (w->tmrCDs)
        w->tmrCDs->stop();

    if (IsCDNode(key)) {
        if (w->tmrCDs)
            w->tmrCDs->start();
        ForgetShownList();
        ShowCDTracks(GetCDNameNode(key));
        GetFileInfoToGridInfo();
        return;
    }
    loadList(w, node);
}

void ClearTheList()
{
    MainWindowServices* w = mainWindow();
    if (!w || !w->cGrid1 || !w->cTreeView1 || w->cGrid1->RowCount() == 0 || IsListLoading() ||
        RefuseReadOnlyListEdit())
        return;
    if (w->IsPlayerPlaying()) {
        w->PressPlayerStop();
        SetRowUnBold();
    }
    if (w->IsPlayerPlaying())
        return;
    const QString name = w->cTreeView1->SelectedNode().NodeText();
    if (MsgBox(QStringLiteral("This operation will erase all the items under the '") + name +
                   QStringLiteral("' list.") + QStringLiteral("\r\n\r\n") + QStringLiteral("Are you sure?"),
               vbExclamation + vbYesNo, QString(), w->Form()) != vbYes)
        return;
    DoClearTheList();
}

void DoClearTheList()
{
    MainWindowServices* w = mainWindow();
    if (!w || !w->cGrid1 || !w->cTreeView1 || IsListLoading())
        return;
    const cTreeNode selected = w->cTreeView1->SelectedNode();
    const QString key = selected.NodeKey();
    // A file that could not be read is never replaced by an empty list.
    if (key == ShownListPath() && RefuseReadOnlyListEdit())
        return;
    // The empty list replaces the file in one step; when that fails, the file
    // keeps its items and the reload below shows them again. A share that
    // does not answer is not waited for (the way out clears too).
    if (!key.isEmpty() && !IsMainNode(key) && !IsCDNode(key)) {
        const bool leaving = platform::onWayOut();
        const auto written = WithinAnswerBound([key] {
            QString error;
            bool ok = false;
            // After the list's saves asked before: none of them lands over the empty list.
            InListFileOrder(key, [&] { ok = WriteItemsListFile(key, QString(), &error); });
            return std::make_pair(ok, error);
        });
        // A wait the way out ended has nothing to tell.
        if (!written && (leaving || !platform::onWayOut()))
            MsgBox(ListFileNoAnswerNote(key, QStringLiteral("the list may not be cleared.")),
                   vbExclamation | vbOKOnly, QString(), w->Form());
        else if (written && !written->first)
            MsgBox(QStringLiteral("The items list ") + key + QStringLiteral(" could not be cleared: ") +
                       written->second,
                   vbExclamation | vbOKOnly, QString(), w->Form());
    }
    ForgetShownList();
    w->cGrid1->ClearRows();
    w->cGrid1->setRedraw(true);
    cTreeView1_NodeClick(selected);
}

