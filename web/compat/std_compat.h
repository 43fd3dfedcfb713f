#pragma once
// Included before every source of the browser build: the pieces of C++20 and C++17 that the
// compiler's C++ library (an older libc++) lacks, so that the game's sources stay the desktop's.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <version>

namespace std {

#if !defined(__cpp_lib_bit_cast)
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
#endif

// Floating-point to_chars and from_chars: the C library's printf and strtof round exactly, as these
// must.
inline to_chars_result to_chars(char* first, char* last, double value, chars_format format, int precision) {
  const char* pattern = format == chars_format::scientific ? "%.*e"
                        : format == chars_format::fixed    ? "%.*f"
                                                           : "%.*g";
  int n = snprintf(first, static_cast<size_t>(last - first), pattern, precision, value);
  if (n < 0 || n >= last - first) return {last, errc::value_too_large};
  return {first + n, errc()};
}

inline to_chars_result to_chars(char* first, char* last, float value, chars_format format, int precision) {
  return to_chars(first, last, static_cast<double>(value), format, precision);
}

inline from_chars_result from_chars(const char* first, const char* last, float& value,
                                    chars_format /*format*/ = chars_format::general) {
  // strtof would take leading spaces and a plus sign, which from_chars does not.
  if (first == last || *first == ' ' || *first == '+' || *first == '\t' || *first == '\n')
    return {first, errc::invalid_argument};
  const string text(first, last);
  char* end = nullptr;
  errno = 0;
  const float read = strtof(text.c_str(), &end);
  const char* stop = first + (end - text.c_str());
  if (stop == first) return {first, errc::invalid_argument};
  if (errno == ERANGE && (isinf(read) || read == 0.0f)) return {stop, errc::result_out_of_range};
  value = read;
  return {stop, errc()};
}

inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format /*format*/ = chars_format::general) {
  if (first == last || *first == ' ' || *first == '+' || *first == '\t' || *first == '\n')
    return {first, errc::invalid_argument};
  const string text(first, last);
  char* end = nullptr;
  errno = 0;
  const double read = strtod(text.c_str(), &end);
  const char* stop = first + (end - text.c_str());
  if (stop == first) return {first, errc::invalid_argument};
  if (errno == ERANGE && (isinf(read) || read == 0.0)) return {stop, errc::result_out_of_range};
  value = read;
  return {stop, errc()};
}

}  // namespace std

// The browser's files live in memory and are never set aside: a rename that refuses to replace
// reports itself unsupported, and the caller's fallback (a hard link) does the work.
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
inline int renameat2(int, const char*, int, const char*, unsigned int) {
  errno = ENOSYS;
  return -1;
}
#endif
