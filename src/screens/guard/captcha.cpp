#include "screens/guard/captcha.h"

#include "engine/engine.h"
#include "state/scene_id.h"

namespace hv {

namespace {

struct CaptchaTexts {
  const char* language;
  const char* buttonText;
  const char* warningText;  // its colour mark-up is written differently in each language, as it stands
};

constexpr CaptchaTexts kTexts[] = {
    {"ru", "Не нажимать!",
     "<color=red>Внимание!</color> Возможно вы используете кликер. Не нажимайте на красный прямоугольник, "
     "иначе получите блокировку."},
    {"en", "Don't click!",
     "<color = red> Warning! </color> You may be using a clicker. Do not click on the red rectangle, "
     "otherwise you will get a lock."},
    {"ua", "Не натискати!",
     "<Color = red> Увага! </ Color> Можливо ви використовуєте клікер. Не натискайте на червоний "
     "прямокутник, інакше отримаєте блокування."},
};

constexpr double kReturnSeconds = 15;
constexpr int32_t kPressesBeforeBlock = 24;
constexpr double kBlockTenths = 36000;  // one hour

}  // namespace

Captcha::Captcha(Platform& platform, const nlohmann::json& /*settings*/) : platform_(platform) {
  BindOperation("OnClick", [this] { OnClick(); });
}

void Captcha::Start() {
  buttonText = Find("buttonText");
  warningText = Find("warningText");
  language = platform_.store.GetString("language");
  if (language != "ru" && language != "ua") language = "en";
  Language();
  CaptchaTime();
}

void Captcha::Language() {
  for (const CaptchaTexts& t : kTexts) {
    if (language != t.language) continue;
    if (buttonText) buttonText->text = t.buttonText;
    if (warningText) warningText->text = t.warningText;
    return;
  }
}

// A player who leaves the button alone goes back to the farm, whose tap count starts again at 0.
void Captcha::CaptchaTime() {
  // A return due in the frame of the 25th press must not override the way to the block screen.
  StartRoutine(kReturnSeconds, [this] {
    if (!blocked_) GetEngine().LoadScene(static_cast<int>(SceneId::MainMenu));
  });
}

void Captcha::OnClick() {
  // The block screen opens after this frame; a fast tapper's further presses in the same frame must
  // not add another hour each.
  if (blocked_) return;
  clicks += 1;
  if (clicks > kPressesBeforeBlock) {
    blocked_ = true;
    // This visit's blockTime starts at 0, so the stored block is one hour whatever was stored before.
    blockTime += kBlockTenths;
    platform_.store.SetFloat("blockTime", static_cast<float>(blockTime));
    GetEngine().LoadScene(static_cast<int>(SceneId::Block));
  }
}

}  // namespace hv
