#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KQ_MT63.h"
#include "module/module_frame.h"
#include "module/module_state.h"
#include "module/receive_path.h"
#include "mt63/mt63_receiver.h"
#include "tests/support/message_edits.h"

// Host-side helpers that drive the module only through its exports, as a
// host program does: InitKQMode, EncodeKQDataA, GetKQTwiddle until HasKQData
// is 0, then DecodeKQDataA with the audio and null-input calls to release.

inline ModeSettings& Settings() { return Module().settings; }

// Modem samples per symbol at 8000 per second: 1600, 800, 400.
inline int ModemSymbolSamples(int bandwidth) { return 200 * 4000 / bandwidth; }

inline bool InitMode(int bandwidth, int interleave, int integration, double rate,
                     double correction) {
  Settings().bandwidth = bandwidth;
  Settings().interleave = interleave;
  Settings().integrationLength = integration;
  Settings().correctionFactor = correction;
  return InitKQMode(rate) == 1;
}

// The text and its end-of-text flush as host audio.
inline std::vector<std::int16_t> SendThroughExports(const std::string& text) {
  const ModeSettings& s = Settings();
  const double hostPerModem = Module().session.sampleRate() * s.correctionFactor / 8000.0;
  const int perSymbol =
      static_cast<int>(std::ceil(ModemSymbolSamples(s.bandwidth) * hostPerModem)) + 2;
  std::vector<std::int16_t> audio(static_cast<std::size_t>(perSymbol) * (text.size() + 1));
  const int written = EncodeKQDataA(audio.data(), static_cast<int>(audio.size()), text.data(),
                                    static_cast<int>(text.size()));
  audio.resize(static_cast<std::size_t>(written));
  // Room for two step blocks: a block that does not fit is cut, not kept.
  std::vector<std::int16_t> block(2 * static_cast<std::size_t>(perSymbol));
  while (HasKQData() != 0) {
    const int n = GetKQTwiddle(block.data(), static_cast<int>(block.size()));
    audio.insert(audio.end(), block.begin(), block.begin() + n);
  }
  return audio;
}

// Null-input calls that release everything the receiver still holds: enough
// zeros to carry the whole squelch tail out (at the host rate through the
// classic gate, at the modem's rate through the others).
inline int ReleaseCallCount() {
  const ModeSettings& s = Settings();
  const Mt63Session& session = Module().session;
  const Mt63Receiver& r = *session.receiver();
  const double modemSamples =
      static_cast<double>(SquelchTailLength(r.interleaveDepth(), r.integrationLength()) + 4 +
                          Mt63TextGate::kLookahead) *
      ModemSymbolSamples(s.bandwidth);
  const bool classic = session.gate().mode() == Mt63TextGate::kClassic;
  const double released =
      classic ? modemSamples * session.sampleRate() * s.correctionFactor / 8000.0 : modemSamples;
  return static_cast<int>(std::ceil(released / kReleaseBlockLength)) + 1;
}

// The audio in blocks of `block` samples, then the release calls; returns
// every character the module passed.
inline std::string ReceiveThroughExports(const std::vector<std::int16_t>& audio, int block) {
  std::string text;
  std::vector<char> out(static_cast<std::size_t>(block) / 100 + 256);
  for (std::size_t start = 0; start < audio.size(); start += static_cast<std::size_t>(block)) {
    const int n = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(block), audio.size() - start));
    const int got =
        DecodeKQDataA(audio.data() + start, n, out.data(), static_cast<int>(out.size()));
    text.append(out.data(), static_cast<std::size_t>(got));
  }
  const int calls = ReleaseCallCount();
  for (int i = 0; i < calls; ++i) {
    const int got = DecodeKQDataA(nullptr, 0, out.data(), static_cast<int>(out.size()));
    text.append(out.data(), static_cast<std::size_t>(got));
  }
  return text;
}

inline std::vector<float> ToFloats(const std::vector<std::int16_t>& audio) {
  std::vector<float> f(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) f[i] = audio[i] / 32768.0f;
  return f;
}

inline std::vector<std::int16_t> ToPcm16(const std::vector<float>& audio) {
  std::vector<std::int16_t> pcm(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const double v = std::floor(audio[i] * 32768.0 + 0.5);
    pcm[i] = static_cast<std::int16_t>(std::max(-32767.0, std::min(32767.0, v)));
  }
  return pcm;
}
