// How a copy of the duplicator's job ends, seen from outside: the disc the
// image writer holds afterwards, the files left in the temporary folder, and
// what a later copy of the same job reads and burns.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "components/audio/AudioJobRunner.h"
#include "components/disc/CdWriters.h"
#include "components/disc/DiscCopyJob.h"
#include "components/disc/DriveWork.h"
#include "components/disc/cAudioBurner.h"
#include "components/disc/cAudioCDRipper.h"
#include "tests/components/disc/BurnFixture.h"
#include "tests/components/disc/CdImageFixture.h"
#include "tests/lists/StallingShare.h"

namespace {

using Result = DiscCopyJob::Result;

std::string text(const QStringList& list)
{
    return list.join('|').toStdString();
}

// A WAV file of 44.1 kHz 16-bit stereo that holds no sample.
QByteArray headerOnlyWav()
{
    QByteArray w;
    auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            w.append(char(v >> (8 * i)));
    };
    auto u16 = [&](quint16 v) {
        w.append(char(v));
        w.append(char(v >> 8));
    };
    w += "RIFF";
    u32(36);
    w += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    w += "data";
    u32(0);
    return w;
}

// One job over a ripper and a burner of its own, and everything it reports.
class Copier {
public:
    explicit Copier(const QString& temp) : job(&ripper, &burner, temp)
    {
        QObject::connect(&job, &DiscCopyJob::TrackStarted, [this](int t) { course << QStringLiteral("start %1").arg(t); });
        QObject::connect(&job, &DiscCopyJob::TrackFailed,
                         [this](int t, int, const QString&) { course << QStringLiteral("failed %1").arg(t); });
        QObject::connect(&job, &DiscCopyJob::RipEnded, [this](const QStringList& files) {
            ++ripEnds;
            burnList = files;
            folderAtRipEnd = QDir(job.TempFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        });
        QObject::connect(&job, &DiscCopyJob::TrackRefused, [this](const QString& f) { refused << f; });
        QObject::connect(&job, &DiscCopyJob::BurnStarting, [this](int) { ++burnStarts; });
        QObject::connect(&job, &DiscCopyJob::Ended, [this](const Result& r) { ends.push_back(r); });
    }

    // The image drive whose cue sheet has this name, its disc read as the
    // owner's window reads it before a copy.
    int showDisc(const QString& cueName)
    {
        for (int i = 0; i < ripper.DeviceCount(); ++i)
            if (ripper.DeviceName(i).mid(3) == cueName)
                return ripper.UseReading(ripper.DeviceReader(i)()) ? i : -1;
        return -1;
    }
    QString writer(const QString& cueName) const
    {
        for (int i = 1; i <= burner.DriveCount(); ++i)
            if (burner.DriveName(i).mid(3) == cueName)
                return burner.DriveName(i).left(1);
        return {};
    }

    // Runs one copy to its end, and on until what its end queued has been
    // handled, so that a second end would show.
    std::optional<Result> copy(int device, int tracks, const QString& writer)
    {
        course.clear();
        burnList.clear();
        folderAtRipEnd.clear();
        refused.clear();
        ripEnds = 0;
        burnStarts = 0;
        ends.clear();
        DiscCopyJob::Request request;
        request.device = device;
        request.tracks = tracks;
        request.writer = writer;
        if (!job.Start(request)) {
            ADD_FAILURE() << "the copy did not start";
            return std::nullopt;
        }
        if (!QTest::qWaitFor([&] { return !ends.empty(); }, 120000)) {
            ADD_FAILURE() << "the copy did not end; its course: " << text(course);
            return std::nullopt;
        }
        bool drained = false;
        QTimer::singleShot(0, [&] { drained = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return drained; }, 30000));
        EXPECT_EQ(ends.size(), 1u) << "one copy, one end";
        EXPECT_FALSE(job.Running());
        return ends.front();
    }

    cAudioCDRipper ripper;
    cAudioBurner burner;
    DiscCopyJob job;
    QStringList course, burnList, folderAtRipEnd, refused;
    int ripEnds = 0;
    int burnStarts = 0;
    std::vector<Result> ends;
};

class DiscCopyEndsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drivework::ForgetUnsettled(); // a burn an earlier test let go
        ASSERT_TRUE(dir.isValid());
        for (const char* sub : {"src", "other", "disc", "tmp"})
            ASSERT_TRUE(QDir().mkpath(dir.filePath(sub)));
        cue = dir.filePath("disc/copy.cue");
        temp = dir.filePath("tmp") + "/";
        qputenv("KELVANE_CD_WRITERS", cue.toLocal8Bit());
    }
    void TearDown() override
    {
        kvaudio::setJobStartHook({});
        kvaudio::setProgressHook({});
        cdwrite::setRequestWatch({});
        qunsetenv("KELVANE_CD_WRITERS");
        qunsetenv("KELVANE_CD_IMAGES");
    }
    void useImages(const QStringList& cues) { qputenv("KELVANE_CD_IMAGES", cues.join(':').toLocal8Bit()); }
    QStringList tempFiles() const { return QDir(temp).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    bool writerHoldsNothing() const
    {
        return !QFileInfo::exists(cue) && !QFileInfo::exists(cdwrite::imageBinPath(cue));
    }

    QTemporaryDir dir;
    QString cue, temp;
};

// A copy whose rip leaves no audio to burn ends as "nothing to burn" before
// any burn starts, and the writer's blank disc stays blank: a disc of data
// tracks only, tracks whose files are gone or empty by the end of the rip,
// and tracks whose files hold no sample.
TEST_F(DiscCopyEndsTest, ARipThatLeftNoAudioBurnsNothing)
{
    const struct {
        const char* what;
        bool dataDisc;
        std::function<void(const QString&)> afterRead; // done to each file the rip read whole
        bool listedForTheBurn;                         // a file of the rip still goes to the burner
    } cases[] = {
        {"data tracks only", true, {}, false},
        {"files removed once read", false, [](const QString& f) { QFile::remove(f); }, false},
        {"files emptied once read", false,
         [](const QString& f) {
             QFile file(f);
             EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
         },
         false},
        {"files holding no sample", false,
         [](const QString& f) {
             QFile file(f);
             EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(headerOnlyWav());
         },
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = QStringLiteral("disc%1").arg(++n);
        const cdimage::Image source = cdimage::writeImage(
            dir.filePath("src"), base, std::vector<cdimage::TrackSpec>(2, {2 * cdimage::kSecond, !c.dataDisc}), 60 + n);
        useImages({source.cue});
        Copier copier(temp);
        const int device = copier.showDisc(base + ".cue");
        ASSERT_GE(device, 0);
        const QString writer = copier.writer("copy.cue");
        ASSERT_FALSE(writer.isEmpty());
        QStringList read;
        QObject::connect(&copier.job, &DiscCopyJob::TrackDone, [&](int t) {
            const QString file = temp + QString::number(t) + ".wav";
            read << file;
            if (c.afterRead)
                c.afterRead(file);
        });
        int burnErrors = 0;
        QObject::connect(&copier.burner, &cAudioBurner::BurnError, [&](int, const QString&) { ++burnErrors; });

        const std::optional<Result> r = copier.copy(device, 2, writer);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->outcome, Result::NothingToBurn) << "code " << r->code << ": " << r->text.toStdString();
        EXPECT_EQ(read.size(), c.dataDisc ? 0 : 2) << text(copier.course);
        EXPECT_EQ(copier.ripEnds, 1);
        EXPECT_EQ(text(copier.burnList), text(c.listedForTheBurn ? read : QStringList{}));
        EXPECT_EQ(text(copier.refused), text(c.listedForTheBurn ? read : QStringList{}));
        // Tracks are said to be kept only where files of the rip are left.
        EXPECT_EQ(r->tracksKept, c.listedForTheBurn);
        EXPECT_EQ(copier.burnStarts, 0) << "a burn started with nothing to burn";
        EXPECT_EQ(burnErrors, 0) << "the burner was asked to burn";
        EXPECT_TRUE(writerHoldsNothing()) << "the blank disc was written";
    }
}

// A copy that ends at the burn without a written disc keeps every track it
// read in the temporary folder, as read, also once the owner lets the job's
// tracks go: the user has the disc's audio to burn again. A copy that wrote
// its disc, or one stopped during the rip, leaves nothing there. A writer
// that does not answer, or whose last burn was let go, fails the burn with
// those words, nobody asked for a disc.
TEST_F(DiscCopyEndsTest, ACopyEndedAtTheBurnWithoutADiscKeepsItsTracks)
{
    const cdimage::Image source = cdimage::writeImage(dir.filePath("src"), "album",
                                                      std::vector<cdimage::TrackSpec>(3, {4 * cdimage::kSecond}), 71);
    useImages({source.cue});
    StallingShare share;
    const int bound = drivework::AnswerBoundMs();
    const auto restore = qScopeGuard([bound] { drivework::SetAnswerBoundMs(bound); });
    drivework::SetAnswerBoundMs(1000);
    enum Way { UsedDiscNotReplaced, BurnFails, AbortedInTheBurn, Written, AbortedInTheRip, WriterSilent, WriterUnsettled };
    const struct {
        const char* what;
        Way way;
        Result::Outcome outcome;
        bool kept;
    } cases[] = {
        {"no blank disc put in", UsedDiscNotReplaced, Result::Aborted, true},
        {"the burn fails", BurnFails, Result::BurnFailed, true},
        {"Abort during the burn", AbortedInTheBurn, Result::Aborted, true},
        {"the disc is written", Written, Result::Done, false},
        {"Abort during the rip", AbortedInTheRip, Result::Aborted, false},
        {"the writer does not answer", WriterSilent, Result::BurnFailed, true},
        {"the writer's last burn was let go", WriterUnsettled, Result::BurnFailed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.way == WriterSilent && !share.ok()) {
            std::printf("skipped: %s\n", qPrintable(share.why()));
            continue;
        }
        // A writer of its own: the program keeps its burn let go for good.
        const QString writerCue = c.way == WriterSilent      ? share.mount() + "stall-stat-copy.cue"
                                  : c.way == WriterUnsettled ? dir.filePath("let-go.cue")
                                                             : cue;
        if (c.way == WriterUnsettled)
            drivework::MarkUnsettled(QFileInfo(writerCue).absoluteFilePath());
        qputenv("KELVANE_CD_WRITERS", writerCue.toLocal8Bit());
        QFile::remove(cue);
        QFile::remove(cdwrite::imageBinPath(cue));
        if (c.way == UsedDiscNotReplaced) {
            QFile used(cue);
            ASSERT_TRUE(used.open(QIODevice::WriteOnly));
        }
        Copier copier(temp);
        const int device = copier.showDisc("album.cue");
        ASSERT_GE(device, 0);
        const QString writer = copier.writer(QFileInfo(writerCue).fileName());
        ASSERT_FALSE(writer.isEmpty());
        int asked = 0;
        copier.job.askForBlankDisc = [&](const QString&) {
            ++asked;
            return false;
        };
        // Another program takes the disc as the burn begins.
        cdwrite::setRequestWatch([&, binPath = cdwrite::imageBinPath(cue)](const cdwrite::Request&) {
            if (c.way != BurnFails)
                return;
            QFile taken(binPath);
            EXPECT_TRUE(taken.open(QIODevice::WriteOnly));
        });
        bool aborted = false;
        QObject::connect(&copier.burner, &cAudioBurner::TrackProgress, [&](int, int) {
            if (c.way == AbortedInTheBurn && !aborted) {
                aborted = true;
                copier.job.Abort();
            }
        });
        QObject::connect(&copier.job, &DiscCopyJob::TrackProgress, [&](int track, int) {
            if (c.way == AbortedInTheRip && track == 3 && !aborted) {
                aborted = true;
                copier.job.Abort();
            }
        });

        const std::optional<Result> r = copier.copy(device, 3, writer);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->outcome, c.outcome) << "code " << r->code << ": " << r->text.toStdString();
        EXPECT_EQ(r->tracksKept, c.kept);
        EXPECT_EQ(asked, c.way == UsedDiscNotReplaced ? 1 : 0);
        const bool writerRefuses = c.way == WriterSilent || c.way == WriterUnsettled;
        EXPECT_EQ(r->code, c.way == BurnFails || writerRefuses ? int(cAudioBurner::ErrNotBlank) : 0);
        if (writerRefuses) {
            EXPECT_EQ(r->text, c.way == WriterSilent ? "The drive does not answer."
                                                     : "The last burn did not stop; the disc's state is not known.");
            EXPECT_EQ(copier.burnStarts, 0);
        }
        EXPECT_EQ(aborted, c.way == AbortedInTheBurn || c.way == AbortedInTheRip);

        auto keptAsRead = [&] {
            EXPECT_EQ(text(tempFiles()), "1.wav|2.wav|3.wav");
            for (int t = 1; t <= 3; ++t) {
                const QString file = temp + QString::number(t) + ".wav";
                if (QFileInfo::exists(file)) {
                    EXPECT_TRUE(cdimage::wavPcm(file) == source.track(t)) << "track " << t << " is not kept as read";
                }
            }
        };
        if (c.kept) {
            keptAsRead();
            copier.job.DiscardTracks();
            keptAsRead();
        } else {
            copier.job.DiscardTracks();
            EXPECT_TRUE(tempFiles().isEmpty()) << text(tempFiles());
        }

        if (c.way == Written) {
            const burnfixture::ReadBack rb = burnfixture::readImage(cue);
            ASSERT_TRUE(rb.ok) << rb.why.toStdString();
            EXPECT_EQ(rb.tracks.size(), 3u);
        } else if (c.way == UsedDiscNotReplaced) {
            EXPECT_EQ(QFileInfo(cue).size(), 0) << "the used disc was written";
        } else if (c.way == BurnFails) {
            EXPECT_FALSE(QFileInfo::exists(cue)) << "a disc was written";
        } else {
            EXPECT_TRUE(writerHoldsNothing()) << "a disc was written";
        }
        QDir(temp).removeRecursively();
    }
}

// One job, copy after copy: a copy aborted during its rip, a copy stopped by
// a disc swapped in during its third track, then a copy of another disc
// whose second track is data. The last copy reads and burns that disc's two
// audio tracks and nothing else: the first copies' stop, their tracks and
// their files reach neither its rip nor its disc.
TEST_F(DiscCopyEndsTest, ACopyTakesNothingFromTheCopiesBeforeIt)
{
    const cdimage::Image first = cdimage::writeImage(dir.filePath("src"), "first",
                                                     std::vector<cdimage::TrackSpec>(3, {2 * cdimage::kSecond}), 81);
    const cdimage::Image swappedIn = cdimage::writeImage(dir.filePath("other"), "first",
                                                         std::vector<cdimage::TrackSpec>(3, {2 * cdimage::kSecond}), 82);
    const cdimage::Image mixed = cdimage::writeImage(
        dir.filePath("src"), "mixed", {{4 * cdimage::kSecond}, {2 * cdimage::kSecond, false}, {5 * cdimage::kSecond}}, 83);
    useImages({first.cue, mixed.cue});
    Copier copier(temp);
    const QString writer = copier.writer("copy.cue");
    ASSERT_FALSE(writer.isEmpty());

    // Aborted while its second track is read.
    {
        const int device = copier.showDisc("first.cue");
        ASSERT_GE(device, 0);
        bool aborted = false;
        const QMetaObject::Connection abort = QObject::connect(&copier.job, &DiscCopyJob::TrackProgress, [&](int t, int) {
            if (t == 2 && !aborted) {
                aborted = true;
                copier.job.Abort();
            }
        });
        const std::optional<Result> r = copier.copy(device, 3, writer);
        QObject::disconnect(abort);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->outcome, Result::Aborted);
        ASSERT_FALSE(r->atBurn);
    }
    // The disc swapped while its third track is read: the first two are left.
    {
        const int device = copier.showDisc("first.cue");
        ASSERT_GE(device, 0);
        std::atomic<int> starts{0};
        std::atomic<bool> swapped{false};
        kvaudio::setJobStartHook([&] { ++starts; });
        kvaudio::setProgressHook([&](int, int, const std::atomic<bool>&) {
            if (starts.load() == 3 && !swapped.exchange(true))
                cdimage::moveImageOver(swappedIn, first);
        });
        auto noHooks = qScopeGuard([] {
            kvaudio::setJobStartHook({});
            kvaudio::setProgressHook({});
        });
        const std::optional<Result> r = copier.copy(device, 3, writer);
        ASSERT_TRUE(r.has_value());
        ASSERT_TRUE(swapped.load());
        ASSERT_EQ(r->outcome, Result::SourceLost) << r->text.toStdString();
        ASSERT_EQ(r->code, int(cAudioCDRipper::ErrDiscChanged));
        ASSERT_EQ(text(tempFiles()), "1.wav|2.wav") << "the copy left other tracks than this test needs";
    }
    // The other disc.
    const int device = copier.showDisc("mixed.cue");
    ASSERT_GE(device, 0);
    const std::optional<Result> r = copier.copy(device, 3, writer);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->outcome, Result::Done) << "code " << r->code << ": " << r->text.toStdString();
    EXPECT_EQ(text(copier.course), "start 1|start 2|failed 2|start 3");
    EXPECT_EQ(text(copier.burnList), text({temp + "1.wav", temp + "3.wav"}));
    EXPECT_EQ(text(copier.folderAtRipEnd), "1.wav|3.wav");
    EXPECT_EQ(text(copier.job.RippedFiles()), text({temp + "1.wav", temp + "3.wav"}));
    const burnfixture::ReadBack rb = burnfixture::readImage(cue);
    ASSERT_TRUE(rb.ok) << rb.why.toStdString();
    ASSERT_EQ(rb.tracks.size(), 2u);
    EXPECT_TRUE(rb.tracks[0] == mixed.track(1));
    EXPECT_TRUE(rb.tracks[1] == mixed.track(3));
    EXPECT_TRUE(tempFiles().isEmpty()) << text(tempFiles());
}

// An Abort asked from what the job reports as its burn nears (the last
// track refused, the burn about to start, the rip's end) ends the copy as
// aborted, and the blank disc stays blank.
TEST_F(DiscCopyEndsTest, AnAbortAskedAsTheBurnNearsWritesNoDisc)
{
    const cdimage::Image source = cdimage::writeImage(dir.filePath("src"), "near",
                                                      std::vector<cdimage::TrackSpec>(2, {2 * cdimage::kSecond}), 91);
    useImages({source.cue});
    enum When { LastTrackRefused, BurnStarting, RipEnded };
    const struct {
        const char* what;
        When when;
    } cases[] = {
        {"from the last track's refusal", LastTrackRefused},
        {"from the burn's start", BurnStarting},
        {"from the rip's end", RipEnded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(cue);
        QFile::remove(cdwrite::imageBinPath(cue));
        Copier copier(temp);
        const int device = copier.showDisc("near.cue");
        ASSERT_GE(device, 0);
        const QString writer = copier.writer("copy.cue");
        ASSERT_FALSE(writer.isEmpty());
        // The last track holds no sample by the end of the rip: the burner refuses it.
        QObject::connect(&copier.job, &DiscCopyJob::TrackDone, [&](int t) {
            if (c.when != LastTrackRefused || t != 2)
                return;
            QFile file(temp + "2.wav");
            EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(headerOnlyWav());
        });
        int aborts = 0;
        QObject::connect(&copier.job, &DiscCopyJob::TrackRefused, [&](const QString&) {
            if (c.when == LastTrackRefused && !aborts++)
                copier.job.Abort();
        });
        QObject::connect(&copier.job, &DiscCopyJob::BurnStarting, [&](int) {
            if (c.when == BurnStarting && !aborts++)
                copier.job.Abort();
        });
        QObject::connect(&copier.job, &DiscCopyJob::RipEnded, [&](const QStringList&) {
            if (c.when == RipEnded && !aborts++)
                copier.job.Abort();
        });

        const std::optional<Result> r = copier.copy(device, 2, writer);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(aborts, 1);
        EXPECT_EQ(r->outcome, Result::Aborted) << "code " << r->code << ": " << r->text.toStdString();
        EXPECT_TRUE(writerHoldsNothing()) << "a disc was written after the Abort";
        QDir(temp).removeRecursively();
    }
}

} // namespace
