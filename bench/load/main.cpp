// bench/load: plays many phones against haverloo-server over loopback and reports what it saw.
//
//   load [OPTIONS]                          the game's traffic (see --help)
//   load verify --log FILE --database URL   checks a database against a log of acknowledged saves
//
// Each simulated player keeps one connection open, as a phone does, logs in once, then every --pace
// seconds uploads its record and posts its level; a share of them also read the leaderboard. Latency is
// counted from when a save was due, not when it could be sent, so a server that falls behind shows it.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/sqlite_storage.h"
#include "backend/storage_factory.h"
#include "load/saves.h"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// ---- options ----------------------------------------------------------------------------------------

enum class Mode { kGame, kLogin, kGet, kLeaderboard };

struct Options {
  Mode mode = Mode::kGame;
  std::string host = "127.0.0.1";
  std::vector<int> ports;
  int players = 100;
  int firstPlayer = 0;
  double seconds = 10;  // the measured window
  double warmup = 2;    // after every player is logged in, before the window
  double pace = 1;      // seconds between a player's saves; 0 sends the next as soon as one is answered
  double leaderboardShare = 0.05;
  double levelEvery = 30;  // saves per level-up
  int threads = 4;
  std::string idPrefix = "load";
  std::string path = "/";  // --mode get
  std::string logFile;
  bool login = true;
  bool knownLogins = false;  // --mode login: players logging in again, not new ones
  std::vector<int> serverPids;
  std::vector<int> databasePids;  // the database's main process; its children are counted too
  double connectRate = 4000;      // new connections a second
};

const char kHelp[] = R"(usage: load [OPTIONS]
       load verify --log FILE --database URL
       load sqlite-upserts --file PATH [--players N] [--seconds S] [--batch B]

  --port N             the server's port on --host (repeat for several servers; players take turns)
  --host ADDR          default 127.0.0.1
  --mode M             game (default): log in, then save and post the level every --pace seconds;
                       login: log in as new players, one after another, on every connection,
                       each from an address of its own (with --known: players logging in
                       again, the one player of each connection);
                       get: GET --path on every connection (a reference server);
                       leaderboard: read the top 100 of the board every --pace seconds (0: one
                       after another)
  --players N          simulated players, one connection each (default 100)
  --first-player N     the index of the first player's device id (default 0)
  --id-prefix TEXT     device ids are TEXT-INDEX (default load)
  --seconds S          length of the measured window (default 10)
  --warmup S           play before the window opens (default 2)
  --pace S             seconds between a player's saves (default 1; 0: as fast as answered)
  --leaderboard-share F  the share of players reading the board with every save (default 0.05)
  --level-every N      saves per level-up (default 30)
  --no-login           send the game's requests without logging in (for a reference server)
  --threads N          client threads (default 4)
  --connect-rate N     new connections a second (default 4000)
  --log FILE           append every acknowledged save: PLAYER CUSTOM_ID LEVEL STAMP ACK_MICROSECONDS
  --server-pid PID     count this process's CPU time and memory (repeat for several)
  --database-pid PID   count this process's and its children's CPU time (PostgreSQL's postmaster)

Prints one JSON object: rates, latency percentiles in milliseconds, errors, and the CPU seconds and
resident memory of the processes named.
)";

std::optional<double> ToNumber(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    auto number = [&](double* out, double least) {
      std::optional<std::string> text = value();
      std::optional<double> parsed = text ? ToNumber(*text) : std::nullopt;
      if (!parsed || *parsed < least) {
        *error = arg + " needs a number of at least " + std::to_string(least);
        return false;
      }
      *out = *parsed;
      return true;
    };
    auto whole = [&](int* out, int least) {
      double parsed = 0;
      if (!number(&parsed, least)) return false;
      *out = static_cast<int>(parsed);
      return true;
    };
    auto text = [&](std::string* out) {
      std::optional<std::string> got = value();
      if (!got) *error = arg + " needs a value";
      if (got) *out = *got;
      return got.has_value();
    };
    int pid = 0;
    std::string word;
    bool ok = true;
    if (arg == "--port") {
      int port = 0;
      ok = whole(&port, 1);
      options->ports.push_back(port);
    } else if (arg == "--host") {
      ok = text(&options->host);
    } else if (arg == "--mode") {
      ok = text(&word);
      if (word == "game") {
        options->mode = Mode::kGame;
      } else if (word == "login") {
        options->mode = Mode::kLogin;
      } else if (word == "get") {
        options->mode = Mode::kGet;
      } else if (word == "leaderboard") {
        options->mode = Mode::kLeaderboard;
      } else if (ok) {
        *error = "unknown --mode " + word;
        ok = false;
      }
    } else if (arg == "--players") {
      ok = whole(&options->players, 1);
    } else if (arg == "--first-player") {
      ok = whole(&options->firstPlayer, 0);
    } else if (arg == "--id-prefix") {
      ok = text(&options->idPrefix);
    } else if (arg == "--seconds") {
      ok = number(&options->seconds, 0.1);
    } else if (arg == "--warmup") {
      ok = number(&options->warmup, 0);
    } else if (arg == "--pace") {
      ok = number(&options->pace, 0);
    } else if (arg == "--leaderboard-share") {
      ok = number(&options->leaderboardShare, 0);
    } else if (arg == "--level-every") {
      ok = number(&options->levelEvery, 1);
    } else if (arg == "--no-login") {
      options->login = false;
    } else if (arg == "--known") {
      options->knownLogins = true;
    } else if (arg == "--threads") {
      ok = whole(&options->threads, 1);
    } else if (arg == "--connect-rate") {
      ok = number(&options->connectRate, 1);
    } else if (arg == "--path") {
      ok = text(&options->path);
    } else if (arg == "--log") {
      ok = text(&options->logFile);
    } else if (arg == "--server-pid") {
      ok = whole(&pid, 1);
      options->serverPids.push_back(pid);
    } else if (arg == "--database-pid") {
      ok = whole(&pid, 1);
      options->databasePids.push_back(pid);
    } else {
      *error = "unknown option " + arg;
      ok = false;
    }
    if (!ok) return false;
  }
  if (options->ports.empty()) {
    *error = "--port is required";
    return false;
  }
  return true;
}

// ---- what the processes under test spend ---------------------------------------------------------------

// The fields of a process's /proc/PID/stat after its name, from its state (field 3) on; empty when the
// process is gone. (The name may hold spaces and brackets, hence the last ')'.)
std::vector<std::string> StatFields(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos || close + 2 >= text.size()) return fields;
  std::istringstream words(text.substr(close + 2));
  for (std::string word; words >> word;) fields.push_back(std::move(word));
  return fields;
}

// CPU seconds (user and system, every thread) of one process; 0 when it is gone.
double ProcessCpuSeconds(int pid) {
  std::vector<std::string> fields = StatFields(pid);
  // utime and stime are fields 14 and 15, counted from 3 here.
  if (fields.size() < 13) return 0;
  double ticks = std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int ParentOf(int pid) {
  std::vector<std::string> fields = StatFields(pid);
  return fields.size() < 2 ? 0 : std::atoi(fields[1].c_str());
}

// CPU seconds of `pid` and of its children (a database's connection processes).
double TreeCpuSeconds(int pid) {
  double total = ProcessCpuSeconds(pid);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    int child = std::atoi(name.c_str());
    if (child != pid && ParentOf(child) == pid) total += ProcessCpuSeconds(child);
  }
  return total;
}

// Resident memory of a process in KiB.
long ResidentKib(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Whether a named server process has ended (gone, or a zombie its parent has not reaped yet): the
// players would only reconnect to nothing until the time limits ran out.
bool ServerGone(const Options& options) {
  for (int pid : options.serverPids) {
    std::vector<std::string> fields = StatFields(pid);
    if (fields.empty() || fields[0] == "Z" || fields[0] == "X") return true;
  }
  return false;
}

double Cpu(const Options& options) {
  double total = 0;
  for (int pid : options.serverPids) total += ProcessCpuSeconds(pid);
  return total;
}

double DatabaseCpu(const Options& options) {
  double total = 0;
  for (int pid : options.databasePids) total += TreeCpuSeconds(pid);
  return total;
}

// ---- latency ---------------------------------------------------------------------------------------------

// Microsecond latencies in buckets of about 1.5 % width, from 1 µs to over an hour.
class Histogram {
 public:
  static constexpr int kSub = 64;
  Histogram() : counts_(40 * kSub, 0) {}

  void Add(std::int64_t micros) {
    std::uint64_t v = static_cast<std::uint64_t>(std::max<std::int64_t>(micros, 0));
    int index;
    if (v < kSub) {
      index = static_cast<int>(v);
    } else {
      int high = 63 - __builtin_clzll(v);                  // at least 6
      int sub = static_cast<int>(v >> (high - 6)) - kSub;  // 0..63
      index = (high - 5) * kSub + sub;
    }
    index = std::min(index, static_cast<int>(counts_.size()) - 1);
    ++counts_[static_cast<std::size_t>(index)];
    ++total_;
  }

  void Merge(const Histogram& other) {
    for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    total_ += other.total_;
  }

  std::int64_t count() const { return total_; }

  // The latency below which `share` of the values lie, in milliseconds (the bucket's upper edge).
  double Quantile(double share) const {
    if (total_ == 0) return 0;
    std::int64_t rank = static_cast<std::int64_t>(std::ceil(share * static_cast<double>(total_)));
    std::int64_t seen = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      seen += counts_[i];
      if (seen >= rank) return static_cast<double>(UpperEdge(static_cast<int>(i))) / 1000.0;
    }
    return 0;
  }

 private:
  static std::uint64_t UpperEdge(int index) {
    if (index < kSub) return static_cast<std::uint64_t>(index) + 1;
    int high = index / kSub + 5;
    std::uint64_t sub = static_cast<std::uint64_t>(index % kSub) + kSub + 1;
    return sub << (high - 6);
  }

  std::vector<std::int64_t> counts_;
  std::int64_t total_ = 0;
};

// ---- the shared clock of a run -----------------------------------------------------------------------

struct Run {
  Options options;
  Clock::time_point windowStart;  // set once every player has logged in
  Clock::time_point windowEnd;
  std::atomic<int> ready{0};  // players logged in (or connected, without login)
  std::atomic<bool> windowSet{false};
  std::atomic<bool> stopping{false};

  bool InWindow(Clock::time_point t) const { return windowSet.load() && t >= windowStart && t < windowEnd; }
};

std::int64_t WallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What one client thread saw; merged at the end.
struct Tally {
  Histogram save;
  Histogram statistic;
  Histogram leaderboard;
  Histogram login;
  Histogram other;  // get
  std::int64_t saves = 0;
  std::int64_t requests = 0;
  std::int64_t logins = 0;  // in the window
  std::map<std::string, std::int64_t> errors;

  void Merge(const Tally& t) {
    save.Merge(t.save);
    statistic.Merge(t.statistic);
    leaderboard.Merge(t.leaderboard);
    login.Merge(t.login);
    other.Merge(t.other);
    saves += t.saves;
    requests += t.requests;
    logins += t.logins;
    for (const auto& [kind, n] : t.errors) errors[kind] += n;
  }
};

// The acknowledged saves of one thread, appended to the log in whole lines with one write() each, so
// that lines of several threads never mix.
class AckLog {
 public:
  explicit AckLog(int fd) : fd_(fd) {}
  void Add(const hv::load::Ack& ack) {
    if (fd_ < 0) return;
    buffer_ += hv::load::FormatAck(ack);
    if (buffer_.size() > 60000) Flush();
  }
  void Flush() {
    std::size_t end = buffer_.rfind('\n');
    if (fd_ < 0 || end == std::string::npos) return;
    std::size_t done = 0;
    while (done <= end) {
      ssize_t n = ::write(fd_, buffer_.data() + done, end + 1 - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    buffer_.erase(0, end + 1);
  }

 private:
  int fd_;
  std::string buffer_;
};

struct Worker {
  net::io_context ioc;
  Tally tally;
  AckLog log;
  net::steady_timer flushTimer{ioc};
  explicit Worker(int logFd) : log(logFd) {}

  // The log reaches the file every 50 ms, so a crash test reading it meanwhile sees what was answered.
  void FlushEvery50ms() {
    flushTimer.expires_after(std::chrono::milliseconds(50));
    flushTimer.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      log.Flush();
      FlushEvery50ms();
    });
  }
};

// ---- one simulated player ------------------------------------------------------------------------------

class Player : public std::enable_shared_from_this<Player> {
 public:
  Player(Run& run, Worker& worker, int index, int port)
      : run_(run),
        worker_(worker),
        socket_(worker.ioc),
        timer_(worker.ioc),
        endpoint_(net::ip::make_address(run.options.host), static_cast<unsigned short>(port)),
        random_(static_cast<unsigned>(index) * 2654435761u + 17u),
        index_(index) {
    customId_ = run.options.idPrefix + "-" + std::to_string(index);
    // Each phone has its own address: a load balancer in front of the server would say so.
    forwardedFor_ = "10." + std::to_string((index >> 16) & 255) + "." + std::to_string((index >> 8) & 255) +
                    "." + std::to_string(index & 255);
    level_ = 1 + static_cast<std::int32_t>(index % 50);
  }

  void Start(Clock::duration delay) {
    timer_.expires_after(delay);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->Connect();
    });
  }

  void Stop() {
    boost::system::error_code ignored;
    timer_.cancel();
    if (socket_.is_open()) {
      // No TIME_WAIT left behind: the next run may need these ports.
      socket_.set_option(net::socket_base::linger(true, 0), ignored);
      socket_.close(ignored);
    }
  }

 private:
  enum class Step { kLogin, kSave, kStatistic, kLeaderboard, kGet };

  const Options& options() const { return run_.options; }

  void Connect() {
    if (run_.stopping) return;
    socket_.async_connect(endpoint_, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return self->Fail("connect");
      boost::system::error_code ignored;
      self->socket_.set_option(tcp::no_delay(true), ignored);
      self->Next();
    });
  }

  // What to do next on a live connection.
  void Next() {
    if (run_.stopping) return;
    bool needsTicket = options().login && options().mode != Mode::kGet;
    if (options().mode != Mode::kLogin && needsTicket && ticket_.empty()) return Send(Step::kLogin);
    if (!counted_) {
      counted_ = true;
      run_.ready.fetch_add(1);
    }
    if (options().mode == Mode::kLogin) return Send(Step::kLogin);
    if (options().mode == Mode::kGet && options().pace == 0) return Send(Step::kGet);
    if (options().mode == Mode::kLeaderboard && options().pace == 0) return Send(Step::kLeaderboard);
    if (pending_) return SendPending();
    // The first save comes at a moment of its own within the first pace, so the load is even.
    if (due_ == Clock::time_point()) {
      std::uniform_real_distribution<double> phase(0, std::max(options().pace, 1e-3));
      due_ = Clock::now() +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(phase(random_)));
    }
    timer_.expires_at(due_);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return;
      self->pending_ = true;
      self->SendPending();
    });
  }

  // The round of a due save: the save, the level, and for some the board.
  void SendPending() {
    if (options().mode == Mode::kGet) return Send(Step::kGet);
    if (options().mode == Mode::kLeaderboard) return Send(Step::kLeaderboard);
    Send(Step::kSave);
  }

  void FinishRound() {
    pending_ = false;
    auto pace = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options().pace));
    due_ += pace;
    // A player that fell behind by more than a round skips what it missed, as the game's timer does.
    if (options().pace > 0 && due_ + pace < Clock::now()) due_ = Clock::now();
    if (options().pace == 0) due_ = Clock::now();
    Next();
  }

  void Send(Step step) {
    step_ = step;
    request_.clear();
    std::string body;
    std::string target;
    const char* method = "POST";
    switch (step) {
      case Step::kLogin:
        target = "/v1/login";
        if (options().mode == Mode::kLogin) {
          // Each login is a new phone's first: its own device id and its own address, as a load
          // balancer would name it. One address logging in over and over would only measure the
          // server's login limit per address. With --known, each is a login again of the player the
          // connection's first login made, as a phone logs in on every screen it enters.
          loginId_ = options().knownLogins ? customId_ : customId_ + "-" + std::to_string(loginCount_);
          std::uint32_t phone =
              static_cast<std::uint32_t>(loginCount_++) * 4096u + static_cast<std::uint32_t>(index_);
          forwardedFor_ = "10." + std::to_string((phone >> 16) & 255) + "." +
                          std::to_string((phone >> 8) & 255) + "." + std::to_string(phone & 255);
        } else {
          loginId_ = customId_;
        }
        body = Json{{"custom_id", loginId_}, {"create", true}}.dump();
        break;
      case Step::kSave:
        target = "/v1/player-data";
        stamp_ = std::max(lastStamp_ + 1, WallMicros());
        if (++saves_ % static_cast<std::int64_t>(options().levelEvery) == 0) ++level_;
        record_ = hv::load::MakeRecord(level_, stamp_);
        body = "{\"data\":{\"data\":\"" + record_ + "\"}}";
        break;
      case Step::kStatistic:
        target = "/v1/statistics";
        body = "{\"statistic\":\"" + std::string(hv::load::kStatistic) +
               "\",\"value\":" + std::to_string(level_) + "}";
        break;
      case Step::kLeaderboard:
        method = "GET";
        target = "/v1/leaderboard?statistic=Top%20Farmers&start=0&max=100";
        break;
      case Step::kGet:
        method = "GET";
        target = options().path;
        break;
    }
    request_ += method;
    request_ += ' ';
    request_ += target;
    request_ += " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: ";
    request_ += forwardedFor_;
    request_ += "\r\n";
    if (!ticket_.empty() && step != Step::kLogin) {
      request_ += "Authorization: Bearer ";
      request_ += ticket_;
      request_ += "\r\n";
    } else if (!options().login && step != Step::kLogin && step != Step::kGet) {
      request_ += "Authorization: Bearer none\r\n";
    }
    if (std::strcmp(method, "POST") == 0) {
      request_ += "Content-Type: application/json\r\nContent-Length: ";
      request_ += std::to_string(body.size());
      request_ += "\r\n\r\n";
      request_ += body;
    } else {
      request_ += "\r\n";
    }
    sentAt_ = Clock::now();
    net::async_write(socket_, net::buffer(request_),
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                       if (ec) return self->Fail("write");
                       self->response_.clear();
                       self->headerEnd_ = std::string::npos;
                       self->Read();
                     });
  }

  void Read() {
    std::size_t have = response_.size();
    response_.resize(have + 8192);
    socket_.async_read_some(net::buffer(response_.data() + have, 8192),
                            [self = shared_from_this(), have](boost::system::error_code ec, std::size_t n) {
                              self->response_.resize(have + n);
                              if (ec) return self->Fail(n == 0 && have == 0 ? "closed" : "read");
                              self->OnBytes();
                            });
  }

  static std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }

  void OnBytes() {
    if (headerEnd_ == std::string::npos) {
      std::size_t end = response_.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (response_.size() > 65536) return Fail("header");
        return Read();
      }
      headerEnd_ = end + 4;
      std::string head = Lower(std::string_view(response_).substr(0, end));
      status_ = response_.size() > 12 ? std::atoi(response_.c_str() + 9) : 0;
      std::size_t length = head.find("\r\ncontent-length:");
      contentLength_ =
          length == std::string::npos ? 0 : std::strtoul(head.c_str() + length + 17, nullptr, 10);
      closeAfter_ = head.find("\r\nconnection: close") != std::string::npos;
      if (head.find("\r\ntransfer-encoding:") != std::string::npos) return Fail("chunked");
    }
    if (response_.size() < headerEnd_ + contentLength_) return Read();
    OnResponse();
  }

  void OnResponse() {
    Clock::time_point now = Clock::now();
    Tally& tally = worker_.tally;
    bool counted = run_.InWindow(now);
    if (counted) ++tally.requests;
    std::string_view body = std::string_view(response_).substr(headerEnd_, contentLength_);
    if (status_ != 200) {
      ++tally.errors[std::to_string(status_)];
      if (status_ == 401) ticket_.clear();
      // Refused rounds are not retried: the next one comes at its time.
      if (step_ != Step::kLogin) pending_ = false;
      if (closeAfter_) return Reconnect();
      if (step_ == Step::kLogin) return Retry();
      return FinishRound();
    }
    auto micros = [](Clock::duration d) {
      return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    };
    switch (step_) {
      case Step::kLogin: {
        Json answer = Json::parse(body.begin(), body.end(), nullptr, false);
        if (!answer.is_object() || !answer.contains("ticket") || !answer["ticket"].is_string()) {
          ++tally.errors["login answer"];
          return Retry();
        }
        ticket_ = answer["ticket"].get<std::string>();
        playerId_ = answer.value("player_id", "");
        if (counted) ++tally.logins;
        if (counted || options().mode != Mode::kLogin) tally.login.Add(micros(now - sentAt_));
        break;
      }
      case Step::kSave:
        lastStamp_ = stamp_;
        if (counted) {
          ++tally.saves;
          tally.save.Add(micros(now - due_));
        }
        // Written only now that the server has said the save is committed.
        worker_.log.Add({playerId_.empty() ? "none" : playerId_, customId_, level_, stamp_, WallMicros()});
        break;
      case Step::kStatistic:
        if (counted) tally.statistic.Add(micros(now - sentAt_));
        break;
      case Step::kLeaderboard:
        if (counted) tally.leaderboard.Add(micros(now - sentAt_));
        break;
      case Step::kGet:
        if (counted) tally.other.Add(micros(now - (options().pace == 0 ? sentAt_ : due_)));
        break;
    }
    if (closeAfter_) return Reconnect();
    switch (step_) {
      case Step::kSave:
        return Send(Step::kStatistic);
      case Step::kStatistic: {
        std::uniform_real_distribution<double> share(0, 1);
        if (share(random_) < options().leaderboardShare) return Send(Step::kLeaderboard);
        return FinishRound();
      }
      case Step::kLeaderboard:
        return FinishRound();
      case Step::kGet:
        if (options().pace == 0) return Next();
        return FinishRound();
      case Step::kLogin:
        return Next();
    }
  }

  void Fail(const char* what) {
    if (run_.stopping) return;
    ++worker_.tally.errors[what];
    Reconnect();
  }

  // The server went away or closed the connection: try again shortly, as a phone would.
  void Reconnect() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    Retry();
  }

  void Retry() {
    if (run_.stopping) return;
    std::uniform_int_distribution<int> wait(50, 150);
    timer_.expires_after(std::chrono::milliseconds(wait(random_)));
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (self->socket_.is_open()) return self->Next();
      self->Connect();
    });
  }

  Run& run_;
  Worker& worker_;
  tcp::socket socket_;
  net::steady_timer timer_;
  tcp::endpoint endpoint_;
  std::mt19937 random_;
  int index_;
  std::string customId_;
  std::string loginId_;
  std::string forwardedFor_;
  std::string ticket_;
  std::string playerId_;
  std::int32_t level_ = 1;
  std::int64_t saves_ = 0;
  std::int64_t stamp_ = 0;
  std::int64_t lastStamp_ = 0;
  std::int64_t loginCount_ = 0;
  std::string record_;
  std::string request_;
  std::string response_;
  std::size_t headerEnd_ = std::string::npos;
  std::size_t contentLength_ = 0;
  int status_ = 0;
  bool closeAfter_ = false;
  bool counted_ = false;
  bool pending_ = false;
  Step step_ = Step::kLogin;
  Clock::time_point due_{};
  Clock::time_point sentAt_{};
};

// ---- the run -----------------------------------------------------------------------------------------

Json Percentiles(const Histogram& h) {
  return {
      {"count", h.count()}, {"p50", h.Quantile(0.5)}, {"p99", h.Quantile(0.99)}, {"p999", h.Quantile(0.999)}};
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::atomic<bool> gInterrupted{false};

int Play(const Options& options) {
  RaiseOpenFileLimit();
  int logFd = -1;
  if (!options.logFile.empty()) {
    logFd = ::open(options.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
      std::fprintf(stderr, "load: cannot open %s: %s\n", options.logFile.c_str(), std::strerror(errno));
      return 2;
    }
  }
  Run run;
  run.options = options;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < options.threads; ++i) workers.push_back(std::make_unique<Worker>(logFd));
  std::vector<std::shared_ptr<Player>> players;
  auto spacing = std::chrono::duration<double>(1.0 / options.connectRate);
  for (int i = 0; i < options.players; ++i) {
    Worker& worker = *workers[static_cast<std::size_t>(i % options.threads)];
    int port = options.ports[static_cast<std::size_t>(i) % options.ports.size()];
    auto player = std::make_shared<Player>(run, worker, options.firstPlayer + i, port);
    player->Start(std::chrono::duration_cast<Clock::duration>(spacing * i));
    players.push_back(std::move(player));
  }
  std::vector<std::thread> threads;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  for (auto& worker : workers) {
    guards.push_back(net::make_work_guard(worker->ioc));
    worker->FlushEvery50ms();
    threads.emplace_back([&worker] { worker->ioc.run(); });
  }

  // Every player in (or a time limit for that), then the warm-up, then the window.
  Clock::time_point started = Clock::now();
  auto loginLimit = std::chrono::duration<double>(30 + options.players / 500.0);
  bool serverGone = false;
  while (run.ready.load() < options.players && Clock::now() - started < loginLimit && !gInterrupted &&
         !(serverGone = ServerGone(options))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double loginSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  int loggedIn = run.ready.load();
  auto warmup = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.warmup));
  auto window = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  run.windowStart = Clock::now() + warmup;
  run.windowEnd = run.windowStart + window;
  run.windowSet = true;
  while (!serverGone && Clock::now() < run.windowStart && !gInterrupted)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  double cpu0 = Cpu(options);
  double databaseCpu0 = DatabaseCpu(options);
  long rss = 0;
  while (!serverGone && Clock::now() < run.windowEnd && !gInterrupted) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    serverGone = ServerGone(options);
    // The memory while every connection is open, at its highest.
    for (int pid : options.serverPids) rss = std::max(rss, ResidentKib(pid));
  }
  double cpu1 = Cpu(options);
  double databaseCpu1 = DatabaseCpu(options);
  double seconds =
      std::chrono::duration<double>(std::min(Clock::now(), run.windowEnd) - run.windowStart).count();

  run.stopping = true;
  // Each player is closed on its own thread.
  for (std::size_t i = 0; i < players.size(); ++i) {
    Worker& worker = *workers[i % workers.size()];
    net::post(worker.ioc, [player = players[i]] { player->Stop(); });
  }
  guards.clear();
  for (auto& worker : workers) net::post(worker->ioc, [&worker] { worker->ioc.stop(); });
  for (std::thread& thread : threads) thread.join();
  players.clear();

  Tally all;
  for (auto& worker : workers) {
    worker->log.Flush();
    all.Merge(worker->tally);
  }
  if (logFd >= 0) ::close(logFd);
  if (serverGone) {
    std::fprintf(stderr, "load: the server process ended during the run; no figures\n");
    return 3;
  }

  double serverCpu = cpu1 - cpu0;
  double databaseCpu = databaseCpu1 - databaseCpu0;
  Json report = {
      {"players", options.players},
      {"logged_in", loggedIn},
      {"login_phase_s", loginSeconds},
      {"window_s", seconds},
      {"saves", all.saves},
      {"saves_per_s", all.saves / seconds},
      {"requests", all.requests},
      {"requests_per_s", all.requests / seconds},
      {"logins", all.logins},
      {"logins_per_s", all.logins / seconds},
      {"logins_per_core_s", serverCpu > 0 ? all.logins / serverCpu : 0.0},
      {"server_cpu_s", serverCpu},
      {"database_cpu_s", databaseCpu},
      {"saves_per_core_s", serverCpu > 0 ? all.saves / serverCpu : 0.0},
      {"requests_per_core_s", serverCpu > 0 ? all.requests / serverCpu : 0.0},
      {"server_rss_kib", rss},
      {"latency_ms",
       {{"save", Percentiles(all.save)},
        {"statistic", Percentiles(all.statistic)},
        {"leaderboard", Percentiles(all.leaderboard)},
        {"login", Percentiles(all.login)},
        {"get", Percentiles(all.other)}}},
      {"errors", all.errors},
  };
  std::cout << report.dump() << std::endl;
  return 0;
}

int VerifyCommand(const std::vector<std::string>& args) {
  std::string logFile;
  std::string database;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--log") {
      logFile = args[i + 1];
    } else if (args[i] == "--database") {
      database = args[i + 1];
    } else {
      std::fprintf(stderr, "load verify: unknown option %s\n", args[i].c_str());
      return 2;
    }
  }
  if (logFile.empty() || database.empty() || args.size() % 2 != 0) {
    std::fprintf(stderr, "usage: load verify --log FILE --database URL\n");
    return 2;
  }
  std::ifstream log(logFile);
  if (!log) {
    std::fprintf(stderr, "load verify: cannot read %s\n", logFile.c_str());
    return 2;
  }
  hv::Result<std::unique_ptr<hv::backend::Storage>> storage = hv::backend::OpenStorage(database);
  if (!storage.ok()) {
    std::fprintf(stderr, "load verify: %s\n", storage.status().ToString().c_str());
    return 2;
  }
  hv::Result<hv::load::VerifyReport> report = hv::load::Verify(log, **storage, std::cerr);
  if (!report.ok()) {
    std::fprintf(stderr, "load verify: %s\n", report.status().ToString().c_str());
    return 2;
  }
  std::cout << Json{{"acknowledged", report->acks},
                    {"players", report->players},
                    {"lost", report->lost},
                    {"damaged", report->damaged},
                    {"bad_history", report->badHistory},
                    {"bad_board", report->badBoard},
                    {"unreadable", report->unreadable},
                    {"ok", report->ok()}}
                   .dump()
            << std::endl;
  return report->ok() ? 0 : 1;
}

// The storage's own limit for the rows a save writes: the record (with the one it replaces kept as
// history, the oldest beyond ten dropped) and the level, written straight into the server's schema with
// the server's settings (WAL, a sync per commit), `batch` saves a commit as the server's writer groups
// them.
int SqliteUpserts(const std::vector<std::string>& args) {
  std::string path;
  double players = 1000;
  double seconds = 5;
  double batch = 64;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    std::optional<double> number = ToNumber(args[i + 1]);
    if (args[i] == "--file") {
      path = args[i + 1];
    } else if (args[i] == "--players" && number && *number >= 1) {
      players = *number;
    } else if (args[i] == "--seconds" && number && *number > 0) {
      seconds = *number;
    } else if (args[i] == "--batch" && number && *number >= 1) {
      batch = *number;
    } else {
      std::fprintf(stderr,
                   "usage: load sqlite-upserts --file PATH [--players N] [--seconds S] [--batch B]\n");
      return 2;
    }
  }
  if (path.empty()) return SqliteUpserts({});
  {
    hv::backend::SqliteOptions settings;
    settings.server = true;
    hv::Result<std::unique_ptr<hv::backend::Storage>> made = hv::backend::OpenSqliteStorage(path, settings);
    if (!made.ok()) {
      std::fprintf(stderr, "load: %s\n", made.status().ToString().c_str());
      return 2;
    }
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 2;
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON", nullptr,
               nullptr, nullptr);
  // A statement that does not prepare (the schema moved on) must stop the run: stepping a null statement
  // fails quietly and would time a loop that writes less than a save does.
  std::vector<sqlite3_stmt*> prepared;
  auto prepare = [db, &prepared](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "load: %s: %s\n", sqlite3_errmsg(db), sql);
      std::exit(2);
    }
    prepared.push_back(stmt);
    return stmt;
  };
  sqlite3_stmt* begin = prepare("BEGIN IMMEDIATE");
  sqlite3_stmt* commit = prepare("COMMIT");
  sqlite3_stmt* account = prepare(
      "INSERT INTO accounts(player_id, id_hash, created_at) VALUES(?1, ?1, 0) ON CONFLICT DO NOTHING");
  // A player's record and its earlier versions are rows of one table, one slot each: a save writes a
  // slot of its own until the ten earlier versions are kept, then over the oldest, in place. The loop
  // knows each player's slots, as the server's writer does.
  sqlite3_stmt* added = prepare(
      "INSERT INTO player_data(player_id, key, slot, seq, value, changed_at) VALUES(?1, 'data', ?2, ?3, ?4, "
      "?5)");
  sqlite3_stmt* replaced = prepare(
      "UPDATE player_data SET seq = ?3, value = ?4, changed_at = ?5 WHERE player_id = ?1 AND key = 'data' "
      "AND slot = ?2");
  sqlite3_stmt* level = prepare(
      "INSERT INTO statistics(name, player_id, value, reached_seq) VALUES('Top Farmers', ?1, ?2, ?3) "
      "ON CONFLICT(name, player_id) DO UPDATE SET value = excluded.value, reached_seq = "
      "excluded.reached_seq");
  bool failed = false;
  auto step = [&failed](sqlite3_stmt* stmt) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    failed = failed || rc != SQLITE_DONE;
    sqlite3_reset(stmt);
  };
  const int count = static_cast<int>(players);
  std::vector<std::string> ids;
  step(begin);
  for (int i = 0; i < count; ++i) {
    ids.push_back("U" + std::to_string(i));
    sqlite3_bind_text(account, 1, ids.back().c_str(), -1, SQLITE_STATIC);
    step(account);
  }
  step(commit);
  std::int64_t saves = 0;
  Clock::time_point start = Clock::now();
  auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < until && !failed) {
    step(begin);
    for (int k = 0; k < static_cast<int>(batch); ++k, ++saves) {
      const std::string& id = ids[static_cast<std::size_t>(saves % count)];
      const std::int64_t seq = saves / count + 1;
      std::string text = hv::load::MakeRecord(static_cast<std::int32_t>(seq), saves + 1);
      sqlite3_stmt* record = seq <= hv::load::kHistoryDepth + 1 ? added : replaced;
      sqlite3_bind_text(record, 1, id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(record, 2, (seq - 1) % (hv::load::kHistoryDepth + 1));
      sqlite3_bind_int64(record, 3, seq);
      sqlite3_bind_text(record, 4, text.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(record, 5, static_cast<std::int64_t>(std::time(nullptr)));
      step(record);
      sqlite3_bind_text(level, 1, id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(level, 2, seq);
      sqlite3_bind_int64(level, 3, saves);
      step(level);
    }
    step(commit);
  }
  if (failed) {
    std::fprintf(stderr, "load: a write of the loop failed: %s\n", sqlite3_errmsg(db));
    return 2;
  }
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  for (sqlite3_stmt* stmt : prepared) sqlite3_finalize(stmt);
  sqlite3_close(db);
  std::cout
      << Json{{"saves", saves}, {"seconds", took}, {"saves_per_s", static_cast<double>(saves) / took}}.dump()
      << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "verify") return VerifyCommand({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "sqlite-upserts") return SqliteUpserts({args.begin() + 1, args.end()});
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  Options options;
  std::string error;
  if (!ParseOptions(args, &options, &error)) {
    std::fprintf(stderr, "load: %s (see --help)\n", error.c_str());
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // An interrupted run still reports and flushes its log of acknowledged saves.
  std::signal(SIGINT, [](int) { gInterrupted = true; });
  std::signal(SIGTERM, [](int) { gInterrupted = true; });
  return Play(options);
}
