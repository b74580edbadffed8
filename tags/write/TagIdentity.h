#pragma once
// Which file a journal belongs to, told by what the file holds. An inode
// number, a marker beside a file or a page it shares with the journal (the
// same cover picture, a title of the same length) only say where to look: a
// file is the journal's (the torn file, or another program's copy of it)
// when its audio agrees with the old file's, where the old file had it,
// where the write moved it, or behind a tag another program gave another
// size, in at least half of the journal's samples of it and never fewer
// than two. A journal of version 4 or older knows the audio only of a write
// that moved it (it saved the whole old file); of any other write, and of a
// file with too little audio to sample, it knows only the bytes the write
// touched: most of those the file holds, and not all zeros, must agree.
namespace tagio {

class File;
struct JournalData;

bool holdsItsAudio(File& f, int journalFd, const JournalData& j);

} // namespace tagio
