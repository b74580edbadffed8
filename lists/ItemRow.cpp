/*
 * Holds the item grid's column table and the helpers that set up, read and total the main grid and
 * the information grid. SetGrid adds the columns in table order, and every other routine finds a
 * column by key through ColumnIndex. Time cells are written by TimeCellText and read back by
 * TimeCellSeconds, and the totals and status-bar summary are built from those cells. The
 * information grid is filled at once from the selected row's cells. Its format rows come later
 * from the window's AudioFileProbe, which describedFile matches against the file the grid was last
 * filled for.
 */
#include "lists/ItemRow.h"

#include <QFont>
#include <cmath>

#include "components/audio/AudioFileFacts.h"
#include "components/audio/AudioFileProbe.h"
#include "components/controls/cGrid.h"
#include "components/controls/cImageList.h"
#include "components/controls/cStatusBar.h"
#include "core/MainWindowServices.h"
#include "core/PathNames.h"
#include "core/TimeText.h"

namespace {

// Hidden data columns have width -1 and are not shown. Inc comes first, so CopyGridRows reads the
// mark icon from column 1.
const ItemColumn kColumns[kItemColumnCount] = {
    {"Inc", "Inc", 26, true},
    {"Type", "Type", 40, true},
    {"Item Name", "Item Name", 200, true},
    {"Size", "Size", 80, false},
    {"Time", "Time-Length", 80, false},
    {"Created", "Created", 140, false},
    {"Range", "Range", 120, true},
    {"COL_FILE", "COL_FILE", -1, false},
    {"COL_RANGE_ALL", "COL_RANGE_ALL", -1, false},
    {"COL_RANGE_START_TIME", "COL_RANGE_START_TIME", -1, false},
    {"COL_RANGE_LENGTH_TIME", "COL_RANGE_LENGTH_TIME", -1, false},
    {"COL_BYTES_SIZE", "COL_BYTES_SIZE", -1, false},
    {"COL_TAG_ALBUM", "COL_TAG_ALBUM", -1, false},
    {"COL_TAG_ARTIST", "COL_TAG_ARTIST", -1, false},
    {"COL_TAG_COMMENT", "COL_TAG_COMMENT", -1, false},
    {"COL_TAG_GEN", "COL_TAG_GEN", -1, false},
    {"COL_TAG_YEAR", "COL_TAG_YEAR", -1, false},
    {"COL_TAG_TITLE", "COL_TAG_TITLE", -1, false},
    {"COL_TAG_TRACK", "COL_TAG_TRACK", -1, false},
};

// The window-text system colour.
constexpr quint32 kWindowTextColour = 0x80000008;

// A null grid means the main window's cGrid1, or null when there is no window.
cGrid* itemsGrid(cGrid* grid)
{
    if (grid)
        return grid;
    MainWindowServices* w = mainWindow();
    return w ? w->cGrid1 : nullptr;
}

// A cell that should hold a number; false when it holds none.
bool cellNumber(const QVariant& value, double& number)
{
    bool ok = false;
    // The text is trimmed before parsing, and isfinite turns away any infinity or NaN the parse
    // yields, so a bad cell counts as no number.
    number = value.toString().trimmed().toDouble(&ok);
    return ok && std::isfinite(number);
}

// Without bMarkedOnly every row counts; with it, only rows whose Inc icon is kIconMarked count.
bool rowCounts(cGrid* grid, int row, int incCol, bool bMarkedOnly)
{
    return !bMarkedOnly || grid->CellIcon(row, incCol) == kIconMarked;
}

} // namespace

// The fast path takes "H…H:MM:SS" with at least two hour digits: "01:02:03" has n = 8 and colons
// at 5 and 2, giving 1*3600 + 2*60 + 3 = 3723. Anything else, such as a leading "-", goes to
// TimeTextToSeconds.
qint64 TimeCellSeconds(const QString& text)
{
    const qsizetype n = text.size();
    if (n >= 8 && text.at(n - 3) == QLatin1Char(':') && text.at(n - 6) == QLatin1Char(':')) {
        qint64 hours = 0;
        bool digits = true;
        for (qsizetype i = 0; i < n - 6 && digits; ++i) {
            // Only ASCII digits are allowed, because subtracting '0' from another script's digit
            // would not give its value.
            digits = text.at(i).isDigit() && text.at(i).unicode() < 128;
            hours = hours * 10 + (text.at(i).unicode() - '0');
        }
        // Each two-character field needs a first digit from 0 to 5, so "01:60:00" leaves the fast
        // path.
        auto two = [&](qsizetype i) {
            const QChar a = text.at(i), b = text.at(i + 1);
            return (a >= QLatin1Char('0') && a <= QLatin1Char('5') && b >= QLatin1Char('0') && b <= QLatin1Char('9'))
                       ? (a.unicode() - '0') * 10 + (b.unicode() - '0')
                       : -1;
        };
        const int minutes = two(n - 5), seconds = two(n - 2);
        // At most nine hour digits keep hours * 3600 far inside qint64.
        if (digits && n - 6 <= 9 && minutes >= 0 && seconds >= 0)
            return hours * 3600 + minutes * 60 + seconds;
    }
    return TimeTextToSeconds(text);
}

// There is no bounds check, so the index must lie in 0 .. kItemColumnCount - 1.
const ItemColumn& ItemColumnAt(int index) { return kColumns[index]; }

const QString& TagColumnKey(int index)
{
    // This order (album, artist, comment, genre, year, title, track) is the order of the tag
    // arrays in FileRowCellsOf and in the CD listing's tags, which pair with it by index.
    static const QString* const keys[kTagColumnCount] = {&COL_TAG_ALBUM, &COL_TAG_ARTIST, &COL_TAG_COMMENT,
                                                          &COL_TAG_GEN,   &COL_TAG_YEAR,   &COL_TAG_TITLE,
                                                          &COL_TAG_TRACK};
    return *keys[index];
}

int GetTrackTypeImage(const QString& sType)
{
    if (sType == QLatin1String("Data"))
        return kIconData;
    if (sType == QLatin1String("Audio"))
        return kIconAudio;
    // Any other text gives 0.
    return 0;
}

// A non-finite value, or one whose rounding reaches about ±9.2e18, gives 0 instead of an
// out-of-range conversion. With ties to even, 2.5 gives 2 and 3.5 gives 4.
qint64 RoundHalfEven(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double r = std::nearbyint(value); // the default rounding mode: ties to even
    if (r >= 9.2e18 || r <= -9.2e18)
        return 0;
    return qint64(r);
}

// Hours do not wrap and are padded to two digits: 3723 gives "01:02:03", 360000 gives "100:00:00"
// and -61 gives "-00:01:01".
QString TimeCellText(qint64 seconds)
{
    const bool negative = seconds < 0;
    const qint64 s = negative ? -seconds : seconds;
    return QStringLiteral("%1%2:%3:%4")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

FileRowCells FileRowCellsOf(const AudioFileFacts& facts)
{
    FileRowCells cells;
    // Unreadable or unstatted facts leave every cell empty, with ok false.
    if (!facts.ok() || !facts.statted)
        return cells;
    const FileStat stat = FileStatOf(facts.stat);
    // Duration is capped at INT32_MAX ms, then rounded half to even: 1500 ms gives 2 s, and 2500
    // ms also gives 2 s.
    cells.time = TimeCellText(RoundHalfEven(double(std::min<qint64>(facts.durationMs, INT32_MAX)) / 1000.0));
    cells.bytes = stat.bytes;
    cells.size = FormatFileSize(double(stat.bytes));
    cells.created = stat.created;
    if (facts.tagsRead) {
        const kvaudio::TagTexts& t = facts.tags;
        const QString* texts[kTagColumnCount] = {&t.album, &t.artist, &t.comment, &t.genre,
                                                 &t.year,  &t.title,  &t.track};
        for (int i = 0; i < kTagColumnCount; ++i) {
            cells.tags[i] = *texts[i];
            // hasTags turns true as soon as any one tag text is non-empty.
            cells.hasTags = cells.hasTags || !texts[i]->isEmpty();
        }
    }
    cells.ok = true;
    return cells;
}

QString RangeCellText(qint64 startSeconds, double lengthSeconds)
{
    // The end is start plus length, rounded: start 60 and length 30.5 give 90.5, which rounds to
    // 90, so the text is "00:01:00 - 00:01:30".
    return TimeCellText(startSeconds) + QStringLiteral(" - ") + TimeCellText(RoundHalfEven(startSeconds + lengthSeconds));
}

void SetGrid(cGrid* grid, cImageList* imageList)
{
    if (!grid)
        return;
    // Without an image list, the window's imgGrid is used.
    if (!imageList && mainWindow())
        imageList = mainWindow()->imgGrid;
    grid->setRowHeight(24);
    // The rows' font (the playing row in bold); rows added later take it too.
    QFont font = grid->font();
    font.setPointSize(8);
    grid->setFont(font);
    grid->setImageList(imageList);
    for (const ItemColumn& c : kColumns) {
        grid->AddColumn(QString::fromLatin1(c.key), QString::fromLatin1(c.header), 0, -1, c.width, c.shown);
    }
    // ColumnIndex finds COL_INC only after the loop has added the columns, so this has to follow
    // it.
    grid->setMarkColumn(grid->ColumnIndex(COL_INC), kIconMarked);
    grid->setDisplaySwitchA(true);
    grid->setGridLines(true);
    grid->setDisplaySwitchB(true);
    grid->setDisplaySwitchC(true);
    grid->setDisplaySwitchD(false);
    grid->setDisplayColour(kWindowTextColour);
    grid->setHotTrack(true);
    grid->setDisplaySwitchE(false);
}

void SetGridInfo(cGrid* grid)
{
    if (!grid && mainWindow())
        grid = mainWindow()->cGridInfo;
    if (!grid)
        return;
    grid->setRowHeight(20);
    // GetFileInfoToGridInfo writes labels to column 1 (Name) and values to column 2 (Value).
    grid->AddColumn(QStringLiteral("Name"), QStringLiteral("Name"), 0, -1, 70);
    grid->AddColumn(QStringLiteral("Value"), QStringLiteral("Value"), 0, -1, 130);
    grid->setDisplaySwitchA(true);
    grid->setGridLines(true);
    grid->setDisplaySwitchB(true);
    grid->setDisplaySwitchD(false);
}

namespace {

// Rows of the information grid that the file probe fills.
constexpr int kInfoSamplesRow = 6;
// These rows follow GetFileInfoToGridInfo's table, whose entry i lands on row i + 1: Samples,
// Bitrate and Channels are entries 5 to 7.
constexpr int kInfoBitrateRow = 7;
constexpr int kInfoChannelsRow = 8;

// Every count except 1, including the 0 of an unreadable file, shows STEREO.
QString channelsText(int channels) { return channels == 1 ? QStringLiteral("MONO") : QStringLiteral("STEREO"); }

void showFileFacts(cGrid* info, const AudioFileFacts& facts)
{
    // A file that cannot be read shows no format rather than another file's.
    info->SetCell(kInfoSamplesRow, 2, QString::number(facts.ok() ? facts.sampleRate : 0));
    info->SetCell(kInfoBitrateRow, 2, QString::number(facts.ok() ? facts.bitrate : 0));
    info->SetCell(kInfoChannelsRow, 2, channelsText(facts.ok() ? facts.channels : 0));
}

// The information grid keeps the file it was last filled for.
constexpr char kDescribedFileProperty[] = "describedFile";

// The file the information grid describes now, or empty.
QString describedFile(MainWindowServices* w)
{
    // The selected row's file counts only while it equals the one stored by GetFileInfoToGridInfo.
    // A probe answer for a file no longer selected, or arriving before the grid is filled, matches
    // nothing and is dropped.
    if (!w || !w->cGridInfo || !w->cGrid1 || w->cGridInfo->RowCount() < kInfoChannelsRow ||
        w->cGrid1->RowCount() == 0)
        return QString();
    cGrid* grid = w->cGrid1;
    const QString file = grid->CellText(grid->SelectedRow(), grid->ColumnIndex(COL_FILE));
    return w->cGridInfo->property(kDescribedFileProperty).toString() == file ? file : QString();
}

} // namespace

AudioFileProbe* ItemFileProbe()
{
    MainWindowServices* w = mainWindow();
    if (!w)
        return nullptr;
    // The probe is made once per window and owned by its form. Its single connection looks the
    // window up again at answer time, updates rows 6–8 only when the path is still described, and
    // always forwards the facts to ItemFileFactsRead.
    if (!w->cFileProbe) {
        w->cFileProbe = new AudioFileProbe(w->Form());
        QObject::connect(w->cFileProbe, &AudioFileProbe::factsRead, w->cFileProbe,
                         [](const QString& path, const AudioFileFacts& facts) {
                             MainWindowServices* now = mainWindow();
                             if (!now)
                                 return;
                             if (describedFile(now) == path)
                                 showFileFacts(now->cGridInfo, facts);
                             now->ItemFileFactsRead(path, facts);
                         });
    }
    return w->cFileProbe;
}

void GetFileInfoToGridInfo()
{
    MainWindowServices* w = mainWindow();
    if (!w || !w->cGridInfo || !w->cGrid1)
        return;
    cGrid* info = w->cGridInfo;
    cGrid* grid = w->cGrid1;
    info->ClearRows();
    // The stored file is cleared first, so an empty main grid leaves nothing described.
    info->setProperty(kDescribedFileProperty, QVariant());
    if (grid->RowCount() == 0)
        return;
    info->setRedraw(false);

    const int row = grid->SelectedRow();
    auto cell = [&](const QString& key) { return grid->CellValue(row, grid->ColumnIndex(key)); };
    const QString file = cell(COL_FILE).toString();
    // The file is stored before the rows are written, so a probe answer arriving during the wait
    // below finds it.
    info->setProperty(kDescribedFileProperty, file);

    const QVariant lines[9][2] = {
        {QStringLiteral("File Name"), cell(COL_ITEM_NAME)},
        {QStringLiteral("Total Time"), cell(COL_TIME)},
        {QStringLiteral("File Size"), cell(COL_SIZE)},
        {QStringLiteral("Created"), cell(COL_CREATED)},
        {QStringLiteral("Format"), GetExtension(file).toUpper()},
        {QStringLiteral("Samples"), QString()},
        {QStringLiteral("Bitrate"), QString()},
        {QStringLiteral("Channels"), QString()},
        {QStringLiteral("Item"), QString::number(row)},
    };
    // Rows are 1-based: entry i goes to row i + 1, labels in column 1 and values in column 2.
    for (int i = 0; i < 9; ++i) {
        info->SetCell(i + 1, 1, lines[i][0]);
        info->SetCell(i + 1, 2, lines[i][1]);
    }
    // The file is read on the probe's thread (a slow or dead disk must not
    // hold the window); what was read of it before shows meanwhile.
    if (file.isEmpty()) {
        // A row with no file shows 0, 0 and STEREO.
        showFileFacts(info, AudioFileFacts());
    } else if (AudioFileProbe* probe = ItemFileProbe()) {
        AudioFileFacts facts;
        if (probe->cached(file, &facts))
            showFileFacts(info, facts);
        probe->request(file);
    }
    info->setRedraw(true);
}

// This answers false at once unless path is the file the information grid describes. Otherwise it
// answers true, and answer runs either right away from the cache or later when the probe reports
// that path.
bool DescribedFileFacts(const QString& path, QObject* receiver, std::function<void(const AudioFileFacts&)> answer)
{
    MainWindowServices* w = mainWindow();
    if (path.isEmpty() || describedFile(w) != path)
        return false;
    AudioFileProbe* probe = ItemFileProbe();
    if (!probe)
        return false;
    AudioFileFacts facts;
    // Cached facts are used only when no read of the path is under way, since that read may bring
    // newer facts.
    if (!probe->reading(path) && probe->cached(path, &facts)) {
        answer(facts);
        return true;
    }
    // The grid's own read, under way or started now, answers both.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(probe, &AudioFileProbe::factsRead, receiver,
                             [once, path, answer](const QString& read, const AudioFileFacts& f) {
                                 if (read != path)
                                     return;
                                 QObject::disconnect(*once);
                                 answer(f);
                             });
    probe->request(path);
    return true;
}

namespace {

// The columns the totals read.
struct TotalsColumns {
    // Column indexes are looked up once per total instead of once per row.
    int inc, all, time, length, bytes;
    explicit TotalsColumns(cGrid* grid)
        : inc(grid->ColumnIndex(COL_INC))
        , all(grid->ColumnIndex(COL_RANGE_ALL))
        , time(grid->ColumnIndex(COL_TIME))
        , length(grid->ColumnIndex(COL_RANGE_LENGTH_TIME))
        , bytes(grid->ColumnIndex(COL_BYTES_SIZE))
    {
    }
};

// The seconds a row counts: its whole time, or its range's length.
double rowSeconds(cGrid* grid, int row, const TotalsColumns& c)
{
    // "1" in COL_RANGE_ALL means the whole track, counted from its time text; otherwise the range
    // length cell counts, and a non-number counts 0.
    if (grid->CellText(row, c.all) == QLatin1String("1"))
        return double(TimeCellSeconds(grid->CellText(row, c.time)));
    double length = 0;
    return cellNumber(grid->CellValue(row, c.length), length) ? length : 0;
}

qint64 rowBytes(cGrid* grid, int row, const TotalsColumns& c)
{
    const QVariant v = grid->CellValue(row, c.bytes);
    bool ok = false;
    // String cells are trimmed and parsed, other cells are converted directly, and zero, negative
    // or unparsable sizes count 0.
    const qint64 bytes = v.typeId() == QMetaType::QString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
    return ok && bytes > 0 ? bytes : 0;
}

} // namespace

void AddRowsToTotals(cGrid* grid, int first, int last, GridTotals& totals)
{
    if (!grid)
        return;
    // Rows are added into the given totals without resetting them, marked or not, so calls over
    // separate ranges accumulate.
    const TotalsColumns c(grid);
    // The range is clamped to 1 .. RowCount, so first > last, or a range past the end, adds
    // nothing beyond the last row.
    for (int row = std::max(first, 1); row <= std::min(last, grid->RowCount()); ++row) {
        ++totals.rows;
        totals.seconds += rowSeconds(grid, row, c);
        totals.bytes += rowBytes(grid, row, c);
    }
}

QString GridSummaryText(const GridTotals& totals)
{
    // Three rows of 90.5 seconds in all read "3 Items, <size>, 00:01:30", the seconds rounded half
    // to even.
    if (totals.rows == 0)
        return QStringLiteral("0 Items, 0 KB, 00:00:00");
    return QString::number(totals.rows) + QStringLiteral(" Items, ") + FormatByteCount(double(totals.bytes)) +
           QStringLiteral(", ") + TimeCellText(RoundHalfEven(totals.seconds));
}

QString GridSummaryText(cGrid* grid)
{
    GridTotals totals;
    if (grid)
        AddRowsToTotals(grid, 1, grid->RowCount(), totals);
    return GridSummaryText(totals);
}

void DisplayGridInfoStatusBar(const GridTotals& totals)
{
    MainWindowServices* w = mainWindow();
    if (!w || !w->cStatusBar1)
        return;
    w->cStatusBar1->setPanelText(QStringLiteral("Items List Properties"), GridSummaryText(totals));
}

void DisplayGridInfoStatusBar()
{
    MainWindowServices* w = mainWindow();
    if (!w || !w->cStatusBar1)
        return;
    w->cStatusBar1->setPanelText(QStringLiteral("Items List Properties"), GridSummaryText(w->cGrid1));
}

double TotalSeconds(bool bMarkedOnly, cGrid* grid)
{
    grid = itemsGrid(grid);
    if (!grid)
        return 0;
    const TotalsColumns c(grid);
    double total = 0;
    for (int row = 1; row <= grid->RowCount(); ++row)
        if (rowCounts(grid, row, c.inc, bMarkedOnly))
            total += rowSeconds(grid, row, c);
    return total;
}

// With 17 significant digits the double reads back exactly; 90.5 is written as "90.5".
QString GetTotalTime(bool bMarkedOnly, cGrid* grid) { return QString::number(TotalSeconds(bMarkedOnly, grid), 'g', 17); }

qint64 TotalBytes(bool bMarkedOnly, cGrid* grid)
{
    grid = itemsGrid(grid);
    if (!grid)
        return 0;
    const TotalsColumns c(grid);
    qint64 total = 0;
    for (int row = 1; row <= grid->RowCount(); ++row)
        if (rowCounts(grid, row, c.inc, bMarkedOnly))
            total += rowBytes(grid, row, c);
    return total;
}

QString GetTotalSize(bool bMarkedOnly, cGrid* grid) { return FormatByteCount(double(TotalBytes(bMarkedOnly, grid))); }

long GetMarkedCount(cGrid* grid)
{
    grid = itemsGrid(grid);
    if (!grid)
        return 0;
    const int incCol = grid->ColumnIndex(COL_INC);
    long n = 0;
    for (int row = 1; row <= grid->RowCount(); ++row)
        if (grid->CellIcon(row, incCol) == kIconMarked)
            ++n;
    return n;
}

// With bMarkedOnly, marked rows are packed into rows 1, 2, … in their order, and their column 1 is
// not written. Otherwise each row keeps its index and its mark icon. Columns 2 to the source's
// ColumnCount are copied by index, so the destination needs the same column layout.
void CopyGridRows(cGrid* source, cGrid* destination, bool bMarkedOnly)
{
    if (!source || !destination || source->RowCount() == 0)
        return;
    // Redraw stays off for the whole copy and is turned back on at the end.
    destination->setRedraw(false);
    const int columns = source->ColumnCount();
    int n = 0;
    for (int i = 1; i <= source->RowCount(); ++i) {
        if (bMarkedOnly) {
            if (source->CellIcon(i, 1) != kIconMarked)
                continue;
        } else {
            destination->SetCell(i, 1, QVariant(), kIconCellFormat, source->CellIcon(i, 1));
        }
        ++n;
        for (int col = 2; col <= columns; ++col)
            destination->SetCell(n, col, source->CellValue(i, col));
        if (bMarkedOnly)
            destination->setSelectedRow(1);
    }
    if (!bMarkedOnly)
        destination->setSelectedRow(1);
    destination->setRedraw(true);
}

// Rows take the grid's own font (bold for the playing row), so rows added
// later look like the rows a play has touched.
void SetRowBold(int lRow, bool bBold, cGrid* grid)
{
    // lRow is 1-based. Every cell of it takes the grid's font with only the bold flag changed.
    grid = itemsGrid(grid);
    if (!grid)
        return;
    QFont font = grid->font();
    font.setBold(bBold);
    for (int col = 1; col <= grid->ColumnCount(); ++col)
        grid->setCellFont(lRow, col, font);
}

void SetRowUnBold(cGrid* grid)
{
    grid = itemsGrid(grid);
    if (!grid)
        return;
    // Redraw is off while every cell goes back to the grid's font, so the grid repaints once at
    // the end.
    grid->setRedraw(false);
    for (int row = 1; row <= grid->RowCount(); ++row)
        for (int col = 1; col <= grid->ColumnCount(); ++col)
            grid->setCellFont(row, col, grid->font());
    grid->setRedraw(true);
}
