#pragma once
// One home per audio format Kelvane reads. A home knows its format's file
// names and signature, the checks to make before the container library reads
// a file, where in the file its audio lies (what the library reads: tags
// before and after the audio are never decoded as audio), its shape (whether
// its headers' length stands), its length rules where they do not, its tags,
// and, where its headers say it all, the facts of a file without the library.
// The shared reader (AudioSource, the facts reader) asks the home; nothing
// outside the homes compares format names. Internal to components/audio/.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "components/audio/AudioTags.h"
#include "components/audio/SourceFile.h"
#include "components/audio/formats/Container.h"
#include "components/audio/formats/SourceStatus.h"

struct AVCodecParameters;
struct AVFormatContext;
struct AVInputFormat;

namespace kvaudio {

struct SourceLength {
    int64_t ms = 0;
    // Counted or measured, or a count the headers give; not a guess from a bitrate.
    bool exact = false;
};

// What an opening of the container library found, for a home's length rules.
struct OpenedStream {
    const AVFormatContext* fmt = nullptr;
    int streamIndex = -1;
    int firstFrameSamples = 0; // of the first frame decoded
    int sampleRate = 0;
    // Opens the same span in a new context, for a count of its packets
    // (null when it cannot).
    std::function<Container()> reopen;
};

// A file's format and length as its headers give them, read without the
// container library: what an opening would find.
struct HeaderFacts {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int64_t durationMs = 0;
};

// One file as its format's home reads it, for one opening. Every read goes
// through the SourceFile, which outlives it.
class FormatFile {
public:
    explicit FormatFile(SourceFile& file) : m_file(file), m_span{0, file.size()} {}
    virtual ~FormatFile() = default;
    FormatFile(const FormatFile&) = delete;
    FormatFile& operator=(const FormatFile&) = delete;

    // Where the audio lies: the bytes the container library reads.
    const ContainerSpan& span() const { return m_span; }
    // The bytes of audio in it: less than the span where its end holds none
    // (the zeros of a download never finished).
    virtual int64_t audioBytes() { return m_span.end - m_span.start; }

    // Checks made before the container library reads the file, which keep
    // its reading short: 0, or a SourceStatus with *text saying why.
    virtual int checkBeforeOpening(QString* text)
    {
        (void)text;
        return 0;
    }
    // Whether the headers' length stands, checked once (a few KB of a usual file).
    SourceVerdict verdict();
    // Whether the headers the demuxer read tell all an opening needs of the
    // stream (no packets read ahead for more).
    virtual bool streamKnownFromHeaders(const AVCodecParameters* par) const
    {
        (void)par;
        return false;
    }
    // Where the stream's first packet lies in the file, for a decoder fed
    // from the bytes read already; false when it is not cut that simply.
    virtual bool firstPacketBytes(const AVCodecParameters* par, int64_t* offset, int64_t* size) const
    {
        (void)par, (void)offset, (void)size;
        return false;
    }
    // The length of the opened stream as the file holds it.
    virtual SourceLength length(const OpenedStream& opened);
    // The tags: read from the file's bytes where the format keeps them
    // there, else from the opened container (opened is null when none is
    // open: the caller opens one when tagsNeedContainer()). False when the
    // file cannot be read.
    virtual bool tagsNeedContainer() const { return true; }
    virtual bool readTags(const AVFormatContext* opened, TagTexts* tags);
    // The facts when the headers give them all and can be trusted, read
    // from the bytes read already; false when an opening must find them.
    virtual bool headerFacts(HeaderFacts* facts)
    {
        (void)facts;
        return false;
    }

protected:
    virtual SourceVerdict checkShape() = 0;

    SourceFile& m_file;
    ContainerSpan m_span;

private:
    std::optional<SourceVerdict> m_verdict;
};

// A format as the first bytes of its files show it.
class FormatSignature {
public:
    virtual ~FormatSignature() = default;
    // Whether the bytes at `at` begin a file of this format (`at` is past the
    // ID3v2 tags that taggers put in front of files of many formats).
    virtual bool opensAt(SourceFile& file, int64_t at) const = 0;
};

class AudioFormat : public FormatSignature {
public:
    // The container library's name for it.
    virtual const char* demuxer() const = 0;
    // Whether a file of this name (its extension, lower case) is meant to hold it.
    virtual bool named(const QString& extension) const = 0;
    // The first bytes read at once of a file named for it.
    virtual int64_t headBytes() const { return SourceFile::kHeadBytes; }
    // How surely the file's first bytes show this format: Sure, its
    // signature; Likely, bytes it may start with (a tag that other formats
    // may carry too).
    enum Match { No, Likely, Sure };
    virtual Match recognise(SourceFile& file) const = 0;
    virtual std::unique_ptr<FormatFile> read(SourceFile& file) const = 0;
};

// ---- The table of formats.
// The format a file of that path is named for; null for none.
const AudioFormat* FormatNamedBy(const QString& path);
// The format the file's bytes show, the one it is named for (may be null)
// first; null when none shows (the container library may still guess).
const AudioFormat* FormatShownBy(SourceFile& file, const AudioFormat* named);
// Whether a format other than `self` shows its signature at the file's
// start, or after the ID3v2 tags in front of it: a format of the table, or
// one Kelvane reads none of (FLAC, MP4). What its bytes hold is its own,
// whatever `self` finds in them.
bool AnotherFormatOpens(SourceFile& file, const FormatSignature& self);
// The home of the demuxer of that name; null when Kelvane reads no such format.
const AudioFormat* FormatOfDemuxer(const char* name);
// The container library's demuxer for a format.
const AVInputFormat* DemuxerOf(const AudioFormat& format);

// ---- Length helpers the homes share.
// The length the demuxer read from the headers (or guessed from a bitrate); 0 for none.
SourceLength HeaderLength(const AVFormatContext* fmt, int streamIndex);
// The stream's packets read through to the end, without decoding: where the
// last one that holds a frame ends, in ms; 0 when none counts.
int64_t CountedPacketsMs(AVFormatContext* scan, int streamIndex);

} // namespace kvaudio
