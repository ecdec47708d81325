#pragma once

#include <cstdint>

// Walsh-Hadamard code and diagonal interleaver of the MT63 transmitter: each
// character becomes one of 128 code words of `carriers` bits (a Walsh row or
// its complement), and carrier j sends the bit of the character encoded a
// carrier-specific number of symbols earlier.
class Mt63Encoder {
 public:
  Mt63Encoder() = default;
  ~Mt63Encoder() { Release(); }
  Mt63Encoder(const Mt63Encoder&) = delete;
  Mt63Encoder& operator=(const Mt63Encoder&) = delete;

  // carrierCount: a positive power of two. depth: interleave depth in symbols,
  // 0 for none. pattern: `carrierCount` row-offset increments, each below
  // depth (borrowed, read only here). randomFill: start the pipe with random
  // bits instead of zeros. -1 (and no arrays) on a bad count or no memory.
  int Preset(int carrierCount, int interleaveDepth, const int* pattern, bool randomFill);
  // Computes the bits of the next symbol for character `code` into `output`.
  int Encode(int code);
  // Fills the pipe with random bits again and restarts it, as Preset does:
  // what a new transmission after a finished flush starts from.
  void RefillPipe();
  void Release();

  unsigned char* output = nullptr;  // `carriers` bits (0 or 1), one per carrier
  int carriers = 0;
  std::uint8_t codeMask = 0;  // 2 x carriers - 1 in 8 bits: 127 for 64 carriers
  int depth = 0;
  int pipeLength = 0;             // carriers x depth
  int* rowOffset = nullptr;       // entry j: carrier j's row offset times carriers
  unsigned char* pipe = nullptr;  // `depth` rows of `carriers` bits, a ring of rows
  int pipePosition = 0;           // start of the current row, a multiple of carriers
  float* work = nullptr;          // the Walsh transform's work vector
};
