/*
 * Loads a folder of built web files into memory once and answers requests from that copy. Loading
 * sorts the files into plain ones and compressed twins, then attaches each twin to its plain file.
 * Serving looks the request's path up by exact name, picks the body by the Accept-Encoding header
 * and adds the cache rule settled at load time. Serving changes nothing in the table, so a changed
 * folder shows only after another load.
 */
#include "server/web_files.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace hv::server {
namespace {

// 31536000 seconds are 365 days. The other rule, no-cache, lets a browser keep a copy but makes it
// ask before using it.
constexpr char kImmutable[] = "public, max-age=31536000, immutable";
constexpr char kRevalidate[] = "no-cache";

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
  // char may hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream body;
  // An empty file gives an empty string, not nullopt: inserting no characters marks only the
  // output stream as failed.
  body << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return body.str();
}

}  // namespace

std::string WebContentType(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".data", "application/octet-stream"},
      {".webmanifest", "application/manifest+json"},
      {".json", "application/json"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  std::string lower = Lower(name);
  for (const auto& [ext, type] : kTypes) {
    // A whole suffix is compared, so the order of the table does not matter: "a.json" does not end
    // in ".js". A name that is nothing but an extension does not match.
    if (lower.size() > ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0)
      return std::string(type);
  }
  return "application/octet-stream";
}

bool IsContentHashed(std::string_view name) {
  size_t dot = name.rfind('.');
  // Seventeen characters must precede the last dot: the hash and the dot before it. In
  // "haverloo.0123456789abcdef.wasm" the last dot is at 25, the hash starts at 9 and the other dot
  // is at 8. Without this check the subtractions below would wrap around.
  if (dot == std::string_view::npos || dot < 17) return false;
  std::string_view hash = name.substr(dot - 16, 16);
  if (name[dot - 17] != '.') return false;
  return std::all_of(hash.begin(), hash.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// `coding` must be in lower case, as the names from the header are lowered before comparing. With
// "gzip;q=0, *;q=0.5", "gzip" is refused at the first item, while "br" is found nowhere by name
// and is allowed by the star. An empty header allows nothing.
bool AcceptsEncoding(std::string_view header, std::string_view coding) {
  bool starAllows = false;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = Trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    size_t semi = item.find(';');
    std::string name = Lower(Trim(item.substr(0, semi)));
    double quality = 1;
    if (semi != std::string_view::npos) {
      std::string params = Lower(item.substr(semi + 1));
      size_t q = params.find("q=");
      // Text that is no number reads as 0 and so refuses the coding; without a q the quality stays
      // 1.
      if (q != std::string::npos) quality = std::strtod(params.c_str() + q + 2, nullptr);
    }
    // A coding named outright rules, whatever "*" says.
    if (name == coding) return quality > 0;
    if (name == "*") starAllows = quality > 0;
  }
  return starAllows;
}

Result<std::unique_ptr<WebFiles>> WebFiles::Load(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Status::InvalidArgument("web folder " + dir + " cannot be read: " + ec.message());
  auto files = std::unique_ptr<WebFiles>(new WebFiles());
  // Twins wait here until the whole folder is read, because a directory is listed in no set order
  // and "a.js.gz" may come before "a.js".
  std::map<std::string, std::shared_ptr<const std::string>> gzip, brotli;
  for (const fs::directory_entry& entry : it) {
    if (!entry.is_regular_file(ec)) continue;
    std::string name = entry.path().filename().string();
    std::optional<std::string> body = ReadFile(entry.path());
    // One unreadable file fails the whole load, rather than leaving a build served with a piece
    // missing.
    if (!body) return Status::InvalidArgument("web file " + entry.path().string() + " cannot be read");
    auto endsWith = [&name](std::string_view ext) {
      return name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
    };
    if (endsWith(".gz")) {
      // Keyed by the plain file's name: "a.js.gz" is kept under "a.js".
      gzip[name.substr(0, name.size() - 3)] = std::make_shared<const std::string>(std::move(*body));
    } else if (endsWith(".br")) {
      brotli[name.substr(0, name.size() - 3)] = std::make_shared<const std::string>(std::move(*body));
    } else {
      File file;
      file.contentType = WebContentType(name);
      file.body = std::make_shared<const std::string>(std::move(*body));
      file.immutable = IsContentHashed(name);
      files->files_.emplace(name, std::move(file));
    }
  }
  // A twin without its file is left out: the plain file is what a browser without the encoding gets.
  for (auto& [name, body] : gzip) {
    if (auto f = files->files_.find(name); f != files->files_.end()) f->second.gzip = std::move(body);
  }
  for (auto& [name, body] : brotli) {
    if (auto f = files->files_.find(name); f != files->files_.end()) f->second.brotli = std::move(body);
  }
  if (files->files_.find("index.html") == files->files_.end())
    return Status::InvalidArgument("web folder " + dir +
                                   " has no index.html (build it with tools/web/build.sh)");
  return files;
}

std::optional<HttpResponse> WebFiles::Serve(const HttpRequest& request) const {
  std::string_view path = request.target;
  // "/index.html?v=2" is looked up as "/index.html"; with neither mark present the whole target
  // stays.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string_view name = path.substr(1);
  if (name.empty()) name = "index.html";
  // Only the build's own names: no folders, so nothing outside the files read at start.
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  const File& file = it->second;

  HttpResponse response;
  response.endpoint = "web";
  if (request.method != "GET") {
    // The assignment replaces the whole response, so the endpoint has to be set again after it.
    response = ErrorResponse(405, "MethodNotAllowed", "the game's files are only read");
    response.headers.emplace_back("Allow", "GET, HEAD");
    response.endpoint = "web";
    return response;
  }
  response.contentType = file.contentType;
  // Brotli wins whenever the build has it and the header allows it; the qualities given to the two
  // codings are not compared.
  if (file.brotli && AcceptsEncoding(request.acceptEncoding, "br")) {
    response.keptBody = file.brotli;
    response.headers.emplace_back("Content-Encoding", "br");
  } else if (file.gzip && AcceptsEncoding(request.acceptEncoding, "gzip")) {
    response.keptBody = file.gzip;
    response.headers.emplace_back("Content-Encoding", "gzip");
  } else {
    response.keptBody = file.body;
  }
  // Sent with the plain body too: a cache must know that the answer for this path depends on the
  // header, or it could hand one browser's encoding to another.
  if (file.gzip || file.brotli) response.headers.emplace_back("Vary", "Accept-Encoding");
  response.headers.emplace_back("Cache-Control", file.immutable ? kImmutable : kRevalidate);
  // Tells browsers to keep to the declared type instead of guessing one from the bytes.
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace hv::server
