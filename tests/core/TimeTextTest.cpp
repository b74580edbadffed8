/*
 * Tests the text forms of times and sizes and the reading of file dates, the text tests in a US
 * English locale so the expected strings hold. Seconds go to H:MM:SS and back, time texts of
 * several shapes are read or rejected as 0, byte counts get three significant digits and a unit,
 * 100-ns file ticks become dates, and one stat of a path is checked against the separate questions
 * across kinds of path, seasons and time zones.
 */
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/PathNames.h"
#include "core/TimeText.h"
#include "tests/support/TestFiles.h"

namespace {
struct UsLocale : ::testing::Test {
    void SetUp() override
    {
        m_previous = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // Other tests of the process read times in the locale it started with.
    void TearDown() override { QLocale::setDefault(m_previous); }
    QLocale m_previous;
};
using TimeText = UsLocale;
using SizeText = UsLocale;
} // namespace

TEST_F(TimeText, SecondsToTextAndBack)
{
    // Hours are not wrapped at 24: 90000 s is 25 whole hours, and 360000 s needs three hour
    // digits.
    const struct { int seconds; const char* text; } cases[] = {
        {0, "0:00:00"},      {59, "0:00:59"},     {205, "0:03:25"},       {3725, "1:02:05"},
        {86399, "23:59:59"}, {86400, "24:00:00"}, {90000, "25:00:00"},    {360000, "100:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SecondsToTimeText(c.seconds), c.text);
        // What the grid writes reads back to the same seconds, past 24 hours too.
        EXPECT_EQ(TimeTextToSeconds(c.text), c.seconds);
    }
}

TEST_F(TimeText, ReadsTimesOfDayDurationsAndRejectsTheRest)
{
    // Worked cases: 12:30 is 12.5 h, 45000 s; 1:00 PM is 13 h, 46800 s; 1:60:00 is 3600 + 60*60 =
    // 7200 s; 999999 h is 3,599,996,400 s, past 2,147,483,647, so it gives 0.
    const struct { const char* text; int seconds; } cases[] = {
        {"01:00:00", 3600},
        {"12:30", 45000},    // a time of day without seconds
        {"1:2:3", 3723},
        {"1:00 PM", 46800},
        {"1:60:00", 7200},   // not a time of day: read as fields
        {"0:00:05.5", 6},    // halves to even
        {"0:00:04.5", 4},
        {"1:02:03:04", 3723}, // fields after the third are ignored
        {"", 0},
        {"letters", 0},
        {"12", 0},
        {"a:b:c", 0},
        {"999999:00:00", 0},  // overflows 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TimeTextToSeconds(c.text), c.seconds);
    }
}

TEST_F(SizeText, ByteCount)
{
    const double KB = 1024, MB = KB * 1024, TB = MB * MB;
    // Three significant digits: 1 gives 1.00, 12 gives 12.0, 999 gives 999; from 1000 up a unit is
    // taken, so 1000/1024 = 0.977 gives 0.98 KB and 1023/1024 = 0.999 gives 1.00 KB. TB here is
    // MB*MB, 1024^4 bytes, and a negative count gives an empty text.
    const struct { double n; const char* text; } cases[] = {
        {-1, ""},           {0, "0"},           {1, "1.00"},           {5, "5.00"},
        {12, "12.0"},       {999, "999"},       {1000, "0.98 KB"},     {1023, "1.00 KB"},
        {1536, "1.50 KB"},  {1048576, "1.00 MB"}, {150 * MB, "150 MB"}, {5 * TB, "5.00 TB"},
        {999 * TB, "999 TB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(FormatByteCount(c.n), c.text);
    }
}

TEST_F(SizeText, FileSize)
{
    const double Y = 1208925819614629174706176.0; // 1024^8
    // Bytes stay bytes up to 999; past 999 of a unit the next is taken: 1022976 is 999*1024, 999
    // KB, and one byte more is 1022977/1048576 = 0.976, 0.98 MB.
    const struct { double n; const char* text; } cases[] = {
        {0, "0 bytes"},          {999, "999 bytes"},        {1000, "0.98 KB"},
        {1024, "1.00 KB"},       {100 * 1024, "100 KB"},    {1022976, "999 KB"},
        {1022977, "0.98 MB"},    {2147483647, "2.00 GB"},   {10.5 * 1024 * 1024, "10.5 MB"},
        {2 * Y, "2.00 YB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(FormatFileSize(c.n), c.text);
    }
    // Whole numbers from 100 up round halves to even.
    EXPECT_EQ(FormatSizeNumber(100.5), "100");
    EXPECT_EQ(FormatSizeNumber(101.5), "102");
}

TEST(FileDates, FileTimeToDate)
{
    // Ticks count 100 ns from 1601-01-01 UTC, 10,000,000 a second, so 130000000000000000 ticks is
    // 13,000,000,000 s; 1.5 s and 2.5 s both give 2, halves rounding to even.
    const QDateTime epoch(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
    const struct { quint64 ticks; qint64 secondsAfter1601; } cases[] = {
        {0, 0},
        {10000000ULL * 3600 * 24, 86400},
        {15000000ULL, 2},     // 1.5 s rounds to even
        {25000000ULL, 2},
        {130000000000000000ULL, 13000000000}, // year 2012
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        FILETIME ft;
        // The 64-bit count split into the low and high 32-bit words of FILETIME.
        ft.dwLowDateTime = quint32(c.ticks & 0xFFFFFFFFu);
        ft.dwHighDateTime = quint32(c.ticks >> 32);
        EXPECT_EQ(FileTimeToDate(ft), epoch.addSecs(c.secondsAfter1601));
    }
}

TEST(FileDates, MissingFileKeepsDatesAndGivesTheZeroDate)
{
    const QDateTime mark(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    QDateTime a = mark, b = mark, c = mark;
    // GetFileTimes returns true when it could not read the path, leaving the three dates as they
    // were.
    EXPECT_TRUE(GetFileTimes("/no/such/file.wav", a, b, c, true));
    EXPECT_EQ(a, mark);
    EXPECT_EQ(b, mark);
    EXPECT_EQ(c, mark);
    // GetFileCreatedDate has no failure flag: a missing file gives this fixed zero date instead.
    EXPECT_EQ(GetFileCreatedDate("/no/such/file.wav"), QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC));

    QTemporaryDir dir;
    EXPECT_TRUE(GetFileTimes(dir.path(), a, b, c, true)) << "a folder is no file";
}

TEST(FileDates, CreatedDateOfANewFileIsNowInLocalTime)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new.wav");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    const QDateTime created = GetFileCreatedDate(path);
    // The created date carries the local wall-clock reading; relabelled as local time it must lie
    // within a minute of now.
    const QDateTime asLocal(created.date(), created.time(), Qt::LocalTime);
    EXPECT_LE(std::abs(asLocal.secsTo(QDateTime::currentDateTime())), 60);

    QDateTime c, a, w;
    // False here means the file was read; with the last argument false the written date,
    // relabelled as UTC, lies within a minute of UTC now.
    EXPECT_FALSE(GetFileTimes(path, c, a, w, false));
    const QDateTime asUtc(w.date(), w.time(), Qt::UTC);
    EXPECT_LE(std::abs(asUtc.secsTo(QDateTime::currentDateTimeUtc())), 60);
}

namespace {
// A time zone for the test's length; the process's own comes back after it.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* zone)
        : m_had(qEnvironmentVariableIsSet("TZ")), m_previous(qgetenv("TZ"))
    {
        // tzset makes the C library take up the new TZ for its local time conversions.
        qputenv("TZ", zone);
        ::tzset();
    }
    ~ZoneForTest()
    {
        // TZ goes back to exactly what it was: its old value, or unset if it had none.
        if (m_had)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had;
    QByteArray m_previous;
};

// A local time as the date value a file date is: the wall-clock reading, to
// the nearest second.
QDateTime wallClock(const QDateTime& local)
{
    // Relabels the local date and time as UTC, then rounds to the nearest second: 10:20:30.600
    // local becomes 10:20:31 UTC.
    const QDateTime w(local.date(), local.time(), Qt::UTC);
    return QDateTime::fromMSecsSinceEpoch(qint64(std::nearbyint(w.toMSecsSinceEpoch() / 1000.0)) * 1000, Qt::UTC);
}
} // namespace

// One look at a path gives what FileExists, IsFolder, the size and the file
// dates give one by one, for every kind of path, and the dates are the
// wall-clock readings of the zone the program runs in, summer time included.
TEST(FileDates, OneLookGivesWhatTheSeparateQuestionsGive)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("a.wav");
    testenv::writeBytes(file, "abc");
    const QString empty = dir.filePath("empty.wav");
    testenv::writeBytes(empty, "");
    const QString link = dir.filePath("link.wav");
    const QString dangling = dir.filePath("dangling.wav");
    const QString fifo = dir.filePath("fifo.wav");
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_EQ(::symlink("nowhere.wav", QFile::encodeName(dangling).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Each kind of path: a file, an empty file, a link to the file, a dangling link, a FIFO, a
    // folder, a missing path and an empty one.
    const QString paths[] = {file, empty, link, dangling, fifo, dir.path(), dir.filePath("missing.wav"), QString()};

    // Last written in winter and in summer.
    for (const char* written : {"2021-01-15T10:20:30Z", "2021-07-15T10:20:30Z"}) {
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(written), Qt::ISODate);
        // Access and modification times are both set to the instant, in whole seconds.
        const struct timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
        for (const char* zone : {"UTC0", "America/New_York", "Australia/Adelaide"}) {
            const ZoneForTest inZone(zone);
            if (std::strcmp(zone, "UTC0") != 0) {
                // Both zones are off UTC in January and July alike, so an offset of 0 means TZ was
                // not applied and the zone checks below would prove nothing.
                ASSERT_NE(when.toLocalTime().offsetFromUtc(), 0) << zone << " is not known here";
            }
            for (const QString& path : paths) {
                SCOPED_TRACE(qPrintable(QStringLiteral("%1 in %2, written %3").arg(path, zone, written)));
                const QFileInfo info(path);
                const FileStat st = StatFile(path);
                // An empty path must never count as existing, whatever QFileInfo makes of it.
                EXPECT_EQ(st.exists, !path.isEmpty() && info.exists());
                EXPECT_EQ(st.regular, FileExists(path));
                EXPECT_EQ(st.folder, IsFolder(path));
                // Sizes are compared only for regular files; a folder's or FIFO's size is not
                // asked of StatFile.
                if (st.regular) {
                    EXPECT_EQ(st.bytes, info.size());
                }
                EXPECT_EQ(st.created, GetFileCreatedDate(path));
                QDateTime created, accessed, writtenDate;
                // Dates are compared only when GetFileTimes read the path; a path without a birth
                // time must give its last write as the created date.
                if (!GetFileTimes(path, created, accessed, writtenDate, true)) {
                    EXPECT_EQ(writtenDate, wallClock(info.lastModified()));
                    EXPECT_EQ(accessed, wallClock(info.lastRead()));
                    EXPECT_EQ(created, wallClock(info.birthTime().isValid() ? info.birthTime() : info.lastModified()));
                }
            }
        }
    }
}
