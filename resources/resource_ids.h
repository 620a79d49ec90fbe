// Resource ids shared by the code and the resource scripts (resources/*.rc include this file;
// the platform's resource reader understands these #define lines).
#pragma once

// String table: the project and type library name.
#define IDS_PROJNAME 100

// The control's popup menu: the first sub-menu of this menu resource.
#define IDR_POPUP_MENU 210

// Popup menu commands (WM_COMMAND ids).
#define IDM_RECORD 211
#define IDM_ZOOM 212
#define IDM_IMAGE 213
#define IDM_MOTION_AREA1 224
#define IDM_MOTION_AREA2 225
#define IDM_MOTION_AREA3 226
#define IDM_MOTION_AREA4 227
#define IDM_MOTION_SET 229

// Dialog resources.
#define IDD_AVI_CTRL 218
#define IDD_IMAGE_CTRL 221
#define IDD_MOTION_DET_SET 228

// Controls of the image settings dialog: a scroll bar and its value text per row.
#define IDC_BRIGHTNESS_BAR 220
#define IDC_BRIGHTNESS_VALUE 221
#define IDC_CONTRAST_VALUE 222
#define IDC_CONTRAST_BAR 223
#define IDC_SATURATION_VALUE 224
#define IDC_SATURATION_BAR 225
#define IDC_SHARPNESS_VALUE 226
#define IDC_SHARPNESS_BAR 227
#define IDC_SMOOTH_VALUE 228
#define IDC_SMOOTH_BAR 229
#define IDC_ROTATE 230
#define IDC_AWB_VALUE 231
#define IDC_AWB_BAR 232
#define IDC_EV_BAR 233
#define IDC_EV_VALUE 234
#define IDC_EV_LABEL 235
#define IDC_RESET 3

// Controls of the motion-detection settings dialog.
#define IDC_MD1 231
#define IDC_MD2 232

// Controls of the recording dialog "avictrl".
#define IDC_RECORD_CANCEL 201
#define IDC_RECORD_START 202
#define IDC_RECORD_STOP 204
#define IDC_RECORD_RATE_LABEL 208
#define IDC_RECORD_PATH 211
#define IDC_RECORD_RATE3 213
#define IDC_RECORD_RATE5 214
#define IDC_RECORD_RATE10 215
#define IDC_RECORD_RATE1 216
#define IDC_RECORD_LOG 219
