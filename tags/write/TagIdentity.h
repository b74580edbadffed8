#pragma once
// Which file a journal belongs to, told by the write's own traces. A file
// without the journal's own attribute (TagMarks.h) is the journal's file, or
// another program's copy of it, only where it holds bytes this very write
// put there, unlike the bytes that were there before it, or is exactly the
// old file or exactly the new one as far as the journal can tell:
//   - a span the write put outside the moved audio (the new ID3v2 tag, an
//     edit of the tags in place, the new end tags) holds its new bytes in
//     part, and nothing in it but its old or new bytes;
//   - the audio a growing tag moved holds it at its new place in part, and
//     the old file's bytes are still where the write would have left them
//     before that place: the old tag's header (which gives the old tag's
//     size), or the old audio between the old and the new start of the
//     audio;
//   - every unit the write touched holds its old bytes (its new ones), the
//     file has the old (new) length, and the journal's samples of the audio
//     lie at the old (new) place.
// Another copy of the same recording, however much audio it shares (other
// tags, an extended version, a tag of another size or of the new tag's very
// size), holds none of these: it is another file. An inode number, a marker
// beside a file, a page it shares with the journal (the same cover picture)
// and the audio samples only say where to look.
#include <vector>

#include "tags/write/TagJournal.h"

namespace tagio {

class File;

// What a file holds against a journal's write, unit by unit: whether it
// holds the unit's old bytes, its new ones, and whether what it holds is
// something that write could have left (its old or new bytes, sector by
// sector on a page a power cut tore, or zeros where the file had not grown
// yet).
struct Verdict {
    qint64 length = 0;
    bool lengthFits = false;
    std::vector<Unit> units;
    std::vector<char> possible;
    // The unit holds its old bytes (or lies past the old file's end, and
    // past the file's), and where they differ from the new ones.
    std::vector<char> old;
    std::vector<char> stale;
    // The unit holds its new bytes, unlike the old ones and not all zeros.
    std::vector<char> fresh;
    // Some of the file holds the write's new bytes (unlike the old ones);
    // some holds old bytes, or nothing, where new ones were to go.
    bool landed = false;
    bool unlanded = false;
    // Every unit holds its new bytes, at the new length: the whole new file.
    bool allNew = false;

    bool own() const;
    // Every byte the write put in place is there, but where another program
    // changed the file since: the write was whole.
    bool whole() const { return !units.empty() && landed && !unlanded; }
    bool finished() const { return !units.empty() && allNew; }
    // Every unit holds its old bytes (or lies past the old file's end, and past the file's).
    bool allOld() const;
};

Verdict judge(File& f, int journalFd, const JournalData& j);

// Where to look: the file holds at least half of the journal's samples of
// the old file's audio (never fewer than two), where the old file had it,
// where the write moved it, or behind a tag of another size. A journal of
// version 4 or older knows the audio only of a write that moved it; of any
// other write, most of the bytes the write touched the file holds, and not
// all zeros, must agree. Never enough to take the file for the journal's.
bool holdsItsAudio(File& f, int journalFd, const JournalData& j);

// The file, judged as v, is the journal's file or another program's copy of
// it: it holds the write's own traces (above).
bool holdsItsWrite(File& f, const JournalData& j, const Verdict& v);

} // namespace tagio
