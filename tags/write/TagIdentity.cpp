#include "tags/write/TagIdentity.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>

#include "components/audio/formats/Mp3Format.h"
#include "tags/io/TagFileIo.h"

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

// What one unit or sector holds tells how far the write came.
void noteProgress(Verdict& v, bool isOld, bool isNew, bool hasNew)
{
    if (isNew && !isOld)
        v.landed = true;
    if (hasNew && !isNew)
        v.unlanded = true;
}

// A unit neither old nor new whole, judged sector by sector: old bytes from
// the journal, new ones from the journal's sector digests or, for the moved
// audio, the old bytes it moved.
bool sectorsPossible(const char* bytes, const Unit& u, size_t firstSum, int journalFd, const JournalData& j,
                     Verdict& v)
{
    const bool hasOld = u.offset < j.oldLength, hasNew = u.offset < j.newLength, moved = movedUnit(j, u);
    char old[kSector], fresh[kSector];
    size_t sum = firstSum;
    return forEachSector(u, [&](qint64 at, qint64 n) {
        const char* b = bytes + (at - u.offset);
        const bool isOld = hasOld && readOld(journalFd, j, at, old, n) && std::memcmp(b, old, size_t(n)) == 0;
        bool isNew = false;
        if (hasNew && moved)
            isNew = readOld(journalFd, j, at - j.movedTo + j.movedFrom, fresh, n) &&
                    std::memcmp(b, fresh, size_t(n)) == 0;
        else if (hasNew)
            isNew = sum < j.sectorSums.size() && sectorDigest(b, n) == j.sectorSums[sum++];
        const bool possible = isOld || isNew || (!hasOld && allZero(b, n));
        if (possible)
            noteProgress(v, isOld, isNew, hasNew);
        return possible;
    });
}

// Where the write moved the audio to. A journal older than version 3 does
// not say: of a write that saved the old file from the start of its first
// span to its end (one that moved the audio), its second span is the audio.
Span movedAudio(const JournalData& j)
{
    if (j.version >= 3)
        return j.movedSize > 0 ? Span{j.movedTo, j.movedSize} : Span{};
    if (j.written.size() >= 2 && j.undo.size() == 1 && j.undo[0].offset == j.written[0].offset &&
        j.undo[0].offset + j.undo[0].size == j.oldLength &&
        j.written[1].offset == j.written[0].offset + j.written[0].size)
        return j.written[1];
    return {};
}

// The journal's samples of the audio lie where the old file (or, with
// toNew, the new one) has them: all of them. A journal without samples
// cannot tell.
bool samplesAt(File& f, const JournalData& j, bool toNew)
{
    QByteArray bytes;
    for (const Sample& s : j.samples) {
        const bool moved = j.movedSize > 0 && s.offset >= j.movedFrom && s.offset < j.movedFrom + j.movedSize;
        const qint64 at = toNew && moved ? s.offset - j.movedFrom + j.movedTo : s.offset;
        bytes.resize(s.size);
        if (at < 0 || !f.readAt(at, bytes.data(), s.size) || digest(bytes.constData(), s.size) != s.sum)
            return false;
    }
    return true;
}

} // namespace

bool Verdict::own() const
{
    return lengthFits && !units.empty() && std::all_of(possible.begin(), possible.end(), [](char c) { return c; });
}

bool Verdict::allOld() const
{
    return !units.empty() && std::all_of(old.begin(), old.end(), [](char c) { return c; });
}

Verdict judge(File& f, int journalFd, const JournalData& j)
{
    Verdict v;
    if (j.version < 2)
        return v;
    const qint64 length = f.size();
    v.length = length;
    v.units = unitsOf(j.written, j.oldLength, j.newLength);
    if (v.units.size() != j.oldSums.size()) {
        v.units.clear();
        return v;
    }
    v.lengthFits = length >= std::min(j.oldLength, j.newLength) && length <= std::max(j.oldLength, j.newLength);
    v.allNew = length == j.newLength;
    v.possible.assign(v.units.size(), 0);
    v.old.assign(v.units.size(), 0);
    v.stale.assign(v.units.size(), 0);
    v.fresh.assign(v.units.size(), 0);
    ForwardReader reader(f);
    size_t sectorSum = 0;
    for (size_t i = 0; i < v.units.size(); ++i) {
        const Unit& u = v.units[i];
        const bool hasOld = u.offset < j.oldLength, hasNew = u.offset < j.newLength;
        const size_t firstSum = sectorSum;
        if (sectorsSummed(j, u))
            sectorSum += size_t(sectorsIn(u));
        if (u.offset >= length) {
            v.possible[i] = !(hasOld && hasNew);
            v.old[i] = !hasOld;
            v.allNew = v.allNew && !hasNew;
            noteProgress(v, false, false, hasNew);
            continue;
        }
        const char* bytes = u.offset + u.size > length ? nullptr : reader.at(u.offset, u.size, u.spanEnd);
        if (!bytes) {
            v.allNew = false;
            continue;
        }
        const quint64 sum = digest(bytes, u.size);
        const bool isOld = hasOld && sum == j.oldSums[i];
        const bool isNew = hasNew && sum == j.newSums[i];
        v.allNew = v.allNew && isNew;
        v.old[i] = isOld;
        v.stale[i] = isOld && hasNew && !isNew;
        v.fresh[i] = isNew && !isOld && !allZero(bytes, u.size);
        v.possible[i] = isOld || isNew || (!hasOld && allZero(bytes, u.size));
        if (v.possible[i])
            noteProgress(v, isOld, isNew, hasNew);
        else if (j.version >= 3)
            v.possible[i] = sectorsPossible(bytes, u, firstSum, journalFd, j, v);
    }
    return v;
}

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

bool holdsItsWrite(File& f, const JournalData& j, const Verdict& v)
{
    if (v.units.empty())
        return false;
    // Exactly the old file, or exactly the new one.
    if ((v.length == j.oldLength && v.allOld() && samplesAt(f, j, false)) || (v.finished() && samplesAt(f, j, true)))
        return true;
    const Span moved = movedAudio(j);
    const auto inMoved = [&](const Unit& u) {
        return moved.size > 0 && u.offset >= moved.offset && u.offset < moved.offset + moved.size;
    };
    // A span of the write outside the moved audio, new in part and nothing
    // in it but what the write could have left there.
    for (const Span& s : j.written) {
        bool fresh = false, possible = true, any = false;
        for (size_t i = 0; i < v.units.size(); ++i) {
            const Unit& u = v.units[i];
            if (u.spanEnd != s.offset + s.size || u.offset < s.offset || inMoved(u))
                continue;
            any = true;
            fresh = fresh || v.fresh[i];
            possible = possible && v.possible[i];
        }
        if (any && fresh && possible)
            return true;
    }
    // The audio at its new place in part, and before that place the old
    // file's bytes the write would have left there: its tag's header, or
    // the old audio between the old and the new start of the audio.
    if (j.version < 3 || moved.size == 0)
        return false;
    bool movedFresh = false, oldBefore = false;
    for (size_t i = 0; i < v.units.size(); ++i) {
        const Unit& u = v.units[i];
        if (inMoved(u))
            movedFresh = movedFresh || v.fresh[i];
        else if (u.offset + u.size <= j.movedTo && (u.offset == 0 || u.offset + u.size > j.movedFrom))
            oldBefore = oldBefore || v.stale[i];
    }
    return movedFresh && oldBefore;
}

} // namespace tagio
