/*
 * Reads a file's headers as the format its demuxer name maps to, and returns that format's verdict
 * without decoding any audio.
 */
#include "components/audio/SourceCheck.h"

#include "components/audio/SourceFile.h"
#include "components/audio/formats/AudioFormat.h"

namespace kvaudio {

SourceVerdict checkSourceStructure(const QString& path, const QString& demuxer)
{
    // An unknown demuxer name gives no format, and the file is then never opened.
    const AudioFormat* format = FormatOfDemuxer(demuxer.toLatin1().constData());
    SourceFile file;
    if (!format || file.open(path) != SourceFile::Ok)
        return SourceVerdict::NotAudio;
    return format->read(file)->verdict();
}

} // namespace kvaudio
