#pragma once
// The ID3 tags the WAV and MP3 homes read, in the seven tag texts: ID3v2
// tags before the audio (where its audio starts) and inside a WAV's chunk,
// the ID3v1 block at an MP3's end. The bytes go through the tag codec.
#include <cstdint>
#include <functional>

#include "components/audio/AudioTags.h"

namespace kvaudio {

class SourceFile;

// Where the ID3v2 tags at `from` end (several may follow each other), as
// decoders skip them: `from` when none is there. read(pos, dst, len) gives
// the bytes read.
int64_t LeadingId3v2End(const std::function<int64_t(int64_t pos, char* dst, int64_t len)>& read, int64_t from = 0);
int64_t LeadingId3v2End(SourceFile& file, int64_t from = 0);

// The texts of the ID3v2 tag at `at`, when its header holds together and the
// tag fits in the `room` bytes from there (no tag: empty texts); false when
// the file cannot be read. Only the frames of the texts are read.
bool Id3v2TagTexts(SourceFile& file, int64_t at, int64_t room, TagTexts* tags);

// The texts of the ID3v1 block in the file's last 128 bytes; empty texts
// when there is none. False when the file cannot be read.
bool Id3v1BlockTexts(SourceFile& file, TagTexts* tags);

// Each field the winning tag lacks comes from the other one.
void FillTagsFrom(TagTexts& winner, const TagTexts& other);

// A date shows its year: "2004-05-06" as "2004".
QString YearOfDate(const QString& date);

} // namespace kvaudio
