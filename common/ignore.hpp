#pragma once
// The one way a result is left unread. Every call says why ignoring it is right there; a result
// whose failure matters is handled (logged, or made the caller's failure) instead.
#include <cstddef>

namespace tarvelin {

template <class Result, std::size_t N>
void ignore_result(Result&&, [[maybe_unused]] const char (&why)[N]) noexcept {
  static_assert(N > 1, "say why the result may be ignored");
}

}  // namespace tarvelin
