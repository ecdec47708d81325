/* KQ_MT63: the MT63 mode module's interface to its host program.
 *
 * MT63 sends 7-bit text on 64 carriers spread over 500, 1000 or 2000 Hz of
 * audio (starting at 500 Hz), one symbol per character at 5, 10 or 20
 * symbols per second. The host owns the sound card, the radio and the text;
 * it hands the module 16-bit mono sample blocks and text bytes and gets back
 * transmit audio or decoded text.
 *
 * Calling order:
 *   1. Load the library (LoadLibrary of KQ_MT63.dll on Windows; on Linux link
 *      with `pkg-config --cflags --libs KQ_MT63`, or dlopen libKQ_MT63.so).
 *      Loading reads the eight settings from the profile file "KQ_MT63".
 *   2. Optionally GetKQSetup (the mode's name) and GetKQInternalFrequency.
 *   3. InitKQMode with the sound card's sample rate; go on only when it
 *      returns 1. Call it again whenever the rate changes.
 *   4. Transmitting: EncodeKQDataA for each piece of text, GetKQTwiddle
 *      whenever audio is needed and no text is waiting, until HasKQData
 *      returns 0 (the end-of-text flush is sent).
 *   5. Receiving: DecodeKQDataA for every captured block.
 *   6. InvokeKQSetup at any time; on OK it re-initialises the modem itself.
 *   7. Unload the library.
 *
 * Threads: the module starts none and takes no locks. All functions work on
 * one module-wide state, so the host calls them from one thread, one at a
 * time (a transmit, a receive and a setup call never overlap). One loaded
 * copy is one modem.
 *
 * Samples: 16-bit signed PCM, one channel, at the rate given to InitKQMode.
 * Transmit audio never takes the value -32768.
 *
 * Text: single bytes. MT63 carries 7 bits, so EncodeKQDataA sends the low 7
 * bits of every byte (ASCII passes as it is; UTF-8 and other 8-bit text is
 * not carried: 0xE9 goes out as 0x69 'i'). DecodeKQDataA returns bytes 0 to
 * 127, code 0 included (the flush's fill code may pass while the squelch is
 * open); nothing is NUL-terminated, in either direction.
 *
 * Sizes below use S, the samples of one MT63 symbol at the modem's own rate
 * of 8000 per second: 1600, 800 or 400 for a bandwidth of 500, 1000 or 2000
 * Hz (0.2, 0.1 or 0.05 s). At a host rate R with the profile's clock
 * correction c (default 1.0075; 1.0 for a sound card without error), one
 * symbol at the host is about S * R * c / 8000 samples, and never more than
 *   KQ_SYMBOL_SAMPLES_MAX(S, R, c) = S * R * c / 8000 + 4, rounded down.
 * The correction lies between 0.9 and 1.1: a host that does not know it
 * sizes for 1.1.
 * With R * c exactly 8000 the module converts nothing and a symbol is exactly
 * S samples.
 *
 * Calling convention: on 32-bit Windows every function is __stdcall (the
 * callee pops its arguments), which is what hosts of such mode modules
 * expect; KQ_CALL says so. Elsewhere the platform's default convention is
 * used. The Windows module exports the functions undecorated at fixed
 * ordinals; the *Proc typedefs below are the types to cast GetProcAddress's
 * (or dlsym's) result to.
 */
#ifndef KQ_MT63_H
#define KQ_MT63_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define KQ_CALL __stdcall
#else
#define KQ_CALL
#endif

/* The Windows export table comes from the module's .def file; elsewhere the
 * eight functions are the only symbols the shared library makes visible. */
#if defined(_WIN32)
#define KQ_EXPORT
#else
#define KQ_EXPORT __attribute__((visibility("default")))
#endif

/* An upper bound on the host samples of one symbol (see above): S the
 * symbol at 8000 per second, R the host rate, C the clock correction. */
#define KQ_SYMBOL_SAMPLES_MAX(S, R, C) ((int)((double)(S) * (R) * (C) / 8000.0) + 4)

#ifdef __cplusplus
extern "C" {
#endif

/* The record GetKQSetup fills. The host allocates it and sets `size` to
 * KQ_MODE_DESCRIPTOR_SIZE (544); all integers are 32-bit little-endian. */
typedef struct ModeDescriptor {
  uint32_t size;        /* offset 0: must be 544 on entry; never changed */
  uint16_t name[258];   /* offset 4: the mode's name, NUL-terminated UTF-16:
                           "MT63"; the elements after the terminator are
                           left as the host had them */
  uint32_t value520;    /* offset 520: the module writes 2 */
  uint32_t value524;    /* offset 524: the module writes 0 */
  uint32_t value528;    /* offset 528: the module writes 0 */
  uint8_t reserved[12]; /* offset 532: never touched by the module */
} ModeDescriptor;
/* The three values are what the host interface of such mode modules expects
 * of an MT63 module; the module only writes them and reads none of them. */

#define KQ_MODE_DESCRIPTOR_SIZE 544

/* Results of InvokeKQSetup. */
#define KQ_SETUP_OK 1
#define KQ_SETUP_CANCELLED 2

/* Ordinal 5. Fills the descriptor: the name "MT63" and the values 2, 0, 0.
 * Returns 1 when filled, 0 (and writes nothing) when `descriptor` is null or
 * its size is not exactly 544. Valid at any time after load; changes no
 * other state. */
KQ_EXPORT int KQ_CALL GetKQSetup(ModeDescriptor* descriptor);

/* Ordinal 6. Sets the modem up for the host's sample rate in samples per
 * second and the current settings (bandwidth, interleave, integration,
 * clock correction). Returns 1 when ready, 0 when not; nothing else may be
 * called for transmit or receive until a call has returned 1.
 * - Rates from 6000 to 384000 are used as given (any value, not only the
 *   usual sound-card rates). A rate below 6000, and a NaN, is taken as 8000.
 * - A rate above 384000 (the fastest sound cards), an infinity, or a rate
 *   whose product with the clock correction lies outside 5400 to 422400 is
 *   refused: 0, and the previous set-up stays as it was.
 * - 0 also when the module could not create its modem at load, or runs out
 *   of memory; the module is then not ready until a later call returns 1.
 * Each successful call starts transmit and receive afresh: an unfinished
 * flush is dropped (HasKQData returns 0); the modem, the rate converters and
 * the squelch's tail start from nothing. Call it again when the rate
 * changes; it is not needed after InvokeKQSetup, which calls it itself with
 * the last rate when the user accepts new settings. */
KQ_EXPORT int KQ_CALL InitKQMode(double sampleRate);

/* Ordinal 7. Sends `length` text bytes: one MT63 symbol per byte (its low 7
 * bits) into `out`, which has room for `capacity` samples. Returns the
 * samples written.
 * Sizing: one symbol per byte, so give `capacity` of at least `length` times
 * KQ_SYMBOL_SAMPLES_MAX. When `capacity` runs out, the symbol in progress is
 * cut at the end of `out`, the rest of it is lost and the bytes after it are
 * not sent; the result does not say how many bytes were used.
 * Every call, also with `length` 0 or a null `text` or `out` (which send
 * nothing), arms the end-of-text flush: HasKQData returns 1 until
 * GetKQTwiddle has sent it. */
KQ_EXPORT int KQ_CALL EncodeKQDataA(int16_t* out, int capacity, const char* text, int length);

/* Ordinal 9. Decodes a block of `count` received samples and writes the
 * characters that pass the squelch to `out` (room for `capacity` bytes).
 * Returns the characters written; characters beyond `capacity` are dropped.
 * Sizing: at most one character per quarter symbol plus two; a `capacity` of
 * count / 32 + 8 bytes always suffices (count 8000 for a null `in`). As a
 * rule one character comes per symbol: 5, 10 or 20 per second.
 * The squelch passes characters while the receiver's signal-to-noise and
 * confidence reach the profile's thresholds, and for a tail of some symbols
 * after they drop; with "Filter RX Integration" on, the first characters
 * after a transmission (the module's own echo) are held back.
 * A null `in` (count ignored) pushes 8000 zero samples at the host's rate
 * through the receiver, so that the characters it still holds (up to the
 * interleave depth plus twice the integration length, in symbols) come out
 * at the end of a transmission: call it repeatedly for that long; the first
 * such call after a block the squelch discarded returns 0.
 * A null `out` or a negative `capacity` writes nothing: the block is still
 * decoded, and its characters are lost. */
KQ_EXPORT int KQ_CALL DecodeKQDataA(const int16_t* in, int count, char* out, int capacity);

/* Ordinal 11. Runs the modal setup dialog with `parentWindow` (a window
 * handle on Windows; ignored by the native library, which shows its form on
 * the controlling terminal, and cancels at once without one). On OK the
 * settings are saved to the profile and the modem is re-initialised with
 * the last rate given to InitKQMode (which drops an unfinished flush);
 * returns KQ_SETUP_OK. Otherwise nothing changes and it returns
 * KQ_SETUP_CANCELLED. */
KQ_EXPORT int KQ_CALL InvokeKQSetup(void* parentWindow);

/* Ordinal 12. Audio for when the host has no text: first the end-of-text
 * flush armed by EncodeKQDataA (1.5 times the interleave depth of symbols:
 * 48 short, 96 long), then idle symbols, at most 20 per call. Zero-fills all
 * `capacity` samples of `out` and returns the samples of modem audio at its
 * start; play only those.
 * Sizing: whole symbols are placed while the next one is expected to fit; a
 * `capacity` of one KQ_SYMBOL_SAMPLES_MAX gives one whole symbol per call.
 * With less room than a symbol, the symbol is cut and its rest is lost (it
 * is not kept for the next call). A null `out` returns 0. */
KQ_EXPORT int KQ_CALL GetKQTwiddle(int16_t* out, int capacity);

/* Ordinal 13. The bandwidth setting in Hz: 500, 1000 or 2000. No effect. */
KQ_EXPORT double KQ_CALL GetKQInternalFrequency(void);

/* Ordinal 30. 1 from any EncodeKQDataA until the GetKQTwiddle call that
 * sends the last flush symbol, else 0. The host keeps transmitting until it
 * returns 0. A successful InitKQMode clears it. */
KQ_EXPORT int KQ_CALL HasKQData(void);

/* The functions' types, for a host that resolves them by name or ordinal
 * (GetProcAddress, dlsym). */
typedef int(KQ_CALL* GetKQSetupProc)(ModeDescriptor* descriptor);
typedef int(KQ_CALL* InitKQModeProc)(double sampleRate);
typedef int(KQ_CALL* EncodeKQDataAProc)(int16_t* out, int capacity, const char* text, int length);
typedef int(KQ_CALL* DecodeKQDataAProc)(const int16_t* in, int count, char* out, int capacity);
typedef int(KQ_CALL* InvokeKQSetupProc)(void* parentWindow);
typedef int(KQ_CALL* GetKQTwiddleProc)(int16_t* out, int capacity);
typedef double(KQ_CALL* GetKQInternalFrequencyProc)(void);
typedef int(KQ_CALL* HasKQDataProc)(void);

#ifdef __cplusplus
}

static_assert(sizeof(ModeDescriptor) == KQ_MODE_DESCRIPTOR_SIZE, "descriptor is 544 bytes");
static_assert(offsetof(ModeDescriptor, name) == 4, "name at offset 4");
static_assert(offsetof(ModeDescriptor, value520) == 520, "offset 520");
static_assert(offsetof(ModeDescriptor, value524) == 524, "offset 524");
static_assert(offsetof(ModeDescriptor, value528) == 528, "offset 528");
static_assert(offsetof(ModeDescriptor, reserved) == 532, "offset 532");
#endif

#endif /* KQ_MT63_H */
