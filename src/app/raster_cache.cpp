/*
 * Keeps rasterised pictures on disk as a fixed header followed by raw RGBA rows. Store writes a
 * picture under a path built from its name and the size asked for, and Load builds the same path
 * to find it again. Load then checks the header against the art's digest and that size before it
 * reads any pixels. Every failure in Load gives null, so the caller has to be ready to rasterise.
 */
#include "app/raster_cache.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace hv::app {

namespace {

constexpr char kMagic[8] = {'H', 'V', 'R', 'A', 'S', 'T', '0', '1'};

// Written and read as raw memory, 8 + 4 + 4 + 8 = 24 bytes without padding. Changing a field needs
// a new kMagic, or files already on disk would be misread.
struct Header {
  char magic[8];
  uint32_t width;
  uint32_t height;
  uint64_t artDigest;
};

// FNV-1a over the art's bytes: enough to tell one version of a picture from the next.
uint64_t Digest(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  // Unsigned, since a signed byte from 0x80 up would sign-extend and flip the high bits of the
  // hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

// Separators become underscores so the name stays one file in the folder: "ui/coin.svg" at 64 x 64
// gives "ui_coin.svg-64x64.raster".
std::string RasterCache::PathOf(std::string_view name, int w, int h) const {
  std::string file(name);
  for (char& c : file) {
    if (c == '/' || c == '\\') c = '_';
  }
  return folder_ + "/" + file + "-" + std::to_string(w) + "x" + std::to_string(h) + ".raster";
}

SDL_Surface* RasterCache::Load(std::string_view name, std::string_view art, int w, int h) const {
  if (folder_.empty() || w <= 0 || h <= 0) return nullptr;
  std::ifstream in(PathOf(name, w, h), std::ios::binary);
  if (!in) return nullptr;
  Header header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return nullptr;
  // The rasteriser keeps the art's proportions, so the picture asked for at w x h may be smaller.
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.width == 0 ||
      header.width > static_cast<uint32_t>(w) || header.height == 0 ||
      header.height > static_cast<uint32_t>(h) || header.artDigest != Digest(art)) {
    return nullptr;
  }
  // From here the size is the stored one: asked for 64 x 64, a 64 x 40 picture gives a 64 x 40
  // surface.
  w = static_cast<int>(header.width);
  h = static_cast<int>(header.height);
  SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  if (picture == nullptr) return nullptr;
  bool whole = true;
  SDL_LockSurface(picture);
  for (int y = 0; y < h && whole; ++y) {
    char* row = static_cast<char*>(picture->pixels) + static_cast<ptrdiff_t>(y) * picture->pitch;
    whole = static_cast<bool>(in.read(row, static_cast<std::streamsize>(w) * 4));
  }
  SDL_UnlockSurface(picture);
  // A byte left after the last row means the file does not match its header.
  if (!whole || in.peek() != std::char_traits<char>::eof()) {
    SDL_FreeSurface(picture);
    return nullptr;
  }
  return picture;
}

void RasterCache::Store(std::string_view name, std::string_view art, int w, int h,
                        SDL_Surface* picture) const {
  // Load refuses a picture larger than the size asked for, so storing one would be useless.
  if (folder_.empty() || picture == nullptr || picture->w > w || picture->h > h) return;
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_RGBA32, 0);
  if (rgba == nullptr) return;
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  ::chmod(folder_.c_str(), 0700);
  const std::string path = PathOf(name, w, h);
  const std::string part = path + ".part";
  bool written = false;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.width = static_cast<uint32_t>(rgba->w);
    header.height = static_cast<uint32_t>(rgba->h);
    header.artDigest = Digest(art);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    SDL_LockSurface(rgba);
    // Row by row, as pitch may exceed the w * 4 bytes that Load expects.
    for (int y = 0; y < rgba->h; ++y) {
      out.write(static_cast<const char*>(rgba->pixels) + static_cast<ptrdiff_t>(y) * rgba->pitch,
                static_cast<std::streamsize>(rgba->w) * 4);
    }
    SDL_UnlockSurface(rgba);
    // Flushed first, so that a failed write of buffered bytes shows in the stream's state.
    out.flush();
    written = static_cast<bool>(out);
  }
  SDL_FreeSurface(rgba);
  // Renamed into place only when whole, so a reader never sees half a picture.
  if (!written || std::rename(part.c_str(), path.c_str()) != 0) std::filesystem::remove(part, ec);
}

}  // namespace hv::app
