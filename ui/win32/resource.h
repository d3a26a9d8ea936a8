// Resource identifiers of the settings window (shared by the resource script).
#ifndef TESSIVAR_UI_WIN32_RESOURCE_H
#define TESSIVAR_UI_WIN32_RESOURCE_H

#define IDD_PLUGIN_SETTINGS 23100
#define IDC_VALUE_TEXT 23102
#define IDC_PITCH_SLIDER 23103
#define IDC_PITCH_LABEL 23108
#define IDC_FRAME 23109

#endif
