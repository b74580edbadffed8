#pragma once
// Reads an audio file through FFmpeg and hands out interleaved float samples
// at the rate and channel count the caller asks for. Opening checks the file
// thoroughly: it must exist, hold audio of a format Kelvane reads (whatever
// its extension names: a WAV named .mp3 is read as a WAV), and decode. The
// format's home (formats/AudioFormat.h) says where its audio lies and how
// long it is: the length is what the file holds, whatever its headers
// promise (a file cut short, a streaming writer's placeholder sizes).
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "components/audio/AudioTags.h"
#include "components/audio/formats/SourceStatus.h"

namespace kvaudio {

// AudioSource::open gives a SourceStatus (formats/SourceStatus.h): 0 means
// the file can be read.
struct SourceInfo {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int64_t durationMs = 0; // of the audio the file holds
    int64_t audioBytes = 0; // where the audio lies: the file without its tags
};

// What an opening tells of the file besides its audio, from the same reading:
// a row of a list needs no other look at it.
struct SourceFileFacts {
    // The look at what the path names, when there was something to look at
    // (a folder or a pipe too): its kind, size and dates.
    bool statted = false;
    struct statx stat {};
};

// For tests: runs at the start of every AudioSource::open, on the thread
// that opens, standing in for a file on a mount that stalls. Empty for none.
void setSourceOpenHook(std::function<void()> hook);
// Runs that hook: readers that open a user's audio file without an
// AudioSource call it at their open too.
void runSourceOpenHook();

class AudioSource {
public:
    AudioSource();
    ~AudioSource();
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    // Returns a SourceStatus; errorText gets a sentence for the user. The
    // file is opened once, whatever is read of it, and facts (when given)
    // get what that opening saw.
    int open(const QString& path, QString* errorText = nullptr, SourceFileFacts* facts = nullptr);
    // The same for the file's facts alone (info(), its tags): where its
    // format's headers give them and agree with the file, they are taken from
    // the bytes read at the opening, without a decoder; else the file is
    // opened as open() does. Either way hasFacts() holds until close(); the
    // samples need open().
    int openFacts(const QString& path, QString* errorText = nullptr, SourceFileFacts* facts = nullptr);
    void close();
    // Open for reading samples.
    bool isOpen() const;
    // Open for its facts, by either opening.
    bool hasFacts() const;
    // FFmpeg's waits inside open and read give up once *flag is set (a job's
    // abort). The flag outlives the source; nullptr for none.
    void setInterruptFlag(const std::atomic<bool>* flag);
    const SourceInfo& info() const;

    // Samples come out interleaved at this rate and channel count (default:
    // the file's own, with more than two channels mixed down to two).
    void setOutputFormat(int sampleRate, int channels);
    int outputRate() const;
    int outputChannels() const;

    // Positions the stream so that the next read starts exactly at ms.
    bool seekMs(int64_t ms);

    // Reads up to maxFrames frames into dst (maxFrames * outputChannels floats).
    // Returns the frames read, 0 at the end of the audio, -1 on an error
    // (errorText says why). Audio that decodes to much less than its length
    // (damaged past a point) ends with an error, not a short success.
    int read(float* dst, int maxFrames, QString* errorText);

    // A playback stream's fill: whole frames of interleaved floats into up to
    // `bytes` bytes; returns the bytes written, 0 at the end of the audio or
    // where it cannot be decoded further (the stream plays what came).
    size_t readForStream(void* dst, size_t bytes);

    // Frames handed out since open or the last seek, at the output rate.
    int64_t framesRead() const;

    // The tag texts of a file as its own tag holds them (its format's home); false
    // when the file cannot be read.
    static bool readTags(const QString& path, TagTexts* tags);
    // The same for the open file (either opening), through its opening: it is
    // not opened again. False when none is open.
    bool readOpenTags(TagTexts* tags);

    // Text for an open result.
    static QString statusText(int status, const QString& path);

private:
    int openFor(const QString& path, QString* errorText, SourceFileFacts* facts, bool factsOnly);
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kvaudio
