/* KQ_MT63: the MT63 mode module's interface to its host program.
 *
 * The host loads the module, optionally reads its descriptor, calls
 * InitKQMode with its sound card's sample rate, then hands it 16-bit mono
 * sample blocks and text. All functions run on the host's thread, one at a
 * time; the module keeps one module-wide state.
 *
 * Calling convention: on 32-bit Windows every function is __stdcall (the
 * callee pops its arguments), which is what hosts of such mode modules
 * expect; KQ_CALL is the one place that says so. Elsewhere the platform's
 * default convention is used. The Windows module exports the functions
 * undecorated at fixed ordinals (see module/KQ_MT63.def).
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

/* The Windows export table comes from the .def file; elsewhere the eight
 * functions are the only symbols the shared library makes visible. */
#if defined(_WIN32)
#define KQ_EXPORT
#else
#define KQ_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The record GetKQSetup fills. The host allocates it and sets `size` to 544;
 * all integers are 32-bit little-endian. */
typedef struct ModeDescriptor {
  uint32_t size;       /* offset 0: must be 544 on entry, never changed */
  uint16_t name[258];  /* offset 4: mode name, NUL-terminated UTF-16 */
  uint32_t value520;   /* offset 520: the module writes 2 */
  uint32_t value524;   /* offset 524: the module writes 0 */
  uint32_t value528;   /* offset 528: the module writes 0 */
  uint8_t reserved[12]; /* offset 532: never touched by the module */
} ModeDescriptor;

#define KQ_MODE_DESCRIPTOR_SIZE 544

/* Result values of InvokeKQSetup. */
#define KQ_SETUP_OK 1
#define KQ_SETUP_CANCELLED 2

/* Ordinal 5: 1 when the descriptor was filled, 0 when the pointer is null or
 * its size is not 544 (nothing is written then). */
KQ_EXPORT int KQ_CALL GetKQSetup(ModeDescriptor* descriptor);

/* Ordinal 6: sets the modem up for the host's sample rate. 1 ready, 0 failed.
 * Rates below 6000 (and NaN) are taken as 8000. Refused with 0, leaving the
 * previous set-up as it was: rates above 384000 (the fastest sound cards),
 * and rates whose product with the sound-card correction lies outside 5400
 * to 422400. A set-up that fails for want of memory leaves the module not
 * ready until a later call returns 1. */
KQ_EXPORT int KQ_CALL InitKQMode(double sampleRate);

/* Ordinal 7: one MT63 symbol per text byte into `out`; returns the samples
 * written. Arms the end-of-text flush. */
KQ_EXPORT int KQ_CALL EncodeKQDataA(int16_t* out, int capacity, const char* text, int length);

/* Ordinal 9: decodes a block of received samples (null `in` pushes one second
 * of silence to release held characters); returns the characters written. */
KQ_EXPORT int KQ_CALL DecodeKQDataA(const int16_t* in, int count, char* out, int capacity);

/* Ordinal 11: runs the modal setup dialog. KQ_SETUP_OK or KQ_SETUP_CANCELLED. */
KQ_EXPORT int KQ_CALL InvokeKQSetup(void* parentWindow);

/* Ordinal 12: flush or idle audio when the host has no text; zero-fills all
 * of `out` and returns the samples of modem audio at its start. */
KQ_EXPORT int KQ_CALL GetKQTwiddle(int16_t* out, int capacity);

/* Ordinal 13: the bandwidth setting in Hz (500, 1000 or 2000). */
KQ_EXPORT double KQ_CALL GetKQInternalFrequency(void);

/* Ordinal 30: 1 while the end-of-text flush is still being sent, else 0. */
KQ_EXPORT int KQ_CALL HasKQData(void);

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
