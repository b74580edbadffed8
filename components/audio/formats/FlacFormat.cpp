// FLAC: Kelvane reads none; its home knows the signature that opens its
// files, so that no other home takes the frames it holds for its own.
#include <cstring>

#include "components/audio/formats/AudioFormat.h"
#include "components/audio/formats/Homes.h"

namespace kvaudio {
namespace {

class FlacSignature final : public FormatSignature {
public:
    bool opensAt(SourceFile& file, int64_t at) const override
    {
        char b[4];
        return file.readAt(at, b, 4) == 4 && std::memcmp(b, "fLaC", 4) == 0;
    }
};

} // namespace

const FormatSignature& FlacHome()
{
    static const FlacSignature home;
    return home;
}

} // namespace kvaudio
