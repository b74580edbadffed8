#pragma once
// The tag texts of a user's audio file as its own tag holds them. WAV and MP3
// tags are read from the tag bytes alone, through the ID3 codec: a WAV's ID3
// chunk over its RIFF INFO list, an MP3's ID3v2 tag over its ID3v1 block,
// field by field. WMA and OGG keep their tags in the container's metadata.
#include <QString>

#include "components/audio/AudioTags.h"

class QIODevice;
struct AVFormatContext;

namespace kvaudio {

// Whether readFileTags reads the tags of a container (a demuxer name such as
// SourceInfo::container gives: "wav", "mp3"); the others' tags are their
// metadata (readContainerTags).
bool tagsReadFromBytes(const QString& container);

// The tags of an open file of that container, read from its tag bytes only:
// the head and the last 128 bytes of an MP3, the tag chunks a WAV's chunk walk
// finds. The file's position is left anywhere. False, with *tags empty, when
// the container's tags are not read this way or the file cannot be read; a
// file without tags gives true and empty texts.
bool readFileTags(QIODevice& file, const QString& container, TagTexts* tags);

// The tag texts of an opened container from its own metadata and its audio
// streams', never from what a picture stream carries.
void readContainerTags(const AVFormatContext* fmt, TagTexts* tags);

} // namespace kvaudio
