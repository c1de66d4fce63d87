#pragma once
// Test side of the bcm_host stand-in: what the library was called with, and
// a way to choose its answers.
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace bcm_standin
{

/// One call into the library.
struct Call {
  std::string function;             ///< the library function's name
  std::vector<std::uintmax_t> args; ///< its arguments in order, each as arg() gives it
  std::string text;                 ///< vc_gencmd only: the command after formatting

  bool operator==(const Call &o) const
  {
    return function == o.function && args == o.args && text == o.text;
  }
};

/// How an argument is recorded: pointers by address, signed values
/// sign-extended, unsigned values and enumerations as they are.
template <typename T> std::uintmax_t arg(T v)
{
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<std::uintptr_t>(v);
  else if constexpr (std::is_enum_v<T>)
    return arg(static_cast<std::underlying_type_t<T>>(v));
  else if constexpr (std::is_signed_v<T>)
    return static_cast<std::uintmax_t>(static_cast<std::intmax_t>(v));
  else
    return static_cast<std::uintmax_t>(v);
}

/// Forgets recorded calls, counters, handles, chosen results and the observer.
void reset();

std::vector<Call> calls();
int init_count();   ///< bcm_host_init calls since reset()
int deinit_count(); ///< bcm_host_deinit calls since reset()

/// Every later call of `function` returns `result` (converted to its result
/// type) instead of the board's answer; its other effects stay.
void set_result(const std::string &function, std::intmax_t result);

/// Called after each recorded call, on the caller's thread, with the
/// function's name; lets a test put library calls in line with other events.
/// It may run during static destruction, so it must not rely on objects with
/// static storage. nullptr removes it.
void set_observer(void (*observer)(const char *function));

inline std::ostream &operator<<(std::ostream &os, const Call &c)
{
  os << c.function << "(";
  for (size_t i = 0; i < c.args.size(); i++)
    os << (i ? ", " : "") << "0x" << std::hex << c.args[i] << std::dec;
  if (!c.text.empty())
    os << ", \"" << c.text << "\"";
  return os << ")";
}

} // namespace bcm_standin
