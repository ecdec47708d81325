/* A minimal host of the MT63 module: it sends a message the way a host sends
 * text (EncodeKQDataA, then GetKQTwiddle until HasKQData says the flush is
 * out), keeps the audio, and decodes it again block by block the way a host
 * hands over captured sound (DecodeKQDataA, then null blocks to release what
 * the receiver still holds). Exit status 0 when the message came back.
 *
 * Built only from the installed header and pkg-config:
 *   cc -std=c99 host_loopback.c $(pkg-config --cflags --libs KQ_MT63) -o host_loopback
 *   ./host_loopback [sample rate]     (default 48000)
 */
#include <KQ_MT63.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kMessage[] = "CQ CQ de N0CALL: an example host sends this over MT63.";

/* The samples of one MT63 symbol at the modem's 8000 per second. */
static int SymbolSamples(double bandwidth) {
  if (bandwidth == 500.0) return 1600;
  if (bandwidth == 2000.0) return 400;
  return 800;
}

/* Appends to a growing sample store; 0 when memory runs out. */
static int Append(int16_t** audio, size_t* length, size_t* room, const int16_t* samples,
                  int count) {
  if (*length + (size_t)count > *room) {
    size_t bigger = (*room + (size_t)count) * 2;
    int16_t* grown = (int16_t*)realloc(*audio, bigger * sizeof **audio);
    if (grown == NULL) return 0;
    *audio = grown;
    *room = bigger;
  }
  memcpy(*audio + *length, samples, (size_t)count * sizeof *samples);
  *length += (size_t)count;
  return 1;
}

int main(int argc, char** argv) {
  const double rate = argc > 1 ? atof(argv[1]) : 48000.0;
  ModeDescriptor descriptor;
  memset(&descriptor, 0, sizeof descriptor);
  descriptor.size = KQ_MODE_DESCRIPTOR_SIZE;
  if (GetKQSetup(&descriptor) != 1) {
    fprintf(stderr, "GetKQSetup refused the descriptor\n");
    return 1;
  }
  char name[8] = {0};
  for (int i = 0; i < 7 && descriptor.name[i] != 0; ++i) name[i] = (char)descriptor.name[i];
  const double bandwidth = GetKQInternalFrequency();
  printf("mode %s, %.0f Hz wide, at %.0f samples per second\n", name, bandwidth, rate);

  if (InitKQMode(rate) != 1) {
    fprintf(stderr, "InitKQMode(%.0f) failed\n", rate);
    return 1;
  }

  /* Room for one symbol per byte, at the largest clock correction, since
   * the profile's correction is the module's business. */
  const int symbol = KQ_SYMBOL_SAMPLES_MAX(SymbolSamples(bandwidth), rate, 1.1);
  const int length = (int)strlen(kMessage);
  int16_t* block = (int16_t*)malloc((size_t)symbol * (size_t)length * sizeof *block);
  int16_t* audio = NULL;
  size_t audioLength = 0, audioRoom = 0;
  if (block == NULL) return 1;

  int written = EncodeKQDataA(block, symbol * length, kMessage, length);
  if (!Append(&audio, &audioLength, &audioRoom, block, written)) return 1;
  /* The flush: one symbol per call with a buffer of one symbol. */
  int calls = 0;
  while (HasKQData() == 1 && calls < 1000) {
    written = GetKQTwiddle(block, symbol);
    if (!Append(&audio, &audioLength, &audioRoom, block, written)) return 1;
    ++calls;
  }
  if (HasKQData() != 0) {
    fprintf(stderr, "the flush never ended\n");
    return 1;
  }
  printf("sent %d bytes as %zu samples (%.1f s), flush in %d calls\n", length, audioLength,
         (double)audioLength / rate, calls);

  /* Receive in blocks of a tenth of a second, as a sound card delivers them. */
  const int blockLength = (int)(rate / 10.0);
  /* Room for the characters of the larger of a block and a null block. */
  const int room = (blockLength > 8000 ? blockLength : 8000) / 32 + 8;
  char* text = (char*)calloc((size_t)length * 4 + (size_t)room + 1, 1);
  char* decoded = (char*)malloc((size_t)room);
  size_t textLength = 0;
  if (text == NULL || decoded == NULL) return 1;
  for (size_t start = 0; start < audioLength; start += (size_t)blockLength) {
    const size_t left = audioLength - start;
    const int count = left < (size_t)blockLength ? (int)left : blockLength;
    const int got = DecodeKQDataA(audio + start, count, decoded, room);
    if (textLength + (size_t)got <= (size_t)length * 4) {
      memcpy(text + textLength, decoded, (size_t)got);
      textLength += (size_t)got;
    }
  }
  /* Release the characters still in the receiver's interleaver: null blocks
   * (8000 samples each at the host's rate) until three seconds of them have
   * brought nothing, or half a minute in all. */
  const double nullSeconds = 8000.0 / rate;
  double quiet = 0.0;
  for (double spent = 0.0; quiet < 3.0 && spent < 30.0; spent += nullSeconds) {
    const int got = DecodeKQDataA(NULL, 0, decoded, room);
    quiet = got == 0 ? quiet + nullSeconds : 0.0;
    if (textLength + (size_t)got <= (size_t)length * 4) {
      memcpy(text + textLength, decoded, (size_t)got);
      textLength += (size_t)got;
    }
  }
  /* Bytes come as they are; code 0 may pass, and text is not terminated. */
  for (size_t i = 0; i < textLength; ++i) {
    if (text[i] == '\0') text[i] = ' ';
  }
  text[textLength] = '\0';
  printf("received: %s\n", text);

  const int ok = strstr(text, kMessage) != NULL;
  printf("%s\n", ok ? "the message came back whole" : "the message did not come back");
  free(text);
  free(decoded);
  free(block);
  free(audio);
  return ok ? 0 : 1;
}
