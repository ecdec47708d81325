#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/sample_buffer.h"
#include "mt63/mt63_receiver.h"
#include "mt63/mt63_transmitter.h"

// MT63 audio at 8000 samples per second from the project's transmitter:
// `idleBefore` idle symbols, the text, the end-of-text flush (1.5 depth steps
// of code 0) and `idleAfter` idle symbols.
inline std::vector<float> TransmitText(int bandwidth, int longInterleave, const std::string& text,
                                       int idleBefore, int idleAfter) {
  Mt63Transmitter transmitter;
  std::vector<float> audio;
  if (transmitter.Preset(bandwidth, longInterleave) != 0) return audio;
  const auto take = [&]() {
    const FloatBuffer& out = transmitter.output();
    audio.insert(audio.end(), out.data, out.data + out.length);
  };
  for (int i = 0; i < idleBefore; ++i) {
    transmitter.SendIdle();
    take();
  }
  for (char c : text) {
    transmitter.SendChar(static_cast<unsigned char>(c));
    take();
  }
  for (int i = 0; i < transmitter.depth + transmitter.depth / 2; ++i) {
    transmitter.SendChar(0);
    take();
  }
  for (int i = 0; i < idleAfter; ++i) {
    transmitter.SendIdle();
    take();
  }
  return audio;
}

// Runs audio through a receiver in blocks of `block` samples and returns
// every character it produced, in order.
inline std::string ReceiveAll(Mt63Receiver& receiver, const std::vector<float>& audio, int block) {
  std::string text;
  FloatBuffer buffer;
  for (std::size_t start = 0; start < audio.size(); start += static_cast<std::size_t>(block)) {
    const std::size_t n = std::min(audio.size() - start, static_cast<std::size_t>(block));
    buffer.EnsureCapacity(static_cast<int>(n));
    std::memcpy(buffer.data, audio.data() + start, n * sizeof(float));
    buffer.length = static_cast<int>(n);
    receiver.Process(buffer);
    text.append(reinterpret_cast<const char*>(receiver.output.data),
                static_cast<std::size_t>(receiver.output.length));
  }
  return text;
}
