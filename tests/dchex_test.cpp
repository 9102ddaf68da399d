#include "dchex/dchex.h"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <numeric>
#include <vector>

#include "support/kernel_reference.h"

namespace {

// Column order (0-based) after the shift of 1-based columns k … l.
std::vector<int> shiftedOrder(int p, int k, int l, int job) {
  std::vector<int> order(static_cast<std::size_t>(p));
  std::iota(order.begin(), order.end(), 0);
  if (job == 2)
    std::rotate(order.begin() + (k - 1), order.begin() + k, order.begin() + l);
  else
    std::rotate(order.begin() + (k - 1), order.begin() + (l - 1), order.begin() + l);
  return order;
}

Eigen::MatrixXd permuteColumns(const Eigen::MatrixXd& m, const std::vector<int>& order) {
  Eigen::MatrixXd out(m.rows(), m.cols());
  for (std::size_t j = 0; j < order.size(); ++j) out.col(static_cast<Eigen::Index>(j)) = m.col(order[j]);
  return out;
}

Eigen::MatrixXd upperFactor(const Eigen::MatrixXd& a) { return a.llt().matrixU(); }

struct Shifted {
  Eigen::MatrixXd r, z;
  std::vector<double> c, s;
};

// Runs dchex on a copy of r with Z = I (so that Z returns the rotation U).
Shifted run(const Eigen::MatrixXd& r, int k, int l, int job) {
  const int p = static_cast<int>(r.rows());
  Shifted out{r, Eigen::MatrixXd::Identity(p, p), std::vector<double>(static_cast<std::size_t>(p)),
              std::vector<double>(static_cast<std::size_t>(p))};
  dchex(out.r.data(), p, p, k, l, out.z.data(), p, p, out.c.data(), out.s.data(), job);
  return out;
}

// Reference: the Gram matrix of the permuted columns, EᵀAE, and the rotation
// recorded in Z must reproduce the new factor, U·R·E. Rounding of at most p
// rotations on entries of order 1 stays far below the relative 1e-12 bound.
TEST(DchexTest, RebuiltGramMatrixEqualsPermutedMatrixForEveryShift) {
  for (const int p : {2, 5, 20}) {
    const Eigen::MatrixXd a = kernelref::randomCorrelation(p, 100 + static_cast<std::uint64_t>(p));
    const Eigen::MatrixXd r = upperFactor(a);
    for (const int job : {1, 2}) {
      for (int k = 1; k < p; ++k) {
        for (int l = k + 1; l <= p; ++l) {
          SCOPED_TRACE(testing::Message() << "p=" << p << " k=" << k << " l=" << l << " job=" << job);
          const Shifted out = run(r, k, l, job);
          const std::vector<int> order = shiftedOrder(p, k, l, job);
          const Eigen::MatrixXd ePermuted = permuteColumns(Eigen::MatrixXd::Identity(p, p), order);
          const Eigen::MatrixXd expected = ePermuted.transpose() * a * ePermuted;
          EXPECT_TRUE(out.r.triangularView<Eigen::StrictlyLower>().toDenseMatrix().isZero(0.0));
          EXPECT_LE((out.r.transpose() * out.r - expected).norm(), 1e-12 * a.norm());
          EXPECT_LE((out.z * r * ePermuted - out.r).norm(), 1e-12 * r.norm());
          EXPECT_LE((out.z.transpose() * out.z - Eigen::MatrixXd::Identity(p, p)).norm(), 1e-12 * p);
          for (int i = 0; i < l - k; ++i)
            EXPECT_NEAR(out.c[i] * out.c[i] + out.s[i] * out.s[i], 1.0, 1e-14);  // a plane rotation
        }
      }
    }
  }
}

// A right shift undoes a left shift over the same range: the factor returns
// to R up to the signs of its rows (the rotations may flip them).
TEST(DchexTest, RightShiftUndoesLeftShift) {
  const int p = 5;
  const Eigen::MatrixXd r = upperFactor(kernelref::randomCorrelation(p, 7));
  for (int k = 1; k < p; ++k) {
    for (int l = k + 1; l <= p; ++l) {
      const Shifted left = run(r, k, l, 2);
      const Shifted back = run(left.r, k, l, 1);
      const Eigen::VectorXd signs = back.r.diagonal().array().sign();
      EXPECT_LE((signs.asDiagonal() * back.r - r).norm(), 1e-12 * r.norm()) << "k=" << k << " l=" << l;
    }
  }
}

// The smallest case written out: left shift of 1 … 3 orders the columns 2, 3, 1;
// with nz = 0 the Z argument is never read (a null pointer is passed).
TEST(DchexTest, ThreeByThreeLeftShiftWithoutZ) {
  Eigen::MatrixXd a(3, 3);
  a << 4, 2, 1, 2, 5, 3, 1, 3, 6;
  Eigen::MatrixXd r = upperFactor(a);
  double c[3] = {0, 0, 0}, s[3] = {0, 0, 0};
  dchex(r.data(), 3, 3, 1, 3, nullptr, 3, 0, c, s, 2);
  Eigen::MatrixXd expected(3, 3);  // rows and columns in the order 2, 3, 1
  expected << 5, 3, 2, 3, 6, 1, 2, 1, 4;
  EXPECT_LE((r.transpose() * r - expected).norm(), 1e-12 * a.norm());
  EXPECT_EQ(r(1, 0), 0.0);
  EXPECT_EQ(r(2, 0), 0.0);
  EXPECT_EQ(r(2, 1), 0.0);
}

// Leading dimension larger than the order: only the p×p corner is touched.
TEST(DchexTest, RespectsLeadingDimension) {
  const int p = 4, ldr = 7;
  const Eigen::MatrixXd a = kernelref::randomCorrelation(p, 11);
  Eigen::MatrixXd storage = Eigen::MatrixXd::Constant(ldr, ldr, 42.0);
  storage.topLeftCorner(p, p) = upperFactor(a);
  std::vector<double> c(p), s(p);
  dchex(storage.data(), ldr, p, 2, 4, nullptr, p, 0, c.data(), s.data(), 2);
  const Eigen::MatrixXd r = storage.topLeftCorner(p, p);
  const std::vector<int> order = shiftedOrder(p, 2, 4, 2);
  const Eigen::MatrixXd e = permuteColumns(Eigen::MatrixXd::Identity(p, p), order);
  EXPECT_LE((r.transpose() * r - e.transpose() * a * e).norm(), 1e-12 * a.norm());
  EXPECT_TRUE((storage.bottomRows(ldr - p).array() == 42.0).all());
  EXPECT_TRUE((storage.rightCols(ldr - p).array() == 42.0).all());
}

}  // namespace
