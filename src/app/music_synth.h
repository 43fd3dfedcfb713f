#pragma once
// The farm's background track, made by the game itself: a short, gentle loop in a major pentatonic
// (plucked melody, soft chords, a round bass), written as a 16-bit mono WAV file in memory.
#include <cstdint>
#include <vector>

namespace hv::app {

inline constexpr int kMusicSampleRate = 22050;

// The same bytes on every call; the loop ends where it began, so repeating it has no click.
std::vector<uint8_t> SynthesiseFarmLoopWav();

// The window's short sounds: a soft tap for a pressed button, a two-note coin chime for a purchase.
enum class Sound { Tap, Purchase };
// A WAV of a fraction of a second that starts and ends in silence.
std::vector<uint8_t> SynthesiseSoundWav(Sound sound);

}  // namespace hv::app
