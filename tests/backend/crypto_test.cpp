/*
 * Checks Sha256Hex against a table of inputs and their digests, first on one thread and then from
 * eight threads sharing that table, and checks the length, alphabet and uniqueness of what
 * RandomHex returns.
 */
#include "backend/crypto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hv::testing {

using namespace hv::backend;

namespace {

struct Vector {
  std::string input;
  const char* digest;
};

// Published vectors, plus lengths around the 56- and 64-byte block edges where padding spills into a
// second block.
TEST(Sha256Test, MatchesKnownDigests) {
  // Padding adds one byte and an eight-byte length, so 55 bytes fill one block exactly (55 + 1 + 8
  // = 64) and 56 need a second. 119 and 120 sit on the same edge one block later.
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"Хрюша", "75fffcca35911c2a34e60cd7d0b175a5f8c13fc75767089c76a21140d21fcd58"},
  };
  for (const Vector& v : vectors) {
    EXPECT_EQ(Sha256Hex(v.input).value(), v.digest) << "input of " << v.input.size() << " bytes";
  }
  // Each thread digests with state of its own: many at once still give each input its own digest.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&vectors, &wrong, t] {
      for (int round = 0; round < 200; ++round) {
        // Threads start at neighbouring entries and wrap around the 11 vectors, so threads in step
        // hash different inputs: thread 3 in round 10 takes 13 % 11 = 2.
        const Vector& v = vectors[(t + round) % std::size(vectors)];
        if (Sha256Hex(v.input).value() != v.digest) ++wrong;
      }
    });
  }
  // The threads hold references to the table and the counter, so they must end before the count is
  // read and before either goes out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RandomHexTest, GivesTwoLowerCaseHexDigitsPerByteAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    Result<std::string> hex = RandomHex(32);
    ASSERT_TRUE(hex.ok()) << hex.status().ToString();
    ASSERT_EQ(hex->size(), 64u);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos) << *hex;
    // The insert reports false for a string already seen. With 256 random bits a draw, a repeat by
    // chance is out of the question.
    EXPECT_TRUE(seen.insert(*hex).second);
  }
  EXPECT_EQ(RandomHex(0).value(), "");
}

}  // namespace
}  // namespace hv::testing
