#ifndef KORVEX_TOOLS_MODEL_SWEEP_SEEDED_RANDOM_H_
#define KORVEX_TOOLS_MODEL_SWEEP_SEEDED_RANDOM_H_

#include <cmath>
#include <cstdint>
#include <vector>

namespace korvex::model_sweep {

// A small generator of its own (splitmix64) rather than the standard
// distributions, whose results differ between standard libraries: the same
// seed draws the same values on every machine and build.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // In [low, high].
  int Int(int low, int high) {
    return low +
           static_cast<int>(Next() % static_cast<uint64_t>(high - low + 1));
  }
  // In [0, count).
  size_t Index(size_t count) { return static_cast<size_t>(Next() % count); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  float Float(float low, float high) {
    return low + (high - low) * static_cast<float>(Next() >> 40) /
                     static_cast<float>(1 << 24);
  }
  // A scale spread over orders of magnitude, as real models have.
  float Scale() { return std::exp2(Float(-9.0f, -1.0f)); }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Index(items.size())];
  }

 private:
  uint64_t state_;
};

}  // namespace korvex::model_sweep

#endif  // KORVEX_TOOLS_MODEL_SWEEP_SEEDED_RANDOM_H_
