// Resource ids shared by the code and the resource scripts (resources/*.rc include this file;
// the platform's resource reader understands these #define lines).
#pragma once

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
