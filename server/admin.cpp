#include "server/admin.h"

#include "backend/backend_core.h"

namespace hv::server {
namespace {

using Words = std::vector<std::string>;

int Failed(std::ostream& err, const Status& status) {
  err << "haverloo-server: " << status.ToString() << "\n";
  return 1;
}

int TitleGet(backend::Storage& storage, const Words&, std::ostream& out, std::ostream& err) {
  Result<backend::KeyValues> data = storage.GetTitleData();
  if (!data.ok()) return Failed(err, data.status());
  for (const auto& [key, value] : *data) out << key << "\t" << value << "\n";
  return 0;
}

int TitleSet(backend::Storage& storage, const Words& args, std::ostream& out, std::ostream& err) {
  // The core's checks of keys and values hold for operators too.
  backend::BackendCore core(storage);
  if (Status s = core.SetTitleData(args[0], args[1]); !s.ok()) return Failed(err, s);
  out << args[0] << "\t" << args[1] << "\n";
  return 0;
}

struct Command {
  std::vector<const char*> words;  // the command's fixed words
  std::size_t arguments;           // how many words follow them
  const char* usage;
  const char* help;
  int (*run)(backend::Storage&, const Words&, std::ostream&, std::ostream&);
};

const Command kCommands[] = {
    {{"title", "get"}, 0, "title get", "print every title data entry, one KEY<tab>VALUE a line", TitleGet},
    {{"title", "set"},
     2,
     "title set KEY VALUE",
     "set a title data entry, e.g. title set Version 67",
     TitleSet},
};

}  // namespace

int RunAdminCommand(backend::Storage& storage, const Words& words, std::ostream& out, std::ostream& err) {
  for (const Command& command : kCommands) {
    if (words.size() < command.words.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < command.words.size(); ++i) match = match && words[i] == command.words[i];
    if (!match) continue;
    if (words.size() != command.words.size() + command.arguments) {
      err << "usage: haverloo-server " << command.usage << "\n";
      return 2;
    }
    return command.run(storage, Words(words.begin() + static_cast<long>(command.words.size()), words.end()),
                       out, err);
  }
  err << "haverloo-server: unknown command (see --help)\n";
  return 2;
}

std::string AdminHelp() {
  std::string text;
  for (const Command& command : kCommands)
    text += "  " + std::string(command.usage) + "\n      " + command.help + "\n";
  return text;
}

}  // namespace hv::server
