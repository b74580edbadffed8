// The copy-only data CD maker's whole job on 1 GB of distinct MP3 items, as the MP3
// CD Maker window runs it: Burn clicked in the real window (headless) until
// it says "Done.": the drive and disc checks, the layout check, every item
// copied into the job's temporary folder, the ISO 9660 + Joliet image of the
// copies written to a stdio: writer and synced, the temporary files erased.
//
// Peers, measured in the same run:
// - the same work with the usual tools, each a process as a user's script
//   runs them: `cp` the items into a folder, `genisoimage -J` of that
//   folder, `sync IMAGE` (its writes reach the disk, as ours do), `rm -r`
//   the folder;
// - `xorriso -as mkisofs -J` of the items' own folder (no copies), then
//   `sync IMAGE`;
// - bare `genisoimage -J` of the items' folder (no copies, no sync): printed
//   for reference, not judged.
// Our image has Joliet and no Rock Ridge, so the peers make theirs with -J
// and without -R: each side writes the same kind of image.
//
// Each round runs every side once, in alternating order (one round ours
// first, the next ours last). Before each side, untimed: its last output is
// removed, the disk is synced (nobody pays for another's write-back) and
// memory is warmed (on a virtual machine, memory freed by the side before is
// handed back to the host within seconds and costs a fault from the host
// when touched again: whoever comes next would pay for it).
//
// The figures are paired ratios, ours / peer within one round: min, lower
// quartile, median, upper quartile, max over at least 7 rounds. A goal is
// judged only when the middle half of the ratios (the quartiles' distance)
// is no wider than the median's distance from the goal; otherwise more
// rounds run, and if that does not settle it, no verdict is given and the
// bench fails. Every round's image of ours is read back byte for byte
// (isoinfo lists each item's extent and size, the bytes there must be the
// item's), and the temporary folder must be empty after the job; the peers'
// images are read back once at the end.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

#include "bench/BenchAudio.h"
#include "bench/BenchWindow.h"
#include "cdtools/frmDataBurner3.h"
#include "core/Edition.h"
#include "platform/MessageBox.h"

namespace {

constexpr int kRounds = 7;
constexpr int kMostRounds = 15;

// Items as a user's MP3s are: each its own audio (nothing the storage beneath
// could share between copies), hardly compressible (unlike a pure tone), of
// several lengths. Stereo noise of 3 to 6 minutes at 320 kbit/s (7 to 14 MB)
// each, made a few at a time, until they hold `atLeast` bytes; empty when
// ffmpeg fails.
QStringList makeItems(const QString& folder, qint64 atLeast, qint64* total)
{
    QStringList files;
    *total = 0;
    const int atOnce = std::clamp(QThread::idealThreadCount(), 1, 8);
    for (int i = 0; *total < atLeast;) {
        std::vector<std::unique_ptr<QProcess>> batch;
        qint64 planned = *total; // 320 kbit/s: 40,000 bytes a second
        for (; int(batch.size()) < atOnce && planned < atLeast; ++i) {
            const int seconds = 180 + (i * 67) % 181;
            const QString noise = QStringLiteral("anoisesrc=r=44100:c=pink:a=0.3:d=%1:seed=%2").arg(seconds);
            const QString path = folder + QString::asprintf("/track%02d.mp3", i + 1);
            auto p = std::make_unique<QProcess>();
            p->start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                noise.arg(2 * i + 1), "-f", "lavfi", "-i", noise.arg(2 * i + 2), "-filter_complex",
                                "[0:a][1:a]amerge=inputs=2", "-c:a", "libmp3lame", "-b:a", "320k",
                                "-compression_level", "9", path});
            files << path;
            planned += qint64(seconds) * 40000;
            batch.push_back(std::move(p));
        }
        for (const auto& p : batch)
            if (!p->waitForFinished(-1) || p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)
                return {};
        *total = 0;
        for (const QString& f : files)
            *total += QFile(f).size();
    }
    return files;
}

QString logTail(const QPlainTextEdit* log)
{
    const QStringList lines = log->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().section(QLatin1Char(':'), 3).trimmed();
}

// The window's whole copy-only job onto the stdio writer `target`, from the
// Burn click until the window says "Done.". The window is built before the
// clock and closed after it.
bench::Cost burnInWindow(const QStringList& files, const QString& target, QString* problem)
{
    FrmDataBurner3* w = g_frmDataBurner3();
    bench::putWholeFileRows(w->cGrid1, files, QStringLiteral("00:05:00"));
    w->txtCDName->setText(QStringLiteral("Bench"));
    w->chkDoNotConvertSource->setChecked(true);
    w->chkEraseTempfiles->setChecked(true);
    for (QCheckBox* box : {w->chkPlaySound, w->chkOpenDestFolder, w->chkTurnOffComputer, w->chkNoticeApp,
                           w->chkOpenCDdrive})
        box->setChecked(false);
    w->cboDrv->setCurrentIndex(w->cboDrv->findText(QStringLiteral("Z: stdio:") + target));
    QStringList asked;
    auto previous = platform::setMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
        asked << r.prompt.trimmed();
        return int(vbOK);
    });

    const double c0 = bench::cpuSelf();
    QElapsedTimer t;
    t.start();
    w->cmdConvert->click();
    while (!(w->cmdConvert->isEnabled() && !w->Burning()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    bench::Cost c{t.nsecsElapsed() / 1e9, bench::cpuSelf() - c0};

    platform::setMessageBoxHandler(previous);
    const QString end = logTail(w->txtLog);
    const QStringList left = QDir(w->GetTempFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    if (end != QLatin1String("Done.") || w->lblCurrentTrack->text() != QLatin1String("Done."))
        *problem = "the job ended \"" + end + "\"";
    else if (asked != QStringList{QStringLiteral("Burn CD?")})
        *problem = "the window asked: " + asked.join(" | ");
    else if (!left.isEmpty())
        *problem = QString::number(left.size()) + " temporary files were left";
    if (!problem->isEmpty())
        c.wall = -1;
    w->close();
    return c;
}

// Processes run one after the other, timed together.
bench::Cost runAll(const std::vector<std::pair<QString, QStringList>>& steps)
{
    bench::Cost total{0, 0};
    for (const auto& [program, args] : steps) {
        const bench::Cost c = bench::runProcess(program, args);
        if (!c.ok())
            return {};
        total.wall += c.wall;
        total.cpu += c.cpu;
    }
    return total;
}

// Every item listed in the image's Joliet tree at its size, and the bytes at
// its extent equal to the item's.
QString imageProblem(const QString& iso, const QStringList& files)
{
    QProcess p;
    p.start("isoinfo", {"-J", "-l", "-i", iso});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return "isoinfo cannot read it";
    const QString listing = QString::fromUtf8(p.readAllStandardOutput());
    QFile image(iso);
    if (!image.open(QIODevice::ReadOnly))
        return "it cannot be opened";
    for (const QString& f : files) {
        const QString name = QFileInfo(f).fileName();
        const QRegularExpression line(QStringLiteral("\\s(\\d+)\\s+\\w{3}\\s+\\d+\\s+\\d{4}\\s+\\[\\s*(\\d+)\\s+\\d+\\]\\s+%1(;1)?\\s*$")
                                          .arg(QRegularExpression::escape(name)),
                                      QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = line.match(listing);
        QFile item(f);
        if (!m.hasMatch() || m.captured(1).toLongLong() != item.size())
            return name + " is not listed at its size";
        if (!item.open(QIODevice::ReadOnly) || !image.seek(m.captured(2).toLongLong() * 2048))
            return name + " cannot be read";
        for (qint64 left = item.size(); left > 0;) {
            const qint64 n = std::min<qint64>(left, 4 << 20);
            if (item.read(n) != image.read(n))
                return name + " differs from the item";
            left -= n;
        }
    }
    return QString();
}

// The value at fraction q of the sorted values, between neighbours.
double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const size_t lo = size_t(std::floor(at)), hi = size_t(std::ceil(at));
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

struct Ratios {
    double min, q1, median, q3, max;
    explicit Ratios(const std::vector<double>& r)
        : min(quantile(r, 0)), q1(quantile(r, 0.25)), median(quantile(r, 0.5)), q3(quantile(r, 0.75)),
          max(quantile(r, 1))
    {
    }
    // The middle half of the rounds lies on one side of the goal.
    bool settled(double goal) const { return q3 - q1 <= std::fabs(goal - median); }
    QString text() const
    {
        return QString::asprintf("min %.2f, quartile %.2f, median %.2f, quartile %.2f, max %.2f", min, q1, median, q3,
                                 max);
    }
};

struct Side {
    const char* name;
    std::function<void()> clear;        // untimed: its last output removed
    std::function<bench::Cost()> run;   // timed
    std::vector<bench::Cost> costs;
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    bench::useOwnProgram(dir.path());
    QApplication app(argc, argv);
    SetAppModes();
    for (const char* tool : {"xorriso", "genisoimage", "ffmpeg", "isoinfo", "cp", "rm", "sync"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::printf("%s is missing (scripts/deps.sh test installs it)\n", tool);
            return 1;
        }
    }
    const QString folder = dir.filePath("items");
    QDir().mkpath(folder);

    qint64 total = 0;
    const QStringList files = makeItems(folder, 1000LL * 1000 * 1000, &total);
    if (files.isEmpty()) {
        std::printf("ffmpeg could not make the MP3 items\n");
        return 1;
    }
    std::printf("items: %lld files, %.1f MB\n", static_cast<long long>(files.size()), total / 1e6);

    const QString ourImage = dir.filePath("ours.iso"), workImage = dir.filePath("work.iso"),
                  workFolder = dir.filePath("work"), xorrisoImage = dir.filePath("xorriso.iso"),
                  bareImage = dir.filePath("bare.iso");
    // A writer whose medium takes the whole image (a DVD's capacity).
    qputenv("KELVANE_DATA_WRITERS", (ourImage + "=4482M").toLocal8Bit());

    QString oursWrong;
    std::vector<Side> sides;
    sides.push_back({"ours (the window's job)", [&] { QFile::remove(ourImage); },
                     [&]() -> bench::Cost {
                         QString problem;
                         bench::Cost c = burnInWindow(files, ourImage, &problem);
                         if (problem.isEmpty())
                             problem = imageProblem(ourImage, files);
                         if (!problem.isEmpty() && oursWrong.isEmpty())
                             oursWrong = problem;
                         return problem.isEmpty() ? c : bench::Cost{};
                     },
                     {}});
    QStringList cpArgs{"--"};
    cpArgs << files << workFolder;
    sides.push_back({"cp + genisoimage -J + sync + rm",
                     [&] {
                         QFile::remove(workImage);
                         QDir(workFolder).removeRecursively();
                     },
                     [&] {
                         QDir().mkpath(workFolder);
                         return runAll({{"cp", cpArgs},
                                        {"genisoimage", {"-quiet", "-J", "-o", workImage, workFolder}},
                                        {"sync", {workImage}},
                                        {"rm", {"-r", workFolder}}});
                     },
                     {}});
    sides.push_back({"xorriso -as mkisofs -J + sync", [&] { QFile::remove(xorrisoImage); },
                     [&] {
                         return runAll({{"xorriso", {"-as", "mkisofs", "-quiet", "-J", "-o", xorrisoImage, folder}},
                                        {"sync", {xorrisoImage}}});
                     },
                     {}});
    sides.push_back({"bare genisoimage -J (not synced)", [&] { QFile::remove(bareImage); },
                     [&] { return bench::runProcess("genisoimage", {"-quiet", "-J", "-o", bareImage, folder}); }, {}});

    auto runSide = [&](Side& s) {
        s.clear();
        ::sync();
        bench::warmMemory();
        return s.run();
    };
    // One round untimed first: the first writes of a fresh (virtual) machine
    // fault its memory in, and would fall on one side only.
    for (Side& s : sides)
        runSide(s);
    oursWrong.clear();

    auto ratios = [&](size_t peer) {
        std::vector<double> r;
        for (size_t i = 0; i < sides[0].costs.size(); ++i)
            r.push_back(sides[0].costs[i].wall / sides[peer].costs[i].wall);
        return Ratios(r);
    };
    const double goal = 1.0;
    bool ran = true;
    for (int round = 0; round < kMostRounds && ran; ++round) {
        std::vector<size_t> order{0, 1, 2, 3};
        if (round % 2)
            std::reverse(order.begin(), order.end());
        for (size_t i : order)
            sides[i].costs.push_back(runSide(sides[i]));
        std::printf("round %2d (%s first):", round + 1, round % 2 ? "peers" : "ours");
        for (const Side& s : sides)
            std::printf("  %.2f s", s.costs.back().wall);
        std::printf("  ratios %.2f, %.2f\n", sides[0].costs.back().wall / sides[1].costs.back().wall,
                    sides[0].costs.back().wall / sides[2].costs.back().wall);
        std::fflush(stdout);
        for (const Side& s : sides)
            ran = ran && s.costs.back().ok();
        if (round + 1 >= kRounds && ratios(1).settled(goal) && ratios(2).settled(goal))
            break;
    }

    std::printf("\nEach side, median of %zu rounds (wall, processor time of this process or of the tools):\n",
                sides[0].costs.size());
    for (const Side& s : sides) {
        const bench::Cost m = bench::medianCost(s.costs);
        std::printf("  %-36s %.3f s, %.3f s CPU\n", s.name, m.wall, m.cpu);
    }
    bench::Goals goals;
    for (size_t peer : {size_t(1), size_t(2)}) {
        const QString what = QStringLiteral("copy-only data disc of 1 GB, ours / %1, paired wall-time ratios").arg(sides[peer].name);
        if (!ran) {
            goals.judge(what, "a run failed", "median at most 1.0", false);
            continue;
        }
        const Ratios r = ratios(peer);
        std::printf("ours / %s: %s\n", sides[peer].name, qPrintable(r.text()));
        goals.judge(what, r.text() + (r.settled(goal) ? QString() : QStringLiteral(" (too spread for a verdict)")),
                    "median at most 1.0, the middle half of the rounds on one side of it",
                    r.settled(goal) && r.median <= goal);
    }
    const QString workWrong = imageProblem(workImage, files), xorrisoWrong = imageProblem(xorrisoImage, files);
    goals.judge("images read back byte for byte: ours (every round) / cp + genisoimage / xorriso",
                QStringLiteral("%1 / %2 / %3")
                    .arg(oursWrong.isEmpty() ? "every item" : oursWrong, workWrong.isEmpty() ? "every item" : workWrong,
                         xorrisoWrong.isEmpty() ? "every item" : xorrisoWrong),
                "every item at its size and with its bytes in each",
                oursWrong.isEmpty() && workWrong.isEmpty() && xorrisoWrong.isEmpty());
    return goals.finish();
}
