#pragma once
// Writes one audio file from PCM frames, in any of the output formats the
// components offer. Used by the converter, the joiner and the CD ripper.
//
// The file is written under a temporary name beside the target. commit()
// gives it the target's name (replacing a file there); discard(), an error
// or destroying the encoder removes it, so an unfinished job never leaves a
// half file behind nor harms an existing one.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "components/audio/EncoderSettings.h"

namespace kvaudio {

// For tests: runs on the encoding thread when a file is complete, before it
// is read back, with its temporary path; stands in for a writer that leaves a
// damaged file. Empty for none.
void setWrittenOutputHook(std::function<void(const QString&)> hook);

class AudioEncoder {
public:
    AudioEncoder();
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    // inputRate and inputChannels describe the PCM that write() gets. On an
    // error, errorCode (a JobErrorCode) and errorText say why.
    bool open(const QString& target, const EncoderSettings& settings, int inputRate, int inputChannels);

    // The rate and channels the file will hold; feeding PCM of this shape
    // spares a conversion.
    int outputRate() const;
    int outputChannels() const;

    // Interleaved samples in the input shape; floats run from -1 to 1.
    bool write(const float* interleaved, int frames);
    bool writeS16(const int16_t* interleaved, int frames);

    // Flushes the encoder, completes the temporary file and reads it back:
    // a file that got no audio or does not decode is an error, not a result.
    bool finish();
    // Moves the finished file to the target.
    bool commit();
    // Removes the temporary file.
    void discard();

    QString temporaryPath() const;
    int errorCode() const;
    QString errorText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kvaudio
