#include "tags/write/TagIdentity.h"

#include <QByteArray>
#include <algorithm>

#include "components/audio/formats/Mp3Format.h"
#include "tags/io/TagFileIo.h"
#include "tags/write/TagJournal.h"

namespace tagio {
namespace {

// Enough of them agree: not one shared by chance.
bool enough(int agree, int of) { return agree >= 2 && 2 * agree >= of; }

// The units the write touched that the file holds, not all zeros, against
// their old and new bytes.
bool unitsAgree(File& f, const JournalData& j)
{
    const std::vector<Unit> units = unitsOf(j.written, j.oldLength, j.newLength);
    if (units.size() != j.oldSums.size() || units.size() != j.newSums.size())
        return false;
    const qint64 length = f.size();
    ForwardReader reader(f);
    int agree = 0, of = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const Unit& u = units[i];
        const char* bytes = u.offset + u.size > length ? nullptr : reader.at(u.offset, u.size, u.spanEnd);
        if (!bytes || allZero(bytes, u.size))
            continue;
        ++of;
        const quint64 sum = digest(bytes, u.size);
        if ((u.offset < j.oldLength && sum == j.oldSums[i]) || (u.offset < j.newLength && sum == j.newSums[i]))
            ++agree;
    }
    return enough(agree, of);
}

} // namespace

bool holdsItsAudio(File& f, int journalFd, const JournalData& j)
{
    if (j.version < 2)
        return false;
    std::vector<Sample> samples = j.samples;
    qint64 audioFrom = j.audioFrom;
    if (j.version < 5 && savedWholeFile(j)) {
        audioFrom = j.tagEnd;
        samples = audioSamples([&](qint64 at, char* out, qint64 n) { return readOld(journalFd, j, at, out, n); },
                               j.tagEnd, j.version >= 4 ? j.endTagsFrom : j.oldLength);
    }
    if (samples.size() < 2)
        return unitsAgree(f, j);
    const qint64 length = f.size();
    const auto read = [&](int64_t pos, char* dst, int64_t len) { return f.readUpTo(pos, dst, len); };
    const qint64 audioNow = kvaudio::ReadMp3Layout(read, length).audio.start;
    QByteArray bytes;
    int agree = 0;
    for (const Sample& s : samples) {
        const bool moved = j.movedSize > 0 && s.offset >= j.movedFrom && s.offset < j.movedFrom + j.movedSize;
        const qint64 places[] = {s.offset, moved ? s.offset - j.movedFrom + j.movedTo : -1,
                                 audioNow + (s.offset - audioFrom)};
        bytes.resize(s.size);
        for (const qint64 at : places)
            if (at >= 0 && at + s.size <= length && f.readAt(at, bytes.data(), s.size) &&
                digest(bytes.constData(), s.size) == s.sum) {
                ++agree;
                break;
            }
    }
    return enough(agree, int(samples.size()));
}

} // namespace tagio
