/*
 * Speaks text aloud or into a WAV file through the eSpeak NG engine, doing the work on a worker
 * thread. cWaveTTS, on the caller's thread, turns its voice, rate, volume and output fields into
 * Settings and posts queued calls to a TtsWorker that runs on its own QThread. The worker splits
 * text into pieces, synthesizes them under one process-wide engine mutex, buffers the 16-bit PCM
 * and feeds it to a kvsound::Stream on a timer, reporting each word once the device position
 * reaches it. Reports come back as queued workerWord and workerDone calls tagged with a generation
 * number, so reports from an older speaking are dropped. TtsShared carries the stop flag that the
 * engine callback polls and the owner pointer, which ReleaseComponent clears under a mutex so that
 * no report is posted to a closed component.
 */
#include "components/audio/cWaveTTS.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <espeak-ng/speak_lib.h>

#include "components/audio/ProgressHook.h"
#include "components/audio/SampleConverter.h"
#include "components/audio/SoundDevice.h"
#include "components/audio/WaveFileWriter.h"

namespace {

// The engine's own output: 16-bit mono at the rate it reports (22050 Hz).
int g_engineRate = 0;
// Held for every engine call and for the first reading of the voice list; synthesize keeps it for
// a whole piece.
std::mutex g_engineMutex; // the engine is one per process and not reentrant

// name is shown to callers, with underscores turned into spaces; engineName is the raw name handed
// to espeak_SetVoiceByName.
struct VoiceEntry {
    QString name;
    QByteArray engineName;
};

// Pieces a text is spoken in: short ones aloud (so a stop and the next
// piece come quickly), long ones into files (fewer engine calls).
constexpr int kAloudPiece = 400;
// Used by toFile, which runs the progress hook once per piece: a 50,000-character text gives about
// three pieces and reports near 40, 80 and 100 percent.
constexpr int kFilePiece = 20000;
// How far ahead of what is heard the speaking runs.
constexpr int kAheadMs = 1500;
// The interval of the worker's timer; each tick speaks at most one piece, feeds the device and
// reports the words heard.
constexpr int kTickMs = 20;
// The buffer length asked of the stream when playback starts.
constexpr int kDeviceBufferMs = 300;
// How long the speaking thread waits for the sound system to take its stream.
constexpr int kOpenTimeoutMs = 4000;

// code is the number callers pass to setSpeechFormat; rate, bits and channels describe the file
// that toFile writes.
struct SpeechFormatEntry {
    long code;
    const char* name;
    int rate;
    int bits;
    int channels;
};
// InitSpeech announces these entries in this order; code 8 is the format toFile falls back to when
// none is set.
constexpr SpeechFormatEntry kFormats[] = {
    {1, "SAFT8kHz8BitMono", 8000, 8, 1},       {2, "SAFT8kHz16BitMono", 8000, 16, 1},
    {3, "SAFT11kHz8BitMono", 11025, 8, 1},     {4, "SAFT11kHz16BitMono", 11025, 16, 1},
    {5, "SAFT16kHz8BitMono", 16000, 8, 1},     {6, "SAFT16kHz16BitMono", 16000, 16, 1},
    {7, "SAFT22kHz8BitMono", 22050, 8, 1},     {8, "SAFT22kHz16BitMono", 22050, 16, 1},
    {9, "SAFT22kHz16BitStereo", 22050, 16, 2}, {10, "SAFT44kHz16BitMono", 44100, 16, 1},
    {11, "SAFT44kHz16BitStereo", 44100, 16, 2}, {12, "SAFT48kHz16BitStereo", 48000, 16, 2},
};

// A linear search that returns nullptr for an unknown code; setSpeechFormat relies on that to
// ignore the code.
const SpeechFormatEntry* formatFor(long code)
{
    for (const SpeechFormatEntry& f : kFormats)
        if (f.code == code)
            return &f;
    return nullptr;
}

// Initializes the engine in synchronous mode, so espeak_Synth hands its audio to the callback
// instead of playing it. A failed start leaves g_engineRate at or below zero, so the next call
// tries again. Callers hold g_engineMutex.
bool engineReady()
{
    if (g_engineRate <= 0)
        g_engineRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 500, nullptr, espeakINITIALIZE_DONT_EXIT);
    return g_engineRate > 0;
}

// The voices, default first; read once. Voices that need another synthesizer
// (mbrola) are left out: they cannot speak here.
const std::vector<VoiceEntry>& voices()
{
    // Filled once, under the engine mutex.
    static std::vector<VoiceEntry> list;
    // Set only after the list is complete, so a reader that sees true also sees the full list.
    static std::atomic<bool> read{false};
    // Once read, the list is never written again: no wait for a speaking in progress.
    if (read)
        return list;
    // Checked again under the lock so that two first callers do not both fill the list; a failed
    // engine returns the empty list without setting the flag, and a later call retries.
    std::lock_guard<std::mutex> lock(g_engineMutex);
    if (read || !engineReady())
        return list;
    const espeak_VOICE** all = espeak_ListVoices(nullptr);
    for (int i = 0; all && all[i]; ++i) {
        const espeak_VOICE* v = all[i];
        // Skips entries that have no name or no identifier, and those whose identifier starts with
        // "mb/".
        if (!v->name || !v->identifier || std::strncmp(v->identifier, "mb/", 3) == 0)
            continue;
        list.push_back({QString::fromUtf8(v->name).replace(QLatin1Char('_'), QLatin1Char(' ')), QByteArray(v->name)});
    }
    // Sorted by display name, ignoring case.
    std::sort(list.begin(), list.end(), [](const VoiceEntry& a, const VoiceEntry& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    // The engine's default voice heads the list.
    const espeak_VOICE* current = espeak_GetCurrentVoice();
    QByteArray preferred = current && current->name ? QByteArray(current->name) : QByteArray();
    // The first entry in sorted order that matches either the engine's current voice or the
    // display name "English (Great Britain)" is the one moved to the front.
    auto it = std::find_if(list.begin(), list.end(), [&](const VoiceEntry& e) {
        return e.engineName == preferred || e.name.compare(QLatin1String("English (Great Britain)"), Qt::CaseInsensitive) == 0;
    });
    // rotate moves that single entry to the front and keeps the order of the rest.
    if (it != list.end())
        std::rotate(list.begin(), it, it + 1);
    read = true;
    return list;
}

// One synthesis call's receiver.
struct SynthContext {
    // Receives each buffer of engine samples; returning false ends the synthesis.
    std::function<bool(const short*, int)> audio; // false stops
    // textPos and length are counted in engine characters; audioMs is counted from the start of
    // this synthesis call.
    std::function<void(int textPos, int length, int audioMs)> word;
    // The shared stop flag, read on every buffer.
    const std::atomic<bool>* stop = nullptr;
};

// The engine calls this with each buffer and its event list. user_data holds the SynthContext
// given to espeak_Synth, and word events are forwarded before the audio. Returning 1 tells the
// engine to abort and 0 to go on.
int synthCallback(short* wav, int numSamples, espeak_EVENT* events)
{
    SynthContext* ctx = nullptr;
    for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
        ctx = static_cast<SynthContext*>(e->user_data);
        if (ctx && e->type == espeakEVENT_WORD && ctx->word)
            ctx->word(e->text_position, e->length, e->audio_position);
    }
    // When the list holds only its terminator, the loop sets no context, so the context is taken
    // from the first entry.
    if (!ctx && events)
        ctx = static_cast<SynthContext*>(events->user_data);
    if (!ctx)
        return 0;
    // Checked both before and after the audio, so a stop raised while the audio handler runs also
    // ends the call.
    if (ctx->stop && ctx->stop->load())
        return 1;
    if (wav && numSamples > 0 && ctx->audio && !ctx->audio(wav, numSamples))
        return 1;
    return (ctx->stop && ctx->stop->load()) ? 1 : 0;
}

// Speaks one piece with the voice, rate and volume; false when the engine failed.
bool synthesize(const QByteArray& utf8, const QByteArray& voice, int rate, int volume, SynthContext* ctx)
{
    // Only one thread synthesizes at a time. The callback is set again on every call.
    std::lock_guard<std::mutex> lock(g_engineMutex);
    if (!engineReady())
        return false;
    espeak_SetSynthCallback(synthCallback);
    // Loading a voice costs; the engine keeps the last one.
    static QByteArray current;
    // An empty voice means "en". When a name fails to load, the engine falls back to "en", but
    // current still records the wanted name, so the failing load is not repeated for every piece.
    const QByteArray wanted = voice.isEmpty() ? QByteArray("en") : voice;
    if (current != wanted) {
        if (espeak_SetVoiceByName(wanted.constData()) != EE_OK)
            espeak_SetVoiceByName("en");
        current = wanted;
    }
    espeak_SetParameter(espeakRATE, rate, 0);
    espeak_SetParameter(espeakVOLUME, volume, 0);
    // The size includes the terminating NUL. Position 0 with POS_CHARACTER starts at the beginning
    // of the text. ctx goes into every event as user_data.
    const espeak_ERROR err = espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                          espeakCHARS_UTF8, nullptr, ctx);
    // Waits until synthesis is over, so the stack-held ctx outlives every callback.
    espeak_Synchronize();
    return err == EE_OK;
}

// Splits a text into pieces of about `size` characters, at a sentence end or
// at least a blank where there is one.
std::vector<std::pair<int, int>> pieces(const QString& text, int size)
{
    // Returns (start, length) pairs in UTF-16 units that cover the text without gaps; an empty
    // text gives none. For example, with size 400 and a '.' at 350 followed by a blank, the first
    // piece is (0, 351) and the next starts at 351.
    std::vector<std::pair<int, int>> out;
    int at = 0;
    const int n = int(text.size());
    while (at < n) {
        int end = qMin(n, at + size);
        if (end < n) {
            int cut = -1;
            // A sentence end is looked for only in the second half of the window, which keeps
            // pieces from shrinking much below half the size.
            for (int i = end - 1; i > at + size / 2 && cut < 0; --i) {
                const QChar c = text.at(i);
                if ((c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?') || c == QLatin1Char('\n'))
                    && i + 1 < n && text.at(i + 1).isSpace())
                    cut = i + 1;
            }
            // Otherwise the cut falls after the last blank; a window with no blank at all is cut
            // hard at at + size.
            for (int i = end - 1; i > at && cut < 0; --i)
                if (text.at(i).isSpace())
                    cut = i + 1;
            if (cut > at)
                end = cut;
            // Never split a surrogate pair.
            if (end < n && text.at(end).isLowSurrogate())
                ++end;
        }
        out.emplace_back(at, end - at);
        at = end;
    }
    return out;
}

// UTF-16 offset of each code point of a piece (the engine counts code points, from 1).
std::vector<int> codePointOffsets(const QString& piece)
{
    std::vector<int> offsets;
    for (int i = 0; i < piece.size(); ++i) {
        offsets.push_back(i);
        if (piece.at(i).isHighSurrogate() && i + 1 < piece.size())
            ++i;
    }
    offsets.push_back(int(piece.size()));
    return offsets;
}

} // namespace

// Kept alive by shared_ptr for the worker and for queued lambdas after the component is gone.
// owner is read and cleared only under ownerMutex.
struct TtsShared {
    std::atomic<bool> stop{false};
    std::mutex ownerMutex;
    cWaveTTS* owner = nullptr;
};

// Lives on the component's thread: speaks pieces ahead of the device and
// reports each word when the device plays it.
class TtsWorker : public QObject {
public:
    explicit TtsWorker(std::shared_ptr<TtsShared> shared)
        : m_shared(std::move(shared))
    {
    }
    // Stops without reporting to the owner.
    ~TtsWorker() override { stopNow(false); }

    // rate and volume are already in engine units, as produced by EngineRate and EngineVolume.
    struct Settings {
        QByteArray voice;
        int rate = 175;
        int volume = 100;
        long output = -1; // position in the list of outputs; -1 the default
        const SpeechFormatEntry* format = nullptr;
    };
    // Filled by speak when the device cannot be opened.
    struct Result {
        long code = cWaveTTS::TtsOk;
        QString detail;
    };

    // Adds a text to what is spoken aloud; starts the device when silent.
    void speak(const QString& text, const Settings& s, quint64 generation, Result* r)
    {
        // Only the first text of a run opens the device and takes the settings and generation;
        // later texts are queued under the running settings, so changes apply from the next run.
        if (!m_active) {
            m_settings = s;
            m_generation = generation;
            if (!openDevice(r))
                return;
            m_active = true;
        }
        Job job;
        job.text = text;
        job.pieces = pieces(text, kAloudPiece);
        m_jobs.push_back(std::move(job));
        // Created on first use as a child of the worker, so it lives on the worker's thread.
        if (!m_timer) {
            m_timer = new QTimer(this);
            m_timer->setTimerType(Qt::PreciseTimer);
            m_timer->setInterval(kTickMs);
            QObject::connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
        }
        m_timer->start();
        // An immediate tick, so the first piece is synthesized without waiting a whole interval.
        tick();
    }

    // Ends speaking aloud at once; the owner hears SpeakDone when `report`,
    // with the reason when the speaking was cut short.
    void stopNow(bool report, long code = cWaveTTS::TtsOk, const QString& detail = QString())
    {
        // The timer stops first so that no tick runs on cleared state. wasActive makes a second
        // stop report nothing.
        if (m_timer)
            m_timer->stop();
        if (m_stream)
            m_stream->stop();
        m_jobs.clear();
        m_pcm.clear();
        m_words.clear();
        const bool wasActive = m_active;
        m_active = false;
        if (report && wasActive)
            tellDone(code, detail);
    }

    // Runs on the worker thread while SpeakToFile waits. It writes path plus ".part" and renames
    // it at the end, so path only ever appears complete.
    long toFile(const QString& text, const QString& path, const Settings& s, QString* detail)
    {
        const SpeechFormatEntry* f = s.format ? s.format : formatFor(8);
        // An old file is removed first; if it cannot be removed, nothing is written.
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            *detail = QStringLiteral("the old file %1 cannot be removed").arg(path);
            return cWaveTTS::TtsWriteFailed;
        }
        const QString partial = path + QStringLiteral(".part");
        QFile::remove(partial);
        WaveFileWriter writer;
        QString error;
        if (!writer.open(partial, f->rate, f->channels, f->bits, &error)) {
            *detail = QStringLiteral("%1: %2").arg(path, error);
            return cWaveTTS::TtsWriteFailed;
        }
        SampleConverter converter;
        // Conversion is needed whenever the target differs from the engine's own 16-bit mono at
        // g_engineRate.
        const bool convert = f->rate != g_engineRate || f->bits != 16 || f->channels != 1;
        if (convert)
            converter.open(g_engineRate, 1, SampleConverter::S16, f->rate, f->channels,
                           f->bits == 8 ? SampleConverter::U8 : SampleConverter::S16);
        QByteArray out;
        bool writeOk = true;
        SynthContext ctx;
        ctx.stop = &m_shared->stop;
        ctx.audio = [&](const short* wav, int n) {
            const char* bytes = reinterpret_cast<const char*>(wav);
            if (convert) {
                out.clear();
                // Each sample is two bytes.
                converter.convert(bytes, qint64(n) * 2, out);
                writeOk = writer.write(out.constData(), out.size());
            } else {
                writeOk = writer.write(bytes, qint64(n) * 2);
            }
            // A false here stops the engine through the callback.
            return writeOk;
        };
        bool engineOk = true;
        // The loop ends between pieces on a stop or a write failure.
        for (const auto& [at, len] : pieces(text, kFilePiece)) {
            if (m_shared->stop || !writeOk)
                break;
            engineOk = synthesize(text.mid(at, len).toUtf8(), s.voice, s.rate, s.volume, &ctx);
            if (!engineOk)
                break;
            // Percent done is the end of this piece over the text size: a piece ending at 40,000
            // of 50,000 gives 80. max keeps the divisor at least 1.
            kvaudio::runProgressHook(int(qint64(at + len) * 100 / std::max<qsizetype>(1, text.size())), -1, m_shared->stop);
        }
        // The converter's remaining output is written only after a full, successful run.
        if (convert && writeOk && !m_shared->stop) {
            out.clear();
            converter.flush(out);
            writeOk = writer.write(out.constData(), out.size());
        }
        // Taken before finish, which can change errno.
        const int writeErrno = writer.lastErrno();
        // A speech file is made again from its text: no wait for the disk.
        const bool finished = writer.finish(false);
        long code = cWaveTTS::TtsOk;
        // The checks run in order: a stop wins over an engine failure, and an engine failure wins
        // over a write failure.
        if (m_shared->stop)
            code = cWaveTTS::TtsStopped;
        else if (!engineOk)
            code = cWaveTTS::TtsNoEngine;
        else if (!writeOk || !finished) {
            code = cWaveTTS::TtsWriteFailed;
            *detail = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(writeErrno ? writeErrno : EIO)));
        } else if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0) {
            code = cWaveTTS::TtsWriteFailed;
            *detail = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        }
        // On any failure the partial file goes; the old file at path was already removed.
        if (code != cWaveTTS::TtsOk)
            QFile::remove(partial);
        return code;
    }

private:
    // next is the index of the next piece to speak.
    struct Job {
        QString text;
        std::vector<std::pair<int, int>> pieces;
        size_t next = 0;
    };
    // start and length are UTF-16 units in the whole job text.
    struct Word {
        qint64 frame; // in the device's frames from the start
        long start;
        long length;
    };

    // The sound system converts the engine's own format for the device.
    bool openDevice(Result* r)
    {
        // The stream receives the engine's own format; the sound system converts it for the
        // device.
        m_format.rate = g_engineRate;
        m_format.channels = 1;
        m_format.type = kvsound::SampleType::S16;
        // Created once and reused by later runs.
        if (!m_stream) {
            m_stream = new kvsound::Stream(this);
            // The sound system failed or went: speaking ends as a stop does, and says why.
            QObject::connect(m_stream, &kvsound::Stream::Failed, this,
                             [this](const QString& text) { stopNow(true, cWaveTTS::TtsDeviceLost, text); });
        }
        // Looked up here: the sound server never keeps the caller of Speak waiting.
        QList<kvsound::Device> outputs;
        QString error;
        if (!kvsound::listOutputs(&outputs, &error) || outputs.isEmpty()) {
            r->code = cWaveTTS::TtsNoDevice;
            r->detail = error;
            return false;
        }
        const long at = m_settings.output;
        // An index out of range gives an empty id and the name "default".
        const QString id = at >= 0 && at < outputs.size() ? outputs.at(int(at)).id : QString();
        const QString name = at >= 0 && at < outputs.size() ? outputs.at(int(at)).description : QStringLiteral("default");
        // Waits up to kOpenTimeoutMs. On failure the device name becomes the detail that
        // GetErrorText quotes.
        if (!m_stream->startPlayback(id, m_format, kDeviceBufferMs, nullptr, &error)
            || m_stream->waitReady(kOpenTimeoutMs, &error) <= 0) {
            m_stream->stop();
            r->code = cWaveTTS::TtsDeviceBusy;
            r->detail = error.isEmpty() ? name : name + QStringLiteral(": ") + error;
            return false;
        }
        // The frame counters start from zero for each run.
        m_fedFrames = 0;
        m_queuedFrames = 0;
        m_stall.start();
        m_lastHeard = -1;
        return true;
    }

    // The lower of the two values, so a device position past what was written is not counted.
    qint64 heardFrames() const
    {
        if (!m_stream)
            return 0;
        return qMin(m_fedFrames, m_stream->position());
    }

    // Speaks the next piece of the first job with text left.
    bool speakNextPiece()
    {
        // Finished jobs are dropped here and nowhere else.
        while (!m_jobs.empty() && m_jobs.front().next >= m_jobs.front().pieces.size())
            m_jobs.pop_front();
        if (m_jobs.empty())
            return false;
        Job& job = m_jobs.front();
        const auto [at, len] = job.pieces[job.next++];
        const QString piece = job.text.mid(at, len);
        const std::vector<int> offsets = codePointOffsets(piece);
        // Word frames are offset by the frames queued before this piece.
        const qint64 base = m_queuedFrames; // device frames before this piece
        qint64 engineFrames = 0;
        SynthContext ctx;
        ctx.stop = &m_shared->stop;
        ctx.audio = [&](const short* wav, int n) {
            const char* bytes = reinterpret_cast<const char*>(wav);
            engineFrames += n;
            m_pcm.append(bytes, qsizetype(n) * 2);
            m_queuedFrames += n;
            return true;
        };
        ctx.word = [&](int textPos, int length, int audioMs) {
            // The engine counts characters from 1.
            const int first = qBound(0, textPos - 1, int(offsets.size()) - 1);
            const int last = qBound(first, textPos - 1 + length, int(offsets.size()) - 1);
            // 250 ms at 22050 Hz is 5512 frames after base.
            const qint64 frame = base + qint64(double(audioMs) * g_engineRate / 1000.0);
            m_words.push_back({frame, long(at + offsets[size_t(first)]), long(offsets[size_t(last)] - offsets[size_t(first)])});
        };
        synthesize(piece.toUtf8(), m_settings.voice, m_settings.rate, m_settings.volume, &ctx);
        return true;
    }

    void tick()
    {
        if (!m_active || !m_stream || !m_stream->isActive())
            return;
        // Keep the speaking ahead of the device, one piece a tick.
        if (m_queuedFrames - heardFrames() < qint64(m_format.rate) * kAheadMs / 1000)
            speakNextPiece();
        feed();
        const qint64 heard = heardFrames();
        // Reports, in order, every word whose frame the device has reached.
        while (!m_words.empty() && m_words.front().frame <= heard) {
            const Word w = m_words.front();
            m_words.pop_front();
            tellWord(w.start, w.length);
        }
        // The stall clock restarts whenever the position moves.
        if (heard != m_lastHeard) {
            m_lastHeard = heard;
            m_stall.restart();
        }
        // Finished jobs are popped only in speakNextPiece, so one remaining finished job still
        // counts as all spoken.
        const bool allSpoken = m_jobs.empty() || (m_jobs.size() == 1 && m_jobs.front().next >= m_jobs.front().pieces.size());
        // The run ends once all fed audio is heard, or after the position has not moved for 3 s;
        // words still pending are reported before the done.
        if (allSpoken && m_pcm.isEmpty() && (heard >= m_fedFrames || m_stall.elapsed() > 3000)) {
            for (const Word& w : m_words)
                tellWord(w.start, w.length);
            m_words.clear();
            stopNow(true);
        }
    }

    // Gives the stream as much PCM as it takes; m_fedFrames counts whole frames only.
    void feed()
    {
        if (!m_stream || m_pcm.isEmpty())
            return;
        const int frameBytes = m_format.bytesPerFrame();
        const qint64 put = m_stream->write(m_pcm.constData(), m_pcm.size());
        if (put > 0) {
            const qint64 whole = put - put % frameBytes;
            m_pcm.remove(0, whole);
            m_fedFrames += whole / frameBytes;
        }
    }

    // The generation is copied at posting time. Because the owner is read under the mutex, nothing
    // is posted after ReleaseComponent.
    void tellWord(long start, long length)
    {
        const quint64 generation = m_generation;
        std::lock_guard<std::mutex> lock(m_shared->ownerMutex);
        if (cWaveTTS* owner = m_shared->owner)
            QMetaObject::invokeMethod(
                owner, [owner, generation, start, length] { owner->workerWord(generation, start, length); },
                Qt::QueuedConnection);
    }

    void tellDone(long code, const QString& detail)
    {
        const quint64 generation = m_generation;
        std::lock_guard<std::mutex> lock(m_shared->ownerMutex);
        if (cWaveTTS* owner = m_shared->owner)
            QMetaObject::invokeMethod(
                owner, [owner, generation, code, detail] { owner->workerDone(generation, code, detail); },
                Qt::QueuedConnection);
    }

    // Shared with the component and with queued lambdas.
    std::shared_ptr<TtsShared> m_shared;
    Settings m_settings;
    kvsound::StreamFormat m_format;
    kvsound::Stream* m_stream = nullptr;
    QTimer* m_timer = nullptr;
    std::deque<Job> m_jobs;
    std::deque<Word> m_words;
    // Synthesized bytes that the stream has not yet taken.
    QByteArray m_pcm;
    // Frames written to the stream in this run.
    qint64 m_fedFrames = 0;
    // Frames synthesized in this run, including those still in m_pcm.
    qint64 m_queuedFrames = 0;
    // Along with m_stall, detects a device position that stops moving.
    qint64 m_lastHeard = -1;
    QElapsedTimer m_stall;
    quint64 m_generation = 0;
    bool m_active = false;
};

cWaveTTS::cWaveTTS(QObject* parent)
    : QObject(parent)
{
}

cWaveTTS::~cWaveTTS() { ReleaseComponent(); }

// Maps -10..10 linearly: 0 gives espeakRATE_NORMAL, -10 the minimum and 10 the maximum, so -5 lies
// halfway down; integer division truncates toward zero.
int cWaveTTS::EngineRate(long rate)
{
    rate = qBound(-10L, rate, 10L);
    if (rate < 0)
        return espeakRATE_NORMAL + int(rate * (espeakRATE_NORMAL - espeakRATE_MINIMUM) / 10);
    return espeakRATE_NORMAL + int(rate * (espeakRATE_MAXIMUM - espeakRATE_NORMAL) / 10);
}

// Clamps the volume to 0..100.
int cWaveTTS::EngineVolume(long volume) { return int(qBound(0L, volume, 100L)); }

// The first call starts the engine and reads the voices.
long cWaveTTS::VoiceCount() { return long(voices().size()); }

// Numbers are 1-based here, while m_voice, used by Speak, is a 0-based index into the same list.
QString cWaveTTS::VoiceName(long& number)
{
    const auto& list = voices();
    if (number < 1 || number > long(list.size()))
        return QString();
    return list[size_t(number - 1)].name;
}

long cWaveTTS::AudioOutputCount()
{
    QList<kvsound::Device> outputs;
    kvsound::listOutputs(&outputs);
    return outputs.size();
}

// Also 1-based, while m_output is read by openDevice as a 0-based position.
QString cWaveTTS::AudioOutputName(long& number)
{
    QList<kvsound::Device> outputs;
    kvsound::listOutputs(&outputs);
    if (number < 1 || number > outputs.size())
        return QString();
    return outputs.at(int(number - 1)).description;
}

// Emits one SpeechFormatFound per table entry, in table order.
void cWaveTTS::InitSpeech()
{
    for (const SpeechFormatEntry& f : kFormats) {
        QString name = QString::fromLatin1(f.name);
        long code = f.code;
        emit SpeechFormatFound(name, code);
    }
}

// An unknown code is ignored and the previous format stays.
void cWaveTTS::setSpeechFormat(long code)
{
    if (formatFor(code))
        m_format = code;
}

// Creates the shared state, thread and worker once and refuses after release; the worker is
// deleted later, when its thread finishes.
bool cWaveTTS::ensureWorker()
{
    if (m_worker)
        return true;
    if (m_released)
        return false;
    m_shared = std::make_shared<TtsShared>();
    m_shared->owner = this;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("cWaveTTS"));
    m_worker = new TtsWorker(m_shared);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
    return true;
}

// Returns at once. Released, blank or voiceless calls return without SpeakDone; failures after
// posting arrive through workerDone.
void cWaveTTS::Speak(const QString& text)
{
    m_lastDetail.clear();
    // A scan, not a trimmed copy: a text of megabytes must not hold the caller.
    const bool blank = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
    if (m_released || blank || !ensureWorker())
        return;
    const auto& list = voices();
    if (list.empty())
        return;
    TtsWorker::Settings s;
    if (m_voice >= 0 && m_voice < long(list.size()))
        s.voice = list[size_t(m_voice)].engineName;
    s.rate = EngineRate(m_rate);
    s.volume = EngineVolume(m_volume);
    s.output = m_output;
    // A new run only starts when not speaking: the generation goes up and the stop flag and end
    // code are cleared. A Speak during a run adds its text to that run.
    if (!m_speaking) {
        ++m_generation;
        m_shared->stop = false;
        m_endError = TtsOk;
    }
    m_speaking = true;
    const quint64 generation = m_generation;
    TtsWorker* worker = m_worker;
    auto result = std::make_shared<TtsWorker::Result>();
    QMetaObject::invokeMethod(
        worker,
        [worker, text, s, generation, result, shared = m_shared] {
            // A stop raised after this call was posted drops the text.
            if (shared->stop)
                return;
            worker->speak(text, s, generation, result.get());
            // stopNow(true) reports only an active run, and a failed open never became active, so
            // the failure is posted to the owner directly.
            if (result->code != cWaveTTS::TtsOk)
                worker->stopNow(false);
            if (result->code != cWaveTTS::TtsOk) {
                std::lock_guard<std::mutex> lock(shared->ownerMutex);
                if (cWaveTTS* owner = shared->owner)
                    QMetaObject::invokeMethod(
                        owner,
                        [owner, generation, code = result->code, detail = result->detail] {
                            owner->workerDone(generation, code, detail);
                        },
                        Qt::QueuedConnection);
            }
        },
        Qt::QueuedConnection);
}

// The flag is set on the caller's thread, so a piece being synthesized ends at its next buffer;
// the posted stopNow then reports the done.
void cWaveTTS::StopSpeaking()
{
    if (!m_worker)
        return;
    // The engine sees the flag between its buffers; the device stops at once.
    m_shared->stop = true;
    TtsWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->stopNow(true); }, Qt::QueuedConnection);
}

// Blocks the caller until the worker is done and returns the code; m_lastDetail holds the detail
// for GetErrorText.
long cWaveTTS::SpeakToFile(const QString& text, const QString& path)
{
    m_lastDetail.clear();
    if (m_released)
        return TtsReleased;
    if (m_fileBusy)
        return TtsBusy;
    if (path.isEmpty()) {
        m_lastDetail = QStringLiteral("no file is given");
        return TtsWriteFailed;
    }
    if (text.trimmed().isEmpty())
        return TtsEmptyText;
    const auto& list = voices();
    if (list.empty() || !ensureWorker())
        return TtsNoEngine;
    TtsWorker::Settings s;
    if (m_voice >= 0 && m_voice < long(list.size()))
        s.voice = list[size_t(m_voice)].engineName;
    s.rate = EngineRate(m_rate);
    s.volume = EngineVolume(m_volume);
    s.format = formatFor(m_format);
    // Clearing the flag lets a stop left from speaking aloud not end this file.
    m_shared->stop = false;
    m_fileBusy = true;
    auto code = std::make_shared<long>(TtsOk);
    auto detail = std::make_shared<QString>();
    // The completion flag is written on the worker thread and read by the poll below.
    auto done = std::make_shared<std::atomic<bool>>(false);
    TtsWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, text, path, s, code, detail, done] {
            *code = worker->toFile(text, path, s, detail.get());
            done->store(true);
        },
        Qt::QueuedConnection);
    // Waits for the worker while the window keeps painting.
    QEventLoop loop;
    // Checks every 10 ms whether the worker has finished.
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done->load())
            loop.quit();
    });
    poll.start();
    loop.exec();
    if (!done->load()) {
        // The wait was left before the worker ended (the program quits): the
        // write stops and the worker removes its partial file. The component
        // stays busy: nothing asks it for another file on the way out.
        m_shared->stop = true;
        m_lastDetail.clear();
        return TtsStopped;
    }
    // The component becomes free for another file only after a normal end.
    m_fileBusy = false;
    m_lastDetail = *detail;
    return *code;
}

// Details come from m_lastDetail, which the latest Speak, SpeakToFile or workerDone left there.
QString cWaveTTS::GetErrorText(long code) const
{
    switch (code) {
    case TtsOk:
        return QString();
    case TtsNoEngine:
        return QStringLiteral("The speech engine cannot be loaded; check that eSpeak NG and its voices are installed.");
    case TtsEmptyText:
        return QStringLiteral("There is no text to speak.");
    case TtsNoDevice:
        // The sound system's own words, when it was the one that did not answer.
        return m_lastDetail.isEmpty() ? QStringLiteral("No audio output device is available.")
                                      : QStringLiteral("No audio output device is available. %1").arg(m_lastDetail);
    case TtsDeviceBusy:
        return QStringLiteral("The audio output \"%1\" cannot be opened.").arg(m_lastDetail);
    case TtsWriteFailed:
        return QStringLiteral("The speech file cannot be written (%1).").arg(m_lastDetail);
    case TtsStopped:
        return QStringLiteral("The speaking was stopped.");
    case TtsReleased:
        return QStringLiteral("The speech component has been closed.");
    case TtsBusy:
        return QStringLiteral("A text is being spoken into a file already.");
    case TtsDeviceLost:
        return QStringLiteral("Speaking stopped: the sound system failed (%1).").arg(m_lastDetail);
    }
    return QStringLiteral("The text cannot be spoken.");
}

// Drops a done from an older generation, or one that arrives once the run has ended, so each run
// emits SpeakDone at most once.
void cWaveTTS::workerDone(quint64 generation, long code, const QString& detail)
{
    if (generation != m_generation || !m_speaking)
        return;
    m_speaking = false;
    m_endError = code;
    if (code != TtsOk)
        m_lastDetail = detail;
    emit SpeakDone();
}

// The same filter as workerDone applies to words.
void cWaveTTS::workerWord(quint64 generation, long start, long length)
{
    if (generation == m_generation && m_speaking)
        emit WordPosition(start, length);
}

// Safe to call twice. The owner is detached under the mutex before the stop and quit are posted,
// so the worker posts nothing to this object from then on.
void cWaveTTS::ReleaseComponent()
{
    if (m_released)
        return;
    m_released = true;
    m_speaking = false;
    // Any report already posted now carries an old generation and is ignored.
    ++m_generation;
    if (!m_worker)
        return;
    m_shared->stop = true;
    {
        std::lock_guard<std::mutex> lock(m_shared->ownerMutex);
        m_shared->owner = nullptr;
    }
    TtsWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker] {
            worker->stopNow(false);
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // Waits up to 5 s; a thread that does not finish in time deletes itself once it does.
    if (m_thread->wait(5000)) {
        delete m_thread;
    } else {
        QThread* thread = m_thread;
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
    m_thread = nullptr;
    m_worker = nullptr;
}
