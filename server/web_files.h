#pragma once
// The web build's files, served beside the API on the same origin (`haverloo-server --web DIR`).
//
// The folder is the output of tools/web/build.sh: a flat set of files, every one but the page named
// with a hash of its content, each with optional precompressed twins NAME.gz and NAME.br. Everything
// is read into memory when the server starts, so only the files that were there can ever be served:
// no path from a request reaches the file system.
//
// An answer carries the file's MIME type (application/wasm for the wasm), the best encoding the
// browser accepts (brotli, then gzip, then none), and a cache rule: content-hashed files are kept by
// browsers for a year, unchanged; the page is checked again on every visit, so that a new build
// reaches players at once.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "server/api.h"

namespace hv::server {

// The MIME type for a file name, by its extension; application/octet-stream when unknown.
std::string WebContentType(std::string_view name);
// True for a name like "haverloo.0123456789abcdef.wasm": a hash of 16 hexadecimal digits before the
// extension, given by the build to files whose name changes whenever their content does.
bool IsContentHashed(std::string_view name);
// Whether an Accept-Encoding header value allows `coding` ("gzip", "br"): listed (or "*") with a
// quality above 0.
bool AcceptsEncoding(std::string_view acceptEncoding, std::string_view coding);

class WebFiles {
 public:
  // Reads the build's files in `dir`. Fails when the folder cannot be read or has no index.html.
  static Result<std::unique_ptr<WebFiles>> Load(const std::string& dir);

  // The answer for `request` when its path names one of the files ("/" is the page), nullopt for
  // any other path. Only GET is answered (405 otherwise; the HTTP layer answers HEAD as GET).
  std::optional<HttpResponse> Serve(const HttpRequest& request) const;

  std::size_t FileCount() const { return files_.size(); }

 private:
  // The bytes are shared with every answer that sends them, so that no request copies a file.
  struct File {
    std::string contentType;
    std::shared_ptr<const std::string> body;
    std::shared_ptr<const std::string> gzip;  // null when the build has no such twin
    std::shared_ptr<const std::string> brotli;
    bool immutable = false;
  };
  std::map<std::string, File, std::less<>> files_;
};

}  // namespace hv::server
