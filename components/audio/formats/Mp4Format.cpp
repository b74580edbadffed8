// MP4 (M4A and the other files of its family): Kelvane reads none; its home
// knows the box that opens its files, a file type box, so that no other home
// takes the frames it holds for its own.
#include <cstring>

#include "components/audio/formats/AudioFormat.h"
#include "components/audio/formats/Homes.h"

namespace kvaudio {
namespace {

class Mp4Signature final : public FormatSignature {
public:
    // The box's size, then its type.
    bool opensAt(SourceFile& file, int64_t at) const override
    {
        char b[8];
        return file.readAt(at, b, 8) == 8 && std::memcmp(b + 4, "ftyp", 4) == 0;
    }
};

} // namespace

const FormatSignature& Mp4Home()
{
    static const Mp4Signature home;
    return home;
}

} // namespace kvaudio
