#pragma once
// Where an MP3's tags and audio lie: what its length is measured on, what the
// decoder reads, and what a tag editor may change without touching the audio.
#include <cstdint>
#include <functional>
#include <vector>

#include "components/audio/formats/Container.h"

namespace kvaudio {

// Reads up to len bytes at pos into dst: the bytes read, 0 at the end, -1
// when the file cannot be read.
using Mp3ByteReader = std::function<int64_t(int64_t pos, char* dst, int64_t len)>;

// The parts of an MP3 file: the ID3v2 tags at its start (several may follow
// each other), its audio, and the tags at its end, in any order: ID3v1,
// APEv2 (with or without its header) or APEv1, Lyrics3 v2 and v1.
struct Mp3Layout {
    enum class TagKind { Id3v2, Id3v1, Ape, Lyrics3v2, Lyrics3v1 };
    struct Tag {
        TagKind kind;
        int64_t start = 0;
        int64_t end = 0;
        bool operator==(const Tag&) const = default;
    };
    // In file order.
    std::vector<Tag> tags;
    ContainerSpan audio;
};

// The one reading of that layout: every reader of an MP3 asks it.
Mp3Layout ReadMp3Layout(const Mp3ByteReader& read, int64_t size);

// The bytes of an MP3 that hold its audio (ReadMp3Layout's audio).
ContainerSpan Mp3AudioSpan(SourceFile& file);

// Whether the file open as fd is an MP3, for a writer of its tags: no other
// format's signature opens it (at its start or after the ID3v2 tags in front
// of it: a WAV, whose samples may hold frame headers), and this home finds
// MPEG audio frames between its tags. Read through fd alone; false for an
// empty file or one that cannot be read.
bool IsMp3(int fd);

} // namespace kvaudio
