#ifndef KESTREL_LOGMATH_H
#define KESTREL_LOGMATH_H

// Log-space arithmetic shared by the priors, the search and the statistics.
// Probabilities are held as natural logarithms.

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace logmath {

inline constexpr double kNegInf = -std::numeric_limits<double>::infinity();
inline constexpr double kLn10 = 2.302585092994046;  // ln 10

// ln(e^a + e^b) with the larger term as pivot and log1p for the rest.
// Either term may be minus infinity.
inline double logSumExp2(double a, double b) {
  if (a < b) std::swap(a, b);
  if (b == kNegInf) return a;
  return a + std::log1p(std::exp(b - a));
}

// ln Σ exp(f(i)) for i in [0, n) with the first term as pivot: exact only when
// the first term is the largest (callers sort first), as the algorithms assume.
template <class F>
double logSumExpFirstPivot(std::size_t n, F&& f) {
  if (n == 0) return kNegInf;
  const double pivot = f(0);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += std::exp(f(i) - pivot);
  return pivot + std::log(sum);
}

// ln Σ exp(f(i)) for i in [0, n) with the largest term as pivot.
template <class F>
double logSumExpMaxPivot(std::size_t n, F&& f) {
  if (n == 0) return kNegInf;
  double pivot = f(0);
  for (std::size_t i = 1; i < n; ++i) pivot = std::fmax(pivot, f(i));
  if (!std::isfinite(pivot)) return pivot;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += std::exp(f(i) - pivot);
  return pivot + std::log(sum);
}

// Natural logarithm to log10.
inline double lnToLog10(double x) { return x / kLn10; }

}  // namespace logmath

#endif
