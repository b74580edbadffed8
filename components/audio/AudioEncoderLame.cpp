// MP3 files through LAME's own interface, which carries every field of the
// MP3 record (the copyright, original, CRC and strict ISO bits, and the VBR
// limits), plus an ID3v2 tag in front, built by the tag codec.
#include <QFile>
#include <cstdio>
#include <lame/lame.h>
#include <mutex>
#include <vector>

#include "components/audio/AudioEncoderBackends.h"
#include "components/audio/LameEncoder.h"
#include "id3/Id3v2Bytes.h"
#include "id3/Id3v2Comments.h"
#include "id3/Id3v2Version23.h"

namespace kvaudio {
namespace {

// Owns one encoder handle and one output file for a single MP3. open() must succeed before
// write(); finish() completes and closes the file. The destructor frees whatever open() left
// behind, including a handle whose parameters were refused.
class LameBackend : public EncoderBackend {
public:
    LameBackend(const MP3Settings& s, int rate, int channels, const TagTexts& tags) : m_s(s), m_tags(tags)
    {
        m_rate = rate;
        m_channels = channels;
    }
    ~LameBackend() override
    {
        if (m_file)
            std::fclose(m_file);
        if (m_gf)
            lame_close(m_gf);
    }

    // The handle is stored even when its parameters are refused, so the destructor frees it. The
    // ID3v2 tag is written before any audio. Its size becomes the offset of the first audio frame,
    // which finish() rewrites. With no tag, audio starts at byte 0.
    bool open(const QString& path, QString* error) override
    {
        bool paramsOk = false;
        m_gf = newLameEncoder(m_s, m_rate, m_channels, &paramsOk);
        if (!m_gf)
            return fail(error, QStringLiteral("The MP3 encoder cannot start."));
        if (!paramsOk)
            return fail(error, QStringLiteral("The MP3 settings do not suit %1 Hz, %2 channel(s).").arg(m_rate).arg(m_channels));

        m_file = std::fopen(QFile::encodeName(path).constData(), "wb");
        if (!m_file)
            return fail(error, QStringLiteral("The output file cannot be created."));
        const QByteArray id3 = buildId3v2Tag(m_tags);
        if (!id3.isEmpty() && std::fwrite(id3.constData(), 1, size_t(id3.size()), m_file) != size_t(id3.size()))
            return fail(error, QStringLiteral("The output file cannot be written."));
        m_audioStart = id3.size();
        return true;
    }

    // Takes frames × channels floats and handles one or two channels. The planar copies and the
    // output buffer are members, so they are reused across calls instead of reallocated.
    bool write(const float* interleaved, int frames, QString* error) override
    {
        // Planar buffers: LAME's interleaved float entry assumes two channels.
        m_left.resize(size_t(frames));
        m_right.resize(m_channels == 2 ? size_t(frames) : 0);
        for (int i = 0; i < frames; ++i) {
            if (m_channels == 2) {
                m_left[size_t(i)] = interleaved[2 * i];
                m_right[size_t(i)] = interleaved[2 * i + 1];
            } else {
                m_left[size_t(i)] = interleaved[i];
            }
        }
        // This is LAME's stated worst case of 1.25 bytes per sample plus 7200. For example, 4096
        // frames need 5120 + 7200 = 12320 bytes.
        m_out.resize(size_t(frames) * 5 / 4 + 7200);
        // With one channel, the left buffer is also passed as the right one, and only the first is
        // read.
        const int n = lame_encode_buffer_ieee_float(m_gf, m_left.data(), m_channels == 2 ? m_right.data() : m_left.data(),
                                                    frames, m_out.data(), int(m_out.size()));
        // A negative return is LAME's error code, shown to the user in the message.
        if (n < 0)
            return fail(error, QStringLiteral("MP3 encoding failed (%1).").arg(n));
        // A return of 0 is normal: LAME may hold samples back until it has whole frames.
        return put(n, error);
    }

    // Flushes the frames LAME still holds, fills in the frame reserved at the start, then closes
    // the file. m_gf stays allocated until the destructor.
    bool finish(QString* error) override
    {
        // This is twice the 7200 bytes that LAME asks for a flush buffer.
        m_out.resize(7200 * 2);
        const int n = lame_encode_flush(m_gf, m_out.data(), int(m_out.size()));
        if (n < 0)
            return fail(error, QStringLiteral("MP3 encoding failed (%1).").arg(n));
        if (!put(n, error))
            return false;
        if (lame_get_bWriteVbrTag(m_gf)) {
            // The Xing/Info frame is only known now; it goes where the first
            // frame was reserved, right after the ID3v2 tag.
            unsigned char tag[2880];
            const size_t len = lame_get_lametag_frame(m_gf, tag, sizeof tag);
            // A length of 0 means there is no frame to write. A length above the buffer means
            // nothing was copied, so nothing is written.
            if (len > 0 && len <= sizeof tag) {
                // The file position is at the end here, so it must move back to just after the
                // ID3v2 tag.
                if (std::fseek(m_file, long(m_audioStart), SEEK_SET) != 0 || std::fwrite(tag, 1, len, m_file) != len)
                    return fail(error, QStringLiteral("The output file cannot be written."));
            }
        }
        // ferror also catches a write failure from an earlier fwrite that returned normally.
        const bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file);
        // The file is closed even if flushing failed. It is then nulled so the destructor does not
        // close it again.
        const bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        if (!ok || !closed)
            return fail(error, QStringLiteral("The output file cannot be written (is the disk full?)."));
        return true;
    }

private:
    // Writes the first n bytes of m_out; n of 0 writes nothing.
    bool put(int n, QString* error)
    {
        if (n > 0 && std::fwrite(m_out.data(), 1, size_t(n), m_file) != size_t(n))
            return fail(error, QStringLiteral("The output file cannot be written (is the disk full?)."));
        return true;
    }
    // Always returns false, so callers can return its result directly; error may be null.
    bool fail(QString* error, const QString& text)
    {
        if (error)
            *error = text;
        return false;
    }

    MP3Settings m_s;
    TagTexts m_tags;
    lame_global_flags* m_gf = nullptr;
    FILE* m_file = nullptr;
    // The byte offset where audio begins, equal to the size of the ID3v2 tag written in open().
    qint64 m_audioStart = 0;
    std::vector<float> m_left, m_right;
    std::vector<unsigned char> m_out;
};

} // namespace

// Adds a frame only for non-empty texts, in a fixed order, and puts all comments into one COMM
// entry list. It returns an empty array when there is nothing to write or the build fails, and
// then no tag precedes the audio.
QByteArray buildId3v2Tag(const TagTexts& t)
{
    std::vector<id3v2::Frame> store;
    auto add = [&](const char* id, const QString& text) {
        if (text.isEmpty())
            return;
        id3v2::TagEntry e;
        e.text = text;
        store.push_back({QString::fromLatin1(id), {e}});
    };
    add("TIT2", t.title);
    add("TPE1", t.artist);
    add("TALB", t.album);
    add("TYER", t.year);
    add("TRCK", t.track);
    add("TCON", t.genre);
    // Several comments go back as a frame each, no two of one language.
    std::vector<id3v2::TagEntry> comments = id3v2::commentEntries(t.comment, t.commentLanguages);
    if (!comments.empty())
        store.push_back({QStringLiteral("COMM"), std::move(comments)});
    if (store.empty())
        return {};
    QByteArray image;
    if (id3v2::buildImage(store, image) != 0)
        return {};
    // The ID3v2 size field at header offset 6 counts only the bytes after the header, as a
    // synchsafe integer.
    id3v2::writeSynchsafe(image.data() + 6, quint32(image.size() - id3v2::kHeaderSize));
    return image;
}

// Returns null only when lame_init fails. Otherwise it returns the handle even if lame_init_params
// refused the settings, and the caller owns it either way. *paramsOk tells which case occurred.
lame_global_struct* newLameEncoder(const MP3Settings& s, int rate, int channels, bool* paramsOk)
{
    *paramsOk = false;
    // LAME fills shared tables on its first set-up; encoders of several
    // components may start at the same time.
    static std::mutex setupMutex;
    // The lock covers every step up to lame_init_params.
    std::lock_guard<std::mutex> lock(setupMutex);
    lame_global_flags* gf = lame_init();
    if (!gf)
        return nullptr;
    lame_set_in_samplerate(gf, rate);
    lame_set_out_samplerate(gf, rate);
    lame_set_num_channels(gf, channels);
    // A mono input is always encoded as mono, whatever s.Mode says.
    if (channels == 1) {
        lame_set_mode(gf, MONO);
    } else {
        // Mode 0 is stereo, 1 joint stereo, 2 dual channel, and 5 joint stereo with mid/side
        // forced. Any other value leaves the choice to LAME.
        switch (s.Mode) {
        case 0: lame_set_mode(gf, STEREO); break;
        case 1: lame_set_mode(gf, JOINT_STEREO); break;
        case 2: lame_set_mode(gf, DUAL_CHANNEL); break;
        case 5:
            lame_set_mode(gf, JOINT_STEREO);
            lame_set_force_ms(gf, 1);
            break;
        default: break; // not set: the encoder chooses
        }
    }
    lame_set_copyright(gf, s.Copyright != 0);
    lame_set_original(gf, s.Original != 0);
    lame_set_error_protection(gf, s.ErrorProtection != 0);
    lame_set_strict_ISO(gf, s.StrictISO != 0);
    // Out-of-range values are clamped: for example, 12 becomes 9 and −1 becomes 0.
    lame_set_quality(gf, qBound(0, s.Quality, 9));
    // The Xing/Info frame goes into every mode, not only VBR: it carries the
    // encoder's delay and padding, which decoders trim to give back the
    // exact length.
    lame_set_bWriteVbrTag(gf, 1);
    // Off because the backend writes its own ID3v2 tag in open().
    lame_set_write_id3tag_automatic(gf, 0);

    // Both indices are clamped to 0–18 and swapped if reversed. For example, a minimum of 14 and a
    // maximum of 9 become 9 and 14.
    int minIdx = qBound(0, s.MinBitrate, 18), maxIdx = qBound(0, s.MaxBitrate, 18);
    if (minIdx > maxIdx)
        std::swap(minIdx, maxIdx);
    // VBRMode 0 gives a constant bitrate, 3 gives an average bitrate, and any other value gives
    // VBR at a quality clamped to 0–9. Both bitrate fields fall back to 128 kbit/s when they are 0
    // or negative.
    switch (s.VBRMode) {
    case 0:
        lame_set_VBR(gf, vbr_off);
        lame_set_brate(gf, s.Bitrate > 0 ? s.Bitrate : 128);
        break;
    case 3:
        lame_set_VBR(gf, vbr_abr);
        lame_set_VBR_mean_bitrate_kbps(gf, s.ABRBitrate > 0 ? s.ABRBitrate : 128);
        lame_set_VBR_min_bitrate_kbps(gf, kMP3BitrateList[minIdx]);
        lame_set_VBR_max_bitrate_kbps(gf, kMP3BitrateList[maxIdx]);
        lame_set_VBR_hard_min(gf, s.VBRForceMinBitrate != 0);
        break;
    default: // variable bitrate
        lame_set_VBR(gf, vbr_default);
        lame_set_VBR_q(gf, qBound(0, s.VBRQuality, 9));
        lame_set_VBR_min_bitrate_kbps(gf, kMP3BitrateList[minIdx]);
        lame_set_VBR_max_bitrate_kbps(gf, kMP3BitrateList[maxIdx]);
        lame_set_VBR_hard_min(gf, s.VBRForceMinBitrate != 0);
        break;
    }
    *paramsOk = lame_init_params(gf) >= 0;
    return gf;
}

// Nothing is opened here; the file and encoder start in open().
std::unique_ptr<EncoderBackend> makeLameBackend(const MP3Settings& settings, int rate, int channels, const TagTexts& tags)
{
    return std::make_unique<LameBackend>(settings, rate, channels, tags);
}

} // namespace kvaudio
