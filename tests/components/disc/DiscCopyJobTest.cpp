// The copy job of the duplicator, from an image drive to an image writer,
// without a window: what it hands the burn, and in which order.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "components/disc/DriveWork.h"
#include "components/disc/DiscCopyJob.h"
#include "components/disc/cAudioBurner.h"
#include "components/disc/cAudioCDRipper.h"
#include "tests/components/disc/BurnFixture.h"
#include "tests/components/disc/CdImageFixture.h"

namespace {

class DiscCopyJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drivework::ForgetUnsettled(); // a burn an earlier test let go
        ASSERT_TRUE(dir.isValid());
        for (const char* sub : {"src", "disc", "tmp"})
            ASSERT_TRUE(QDir().mkpath(dir.filePath(sub)));
        cue = dir.filePath("disc/copy.cue");
        temp = dir.filePath("tmp") + "/";
        qputenv("KELVANE_CD_WRITERS", cue.toLocal8Bit());
    }
    void TearDown() override
    {
        qunsetenv("KELVANE_CD_WRITERS");
        qunsetenv("KELVANE_CD_IMAGES");
    }

    QTemporaryDir dir;
    QString cue, temp;
};

// Twelve tracks, the sixth a data track: the tracks read go to the burn in
// the order they were read, a file name order (1, 10, 11, 12, 2 ...) would
// put them in another one, and the track that failed is left out.
TEST_F(DiscCopyJobTest, TheTracksReadGoToTheBurnInTheOrderTheyWereRead)
{
    std::vector<cdimage::TrackSpec> specs(12, {4 * cdimage::kSecond});
    specs[5].audio = false;
    const cdimage::Image source = cdimage::writeImage(dir.filePath("src"), "album", specs, 51);
    qputenv("KELVANE_CD_IMAGES", source.cue.toLocal8Bit());

    cAudioCDRipper ripper;
    cAudioBurner burner;
    const int device = ripper.DeviceCount() - 1; // image drives come after any real drive
    ASSERT_GE(device, 0);
    ASSERT_TRUE(ripper.UseReading(ripper.DeviceReader(device)()));
    ASSERT_EQ(ripper.TrackCount(), 12);
    QString writer;
    for (int i = 1; i <= burner.DriveCount(); ++i)
        if (burner.DriveName(i).mid(3) == QFileInfo(cue).fileName())
            writer = burner.DriveName(i).left(1);
    ASSERT_FALSE(writer.isEmpty());

    DiscCopyJob job(&ripper, &burner, temp);
    QStringList course, burnList;
    QObject::connect(&job, &DiscCopyJob::TrackStarted, [&](int t) { course << QStringLiteral("start %1").arg(t); });
    QObject::connect(&job, &DiscCopyJob::TrackFailed,
                     [&](int t, int, const QString&) { course << QStringLiteral("failed %1").arg(t); });
    QObject::connect(&job, &DiscCopyJob::RipEnded, [&](const QStringList& files) { burnList = files; });
    QObject::connect(&job, &DiscCopyJob::TrackRefused, [&](const QString& f) { course << "refused " + f; });
    std::vector<DiscCopyJob::Result> ends;
    QObject::connect(&job, &DiscCopyJob::Ended, [&](const DiscCopyJob::Result& r) { ends.push_back(r); });

    DiscCopyJob::Request request;
    request.device = device;
    request.tracks = 12;
    request.writer = writer;
    ASSERT_TRUE(job.Start(request));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ends.empty(); }, 120000));

    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].outcome, DiscCopyJob::Result::Done) << ends[0].text.toStdString();
    QStringList read;
    for (int t : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12})
        read << temp + QString::number(t) + ".wav";
    EXPECT_EQ(job.RippedFiles().join('|').toStdString(), read.join('|').toStdString());
    EXPECT_EQ(burnList.join('|').toStdString(), read.join('|').toStdString());
    EXPECT_EQ(course.filter("failed"), QStringList{"failed 6"});
    EXPECT_TRUE(course.filter("refused").isEmpty()) << course.join('|').toStdString();

    const burnfixture::ReadBack rb = burnfixture::readImage(cue);
    ASSERT_TRUE(rb.ok) << rb.why.toStdString();
    ASSERT_EQ(rb.tracks.size(), 11u);
    for (size_t i = 0; i < rb.tracks.size(); ++i) {
        const int t = read[qsizetype(i)].section('/', -1).chopped(4).toInt();
        EXPECT_TRUE(rb.tracks[i] == source.track(t)) << "track " << i + 1 << " of the copy is not track " << t;
    }
    EXPECT_TRUE(QDir(temp).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
