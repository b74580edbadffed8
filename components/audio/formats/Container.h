#pragma once
// The container library opened on a span of a SourceFile: it reads through
// the file opened once, never opening it again, among the demuxers of the
// formats Kelvane reads. Internal to components/audio/.
#include <atomic>
#include <cstdint>
#include <memory>

struct AVFormatContext;
struct AVInputFormat;

namespace kvaudio {

class SourceFile;

// Every demuxer of the format homes' table, comma-separated: the ones the
// library may use.
const char* AllowedDemuxers();

// Where in a file the container library reads: the bytes from start to end,
// which it sees as a whole file.
struct ContainerSpan {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const ContainerSpan&) const = default;
};

// Closes a container opened on a SourceFile, and the reading that serves it.
struct ContainerCloser {
    void operator()(AVFormatContext* fmt) const;
};
using Container = std::unique_ptr<AVFormatContext, ContainerCloser>;

// Opens the container library on the span of the file, reading through it
// (never opening the file again), with the demuxer given or left to guess
// (null) among the formats Kelvane reads. Its reads give up once *interrupt
// is set (nullptr: never). *err gets the library's error when it fails.
Container OpenContainer(SourceFile& file, const ContainerSpan& span, int* err, const AVInputFormat* format = nullptr,
                        const std::atomic<bool>* interrupt = nullptr);

} // namespace kvaudio
