#pragma once
// The homes the table of formats holds, one unit each; and the homes of
// formats Kelvane reads none of, which know their signature alone, so that
// no home of the table takes their files for its own.
namespace kvaudio {

class AudioFormat;
class FormatSignature;

const AudioFormat& WavHome();
const AudioFormat& Mp3Home();
const AudioFormat& OggHome();
const AudioFormat& AsfHome();

const FormatSignature& FlacHome();
const FormatSignature& Mp4Home();

} // namespace kvaudio
