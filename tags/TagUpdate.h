#pragma once
// Writing a file's ID3v1 block and ID3v2 tag together.
#include "tags/TagError.h"

class cMP3ID3v1;
class cMP3ID3v2;

namespace tagio {

class File;

// Writes the ID3v1 block of v1 and the ID3v2 tag of v2 (either may be null;
// both are bound to the same file) as one change: a crash at any moment leaves
// the file with both old tags or both new ones. It holds the file's write
// lock from its first read to its last flush. A tag that another write
// changed since the object read it is not written over: the change fails.
// Number 0 on success.
TagError updateTags(cMP3ID3v1* v1, cMP3ID3v2* v2);

// The same for a caller that holds the file's write lock as `locked`
// (lockForWrite) since before its own reads of the file.
TagError updateTags(cMP3ID3v1* v1, cMP3ID3v2* v2, File& locked);

} // namespace tagio
