#pragma once
// The window's own words for a player whose tap did nothing visible: why the premium shop refused an
// exchange. The game's rule stays the game's (it exchanges nothing it cannot read or that exceeds
// the balance); these texts only say which of the two it was, in the game's language.
#include <string>
#include <string_view>

namespace hv::app {

// Why an exchange of `amountText` golden piglets from a balance of `balance` did not go through:
// the amount does not read as a number (digits with at most one decimal separator, '.' or ',' or
// `decimalSeparator`), it is beyond the balance, or neither (a general word); "" for an amount of 0,
// which asks for nothing. `language` is "ru", "en" or "ua"; any other gives English.
std::string ExchangeRefusal(std::string_view amountText, double balance, std::string_view decimalSeparator,
                            std::string_view language);

}  // namespace hv::app
