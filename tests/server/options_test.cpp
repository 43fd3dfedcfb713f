// The server's settings: options over environment variables over defaults, and refusals that name the
// option.
#include "server/options.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <map>

namespace hv::server {
namespace {

// Checks how arguments and environment variables become a ServerConfig, how thread counts are
// derived from it and from the cores, and what the help text lists. Parse hands ParseServerOptions
// a lookup into a map instead of the process environment, so variables set on the machine running
// the tests cannot change a result. The lookup answers null for a variable that is not set, which
// is how an unset one differs from an empty one. The pointers it gives otherwise belong to the map
// and hold only while that lives, which is until the call to Parse is over.
Result<ServerConfig> Parse(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}) {
  return ParseServerOptions(args, [&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(ServerOptionsTest, DefaultsServeLoopbackOnSqlite) {
  Result<ServerConfig> config = Parse({});
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->host, "127.0.0.1");
  EXPECT_EQ(config->port, 8080);
  EXPECT_EQ(config->database, "sqlite:haverloo-server.sqlite3");
  EXPECT_EQ(config->rate, 20);
  EXPECT_EQ(config->burst, 40);
  EXPECT_EQ(config->webDir, "");
  EXPECT_EQ(config->maxConnectionsPerAddress, 256);
  EXPECT_EQ(config->refusalRate, 10);
  EXPECT_EQ(config->refusalBurst, 100);
  EXPECT_EQ(config->requestTimeout, 10);
  EXPECT_EQ(config->idleTimeout, 75);
  EXPECT_TRUE(config->command.empty());
}

TEST(ServerOptionsTest, OptionsWinOverTheEnvironment) {
  // Mixes both spellings, "--name value" and "--name=value", and sets some values in both places
  // and some only in the environment, so each source is seen to win and to fill in.
  Result<ServerConfig> config = Parse(
      {"--listen", "[::1]:0", "--rate=5", "--trusted-proxies", "10.0.0.1,10.0.0.2", "--web", "dist",
       "--max-connections-per-address", "0", "--request-timeout=3", "--refusal-rate", "2.5", "title", "get"},
      {{"HAVERLOO_LISTEN", "0.0.0.0:9000"},
       {"HAVERLOO_WEB", "other"},
       {"HAVERLOO_DATABASE", "postgresql://db/haverloo"},
       {"HAVERLOO_RATE", "7"},
       {"HAVERLOO_BURST", "9"},
       {"HAVERLOO_THREADS", "3"},
       {"HAVERLOO_MAX_CONNECTIONS_PER_ADDRESS", "9"},
       {"HAVERLOO_IDLE_TIMEOUT", "20"}});
  ASSERT_TRUE(config.ok()) << config.status().ToString();
  // The brackets only keep the address's colons apart from the port's and are not part of the
  // host.
  EXPECT_EQ(config->host, "::1");
  EXPECT_EQ(config->port, 0);
  EXPECT_EQ(config->database, "postgresql://db/haverloo");
  EXPECT_EQ(config->rate, 5);
  EXPECT_EQ(config->burst, 9);
  EXPECT_EQ(config->threads, 3);
  EXPECT_EQ(config->trustedProxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(config->webDir, "dist");
  // Zero is a value like others here: it wins over the 9 in the environment rather than passing
  // for "not given".
  EXPECT_EQ(config->maxConnectionsPerAddress, 0);
  EXPECT_EQ(config->requestTimeout, 3);
  EXPECT_EQ(config->refusalRate, 2.5);
  EXPECT_EQ(config->idleTimeout, 20);
  // The words left after the options become the command, in their order.
  EXPECT_EQ(config->command, (std::vector<std::string>{"title", "get"}));
}

TEST(ServerOptionsTest, RefusesBadValuesNamingTheOption) {
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // Text the message must contain: the option as typed, or the variable's name when the bad
    // value came from the environment, so the operator knows which of the two to correct.
    const char* named;
  } cases[] = {
      {{"--listen", "8080"}, {}, "--listen"},
      {{"--listen", "127.0.0.1:65536"}, {}, "--listen"},
      {{"--database", "mysql://db"}, {}, "--database"},
      {{"--database", "sqlite:"}, {}, "--database"},
      {{"--threads", "0"}, {}, "--threads"},
      {{"--rate", "-1"}, {}, "--rate"},
      {{"--burst", "many"}, {}, "--burst"},
      {{"--tls-cert"}, {}, "--tls-cert"},
      {{"--web", ""}, {}, "--web"},
      {{"--max-connections-per-address", "-1"}, {}, "--max-connections-per-address"},
      {{"--request-timeout", "0"}, {}, "--request-timeout"},
      {{"--refusal-burst", "0"}, {}, "--refusal-burst"},
      {{"--idle-timeout", "1.5"}, {}, "--idle-timeout"},
      {{"--colour", "pink"}, {}, "--colour"},
      {{}, {{"HAVERLOO_THREADS", "lots"}}, "HAVERLOO_THREADS"},
  };
  for (const auto& c : cases) {
    Result<ServerConfig> config = Parse(c.args, c.env);
    // Ends the test at the first value wrongly accepted, since the checks below need an error
    // status to read.
    ASSERT_FALSE(config.ok()) << c.named;
    EXPECT_EQ(config.status().code(), StatusCode::kInvalidArgument) << c.named;
    EXPECT_NE(config.status().message().find(c.named), std::string::npos) << config.status().message();
  }
}

TEST(ServerOptionsTest, ThreadsFollowTheCoresTheProcessIsGiven) {
  // Kept for the whole test, as it is both the expected count and the mask to put back.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(CoresGiven(), CPU_COUNT(&all));
  // Narrowed to one core, as taskset or a container's cpuset would, whatever the machine has.
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first core already allowed instead of core 0, which a container may not have been
  // given; asking for a core outside its set would fail.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // Held in a variable so that the full mask is back before the result is judged. Otherwise the
  // tests that run after this one on the same thread would stay on a single core.
  int narrowed = CoresGiven();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(narrowed, 1);

  // Thread counts left at their defaults are worked out from the cores. The io values expected
  // below fit a quarter of the cores rounded down, but at least 2 and never more than the cores:
  // 64 gives 16, 15 gives 3, 6 gives 1 raised to 2, and a single core keeps 1.
  ServerConfig config;
  EXPECT_EQ(ThreadsFor(config, 1).io, 1);
  EXPECT_EQ(ThreadsFor(config, 1).storage, 4);
  EXPECT_EQ(ThreadsFor(config, 3).io, 2);
  EXPECT_EQ(ThreadsFor(config, 6).io, 2);
  EXPECT_EQ(ThreadsFor(config, 6).storage, 12);
  EXPECT_EQ(ThreadsFor(config, 15).io, 3);
  EXPECT_EQ(ThreadsFor(config, 64).io, 16);
  config.threads = 3;
  config.storageThreads = 5;
  EXPECT_EQ(ThreadsFor(config, 6).io, 3) << "what the operator asks for wins";
  EXPECT_EQ(ThreadsFor(config, 6).storage, 5);
}

TEST(ServerOptionsTest, HelpListsEveryOptionWithItsVariable) {
  // Looks for plain pieces of text, so the help's layout and wording may change freely. An option
  // added to the server is checked here only once its name joins the list.
  std::string help = ServerHelp();
  for (const char* text : {"--listen", "HAVERLOO_LISTEN", "--database", "HAVERLOO_DATABASE", "--threads",
                           "--tls-cert", "--tls-key", "--rate", "--burst", "--session-key-file", "--web",
                           "HAVERLOO_WEB", "--max-connections-per-address", "--request-timeout",
                           "--idle-timeout", "--refusal-rate", "--refusal-burst", "title set KEY VALUE"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace hv::server
