#include "normalrng.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr int kLayers = 256;
constexpr double kR = 3.6541528853610088;       // start of the tail
constexpr double kArea = 0.00492867323399;      // area of each layer
constexpr double kScale = 4503599627370496.0;   // 2^52

// Layer i covers |x| < x_i; k[i] is the share of it that lies wholly under
// the density (scaled to 52 bits), w[i] = x_i / 2^52 and f[i] = exp(-x_i²/2).
// Layer 0 is the base strip with the tail beyond kR.
struct Tables {
  std::array<std::uint64_t, kLayers> k{};
  std::array<double, kLayers> w{};
  std::array<double, kLayers> f{};

  Tables() {
    double dn = kR;
    double tn = dn;
    const double q = kArea / std::exp(-0.5 * dn * dn);
    k[0] = static_cast<std::uint64_t>((dn / q) * kScale);
    k[1] = 0;
    w[0] = q / kScale;
    w[kLayers - 1] = dn / kScale;
    f[0] = 1.0;
    f[kLayers - 1] = std::exp(-0.5 * dn * dn);
    for (int i = kLayers - 2; i >= 1; --i) {
      dn = std::sqrt(-2.0 * std::log(kArea / dn + std::exp(-0.5 * dn * dn)));
      k[i + 1] = static_cast<std::uint64_t>((dn / tn) * kScale);
      tn = dn;
      f[i] = std::exp(-0.5 * dn * dn);
      w[i] = dn / kScale;
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

std::uint64_t splitmix64(std::uint64_t* state) {
  std::uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

NormalRng::NormalRng() {
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  reseed(static_cast<std::uint64_t>(ticks), 0);
}

void NormalRng::reseed(std::uint64_t seed, std::uint64_t stream) {
  seed_ = seed;
  // Seed and stream number pass through splitmix64 twice, so neighbouring
  // streams start from unrelated states; splitmix64 never gives four zeros.
  std::uint64_t state = seed;
  state = splitmix64(&state) ^ (stream * 0xd1b54a32d192ed03ULL);
  for (std::uint64_t& word : s_) word = splitmix64(&state);
}

double NormalRng::normal() {
  const Tables& t = tables();
  const std::uint64_t r = next();
  const std::uint64_t layer = r & 0xff;
  const bool negative = ((r >> 8) & 1) != 0;
  const std::uint64_t magnitude = r >> 12;  // 52 bits
  const double x = static_cast<double>(magnitude) * t.w[layer];
  if (magnitude < t.k[layer]) return negative ? -x : x;
  return slowPath(layer, negative, x);
}

void NormalRng::fill(double* out, std::size_t n) {
  const Tables& t = tables();
  std::uint64_t s0 = s_[0], s1 = s_[1], s2 = s_[2], s3 = s_[3];
  for (std::size_t i = 0; i < n; ++i) {
    // next(), on the local copy of the state.
    const std::uint64_t r = rotl(s0 + s3, 23) + s0;
    const std::uint64_t shifted = s1 << 17;
    s2 ^= s0;
    s3 ^= s1;
    s1 ^= s2;
    s0 ^= s3;
    s2 ^= shifted;
    s3 = rotl(s3, 45);
    const std::uint64_t layer = r & 0xff;
    const std::uint64_t magnitude = r >> 12;
    const double x = static_cast<double>(static_cast<std::int64_t>(magnitude)) * t.w[layer];
    if (magnitude < t.k[layer]) {
      // The sign bit from the word's bit 8 without a branch: the sign is a
      // coin toss, and a branch on it is mispredicted every other draw.
      std::uint64_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      bits ^= (r & 0x100) << 55;
      std::memcpy(out + i, &bits, sizeof bits);
      continue;
    }
    s_[0] = s0, s_[1] = s1, s_[2] = s2, s_[3] = s3;
    out[i] = slowPath(layer, ((r >> 8) & 1) != 0, x);
    s0 = s_[0], s1 = s_[1], s2 = s_[2], s3 = s_[3];
  }
  s_[0] = s0, s_[1] = s1, s_[2] = s2, s_[3] = s3;
}

double NormalRng::slowPath(std::uint64_t layer, bool negative, double x) {
  const Tables& t = tables();
  for (;;) {
    if (layer == 0) {
      // Marsaglia's tail method beyond kR.
      for (;;) {
        const double xx = -std::log1p(-uniform()) / kR;
        const double yy = -std::log1p(-uniform());
        if (yy + yy > xx * xx) return negative ? -(kR + xx) : kR + xx;
      }
    }
    // The wedge between the layer's rectangle and the density.
    if ((t.f[layer - 1] - t.f[layer]) * uniform() + t.f[layer] < std::exp(-0.5 * x * x))
      return negative ? -x : x;
    // Rejected: a fresh draw, which may fall anywhere.
    const std::uint64_t r = next();
    layer = r & 0xff;
    negative = ((r >> 8) & 1) != 0;
    const std::uint64_t magnitude = r >> 12;
    x = static_cast<double>(magnitude) * t.w[layer];
    if (magnitude < t.k[layer]) return negative ? -x : x;
  }
}
