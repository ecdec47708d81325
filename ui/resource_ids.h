/* Identifiers of the module's dialog templates and their controls. Plain
 * macros, because the resource compiler reads this header too. */
#ifndef KQ_UI_RESOURCE_IDS_H
#define KQ_UI_RESOURCE_IDS_H

#define IDD_SETUP 4000
#define IDD_ABOUT 100

/* Controls without a number of their own. */
#define IDC_STATIC (-1)

/* Setup dialog. The sound-card rate's label shares its number with the
 * template; control and template numbers live in different spaces. */
#define IDC_RATE_LABEL 4000
#define IDC_RATE 4001
#define IDC_RATE_UNIT 4002
#define IDC_INTERLEAVE_GROUP 4003
#define IDC_INTERLEAVE_SHORT 4004
#define IDC_INTERLEAVE_LONG 4005
#define IDC_INTEGRATION_LABEL 4006
#define IDC_INTEGRATION 4007
#define IDC_INTEGRATION_UNIT 4008
#define IDC_BANDWIDTH_GROUP 4009
#define IDC_BANDWIDTH_500 4010
#define IDC_BANDWIDTH_1000 4011
#define IDC_BANDWIDTH_2000 4012
#define IDC_SNR_LABEL 4013
#define IDC_SNR 4014
#define IDC_SNR_UNIT 4015
#define IDC_GAIN 4016
#define IDC_FILTER 4017
#define IDC_CONFIDENCE_LABEL 4018
#define IDC_CONFIDENCE 4019
#define IDC_ABOUT 3

/* About box. */
#define IDC_MAKER_LINK 1108
#define IDC_MODE_LINK 1109

#endif
