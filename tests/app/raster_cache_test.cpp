// Rasterised art kept between starts: what was stored comes back pixel for pixel, and anything that
// does not match the art or the size, or is damaged, reads as absent so the art is rasterised again.
#include "app/raster_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/temp_folder.h"

namespace hv::testing {
namespace {

using app::RasterCache;

// An absent picture is a null pointer here, and unique_ptr never calls its deleter on null, so a
// failed load needs no special handling.
struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

// Fills each byte, alpha included, from its column and row, wrapping at 256: byte 4 of row 1 is 4
// * 7 + 13 = 41. Swapped channels, shifted rows or altered alpha would therefore show up in a
// comparison.
Surface Picture(int w, int h) {
  Surface s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
  auto* pixels = static_cast<uint8_t*>(s->pixels);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w * 4; ++x) pixels[y * s->pitch + x] = static_cast<uint8_t>(x * 7 + y * 13);
  }
  return s;
}

bool SamePixels(SDL_Surface* a, SDL_Surface* b) {
  if (a->w != b->w || a->h != b->h) return false;
  // Compares row by row, since each surface may pad its rows to a different pitch and padding
  // bytes carry no picture; both must hold four bytes a pixel.
  for (int y = 0; y < a->h; ++y) {
    if (std::memcmp(static_cast<uint8_t*>(a->pixels) + y * a->pitch,
                    static_cast<uint8_t*>(b->pixels) + y * b->pitch, static_cast<size_t>(a->w) * 4) != 0) {
      return false;
    }
  }
  return true;
}

TEST(RasterCache, WhatWasStoredComesBackForTheSameArtAndSize) {
  TempFolder folder;
  RasterCache cache(folder / "art-cache");
  Surface picture = Picture(40, 24);
  // The size given is the one asked for, 40x32, while the picture is 40x24; loading must use the
  // asked size too.
  cache.Store("pig.svg", "<svg>pig</svg>", 40, 32, picture.get());
  Surface back(cache.Load("pig.svg", "<svg>pig</svg>", 40, 32));
  ASSERT_TRUE(back);
  EXPECT_TRUE(SamePixels(picture.get(), back.get())) << "a picture kept its proportions and its pixels";
}

TEST(RasterCache, OtherArtOtherSizeOrADamagedFileReadAsAbsent) {
  TempFolder folder;
  const std::string dir = folder / "art-cache";
  RasterCache cache(dir);
  Surface picture = Picture(16, 16);
  cache.Store("coin.svg", "<svg>coin</svg>", 16, 16, picture.get());
  EXPECT_FALSE(Surface(cache.Load("coin.svg", "<svg>new coin</svg>", 16, 16))) << "the art changed";
  EXPECT_FALSE(Surface(cache.Load("coin.svg", "<svg>coin</svg>", 24, 24))) << "another size";
  EXPECT_FALSE(Surface(cache.Load("pig.svg", "<svg>coin</svg>", 16, 16))) << "another picture";
  EXPECT_FALSE(Surface(RasterCache("").Load("coin.svg", "<svg>coin</svg>", 16, 16))) << "no folder, no cache";
  // The file's name joins the picture's name and the asked size, so this path must follow any
  // change to that naming.
  const std::string file = dir + "/coin.svg-16x16.raster";
  ASSERT_TRUE(std::filesystem::exists(file));
  std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1);
  EXPECT_FALSE(Surface(cache.Load("coin.svg", "<svg>coin</svg>", 16, 16))) << "cut short";
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // load below.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "not a picture";
  EXPECT_FALSE(Surface(cache.Load("coin.svg", "<svg>coin</svg>", 16, 16))) << "not a picture at all";
}

}  // namespace
}  // namespace hv::testing
