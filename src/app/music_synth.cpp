#include "app/music_synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

namespace hv::app {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeatsPerMinute = 104;
constexpr int kBars = 8;
constexpr int kBeatsPerBar = 4;

double NoteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// One note: starts at `beat`, lasts `beats`, with an envelope that fades to silence within the note,
// so that nothing rings over the loop's end.
struct Note {
  double beat;
  double beats;
  int midi;
  double gain;
  int voice;  // 0 pluck, 1 pad, 2 bass
};

double Voice(int voice, double phase, double t) {
  switch (voice) {
    case 0:  // a plucked, slightly bell-like tone
      return std::sin(phase) + 0.3 * std::sin(2 * phase) * std::exp(-6 * t) + 0.1 * std::sin(3 * phase);
    case 1:  // a soft pad
      return std::sin(phase) + 0.15 * std::sin(2 * phase + 0.5);
    default:  // a round bass
      return std::sin(phase) + 0.2 * std::sin(2 * phase);
  }
}

double Envelope(int voice, double t, double length) {
  double attack = voice == 1 ? 0.08 : 0.005;
  double release = voice == 1 ? 0.25 : 0.06;
  double a = std::min(1.0, t / attack);
  double r = std::clamp((length - t) / release, 0.0, 1.0);
  double decay = voice == 0 ? std::exp(-3.2 * t) : (voice == 2 ? std::exp(-1.5 * t) : 1.0);
  return a * r * decay;
}

std::vector<Note> Score() {
  std::vector<Note> notes;
  // Chords by bar: C, Am, F, G, C, Em, F-G, C (root notes in the bass octave).
  const int roots[kBars] = {48, 45, 41, 43, 48, 40, 41, 43};
  const int thirds[kBars] = {4, 3, 4, 4, 4, 3, 4, 4};
  for (int bar = 0; bar < kBars; ++bar) {
    double start = bar * kBeatsPerBar;
    int root = roots[bar];
    notes.push_back({start, 1.8, root - 12 + 12, 0.35, 2});
    notes.push_back({start + 2, 1.8, root + 7 - 12 + 12, 0.28, 2});
    for (int interval : {12, 12 + thirds[bar], 19}) notes.push_back({start, 3.9, root + interval, 0.07, 1});
  }
  // The melody in C major pentatonic (C D E G A), eighths and quarters; -1 is a rest.
  const int melody[] = {72, 76, 79, 76, 74, 76, 72, -1, 69, 72, 76, 72, 74, -1, 72, 69,
                        65, 69, 72, 74, 76, 74, 72, -1, 67, 71, 74, 79, 76, -1, 74, 72,
                        72, 76, 79, 81, 79, 76, 74, -1, 71, 74, 76, 79, 76, 74, 71, -1,
                        69, 72, 74, 77, 74, 72, 74, 76, 74, 72, 71, 74, 72, -1, -1, -1};
  for (int i = 0; i < static_cast<int>(sizeof melody / sizeof melody[0]); ++i) {
    if (melody[i] >= 0) notes.push_back({i * 0.5, 0.48, melody[i], 0.22, 0});
  }
  return notes;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) {
  for (const char* c = tag; *c; ++c) out.push_back(static_cast<uint8_t>(*c));
}
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// A 16-bit mono WAV file of the mixed samples.
// A mono 16-bit WAV's header for `frames` samples; the samples follow through AppendSamples.
std::vector<uint8_t> WavHeader(size_t frames) {
  std::vector<uint8_t> wav;
  const uint32_t dataBytes = static_cast<uint32_t>(frames * 2);
  wav.reserve(44 + dataBytes);
  PutTag(wav, "RIFF");
  PutU32(wav, 36 + dataBytes);
  PutTag(wav, "WAVEfmt ");
  PutU32(wav, 16);
  PutU16(wav, 1);  // PCM
  PutU16(wav, 1);  // mono
  PutU32(wav, kMusicSampleRate);
  PutU32(wav, kMusicSampleRate * 2);
  PutU16(wav, 2);
  PutU16(wav, 16);
  PutTag(wav, "data");
  PutU32(wav, dataBytes);
  return wav;
}

void AppendSamples(std::vector<uint8_t>& wav, std::span<const double> mix) {
  for (double sample : mix) {
    // A gentle limiter keeps the sum within range without hard clipping.
    double s = std::tanh(sample * 0.9) * 0.8;
    PutU16(wav, static_cast<uint16_t>(static_cast<int16_t>(std::lround(s * 32767))));
  }
}

std::vector<uint8_t> Wav(const std::vector<double>& mix) {
  std::vector<uint8_t> wav = WavHeader(mix.size());
  AppendSamples(wav, mix);
  return wav;
}

}  // namespace

std::vector<uint8_t> SynthesiseFarmLoopWav() {
  const double secondsPerBeat = 60.0 / kBeatsPerMinute;
  const size_t frames =
      static_cast<size_t>(std::lround(kBars * kBeatsPerBar * secondsPerBeat * kMusicSampleRate));
  // Mixed a block at a time, each note added in score order as a whole-track mix would add it, so the
  // samples are the same while the mix never holds more than a block of the track's 18 seconds.
  constexpr size_t kBlock = 4096;
  const std::vector<Note> score = Score();
  std::vector<uint8_t> wav = WavHeader(frames);
  std::vector<double> mix(kBlock);
  for (size_t block = 0; block < frames; block += kBlock) {
    const size_t end = std::min(frames, block + kBlock);
    std::fill(mix.begin(), mix.end(), 0.0);
    for (const Note& note : score) {
      const double hz = NoteHz(note.midi);
      const double length = note.beats * secondsPerBeat;
      const size_t first = static_cast<size_t>(std::lround(note.beat * secondsPerBeat * kMusicSampleRate));
      const size_t count = static_cast<size_t>(length * kMusicSampleRate);
      const size_t from = std::max(first, block);
      const size_t until = std::min(first + count, end);
      for (size_t at = from; at < until; ++at) {
        const double t = static_cast<double>(at - first) / kMusicSampleRate;
        mix[at - block] +=
            note.gain * Envelope(note.voice, t, length) * Voice(note.voice, 2 * kPi * hz * t, t);
      }
    }
    AppendSamples(wav, std::span<const double>(mix.data(), end - block));
  }
  return wav;
}

std::vector<uint8_t> SynthesiseSoundWav(Sound sound) {
  struct Tone {
    double start, length, hz, gain;
  };
  static const Tone kTap[] = {{0, 0.06, NoteHz(84), 0.5}};  // a short wooden tick
  static const Tone kCoin[] = {{0, 0.12, NoteHz(88), 0.45}, {0.07, 0.22, NoteHz(95), 0.45}};  // two notes
  const std::span<const Tone> tones =
      sound == Sound::Tap ? std::span<const Tone>(kTap) : std::span<const Tone>(kCoin);
  double end = 0;
  for (const Tone& tone : tones) end = std::max(end, tone.start + tone.length);
  std::vector<double> mix(static_cast<size_t>(std::lround(end * kMusicSampleRate)) + 1, 0.0);
  for (const Tone& tone : tones) {
    const size_t first = static_cast<size_t>(std::lround(tone.start * kMusicSampleRate));
    const size_t count = static_cast<size_t>(tone.length * kMusicSampleRate);
    for (size_t i = 0; i < count && first + i < mix.size(); ++i) {
      const double t = static_cast<double>(i) / kMusicSampleRate;
      // A quick attack and a decay that reaches silence at the tone's end.
      const double envelope = std::min(1.0, t / 0.003) * std::exp(-18 * t) * (1 - t / tone.length);
      mix[first + i] += tone.gain * envelope * Voice(0, 2 * kPi * tone.hz * t, t);
    }
  }
  return Wav(mix);
}

}  // namespace hv::app
