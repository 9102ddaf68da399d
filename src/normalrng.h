#ifndef KESTREL_NORMALRNG_H
#define KESTREL_NORMALRNG_H

#include <cstddef>
#include <cstdint>

// Standard normal deviates for the heritability draws: a 256-layer ziggurat
// on xoshiro256++ (a 64-bit generator). Each output word gives the layer (8
// bits), the sign (1 bit) and a 52-bit magnitude; the rectangle test accepts
// about 99% of draws with one multiplication, the wedges and the tail are
// sampled exactly, so the deviates follow N(0, 1) up to the 52-bit
// resolution of the magnitude.
//
// A value type owned by one thread. Streams: reseed(seed, stream) starts an
// independent stream for each stream number, so work split into numbered
// pieces draws the same deviates whichever thread takes which piece.
class NormalRng {
 public:
  // Seeded from the system clock.
  NormalRng();
  // Stream 0 of a fixed seed.
  explicit NormalRng(std::uint64_t seed) { reseed(seed, 0); }

  void reseed(std::uint64_t seed, std::uint64_t stream);
  std::uint64_t seed() const { return seed_; }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // Uniform on [0, 1), 53 bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  double normal();
  // n deviates into out: the same as n calls of normal(), with the
  // generator's state held in registers across the fast path.
  void fill(double* out, std::size_t n);

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  double slowPath(std::uint64_t layer, bool negative, double x);

  std::uint64_t seed_ = 0;
  std::uint64_t s_[4] = {0, 0, 0, 0};
};

#endif
