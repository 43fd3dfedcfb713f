// The operators' side of the program: the session key file it makes on first start, and the admin
// commands run on the database while no server runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "server_process.h"

namespace hv::server::testing {
namespace {

TEST(SessionKeyFileTest, MadeOnFirstStartForTheOwnerOnlyAndKeptAcrossRestarts) {
  TempDir dir;
  // Port 0 lets the system pick a free port, which server.port() then reports, so tests can run
  // side by side. The key's path is relative to the server's directory.
  const std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--session-key-file", "keys/session.key"};
  fs::create_directories(dir.path() / "keys");
  std::string ticket;
  {
    // The block ends this server before the second one starts on the same files; only the ticket
    // outlives it.
    ServerProcess server(dir.path(), args);
    ASSERT_NE(server.port(), 0);
    Client client(server.port());
    ticket = client.Send("POST", "/v1/login", Json{{"custom_id", "device-a"}, {"create", true}}.dump())
                 .json()["ticket"];
  }
  // The word struct is needed, since the function stat hides the type of the same name.
  struct stat info {};
  ASSERT_EQ(stat((dir.path() / "keys/session.key").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving read and write for the
  // owner and nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream file(dir.path() / "keys/session.key");
  std::string key;
  std::getline(file, key);
  // 32 bytes written as 64 lower-case hex digits; getline has already taken off the line's end.
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;

  ServerProcess restarted(dir.path(), args);
  Client client(restarted.port());
  EXPECT_EQ(client.Send("GET", "/v1/title-data", "", ticket).status, 200)
      << "the same key, so the ticket holds";
  EXPECT_EQ(restarted.Log().find(key), std::string::npos) << "the key is never logged";
}

TEST(SessionKeyFileTest, AShortKeyIsRefused) {
  TempDir dir;
  // The unnamed stream is closed at the end of this statement, so the key is on disk before the
  // command starts.
  std::ofstream(dir.path() / "short.key") << "too short\n";
  Output output =
      RunServerCommand(dir.path(), {"--listen", "127.0.0.1:0", "--session-key-file", "short.key"});
  EXPECT_EQ(output.status, 1);
  EXPECT_NE(output.err.find("less than 32 bytes"), std::string::npos) << output.err;
  EXPECT_EQ(output.err.find("too short"), std::string::npos) << "the key itself is not shown";
}

// The new version goes into a named database, and the default one must still say 66, which shows
// that --database decides where a command writes. The option is given in both spellings, as two
// words and with an equals sign.
TEST(AdminCommandTest, RaisesTheVersionTheServerThenAnswers) {
  TempDir dir;
  Output set =
      RunServerCommand(dir.path(), {"--database", "sqlite:admin.sqlite3", "title", "set", "Version", "67"});
  EXPECT_EQ(set.status, 0) << set.err;
  Output get = RunServerCommand(dir.path(), {"title", "get"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "Version\t66\n") << "the default database is another one, seeded anew";

  Output raised = RunServerCommand(dir.path(), {"--database=sqlite:admin.sqlite3", "title", "get"});
  EXPECT_EQ(raised.out, "Version\t67\n");
  ServerProcess server(dir.path(), {"--listen", "127.0.0.1:0", "--database", "sqlite:admin.sqlite3"});
  Client client(server.port());
  std::string ticket =
      client.Send("POST", "/v1/login", Json{{"custom_id", "device-a"}, {"create", true}}.dump())
          .json()["ticket"];
  EXPECT_EQ(client.Send("GET", "/v1/title-data", "", ticket).json()["data"]["Version"], "67");
}

// A player saved three farms; the operator lists them and brings back the first, which the game then
// loads, and can undo that restore in turn.
TEST(AdminCommandTest, RestoresAKeptRecordAndKeepsTheReplacedOne) {
  TempDir dir;
  // Used for both server runs, so that the second opens the database the commands have worked on.
  const std::vector<std::string> serve = {"--listen", "127.0.0.1:0", "--database", "sqlite:farm.sqlite3"};
  std::string player;
  std::string ticket;
  {
    // Confined to this block so that the server has stopped before the admin commands run.
    ServerProcess server(dir.path(), serve);
    Client client(server.port());
    Reply login = client.Send("POST", "/v1/login", Json{{"custom_id", "device-a"}, {"create", true}}.dump());
    player = login.json()["player_id"];
    ticket = login.json()["ticket"];
    ASSERT_EQ(client.Send("POST", "/v1/display-name", Json{{"display_name", "Hrusha"}}.dump(), ticket).status,
              200);
    // Saved oldest first. The history below shows the first field as the level, the second as the
    // pigs and the last as the nickname; the third save, at level 1, is the current one.
    for (const char* record :
         {"12;3400;0;0;0;0;0;0;Hrusha", "13;50;0;0;0;0;0;0;Hrusha", "1;0;0;0;0;0;0;0;Hrusha"}) {
      ASSERT_EQ(
          client.Send("POST", "/v1/player-data", Json{{"data", {{"data", record}}}}.dump(), ticket).status,
          200);
    }
  }
  const std::vector<std::string> database = {"--database", "sqlite:farm.sqlite3"};
  // Takes the words by value, because it puts the database option in front of them.
  auto run = [&](std::vector<std::string> words) {
    words.insert(words.begin(), database.begin(), database.end());
    return RunServerCommand(dir.path(), words);
  };

  Output found = run({"player", "find", "HRUSHA"});
  EXPECT_EQ(found.status, 0) << found.err;
  // The time of the last save changes with each run, so the comparison stops after the first two
  // digits of its year.
  const std::string prefix = player + "\tHrusha\tlevel 1\tlast save 20";
  EXPECT_EQ(found.out.substr(0, prefix.size()), prefix) << found.out;
  EXPECT_EQ(found.out.back(), '\n');
  EXPECT_EQ(found.out.find('\n'), found.out.size() - 1) << "one player of that name";

  // Entry 0 is the current record and higher numbers are older, so the farm of level 12 that is to
  // come back is number 2.
  Output history = run({"player", "history", player});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(history.out,
            "0\tcurrent\tlevel 1\tpigs 0\tnickname Hrusha\n"
            "1\tkept\tlevel 13\tpigs 50\tnickname Hrusha\n"
            "2\tkept\tlevel 12\tpigs 3400\tnickname Hrusha\n");
  Output restored = run({"player", "restore", player, "2"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  // Restoring adds an entry instead of moving one: the replaced level 1 becomes number 1, the
  // older ones move down by one, and the level 12 record is both current and still kept as number
  // 3.
  EXPECT_EQ(run({"player", "history", player}).out,
            "0\tcurrent\tlevel 12\tpigs 3400\tnickname Hrusha\n"
            "1\tkept\tlevel 1\tpigs 0\tnickname Hrusha\n"
            "2\tkept\tlevel 13\tpigs 50\tnickname Hrusha\n"
            "3\tkept\tlevel 12\tpigs 3400\tnickname Hrusha\n")
      << "the replaced record is kept, so the restore can be undone";

  ServerProcess server(dir.path(), serve);
  Client client(server.port());
  // The ticket from the first server run still holds, and the game gets the restored record byte
  // for byte.
  EXPECT_EQ(client.Send("GET", "/v1/player-data", "", ticket).json()["data"]["data"],
            "12;3400;0;0;0;0;0;0;Hrusha");

  // The restore has left three kept records, hence "1 to 3" in the message. A number out of range
  // and a word that is no number get the same answer.
  const struct {
    std::vector<std::string> words;
    const char* says;
  } refused[] = {
      {{"player", "restore", player, "9"}, "1 to 3"},     {{"player", "restore", player, "two"}, "1 to 3"},
      {{"player", "history", "NOBODY"}, "NotFound"},      {{"player", "find", "Nobody"}, "NotFound"},
      {{"player", "restore", "NOBODY", "1"}, "NotFound"},
  };
  for (const auto& c : refused) {
    Output output = run(c.words);
    EXPECT_EQ(output.status, 1) << c.says;
    EXPECT_NE(output.err.find(c.says), std::string::npos) << output.err;
  }
}

// A backup taken while the server runs serves as the database of another server, and never writes
// over a file that is there.
TEST(AdminCommandTest, BacksUpTheRunningServersDatabaseToANewFile) {
  TempDir dir;
  // Stays up to the end of the test, so the backup is taken from a database in use.
  ServerProcess server(dir.path(), {"--listen", "127.0.0.1:0", "--database", "sqlite:live.sqlite3"});
  Client client(server.port());
  std::string ticket =
      client.Send("POST", "/v1/login", Json{{"custom_id", "device-a"}, {"create", true}}.dump())
          .json()["ticket"];
  ASSERT_EQ(client.Send("POST", "/v1/player-data", Json{{"data", {{"data", "7;70"}}}}.dump(), ticket).status,
            200);

  Output backup =
      RunServerCommand(dir.path(), {"--database", "sqlite:live.sqlite3", "backup", "copy.sqlite3"});
  EXPECT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(backup.out, "backed up to copy.sqlite3\n");
  // The same command again must fail on the existing file, with the file's name in the message.
  Output again =
      RunServerCommand(dir.path(), {"--database", "sqlite:live.sqlite3", "backup", "copy.sqlite3"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("cannot make the backup file copy.sqlite3"), std::string::npos) << again.err;
  EXPECT_EQ(client.Send("GET", "/v1/player-data", "", ticket).status, 200) << "the server went on";

  fs::create_directories(dir.path() / "restored");
  fs::copy_file(dir.path() / "copy.sqlite3", dir.path() / "restored" / "db.sqlite3");
  // Tickets are checked against the session key, so the copied database alone would not do: with a
  // key of its own the second server would refuse the ticket issued by the first.
  fs::copy_file(dir.path() / "haverloo-server.key", dir.path() / "restored" / "haverloo-server.key");
  ServerProcess restored(dir.path() / "restored",
                         {"--listen", "127.0.0.1:0", "--database", "sqlite:db.sqlite3"});
  Client other(restored.port());
  EXPECT_EQ(other.Send("GET", "/v1/player-data", "", ticket).json()["data"]["data"], "7;70");
}

// Support staff bring a player's account to a new phone by hand; the log says so without the phone's
// identifier, which is a credential.
TEST(AdminCommandTest, LinksADeviceToAnAccountWhileTheServerRuns) {
  TempDir dir;
  ServerProcess server(dir.path(), {"--listen", "127.0.0.1:0", "--database", "sqlite:farm.sqlite3"});
  Client client(server.port());
  const std::string player =
      client.Send("POST", "/v1/login", Json{{"custom_id", "old-phone-51c2"}, {"create", true}}.dump())
          .json()["player_id"];
  // Puts the database option before the words of each command, so the commands open the same file
  // as the running server.
  auto run = [&](std::vector<std::string> words) {
    words.insert(words.begin(), {"--database", "sqlite:farm.sqlite3"});
    return RunServerCommand(dir.path(), words);
  };

  Output linked = run({"player", "link", player, "new-phone-e07a"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  const std::string said = "linked device ";
  ASSERT_EQ(linked.out.substr(0, said.size()), said) << linked.out;
  // The twelve characters stand for the device in place of its identifier. The comparison of the
  // whole output below fails if they are more or fewer.
  const std::string device = linked.out.substr(said.size(), 12);
  EXPECT_EQ(linked.out, said + device + " to " + player + "\n");
  EXPECT_NE(linked.err.find("admin: linked device " + device + " to player " + player), std::string::npos)
      << linked.err;
  // Output and log are searched together, as the identifier must appear in neither.
  EXPECT_EQ((linked.out + linked.err).find("new-phone-e07a"), std::string::npos);

  // With create false a login can only find an existing account, so equal player ids prove the
  // link; the old phone must keep working as well.
  for (const char* device : {"new-phone-e07a", "old-phone-51c2"}) {
    Reply login = client.Send("POST", "/v1/login", Json{{"custom_id", device}, {"create", false}}.dump());
    EXPECT_EQ(login.json()["player_id"], player) << device;
  }

  // Status 1 means that a well-formed command was refused, status 2 that the command line itself
  // was wrong. An empty identifier is the former, a missing one the latter.
  const struct {
    std::vector<std::string> words;
    int status;
    const char* says;
  } refused[] = {
      {{"player", "link", "NOBODY", "new-phone-e07a"}, 1, "NotFound"},
      {{"player", "link", player, ""}, 1, "InvalidArgument"},
      {{"player", "link", player}, 2, "usage: haverloo-server player link ID CUSTOM_ID"},
  };
  for (const auto& c : refused) {
    Output output = run(c.words);
    EXPECT_EQ(output.status, c.status) << c.says;
    EXPECT_NE(output.err.find(c.says), std::string::npos) << output.err;
  }
}

TEST(AdminCommandTest, RefusesMisuseWithItsUsage) {
  TempDir dir;
  // An empty key is well formed and fails with 1 when it is carried out, while a missing value, an
  // unknown command or an unsupported database address fails with 2.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"title", "set", "Version"}, 2, "usage: haverloo-server title set KEY VALUE"},
      {{"title", "remove", "Version"}, 2, "unknown command"},
      {{"title", "set", "", "1"}, 1, "InvalidArgument"},
      {{"--database", "mysql://db", "title", "get"}, 2, "--database"},
  };
  for (const auto& c : cases) {
    Output output = RunServerCommand(dir.path(), c.args);
    EXPECT_EQ(output.status, c.status) << c.says;
    EXPECT_NE(output.err.find(c.says), std::string::npos) << output.err;
  }
}

TEST(AdminCommandTest, HelpListsOptionsAndCommands) {
  TempDir dir;
  Output help = RunServerCommand(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--listen HOST:PORT"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("title set KEY VALUE"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace hv::server::testing
