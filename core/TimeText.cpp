/*
 * Turns seconds, time texts, byte counts and file timestamps into text or date values, and reads
 * file times through statx. Numbers are rounded in the user's locale without group separators, by
 * fixedText (halves away from zero) or evenText (halves to even). File timestamps go from statx
 * seconds to milliseconds, then to 100-ns ticks since 1601, and FileTimeToDate turns those ticks
 * into a date at whole seconds. GetFileTimes, GetFileCreatedDate, StatFile and FileStatOf all read
 * the created time through createdTime and fileDate.
 */
#include "core/TimeText.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "0", "0.0", "0.00" patterns: nearest value, halves away from zero, the
// user's decimal separator, no grouping.
QString fixedText(double v, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    // Rounds in scaled units: 2.345 with 2 decimals gives round(234.5) = 235, so "2.35" (up to how
    // 2.345 is stored as a double).
    double r = std::round(v * scale) / scale;
    if (r == 0.0)
        r = 0.0; // no "-0.00"
    QLocale loc;
    loc.setNumberOptions(loc.numberOptions() | QLocale::OmitGroupSeparator);
    return loc.toString(r, 'f', decimals);
}

// Whole number, halves to even.
QString evenText(double v)
{
    QLocale loc;
    loc.setNumberOptions(loc.numberOptions() | QLocale::OmitGroupSeparator);
    // In the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    double r = std::nearbyint(v);
    if (r == 0.0)
        r = 0.0;
    return loc.toString(r, 'f', 0);
}

QString twoDigits(qint64 v)
{
    // The sign goes in front of the padding: -5 gives "-05".
    return v < 0 ? "-" + QString::number(-v).rightJustified(2, '0') : QString::number(v).rightJustified(2, '0');
}

// A text that reads as a time of day becomes "HH:mm:ss"; anything else is
// returned unchanged (so "25:00:00" stays a duration).
QString normaliseTimeOfDay(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?\\s*([AaPp][Mm])?\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return text;
    int h = m.captured(1).toInt();
    const int min = m.captured(2).toInt();
    const int s = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    const QString ampm = m.captured(4).toUpper();
    // With AM or PM only hours 1 to 12 are accepted: "12:30 AM" gives "00:30:00", and "2:05 pm"
    // gives "14:05:00".
    if (!ampm.isEmpty()) {
        if (h < 1 || h > 12)
            return text;
        if (ampm == "AM" && h == 12) h = 0;
        if (ampm == "PM" && h != 12) h += 12;
    }
    if (h > 23 || min > 59 || s > 59)
        return text;
    return QStringLiteral("%1:%2:%3").arg(h, 2, 10, QChar('0')).arg(min, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'));
}

bool readNumber(const QString& field, double& out)
{
    const QString t = field.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    out = QLocale().toDouble(t, &ok);
    // Falls back to the C locale, so "1.5" still reads where the user's separator is a comma.
    if (!ok)
        out = QLocale::c().toDouble(t, &ok);
    return ok && std::isfinite(out);
}

const QDateTime& fileTimeEpoch()
{
    static const QDateTime epoch(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
    return epoch;
}

// Milliseconds since 1970 to a file time (100-ns ticks since 1601).
FILETIME fileTimeFromMSecs(qint64 msecs)
{
    // 11644473600000 is the span in milliseconds from 1601 to 1970; each millisecond is 10000
    // ticks.
    const quint64 ticks = quint64(msecs + 11644473600000LL) * 10000ULL;
    FILETIME ft;
    ft.dwLowDateTime = quint32(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = quint32(ticks >> 32);
    return ft;
}

// A file time as a date value: the wall-clock time where the program runs,
// or UTC.
QDateTime fileDate(const struct statx_timestamp& t, bool bLocalTime)
{
    qint64 ms = qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    if (bLocalTime) {
        const time_t seconds = time_t(t.tv_sec);
        struct tm local {};
        // Adds the local zone's offset, so the date shows wall-clock time but is still stamped
        // UTC.
        if (localtime_r(&seconds, &local))
            ms += qint64(local.tm_gmtoff) * 1000;
    }
    return FileTimeToDate(fileTimeFromMSecs(ms));
}

bool statPath(const QString& path, struct statx* st)
{
    return !path.isEmpty() && ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT,
                                      STATX_TYPE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME, st) == 0;
}

// Not every file system keeps a birth time; the last write is then the best
// "created" there is.
const struct statx_timestamp& createdTime(const struct statx& st)
{
    // A birth time of exactly zero is taken as not kept.
    const bool birth = (st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
    return birth ? st.stx_btime : st.stx_mtime;
}

} // namespace

QString SecondsToTimeText(int seconds)
{
    const qint64 s = seconds;
    // Hours use floor division; minutes are what is left of the whole minutes: 3725 gives 1, 62 -
    // 60 = 2, and 5, so "1:02:05".
    const qint64 hours = qint64(std::floor(double(s) / 3600.0));
    const qint64 minutes = qint64(std::floor(double(s) / 60.0)) - 60 * hours;
    const qint64 secs = s % 60; // takes the sign of s
    return QString::number(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(secs);
}

int TimeTextToSeconds(const QString& text)
{
    const QStringList fields = normaliseTimeOfDay(text).split(':');
    // Fields after the third are ignored; a text with fewer than three fields, a bad number or a
    // total outside int gives 0.
    if (fields.size() < 3)
        return 0;
    double h = 0, m = 0, s = 0;
    if (!readNumber(fields[0], h) || !readNumber(fields[1], m) || !readNumber(fields[2], s))
        return 0;
    const double total = std::nearbyint(h * 3600.0 + m * 60.0 + s);
    if (total > std::numeric_limits<int>::max() || total < std::numeric_limits<int>::min())
        return 0;
    return int(total);
}

QString FormatByteCount(double bytes)
{
    if (bytes < 0)
        return QString();
    if (bytes == 0)
        return QStringLiteral("0");
    static const char* const units[] = {"", " KB", " MB", " GB", " TB"};
    int i = 0;
    double v = bytes;
    // Each step divides the original byte count, not the last quotient. For 1536000, i = 1 gives
    // 1500, which is still 1000 or more, so i = 2 gives 1.4648, shown as "1.46 MB". TB is the
    // largest unit.
    while (v >= 1000.0 && i < 4) {
        ++i;
        v = bytes / std::pow(1024.0, i);
    }
    QString text;
    if (v < 10.0)
        text = fixedText(v, 2);
    else if (v < 100.0)
        text = fixedText(v, 1);
    else
        text = fixedText(v, 0);
    return text + units[i];
}

QString FormatSizeNumber(double value)
{
    if (value >= 100.0)
        return evenText(value);
    if (value >= 10.0)
        return fixedText(value, 1);
    return fixedText(value, 2);
}

QString FormatFileSize(double bytes)
{
    if (bytes <= 999.0)
        return fixedText(bytes, 0) + " bytes";
    static const char* const units[] = {"", " KB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
    // Takes the first unit that keeps the number at 999 or less: 1000 bytes is 0.977 KB, shown as
    // "0.98 KB". Counts beyond 999 EB are shown in YB.
    for (int k = 1; k <= 7; ++k) {
        const double unit = std::pow(1024.0, k);
        if (bytes <= 999.0 * unit)
            return FormatSizeNumber(bytes / unit) + units[k];
    }
    return FormatSizeNumber(bytes / std::pow(1024.0, 8)) + units[8];
}

QDateTime ZeroDate()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
}

QDateTime FileTimeToDate(const FILETIME& fileTime)
{
    const double ticks = double(fileTime.dwHighDateTime) * 4294967296.0 + double(fileTime.dwLowDateTime);
    const double seconds = ticks / 10000000.0;
    const double hours = std::nearbyint(seconds / 3600.0);
    // Both parts are rounded, so the date lands on a whole second: 15000000 ticks (1.5 s) give 0
    // hours and a rest of 2.
    const double rest = std::nearbyint(seconds - 3600.0 * hours);
    return fileTimeEpoch().addSecs(qint64(hours) * 3600).addSecs(qint64(rest));
}

bool GetFileTimes(const QString& path, QDateTime& created, QDateTime& accessed, QDateTime& written, bool bLocalTime)
{
    struct statx st {};
    // The return value is inverted: true means the times were not read, and the outputs are left
    // as they were.
    if (!statPath(path, &st) || !S_ISREG(st.stx_mode))
        return true;
    // A regular file that cannot be opened for reading also counts as unreadable; it is closed
    // again at once.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    ::close(fd);
    created = fileDate(createdTime(st), bLocalTime);
    accessed = fileDate(st.stx_atime, bLocalTime);
    written = fileDate(st.stx_mtime, bLocalTime);
    return false;
}

QDateTime GetFileCreatedDate(const QString& path)
{
    // Presetting ZeroDate makes it the answer for a path whose times cannot be read.
    QDateTime created = ZeroDate(), accessed = ZeroDate(), written = ZeroDate();
    GetFileTimes(path, created, accessed, written, true);
    return created;
}

FileStat StatFile(const QString& path)
{
    struct statx st {};
    return statPath(path, &st) ? FileStatOf(st) : FileStat();
}

FileStat FileStatOf(const struct statx& st)
{
    FileStat f;
    f.exists = true;
    f.folder = S_ISDIR(st.stx_mode);
    f.regular = S_ISREG(st.stx_mode);
    f.bytes = qint64(st.stx_size);
    // Only regular files get a created date, in local time; folders keep the default.
    if (f.regular)
        f.created = fileDate(createdTime(st), true);
    return f;
}
