// Scoring runs tens of thousands of times per search step on workspaces sized
// once: a second pass over a batch of configurations must not touch the heap.

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <vector>

#include "chol.h"
#include "config.h"
#include "support/alloc_count.h"
#include "support/kernel_reference.h"

namespace {

struct Batch {
  static constexpr Eigen::Index kMax = 6;
  Config config{5000, {0.0025, 0.01, 0.04}};
  Eigen::VectorXd z = kernelref::randomNormal(kMax + 2, 3.0, 1);
  Eigen::MatrixXd r = kernelref::ar1(kMax + 2, 0.5);
  // What the search step gathers per deleted position, built before scoring.
  std::vector<Eigen::VectorXd> zWithout, rToNewWithout;
  Config::Workspace ws{kMax + 1};
  Chol chol;
  Chol::SummaryBF current{kMax + 1}, reduced{kMax + 1};
  double checksum = 0.0;

  Batch() {
    for (Eigen::Index i = 0; i < kMax; ++i) {
      Eigen::VectorXd zi(kMax - 1), ri(kMax - 1);
      for (Eigen::Index j = 0, o = 0; j < kMax; ++j) {
        if (j == i) continue;
        zi(o) = z(j);
        ri(o++) = r(j, kMax);
      }
      zWithout.push_back(zi);
      rToNewWithout.push_back(ri);
    }
  }

  void run() {
    for (Eigen::Index k = 0; k <= kMax; ++k) {
      BF small, large;
      config.multipleSNPs_BF_small4(z.head(k), r.topLeftCorner(k, k), &small, ws);
      config.multipleSNPs_BF_large(z.head(k), r.topLeftCorner(k, k), &large, ws);
      checksum += small.logBF + large.logBF + config.multipleSNPs_loglik(z.head(k), r.topLeftCorner(k, k), ws);
    }
    BF single;
    config.singleSNP_BF_small(z(0), &single);
    config.singleSNP_BF_large(z(0), &single);
    checksum += single.logBF + config.singleSNP_loglik(z(0));

    chol.getSummaryBF(false, z.head(kMax), r.topLeftCorner(kMax, kMax), 5000, 0.0025, &current);
    checksum += config.multipleSNPs_BF_smallChol(current);
    for (Eigen::Index j = kMax; j < kMax + 2; ++j)
      checksum += config.multipleSNPs_BF_smallAdd(z(j), r.col(j).head(kMax), current, ws);
    for (Eigen::Index i = 0; i < kMax; ++i) {
      reduced = current;
      chol.extract(static_cast<std::uint32_t>(i), &reduced);
      checksum += config.multipleSNPs_BF_smallDelete(zWithout[static_cast<std::size_t>(i)], &reduced);
      checksum += config.multipleSNPs_BF_smallAdd(z(kMax), rToNewWithout[static_cast<std::size_t>(i)], reduced, ws);
    }
  }
};

TEST(ScoringAllocationTest, SecondPassAllocatesNothing) {
  Batch batch;
  batch.run();
  const double first = batch.checksum;
  ASSERT_TRUE(std::isfinite(first));
  long allocations = 0;
  {
    const AllocCount count;
    batch.run();
    allocations = count.count();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_DOUBLE_EQ(batch.checksum, 2.0 * first);  // the counted pass did the same work
}

// The counter sees what it must: a heap vector, and (where malloc is counted)
// an Eigen matrix, which allocates through malloc rather than operator new.
TEST(ScoringAllocationTest, CounterSeesAllocations) {
  long vectorAllocations = 0, eigenAllocations = 0;
  {
    const AllocCount count;
    std::vector<double> v(16, 1.0);
    vectorAllocations = count.count();
    Eigen::MatrixXd m = Eigen::MatrixXd::Ones(8, 8);
    eigenAllocations = count.count() - vectorAllocations;
    EXPECT_EQ(v[0] + m(0, 0), 2.0);
  }
  EXPECT_GE(vectorAllocations, 1);
  if (AllocCount::countsMalloc()) {
    EXPECT_GE(eigenAllocations, 1);
  }
}

}  // namespace
