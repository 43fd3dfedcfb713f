// Every `#include "FOLDER/..."` in src/, server/ and tests/ must be an arrow that docs/architecture.md
// allows: lower layers never learn of higher ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hv::testing {
namespace {

namespace fs = std::filesystem;

// Folder (e.g. "src/cloud", "server", "tests/screens") -> the folders it may include (e.g. "engine").
using ArrowTable = std::map<std::string, std::set<std::string>>;

// Holds the source tree to the include table in the architecture document. ParseArrowTable turns
// the markdown into a map from folder to allowed folders, TreeSources reads the .h and .cpp files,
// and ForbiddenArrows compares the two and returns one line of text for each breach. The
// comparison works on texts in memory and takes the question about test helpers as a function, so
// the second test can run it on a made-up table and files without touching the disk.
struct SourceFile {
  std::string path;  // from the tree's root, e.g. "src/cloud/register.cpp"
  std::string text;
};

// The rows of the "Allowed includes" table: `folder` | `a`, `b`, ...
ArrowTable ParseArrowTable(const std::string& markdown) {
  ArrowTable table;
  std::istringstream lines(markdown);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    // Any heading that starts with "## " opens or closes the section; a deeper "### " heading
    // leaves it as it is. The header and ruler rows drop out on the next line because they have no
    // backtick after the first bar.
    if (line.starts_with("## ")) inSection = line == "## Allowed includes";
    if (!inSection || !line.starts_with("| `")) continue;
    std::vector<std::string> names;
    // The search starts at 1 to pass the row's leading bar, which makes this the bar that closes
    // the first cell.
    size_t bar = line.find('|', 1);
    for (size_t at = line.find('`'); at != std::string::npos; at = line.find('`', at)) {
      size_t end = line.find('`', at + 1);
      if (end == std::string::npos) break;
      names.push_back(line.substr(at + 1, end - at - 1));
      if (names.size() == 1 && end > bar) break;
      at = end + 1;
    }
    if (names.empty()) continue;
    // The row is created even when no folder follows. An empty row still lets a folder include its
    // own files, while a missing row is reported. Two rows for one folder add up.
    std::set<std::string>& allowed = table[names[0]];
    allowed.insert(names.begin() + 1, names.end());
  }
  return table;
}

// "src/cloud/x.cpp" -> "src/cloud"; "server/api.cpp" -> "server"; "tests/sim/scripts/a.h" -> "tests/sim".
std::string FolderOf(const std::string& path) {
  size_t first = path.find('/');
  // Folders below server/ count as one; without this line "server/db/a.cpp" would give
  // "server/db".
  if (path.starts_with("server/")) return "server";
  size_t second = path.find('/', first + 1);
  return second == std::string::npos ? path.substr(0, first) : path.substr(0, second);
}

// The arrows of `files` that `table` does not allow, one "file:line: from -> to" each. `isTestHelper`
// tells whether an include names one of the tests' own files (tests/FOLDER/...).
std::vector<std::string> ForbiddenArrows(const std::vector<SourceFile>& files, const ArrowTable& table,
                                         const std::function<bool(const std::string&)>& isTestHelper) {
  std::vector<std::string> forbidden;
  for (const SourceFile& file : files) {
    const std::string from = FolderOf(file.path);
    auto row = table.find(from);
    if (row == table.end()) {
      // Reported once for the file, whose includes are then not looked at, since there is nothing
      // to compare them with.
      forbidden.push_back(file.path + ": folder " + from + " has no row in the table");
      continue;
    }
    std::istringstream lines(file.text);
    std::string line;
    // The count goes up in the loop's header, so lines skipped by continue are counted too and the
    // reported number matches the file.
    for (int number = 1; std::getline(lines, line); ++number) {
      const std::string prefix = "#include \"";
      if (!line.starts_with(prefix)) continue;
      std::string target = line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
      size_t slash = target.find('/');
      if (slash == std::string::npos) continue;  // a file of the same folder
      // A test in tests/cloud may include "cloud/cloud_fixture.h" from the tests' own tree, which
      // looks just like an include of src/cloud. Such files are no arrow.
      if (from.starts_with("tests/") && isTestHelper(target)) continue;
      std::string to = target.substr(0, slash);
      // Includes name folders below src/ without that prefix, so "src/cloud" is "cloud" to itself.
      // A tests folder keeps its full name, which no target can equal: tests/cloud needs "cloud"
      // in its row.
      std::string ownName = from.starts_with("src/") ? from.substr(4) : from;
      if (to == ownName || row->second.contains(to)) continue;
      forbidden.push_back(file.path + ":" + std::to_string(number) + ": " + from + " -> " + to);
    }
  }
  return forbidden;
}

const fs::path kRoot = HAVERLOO_SOURCE_DIR;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<SourceFile> TreeSources() {
  std::vector<SourceFile> files;
  for (const char* top : {"src", "server", "tests"}) {
    // The directory iterator throws on a folder that does not exist.
    if (!fs::exists(kRoot / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      // FolderOf looks for forward slashes, which generic_string gives on every platform.
      files.push_back({fs::relative(entry.path(), kRoot).generic_string(), ReadAll(entry.path())});
    }
  }
  return files;
}

TEST(IncludeArrowsTest, EveryIncludeOfTheTreeIsAnAllowedArrow) {
  const ArrowTable table = ParseArrowTable(ReadAll(kRoot / "docs/architecture.md"));
  // ReadAll gives an empty text for a file it cannot open, and so an empty table. Stopping here
  // gives one clear message in place of one for each source file.
  ASSERT_TRUE(table.contains("src/engine")) << "docs/architecture.md has no table of allowed includes";
  const std::vector<SourceFile> files = TreeSources();
  ASSERT_FALSE(files.empty());
  auto isTestHelper = [](const std::string& target) { return fs::exists(kRoot / "tests" / target); };
  EXPECT_THAT(ForbiddenArrows(files, table, isTestHelper), ::testing::IsEmpty());
}

// The check itself: an arrow that points up is found, and the allowed ones pass.
TEST(IncludeArrowsTest, AnArrowOutsideTheTableIsReported) {
  const ArrowTable table = ParseArrowTable(
      "## Allowed includes\n"
      "| folder | may include |\n|---|---|\n"
      "| `src/engine` | `base` |\n| `src/cloud` | `base`, `engine` |\n| `tests/cloud` | `cloud` |\n"
      "## Next\n| `src/screens` | `cloud` |\n");
  EXPECT_EQ(table.at("src/cloud"), (std::set<std::string>{"base", "engine"}));
  EXPECT_FALSE(table.contains("src/screens")) << "rows after the table's section are not part of it";

  const std::vector<SourceFile> files = {
      {"src/cloud/register.cpp",
       "#include \"cloud/cloud_manager.h\"\n#include \"engine/engine.h\"\n#include \"screens/game.h\"\n"},
      {"src/engine/engine.cpp", "#include \"engine/engine.h\"\n#include <vector>\n#include \"local.h\"\n"},
      {"tests/cloud/cloud_test.cpp", "#include \"cloud/cloud_fixture.h\"\n#include \"screens/game.h\"\n"},
      {"src/screens/game.cpp", "#include \"screens/game.h\"\n"},
  };
  auto isTestHelper = [](const std::string& target) { return target == "cloud/cloud_fixture.h"; };
  // Breaches come in the order of the files and their lines. The own-folder includes, the allowed
  // engine, <vector>, "local.h" and the helper leave no trace.
  EXPECT_THAT(ForbiddenArrows(files, table, isTestHelper),
              ::testing::ElementsAre("src/cloud/register.cpp:3: src/cloud -> screens",
                                     "tests/cloud/cloud_test.cpp:2: tests/cloud -> screens",
                                     "src/screens/game.cpp: folder src/screens has no row in the table"));
}

}  // namespace
}  // namespace hv::testing
