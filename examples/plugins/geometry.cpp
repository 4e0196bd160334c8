/*
 * Computes the mean and the spread of the z values in a caller-owned array, each in a single pass
 * that keeps no state and leaves the points unchanged.
 */
#include "geometry.h"

#include <algorithm>

namespace qel::sample {

double MeanHeight(const Point* points, std::size_t count) {
  if (count == 0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += points[i].z;
  return sum / static_cast<double>(count);
}

double HeightRange(const Point* points, std::size_t count) {
  if (count == 0) return 0.0;
  // For an empty range minmax_element returns the end pointer, which must not be dereferenced; the
  // early return prevents that.
  auto [lowest, highest] =
      std::minmax_element(points, points + count, [](const Point& a, const Point& b) { return a.z < b.z; });
  return highest->z - lowest->z;
}

}  // namespace qel::sample
