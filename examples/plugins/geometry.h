// A small geometry library of the terrain sample: the kind of dependency a
// plugin module brings along in a folder of its own.
#pragma once

#include <cstddef>

namespace qel::sample {

struct Point {
  double x;
  double y;
  double z;
};

/// The mean height (z) of `count` points; 0 for none.
__attribute__((visibility("default"))) double MeanHeight(const Point* points, std::size_t count);

/// The height range (highest z minus lowest z) of `count` points; 0 for none.
__attribute__((visibility("default"))) double HeightRange(const Point* points, std::size_t count);

}  // namespace qel::sample
