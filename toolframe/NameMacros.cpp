/*
 * Turns templates into finished texts: output file names from the file-name template, tag texts
 * from tag macros, and the notice program's command line from the notice setting. File-name macros
 * are filled from a row's source path, item name, row number, destination extension and the
 * current time. Values taken from names and the date are passed through nameSafe so that they
 * cannot add folders. OutputNameProblem then refuses names that are empty, end in a folder, still
 * hold a macro or have "." or ".." steps, and JoinFolderAndName puts a good name under the output
 * folder. Date and time texts follow the system locale.
 */
#include "toolframe/NameMacros.h"

#include <QLocale>
#include <QProcess>
#include <QRegularExpression>

#include "components/audio/Destinations.h"
#include "components/controls/cImageList.h"
#include "components/controls/cGrid.h"
#include "core/Edition.h"
#include "core/MainWindowServices.h"
#include "core/PathNames.h"
#include "lists/ItemRow.h"
#include "settings/Options.h"

namespace {

// What a macro puts into a file name must not name another folder.
QString nameSafe(QString value)
{
    // For example, "AC/DC" becomes "AC-DC"; a NUL character is replaced the same way.
    value.replace(QChar('/'), QChar('-'));
    value.replace(QChar(0), QChar('-'));
    return value;
}

} // namespace

QString DestExtensionOf(const QString& formatEntry)
{
    // For an entry such as "MP3 - MPEG Layer 3", the text before " -" is lowercased to "mp3".
    const int dash = formatEntry.indexOf(QLatin1String(" -"));
    // The null result tells ExpandFileNameTemplate that there is no extension, so the destination
    // macros stay in the name and OutputNameProblem refuses it.
    if (dash < 0)
        return QString();
    const QString ext = formatEntry.left(dash).toLower();
    // An entry that begins with " -" gives an empty but non-null extension, so the macros are
    // replaced by nothing instead of staying in the name.
    return ext.isNull() ? QString("") : ext;
}

QString ExpandFileNameTemplate(const FileNameTemplateInput& in)
{
    QString s = in.sTemplate;
    s.replace("[123]", QString::number(in.lRow));
    s.replace("[file_name]", nameSafe(RemoveExtension(GetFileNameFromPath(in.sSourcePath))));
    s.replace("[source_extension]", nameSafe(GetLastExtension(in.sItemName).toLower()));
    // Only a null extension leaves [dest_extension] and [convert_extension] in place; an empty one
    // removes them.
    if (!in.sDestExtension.isNull()) {
        s.replace("[dest_extension]", nameSafe(in.sDestExtension));
        s.replace("[convert_extension]", nameSafe(in.sDestExtension));
    }
    // Colons cannot be part of the name, so 14:05:09 becomes "14-05-09".
    s.replace("[time]", in.now.time().toString("HH:mm:ss").replace(':', '-'));
    // The slashes of a locale's short date become dashes before nameSafe runs.
    s.replace("[date]", nameSafe(ShortDateText(in.now.date()).replace('/', '-')));
    s.replace("[item_name]", nameSafe(in.sItemName));
    return s;
}

QString OutputNameProblem(const QString& name)
{
    const QString shown = "\"" + name + "\"";
    if (name.isEmpty())
        return QStringLiteral("The file name template gives an empty name.");
    // A name that ends in '/' names only a folder.
    if (name.endsWith('/'))
        return "The file name template gives no file name: " + shown + ".";
    // A macro left in the name means a value was missing (no format chosen,
    // say): such a name is no file the user asked for.
    static const QRegularExpression macro(QStringLiteral("\\[(file_name|source_extension|dest_extension|convert_extension|123|date|time|"
                                                         "item_name)\\]"));
    const QRegularExpressionMatch m = macro.match(name);
    if (m.hasMatch())
        return "The file name " + shown + " still holds the macro " + m.captured(0) + ".";
    // Each step between slashes is checked, so "a/../b" and "./x" are both refused.
    const QStringList steps = name.split('/');
    for (const QString& step : steps)
        if (step == QLatin1String(".") || step == QLatin1String(".."))
            return "The file name template gives a name outside the destination folder: " + shown + ".";
    return QString();
}

QString JoinFolderAndName(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    QString f = folder;
    // Trailing slashes of the folder and leading slashes of the name are dropped, so "/music//"
    // joined with "/a.mp3" gives "/music/a.mp3". The root "/" is kept and gives "/a.mp3", and an
    // empty folder returns the name unchanged.
    while (f.size() > 1 && f.endsWith('/'))
        f.chop(1);
    QString n = name;
    while (n.startsWith('/'))
        n.remove(0, 1);
    return f == QLatin1String("/") ? f + n : f + "/" + n;
}

QString ShortDateText(const QDate& date)
{
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

QString TimeOfDayText(const QTime& time)
{
    // The long format names the time zone as well; a tag wants the time only.
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    // Removes the time-zone letters 't' with the spaces before them, so "h:mm:ss AP t" becomes
    // "h:mm:ss AP".
    format.remove(QRegularExpression(QStringLiteral("\\s*t+")));
    format = format.trimmed();
    // A locale format without seconds falls back to a 24-hour format with seconds.
    if (!format.contains('s'))
        format = QStringLiteral("HH:mm:ss");
    return QLocale::system().toString(time, format);
}

QString ExpandTagMacros(const QString& sStr, const TagMacroValues& v)
{
    QString s = sStr;
    s.replace("[DATE]", ShortDateText(v.now.date()));
    s.replace("[TIME]", TimeOfDayText(v.now.time()));
    // With no positive track number, [TRACK_NUM] stays in the text.
    if (v.lTrackNum > 0)
        s.replace("[TRACK_NUM]", QString::number(v.lTrackNum));
    s.replace("[PROG_NAME]", g_sAppName);
    s.replace("[PROG_VERSION]", g_sAppVersion);
    // The row's macros are replaced only when both flags are set; otherwise they stay as written.
    if (v.bRowMacros && v.bRowKnown) {
        s.replace("[SOURCE_NAME]", v.sSourceName);
        s.replace("[ITEM_NAME]", v.sItemName);
        s.replace("[RANGE]", v.sRange);
    }
    s.replace("[YEAR]", QString::number(v.now.date().year()));
    return s;
}

QString ExpandNoticeMacros(const QString& text)
{
    QString s = text;
    s.replace("[PROG_NAME]", g_sAppName);
    s.replace("[PROG_VERSION]", g_sAppVersion);
    MainWindowServices* main = mainWindow();
    cGrid* grid = main ? main->cGrid1 : nullptr;
    // The file macros take their cells from the grid's last row. With no main window, an empty
    // grid or a missing column, those macros stay in the text.
    const int row = grid ? grid->RowCount() : 0;
    const struct {
        const char* macro;
        const QString& key;
    } files[] = {
        {"[FILE_RECORDED]", COL_ITEM_NAME},
        {"[FILE_SIZE]", COL_SIZE},
        {"[FILE_TIME_LENGTH]", COL_TIME},
        {"[FILE_CREATED]", COL_CREATED},
    };
    for (const auto& f : files) {
        const int col = grid ? grid->ColumnIndex(f.key) : 0;
        if (row > 0 && col > 0)
            s.replace(QString::fromLatin1(f.macro), grid->CellText(row, col));
    }
    return s;
}

QString GetNoticAppParameters()
{
    return ExpandNoticeMacros(g_sAppNotice);
}

bool NoticeAppCommand(QString& program, QStringList& arguments)
{
    program.clear();
    arguments.clear();
    // The command is split by QProcess's quoting rules before any macro is filled in, so a filled
    // value that holds spaces stays one argument.
    const QStringList parts = QProcess::splitCommand(g_sAppNotice);
    if (parts.isEmpty())
        return false;
    program = ExpandNoticeMacros(parts.first());
    for (int i = 1; i < parts.size(); ++i)
        arguments << ExpandNoticeMacros(parts[i]);
    // An empty setting, or a program part that is empty after expansion, returns false and nothing
    // is started.
    return !program.isEmpty();
}

QString GetExt(const QString& sTargetFormat)
{
    const kvaudio::Destination* d = kvaudio::destinationForText(sTargetFormat);
    // A target text that names no destination gives an empty extension.
    return d ? QString::fromLatin1(d->extension) : QString("");
}

QString CreateFileName(const QString& sUnused, const QString& sTargetFormat, const QDateTime& now)
{
    Q_UNUSED(sUnused);
    // The first parameter is not read; the name is built from the time, the short date and the
    // format's extension, passed through CleanFileName.
    return CleanFileName(now.time().toString("HH:mm:ss") + "_" + ShortDateText(now.date()) + "." +
                         GetExt(sTargetFormat));
}
