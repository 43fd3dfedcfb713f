#pragma once
// The premium shop (screen 5): golden piglets buy 30 days of premium or are exchanged for pig coins at
// sqrt(level) x 93774 apiece. While it is open the farm keeps earning, premium time runs out and the
// cloud record is saved every 2 s. Other screens can ask it through "isOffer" to open on its exchange.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/component.h"
#include "engine/game_object.h"
#include "platform/platform.h"

namespace hv {

class Donate : public engine::Component {
 public:
  static constexpr float kPremiumPrice = 600;
  static constexpr float kPremiumTenths = 25920000;  // 30 days
  static constexpr double kRatePerPiglet = 93774;

  Donate(Platform& platform, const nlohmann::json& settings);

  // Reads the store, starts the timing routines, sets the texts, then honours "isOffer".
  void Start() override;
  // Corrects the amount field, stores "LastSession", shows both balances and stores the shop's fields.
  void Update() override;

  // Operations bound to the screen's buttons.
  void PremiumBg();
  void ExitPremiumBg();
  void PremiumByPigs();   // nothing unless 600 golden piglets are held
  void TradeOfferBg();    // opens the exchange proposing the whole balance
  void MoneyPigsOffer();  // opens the number pad on the amount field
  void TradeOffer();      // exchanges the amount taken from the field
  void ExitTradeOffer();
  void VideoReward();  // shows the ad error; nothing is played or paid
  void ExitAdErrorBg();
  void EducationEvent();  // closes the hint for good
  void ToMenu();

  // Pig coins one golden piglet buys at this level.
  double Rate() const;

  // Fields, named as the saved keys they mirror.
  int32_t premium = 0;
  int32_t lvl = 0;
  int32_t educationStageDonate = 0;
  float moneyPigs = 0;
  float moneyTime = 0;
  float premiumTime = 0;
  float moneyPigsOffer = 0;  // golden piglets the field last asked to exchange
  double pigs = 0;
  double maxProfit = 0;
  double basicMoney = 0;
  std::string language;
  std::string isOffer;

 private:
  void IdleFarm();
  void OfflineTime();
  void Language();
  void PremiumStatus();
  void StartPremiumTime();
  void CheckWinter();
  void AdError();
  void CorrectOfferField();
  void SaveData();

  Platform& platform_;
  bool premiumTimeRuns_ = false;  // one countdown per screen, however many purchases

  engine::GameObject* pigsText = nullptr;
  engine::GameObject* moneyPigsText = nullptr;
  engine::GameObject* premumText1 = nullptr;
  engine::GameObject* premiumText2 = nullptr;
  engine::GameObject* specialText = nullptr;
  engine::GameObject* premiumBuyText = nullptr;
  engine::GameObject* tradeOfferText = nullptr;
  engine::GameObject* pigsOfferText = nullptr;
  engine::GameObject* adErrorText = nullptr;
  engine::GameObject* tradeOfferButtonText = nullptr;
  engine::GameObject* educationText = nullptr;
  engine::GameObject* educationBg = nullptr;
  engine::GameObject* premiumBg = nullptr;
  engine::GameObject* tradeOfferBg = nullptr;
  engine::GameObject* AdErrorBg = nullptr;
  engine::GameObject* moneyPigsOfferField = nullptr;
  engine::GameObject* _snow = nullptr;
};

}  // namespace hv
