// Identifiers of the panel's resources and of its dialog's controls. Shared by
// the resource script and the code, so plain defines.
#pragma once

#define IDD_ORN6ASIOCPL_DIALOG 102
#define IDR_MAINFRAME 128
#define IDB_LOGO 133
#define IDS_DEVICE_IN_USE 134

#define IDC_DEVICE_LIST 1000
#define IDC_BUFFER_SIZE_SLIDER 1001
#define IDC_SETTING_GROUP 1002
#define IDC_BUFFER_SIZE_CAPTION 1004
#define IDC_BUFFER_SIZE_LABEL 1005
#define IDC_SAMPLING_RATE_COMBO 1006
#define IDC_LOGO_FRAME 1008
#define IDC_INFORMATION 1009
#define IDC_SAMPLING_RATE_CAPTION 1010
#define IDC_UNIT_IN_USE 1011
#define IDC_DROPOUTS 1012
#define IDC_BUFFER_LATENCY 1013
