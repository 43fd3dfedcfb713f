// The window's number pad: its keys lie inside its frame, apart from each other, and each key does
// what it shows to the amount being typed.
#include "app/number_pad.h"

#include <gtest/gtest.h>

namespace hv::testing {

using namespace hv::app;

namespace {

TEST(NumberPad, EveryKeyLiesInsideTheFrameApartFromTheOthers) {
  const CanvasRect panel = NumberPadPanel();
  const float frame = 16;  // the panel art's border
  for (const char* separator : {".", ","}) {
    const std::vector<NumberPadKey> keys = NumberPadKeys(separator);
    ASSERT_EQ(keys.size(), 13u);
    for (size_t i = 0; i < keys.size(); ++i) {
      const CanvasRect& r = keys[i].rect;
      EXPECT_TRUE(r.x >= panel.x + frame && r.y >= panel.y + frame &&
                  r.x + r.w <= panel.x + panel.w - frame && r.y + r.h <= panel.y + panel.h - frame)
          << keys[i].label << " reaches the frame";
      for (size_t j = i + 1; j < keys.size(); ++j) {
        const CanvasRect& o = keys[j].rect;
        EXPECT_FALSE(r.x < o.x + o.w && o.x < r.x + r.w && r.y < o.y + o.h && o.y < r.y + r.h)
            << keys[i].label << " overlaps " << keys[j].label;
      }
    }
  }
}

TEST(NumberPad, KeysEditTheAmount) {
  struct Step {
    const char* key;
    const char* before;
    bool close, backspace;
    const char* after;  // nullptr: the text stays
  };
  const Step steps[] = {
      {"7", "", false, false, "7"},           {",", "", false, false, "0,"},
      {",", "1,5", false, false, nullptr},    {"OK", "12", true, false, nullptr},
      {"\u232b", "12", false, true, nullptr}, {"9", "12345", false, false, nullptr},  // at the field's length
  };
  NumberPad pad(",");
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.key) + " on \"" + step.before + "\"");
    NumberPad::Edit edit = pad.Press(step.key, step.before, 5, 0);
    EXPECT_EQ(edit.close, step.close);
    EXPECT_EQ(edit.backspace, step.backspace);
    EXPECT_EQ(edit.text.has_value(), step.after != nullptr);
    if (step.after && edit.text) {
      EXPECT_EQ(*edit.text, step.after);
    }
  }
}

}  // namespace
}  // namespace hv::testing
