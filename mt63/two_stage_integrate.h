#pragma once

// The second-order smoothing of the receiver (synchroniser, demodulator,
// decoder). Every weight set in use is (w, 2w, 5w): w1 pulls the first stage
// back, w2 feeds the input in, w3 lets the second stage follow the first.
// For a constant input both stages settle on it.
struct IntegrationWeights {
  float w1;
  float w2;
  float w3;
};

// (w, 2w, 5w) with w = 1 / span, formed in double precision and stored as floats.
inline IntegrationWeights MakeIntegrationWeights(double span) {
  const double w = 1.0 / span;
  return IntegrationWeights{static_cast<float>(w), static_cast<float>(2.0 * w),
                            static_cast<float>(5.0 * w)};
}

// Both right-hand sides use the states from before the update.
inline void TwoStageIntegrate(double x, double& first, double& second,
                              const IntegrationWeights& weights) {
  const double oldFirst = first;
  const double oldSecond = second;
  first = oldFirst + static_cast<double>(weights.w2) * x -
          static_cast<double>(weights.w1) * (oldFirst + oldSecond);
  second = oldSecond + static_cast<double>(weights.w3) * (oldFirst - oldSecond);
}
