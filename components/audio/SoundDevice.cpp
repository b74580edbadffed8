/*
 * Plays and records sound through PulseAudio on one threaded main loop shared by the whole
 * process, and lists its devices. server() starts the loop once. connectedContext makes or remakes
 * the one context under the loop lock and waits for it with a deadline on Server's condition
 * variable, which the context and stream callbacks notify. A device list sends two queries whose
 * callbacks share a ListRequest and count down its pending. Stream wraps one pa_stream: its
 * callbacks run on the sound thread and reach the owner's thread through queued calls tagged with
 * a generation, while write, pause and position take the loop lock from the caller's thread.
 */
#include "components/audio/SoundDevice.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/ProductName.h"

namespace kvsound {

namespace {

// How long a caller waits for the server to take a new connection.
constexpr int kConnectTimeoutMs = 3000;
// How long a device list may take.
constexpr int kListTimeoutMs = 3000;

// The sound thread, its connection, and a condition callers wait on with a
// deadline (the main loop's own wait has none).
struct Server {
    // Null when the loop could not be made or started; every connection then reports that there is
    // no sound thread.
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Written by the state callback on the sound thread and read by waiters that do not hold the
    // loop lock, hence atomic.
    std::atomic<int> contextState{PA_CONTEXT_UNCONNECTED};
    std::mutex waitMutex;
    std::condition_variable changed;

    // Notifying under the mutex keeps a waiter that is between its predicate check and its sleep
    // from missing the wake-up.
    void notify()
    {
        std::lock_guard<std::mutex> lock(waitMutex);
        changed.notify_all();
    }
    // Returns the predicate's last value, so it is false only when the deadline passed with the
    // predicate still false.
    template <class Pred>
    bool waitUntil(int timeoutMs, Pred pred)
    {
        std::unique_lock<std::mutex> lock(waitMutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
    }
};

// Lives as long as the process: streams may still be ending on the sound
// thread while the program exits.
Server& server()
{
    // Made on the first call and never freed. A loop that fails to start is freed and left null.
    static Server* s = [] {
        auto* srv = new Server;
        srv->loop = pa_threaded_mainloop_new();
        if (srv->loop)
            pa_threaded_mainloop_set_name(srv->loop, "kv-sound");
        if (srv->loop && pa_threaded_mainloop_start(srv->loop) < 0) {
            pa_threaded_mainloop_free(srv->loop);
            srv->loop = nullptr;
        }
        return srv;
    }();
    return *s;
}

// Holds the sound thread's lock for a scope. The loop must exist, which is so wherever a context
// or stream exists.
class LoopLock {
public:
    LoopLock() { pa_threaded_mainloop_lock(server().loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(server().loop); }
};

// Waiting here for the server would block the very thread that delivers its answer.
bool onSoundThread() { return server().loop && pa_threaded_mainloop_in_thread(server().loop); }

// Copies the state into the atomic and wakes every waiter; it runs on the sound thread.
void contextStateChanged(pa_context* c, void*)
{
    server().contextState = pa_context_get_state(c);
    server().notify();
}

// States after which further waiting changes nothing.
bool finalState(int s) { return s == PA_CONTEXT_READY || s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED; }

QString noServerText(const QString& why)
{
    return QStringLiteral("The sound system does not answer (%1). Check that it is running.").arg(why);
}

// The process's connection, made anew when the last one was lost. Null with
// *error when the server refuses or does not answer in time.
pa_context* connectedContext(QString* error)
{
    Server& srv = server();
    if (!srv.loop) {
        if (error)
            *error = noServerText(QStringLiteral("no sound thread"));
        return nullptr;
    }
    {
        LoopLock lock;
        // A dead context is replaced. Its callback is cleared first so that its last events cannot
        // overwrite the state of the new one.
        if (srv.context) {
            const int state = pa_context_get_state(srv.context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
                pa_context_set_state_callback(srv.context, nullptr, nullptr);
                pa_context_disconnect(srv.context);
                pa_context_unref(srv.context);
                srv.context = nullptr;
            }
        }
        if (!srv.context) {
            pa_proplist* props = pa_proplist_new();
            pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, platform::kProductName);
            pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "kelvane");
            srv.context =
                pa_context_new_with_proplist(pa_threaded_mainloop_get_api(srv.loop), platform::kProductName, props);
            pa_proplist_free(props);
            if (!srv.context) {
                if (error)
                    *error = noServerText(QStringLiteral("out of memory"));
                return nullptr;
            }
            // Reset before connecting, so that a waiter does not take the old context's final
            // state for the new one's.
            srv.contextState = PA_CONTEXT_UNCONNECTED;
            pa_context_set_state_callback(srv.context, contextStateChanged, nullptr);
            // NOAUTOSPAWN: no server is started if none runs; the connect fails instead.
            if (pa_context_connect(srv.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
                if (error)
                    *error = noServerText(QString::fromUtf8(pa_strerror(pa_context_errno(srv.context))));
                pa_context_unref(srv.context);
                srv.context = nullptr;
                return nullptr;
            }
        }
    }
    // On the sound thread this returns null, without an error text, unless the context is already
    // ready.
    if (onSoundThread()) {
        // Never waits on itself.
        if (srv.contextState != PA_CONTEXT_READY)
            return nullptr;
    } else if (!srv.waitUntil(kConnectTimeoutMs, [&] { return finalState(srv.contextState); })) {
        if (error)
            *error = noServerText(QStringLiteral("no answer in time"));
        return nullptr;
    }
    LoopLock lock;
    // Checked again under the lock, since the wait also ends on failure.
    if (!srv.context || pa_context_get_state(srv.context) != PA_CONTEXT_READY) {
        if (error)
            *error = noServerText(srv.context ? QString::fromUtf8(pa_strerror(pa_context_errno(srv.context)))
                                              : QStringLiteral("no connection"));
        return nullptr;
    }
    return srv.context;
}

// What a device list gathers on the sound thread; shared, so that a caller
// that gave up leaves nothing dangling.
struct ListRequest {
    // Callbacks still owed: two per list, one for the device list's end and one for the server
    // information.
    std::atomic<int> pending{0};
    QList<Device> devices;
    QList<Device> monitors;
    QByteArray defaultSink;
    QByteArray defaultSource;
    bool failed = false;
};

// req is one heap copy of the shared pointer per callback; the last callback to finish wakes the
// waiter.
void listStepDone(std::shared_ptr<ListRequest>* req)
{
    if (--(*req)->pending == 0)
        server().notify();
}

template <class Info>
Device deviceOf(const Info* i)
{
    Device d;
    d.id = QString::fromUtf8(i->name);
    // A device with no description shows its name.
    d.description = QString::fromUtf8(i->description ? i->description : i->name);
    d.channels = i->sample_spec.channels;
    d.rate = int(i->sample_spec.rate);
    return d;
}

// One entry of a sink or source list; the last call only ends the list.
template <class Info>
void listed(pa_context*, const Info* i, int eol, void* u)
{
    auto* req = static_cast<std::shared_ptr<ListRequest>*>(u);
    // A negative eol marks a failed list and a positive one its normal end. Either way the end
    // call frees this callback's copy of the shared pointer.
    if (eol) {
        (*req)->failed = (*req)->failed || eol < 0;
        listStepDone(req);
        delete req;
        return;
    }
    Device d = deviceOf(i);
    // Sources that monitor a sink go to monitors, which the result lists after the real devices.
    if constexpr (std::is_same_v<Info, pa_source_info>)
        d.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
    (d.isMonitor ? (*req)->monitors : (*req)->devices).append(d);
}

void serverInfo(pa_context*, const pa_server_info* i, void* u)
{
    auto* req = static_cast<std::shared_ptr<ListRequest>*>(u);
    // i is null when the query failed; the defaults then stay empty and no device is marked
    // default.
    if (i) {
        (*req)->defaultSink = i->default_sink_name;
        (*req)->defaultSource = i->default_source_name;
    }
    listStepDone(req);
    delete req;
}

// out is cleared first, so it is empty on every failure.
bool list(bool outputs, QList<Device>* out, QString* error)
{
    out->clear();
    pa_context* context = connectedContext(error);
    if (!context)
        return false;
    // Shared, so a caller that gives up after the deadline leaves the request alive for callbacks
    // still to come.
    auto req = std::make_shared<ListRequest>();
    {
        LoopLock lock;
        req->pending = 2;
        pa_operation* a = outputs ? pa_context_get_sink_info_list(context, listed<pa_sink_info>, new std::shared_ptr(req))
                                  : pa_context_get_source_info_list(context, listed<pa_source_info>, new std::shared_ptr(req));
        pa_operation* b = pa_context_get_server_info(context, serverInfo, new std::shared_ptr(req));
        // When either query could not be sent, the other is cancelled and pending is zeroed, so
        // the wait ends at once and the request reads as failed.
        if (!a || !b) {
            // The connection went meanwhile; what was asked for never answers.
            if (a)
                pa_operation_cancel(a);
            if (b)
                pa_operation_cancel(b);
            req->failed = true;
            req->pending = 0;
        }
        if (a)
            pa_operation_unref(a);
        if (b)
            pa_operation_unref(b);
    }
    // A connection lost meanwhile answers nothing more: no use waiting for it.
    Server& srv = server();
    // Waits up to three seconds, ending early if the connection fails meanwhile.
    const bool answered = srv.waitUntil(kListTimeoutMs, [&] {
        return req->pending == 0 || srv.contextState == PA_CONTEXT_FAILED || srv.contextState == PA_CONTEXT_TERMINATED;
    });
    LoopLock lock;
    // The reason is chosen in order: deadline passed, then connection lost with callbacks still
    // owed, then a query that reported failure.
    if (req->pending != 0 || req->failed) {
        if (error)
            *error = noServerText(!answered           ? QStringLiteral("no answer in time")
                                  : req->pending != 0 ? QStringLiteral("connection lost")
                                                      : QStringLiteral("the device list cannot be read"));
        return false;
    }
    const QByteArray& def = outputs ? req->defaultSink : req->defaultSource;
    *out = req->devices + req->monitors;
    for (Device& d : *out)
        d.isDefault = d.id.toUtf8() == def;
    return true;
}

// F32, and any value not named, maps to little-endian float.
pa_sample_format_t paFormat(SampleType t)
{
    switch (t) {
    case SampleType::U8:
        return PA_SAMPLE_U8;
    case SampleType::S16:
        return PA_SAMPLE_S16LE;
    case SampleType::F32:
        break;
    }
    return PA_SAMPLE_FLOAT32LE;
}

// The largest magnitude across all channels, from 0 to 1. U8 measures distance from 128 over 128,
// S16 magnitude over 32768 (-32768 gives 1.0), and float values are clipped at 1.
float peakOf(const void* data, size_t bytes, SampleType t)
{
    float peak = 0;
    if (t == SampleType::U8) {
        const auto* p = static_cast<const unsigned char*>(data);
        int m = 0;
        for (size_t i = 0; i < bytes; ++i)
            m = std::max(m, std::abs(int(p[i]) - 128));
        peak = m / 128.0f;
    } else if (t == SampleType::S16) {
        const auto* p = static_cast<const int16_t*>(data);
        int m = 0;
        for (size_t i = 0; i < bytes / 2; ++i)
            m = std::max(m, std::abs(int(p[i])));
        peak = m / 32768.0f;
    } else {
        const auto* p = static_cast<const float*>(data);
        for (size_t i = 0; i < bytes / 4; ++i)
            peak = std::max(peak, std::fabs(p[i]));
    }
    return std::min(peak, 1.0f);
}

// Only attenuates: a gain of 0.9999 or more leaves the data untouched. For example, at 0.5, S16
// 1000 becomes 500 and U8 200 becomes 164 (128 + 36).
void applyGain(void* data, size_t bytes, SampleType t, float gain)
{
    if (gain >= 0.9999f)
        return;
    if (t == SampleType::F32) {
        auto* p = static_cast<float*>(data);
        for (size_t i = 0; i < bytes / 4; ++i)
            p[i] *= gain;
    } else if (t == SampleType::S16) {
        auto* p = static_cast<int16_t*>(data);
        for (size_t i = 0; i < bytes / 2; ++i)
            p[i] = int16_t(std::lround(p[i] * gain));
    } else {
        auto* p = static_cast<unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i)
            p[i] = (unsigned char)(128 + std::lround((int(p[i]) - 128) * gain));
    }
}

} // namespace

bool listOutputs(QList<Device>* out, QString* error) { return list(true, out, error); }
bool listInputs(QList<Device>* out, QString* error) { return list(false, out, error); }

// Runs work on a detached thread and returns whether it finished within timeoutMs. Work keeps
// running after a timeout, and State is shared so that its late finish touches nothing freed. With
// pumpEvents, a local event loop runs (user input excluded) until the timer or the thread's queued
// quit ends it.
bool runWithDeadline(std::function<void()> work, int timeoutMs, bool pumpEvents, QEventLoop** running)
{
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        QEventLoop* loop = nullptr;
    };
    auto state = std::make_shared<State>();
    std::thread([state, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        state->cv.notify_all();
        // The loop pointer is read under the mutex; the waiting side clears it under the same
        // mutex before its loop is destroyed.
        if (state->loop)
            QMetaObject::invokeMethod(state->loop, "quit", Qt::QueuedConnection);
    }).detach();
    if (!pumpEvents) {
        std::unique_lock<std::mutex> lock(state->mutex);
        return state->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->done; });
    }
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The work finished before the loop was registered, so there is no need to run it.
        if (state->done)
            return true;
        state->loop = &loop;
    }
    if (running)
        *running = &loop;
    // The caller may be gone after this: *running is its to clear.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Cleared under the mutex so that a thread finishing after the timeout cannot post to this
    // loop once it is gone.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->loop = nullptr;
    return state->done;
}

// The sound thread's side of a stream; each runs with the loop's lock held.
struct Stream::Callbacks {
    // When the stream becomes ready, it corks the stream if a pause was asked for while it
    // connected, since setPaused skips streams that are not ready. It then posts Ready. Failure or
    // termination stores the reason, falling back to "connection terminated" when the context
    // reports no error, and posts Failed. Only these states wake waitReady.
    static void state(pa_stream* s, void* u)
    {
        auto* self = static_cast<Stream*>(u);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            if (self->m_paused)
                if (pa_operation* o = pa_stream_cork(s, 1, nullptr, nullptr))
                    pa_operation_unref(o);
            self->m_state = 1;
            self->post(0);
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: {
            const int err = pa_context_errno(pa_stream_get_context(s));
            self->m_failText = QString::fromUtf8(pa_strerror(err ? err : PA_ERR_CONNECTIONTERMINATED));
            self->m_state = -1;
            self->post(1, self->m_failText);
            break;
        }
        default:
            return;
        }
        server().notify();
    }

    // Pull mode only: asks m_fill for whole frames up to what the server wants. For example, with
    // 4-byte frames (S16 stereo), 4099 bytes wanted gives 4096 offered. A fill that gives nothing
    // cancels the write and drains the stream. m_draining then keeps fill from being called again
    // until a restart.
    static void write(pa_stream* s, size_t nbytes, void* u)
    {
        auto* self = static_cast<Stream*>(u);
        if (self->m_draining || !self->m_fill)
            return;
        const size_t frame = size_t(self->m_format.bytesPerFrame());
        while (nbytes >= frame) {
            void* buffer = nullptr;
            size_t size = nbytes;
            if (pa_stream_begin_write(s, &buffer, &size) < 0 || !buffer)
                return;
            size = std::min(size, nbytes) / frame * frame;
            // Fill's answer is capped at the size offered and rounded down to frames, so a
            // trailing part frame is not written.
            const size_t got = size ? std::min(self->m_fill(buffer, size), size) / frame * frame : 0;
            if (got == 0) {
                pa_stream_cancel_write(s);
                self->m_draining = true;
                self->m_drain = pa_stream_drain(s, drained, u);
                return;
            }
            applyGain(buffer, got, self->m_format.type, self->m_gain);
            if (pa_stream_write(s, buffer, got, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            nbytes -= got;
        }
    }

    static void drained(pa_stream* s, int success, void* u)
    {
        // A stop cancels this first, so self is still there.
        auto* self = static_cast<Stream*>(u);
        if (self->m_drain) {
            pa_operation_unref(self->m_drain);
            self->m_drain = nullptr;
        }
        // Drained is posted only if the drain succeeded and this stream is still the current one.
        if (success && self->m_stream == s)
            self->post(2);
    }

    // Empties everything readable in one call. Each fragment goes to take, and the level is
    // measured only when wanted. The position counts frames: 4096 bytes of S16 stereo add 1024.
    static void read(pa_stream* s, size_t, void* u)
    {
        auto* self = static_cast<Stream*>(u);
        const size_t frame = size_t(self->m_format.bytesPerFrame());
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            if (data) {
                if (self->m_levelWanted)
                    self->m_level = peakOf(data, bytes, self->m_format.type);
                self->m_take(data, bytes);
            } else {
                // A gap the server lost: silence keeps the take's timing.
                std::vector<char> silence(bytes, self->m_format.type == SampleType::U8 ? char(0x80) : 0);
                self->m_take(silence.data(), bytes);
            }
            self->m_taken += qint64(bytes / frame);
            pa_stream_drop(s);
        }
    }
};

Stream::Stream(QObject* parent)
    : QObject(parent)
{
}

Stream::~Stream() { stop(); }

// Queued to the owner's thread; a stop in between cancels it.
void Stream::post(int what, const QString& text)
{
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, what, text] {
            if (!m_stream || m_generation != generation)
                return;
            if (what == 0)
                emit Ready();
            else if (what == 1)
                emit Failed(text);
            else
                emit Drained();
        },
        Qt::QueuedConnection);
}

// With fill the stream pulls its data; without it, the caller pushes data through write().
bool Stream::startPlayback(const QString& id, const StreamFormat& format, int latencyMs, Fill fill, QString* error)
{
    stop();
    m_take = nullptr;
    m_fill = std::move(fill);
    return start(true, id, format, latencyMs, error);
}

bool Stream::startCapture(const QString& id, const StreamFormat& format, int latencyMs, Take take, QString* error)
{
    stop();
    m_fill = nullptr;
    m_take = std::move(take);
    return start(false, id, format, latencyMs, error);
}

// The generation is bumped and the counters reset before connecting, so queued events of an
// earlier stream are dropped and no stale position shows.
bool Stream::start(bool playback, const QString& id, const StreamFormat& format, int latencyMs, QString* error)
{
    m_format = format;
    ++m_generation;
    m_state = 0;
    m_level = 0;
    m_taken = 0;
    m_heard = 0;
    m_draining = false;
    pa_context* context = connectedContext(error);
    if (!context)
        return false;
    pa_sample_spec sampleFormat;
    sampleFormat.format = paFormat(format.type);
    sampleFormat.rate = uint32_t(format.rate);
    sampleFormat.channels = uint8_t(format.channels);
    if (!pa_sample_spec_valid(&sampleFormat)) {
        if (error)
            *error = QStringLiteral("The sound system cannot take %1 channels at %2 Hz.")
                         .arg(format.channels)
                         .arg(format.rate);
        return false;
    }
    pa_buffer_attr attr;
    // -1 lets the server choose. In push mode, prebuf is one frame so sound starts with the first
    // write; in pull mode the server's own prebuffer applies.
    attr.maxlength = uint32_t(-1);
    // Written as it comes: plays as soon as anything is in.
    attr.prebuf = playback && !m_fill ? uint32_t(format.bytesPerFrame()) : uint32_t(-1);
    attr.minreq = uint32_t(-1);
    // The latency in bytes, at least 1 ms: 100 ms at 48000 Hz S16 stereo gives 19200 bytes. It
    // sets the playback target length or the capture fragment size.
    const uint32_t latencyBytes = uint32_t(pa_usec_to_bytes(pa_usec_t(std::max(latencyMs, 1)) * 1000, &sampleFormat));
    attr.tlength = playback ? latencyBytes : uint32_t(-1);
    attr.fragsize = playback ? uint32_t(-1) : latencyBytes;
    const QByteArray device = id.toUtf8();

    LoopLock lock;
    // Checked again under the lock, since the connection may have gone since connectedContext
    // returned.
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (error)
            *error = noServerText(QStringLiteral("connection lost"));
        return false;
    }
    pa_stream* s = pa_stream_new(context, playback ? "Playback" : "Recording", &sampleFormat, nullptr);
    if (!s) {
        if (error)
            *error = noServerText(QString::fromUtf8(pa_strerror(pa_context_errno(context))));
        return false;
    }
    // Set before connecting, so callbacks that fire once connected see the stream.
    m_stream = s;
    pa_stream_set_state_callback(s, Callbacks::state, this);
    int rc;
    if (playback) {
        pa_stream_set_write_callback(s, Callbacks::write, this);
        // An empty id lets the server pick its default device. A pause asked for before start
        // makes the stream start corked.
        rc = pa_stream_connect_playback(
            s, device.isEmpty() ? nullptr : device.constData(), &attr,
            pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING
                              | (m_paused ? PA_STREAM_START_CORKED : 0)),
            nullptr, nullptr);
    } else {
        pa_stream_set_read_callback(s, Callbacks::read, this);
        rc = pa_stream_connect_record(s, device.isEmpty() ? nullptr : device.constData(), &attr,
                                      PA_STREAM_ADJUST_LATENCY);
    }
    if (rc < 0) {
        if (error) {
            // The connection can go between the check above and here.
            const QString why = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
            *error = pa_context_get_state(context) == PA_CONTEXT_READY ? why : noServerText(why);
        }
        // Callbacks are cleared before the unref so that none reaches this object afterwards.
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
        m_stream = nullptr;
        return false;
    }
    return true;
}

// Returns 1 once ready, -1 on failure or with no stream, and 0 when still connecting at the
// deadline. The failure text is copied under the lock because the sound thread writes it.
int Stream::waitReady(int timeoutMs, QString* error)
{
    if (!m_stream)
        return -1;
    server().waitUntil(timeoutMs, [&] { return m_state != 0; });
    if (m_state < 0 && error) {
        LoopLock lock;
        *error = m_failText;
    }
    return m_state;
}

// m_stream is nulled first, so pending queued events are dropped. Callbacks are detached under the
// lock, so none runs after this returns. A pending drain is cancelled so that drained never
// reaches a freed Stream.
void Stream::stop()
{
    if (!m_stream)
        return;
    LoopLock lock;
    pa_stream* s = m_stream;
    m_stream = nullptr;
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_set_write_callback(s, nullptr, nullptr);
    pa_stream_set_read_callback(s, nullptr, nullptr);
    if (m_drain) {
        pa_operation_cancel(m_drain);
        pa_operation_unref(m_drain);
        m_drain = nullptr;
    }
    if (pa_stream_get_state(s) == PA_STREAM_READY || pa_stream_get_state(s) == PA_STREAM_CREATING)
        pa_stream_disconnect(s);
    pa_stream_unref(s);
}

// Push mode only. Returns the bytes taken, which may be fewer than given: whole frames that fit
// the server's free room. It returns 0 when the stream is not ready or full, and the caller
// resends the rest.
qint64 Stream::write(const void* data, qint64 bytes)
{
    if (!m_stream || m_fill || bytes <= 0)
        return 0;
    LoopLock lock;
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return 0;
    const size_t frame = size_t(m_format.bytesPerFrame());
    const size_t room = pa_stream_writable_size(m_stream);
    if (room == size_t(-1))
        return 0;
    const size_t n = std::min(room, size_t(bytes)) / frame * frame;
    if (n == 0)
        return 0;
    int rc;
    // Below unity gain the samples are scaled in a copy, leaving the caller's buffer unchanged.
    if (m_gain >= 0.9999f) {
        rc = pa_stream_write(m_stream, data, n, nullptr, 0, PA_SEEK_RELATIVE);
    } else {
        std::vector<char> copy(static_cast<const char*>(data), static_cast<const char*>(data) + n);
        applyGain(copy.data(), n, m_format.type, m_gain);
        rc = pa_stream_write(m_stream, copy.data(), n, nullptr, 0, PA_SEEK_RELATIVE);
    }
    if (rc < 0)
        return 0;
    return qint64(n);
}

// Remembered even without a stream. A later start begins corked, and a stream still connecting is
// corked by its state callback.
void Stream::setPaused(bool paused)
{
    m_paused = paused;
    if (!m_stream)
        return;
    LoopLock lock;
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    if (pa_operation* o = pa_stream_cork(m_stream, paused ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(o);
}

// In frames. Capture counts frames taken; playback converts the server's time: 1.5 s at 44100 Hz
// gives 66150.
qint64 Stream::position() const
{
    if (!m_stream)
        return 0;
    if (m_take)
        return m_taken;
    LoopLock lock;
    pa_usec_t usec = 0;
    // Corked, the server's clock says nothing of what was heard (a stream
    // that starts corked reads as if it played): the last answer stands.
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY || pa_stream_is_corked(m_stream) == 1
        || pa_stream_get_time(m_stream, &usec) < 0)
        return m_heard;
    m_heard = qint64(usec * uint64_t(m_format.rate) / 1000000);
    return m_heard;
}

} // namespace kvsound
