#pragma once
// Where an MP3's audio lies: what its length is measured on and what the
// decoder reads.
#include "components/audio/formats/Container.h"

namespace kvaudio {

// The bytes of an MP3 that hold its audio: after the ID3v2 tags at its start
// (several may follow each other), before the tags at its end, in any order:
// ID3v1, APEv2 (with or without its header) or APEv1, Lyrics3 v2 and v1.
ContainerSpan Mp3AudioSpan(SourceFile& file);

} // namespace kvaudio
