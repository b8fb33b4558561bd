#pragma once

#include <cfenv>
#include <cmath>

namespace pictora {

// Round to the nearest integer, halves to even (Python's round()); exact on the binary value,
// so 0.5 -> 0, 1.5 -> 2, 2.5 -> 2.
inline double round_half_even(double value) noexcept {
  // nearbyint follows the current rounding mode; pin it so a caller's fesetround cannot leak in.
  const int saved = std::fegetround();
  if (saved != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double result = std::nearbyint(value);
  if (saved != FE_TONEAREST) std::fesetround(saved);
  return result;
}

}  // namespace pictora
