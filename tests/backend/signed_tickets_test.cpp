// Signed session tickets: a ticket names its player and is refused when forged, altered, signed with
// another key, expired, or dated ahead of the clock.
#include "backend/signed_tickets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "backend/backend_core.h"
#include "backend/memory_storage.h"

namespace hv::backend {
namespace {

const std::string kKey(32, 'k');

TEST(SignedTicketsTest, ReadsBackWhatItIssued) {
  SignedTickets tickets = SignedTickets::Make(kKey).value();
  Result<SessionRecord> read = tickets.Read(tickets.Issue("0A1B2C3D4E5F6071", 1766000000));
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_EQ(read->playerId, "0A1B2C3D4E5F6071");
  EXPECT_EQ(read->createdAt, 1766000000);
}

TEST(SignedTicketsTest, TicketsAreHmacSha256OfTheirDomainAndPayload) {
  // Servers of two builds share a key while one replaces the other: each must take the other's tickets.
  SignedTickets tickets = SignedTickets::Make(kKey).value();
  const std::string known =
      "s1.0A1B2C3D4E5F6071.1766000000.2bbfa731d89e5f7a2df57337a3154369b530418b2d4603815d419584158e73de";
  EXPECT_EQ(tickets.Issue("0A1B2C3D4E5F6071", 1766000000), known);
  EXPECT_TRUE(tickets.Read(known).ok());
  // A key longer than SHA-256's block is hashed first, as HMAC does.
  SignedTickets longKey = SignedTickets::Make(std::string(100, 'k')).value();
  EXPECT_EQ(longKey.Issue("0A1B2C3D4E5F6071", 1766000000),
            "s1.0A1B2C3D4E5F6071.1766000000."
            "ef65d5f3162f351080849efd6ed399368c1ca74a4e96650a1ba674336d0f2d02");
}

TEST(SignedTicketsTest, RefusesShortKeys) {
  EXPECT_EQ(SignedTickets::Make(std::string(31, 'k')).status().code(), StatusCode::kInvalidArgument);
}

TEST(SignedTicketsTest, RefusesEveryAlteration) {
  SignedTickets tickets = SignedTickets::Make(kKey).value();
  SignedTickets otherKey = SignedTickets::Make(std::string(32, 'x')).value();
  const std::string genuine = tickets.Issue("AAAA000011112222", 1766000000);
  const std::string other = tickets.Issue("BBBB000011112222", 1766000000);
  std::string flipped = genuine;
  flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
  std::string laterIssue = genuine;
  laterIssue.replace(genuine.find("1766000000"), 10, "1866000000");
  const std::string signature = genuine.substr(genuine.rfind('.') + 1);

  const struct {
    const char* name;
    std::string ticket;
  } cases[] = {
      {"empty", ""},
      {"random text", "0123456789abcdef0123456789abcdef"},
      {"player changed", flipped},
      {"issue moved later", laterIssue},
      {"another player's signature",
       genuine.substr(0, genuine.rfind('.') + 1) + other.substr(other.rfind('.') + 1)},
      {"signed with another key", otherKey.Issue("AAAA000011112222", 1766000000)},
      {"signature cut short", genuine.substr(0, genuine.size() - 1)},
      {"signature alone", signature},
      {"no signature", genuine.substr(0, genuine.rfind('.'))},
      {"extra text", genuine + "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tickets.Read(c.ticket).status().code(), StatusCode::kUnauthorized) << c.name;
  }
}

// A core signing its tickets, on a clock of the test's own; a session lasts an hour.
struct CoreOnClock {
  BackendOptions Options() {
    BackendOptions options;
    options.nowSeconds = [this] { return now.load(); };
    options.sessionLifetimeSeconds = 3600;
    options.signedTickets = SignedTickets::Make(kKey).value();
    return options;
  }

  std::unique_ptr<Storage> storage = NewMemoryStorage();
  std::atomic<std::int64_t> now{1766000000};
  BackendCore core{*storage, Options()};
};

// Through the core: expiry and tickets from the future are the core's rule for signed tickets too.
TEST(SignedTicketsTest, CoreRefusesExpiredAndFutureTickets) {
  CoreOnClock clocked;
  std::atomic<std::int64_t>& now = clocked.now;
  BackendCore& core = clocked.core;
  Result<LoginResult> login = core.LoginWithCustomId("device", true);
  ASSERT_TRUE(login.ok());
  const std::string ticket = login->sessionTicket;

  now = 1766000000 + 3600;
  EXPECT_TRUE(core.GetPlayerData(ticket).ok()) << "a ticket is good to the end of its lifetime";
  now = 1766000000 + 3601;
  EXPECT_EQ(core.GetPlayerData(ticket).status().code(), StatusCode::kUnauthorized);
  now = 1766000000 - 301;
  EXPECT_EQ(core.GetPlayerData(ticket).status().code(), StatusCode::kUnauthorized)
      << "a ticket dated ahead of the clock";
}

// A connection's memo spares the signature of the ticket it proved, and nothing else: a changed ticket
// is checked in full, and the remembered one still expires.
TEST(SignedTicketsTest, AConnectionsMemoSparesOnlyTheSignatureOfTheSameTicket) {
  CoreOnClock clocked;
  std::atomic<std::int64_t>& now = clocked.now;
  BackendCore& core = clocked.core;
  const std::string genuine = core.LoginWithCustomId("device-a", true).value().sessionTicket;
  const std::string other = core.LoginWithCustomId("device-b", true).value().sessionTicket;
  const std::string playerA = core.SessionPlayer(genuine).value();
  const std::string playerB = core.SessionPlayer(other).value();
  std::string flipped = genuine;
  flipped.back() = flipped.back() == '0' ? '1' : '0';

  const struct {
    const char* name;
    std::string ticket;
    std::string player;  // empty: refused
  } cases[] = {
      {"the same ticket again", genuine, playerA},
      {"its signature changed", flipped, ""},
      {"cut short", genuine.substr(0, genuine.size() - 1), ""},
      {"longer", genuine + "0", ""},
      {"empty", "", ""},
      {"another player's ticket", other, playerB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionMemo memo;
    ASSERT_TRUE(core.SessionOf(genuine, memo).ok());
    Result<CheckedSession> session = core.SessionOf(c.ticket, memo);
    if (c.player.empty()) {
      EXPECT_EQ(session.status().code(), StatusCode::kUnauthorized);
    } else {
      ASSERT_TRUE(session.ok()) << session.status().ToString();
      EXPECT_EQ(session->playerId(), c.player);
    }
    Result<CheckedSession> again = core.SessionOf(genuine, memo);
    ASSERT_TRUE(again.ok()) << "the genuine ticket is proved again";
    EXPECT_EQ(again->playerId(), playerA);
  }

  SessionMemo memo;
  ASSERT_TRUE(core.SessionOf(genuine, memo).ok());
  now = 1766000000 + 3600;
  EXPECT_TRUE(core.SessionOf(genuine, memo).ok()) << "good to the end of its lifetime";
  now = 1766000000 + 3601;
  EXPECT_EQ(core.SessionOf(genuine, memo).status().code(), StatusCode::kUnauthorized)
      << "a remembered ticket expires as any other";
  now = 1766000000;
  ASSERT_TRUE(core.SessionOf(genuine, memo).ok());
  now = 1766000000 - 301;
  EXPECT_EQ(core.SessionOf(genuine, memo).status().code(), StatusCode::kUnauthorized)
      << "and is refused once dated ahead of the clock";
}

}  // namespace
}  // namespace hv::backend
