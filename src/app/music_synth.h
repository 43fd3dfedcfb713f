#pragma once
// The farm's background track, made by the game itself: a short, gentle loop in a major pentatonic
// (plucked melody, soft chords, a round bass), written as a 16-bit mono WAV file in memory.
#include <cstdint>
#include <vector>

namespace hv::app {

inline constexpr int kMusicSampleRate = 22050;

// The same bytes on every call; the loop ends where it began, so repeating it has no click.
std::vector<uint8_t> SynthesiseFarmLoopWav();

}  // namespace hv::app
