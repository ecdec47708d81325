/* The visible texts of the setup dialog and the About box, shared by the
 * resource script and the terminal form so both say the same. Plain macros,
 * because the resource compiler reads this header too. */
#ifndef KQ_UI_SETUP_TEXTS_H
#define KQ_UI_SETUP_TEXTS_H

#include "kq_mt63_version.h"

#define KQ_TEXT_SETUP_CAPTION "MT63 Setup"
#define KQ_TEXT_BANDWIDTH "Bandwidth"
#define KQ_TEXT_BANDWIDTH_500 "500"
#define KQ_TEXT_BANDWIDTH_1000 "1000"
#define KQ_TEXT_BANDWIDTH_2000 "2000"
#define KQ_TEXT_INTERLEAVE "Interleave"
#define KQ_TEXT_INTERLEAVE_SHORT "Short (32)"
#define KQ_TEXT_INTERLEAVE_LONG "Long (64)"
#define KQ_TEXT_ADVANCED "Advanced Settings"
#define KQ_TEXT_INTEGRATION "Integration: "
#define KQ_TEXT_RATE "Soundcard Freq Correction: "
#define KQ_TEXT_RATE_UNIT "Hz"
#define KQ_TEXT_SNR "Signal to Noise Ratio: "
#define KQ_TEXT_FILTER "Filter RX Integration"
#define KQ_TEXT_CONFIDENCE "Signal Confidence: "
#define KQ_TEXT_GAIN "&Gain"
#define KQ_TEXT_GAIN_TOP "+24 dB"
#define KQ_TEXT_GAIN_CENTRE "0 dB"
#define KQ_TEXT_GAIN_BOTTOM "-24 dB"
#define KQ_TEXT_OK "OK"
#define KQ_TEXT_CANCEL "Cancel"
#define KQ_TEXT_ABOUT "&About"

#define KQ_TEXT_ABOUT_CAPTION "About MT63"
#define KQ_TEXT_VERSION "MT63 Version " KQ_MT63_VERSION
#define KQ_TEXT_MODULE_NOTICE "KQ_MT63 mode module for MT63 radio text"
#define KQ_TEXT_MODEM_NOTICE "Modem code written for this module, C++17"
/* A public technical description of the mode, not a program's page. */
#define KQ_TEXT_MODE_ADDRESS "https://www.sigidwiki.com/wiki/MT63"

/* The project's address is a build setting (KQ_MT63_PROJECT_URL in CMake). */
#ifndef KQ_MT63_PROJECT_URL
#error "KQ_MT63_PROJECT_URL must be defined by the build"
#endif
#define KQ_TEXT_MAKER_ADDRESS KQ_MT63_PROJECT_URL

#endif
