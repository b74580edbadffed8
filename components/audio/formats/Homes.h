#pragma once
// The homes the table of formats holds, one unit each.
namespace kvaudio {

class AudioFormat;

const AudioFormat& WavHome();
const AudioFormat& Mp3Home();
const AudioFormat& OggHome();
const AudioFormat& AsfHome();

} // namespace kvaudio
