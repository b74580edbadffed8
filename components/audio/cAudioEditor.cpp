/*
 * A waveform widget for WAV files. A load runs on a worker, which reads the header and builds
 * min/max summaries at two resolutions; painting draws from those summaries, or from a cache of
 * raw samples when zoomed in close. The mouse selects frames, playback feeds the selection from
 * the file to a sound stream on the sound thread, and SaveRange copies a time range into a new WAV
 * on another worker. Workers report through a shared PostBox, and each report carries a load or
 * save generation, so reports from a superseded load or save are dropped. ReleaseComponent stops
 * playing, saving and scanning and empties the PostBox, so a worker left running posts nothing
 * more.
 */
#include "components/audio/cAudioEditor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "components/audio/AudioJobErrors.h"
#include "components/audio/AudioSource.h"
#include "components/audio/ProgressHook.h"
#include "components/audio/SoundDevice.h"

using namespace kvaudio;

namespace {

// Frames per summary block, and fine blocks per coarse block. A full view of
// an hour spans a few coarse blocks per pixel column.
constexpr int64_t kFineFrames = 256;
// A coarse block is 256 * 32 = 8192 frames.
constexpr int64_t kCoarseBlocks = 32;
// Bytes read at a time by the workers.
constexpr int64_t kChunkBytes = 1 << 20;
// Period of the timer that moves the play cursor.
constexpr int kPlayTickMs = 20;
// Buffer length passed to the sound stream when playback starts.
constexpr int kPlayBufferMs = 250;
// How long Play waits for the file to open before it gives up on it.
constexpr int kPlayOpenTimeoutMs = 4000;

} // namespace

// The range that plays: read on the sound thread while its stream runs.
struct cAudioEditor::PlayState {
    QFile file;
    kvaudio::WavFileLayout format;
    // first is the first frame that plays, total is the number of frames that play, and fed is how
    // many of them have been handed to the stream so far.
    qint64 first = 0;
    qint64 total = 0;
    qint64 fed = 0;
    std::vector<char> raw;

    // Fills dst with as many whole frames as fit and remain: 4096 bytes of stereo float room give
    // 512 frames. It returns 0 once every frame has been fed.
    size_t fill(void* dst, size_t bytes)
    {
        const int ch = format.channels;
        const qint64 n = std::min<qint64>(qint64(bytes / (sizeof(float) * size_t(ch))), total - fed);
        if (n <= 0)
            return 0;
        raw.resize(size_t(n * format.blockAlign));
        // Seeks on every call, so each read starts at the next frame to feed, whatever the file
        // position was before.
        file.seek(format.dataOffset + (first + fed) * format.blockAlign);
        // Only whole frames count; a failed read gives 0 frames, which then play as silence.
        const qint64 got = std::max<qint64>(0, file.read(raw.data(), qint64(raw.size()))) / format.blockAlign;
        auto* out = static_cast<float*>(dst);
        DecodeWavSamples(raw.data(), got, format, out);
        // A short read plays as silence.
        std::fill(out + got * ch, out + n * ch, 0.0f);
        // fed advances by the full request even after a short read, so playback still ends after
        // total frames.
        fed += n;
        return size_t(n) * size_t(ch) * sizeof(float);
    }
};

namespace {

// The low byte is red, the next green, the third blue: 0xFF0000 gives blue.
QColor colorOf(long bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

// Queued, so f runs on owner's thread after the current call returns.
void postTo(QObject* owner, std::function<void()> f)
{
    QMetaObject::invokeMethod(owner, std::move(f), Qt::QueuedConnection);
}

// How long a stop waits for a scan or a save told to abort: one chunk read
// or written. One that has not ended by then (stuck in a read of a share
// that stopped answering) is left, never joined.
constexpr auto kStopWait = std::chrono::milliseconds(600);

} // namespace

// Where a worker of the editor posts, while the editor is there: a worker
// left by a stop (stuck in a read) may outlive it.
struct cAudioEditor::PostBox {
    std::mutex mutex;
    QObject* owner = nullptr;
    // The mutex keeps a post from running alongside ReleaseComponent's reset of owner; once owner
    // is null, posts are dropped.
    void post(std::function<void()> f)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (owner)
            postTo(owner, std::move(f));
    }
};

// A worker's end, which a stop waits for a while.
struct WorkerEnd {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    void end()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        cv.notify_all();
    }
    // True when the end came within the wait, false when the wait ran out first.
    bool waitEnded(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, wait, [this] { return ended; });
    }
};

// Shared between the editor and its worker, so it stays alive for a worker that outlives a stop.
struct cAudioEditor::ScanState : WorkerEnd {
    std::atomic<bool> abort{false};
    int code = 0;
    QString text;
    // Built on the worker and moved into the editor only when the scan completes.
    Peaks fine, coarse;
};

struct cAudioEditor::SaveState : WorkerEnd {
    std::atomic<bool> abort{false};
    // Written by the save worker before its last post; saveFinished reads it after that post
    // arrives.
    enum Result { Done, Aborted, Error } result = Done;
    int code = 0;
    QString text;
};

// Joins a worker told to abort once it has ended, or leaves it to end on
// its own when it has not within the wait.
static void joinOrLeave(std::thread& worker, WorkerEnd* end)
{
    // Without a WorkerEnd to wait on, the join blocks for as long as the worker takes.
    if (!worker.joinable())
        return;
    if (!end || end->waitEnded(kStopWait))
        worker.join();
    else
        worker.detach();
}

cAudioEditor::cAudioEditor(QWidget* parent) : QWidget(parent), m_posts(std::make_shared<PostBox>())
{
    // Workers post through this box until ReleaseComponent clears it.
    m_posts->owner = this;
    setMinimumSize(200, 80);
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(QStringLiteral("Waveform"));
    m_playTimer = new QTimer(this);
    m_playTimer->setTimerType(Qt::PreciseTimer);
    m_playTimer->setInterval(kPlayTickMs);
    connect(m_playTimer, &QTimer::timeout, this, [this] { showPlayCursor(); });
    m_stream = new kvsound::Stream(this);
    // A drained stream ends playback without EditorAborted.
    connect(m_stream, &kvsound::Stream::Drained, this, [this] { finishPlayback(false); });
    connect(m_stream, &kvsound::Stream::Failed, this, [this](const QString& text) {
        // A failure that arrives when nothing is playing is ignored.
        if (!m_play)
            return;
        finishPlayback(false);
        raiseError(ErrPlayDevice, QStringLiteral("Playing stopped: the sound system failed (%1).").arg(text));
    });
}

cAudioEditor::~cAudioEditor()
{
    // Stops the workers and the stream before the members they use go away.
    ReleaseComponent();
    // Nothing queued for this object may arrive while its bases go.
    QCoreApplication::removePostedEvents(this);
}

// Queued, so the signal arrives after the caller has returned, and it is dropped if the editor has
// been released in the meantime.
void cAudioEditor::raiseError(long code, const QString& text)
{
    postTo(this, [this, code, text] {
        if (!m_released)
            emit EditorError(code, text);
    });
}

void cAudioEditor::setEditorTextColor(long bgr)
{
    m_textColor = colorOf(bgr);
    update();
}

void cAudioEditor::setEditorBackColor(long bgr)
{
    m_backColor = colorOf(bgr);
    update();
}

void cAudioEditor::setEditorAccentColor(long bgr)
{
    m_accentColor = colorOf(bgr);
    update();
}

long cAudioEditor::msOfFrame(qint64 frame) const
{
    if (m_format.sampleRate <= 0)
        return 0;
    // Rounds to the nearest millisecond: frame 22050 at 44100 Hz gives (22050000 + 22050) / 44100
    // = 500.
    return long((frame * 1000 + m_format.sampleRate / 2) / m_format.sampleRate);
}

qint64 cAudioEditor::frameOfMs(long ms) const
{
    // Rounds to the nearest frame: 1 ms at 44100 Hz gives (44100 + 500) / 1000 = 44; with no file
    // loaded the rate is 0 and the result is 0.
    return (qint64(ms) * m_format.sampleRate + 500) / 1000;
}

// --- loading ---

void cAudioEditor::stopScan()
{
    // The generation is bumped first, so anything the old worker has already posted is ignored by
    // its checks.
    ++m_scanGeneration;
    if (m_scan)
        m_scan->abort = true;
    joinOrLeave(m_scanThread, m_scan.get());
    // Drops the editor's share of the state; a worker that was left running keeps its own.
    m_scan.reset();
}

namespace {

// Fills blocks [firstBlock, lastBlock) of the fine summary from the file.
bool scanBlocks(const QString& path, const WavFileLayout& f, int64_t firstBlock, int64_t lastBlock,
                cAudioEditor::Peaks* fine, const std::atomic<bool>& abort, const std::function<void(int64_t)>& done)
{
    // Each part opens its own QFile, so parallel parts never share a file position.
    QFile file;
    if (OpenRegularFile(path, &file))
        return false;
    const int ch = f.channels;
    // Blocks per read of about 1 MB, at least 1: stereo 16-bit (blockAlign 4) gives 1048576 / (256
    // * 4) = 1024.
    const int64_t chunkBlocks = std::max<int64_t>(1, kChunkBytes / (kFineFrames * f.blockAlign));
    std::vector<char> raw(size_t(chunkBlocks * kFineFrames * f.blockAlign));
    std::vector<float> samples(size_t(chunkBlocks * kFineFrames * ch));
    if (!file.seek(f.dataOffset + firstBlock * kFineFrames * f.blockAlign))
        return false;
    // An abort ends the loop with a true result; the caller tells the two apart through the abort
    // flag.
    for (int64_t b = firstBlock; b < lastBlock && !abort; b += chunkBlocks) {
        const int64_t nb = std::min(chunkBlocks, lastBlock - b);
        // The last block of the file may be partial, so frames are capped at the file's end.
        const int64_t frames = std::min(nb * kFineFrames, f.frames - b * kFineFrames);
        const int64_t bytes = frames * f.blockAlign;
        if (file.read(raw.data(), bytes) != bytes)
            return false;
        DecodeWavSamples(raw.data(), frames, f, samples.data());
        for (int64_t k = 0; k < nb; ++k) {
            const int64_t from = k * kFineFrames;
            const int64_t to = std::min(frames, from + kFineFrames);
            // Values are laid out per block, then per channel, as a low and a high: index (block *
            // channels + channel) * 2. Parallel parts write disjoint block ranges.
            float* out = fine->values.data() + (b + k) * ch * 2;
            for (int c = 0; c < ch; ++c) {
                // A block with no frames keeps 0 for both its low and its high.
                float lo = 0, hi = 0;
                if (from < to)
                    lo = hi = samples[size_t(from * ch + c)];
                for (int64_t i = from; i < to; ++i) {
                    const float v = samples[size_t(i * ch + c)];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                out[c * 2] = lo;
                out[c * 2 + 1] = hi;
            }
        }
        if (done)
            done(b + nb);
    }
    return true;
}

} // namespace

void cAudioEditor::LoadWaveFile(const QString& path)
{
    // A released editor loads nothing.
    if (m_released)
        return;
    if (m_play)
        finishPlayback(false);
    stopScan();
    m_path.clear();
    m_format = WavFileLayout();
    m_fine = Peaks();
    m_coarse = Peaks();
    m_peaksReady = false;
    m_raw.clear();
    m_rawStart = m_rawEnd = -1;
    m_rawReady = false;
    m_viewStart = m_viewEnd = 0;
    m_selStart = m_selEnd = 0;
    m_anchor = -1;
    update();

    // The header is read on the worker too: a slow disk, or a file that is
    // no WAV at all, never holds the window.
    const quint64 gen = m_scanGeneration;
    auto scan = std::make_shared<ScanState>();
    m_scan = scan;
    // The worker uses this only inside lambdas that it posts through the PostBox and that check
    // the generation, so nothing runs on a released or replaced editor.
    m_scanThread = std::thread([this, posts = m_posts, scan, path, gen] {
        // The end is signalled on every way out, which lets joinOrLeave join rather than detach.
        const auto ended = qScopeGuard([&scan] { scan->end(); });
        WavFileLayout f;
        QString headerText;
        if (const int rc = ReadWavHeader(path, &f, &headerText)) {
            posts->post([this, gen, rc, headerText] { scanFinished(gen, false, rc, headerText); });
            return;
        }
        // Rounded to whole seconds: 66150 frames at 44100 Hz are 1.5 s, which gives 2.
        const long seconds = long(std::llround(double(f.frames) / f.sampleRate));
        // The layout reaches the window before the summaries, so it can draw lanes and times while
        // the scan runs.
        posts->post([this, gen, path, f, seconds] {
            if (m_released || gen != m_scanGeneration)
                return;
            m_path = path;
            m_format = f;
            m_viewEnd = f.frames;
            update();
            emit EditorFileInfo(f.sampleRate, f.bitsPerSample, f.channels, seconds, long(f.frames));
        });
        // Rounded up: 1000 frames make 4 blocks, the last holding 232 frames.
        const int64_t blocks = (f.frames + kFineFrames - 1) / kFineFrames;
        scan->fine.channels = scan->coarse.channels = f.channels;
        scan->fine.blockFrames = kFineFrames;
        scan->coarse.blockFrames = kFineFrames * kCoarseBlocks;
        scan->fine.values.assign(size_t(blocks * f.channels * 2), 0.0f);
        // Large files are read in parallel parts; a small one in one go.
        const int hw = int(std::max(1u, std::thread::hardware_concurrency()));
        // Files under 64 MB are scanned by this thread alone; larger ones in up to 4 parts,
        // bounded by the hardware threads.
        const int parts = f.dataBytes < 64 * kChunkBytes ? 1 : std::min(4, hw);
        std::atomic<bool> failed{false};
        std::vector<std::thread> helpers;
        // With 10000 blocks in 4 parts each part holds 2500; part p covers [p * per, (p + 1) *
        // per), clamped to blocks, and this thread does part 0.
        const int64_t per = (blocks + parts - 1) / parts;
        for (int p = 1; p < parts; ++p) {
            const int64_t a = std::min(blocks, p * per), b = std::min(blocks, (p + 1) * per);
            // The helpers capture locals by reference, so they are joined below before those
            // locals go out of scope.
            helpers.emplace_back([&, a, b] {
                if (!scanBlocks(path, f, a, b, &scan->fine, scan->abort, {}))
                    failed = true;
            });
        }
        int lastPercent = -1;
        const int64_t firstEnd = std::min(blocks, per);
        const bool ok = scanBlocks(path, f, 0, firstEnd, &scan->fine, scan->abort, [&](int64_t reached) {
            // Progress follows part 0 only, which the other parts match in size.
            const int percent = firstEnd ? int(reached * 100 / firstEnd) : 100;
            if (percent != lastPercent) {
                lastPercent = percent;
                posts->post([this, gen, percent] {
                    if (!m_released && gen == m_scanGeneration)
                        emit EditorProgress(percent);
                });
                runProgressHook(percent, -1, scan->abort);
            }
        });
        for (auto& t : helpers)
            t.join();
        // Read after the helpers have joined, so it covers an abort during any part.
        bool aborted = scan->abort;
        int code = 0;
        QString text;
        if (!aborted && (!ok || failed)) {
            code = ErrSourceUnreadable;
            text = QStringLiteral("The file \"%1\" could not be read to its end.").arg(path);
        }
        if (!aborted && !code) {
            // Each coarse block takes the low and high of up to 32 fine blocks: 100 fine blocks
            // give 4 coarse ones, the last covering blocks 96..99.
            const int64_t cb = (blocks + kCoarseBlocks - 1) / kCoarseBlocks;
            scan->coarse.values.assign(size_t(cb * f.channels * 2), 0.0f);
            for (int64_t i = 0; i < cb; ++i)
                for (int c = 0; c < f.channels; ++c) {
                    float lo = 0, hi = 0;
                    const int64_t end = std::min(blocks, (i + 1) * kCoarseBlocks);
                    for (int64_t j = i * kCoarseBlocks; j < end; ++j) {
                        const float* v = scan->fine.values.data() + (j * f.channels + c) * 2;
                        // The first fine block of each group seeds the low and the high.
                        lo = j == i * kCoarseBlocks ? v[0] : std::min(lo, v[0]);
                        hi = j == i * kCoarseBlocks ? v[1] : std::max(hi, v[1]);
                    }
                    scan->coarse.values[size_t((i * f.channels + c) * 2)] = lo;
                    scan->coarse.values[size_t((i * f.channels + c) * 2 + 1)] = hi;
                }
        }
        posts->post([this, gen, aborted, code, text] { scanFinished(gen, aborted, code, text); });
    });
}

void cAudioEditor::scanFinished(quint64 generation, bool aborted, int code, const QString& text)
{
    // A report from a superseded load, or one arriving after release, is ignored.
    if (m_released || generation != m_scanGeneration)
        return;
    // The worker posts this as its last step, so the join waits at most for its return.
    if (m_scanThread.joinable())
        m_scanThread.join();
    std::shared_ptr<ScanState> scan = std::move(m_scan);
    if (aborted) {
        emit EditorAborted();
        return;
    }
    if (code) {
        emit EditorError(code, text);
        return;
    }
    m_fine = std::move(scan->fine);
    m_coarse = std::move(scan->coarse);
    m_peaksReady = true;
    update();
    emit WaveformReady();
}

// --- drawing ---

void cAudioEditor::setView(qint64 start, qint64 end)
{
    const qint64 frames = m_format.frames;
    // end is clamped into [0, frames] first, then start into [0, end].
    end = std::clamp<qint64>(end, 0, frames);
    start = std::clamp<qint64>(start, 0, end);
    m_viewStart = start;
    m_viewEnd = end;
    update();
}

// With a span of 1000 frames over 300 columns, column 0 covers [0, 3); f1 is at least f0 + 1, so
// when the span is smaller than the width every column still gets a frame.
void cAudioEditor::columnRange(int column, int width, qint64* f0, qint64* f1) const
{
    const qint64 span = m_viewEnd - m_viewStart;
    *f0 = m_viewStart + span * column / width;
    *f1 = std::max(*f0 + 1, m_viewStart + span * (column + 1) / width);
}

qint64 cAudioEditor::frameAt(double x) const
{
    const int w = std::max(1, width());
    const qint64 span = m_viewEnd - m_viewStart;
    // x is clamped to the widget and the result rounded: width 200, span 1000, x 50 gives 250
    // frames past the view's start.
    const qint64 f = m_viewStart + qint64(std::llround(std::clamp(x, 0.0, double(w)) * double(span) / w));
    return std::clamp<qint64>(f, 0, m_format.frames);
}

double cAudioEditor::xOfFrame(qint64 frame) const
{
    // A span of at least 1 avoids a division by zero when the view is empty.
    const qint64 span = std::max<qint64>(1, m_viewEnd - m_viewStart);
    return double(frame - m_viewStart) * width() / double(span);
}

void cAudioEditor::ensureRawCache()
{
    // The cache always covers exactly the view it was read for.
    if (m_rawStart == m_viewStart && m_rawEnd == m_viewEnd)
        return;
    // A read under way comes back first; if the view moved meanwhile, its
    // painting asks again.
    if (m_rawReading)
        return;
    // The range is recorded before the read starts, so another paint of the same view does not
    // start a second read.
    m_rawStart = m_viewStart;
    m_rawEnd = m_viewEnd;
    m_rawReady = false;
    m_raw.clear();
    const qint64 n = m_viewEnd - m_viewStart;
    if (n <= 0)
        return;
    m_rawReading = true;
    QPointer<cAudioEditor> self(this);
    // The thread is detached and works only on copies; it reaches the editor only through the
    // QPointer.
    std::thread([self, path = m_path, format = m_format, start = m_viewStart, n, gen = m_scanGeneration] {
        kvaudio::runSourceOpenHook();
        // Zero-filled, so frames that cannot be read show as silence.
        std::vector<float> samples(size_t(n * format.channels), 0.0f);
        QFile file;
        if (!OpenRegularFile(path, &file) && file.seek(format.dataOffset + start * format.blockAlign)) {
            const QByteArray bytes = file.read(n * format.blockAlign);
            DecodeWavSamples(bytes.constData(), bytes.size() / format.blockAlign, format, samples.data());
        }
        // Posted to the application object, so the lambda runs on the main thread, where self is
        // checked.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, start, n, gen, samples = std::move(samples)]() mutable {
                if (!self)
                    return;
                self->m_rawReading = false;
                // The samples are kept only if the same file and view are still current; otherwise
                // the range is cleared, so the next paint asks again.
                if (!self->m_released && gen == self->m_scanGeneration && self->m_rawStart == start &&
                    self->m_rawEnd == start + n) {
                    self->m_raw = std::move(samples);
                    self->m_rawReady = true;
                } else {
                    self->m_rawStart = self->m_rawEnd = -1;
                }
                self->update();
            },
            Qt::QueuedConnection);
    }).detach();
}

void cAudioEditor::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height();
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(m_backColor);
    p.drawRect(0, 0, w - 1, h - 1);
    const int ch = m_format.channels;
    if (ch <= 0 || m_viewEnd <= m_viewStart)
        return;

    // Selection under the wave.
    if (m_selEnd > m_selStart) {
        const double x0 = xOfFrame(m_selStart), x1 = xOfFrame(m_selEnd);
        QColor sel = m_accentColor;
        sel.setAlpha(60);
        p.fillRect(QRectF(x0, 0, std::max(1.0, x1 - x0), h), sel);
    }

    const qint64 span = m_viewEnd - m_viewStart;
    const double framesPerColumn = double(span) / w;
    const Peaks* level = nullptr;
    // Coarse summaries are used at 2 coarse blocks (16384 frames) or more per column, fine ones at
    // 256 or more, raw samples below that: a 10,000,000-frame view 1000 pixels wide gives 10000
    // frames per column, which takes the fine level.
    if (m_peaksReady)
        level = framesPerColumn >= double(m_coarse.blockFrames) * 2 ? &m_coarse
                : framesPerColumn >= double(kFineFrames)           ? &m_fine
                                                                   : nullptr;
    if (m_peaksReady && !level) {
        ensureRawCache();
        // Until the samples are read the finest summaries stand in.
        if (!m_rawReady)
            level = &m_fine;
    }

    const double laneH = double(h) / ch;
    for (int c = 0; c < ch; ++c) {
        const double mid = laneH * c + laneH / 2;
        // Leaves a 2-pixel margin at the edges of each lane.
        const double amp = laneH / 2 - 2;
        p.setPen(m_backColor);
        p.drawLine(QPointF(0, mid), QPointF(w, mid));
        if (c > 0)
            p.drawLine(QPointF(0, laneH * c), QPointF(w, laneH * c));
        if (!m_peaksReady)
            continue;
        p.setPen(m_accentColor);
        for (int x = 0; x < w; ++x) {
            qint64 f0, f1;
            columnRange(x, w, &f0, &f1);
            float lo = 0, hi = 0;
            bool any = false;
            if (level) {
                const qint64 bf = level->blockFrames;
                // The last block is clamped to the blocks the summary holds.
                const qint64 b0 = f0 / bf, b1 = std::min<qint64>(level->blocks(), (f1 + bf - 1) / bf);
                const float* v = level->values.data();
                for (qint64 b = b0; b < b1; ++b) {
                    const float* m = v + (b * ch + c) * 2;
                    lo = any ? std::min(lo, m[0]) : m[0];
                    hi = any ? std::max(hi, m[1]) : m[1];
                    any = true;
                }
            } else {
                // One sample past the column joins neighbouring samples.
                for (qint64 f = f0; f < std::min(f1 + 1, m_rawEnd); ++f) {
                    const float s = m_raw[size_t((f - m_rawStart) * ch + c)];
                    lo = any ? std::min(lo, s) : s;
                    hi = any ? std::max(hi, s) : s;
                    any = true;
                }
            }
            if (!any)
                continue;
            // Values outside -1..1 are clipped to the edge of the lane; y0 is the top of the line.
            const double y0 = mid - std::clamp(hi, -1.0f, 1.0f) * amp;
            const double y1 = mid - std::clamp(lo, -1.0f, 1.0f) * amp;
            // Every column draws a line at least one pixel long.
            p.drawLine(QPointF(x + 0.5, y0), QPointF(x + 0.5, std::max(y1, y0 + 1)));
        }
    }

    // Times of the view's ends, and the play cursor.
    p.setPen(m_textColor);
    const QFontMetrics fm(font());
    // 83456 ms gives "1:23.456".
    auto timeText = [this](qint64 frame) {
        const long ms = msOfFrame(frame);
        return QStringLiteral("%1:%2.%3")
            .arg(ms / 60000)
            .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
            .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    };
    p.drawText(3, fm.ascent() + 2, timeText(m_viewStart));
    const QString endText = timeText(m_viewEnd);
    p.drawText(w - fm.horizontalAdvance(endText) - 3, fm.ascent() + 2, endText);
    if (m_playFrame >= 0) {
        const double x = xOfFrame(m_playFrame);
        p.drawLine(QPointF(x, 0), QPointF(x, h));
    }
}

// --- selection and zoom ---

void cAudioEditor::SelectFrames(qint64 start, qint64 end)
{
    // Without a file there is nothing to select; otherwise the signal is emitted even when the
    // selection is unchanged.
    if (m_format.frames <= 0)
        return;
    if (end < start)
        std::swap(start, end);
    m_selStart = std::clamp<qint64>(start, 0, m_format.frames);
    m_selEnd = std::clamp<qint64>(end, 0, m_format.frames);
    update();
    emit SelectionChanged(long(m_selStart), long(m_selEnd), msOfFrame(m_selStart), msOfFrame(m_selEnd));
}

void cAudioEditor::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_format.frames <= 0)
        return;
    // The anchor is the frame under the press; moves and the release extend the selection from it.
    m_anchor = frameAt(event->position().x());
    SelectFrames(m_anchor, m_anchor);
}

void cAudioEditor::mouseMoveEvent(QMouseEvent* event)
{
    if (m_anchor < 0 || !(event->buttons() & Qt::LeftButton))
        return;
    SelectFrames(m_anchor, frameAt(event->position().x()));
}

void cAudioEditor::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_anchor >= 0 && event->button() == Qt::LeftButton) {
        SelectFrames(m_anchor, frameAt(event->position().x()));
        // Clearing the anchor stops later moves from changing the selection.
        m_anchor = -1;
    }
}

void cAudioEditor::wheelEvent(QWheelEvent* event)
{
    // Scrolls a zoomed view sideways, a tenth of the view per notch.
    const qint64 span = m_viewEnd - m_viewStart;
    // When the whole file is in view there is nothing to scroll, so the event is ignored and
    // passes on to the parent.
    if (span <= 0 || span >= m_format.frames) {
        event->ignore();
        return;
    }
    const QPoint d = event->angleDelta();
    // One notch is 120; a horizontal delta, when present, wins over a vertical one.
    const int steps = (d.x() != 0 ? d.x() : d.y()) / 120;
    if (steps == 0)
        return;
    // A notch up (positive) moves the view earlier: a 50000-frame view scrolled 2 notches moves
    // back 10000 frames. The clamp keeps the span's length.
    const qint64 start = std::clamp<qint64>(m_viewStart - steps * std::max<qint64>(1, span / 10), 0,
                                            m_format.frames - span);
    setView(start, start + span);
}

void cAudioEditor::ZoomSelection()
{
    if (m_selEnd <= m_selStart)
        return;
    // At least a few frames across, so that a click-thin selection still shows something.
    qint64 start = m_selStart, end = m_selEnd;
    // A selection of 100..103 widens to a view of 92..108; near the end of the file the view is
    // cut at the last frame and stays narrower.
    if (end - start < 16) {
        start = std::max<qint64>(0, start - 8);
        end = std::min<qint64>(m_format.frames, start + 16);
    }
    setView(start, end);
}

void cAudioEditor::ZoomRestore()
{
    setView(0, m_format.frames);
}

// --- saving ---

void cAudioEditor::SaveRange()
{
    if (m_released)
        return;
    // Only one save runs at a time.
    if (m_saving) {
        raiseError(ErrBusy, QStringLiteral("A selection is being saved already."));
        return;
    }
    const QString out = m_outputFile;
    const QFileInfo outInfo(out);
    if (out.isEmpty() || outInfo.isDir()) {
        raiseError(ErrOutputPath, QStringLiteral("No file to save the selection to was given."));
        return;
    }
    if (outInfo.exists() && !outInfo.isFile()) {
        raiseError(ErrOutputPath, QStringLiteral("The selection cannot be saved as \"%1\": it is not a regular file.")
                                      .arg(out));
        return;
    }
    if (!outInfo.absoluteDir().exists()) {
        raiseError(ErrOutputPath, QStringLiteral("The folder \"%1\" does not exist.").arg(outInfo.absolutePath()));
        return;
    }
    const QString inCanon = QFileInfo(m_inputFile).canonicalFilePath();
    // Compares absolute paths and, when the output exists, canonical ones, so a link that points
    // at the input is refused as well.
    if (outInfo.absoluteFilePath() == QFileInfo(m_inputFile).absoluteFilePath() ||
        (outInfo.exists() && outInfo.canonicalFilePath() == inCanon)) {
        raiseError(ErrOutputIsInput, QStringLiteral("The selection cannot be saved over the file it is taken from."));
        return;
    }
    // A negative start or length means no range was given.
    if (m_rangeStartMs < 0 || m_rangeLengthMs < 0) {
        raiseError(ErrRange, QStringLiteral("No range to save was given."));
        return;
    }

    if (m_saveThread.joinable())
        m_saveThread.join();
    auto save = std::make_shared<SaveState>();
    m_save = save;
    m_saving = true;
    // Each save gets a new generation, so reports from an earlier save are ignored.
    const quint64 gen = ++m_saveGeneration;
    const QString in = m_inputFile;
    const long startMs = m_rangeStartMs, lengthMs = m_rangeLengthMs;
    const qint64 firstFrame = m_rangeFirstFrame, endFrame = m_rangeEndFrame;
    m_saveThread = std::thread([this, posts = m_posts, save, gen, in, out, startMs, lengthMs, firstFrame, endFrame] {
        // Told after its output's temporary file has gone with it.
        const auto ended = qScopeGuard([&save] { save->end(); });
        // A progress report is emitted only if this save is still the current one and still
        // running.
        auto progress = [this, &posts, gen](int percent) {
            posts->post([this, gen, percent] {
                if (!m_released && gen == m_saveGeneration && m_saving)
                    emit EditorProgress(percent);
            });
        };
        // The result is stored in the shared state before the post, and saveFinished reads it from
        // there.
        auto finish = [&](int result, int code = 0, const QString& text = QString()) {
            save->result = SaveState::Result(result);
            save->code = code;
            save->text = text;
            posts->post([this, gen] { saveFinished(gen); });
        };
        // The input's header is read here, off the window's thread.
        WavFileLayout f;
        QString headerText;
        if (const int rc = ReadWavHeader(in, &f, &headerText))
            return finish(SaveState::Error, rc, headerText);
        // Each end maps to frames by rounding once, unless the frames
        // themselves came with the range and agree with it.
        qint64 first = (qint64(startMs) * f.sampleRate + 500) / 1000;
        qint64 count = (qint64(lengthMs) * f.sampleRate + 500) / 1000;
        auto nearMs = [&f](qint64 frame, qint64 ms) {
            // True when the frame lies within 1 ms of the time: at 44100 Hz, frame 66150 and 1500
            // ms differ by 0.
            return std::llabs(frame * 1000 - ms * f.sampleRate) <= f.sampleRate;
        };
        if (firstFrame >= 0 && endFrame >= firstFrame && nearMs(firstFrame, startMs) &&
            nearMs(endFrame, qint64(startMs) + lengthMs)) {
            first = firstFrame;
            count = endFrame - firstFrame;
        }
        // A length that rounds to 0 frames counts as an empty selection.
        if (count <= 0)
            return finish(SaveState::Error, ErrRange, QStringLiteral("The selection is empty: there is nothing to save."));
        if (first >= f.frames)
            return finish(SaveState::Error, ErrRange, QStringLiteral("The selection starts after the end of the file."));
        // A range running past the end is cut there: first 1000 and count 500 in a 1200-frame file
        // give 200 frames.
        count = std::min(count, f.frames - first);
        QFile src;
        if (OpenRegularFile(in, &src) || !src.seek(f.dataOffset + first * f.blockAlign))
            return finish(SaveState::Error, ErrSourceUnreadable, QStringLiteral("The file \"%1\" cannot be read.").arg(in));
        // Written beside the target and renamed over it only when whole.
        QSaveFile dst(out);
        const QString writeError = QStringLiteral("The file \"%1\" cannot be written.").arg(out);
        const int64_t bytes = count * f.blockAlign;
        // The header is built for exactly the bytes copied below.
        const QByteArray header = MakeWavHeader(f, bytes);
        if (!dst.open(QIODevice::WriteOnly) || dst.write(header) != header.size())
            return finish(SaveState::Error, ErrWrite, writeError);
        // Whole frames of about 1 MB: blockAlign 6 gives 1048572 bytes, and a frame larger than 1
        // MB gets a buffer of one frame.
        std::vector<char> buf(size_t(std::max<int64_t>(f.blockAlign, kChunkBytes / f.blockAlign * f.blockAlign)));
        int64_t left = bytes;
        int lastPercent = -1;
        while (left > 0) {
            // Checked before each chunk; cancelWriting discards the temporary file, so no output
            // is left behind.
            if (save->abort) {
                dst.cancelWriting();
                return finish(SaveState::Aborted);
            }
            const int64_t n = std::min<int64_t>(left, int64_t(buf.size()));
            if (src.read(buf.data(), n) != n)
                return finish(SaveState::Error, ErrSourceUnreadable,
                              QStringLiteral("The file \"%1\" could not be read to the end of the selection.").arg(in));
            if (dst.write(buf.data(), n) != n)
                return finish(SaveState::Error, ErrWrite, writeError);
            left -= n;
            const int percent = int((bytes - left) * 100 / bytes);
            if (percent != lastPercent) {
                progress(lastPercent = percent);
                runProgressHook(percent, -1, save->abort);
            }
        }
        // The pad byte that MakeWavHeader counted for odd data sizes.
        if (bytes & 1)
            dst.write("\0", 1);
        if (save->abort) {
            dst.cancelWriting();
            return finish(SaveState::Aborted);
        }
        // The output replaces the target only once it is complete.
        if (!dst.commit())
            return finish(SaveState::Error, ErrWrite, writeError);
        finish(SaveState::Done);
    });
}

void cAudioEditor::saveFinished(quint64 generation)
{
    // Ignores reports from a superseded save, from a save already stopped, and any that arrive
    // after release.
    if (m_released || generation != m_saveGeneration || !m_saving)
        return;
    if (m_saveThread.joinable())
        m_saveThread.join();
    std::shared_ptr<SaveState> save = std::move(m_save);
    m_saving = false;
    switch (save->result) {
    case SaveState::Done:
        emit EditorSaveDone();
        break;
    case SaveState::Aborted:
        emit EditorAborted();
        break;
    case SaveState::Error:
        emit EditorError(save->code, save->text);
        break;
    }
}

void cAudioEditor::stopSave()
{
    // The generation is bumped before the wait, so a late report from this save is dropped.
    ++m_saveGeneration;
    if (m_save)
        m_save->abort = true;
    joinOrLeave(m_saveThread, m_save.get());
    m_save.reset();
    m_saving = false;
}

// --- playing ---

long cAudioEditor::StartPlayback()
{
    // A released editor returns the code without raising an event.
    if (m_released)
        return ErrNoFileLoaded;
    if (m_path.isEmpty() || m_format.frames <= 0) {
        raiseError(ErrNoFileLoaded, QStringLiteral("No WAV file is loaded, so there is nothing to play."));
        return ErrNoFileLoaded;
    }
    // Asked again while the file still opens (from a timer of the window).
    if (m_playOpening)
        return ErrNoFileLoaded;
    if (m_play)
        finishPlayback(false);

    // The file is the user's: it is opened on a worker while the window goes
    // on painting (its clicks wait), so a stalled mount never freezes it.
    auto play = std::make_shared<PlayState>();
    // Stays -1 until the worker stores OpenRegularFile's result, so a timeout leaves it non-zero.
    auto opened = std::make_shared<std::atomic<int>>(-1);
    const QString path = m_path;
    const quint64 gen = m_scanGeneration;
    QPointer<cAudioEditor> self(this);
    m_playOpening = true;
    const bool answered = kvsound::runWithDeadline(
        [play, opened, path] {
            kvaudio::runSourceOpenHook();
            *opened = OpenRegularFile(path, &play->file);
        },
        kPlayOpenTimeoutMs, true, nullptr);
    // The editor may have been destroyed during the wait; no member is touched after that.
    if (!self)
        return ErrNoFileLoaded;
    m_playOpening = false;
    // Released, or another file loaded meanwhile: this one no longer plays.
    if (m_released || gen != m_scanGeneration)
        return ErrNoFileLoaded;
    if (!answered || *opened != 0) {
        raiseError(ErrSourceUnreadable, QStringLiteral("The file \"%1\" cannot be read.").arg(path));
        return ErrSourceUnreadable;
    }
    play->format = m_format;
    const bool sel = m_selEnd > m_selStart;
    // Plays the selection when there is one, otherwise the whole file.
    play->first = sel ? m_selStart : 0;
    play->total = (sel ? m_selEnd : m_format.frames) - play->first;
    m_paused = false;

    // The sound system converts to what the device takes.
    kvsound::StreamFormat format;
    format.rate = m_format.sampleRate;
    format.channels = m_format.channels;
    // Float samples, which DecodeWavSamples produces in fill.
    format.type = kvsound::SampleType::F32;
    QString error;
    m_stream->setPaused(false);
    // The callback holds its own reference to the PlayState, so the file stays open for as long as
    // the stream can call fill.
    if (!m_stream->startPlayback(
            QString(), format, kPlayBufferMs, [play](void* dst, size_t bytes) { return play->fill(dst, bytes); },
            &error)) {
        raiseError(ErrPlayDevice, QStringLiteral("The audio output cannot be opened: %1").arg(error));
        return ErrPlayDevice;
    }
    // m_play is set only after the stream has started, so a failed start leaves nothing marked as
    // playing.
    m_play = play;
    m_playFrame = play->first;
    m_playTimer->start();
    update();
    return 0;
}

void cAudioEditor::showPlayCursor()
{
    if (!m_play)
        return;
    // The cursor is capped at the range's last frame.
    m_playFrame = m_play->first + std::min(m_play->total, m_stream->position());
    update();
}

void cAudioEditor::finishPlayback(bool aborted)
{
    if (!m_play)
        return;
    // Stopping the timer first keeps a tick from moving the cursor during teardown.
    m_playTimer->stop();
    // After the stop the sound thread no longer reads the file.
    m_stream->stop();
    m_play.reset();
    m_playFrame = -1;
    m_paused = false;
    update();
    // The events are queued, so they arrive after the caller returns; EditorAborted comes only
    // from AbortJob.
    postTo(this, [this, aborted] {
        if (m_released)
            return;
        emit EditorPlayEnded();
        if (aborted)
            emit EditorAborted();
    });
}

void cAudioEditor::PausePlayback()
{
    if (!m_play || m_paused)
        return;
    m_paused = true;
    m_stream->setPaused(true);
}

void cAudioEditor::ResumePlayback()
{
    if (!m_play || !m_paused)
        return;
    m_paused = false;
    m_stream->setPaused(false);
}

bool cAudioEditor::IsPlaybackPaused() const
{
    // Paused counts only while something is playing.
    return m_play && m_paused;
}

void cAudioEditor::StopPlayback()
{
    finishPlayback(false);
}

// --- ending ---

void cAudioEditor::AbortJob()
{
    // Only playback ends here and now; a save or a scan notices its flag and reports the abort
    // through its own post.
    if (m_released)
        return;
    if (m_saving && m_save)
        m_save->abort = true;
    if (m_play)
        finishPlayback(true);
    if (m_scan)
        m_scan->abort = true;
}

void cAudioEditor::ReleaseComponent()
{
    // Release runs once; later calls return at once.
    if (m_released)
        return;
    m_released = true;
    // Playback is stopped directly rather than through finishPlayback, so no play-ended event is
    // queued.
    if (m_play) {
        m_playTimer->stop();
        m_stream->stop();
        m_play.reset();
    }
    stopSave();
    stopScan();
    // A worker left by the stops posts nothing from now on.
    std::lock_guard<std::mutex> lock(m_posts->mutex);
    // Cleared under the box's mutex, so a worker's post that has already started completes before
    // this, and every later one is dropped.
    m_posts->owner = nullptr;
}
