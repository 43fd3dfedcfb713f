// The music object kept across screen loads, the volume it restores, and the volume slider.
#include <gtest/gtest.h>

#include <limits>

#include "player_screens_fixture.h"
#include "screens/player/change_volume.h"

namespace hv::testing {
namespace {

using SoundTest = PlayerScreensTest;

// The player starts at 0.3 so that a volume of 1 can only come from the music object. HasKey
// proves that the value was written and not merely read back as a default.
TEST_F(SoundTest, FirstStartPlaysAtFullVolumeAndStoresIt) {
  audio.volume = 0.3f;
  Open(SceneId::Player);
  EXPECT_TRUE(audio.playing);
  EXPECT_EQ(audio.tracks, (std::vector<std::string>{"farm"}));
  EXPECT_EQ(audio.volume, 1);
  EXPECT_TRUE(store.HasKey("bg_volume"));
  EXPECT_EQ(F("bg_volume"), 1);
}

// Compares ids, since after a load the old pointer alone would not prove that the object is the
// same one. Counting by tag and then by name among the roots catches a second copy either way, and
// a single entry in `tracks` shows that playback went on without a new start.
TEST_F(SoundTest, OneMusicObjectPlaysOnAcrossScreenLoads) {
  Open(SceneId::Player);
  engine::GameObject* first = &Object("BackgroundMusic");
  const uint64_t id = first->Id();
  for (SceneId next : {SceneId::ChangeLaguage, SceneId::Donate, SceneId::Player}) {
    Load(next);
    auto music = engine->FindAllWithTag("Music");
    ASSERT_EQ(music.size(), 1u);
    EXPECT_EQ(music[0]->Id(), id);
    int named = 0;
    for (engine::GameObject* root : engine->Roots()) named += root->name == "BackgroundMusic";
    EXPECT_EQ(named, 1) << "the copy the screen brought along is gone";
  }
  EXPECT_EQ(audio.tracks.size(), 1u) << "never restarted";
}

// Each case starts again from a stored 0.5. Halves round to the even percentage: 0.125 is 12.5 and
// shows 12%, 0.375 is 37.5 and shows 38%.
TEST_F(SoundTest, SliderStoresAMoveOnceAndShowsThePercentage) {
  struct Case {
    float value;
    const char* shown;
  };
  for (Case c : {Case{0.25f, "Volume: 25%"}, Case{0.125f, "Volume: 12%"}, Case{0.375f, "Volume: 38%"},
                 Case{0, "Volume: 0%"}, Case{1, "Volume: 100%"}}) {
    SCOPED_TRACE(c.value);
    store = WritesStore();
    store.SetString("language", "en");
    store.SetFloat("bg_volume", 0.5f);
    Open(SceneId::ChangeLaguage);
    EXPECT_EQ(Object("volumeSlider").value, 0.5f) << "the slider starts at the saved volume";
    EXPECT_EQ(Text("volumeText"), "Volume: 50%");
    // Drops the writes made while opening, so that the count below covers the slider's move alone.
    // The three frames after it would reveal a volume stored again on every frame.
    store.writes.clear();
    ASSERT_EQ(engine->SetSliderValue(Object("volumeSlider"), c.value).ToString(), "OK");
    Frames(3);
    EXPECT_EQ(F("bg_volume"), c.value);
    EXPECT_EQ(store.WritesOf("bg_volume"), c.value == 0.5f ? 0 : 1);
    EXPECT_EQ(audio.volume, c.value);
    EXPECT_EQ(Text("volumeText"), c.shown);
  }
}

TEST_F(SoundTest, VolumeCaptionsOfEachLanguage) {
  EXPECT_EQ(VolumeText("ru", 0.5f), "Громкость: 50%");
  EXPECT_EQ(VolumeText("en", 0.5f), "Volume: 50%");
  EXPECT_EQ(VolumeText("ua", 0.5f), "Гучність: 50%");
  // What a damaged store may hold shows at the range's ends instead of converting out of range.
  struct Case {
    const char* name;
    float volume;
    const char* text;
  };
  // NaN shows as 0, and values too large either way stop at the limits of a signed 64-bit integer.
  // The percentage is not capped at 100, so 2.5 shows as 250%.
  const Case stored[] = {
      {"not a number", std::numeric_limits<float>::quiet_NaN(), "Volume: 0%"},
      {"huge", 1e30f, "Volume: 9223372036854775807%"},
      {"minus infinity", -std::numeric_limits<float>::infinity(), "Volume: -9223372036854775808%"},
      {"above full", 2.5f, "Volume: 250%"},
  };
  for (const Case& c : stored) EXPECT_EQ(VolumeText("en", c.volume), c.text) << c.name;
  EXPECT_EQ(VolumeText("de", 0.5f), std::nullopt) << "the label stays as it is";
}

// The frame after the move lets the slider's value reach the store. Setting the player back to 1
// then makes the store the only place 0.4 can come from.
TEST_F(SoundTest, AfterARestartTheMusicAppliesTheStoredVolume) {
  Open(SceneId::ChangeLaguage);
  ASSERT_EQ(engine->SetSliderValue(Object("volumeSlider"), 0.4f).ToString(), "OK");
  Frames(1);
  audio.volume = 1;  // a new run, a new player
  Open(SceneId::Player);
  EXPECT_EQ(audio.volume, 0.4f);
  EXPECT_EQ(F("bg_volume"), 0.4f);
}

// The empty default turns a missing "animation" entry into a failed comparison instead of an
// exception.
TEST_F(SoundTest, SettingsButtonNamesItsAnimation) {
  Open(SceneId::Player);
  EXPECT_EQ(Object("SettingsButton").style.value("animation", ""), "pulse");
}

}  // namespace
}  // namespace hv::testing
