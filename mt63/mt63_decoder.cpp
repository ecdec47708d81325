#include "mt63/mt63_decoder.h"

#include <cmath>
#include <cstring>

#include "dsp/resize_array.h"

void WalshTransform(float* values, int n) {
  for (int span = 1; span < n; span *= 2) {
    for (int start = 0; start < n; start += 2 * span) {
      for (int i = start; i < start + span; ++i) {
        const float a = values[i];
        const float b = values[i + span];
        values[i] = a + b;
        values[i + span] = b - a;
      }
    }
  }
}

IndexedValue<float> FindMinimum(const float* values, int n) {
  IndexedValue<float> best{0, values[0]};
  for (int i = 1; i < n; ++i) {
    if (values[i] < best.value) best = {i, values[i]};
  }
  return best;
}

IndexedValue<float> FindMaximum(const float* values, int n) {
  IndexedValue<float> best{0, values[0]};
  for (int i = 1; i < n; ++i) {
    if (values[i] > best.value) best = {i, values[i]};
  }
  return best;
}

IndexedValue<double> FindMaximum(const double* values, int n) {
  IndexedValue<double> best{0, values[0]};
  for (int i = 1; i < n; ++i) {
    if (values[i] > best.value) best = {i, values[i]};
  }
  return best;
}

long double SumOfSquares(const float* values, int n) {
  long double sum = 0.0L;
  for (int i = 0; i < n; ++i) {
    const long double v = values[i];
    sum += v * v;
  }
  return sum;
}

void Mt63Decoder::Release() {
  FreeArray(pipe);
  FreeArray(rowOffset);
  FreeArray(work);
  FreeArray(snrFirst);
  FreeArray(snrSecond);
  FreeArray(decisions);
  FreeArray(margins);
}

void Mt63Decoder::KeepMargin(int offset, double figure) {
  margins[decisionPosition + offset] = static_cast<float>(figure);
}

void Mt63Decoder::ReportMargin(int best) { characterMargin = margins[decisionPosition + best]; }

int Mt63Decoder::Preset(int carrierCount, int interleaveDepth, const int* pattern, int margin,
                        int integrationLength) {
  if (carrierCount <= 0 || (carrierCount & (carrierCount - 1)) != 0) {
    Release();
    return -1;
  }
  scanLength = carrierCount + 2 * margin;
  carriers = carrierCount;
  decisionRows = integrationLength / 2;
  offsetCount = 2 * margin + 1;
  snrWeights = MakeIntegrationWeights(integrationLength);

  decisionsLength = decisionRows * offsetCount;
  if (ResizeArray(decisions, decisionsLength)) {
    Release();
    return -1;
  }
  std::memset(decisions, 0, static_cast<std::size_t>(decisionsLength));
  if (ResizeArray(margins, decisionsLength)) {
    Release();
    return -1;
  }
  for (int i = 0; i < decisionsLength; ++i) margins[i] = 0.0f;
  characterMargin = 0.0f;
  depth = interleaveDepth;
  decisionPosition = 0;

  if (ResizeArray(rowOffset, carriers)) {
    Release();
    return -1;
  }
  int row = 0;
  for (int j = 0; j < carriers; ++j) {
    rowOffset[j] = row * scanLength;
    row += pattern[j];
    if (row >= depth) row -= depth;
  }

  pipeLength = (depth + 1) * scanLength;
  if (ResizeArray(pipe, pipeLength) || ResizeArray(work, carriers) ||
      ResizeArray(snrFirst, offsetCount) || ResizeArray(snrSecond, offsetCount)) {
    Release();
    return -1;
  }
  std::memset(pipe, 0, sizeof(float) * static_cast<std::size_t>(pipeLength));
  pipePosition = 0;
  for (int i = 0; i < offsetCount; ++i) {
    snrFirst[i] = 0.0;
    snrSecond[i] = 0.0;
  }
  signalToNoise = 0.0f;
  return 0;
}

int Mt63Decoder::Process(const float* soft) {
  std::memcpy(pipe + pipePosition, soft, sizeof(float) * static_cast<std::size_t>(scanLength));

  for (int offset = 0; offset < offsetCount; ++offset) {
    for (int j = 0; j < carriers; ++j) {
      int p = pipePosition - rowOffset[j] - scanLength;
      if (p < 0) p += pipeLength;
      // With an odd offset an odd carrier lands on an even position, which the
      // demodulator reads from the earlier window: take it one vector later.
      if ((offset & j & 1) != 0) {
        p += scanLength;
        if (p >= pipeLength) p -= pipeLength;
      }
      work[j] = pipe[p + j + offset];
    }
    WalshTransform(work, carriers);
    const IndexedValue<float> low = FindMinimum(work, carriers);
    const IndexedValue<float> high = FindMaximum(work, carriers);
    int code;
    float signal;
    int winner;
    if (std::fabs(high.value) > std::fabs(low.value)) {
      code = carriers + high.index;
      signal = std::fabs(high.value);
      winner = high.index;
    } else {
      code = low.index;
      signal = std::fabs(low.value);
      winner = low.index;
    }
    work[winner] = 0.0f;
    const double noise = static_cast<double>(std::sqrt(SumOfSquares(work, carriers) / carriers));
    double snr = 0.0;
    if (noise > 0.0) {
      snr = signal / noise;
    } else if (signal > 0.0f) {
      snr = kNoiselessFigure;
    }
    TwoStageIntegrate(snr, snrFirst[offset], snrSecond[offset], snrWeights);
    decisions[decisionPosition + offset] = static_cast<unsigned char>(code);
    KeepMargin(offset, snr);
  }

  pipePosition += scanLength;
  if (pipePosition >= pipeLength) pipePosition = 0;
  decisionPosition += offsetCount;
  if (decisionPosition >= decisionsLength) decisionPosition = 0;

  const IndexedValue<double> best = FindMaximum(snrSecond, offsetCount);
  character = decisions[decisionPosition + best.index];
  signalToNoise = static_cast<float>(best.value);
  ReportMargin(best.index);
  return 0;
}
