/*
 * Runs backend requests one at a time against a SQLite file. Dispatch queues a job; Work takes the
 * oldest, executes it and then calls the answer that the execution returned. workMutex_ guards
 * jobs_, busy_ and stopping_ and is released while a job or its answer runs, so a handler may
 * dispatch again. Setting stopping_ ends the worker and releases whoever waits for idleness.
 */
#include "services/embedded_backend.h"

#include "backend/sqlite_storage.h"
#include "platform/data_folder.h"

namespace hv {

backend::Result<std::unique_ptr<EmbeddedBackend>> EmbeddedBackend::Open(const std::string& folder, Log& log) {
  if (!EnsureFolder(folder)) return backend::Status::Internal("cannot make the backend's folder");
  const std::string path = folder + "/" + kEmbeddedBackendFile;
  auto storage = backend::OpenSqliteStorage(path);
  if (!storage.ok() && storage.status().code() == backend::StatusCode::kCorruption) {
    // The accounts in it are lost to the game either way; keeping the file lets someone look at it.
    auto aside = KeepAside(path, "damaged");
    if (!aside) return storage.status();
    log.Write("backend: the database was damaged and was kept as " + *aside + "; a new one is made");
    // Tried once more only: if the fresh file cannot be opened either, its status is returned
    // below.
    storage = backend::OpenSqliteStorage(path);
  }
  if (!storage.ok()) return storage.status();
  return std::unique_ptr<EmbeddedBackend>(new EmbeddedBackend(std::move(storage).value()));
}

EmbeddedBackend::EmbeddedBackend(std::unique_ptr<backend::Storage> storage)
    : CoreBackend(std::move(storage)), worker_([this] { Work(); }) {}

EmbeddedBackend::~EmbeddedBackend() {
  // Declared outside the lock, so the dropped jobs and what their handlers hold are destroyed
  // after the mutex is released and the worker has ended.
  std::deque<Job> dropped;
  {
    std::lock_guard lock(workMutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  worker_.join();
}

void EmbeddedBackend::Dispatch(std::string operation, Execution execution) {
  {
    std::lock_guard lock(workMutex_);
    if (stopping_) return;
    jobs_.push_back({std::move(operation), std::move(execution)});
  }
  wake_.notify_one();
}

void EmbeddedBackend::WaitUntilIdle() {
  std::unique_lock lock(workMutex_);
  idle_.wait(lock, [this] { return stopping_ || (jobs_.empty() && !busy_); });
}

void EmbeddedBackend::Work() {
  std::unique_lock lock(workMutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) break;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // An empty queue alone is not idleness: busy_ covers the job already taken out until its
    // answer has run.
    busy_ = true;
    lock.unlock();
    Answer answer = job.execution();
    bool deliver = false;
    {
      std::lock_guard check(workMutex_);
      deliver = !stopping_;
    }
    // The destructor waits for this delivery, so the handler never outlives the backend.
    if (deliver) answer();
    // Captures are released while unlocked and before busy_ is cleared, so a waiter wakes only
    // once they are gone.
    answer = nullptr;
    job = Job{};
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

}  // namespace hv
