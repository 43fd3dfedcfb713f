#include "backend/postgres_storage.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/display_name.h"

namespace hv::backend {
namespace {

// Serialises schema changes between servers starting at once; any fixed number of our own will do.
constexpr std::int64_t kMigrationLockKey = 0x48564c4f4f0001;  // "HVLOO" 1

// One step of the schema. A database records the steps it has had in schema_version; each start applies
// the missing ones in order. New steps go at the end; a step never changes once released.
struct Migration {
  int version;
  const char* sql;
};

constexpr Migration kMigrations[] = {
    {1, R"sql(
CREATE TABLE accounts(
  player_id TEXT PRIMARY KEY,
  id_hash TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '',
  name_key TEXT,
  created_at BIGINT NOT NULL DEFAULT EXTRACT(EPOCH FROM now())::BIGINT);
CREATE INDEX accounts_by_name_key ON accounts(name_key) WHERE name_key IS NOT NULL;
CREATE TABLE sessions(
  ticket_hash TEXT PRIMARY KEY,
  player_id TEXT NOT NULL REFERENCES accounts(player_id),
  created_at BIGINT NOT NULL);
CREATE INDEX sessions_by_age ON sessions(created_at);
CREATE TABLE title_data(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL);
INSERT INTO title_data(key, value) VALUES('Version', '66');
CREATE TABLE player_data(
  player_id TEXT NOT NULL REFERENCES accounts(player_id),
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  history_seq BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY(player_id, key));
CREATE TABLE player_data_history(
  player_id TEXT NOT NULL,
  key TEXT NOT NULL,
  seq BIGINT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY(player_id, key, seq),
  FOREIGN KEY(player_id, key) REFERENCES player_data(player_id, key));
CREATE SEQUENCE statistic_seq;
CREATE TABLE statistics(
  name TEXT NOT NULL,
  player_id TEXT NOT NULL REFERENCES accounts(player_id),
  value BIGINT NOT NULL,
  reached_seq BIGINT NOT NULL,
  PRIMARY KEY(name, player_id));
CREATE INDEX statistics_by_rank ON statistics(name, value DESC, reached_seq ASC);
CREATE TABLE meta(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL);
)sql"},
    // A record save in one round trip: the server keeps the replaced value as history itself, under the
    // row lock, so two servers writing one player's record take turns.
    {2, R"sql(
CREATE FUNCTION hv_write_value(p_player TEXT, p_key TEXT, p_value TEXT, p_depth INTEGER) RETURNS VOID AS $$
DECLARE
  current_value TEXT;
  current_seq BIGINT;
BEGIN
  LOOP
    SELECT value, history_seq INTO current_value, current_seq FROM player_data
      WHERE player_id = p_player AND key = p_key FOR UPDATE;
    IF NOT FOUND THEN
      INSERT INTO player_data(player_id, key, value) VALUES(p_player, p_key, p_value)
        ON CONFLICT(player_id, key) DO NOTHING;
      IF FOUND THEN
        RETURN;
      END IF;
      -- Another server made the row first: write over it as over any older value.
      CONTINUE;
    END IF;
    -- The same record uploaded again must not push older good ones out of the history.
    IF current_value = p_value THEN
      RETURN;
    END IF;
    IF p_depth > 0 THEN
      current_seq := current_seq + 1;
      INSERT INTO player_data_history(player_id, key, seq, value)
        VALUES(p_player, p_key, current_seq, current_value);
      DELETE FROM player_data_history
        WHERE player_id = p_player AND key = p_key AND seq <= current_seq - p_depth;
    END IF;
    UPDATE player_data SET value = p_value, history_seq = current_seq
      WHERE player_id = p_player AND key = p_key;
    RETURN;
  END LOOP;
END;
$$ LANGUAGE plpgsql;
)sql"},
    // When each value last changed, so that operators see when a player last saved; stamped by the
    // database whichever statement writes the value.
    {3, R"sql(
ALTER TABLE player_data ADD COLUMN changed_at BIGINT NOT NULL DEFAULT 0;
CREATE FUNCTION hv_stamp_changed_at() RETURNS TRIGGER AS $$
BEGIN
  NEW.changed_at := EXTRACT(EPOCH FROM now())::BIGINT;
  RETURN NEW;
END;
$$ LANGUAGE plpgsql;
CREATE TRIGGER player_data_changed_at BEFORE INSERT OR UPDATE OF value ON player_data
  FOR EACH ROW EXECUTE FUNCTION hv_stamp_changed_at();
)sql"},
    // Moving a farm to another device: identifiers linked to an account besides the one it was made
    // with (a link wins over that one), one transfer code per account, and the counts of the limits on
    // making and trying codes, shared by every server.
    {4, R"sql(
CREATE TABLE linked_ids(
  id_hash TEXT PRIMARY KEY,
  player_id TEXT NOT NULL REFERENCES accounts(player_id));
CREATE TABLE transfer_codes(
  code_hash TEXT PRIMARY KEY,
  player_id TEXT NOT NULL UNIQUE REFERENCES accounts(player_id),
  expires_at BIGINT NOT NULL);
CREATE INDEX transfer_codes_by_expiry ON transfer_codes(expires_at);
CREATE TABLE allowances(
  key TEXT PRIMARY KEY,
  window_end BIGINT NOT NULL,
  used INTEGER NOT NULL);
CREATE INDEX allowances_by_window ON allowances(window_end);
)sql"},
    // A record's earlier values as a ring of slots rewritten in place: a save updates the record and one
    // history row, inserting and deleting none, and since neither changes an indexed column both can stay
    // on their pages with no index touched (the room left on each page is for that). A version's slot is
    // its number modulo the depth its ring was laid out for (history_depth). The rows from before keep
    // their number in the key, now the slot, with no number of their own (seq is null) and depth 0, so
    // that this step changes no row however large the history, and the first save of each record lays
    // its ring out. The record's moment of change is stamped here rather than by a trigger, one call
    // less a save.
    {5, R"sql(
ALTER TABLE player_data_history RENAME COLUMN seq TO slot;
ALTER TABLE player_data_history ADD COLUMN seq BIGINT;
ALTER TABLE player_data_history SET (fillfactor = 70);
ALTER TABLE player_data ADD COLUMN history_depth INTEGER NOT NULL DEFAULT 0;
ALTER TABLE player_data SET (fillfactor = 70);
DROP TRIGGER player_data_changed_at ON player_data;
CREATE OR REPLACE FUNCTION hv_write_value(p_player TEXT, p_key TEXT, p_value TEXT, p_depth INTEGER) RETURNS VOID AS $$
DECLARE
  current_value TEXT;
  current_seq BIGINT;
  laid_out INTEGER;
  stamp BIGINT := EXTRACT(EPOCH FROM now())::BIGINT;
BEGIN
  LOOP
    SELECT value, history_seq, history_depth INTO current_value, current_seq, laid_out FROM player_data
      WHERE player_id = p_player AND key = p_key FOR UPDATE;
    IF NOT FOUND THEN
      INSERT INTO player_data(player_id, key, value, changed_at, history_depth)
        VALUES(p_player, p_key, p_value, stamp, GREATEST(p_depth, 0))
        ON CONFLICT(player_id, key) DO NOTHING;
      IF FOUND THEN
        RETURN;
      END IF;
      -- Another server made the row first: write over it as over any older value.
      CONTINUE;
    END IF;
    -- The same record uploaded again must not push older good ones out of the history.
    IF current_value = p_value THEN
      RETURN;
    END IF;
    IF p_depth > 0 THEN
      current_seq := current_seq + 1;
      IF laid_out <> p_depth THEN
        -- Kept at another depth before: what is no longer kept goes and the rest (numbers in a row, so
        -- distinct modulo the depth) move to this depth's slots, by way of negative ones.
        DELETE FROM player_data_history
          WHERE player_id = p_player AND key = p_key AND COALESCE(seq, slot) <= current_seq - p_depth;
        UPDATE player_data_history SET seq = COALESCE(seq, slot), slot = -1 - slot
          WHERE player_id = p_player AND key = p_key;
        UPDATE player_data_history SET slot = seq % p_depth WHERE player_id = p_player AND key = p_key;
        laid_out := p_depth;
      END IF;
      -- The slot holds the oldest version kept, or nothing while the ring is filling.
      UPDATE player_data_history SET seq = current_seq, value = current_value
        WHERE player_id = p_player AND key = p_key AND slot = current_seq % p_depth;
      IF NOT FOUND THEN
        INSERT INTO player_data_history(player_id, key, slot, seq, value)
          VALUES(p_player, p_key, current_seq % p_depth, current_seq, current_value);
      END IF;
    END IF;
    UPDATE player_data SET value = p_value, history_seq = current_seq, history_depth = laid_out,
        changed_at = stamp
      WHERE player_id = p_player AND key = p_key;
    RETURN;
  END LOOP;
END;
$$ LANGUAGE plpgsql;
)sql"},
};

constexpr int LatestVersion() { return kMigrations[std::size(kMigrations) - 1].version; }

// The statements every connection prepares once, by name.
struct StatementText {
  const char* name;
  const char* sql;
};

const StatementText kStatements[] = {
    // A link wins over the identifier an account was made with: it was made later, on purpose.
    {"account_by_id_hash",
     "SELECT player_id, display_name FROM accounts WHERE player_id = COALESCE("
     "(SELECT player_id FROM linked_ids WHERE id_hash = $1), (SELECT player_id FROM accounts WHERE id_hash = "
     "$1))"},
    {"link_id",
     "INSERT INTO linked_ids(id_hash, player_id) SELECT $1, player_id FROM accounts WHERE player_id = $2 "
     "ON CONFLICT(id_hash) DO UPDATE SET player_id = excluded.player_id RETURNING player_id"},
    {"drop_transfer_codes", "DELETE FROM transfer_codes WHERE expires_at <= $1"},
    {"put_transfer_code",
     "INSERT INTO transfer_codes(player_id, code_hash, expires_at) VALUES($1, $2, $3) "
     "ON CONFLICT(player_id) DO UPDATE SET code_hash = excluded.code_hash, expires_at = excluded.expires_at"},
    // The code goes and the link comes in one statement; of two servers racing on one code, the second
    // finds it gone.
    {"redeem_transfer_code",
     "WITH used AS (DELETE FROM transfer_codes WHERE code_hash = $1 AND expires_at > $2 RETURNING player_id) "
     "INSERT INTO linked_ids(id_hash, player_id) SELECT $3, player_id FROM used "
     "ON CONFLICT(id_hash) DO UPDATE SET player_id = excluded.player_id RETURNING player_id"},
    {"drop_allowances", "DELETE FROM allowances WHERE window_end <= $1"},
    // Counts only below the limit: the row is locked while it is counted, and with no row changed
    // nothing is returned and nothing counted.
    {"take_allowance",
     "INSERT INTO allowances AS a(key, window_end, used) VALUES($1, $2, 1) ON CONFLICT(key) DO UPDATE SET "
     "used = CASE WHEN a.window_end = excluded.window_end THEN a.used + 1 ELSE 1 END, "
     "window_end = excluded.window_end WHERE a.window_end <> excluded.window_end OR a.used < $3 "
     "RETURNING used"},
    {"create_account",
     "INSERT INTO accounts(player_id, id_hash) VALUES($1, $2) ON CONFLICT(id_hash) DO NOTHING "
     "RETURNING player_id"},
    {"account_by_player", "SELECT display_name FROM accounts WHERE player_id = $1"},
    // A login's account in one statement, for the writers' groups: the account of $1 as
    // account_by_id_hash finds it, else (when $3) one made under $2, flagged true. No row when there is
    // none and none was made, or when another server's insert of $1 won the race (then it is read again).
    {"find_or_create_account",
     "WITH found AS (SELECT player_id, display_name FROM accounts WHERE player_id = COALESCE("
     "(SELECT player_id FROM linked_ids WHERE id_hash = $1::text), "
     "(SELECT player_id FROM accounts WHERE id_hash = $1::text))), "
     "made AS (INSERT INTO accounts(player_id, id_hash) SELECT $2::text, $1::text "
     "WHERE $3::boolean AND NOT EXISTS (SELECT 1 FROM found) ON CONFLICT(id_hash) DO NOTHING "
     "RETURNING player_id, display_name) "
     "SELECT player_id, display_name, false FROM found UNION ALL SELECT player_id, display_name, true FROM "
     "made"},
    {"add_session",
     "WITH dropped AS (DELETE FROM sessions WHERE created_at < $4) "
     "INSERT INTO sessions(ticket_hash, player_id, created_at) VALUES($1, $2, $3) "
     "ON CONFLICT(ticket_hash) DO UPDATE SET player_id = excluded.player_id, created_at = "
     "excluded.created_at"},
    {"find_session", "SELECT player_id, created_at FROM sessions WHERE ticket_hash = $1"},
    // Taken in a transaction: the first name claim of a key waits for any other claim of the same key.
    {"lock_name_key", "SELECT pg_advisory_xact_lock(hashtextextended($1, 0))"},
    {"name_key_holder", "SELECT player_id FROM accounts WHERE name_key = $1 AND player_id <> $2 LIMIT 1"},
    {"name_key_of", "SELECT name_key FROM accounts WHERE player_id = $1"},
    {"set_display_name", "UPDATE accounts SET display_name = $2, name_key = $3 WHERE player_id = $1"},
    {"title_data", "SELECT key, value FROM title_data"},
    {"set_name_key", "UPDATE accounts SET name_key = $2 WHERE player_id = $1"},
    {"set_meta",
     "INSERT INTO meta(key, value) VALUES($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value"},
    {"set_title_data",
     "INSERT INTO title_data(key, value) VALUES($1, $2) ON CONFLICT(key) DO UPDATE SET value = "
     "excluded.value"},
    {"player_data", "SELECT key, value FROM player_data WHERE player_id = $1"},
    {"player_data_changed_at", "SELECT changed_at FROM player_data WHERE player_id = $1 AND key = $2"},
    {"accounts_by_name_key",
     "SELECT player_id, display_name FROM accounts WHERE name_key = $1 ORDER BY player_id"},
    {"write_value", "SELECT hv_write_value($1, $2, $3, $4)"},
    // Rows not laid out in a ring since the history became one hold their number in the slot.
    {"history",
     "SELECT value FROM player_data_history WHERE player_id = $1 AND key = $2 ORDER BY COALESCE(seq, slot) "
     "DESC"},
    // A value posted again keeps the moment it was first reached; the sequence, not a clock, orders ties,
    // since the clocks of two servers need not agree. Most posts repeat the level the player holds: those
    // are found by the key alone and write nothing (an upsert that changes nothing still locks the row and
    // logs the lock, and draws a number).
    {"set_statistic",
     "INSERT INTO statistics(name, player_id, value, reached_seq) "
     "SELECT $1::text, $2::text, $3::bigint, nextval('statistic_seq') "
     "WHERE (SELECT value FROM statistics WHERE name = $1::text AND player_id = $2::text) "
     "IS DISTINCT FROM $3::bigint "
     "ON CONFLICT(name, player_id) DO UPDATE SET value = excluded.value, reached_seq = excluded.reached_seq "
     "WHERE statistics.value <> excluded.value"},
    // set_statistic for many posts at once, $1..$3 arrays of the names, players and values: posts in the
    // order given, none of one player's one statistic twice.
    {"set_statistics",
     "INSERT INTO statistics(name, player_id, value, reached_seq) "
     "SELECT u.name, u.player_id, u.value, nextval('statistic_seq') "
     "FROM unnest($1::text[], $2::text[], $3::bigint[]) AS u(name, player_id, value) "
     "WHERE (SELECT s.value FROM statistics s WHERE s.name = u.name AND s.player_id = u.player_id) "
     "IS DISTINCT FROM u.value "
     "ON CONFLICT(name, player_id) DO UPDATE SET value = excluded.value, reached_seq = excluded.reached_seq "
     "WHERE statistics.value <> excluded.value"},
    {"leaderboard",
     "SELECT s.player_id, a.display_name, s.value FROM statistics s "
     "JOIN accounts a ON a.player_id = s.player_id WHERE s.name = $1 "
     "ORDER BY s.value DESC, s.reached_seq ASC LIMIT $2 OFFSET $3"},
};

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

std::string SqlState(const PGresult* result) {
  const char* state = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state == nullptr ? std::string() : std::string(state);
}

// A failed call as a status. The server's message is left out: it may quote the values of the request.
// A failed statement as a status: what failed, and the database's side of it in words an operator
// reads at a glance (the code's class), since a save refused during an outage says only this.
Status QueryError(const PGresult* result, const char* what) {
  std::string state = SqlState(result);
  if (state.empty()) return Status::Internal(std::string(what) + ": the connection to the database was lost");
  std::string reason;
  if (state.starts_with("08")) {
    reason = "the connection to the database failed";
  } else if (state.starts_with("57P")) {
    reason = "the database is shutting down or starting";
  } else if (state.starts_with("53")) {
    reason = "the database is out of disk, memory or connections";
  } else {
    reason = "the database refused it";
  }
  return Status::Internal(std::string(what) + ": " + reason + " (SQLSTATE " + state + ")");
}

bool CommandOk(const PGresult* result) {
  ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string_view Text(const PGresult* result, int row, int column) {
  return std::string_view(PQgetvalue(result, row, column),
                          static_cast<std::size_t>(PQgetlength(result, row, column)));
}

// One connection with its prepared statements.
class Connection {
 public:
  explicit Connection(PGconn* conn) : conn_(conn) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { PQfinish(conn_); }

  PGconn* get() { return conn_; }

  Status Prepare() {
    if (prepared_) return Status::Ok();
    for (const StatementText& statement : kStatements) {
      ResultPtr result(PQprepare(conn_, statement.name, statement.sql, 0, nullptr), &PQclear);
      if (!CommandOk(result.get())) return QueryError(result.get(), "cannot prepare a statement");
    }
    prepared_ = true;
    return Status::Ok();
  }

  // Makes a connection that the server dropped usable again, prepared anew.
  Status Revive() {
    if (PQstatus(conn_) == CONNECTION_OK && prepared_) return Status::Ok();
    prepared_ = false;
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) return Status::Internal("the database cannot be reached");
    return Prepare();
  }

  // Runs the prepared statement `name` with text parameters.
  ResultPtr Run(const char* name, std::initializer_list<std::string_view> params) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    values.reserve(params.size());
    for (std::string_view param : params) {
      values.push_back(param.data());
      lengths.push_back(static_cast<int>(param.size()));
      formats.push_back(0);
    }
    // Text parameters are read by their lengths, but libpq still wants a pointer for an empty one.
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] == nullptr) values[i] = "";
    }
    return ResultPtr(PQexecPrepared(conn_, name, static_cast<int>(values.size()), values.data(),
                                    lengths.data(), formats.data(), 0),
                     &PQclear);
  }

  Status Exec(const char* sql, const char* what) {
    ResultPtr result(PQexec(conn_, sql), &PQclear);
    return CommandOk(result.get()) ? Status::Ok() : QueryError(result.get(), what);
  }

 private:
  PGconn* conn_;
  bool prepared_ = false;
};

// Connects to `url`, giving up on a database host that does not answer within `timeoutSeconds` unless
// the address names a connect_timeout of its own; libpq keeps it for every reconnection too.
Result<std::unique_ptr<Connection>> Connect(const std::string& url, int timeoutSeconds) {
  const std::string timeout = std::to_string(std::max(timeoutSeconds, 0));
  // Later entries win, and the address is expanded in place of "dbname": what it says comes last.
  const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
  const char* const values[] = {timeout.c_str(), url.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keywords, values, /*expand_dbname=*/1);
  auto connection = std::make_unique<Connection>(conn);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    // libpq's text names the host and the reason (refused, no such database, password refused), never
    // the password itself.
    std::string reason = conn == nullptr ? "out of memory" : PQerrorMessage(conn);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return Status::Internal("cannot connect to the database: " + reason);
  }
  // Names and records are UTF-8 whatever the server's default.
  if (PQsetClientEncoding(conn, "UTF8") != 0) return Status::Internal("the database does not speak UTF-8");
  return connection;
}

std::string ToText(std::int64_t value) { return std::to_string(value); }

std::int64_t ToInt(std::string_view text) { return std::strtoll(std::string(text).c_str(), nullptr, 10); }

class PostgresStorage final : public Storage {
 public:
  PostgresStorage(std::vector<std::unique_ptr<Connection>> connections,
                  std::vector<std::unique_ptr<Connection>> writers, int acquireTimeoutMs)
      : writerConnections_(std::move(writers)), acquireTimeout_(acquireTimeoutMs) {
    for (auto& connection : connections) free_.push_back(connection.get());
    connections_ = std::move(connections);
    for (auto& writer : writerConnections_) {
      writerThreads_.emplace_back([this, c = writer.get()] { WriteLoop(*c); });
    }
  }

  ~PostgresStorage() override {
    {
      std::lock_guard lock(queueMutex_);
      stopping_ = true;
    }
    queueChanged_.notify_all();
    for (std::thread& thread : writerThreads_) thread.join();
  }

  bool AnswersLater() const override { return !writerThreads_.empty(); }

  void UpdatePlayerDataLater(std::string_view playerId, const KeyValues& changes,
                             const std::vector<std::string>& historyKeys, int historyDepth,
                             WriteDone done) override {
    if (writerThreads_.empty()) return done(UpdatePlayerData(playerId, changes, historyKeys, historyDepth));
    WriteJob job{std::string(playerId), {}, {}, std::move(done)};
    for (const auto& [key, value] : changes) {
      bool keepsHistory = std::find(historyKeys.begin(), historyKeys.end(), key) != historyKeys.end();
      job.values.push_back({key, value, ToText(keepsHistory ? std::max(historyDepth, 0) : 0)});
    }
    Submit(std::move(job));
  }

  void SetStatisticLater(std::string_view playerId, std::string_view statistic, std::int64_t value,
                         WriteDone done) override {
    if (writerThreads_.empty()) return done(SetStatistic(playerId, statistic, value));
    Submit(WriteJob{std::string(playerId), {}, std::string(statistic), std::move(done), ToText(value)});
  }

  void FindOrCreateAccountLater(std::string_view idHash, bool create, std::string_view newPlayerId,
                                AccountDone done) override {
    if (writerThreads_.empty()) return done(FindOrCreateAccount(idHash, create, newPlayerId));
    auto work =
        std::make_shared<AccountWork>(AccountWork{std::string(idHash), std::string(newPlayerId), create});
    WriteJob job{{}, {}, {}, [work, done = std::move(done)](Status status) {
                   if (!status.ok()) return done(std::move(status));
                   if (!work->found) return done(Status::NotFound("no account for this identifier"));
                   done(std::move(work->lookup));
                 }};
    job.account = std::move(work);
    Submit(std::move(job));
  }

  Result<AccountLookup> FindOrCreateAccount(std::string_view idHash, bool create,
                                            std::string_view newPlayerId) override {
    return WithConnection([&](Connection& c) -> Result<AccountLookup> {
      AccountLookup lookup;
      if (Status found = ReadAccount(c, idHash, &lookup.account); found.code() != StatusCode::kNotFound) {
        if (!found.ok()) return found;
        return lookup;
      }
      if (!create) return Status::NotFound("no account for this identifier");
      // The unique identifier digest makes a racing second insert a no-op: both then read the one account.
      ResultPtr insert = c.Run("create_account", {newPlayerId, idHash});
      if (!CommandOk(insert.get())) return QueryError(insert.get(), "cannot create account");
      lookup.created = PQntuples(insert.get()) == 1;
      if (Status s = ReadAccount(c, idHash, &lookup.account); !s.ok()) return s;
      return lookup;
    });
  }

  Result<AccountRecord> GetAccount(std::string_view playerId) override {
    return WithConnection([&](Connection& c) { return ReadPlayer(c, playerId); });
  }

  Status LinkCustomId(std::string_view idHash, std::string_view playerId) override {
    return WithConnectionStatus([&](Connection& c) -> Status {
      ResultPtr link = c.Run("link_id", {idHash, playerId});
      if (!CommandOk(link.get())) return QueryError(link.get(), "cannot link the identifier");
      if (PQntuples(link.get()) == 0) return Status::NotFound("no such player");
      return Status::Ok();
    });
  }

  Status PutTransferCode(std::string_view playerId, std::string_view codeHash, std::int64_t expiresAt,
                         std::int64_t now) override {
    return WithConnectionStatus([&](Connection& c) -> Status {
      ResultPtr drop = c.Run("drop_transfer_codes", {ToText(now)});
      if (!CommandOk(drop.get())) return QueryError(drop.get(), "cannot drop expired transfer codes");
      // A code another account holds breaks its key and is refused.
      ResultPtr put = c.Run("put_transfer_code", {playerId, codeHash, ToText(expiresAt)});
      if (!CommandOk(put.get())) return QueryError(put.get(), "cannot store the transfer code");
      return Status::Ok();
    });
  }

  Result<AccountRecord> RedeemTransferCode(std::string_view codeHash, std::int64_t now,
                                           std::string_view idHash) override {
    return WithConnection([&](Connection& c) -> Result<AccountRecord> {
      ResultPtr redeem = c.Run("redeem_transfer_code", {codeHash, ToText(now), idHash});
      if (!CommandOk(redeem.get())) return QueryError(redeem.get(), "cannot use the transfer code");
      if (PQntuples(redeem.get()) == 0) return Status::NotFound("no such transfer code");
      return ReadPlayer(c, Text(redeem.get(), 0, 0));
    });
  }

  Result<bool> TakeAllowance(std::string_view key, std::int64_t now, std::int64_t windowSeconds,
                             int limit) override {
    return WithConnection([&](Connection& c) -> Result<bool> {
      ResultPtr drop = c.Run("drop_allowances", {ToText(now)});
      if (!CommandOk(drop.get())) return QueryError(drop.get(), "cannot drop ended limits");
      ResultPtr take =
          c.Run("take_allowance", {key, ToText((now / windowSeconds + 1) * windowSeconds), ToText(limit)});
      if (!CommandOk(take.get())) return QueryError(take.get(), "cannot count a limited request");
      return PQntuples(take.get()) == 1;
    });
  }

  Result<std::vector<AccountRecord>> FindAccountsByNameKey(std::string_view nameKey) override {
    return WithConnection([&](Connection& c) -> Result<std::vector<AccountRecord>> {
      ResultPtr select = c.Run("accounts_by_name_key", {nameKey});
      if (!CommandOk(select.get())) return QueryError(select.get(), "cannot find accounts by name");
      std::vector<AccountRecord> found;
      for (int row = 0; row < PQntuples(select.get()); ++row) {
        found.push_back(
            AccountRecord{std::string(Text(select.get(), row, 0)), std::string(Text(select.get(), row, 1))});
      }
      return found;
    });
  }

  Status AddSession(std::string_view ticketHash, std::string_view playerId, std::int64_t createdAt,
                    std::int64_t dropCreatedBefore) override {
    return WithConnectionStatus([&](Connection& c) -> Status {
      ResultPtr insert =
          c.Run("add_session", {ticketHash, playerId, ToText(createdAt), ToText(dropCreatedBefore)});
      if (!CommandOk(insert.get())) return QueryError(insert.get(), "cannot record session");
      return Status::Ok();
    });
  }

  Result<SessionRecord> FindSession(std::string_view ticketHash) override {
    return WithConnection([&](Connection& c) -> Result<SessionRecord> {
      ResultPtr select = c.Run("find_session", {ticketHash});
      if (!CommandOk(select.get())) return QueryError(select.get(), "cannot read session");
      if (PQntuples(select.get()) == 0) return Status::NotFound("no such session");
      return SessionRecord{std::string(Text(select.get(), 0, 0)), ToInt(Text(select.get(), 0, 1))};
    });
  }

  Status SetDisplayName(std::string_view playerId, std::string_view name, std::string_view nameKey) override {
    return WithConnectionStatus([&](Connection& c) -> Status {
      return Transaction(c, [&]() -> Status {
        ResultPtr lock = c.Run("lock_name_key", {nameKey});
        if (!CommandOk(lock.get())) return QueryError(lock.get(), "cannot lock the name");
        ResultPtr own = c.Run("name_key_of", {playerId});
        if (!CommandOk(own.get())) return QueryError(own.get(), "cannot read account");
        if (PQntuples(own.get()) == 0) return Status::NotFound("no such player");
        // A player who already holds this key (two old names that count as one since the name rules
        // changed) keeps it; anyone else is refused while another account holds it.
        bool holdsIt = !PQgetisnull(own.get(), 0, 0) && Text(own.get(), 0, 0) == nameKey;
        if (!holdsIt) {
          ResultPtr holder = c.Run("name_key_holder", {nameKey, playerId});
          if (!CommandOk(holder.get())) return QueryError(holder.get(), "cannot check the name");
          if (PQntuples(holder.get()) != 0) return Status::NameTaken("display name is taken");
        }
        ResultPtr update = c.Run("set_display_name", {playerId, name, nameKey});
        if (!CommandOk(update.get())) return QueryError(update.get(), "cannot set display name");
        return Status::Ok();
      });
    });
  }

  Result<KeyValues> GetTitleData() override {
    return WithConnection([&](Connection& c) -> Result<KeyValues> {
      ResultPtr select = c.Run("title_data", {});
      return ReadKeyValues(select.get(), "cannot read title data");
    });
  }

  Status SetTitleData(std::string_view key, std::string_view value) override {
    return WithConnectionStatus([&](Connection& c) -> Status {
      ResultPtr upsert = c.Run("set_title_data", {key, value});
      return CommandOk(upsert.get()) ? Status::Ok() : QueryError(upsert.get(), "cannot set title data");
    });
  }

  Result<KeyValues> GetPlayerData(std::string_view playerId) override {
    return WithConnection([&](Connection& c) -> Result<KeyValues> {
      ResultPtr select = c.Run("player_data", {playerId});
      return ReadKeyValues(select.get(), "cannot read player data");
    });
  }

  Status UpdatePlayerData(std::string_view playerId, const KeyValues& changes,
                          const std::vector<std::string>& historyKeys, int historyDepth) override {
    return WithConnectionStatus([&](Connection& c) -> Status {
      auto write = [&](const std::string& key, const std::string& value) -> Status {
        bool keepsHistory = std::find(historyKeys.begin(), historyKeys.end(), key) != historyKeys.end();
        std::string depth = ToText(keepsHistory ? std::max(historyDepth, 0) : 0);
        ResultPtr written = c.Run("write_value", {playerId, key, value, depth});
        return CommandOk(written.get()) ? Status::Ok()
                                        : QueryError(written.get(), "cannot write player data");
      };
      // The game's upload is one key: one statement, one round trip, its own transaction.
      if (changes.size() == 1) return write(changes.begin()->first, changes.begin()->second);
      return Transaction(c, [&]() -> Status {
        for (const auto& [key, value] : changes) {
          if (Status s = write(key, value); !s.ok()) return s;
        }
        return Status::Ok();
      });
    });
  }

  Result<std::vector<std::string>> GetPlayerDataHistory(std::string_view playerId,
                                                        std::string_view key) override {
    return WithConnection([&](Connection& c) -> Result<std::vector<std::string>> {
      ResultPtr select = c.Run("history", {playerId, key});
      if (!CommandOk(select.get())) return QueryError(select.get(), "cannot read player data history");
      std::vector<std::string> values;
      for (int row = 0; row < PQntuples(select.get()); ++row) values.emplace_back(Text(select.get(), row, 0));
      return values;
    });
  }

  Result<std::int64_t> PlayerDataChangedAt(std::string_view playerId, std::string_view key) override {
    return WithConnection([&](Connection& c) -> Result<std::int64_t> {
      ResultPtr select = c.Run("player_data_changed_at", {playerId, key});
      if (!CommandOk(select.get())) return QueryError(select.get(), "cannot read player data");
      if (PQntuples(select.get()) == 0) return std::int64_t{0};
      return ToInt(Text(select.get(), 0, 0));
    });
  }

  Status SetStatistic(std::string_view playerId, std::string_view statistic, std::int64_t value) override {
    return WithConnectionStatus([&](Connection& c) -> Status {
      ResultPtr upsert = c.Run("set_statistic", {statistic, playerId, ToText(value)});
      return CommandOk(upsert.get()) ? Status::Ok() : QueryError(upsert.get(), "cannot write statistic");
    });
  }

  Result<std::vector<StatisticRow>> GetLeaderboard(std::string_view statistic, int startPosition,
                                                   int maxResults) override {
    return WithConnection([&](Connection& c) -> Result<std::vector<StatisticRow>> {
      ResultPtr select = c.Run(
          "leaderboard", {statistic, ToText(std::max(maxResults, 0)), ToText(std::max(startPosition, 0))});
      if (!CommandOk(select.get())) return QueryError(select.get(), "cannot read leaderboard");
      std::vector<StatisticRow> rows;
      for (int row = 0; row < PQntuples(select.get()); ++row) {
        rows.push_back(StatisticRow{std::string(Text(select.get(), row, 0)),
                                    std::string(Text(select.get(), row, 1)),
                                    ToInt(Text(select.get(), row, 2))});
      }
      return rows;
    });
  }

 private:
  // Borrows a connection for one request; waits for one when all are lent out.
  Result<Connection*> Acquire() {
    std::unique_lock lock(mutex_);
    if (!available_.wait_for(lock, acquireTimeout_, [this] { return !free_.empty(); })) {
      return Status::Internal("no database connection came free in time");
    }
    Connection* connection = free_.back();
    free_.pop_back();
    return connection;
  }

  void Release(Connection* connection) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(connection);
    }
    available_.notify_one();
  }

  template <typename Body>
  auto WithConnection(Body body) -> decltype(body(std::declval<Connection&>())) {
    Result<Connection*> connection = Acquire();
    if (!connection.ok()) return connection.status();
    struct Lease {
      PostgresStorage* pool;
      Connection* connection;
      ~Lease() { pool->Release(connection); }
    } lease{this, *connection};
    if (Status s = (*connection)->Revive(); !s.ok()) return s;
    return body(**connection);
  }

  template <typename Body>
  Status WithConnectionStatus(Body body) {
    return WithConnection([&](Connection& c) -> Result<bool> {
             Status s = body(c);
             if (!s.ok()) return s;
             return true;
           })
        .status();
  }

  // Runs `body` between BEGIN and COMMIT, rolling back when it fails.
  template <typename Body>
  static Status Transaction(Connection& c, Body body) {
    if (Status s = c.Exec("BEGIN", "cannot begin a transaction"); !s.ok()) return s;
    Status status = body();
    if (status.ok()) status = c.Exec("COMMIT", "cannot commit");
    if (!status.ok() && PQtransactionStatus(c.get()) != PQTRANS_IDLE) {
      ResultPtr rollback(PQexec(c.get(), "ROLLBACK"), &PQclear);
    }
    return status;
  }

  static Status ReadAccount(Connection& c, std::string_view idHash, AccountRecord* account) {
    ResultPtr select = c.Run("account_by_id_hash", {idHash});
    if (!CommandOk(select.get())) return QueryError(select.get(), "cannot read account");
    if (PQntuples(select.get()) == 0) return Status::NotFound("no account for this identifier");
    account->playerId = Text(select.get(), 0, 0);
    account->displayName = Text(select.get(), 0, 1);
    return Status::Ok();
  }

  static Result<AccountRecord> ReadPlayer(Connection& c, std::string_view playerId) {
    ResultPtr select = c.Run("account_by_player", {playerId});
    if (!CommandOk(select.get())) return QueryError(select.get(), "cannot read account");
    if (PQntuples(select.get()) == 0) return Status::NotFound("no such player");
    return AccountRecord{std::string(playerId), std::string(Text(select.get(), 0, 0))};
  }

  static Result<KeyValues> ReadKeyValues(const PGresult* select, const char* what) {
    if (!CommandOk(select)) return QueryError(select, what);
    KeyValues values;
    for (int row = 0; row < PQntuples(select); ++row)
      values.emplace(Text(select, row, 0), Text(select, row, 1));
    return values;
  }

  // ---- saves written in groups: one transaction, sent in one go, a commit for all ----

  struct PendingValue {
    std::string key;
    std::string value;
    std::string historyDepth;
  };

  // A login's account found or made in a group, and what came of it.
  struct AccountWork {
    std::string idHash;
    std::string newPlayerId;
    bool create = false;
    bool found = false;
    AccountLookup lookup = {};
  };

  // A save of player data (`values`), a level post (`statistic` and `statisticValue`) or a login's
  // account (`account`).
  struct WriteJob {
    std::string playerId;
    std::vector<PendingValue> values;
    std::string statistic;
    WriteDone done;
    std::string statisticValue = {};
    Status result = Status::Ok();
    std::shared_ptr<AccountWork> account = {};
  };

  // Reads the answer of find_or_create_account into `work`.
  static Status TakeAccount(const PGresult* result, AccountWork& work) {
    if (!CommandOk(result)) return QueryError(result, "cannot create account");
    work.found = PQntuples(result) == 1;
    if (work.found) {
      work.lookup.account = AccountRecord{std::string(Text(result, 0, 0)), std::string(Text(result, 0, 1))};
      work.lookup.created = Text(result, 0, 2) == "t";
    }
    return Status::Ok();
  }

  // A new account of a group that found its identifier made meanwhile by another server's commit
  // reads that account now that it is there.
  static void ReadRacedAccounts(Connection& c, std::vector<WriteJob>& group) {
    for (WriteJob& job : group) {
      if (!job.account || !job.result.ok() || job.account->found || !job.account->create) continue;
      job.result = ReadAccount(c, job.account->idHash, &job.account->lookup.account);
      job.account->found = job.result.ok();
    }
  }

  // Enough to make one flush of the database's log carry many saves, few enough that the answers of a
  // group never fill the connection's buffers while it is still being sent. Groups this large come only
  // when every writer is busy: a smaller bound then leaves the rest waiting for a writer, each group
  // paying a commit of its own, and the queue grows.
  static constexpr std::size_t kMaxGroup = 256;

  void Submit(WriteJob job) {
    {
      std::lock_guard lock(queueMutex_);
      if (!stopping_) {
        queue_.push_back(std::move(job));
        queueChanged_.notify_one();
        return;
      }
    }
    job.done(Status::Internal("the database is closing"));
  }

  // Each writer takes what waits (up to a group), writes it and answers it; while one waits for its
  // commit the next takes what came in meanwhile, so groups grow with the load. What waits is shared
  // with the writers asleep at that moment: every write of a group is answered at its one commit and
  // the database runs a group's statements one after another (a record's about 0.1 ms), so a burst
  // taken whole by the first writer awake would wait for one long group while the others sleep.
  void WriteLoop(Connection& c) {
    std::vector<WriteJob> group;
    std::unique_lock lock(queueMutex_);
    for (;;) {
      ++idleWriters_;
      queueChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idleWriters_;
      if (queue_.empty() && stopping_) return;
      std::size_t share = (queue_.size() + idleWriters_) / (idleWriters_ + 1);
      std::size_t take = std::min(share, kMaxGroup);
      for (std::size_t i = 0; i < take; ++i) group.push_back(std::move(queue_[i]));
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
      if (!queue_.empty()) queueChanged_.notify_one();
      lock.unlock();
      WriteGroup(c, group);
      ReadRacedAccounts(c, group);
      for (WriteJob& job : group) job.done(std::move(job.result));
      group.clear();
      lock.lock();
    }
  }

  void WriteGroup(Connection& c, std::vector<WriteJob>& group) {
    // Rows are locked in one order by every writer of every server, so groups never wait on each other
    // in a circle.
    std::stable_sort(group.begin(), group.end(), [](const WriteJob& a, const WriteJob& b) {
      if (a.playerId != b.playerId) return a.playerId < b.playerId;
      if (a.statistic != b.statistic) return a.statistic < b.statistic;
      return (a.account ? a.account->idHash : std::string()) <
             (b.account ? b.account->idHash : std::string());
    });
    // A connection the database dropped is found out by the first write on it: that write is tried
    // again once on a new one. Writing a value again that did land changes nothing.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (Status s = c.Revive(); !s.ok()) {
        for (WriteJob& job : group) job.result = s;
        return;
      }
      if (attempt == 0 && group.size() > 1) {
        Status together = WritePipelined(c, group);
        if (together.ok()) return;
        for (WriteJob& job : group) job.result = together;
        if (PQstatus(c.get()) != CONNECTION_OK) continue;
      }
      // Alone (or after a group failed as a whole, for one refused write) each write is its own
      // transaction and hears its own result.
      for (WriteJob& job : group) {
        if (attempt == 0 || !job.result.ok()) job.result = WriteAlone(c, job);
      }
      if (PQstatus(c.get()) == CONNECTION_OK) return;
    }
  }

  static Status WriteAlone(Connection& c, const WriteJob& job) {
    if (job.account) {
      const AccountWork& work = *job.account;
      ResultPtr made =
          c.Run("find_or_create_account", {work.idHash, work.newPlayerId, work.create ? "true" : "false"});
      return TakeAccount(made.get(), *job.account);
    }
    if (job.values.empty()) {
      ResultPtr upsert = c.Run("set_statistic", {job.statistic, job.playerId, job.statisticValue});
      return CommandOk(upsert.get()) ? Status::Ok() : QueryError(upsert.get(), "cannot write statistic");
    }
    auto write = [&](const PendingValue& v) -> Status {
      ResultPtr written = c.Run("write_value", {job.playerId, v.key, v.value, v.historyDepth});
      return CommandOk(written.get()) ? Status::Ok() : QueryError(written.get(), "cannot write player data");
    };
    if (job.values.size() == 1) return write(job.values.front());
    return Transaction(c, [&]() -> Status {
      for (const PendingValue& v : job.values) {
        if (Status s = write(v); !s.ok()) return s;
      }
      return Status::Ok();
    });
  }

  // Adds `item` to an array in PostgreSQL's text form, quoted, so that any text stays one item.
  static void AppendArrayItem(std::string& array, std::string_view item) {
    array += array.empty() ? "{\"" : ",\"";
    for (char ch : item) {
      if (ch == '"' || ch == '\\') array += '\\';
      array += ch;
    }
    array += '"';
  }

  // The group's level posts as the arrays of set_statistics (names, players, values), when there are
  // several and no two of one player's one statistic (the group is sorted, so those would be side by
  // side); otherwise each post goes as a statement of its own.
  static bool PostsTogether(const std::vector<WriteJob>& group, std::string (&arrays)[3]) {
    const WriteJob* last = nullptr;
    int posts = 0;
    for (const WriteJob& job : group) {
      if (job.account || !job.values.empty()) continue;
      if (last != nullptr && last->playerId == job.playerId && last->statistic == job.statistic) return false;
      AppendArrayItem(arrays[0], job.statistic);
      AppendArrayItem(arrays[1], job.playerId);
      AppendArrayItem(arrays[2], job.statisticValue);
      last = &job;
      ++posts;
    }
    for (std::string& array : arrays) array += '}';
    return posts > 1;
  }

  // The whole group as one transaction in libpq's pipeline: every statement sent before the first
  // answer is read, so the group costs one round trip and one commit. Fails as a whole, rolled back.
  static Status WritePipelined(Connection& c, const std::vector<WriteJob>& group) {
    PGconn* conn = c.get();
    if (PQenterPipelineMode(conn) != 1) return Status::Internal("cannot send a group of writes");
    int sent = 0;
    bool ok = true;
    auto send = [&](const char* name, std::initializer_list<std::string_view> params) {
      const char* values[4];
      int lengths[4];
      int i = 0;
      for (std::string_view param : params) {
        values[i] = param.data() == nullptr ? "" : param.data();
        lengths[i] = static_cast<int>(param.size());
        ++i;
      }
      ok = ok && PQsendQueryPrepared(conn, name, i, values, lengths, nullptr, 0) == 1;
      ++sent;
    };
    auto sendText = [&](const char* sql) {
      ok = ok && PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
      ++sent;
    };
    // Nearly every save comes with a level post, most of them the level the player holds already: one
    // statement for all of a group's posts halves the statements the database runs for it. It comes
    // after the records, so every writer locks the records' rows first and the levels' after, each in
    // the players' order.
    std::string posts[3];
    const bool postsTogether = PostsTogether(group, posts);
    // The login whose account each statement finds or makes, by the statement's place; null for others.
    std::vector<AccountWork*> accountOf;
    sendText("BEGIN");
    for (const WriteJob& job : group) {
      accountOf.resize(static_cast<std::size_t>(sent), nullptr);
      if (job.account) {
        const AccountWork& work = *job.account;
        send("find_or_create_account", {work.idHash, work.newPlayerId, work.create ? "true" : "false"});
        accountOf.push_back(job.account.get());
        continue;
      }
      if (job.values.empty() && !postsTogether)
        send("set_statistic", {job.statistic, job.playerId, job.statisticValue});
      for (const PendingValue& v : job.values)
        send("write_value", {job.playerId, v.key, v.value, v.historyDepth});
    }
    if (postsTogether) send("set_statistics", {posts[0], posts[1], posts[2]});
    sendText("COMMIT");
    ok = ok && PQpipelineSync(conn) == 1;

    Status status = ok ? Status::Ok() : Status::Internal("cannot send a group of writes");
    for (int i = 0; ok && i < sent; ++i) {
      PGresult* result = PQgetResult(conn);
      if (result == nullptr) {
        status = Status::Internal("cannot write a group (connection lost)");
        break;
      }
      if (!CommandOk(result) && status.ok()) status = QueryError(result, "cannot write a group");
      if (static_cast<std::size_t>(i) < accountOf.size() &&
          accountOf[static_cast<std::size_t>(i)] != nullptr && CommandOk(result))
        TakeAccount(result, *accountOf[static_cast<std::size_t>(i)]);
      PQclear(result);
      while ((result = PQgetResult(conn)) != nullptr) PQclear(result);  // the end of this statement's answer
    }
    if (ok && PQstatus(conn) == CONNECTION_OK) {
      PGresult* sync = PQgetResult(conn);
      if (sync == nullptr || PQresultStatus(sync) != PGRES_PIPELINE_SYNC) {
        if (status.ok()) status = Status::Internal("cannot write a group");
      }
      if (sync != nullptr) PQclear(sync);
    }
    PQexitPipelineMode(conn);
    if (PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) != PQTRANS_IDLE) {
      ResultPtr rollback(PQexec(conn, "ROLLBACK"), &PQclear);
    }
    return status;
  }

  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<Connection>> writerConnections_;
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<WriteJob> queue_;
  bool stopping_ = false;
  std::size_t idleWriters_ = 0;  // writers waiting for the queue, under queueMutex_
  std::vector<std::thread> writerThreads_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<Connection*> free_;
  const std::chrono::milliseconds acquireTimeout_;
};

// Makes every display name's key anew when the name rules changed since the keys were made. Names that
// now count as one stay with their players (only new claims are refused); the operators hear of them.
Status UpdateNameKeys(Connection& c, const std::function<void(const std::string&)>& log) {
  ResultPtr stored(PQexec(c.get(), "SELECT value FROM meta WHERE key = 'name_key_version'"), &PQclear);
  if (!CommandOk(stored.get())) return QueryError(stored.get(), "cannot read the database's notes");
  if (PQntuples(stored.get()) == 1 && ToInt(Text(stored.get(), 0, 0)) == kDisplayNameKeyVersion) {
    return Status::Ok();
  }
  if (Status s = c.Exec("BEGIN", "cannot begin a migration"); !s.ok()) return s;
  auto body = [&]() -> Status {
    ResultPtr names(PQexec(c.get(), "SELECT player_id, display_name FROM accounts WHERE display_name <> ''"),
                    &PQclear);
    if (!CommandOk(names.get())) return QueryError(names.get(), "cannot read display names");
    std::map<std::string, std::vector<std::string>> holders;
    for (int row = 0; row < PQntuples(names.get()); ++row) {
      std::string playerId(Text(names.get(), row, 0));
      Result<std::string> key = DisplayNameKey(Text(names.get(), row, 1));
      if (!key.ok()) return key.status();
      ResultPtr update = c.Run("set_name_key", {playerId, *key});
      if (!CommandOk(update.get())) return QueryError(update.get(), "cannot update a name key");
      holders[*key].push_back(std::move(playerId));
    }
    for (const auto& [key, players] : holders) {
      if (players.size() < 2) continue;
      std::string line = "backend: players";
      for (const std::string& player : players) line += " " + player;
      log(line + " hold display names that count as one under the current name rules; each keeps its name");
    }
    ResultPtr note = c.Run("set_meta", {"name_key_version", std::to_string(kDisplayNameKeyVersion)});
    if (!CommandOk(note.get())) return QueryError(note.get(), "cannot write the database's notes");
    return c.Exec("COMMIT", "cannot commit a migration");
  };
  Status status = body();
  if (!status.ok()) {
    ResultPtr rollback(PQexec(c.get(), "ROLLBACK"), &PQclear);
  }
  return status;
}

// Brings the schema up to date. The advisory lock makes a second server starting at the same moment wait
// here and then find nothing left to do.
Status Migrate(Connection& c, const std::function<void(const std::string&)>& log, int lastVersion) {
  if (Status s = c.Exec("SET client_min_messages = warning", "cannot set up the connection"); !s.ok())
    return s;
  {
    ResultPtr lock(
        PQexec(c.get(), ("SELECT pg_advisory_lock(" + std::to_string(kMigrationLockKey) + ")").c_str()),
        &PQclear);
    if (!CommandOk(lock.get())) return QueryError(lock.get(), "cannot lock the schema");
  }
  auto migrate = [&]() -> Status {
    if (Status s = c.Exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)",
                          "cannot create the schema version table");
        !s.ok()) {
      return s;
    }
    ResultPtr current(PQexec(c.get(), "SELECT COALESCE(MAX(version), 0) FROM schema_version"), &PQclear);
    if (!CommandOk(current.get())) return QueryError(current.get(), "cannot read the schema version");
    int version = static_cast<int>(ToInt(Text(current.get(), 0, 0)));
    if (version > LatestVersion()) return Status::Internal("database was written by a newer backend");
    for (const Migration& migration : kMigrations) {
      if (migration.version <= version || migration.version > lastVersion) continue;
      // Each step and its record commit together: a server stopped halfway leaves the step undone.
      if (Status s = c.Exec("BEGIN", "cannot begin a migration"); !s.ok()) return s;
      Status step = c.Exec(migration.sql, "cannot migrate the schema");
      if (step.ok()) {
        step = c.Exec(
            ("INSERT INTO schema_version(version) VALUES(" + std::to_string(migration.version) + ")").c_str(),
            "cannot record the schema version");
      }
      if (step.ok()) step = c.Exec("COMMIT", "cannot commit a migration");
      if (!step.ok()) {
        ResultPtr rollback(PQexec(c.get(), "ROLLBACK"), &PQclear);
        return step;
      }
    }
    // An earlier step's tables need not have what this build's statements name.
    if (lastVersion < LatestVersion()) return Status::Ok();
    // The statements name the tables, so they are prepared once the tables exist.
    if (Status s = c.Prepare(); !s.ok()) return s;
    return UpdateNameKeys(c, log);
  };
  Status status = migrate();
  ResultPtr unlock(
      PQexec(c.get(), ("SELECT pg_advisory_unlock(" + std::to_string(kMigrationLockKey) + ")").c_str()),
      &PQclear);
  return status;
}

}  // namespace

Status MigratePostgresSchemaTo(const std::string& url, int version) {
  Result<std::unique_ptr<Connection>> connection = Connect(url, PostgresOptions{}.connectTimeoutSeconds);
  if (!connection.ok()) return connection.status();
  return Migrate(
      **connection, [](const std::string&) {}, std::min(version, LatestVersion()));
}

Result<std::unique_ptr<Storage>> OpenPostgresStorage(const std::string& url, const PostgresOptions& options) {
  auto log = options.log ? options.log : [](const std::string& line) { std::cerr << line << '\n'; };
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<std::unique_ptr<Connection>> writers;
  const int size = std::max(options.poolSize, 1);
  for (int i = 0; i < size + std::max(options.writers, 0); ++i) {
    Result<std::unique_ptr<Connection>> connection = Connect(url, options.connectTimeoutSeconds);
    if (!connection.ok()) return connection.status();
    if (i == 0) {
      if (Status s = Migrate(**connection, log, LatestVersion()); !s.ok()) return s;
    }
    if (Status s = (*connection)->Prepare(); !s.ok()) return s;
    (i < size ? connections : writers).push_back(std::move(connection).value());
  }
  return std::unique_ptr<Storage>(std::make_unique<PostgresStorage>(
      std::move(connections), std::move(writers), options.acquireTimeoutMs));
}

}  // namespace hv::backend
