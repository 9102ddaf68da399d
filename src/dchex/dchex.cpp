#include "dchex/dchex.h"

#include <algorithm>

// Reference BLAS (Fortran calling convention). Declared here because the
// netlib packages do not ship a C header for it.
extern "C" void drotg_(double* a, double* b, double* c, double* s);

namespace {

// 1-based views of the caller's column-major arrays, as the routine is stated.
class Mat1 {
 public:
  Mat1(double* data, int ld) : data_(data), ld_(ld) {}
  double& operator()(int i, int j) const { return data_[static_cast<long>(i - 1) + static_cast<long>(j - 1) * ld_]; }

 private:
  double* data_;
  long ld_;
};

// (x_i, x_{i+1}) := (c·x_i + s·x_{i+1}, c·x_{i+1} − s·x_i).
inline void rotate(double c, double s, double& xi, double& xnext) {
  const double t = c * xi + s * xnext;
  xnext = c * xnext - s * xi;
  xi = t;
}

void leftShift(Mat1 r, int p, int k, int l, Mat1 z, int nz, double* c, double* s) {
  const int lmk = l - k;
  // Save column k in the tail of s, shift columns k+1 … l one place left and
  // keep each shifted column's old diagonal element (now below the diagonal).
  for (int i = 1; i <= k; ++i) s[lmk + i - 1] = r(i, k);
  for (int j = k; j <= l - 1; ++j) {
    for (int i = 1; i <= j; ++i) r(i, j) = r(i, j + 1);
    s[j - k] = r(j + 1, j + 1);
  }
  for (int i = 1; i <= k; ++i) r(i, l) = s[lmk + i - 1];
  for (int i = k + 1; i <= l; ++i) r(i, l) = 0.0;
  // Sweep the subdiagonal away column by column.
  for (int j = k; j <= p; ++j) {
    if (j != k) {
      const int iu = std::min(j - 1, l - 1);
      for (int i = k; i <= iu; ++i) rotate(c[i - k], s[i - k], r(i, j), r(i + 1, j));
    }
    if (j < l) {
      const int jj = j - k;
      double t = s[jj];
      drotg_(&r(j, j), &t, &c[jj], &s[jj]);
    }
  }
  for (int js = 1; js <= nz; ++js)
    for (int i = k; i <= l - 1; ++i) rotate(c[i - k], s[i - k], z(i, js), z(i + 1, js));
}

void rightShift(Mat1 r, int p, int k, int l, Mat1 z, int nz, double* c, double* s) {
  const int lmk = l - k;
  // Save column l bottom up, shift columns k … l−1 one place right.
  for (int i = 1; i <= l; ++i) s[i - 1] = r(l - i + 1, l);
  for (int j = l - 1; j >= k; --j) {
    for (int i = 1; i <= j; ++i) r(i, j + 1) = r(i, j);
    r(j + 1, j + 1) = 0.0;
  }
  for (int i = 1; i <= k - 1; ++i) r(i, k) = s[l - i];
  // Reduce the saved column's tail to one element from the bottom up.
  double t = s[0];
  for (int i = 1; i <= lmk; ++i) {
    drotg_(&s[i], &t, &c[i - 1], &s[i - 1]);
    t = s[i];
  }
  r(k, k) = t;
  for (int j = k + 1; j <= p; ++j) {
    for (int ii = std::max(1, l - j + 1); ii <= lmk; ++ii) {
      const int i = l - ii;
      rotate(c[ii - 1], s[ii - 1], r(i, j), r(i + 1, j));
    }
  }
  for (int js = 1; js <= nz; ++js) {
    for (int ii = 1; ii <= lmk; ++ii) {
      const int i = l - ii;
      rotate(c[ii - 1], s[ii - 1], z(i, js), z(i + 1, js));
    }
  }
}

}  // namespace

void dchex(double* r, int ldr, int p, int k, int l, double* z, int ldz, int nz, double* c, double* s, int job) {
  if (job == 2)
    leftShift(Mat1(r, ldr), p, k, l, Mat1(z, ldz), nz, c, s);
  else
    rightShift(Mat1(r, ldr), p, k, l, Mat1(z, ldz), nz, c, s);
}
