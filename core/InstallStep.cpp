/*
 * Prepares a first run. It creates the settings subkeys under the machine root and lays out the
 * program folder with a default chime and tray icon. It writes first-run defaults and installs a
 * desktop entry with icons under a share folder. Each step goes on after a failed part and returns
 * false if any part failed, keeping what succeeded. The chime, the tray icon and each setting are
 * written only when missing, so running the steps again fills gaps only.
 */
#include "core/InstallStep.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <cmath>

#include "components/audio/Destinations.h"
#include "core/DestinationSettings.h"
#include "core/Edition.h"
#include "core/Formats.h"
#include "core/Startup.h"
#include "core/TextFiles.h"
#include "core/WindowHelpers.h"
#include "platform/Colors.h"
#include "platform/ProductName.h"
#include "platform/SettingsStore.h"

QStringList MachineSubKeys()
{
    QStringList keys = {"General", "Events", "ID3 Tags", "Display"};
    // Four fixed subkeys come first, then one for each destination in kvaudio::destinations()
    // order.
    for (const kvaudio::Destination& d : kvaudio::destinations())
        keys << QString::fromLatin1(d.settingsKey);
    return keys;
}

bool CreateMachineKeys()
{
    // g_sAppName is filled first when still empty, before any key path is built from
    // MachineKeyRoot.
    if (g_sAppName.isEmpty())
        SetAppModes();
    bool ok = true;
    for (const QString& sub : MachineSubKeys())
        ok = platform::SettingsStore::createKey(platform::Hive::LocalMachine, MachineKeyRoot() + "\\" + sub) && ok;
    return ok;
}

namespace {

// A short two-note chime, 16-bit mono PCM.
QByteArray notifyWav()
{
    const int rate = 22050;
    QByteArray pcm;
    QDataStream out(&pcm, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const double notes[] = {880.0, 1318.5};
    for (double freq : notes) {
        // Each note lasts 18/100 of a second: 22050 * 18 / 100 = 3969 samples, so the two notes
        // make 7938 samples, or 15876 bytes.
        const int n = rate * 18 / 100;
        for (int i = 0; i < n; ++i) {
            const double t = double(i) / rate;
            // Exponential decay, times a linear ramp over the first 200 samples so that each note
            // starts without a jump; the peak of 9000 stays well inside the 16-bit range.
            const double env = std::exp(-6.0 * t) * std::min(1.0, i / 200.0);
            out << qint16(std::lround(9000.0 * env * std::sin(2 * M_PI * freq * t)));
        }
    }
    QByteArray wav;
    QDataStream w(&wav, QIODevice::WriteOnly);
    w.setByteOrder(QDataStream::LittleEndian);
    w.writeRawData("RIFF", 4);
    // The RIFF size counts everything after this field, which is the 36 header bytes still to come
    // plus the data: 36 + 15876 = 15912.
    w << quint32(36 + pcm.size());
    w.writeRawData("WAVEfmt ", 8);
    // The fmt chunk is 16 bytes: format 1 (PCM), one channel, 22050 Hz, 44100 bytes a second,
    // 2-byte frames and 16 bits a sample.
    w << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
    w.writeRawData("data", 4);
    w << quint32(pcm.size());
    wav += pcm;
    return wav;
}

bool writeIfMissing(const QString& path, const QByteArray& data)
{
    // An existing file counts as success and is not touched.
    if (QFile::exists(path))
        return true;
    return WriteFileAtomically(path, data);
}

} // namespace

bool LayOutProgramFolder(const QString& folder)
{
    QDir dir(folder);
    // The mkpath chain stops at its first failure, but the chime and the icon are still attempted.
    bool ok = dir.mkpath("Main") && dir.mkpath("View") && dir.mkpath("SysIcon") && dir.mkpath("sound");
    ok = writeIfMissing(dir.filePath("sound/notify.wav"), notifyWav()) && ok;
    const QString ico = dir.filePath("SysIcon/systrayicon.ico");
    if (!QFile::exists(ico)) {
        const QImage img = ProgramIcon(QStringLiteral("aaa")).pixmap(32, 32).toImage();
        QImageWriter writer(ico, "ico");
        ok = writer.write(img) && ok;
    }
    return ok;
}

QList<FirstRunValue> FirstRunValues(const QString& programDir)
{
    const QString off = QStringLiteral("0");
    const QString on = QStringLiteral("1");
    // White on a mid-blue strip: a contrast of about 7:1.
    const QString appColor = QString::number(platform::colorToBgr(QColor(0x2B, 0x5A, 0x8C)));
    const QString textColor = QString::number(platform::colorToBgr(QColor(Qt::white)));
    QList<FirstRunValue> values = {
        {"General", "cboDevices", "-1"},
        {"General", "cboTargetFormat", QString::fromUtf8(kvaudio::firstRunDestination().entryText)},
        {"General", "chkSelectTheLastItem", off},
        {"General", "chkAutoFreeDB", off},
        {"General", "cboFileName", DesignFileNameTemplates().at(0)},
        {"General", "chkSaveLogWhenExit", off},
        {"General", "chkDisplayMSGWhenExit", off},
        {"General", "chkDisplayMSGWhenErase", off},
        {"General", "chkGoToNextItem", off},
        {"General", "chkDisplayPlayer", on},
        {"General", "chkClearOnExit", off},
        {"General", "chkDisplayAudioGraph", on},
        {"General", "chkMenuXPStyle", off},
        {"General", "chkDisplayGridHotTrack", off},
        {"General", "chkDisplayTitle", on},
        {"General", "chkDisplayGridLine", off},
        {"General", "picColor", appColor},
        {"General", "picTextColor", textColor},
        {"General", "chkDisplayLiveUpdateWindow", off},
        {"General", "chkAutoUpdate", off},
        {"Display", "picColor", appColor},
        {"Display", "picTextColor", textColor},
        {"Events", "chkOpenDestFolder", off},
        {"Events", "chkTurnOffComputer", off},
        {"Events", "chkPlaySound", off},
        {"Events", "chkNoticeApp", off},
        {"Events", "txtAppNotice", QString()},
        {"ID3 Tags", "chkCopyID3FromSource", on},
    };
    // The format settings as the Audio Format dialog starts with them, in
    // its own stored forms; PCM is CD audio.
    for (const DestinationSettings& d : destinationSettings()) {
        // Each destination's values go under that destination's settings key, which is looked up
        // by its code.
        const QString subKey = QString::fromLatin1(kvaudio::destinationByCode(d.code)->settingsKey);
        for (const FormatValue& v : d.values)
            values.append({subKey, v.name, v.firstRun});
    }
    for (const char* tag : {"txtTagArtist", "txtTagSong", "txtTagAlbum", "txtTagTrack", "txtTagGenre", "txtTagYear",
                            "txtTagComment"})
        values.append({"ID3 Tags", QString::fromLatin1(tag), QString()});
    // The lists folder is left to the program, which also puts it into the path history.
    if (!programDir.isEmpty())
        values.append({"Events", "txtPlayAtEnd", QDir(programDir).absoluteFilePath("sound/notify.wav")});
    return values;
}

bool WriteFirstRunValues(const QString& programDir)
{
    if (g_sAppName.isEmpty())
        SetAppModes();
    bool ok = true;
    for (const FirstRunValue& v : FirstRunValues(programDir)) {
        const QString key = MachineKeyRoot() + "\\" + v.subKey;
        // A name that already has a value is skipped, so a second run keeps the user's choices and
        // adds only names that are new.
        if (platform::SettingsStore::value(platform::Hive::LocalMachine, key, v.name))
            continue;
        ok = platform::SettingsStore::setValue(platform::Hive::LocalMachine, key, v.name, v.value) && ok;
    }
    return ok;
}

namespace {

// One argument of an Exec line: quoted when it holds a reserved character,
// then escaped for the entry's string type.
QString execArgument(const QString& arg)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument is quoted as well, so that it still counts as an argument.
    bool quote = arg.isEmpty();
    for (QChar c : arg)
        quote = quote || reserved.contains(c);
    QString out;
    for (QChar c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        out += c;
    }
    if (quote)
        out = '"' + out + '"';
    // The entry's own string escaping follows: every backslash is doubled, including those just
    // added, and % becomes %%. For example, a$b is quoted as "a\$b" and ends up stored as "a\\$b".
    out.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    out.replace(QLatin1String("%"), QLatin1String("%%"));
    return out;
}

} // namespace

QByteArray DesktopEntryText(const QString& programDir)
{
    const QString exe = QDir(programDir).absoluteFilePath(QStringLiteral("kelvane"));
    QString text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + QString::fromLatin1(platform::kProductName) + "\n";
    text += "GenericName=Audio Toolbox\n";
    text += "Comment=Audio toolbox for lists of audio files\n";
    text += "Exec=" + execArgument(exe) + "\n";
    // This names the icon that InstallDesktopEntry saves as kelvane.png in each hicolor size
    // folder.
    text += "Icon=kelvane\n";
    text += "Terminal=false\n";
    text += "Categories=AudioVideo;Audio;\n";
    text += "StartupNotify=true\n";
    return text.toUtf8();
}

bool InstallDesktopEntry(const QString& shareDir, const QString& programDir)
{
    QDir share(shareDir);
    bool ok = share.mkpath("applications");
    // The entry is written only when the applications folder exists or could be made.
    ok = ok && WriteFileAtomically(share.filePath("applications/kelvane.desktop"), DesktopEntryText(programDir));
    const QIcon icon = ProgramIcon(QStringLiteral("aaa"));
    for (int size : {16, 24, 32, 48}) {
        const QString sub = QStringLiteral("icons/hicolor/%1x%1/apps").arg(size);
        // A size whose folder cannot be made counts as a failure; the remaining sizes are still
        // written.
        if (!share.mkpath(sub)) {
            ok = false;
            continue;
        }
        ok = icon.pixmap(size, size).toImage().save(share.filePath(sub + "/kelvane.png"), "PNG") && ok;
    }
    return ok;
}
