#pragma once
// Exact Euclidean distance transforms on pixel grids.

#include <cstdint>
#include <vector>

namespace tintwerk::algo {

// Stands for "no feature pixel reachable" in squared distances.
inline constexpr double kFarSquared = 1e10;

// One pass of the separable squared-distance transform over n samples spaced `stride`
// apart: f holds squared distances in, the lower envelope's values out.
void distanceTransform1d(double* f, std::size_t n, std::size_t stride);

// Squared Euclidean distance of every pixel of a w x h grid to the nearest pixel whose
// `feature` byte is non-zero (kFarSquared or more when there is none).
std::vector<double> squaredDistance(const std::vector<std::uint8_t>& feature, int w, int h);

}  // namespace tintwerk::algo
