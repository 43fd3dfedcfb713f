/*
 * Turns environment variables and command-line words into a ServerConfig, driven by one table that
 * also produces the help text. Each table row names a setter that checks the text and writes its
 * field only once the text is accepted; the parser puts the option's or variable's name in front
 * of a setter's error. The environment is applied first and the arguments over it, so a later
 * value replaces an earlier one. Thread counts left at 0 are settled afterwards by ThreadsFor,
 * from the cores given.
 */
#include "server/options.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <thread>

#include "server/admin.h"

namespace hv::server {
namespace {

Status Bad(std::string_view option, std::string_view what) {
  return Status::InvalidArgument(std::string(option) + ": " + std::string(what));
}

// Accepts the text only when the number uses up all of it: "80x", " 80" and "+80" fail, as does a
// value too large for a long, which from_chars reports as an error. Both bounds are allowed
// values.
Result<long> Whole(std::string_view text, long low, long high) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return Status::InvalidArgument("expected a whole number from " + std::to_string(low) + " to " +
                                   std::to_string(high));
  }
  return value;
}

// from_chars also reads "inf" and "nan", which the finite check turns away. A form such as "1e3"
// is accepted as 1000, whatever the locale.
Result<double> Positive(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value <= 0) {
    return Status::InvalidArgument("expected a number above 0");
  }
  return value;
}

Status SetListen(ServerConfig& config, std::string_view text) {
  // The last colon divides host and port, because an IPv6 address has colons of its own:
  // "[::1]:8080" splits into "[::1]" and "8080".
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return Status::InvalidArgument("expected HOST:PORT");
  std::string_view host = text.substr(0, colon);
  if (host.front() == '[') {
    // The size check refuses "[]". The brackets belong to the notation only, so "[::1]" is stored
    // as "::1".
    if (host.back() != ']' || host.size() < 3) return Status::InvalidArgument("expected [ADDRESS]:PORT");
    host = host.substr(1, host.size() - 2);
  }
  Result<long> port = Whole(text.substr(colon + 1), 0, 65535);
  if (!port.ok()) return port.status();
  config.host = std::string(host);
  // The cast loses nothing, as Whole has limited the port to 65535.
  config.port = static_cast<std::uint16_t>(*port);
  return Status::Ok();
}

Status SetDatabase(ServerConfig& config, std::string_view text) {
  // Only the scheme is checked here; whether the database can be opened shows later, when the
  // storage is opened.
  if (text.rfind("sqlite:", 0) != 0 && text.rfind("postgresql://", 0) != 0 &&
      text.rfind("postgres://", 0) != 0) {
    return Status::InvalidArgument("expected sqlite:PATH or postgresql://...");
  }
  if (text == "sqlite:") return Status::InvalidArgument("sqlite: needs a file path");
  config.database = std::string(text);
  return Status::Ok();
}

// The least value is 1 because a 0 in the config means "not set" to ThreadsFor, so a count of 0
// cannot be asked for.
Status SetCount(int& field, std::string_view text) {
  Result<long> value = Whole(text, 1, 1024);
  if (!value.ok()) return value.status();
  field = static_cast<int>(*value);
  return Status::Ok();
}

Status SetWhole(int& field, std::string_view text, long low, long high) {
  Result<long> value = Whole(text, low, high);
  if (!value.ok()) return value.status();
  field = static_cast<int>(*value);
  return Status::Ok();
}

Status SetPositive(double& field, std::string_view text) {
  Result<double> value = Positive(text);
  if (!value.ok()) return value.status();
  field = *value;
  return Status::Ok();
}

Status SetFile(std::string& field, std::string_view text) {
  if (text.empty()) return Status::InvalidArgument("expected a file path");
  field = std::string(text);
  return Status::Ok();
}

// Replaces the list instead of adding to it, so a list given as an option drops the one from the
// environment. Empty items are skipped ("a,,b," gives a and b), spaces are kept as part of an
// item, and an empty text leaves an empty list.
Status SetList(std::vector<std::string>& field, std::string_view text) {
  field.clear();
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (!item.empty()) field.emplace_back(item);
  }
  return Status::Ok();
}

// `value` is the placeholder shown in the help and in the "needs ..." error. `apply` is a plain
// function pointer, so a lambda in the table cannot capture anything.
struct Option {
  const char* flag;
  const char* env;
  const char* value;
  const char* help;
  Status (*apply)(ServerConfig&, std::string_view);
};

// The order here is the order of the help text and of reading the environment. Every flag must
// begin with "--", since the parser takes a word without it for the start of a command.
const Option kOptions[] = {
    {"--listen", "HAVERLOO_LISTEN", "HOST:PORT",
     "address to serve (default 127.0.0.1:8080; port 0 picks a free one; 0.0.0.0:8080 serves every network)",
     SetListen},
    {"--database", "HAVERLOO_DATABASE", "URL",
     "sqlite:PATH or postgresql://USER@HOST:PORT/NAME (default sqlite:haverloo-server.sqlite3)", SetDatabase},
    {"--threads", "HAVERLOO_THREADS", "N",
     "I/O threads (default: a quarter of the cores the process may run on, at least 2)",
     [](ServerConfig& c, std::string_view v) { return SetCount(c.threads, v); }},
    {"--storage-threads", "HAVERLOO_STORAGE_THREADS", "N",
     "threads that wait for the database (default: twice the cores the process may run on, at least 4)",
     [](ServerConfig& c, std::string_view v) { return SetCount(c.storageThreads, v); }},
    {"--tls-cert", "HAVERLOO_TLS_CERT", "FILE",
     "PEM certificate chain; with --tls-key the server speaks HTTPS",
     [](ServerConfig& c, std::string_view v) { return SetFile(c.tlsCertFile, v); }},
    {"--tls-key", "HAVERLOO_TLS_KEY", "FILE", "PEM private key of the certificate",
     [](ServerConfig& c, std::string_view v) { return SetFile(c.tlsKeyFile, v); }},
    {"--rate", "HAVERLOO_RATE", "R",
     "requests a second per account, and logins per client address (default 20)",
     [](ServerConfig& c, std::string_view v) { return SetPositive(c.rate, v); }},
    {"--burst", "HAVERLOO_BURST", "B", "requests allowed at once above the rate (default 40)",
     [](ServerConfig& c, std::string_view v) { return SetPositive(c.burst, v); }},
    {"--session-key-file", "HAVERLOO_SESSION_KEY_FILE", "FILE",
     "key that signs session tickets, shared by every server of the title; made (mode 0600) when absent "
     "(default haverloo-server.key)",
     [](ServerConfig& c, std::string_view v) { return SetFile(c.sessionKeyFile, v); }},
    {"--trusted-proxies", "HAVERLOO_TRUSTED_PROXIES", "ADDR,...",
     "load balancers whose X-Forwarded-For names the client (default none)",
     [](ServerConfig& c, std::string_view v) { return SetList(c.trustedProxies, v); }},
    {"--max-connections-per-address", "HAVERLOO_MAX_CONNECTIONS_PER_ADDRESS", "N",
     "open connections one client address may hold; more are answered 429 and closed; trusted proxies "
     "have no cap (default 256; 0: no cap)",
     [](ServerConfig& c, std::string_view v) { return SetWhole(c.maxConnectionsPerAddress, v, 0, 1000000); }},
    {"--refusal-rate", "HAVERLOO_REFUSAL_RATE", "R",
     "refused requests (4xx answers) a second per client address, after a burst; beyond, its connections "
     "are closed and new ones answered 429 until it is back within (default 10)",
     [](ServerConfig& c, std::string_view v) { return SetPositive(c.refusalRate, v); }},
    {"--refusal-burst", "HAVERLOO_REFUSAL_BURST", "B",
     "refused requests per address allowed at once (default 100)",
     [](ServerConfig& c, std::string_view v) { return SetPositive(c.refusalBurst, v); }},
    {"--request-timeout", "HAVERLOO_REQUEST_TIMEOUT", "S",
     "seconds a request may take to arrive from its first byte; a slower one is cut off (default 10)",
     [](ServerConfig& c, std::string_view v) { return SetWhole(c.requestTimeout, v, 1, 3600); }},
    {"--idle-timeout", "HAVERLOO_IDLE_TIMEOUT", "S",
     "seconds an open connection may wait for its next request (default 75)",
     [](ServerConfig& c, std::string_view v) { return SetWhole(c.idleTimeout, v, 1, 86400); }},
    {"--web", "HAVERLOO_WEB", "DIR", "serve the web build in DIR (tools/web/build.sh) at / beside the API",
     [](ServerConfig& c, std::string_view v) { return SetFile(c.webDir, v); }},
};

}  // namespace

Result<ServerConfig> ParseServerOptions(const std::vector<std::string>& args,
                                        const std::function<const char*(const char*)>& getEnv) {
  ServerConfig config;
  // A variable that is set but empty is still applied: it is an error for a file path and clears
  // the proxy list. A malformed variable ends the parse here, even when an option would have
  // replaced it or --help was given.
  for (const Option& option : kOptions) {
    const char* value = getEnv ? getEnv(option.env) : nullptr;
    if (value == nullptr) continue;
    if (Status s = option.apply(config, value); !s.ok()) return Bad(option.env, s.message());
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Parsing goes on after --help, so a bad option behind it is still reported as an error.
    if (arg == "--help" || arg == "-h") {
      config.help = true;
      continue;
    }
    // The first word without "--" starts the command, and everything from there on belongs to it,
    // words with "--" included. Options for the server must therefore come before the command.
    if (arg.rfind("--", 0) != 0) {
      config.command.assign(args.begin() + static_cast<long>(i), args.end());
      break;
    }
    std::string_view value;
    bool inlineValue = false;
    // Splits at the first '=' only, so a value may contain more of them, as a database URL with
    // parameters does. The value is cut out before `arg` is shortened to the flag, because both
    // are views of the same word.
    if (std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    const Option* found = nullptr;
    for (const Option& option : kOptions) {
      if (arg == option.flag) found = &option;
    }
    if (found == nullptr)
      return Status::InvalidArgument("unknown option " + std::string(arg) + " (see --help)");
    if (!inlineValue) {
      // The next word is taken as the value whatever it looks like, even one starting with "--";
      // only the end of the arguments counts as a missing value.
      if (i + 1 >= args.size()) return Bad(arg, std::string("needs ") + found->value);
      value = args[++i];
    }
    if (Status s = found->apply(config, value); !s.ok()) return Bad(arg, s.message());
  }
  return config;
}

int CoresGiven() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's CPU mask is larger than cpu_set_t. The fallback may answer 0
  // for "unknown", which the max raises to 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

ThreadCounts ThreadsFor(const ServerConfig& config, int coresGiven) {
  int cores = std::max(1, coresGiven);
  ThreadCounts counts;
  // With nothing configured, 1 core gives 1 I/O thread, 4 cores give 2 and 16 give 4; storage gets
  // 4, 8 and 32. A configured count is used as it is, even above the number of cores.
  counts.io = config.threads > 0 ? config.threads : std::min(cores, std::max(2, cores / 4));
  counts.storage = config.storageThreads > 0 ? config.storageThreads : std::max(4, 2 * cores);
  return counts;
}

std::string ServerHelp() {
  std::string text =
      "usage: haverloo-server [OPTIONS]              serve the game backend over HTTP\n"
      "       haverloo-server [OPTIONS] COMMAND ...  an operator's command on the database\n\n"
      "Each option may also be given by its environment variable; the option wins.\n\n"
      "options:\n";
  // Built from the parser's own table, so a new row there appears in the help without a change
  // here.
  for (const Option& option : kOptions) {
    text += "  " + std::string(option.flag) + " " + option.value + "  [" + option.env + "]\n      " +
            option.help + "\n";
  }
  text += "  --help\n      this text\n\ncommands (on the database of --database, no server needed):\n";
  return text + AdminHelp();
}

}  // namespace hv::server
