#ifndef KESTREL_TESTS_SUPPORT_RECORDS_H
#define KESTREL_TESTS_SUPPORT_RECORDS_H

// Small builders of configuration records shared by the list and store tests.

#include <limits>
#include <utility>

#include "configs.h"

namespace testsupport {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A record with its log Bayes factor and log posterior.
inline ConfigStats record(SnpSet snps, double logBF, double logPost) {
  ConfigStats r;
  r.config = std::move(snps);
  r.logBF = logBF;
  r.logPost = logPost;
  return r;
}

// A record whose log Bayes factor and log posterior are both logPost.
inline ConfigStats record(SnpSet snps, double logPost) { return record(std::move(snps), logPost, logPost); }

}  // namespace testsupport

#endif
