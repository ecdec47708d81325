#pragma once

// A sample of a complex signal. Arrays of Complex are contiguous (re, im)
// pairs, and several stages address N of them as 2N floats.
struct Complex {
  float re;
  float im;
};

static_assert(sizeof(Complex) == 2 * sizeof(float), "Complex is two packed floats");
