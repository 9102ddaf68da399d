#ifndef KESTREL_DCHEX_DCHEX_H
#define KESTREL_DCHEX_DCHEX_H

// Column exchange of an upper-triangular Cholesky factor (LINPACK DCHEX).
//
// Given R with A = RᵀR and a circular shift of columns k … l (1-based,
// 1 ≤ k < l ≤ p), finds an orthogonal U, the product of l − k plane rotations
// built by the BLAS routine drotg, such that U·R·E is upper triangular again,
// E being the permutation of the shift. R is replaced by U·R·E, so RᵀR becomes
// EᵀAE; U is also applied to rows k … l of the nz columns of z.
//
//   r      column-major, ldr × p; entries below the diagonal are not read
//   ldr    leading dimension of r, ldr ≥ p
//   p      order of R
//   k, l   first and last column of the shift
//   z      column-major, ldz × nz; not referenced when nz < 1
//   c, s   at least l doubles each: the cosines and sines of the rotations
//          (rotation i is (c_i, s_i; −s_i, c_i)); s is also work space
//   job    2: left shift, columns k … l become k+1, …, l, k;
//          any other value: right shift, columns k … l become l, k, …, l−1
//
// The rotations may leave negative diagonal elements in R. Nothing is checked:
// arguments outside this contract are undefined behaviour. Reentrant.
void dchex(double* r, int ldr, int p, int k, int l, double* z, int ldz, int nz, double* c, double* s, int job);

#endif
