#pragma once
// Bytes from the kernel's secure random generator, for identifiers, tickets and codes that must not
// be guessed. Safe to call from many threads at once.
#include <cstddef>
#include <cstdint>

namespace hv {

// Fills `out` with `size` random bytes: getrandom, which waits until the generator is seeded, or
// /dev/urandom on a kernel without it. False when neither delivers; never a weaker source.
bool ReadSystemRandom(std::uint8_t* out, std::size_t size);

}  // namespace hv
