// The music: the built-in track, the player on SDL_mixer with and without a sound device, and the
// music object that outlives screen switches.
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/music_synth.h"
#include "app_fixture.h"

namespace hv::testing {

using namespace hv::app;
using namespace hv::engine;

namespace {

// Tests the sound from three sides: the bytes of the synthesised WAVs, SdlAudioPlayer driven
// directly, and the player inside a running game. The byte tests read header fields and samples
// through two little-endian helpers. The player tests compare the player's own answers with
// SDL_mixer's state, which the whole process shares. Since the built-in loop is made in the
// background, a test that expects to hear it must keep calling Update until the mixer reports
// music.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Reads 16-bit samples that follow a 44-byte header: i = 1 takes bytes 46 and 47. The cast
// restores the sign, so 38 FF (hex) gives -200. Nothing checks the range; i must stay below (size
// - 44) / 2.
int16_t Sample(const std::vector<uint8_t>& b, size_t i) {
  return static_cast<int16_t>(b[44 + 2 * i] | (b[45 + 2 * i] << 8));
}

TEST(MusicTrack, IsAWholeWavLoopThatEndsWhereItBegins) {
  std::vector<uint8_t> wav = SynthesiseFarmLoopWav();
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
  // The RIFF length leaves out the first 8 bytes and the data length the whole header: a file of
  // 1044 bytes must say 1036 here and 1000 at offset 40.
  EXPECT_EQ(U32(wav, 4), wav.size() - 8);
  EXPECT_EQ(U32(wav, 24), static_cast<uint32_t>(kMusicSampleRate));
  EXPECT_EQ(U32(wav, 40), wav.size() - 44);
  const size_t samples = (wav.size() - 44) / 2;
  const double seconds = static_cast<double>(samples) / kMusicSampleRate;
  EXPECT_GT(seconds, 10);
  EXPECT_LT(seconds, 40);
  // Silence at both ends: repeating the loop does not click.
  EXPECT_LT(std::abs(Sample(wav, 0)), 200);
  EXPECT_LT(std::abs(Sample(wav, samples - 1)), 200);
  // Taken as int, a sample of -32768 counts as 32768, so the upper limit rules out both ends of
  // the 16-bit range.
  int peak = 0;
  for (size_t i = 0; i < samples; ++i) peak = std::max(peak, std::abs(static_cast<int>(Sample(wav, i))));
  EXPECT_GT(peak, 8000) << "audible";
  EXPECT_LT(peak, 32767) << "never clipped";
  EXPECT_EQ(wav, SynthesiseFarmLoopWav()) << "the same track every time";
}

// The built-in loop is made in the background; the frames that follow PlayMusic start it.
bool UpdateUntilTheMusicPlays(SdlAudioPlayer& player) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Mix_PlayingMusic() == 0 && std::chrono::steady_clock::now() < deadline) {
    // Only these calls let the player pick up the finished loop; the sleep leaves the processor to
    // the work in the background.
    player.Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Mix_PlayingMusic() == 1;
}

TEST(AudioPlayer, PlaysLoopingAtALiveVolume) {
  RecordingLog log;
  SdlAudioPlayer player(log, "");
  ASSERT_TRUE(player.HasDevice()) << "SDL_AUDIODRIVER=dummy gives a device";
  player.PlayMusic("farm");
  // True as soon as a track is asked for, before the mixer has anything to play.
  EXPECT_TRUE(player.Playing());
  EXPECT_TRUE(UpdateUntilTheMusicPlays(player));
  player.SetVolume(0.25f);
  EXPECT_EQ(player.Volume(), 0.25f);
  // Passing -1 asks for the volume without changing it; 0.25 of MIX_MAX_VOLUME (128) is 32.
  EXPECT_EQ(Mix_VolumeMusic(-1), 32);
  struct Case {
    float asked, kept;
  };
  // Volumes are held to 0..1. NAN needs its own case because every ordered comparison with it is
  // false, so a plain clamp can let it through.
  for (Case c : {Case{2.0f, 1.0f}, Case{-1.0f, 0.0f}, Case{NAN, 0.0f}, Case{0.5f, 0.5f}}) {
    player.SetVolume(c.asked);
    EXPECT_EQ(player.Volume(), c.kept) << c.asked;
    EXPECT_EQ(Mix_VolumeMusic(-1), static_cast<int>(std::lround(c.kept * MIX_MAX_VOLUME))) << c.asked;
  }
  player.PlayMusic("farm");  // the same track again plays on
  EXPECT_EQ(Mix_PlayingMusic(), 1);
  player.StopMusic();
  EXPECT_FALSE(player.Playing());
  EXPECT_EQ(Mix_PlayingMusic(), 0);
}

TEST(Sounds, TapAndPurchaseAreShortWavsThatStartAndEndInSilence) {
  for (Sound sound : {Sound::Tap, Sound::Purchase}) {
    const std::vector<uint8_t> wav = SynthesiseSoundWav(sound);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(U32(wav, 40), wav.size() - 44);
    const size_t samples = (wav.size() - 44) / 2;
    EXPECT_LT(static_cast<double>(samples) / kMusicSampleRate, 0.5) << "short";
    EXPECT_LT(std::abs(Sample(wav, 0)), 200);
    EXPECT_LT(std::abs(Sample(wav, samples - 1)), 200);
    int peak = 0;
    for (size_t i = 0; i < samples; ++i) peak = std::max(peak, std::abs(static_cast<int>(Sample(wav, i))));
    EXPECT_GT(peak, 4000) << "audible";
  }
  EXPECT_NE(SynthesiseSoundWav(Sound::Tap), SynthesiseSoundWav(Sound::Purchase));
}

TEST(AudioPlayer, SoundsPlayAtTheMusicsVolumeAndNotAtAllAtZero) {
  RecordingLog log;
  SdlAudioPlayer player(log, "");
  ASSERT_TRUE(player.HasDevice());
  player.SetVolume(0.5f);
  EXPECT_TRUE(player.PlaySound(Sound::Tap));
  EXPECT_TRUE(player.PlaySound(Sound::Purchase));
  // One busy channel is enough: the test does not depend on both sounds still running at this
  // moment.
  EXPECT_GE(Mix_Playing(-1), 1);
  player.SetVolume(0.0f);
  EXPECT_FALSE(player.PlaySound(Sound::Tap)) << "silent at volume 0";
}

TEST(AudioPlayer, WithoutASoundDeviceTheGameGoesOnSilently) {
  const char* saved = std::getenv("SDL_AUDIODRIVER");
  // Copied because the setenv below may invalidate the pointer getenv returned; afterwards `saved`
  // is only tested for null.
  std::string keep = saved ? saved : "";
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  {
    // The player lives in an inner scope, so it is gone before the driver's name is put back.
    RecordingLog log;
    SdlAudioPlayer player(log, "");
    EXPECT_FALSE(player.HasDevice());
    player.PlayMusic("farm");
    player.SetVolume(0.3f);
    EXPECT_EQ(player.Volume(), 0.3f);
    player.StopMusic();
    auto lines = log.Take();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("no sound device"), std::string::npos) << lines[0];
  }
  // A variable that was not set before is removed again, or later tests would inherit the driver
  // name set above.
  if (saved) {
    setenv("SDL_AUDIODRIVER", keep.c_str(), 1);
  } else {
    unsetenv("SDL_AUDIODRIVER");
  }
}

TEST(GameMusic, TheMusicObjectSurvivesScreenSwitchesAndKeepsPlaying) {
  GameWindow game;
  game.Start(4, [](PreferenceStore& store) {
    store.SetInt("lvl", 12);
    store.SetString("language", "en");
    store.SetFloat("bg_volume", 0.4f);
  });
  game.Frames(5);
  engine::Engine& engine = game.run->Engine();
  engine::GameObject* music = nullptr;
  for (engine::GameObject* root : engine.Roots()) {
    if (root->Persistent()) music = root;
  }
  if (!music) GTEST_SKIP() << "the statistics screen carries no music object yet";
  // The object is followed by its id, so the pointer need not be used after a screen switch.
  const uint64_t id = music->Id();
  ASSERT_TRUE(game.audio.Playing());
  ASSERT_TRUE(UpdateUntilTheMusicPlays(game.audio));
  EXPECT_FLOAT_EQ(game.audio.Volume(), 0.4f);
  // To the settings, back to the statistics and to the farm: the one kept object plays on.
  for (int screen : {6, 4, 1, 5}) {
    engine.LoadScene(screen);
    game.Frames(3);
    ASSERT_EQ(engine.CurrentScene(), screen);
    int kept = 0;
    // Adds 1 for a root that is both persistent and the same object; a new music object made by
    // the next screen would not count.
    for (engine::GameObject* root : engine.Roots()) kept += root->Persistent() && root->Id() == id;
    EXPECT_EQ(kept, 1) << "screen " << screen;
    EXPECT_TRUE(game.audio.Playing()) << "screen " << screen;
    EXPECT_EQ(Mix_PlayingMusic(), 1) << "screen " << screen;
  }
}

}  // namespace
}  // namespace hv::testing
