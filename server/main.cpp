// haverloo-server: the game backend as a network service, and the operators' commands on its database.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "backend/backend_core.h"
#include "backend/storage_factory.h"
#include "server/admin.h"
#include "server/api.h"
#include "server/http_server.h"
#include "server/log.h"
#include "server/metrics.h"
#include "server/options.h"
#include "server/session_key.h"
#include "server/timed_storage.h"
#include "server/web_files.h"

namespace {

using hv::Result;
using hv::Status;
namespace server = hv::server;

// Every open connection holds a file descriptor: take all the process may have.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// SIGINT and SIGTERM held back from the calling thread (`block`) or let through to it again. A thread
// starts with the mask of the thread that made it.
void HoldStopSignals(bool block) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &stops, nullptr);
}

int Fail(const Status& status) {
  server::LogLine("error: " + status.ToString());
  return 1;
}

int Serve(const server::ServerConfig& config, hv::backend::Storage& database) {
  Result<std::string> key = server::LoadOrCreateSessionKey(config.sessionKeyFile);
  if (!key.ok()) return Fail(key.status());
  Result<hv::backend::SignedTickets> tickets = hv::backend::SignedTickets::Make(std::move(key).value());
  if (!tickets.ok()) return Fail(tickets.status());

  server::Metrics metrics;
  server::TimedStorage storage(database, metrics);
  hv::backend::BackendOptions backendOptions;
  backendOptions.signedTickets = std::move(tickets).value();
  // Board answers may be this old for changes made through another server (docs/api.md).
  backendOptions.boardMaxAge = std::chrono::seconds(1);
  hv::backend::BackendCore core(storage, std::move(backendOptions));
  server::Api api(core, storage, metrics, {config.rate, config.burst, {}});
  std::unique_ptr<server::WebFiles> web;
  if (!config.webDir.empty()) {
    Result<std::unique_ptr<server::WebFiles>> loaded = server::WebFiles::Load(config.webDir);
    if (!loaded.ok()) return Fail(loaded.status());
    web = std::move(loaded).value();
    api.SetFallback(
        [files = web.get()](const server::HttpRequest& request) { return files->Serve(request); });
  }

  server::ThreadCounts threads = server::ThreadsFor(config, server::CoresGiven());
  server::HttpServerOptions httpOptions;
  httpOptions.host = config.host;
  httpOptions.port = config.port;
  httpOptions.ioThreads = threads.io;
  httpOptions.storageThreads = threads.storage;
  httpOptions.tlsCertFile = config.tlsCertFile;
  httpOptions.tlsKeyFile = config.tlsKeyFile;
  httpOptions.trustedProxies = config.trustedProxies;
  httpOptions.idleTimeout = std::chrono::seconds(config.idleTimeout);
  httpOptions.connectionLimits.maxPerAddress = config.maxConnectionsPerAddress;
  httpOptions.connectionLimits.refusalRate = config.refusalRate;
  httpOptions.connectionLimits.refusalBurst = config.refusalBurst;
  httpOptions.connectionLimits.requestTimeout = std::chrono::seconds(config.requestTimeout);
  Result<std::unique_ptr<server::HttpServer>> http = server::HttpServer::Listen(
      httpOptions, [&api](const server::HttpRequest& request) { return api.Handle(request); }, metrics,
      [&api](const server::HttpRequest& request, server::Api::Reply& reply) {
        return api.HandleWithoutWaiting(request, reply);
      });
  if (!http.ok()) return Fail(http.status());

  std::printf("listening on %s\n", (*http)->Url().c_str());
  std::fflush(stdout);
  (*http)->Run(/*stopOnSignals=*/true);
  // The stop is under way, and the server's own handling of the signals ends with it: a signal repeated
  // from here on (while the database writes out what it holds) is held back, not let end the process.
  // The only threads left are the database's, which hold them back already (see main).
  HoldStopSignals(true);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Result<server::ServerConfig> config =
      server::ParseServerOptions(args, [](const char* name) { return std::getenv(name); });
  if (!config.ok()) {
    std::fprintf(stderr, "haverloo-server: %s\n", config.status().message().c_str());
    return 2;
  }
  if (config->help) {
    std::fputs(server::ServerHelp().c_str(), stdout);
    return 0;
  }
  // A client that hangs up mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  RaiseOpenFileLimit();

  // The database's own threads never take a stop signal, so that one coming once the server's handling
  // of them has ended finds no thread to end the process on; this thread takes them. A stop asked during
  // the start still ends the process: at once, or as soon as the database is open when it comes while
  // the database opens.
  const bool serving = config->command.empty();
  if (serving) HoldStopSignals(true);
  Result<std::unique_ptr<hv::backend::Storage>> database = hv::backend::OpenStorage(config->database);
  if (serving) HoldStopSignals(false);
  if (!database.ok()) return Fail(database.status());
  if (!config->command.empty())
    return server::RunAdminCommand(**database, config->command, std::cout, std::cerr);
  int status = Serve(*config, **database);
  // Closing the database writes out whatever it still holds.
  database->reset();
  return status;
}
