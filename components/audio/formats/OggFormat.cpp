// Ogg (Vorbis and the other codecs the container library reads in it): its
// length is the position of its last whole page, whatever follows it; its
// tags are its comment headers, which the container's metadata gives.
#include <cstring>

#include "components/audio/formats/AudioFormat.h"
#include "components/audio/formats/Homes.h"

namespace kvaudio {
namespace {

class OggFile final : public FormatFile {
public:
    using FormatFile::FormatFile;

protected:
    SourceVerdict checkShape() override
    {
        return OggHome().opensAt(m_file, 0) ? SourceVerdict::Fine : SourceVerdict::NotAudio;
    }
};

class OggFormat final : public AudioFormat {
public:
    const char* demuxer() const override { return "ogg"; }
    bool named(const QString& ext) const override { return ext == QLatin1String("ogg"); }
    // A page's capture pattern.
    bool opensAt(SourceFile& file, int64_t at) const override
    {
        char sync[4];
        return file.readAt(at, sync, 4) == 4 && std::memcmp(sync, "OggS", 4) == 0;
    }
    Match recognise(SourceFile& file) const override { return opensAt(file, 0) ? Sure : No; }
    std::unique_ptr<FormatFile> read(SourceFile& file) const override { return std::make_unique<OggFile>(file); }
};

} // namespace

const AudioFormat& OggHome()
{
    static const OggFormat home;
    return home;
}

} // namespace kvaudio
