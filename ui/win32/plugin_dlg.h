// The settings window: one pitch slider that edits an instance's Pitch in
// place and tells the host when a movement has ended. A modeless dialog with
// a dialog procedure of its own; its object lives exactly as long as its
// window. Runs on the host's window thread.
#ifndef TESSIVAR_UI_WIN32_PLUGIN_DLG_H
#define TESSIVAR_UI_WIN32_PLUGIN_DLG_H

#include <windows.h>

#include <cstdint>
#include <string>

#include "ui/pitch_slider.h"
#include "ui/win32/resource.h"

class CPluginDlg {
public:
    enum { IDD = IDD_PLUGIN_SETTINGS };

    // Makes the window, a child of `parent`, from dialog template IDD (the
    // language library's, else the library's own) to edit `*value`, which
    // must stay valid while the window lives. Null when no window could be
    // made (no parent, no value, no template); nothing is left behind then.
    static HWND Create(HWND parent, int32_t *value);

    // Dialog objects alive in this module.
    static long LiveCount();

    CPluginDlg(const CPluginDlg &) = delete;
    CPluginDlg &operator=(const CPluginDlg &) = delete;

private:
    CPluginDlg();
    ~CPluginDlg();

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Attaches the edited integer and takes its value.
    void AttachValue(int32_t *value);
    // save: writes m_nValue to the integer and notifies the parent;
    // otherwise reads the integer into m_nValue.
    void ExchangeValue(bool save);
    // Posts WM_COMMAND (wParam 0x04000000, lParam this window) to the parent window.
    void NotifyParent();
    // m_strValue = the text of m_nValue.
    void UpdateValueText();

    void OnInitDialog(HWND window);
    // WM_HSCROLL and WM_VSCROLL alike: the display follows the thumb, and
    // the end of a movement commits.
    void OnScroll(unsigned code);
    // The value text shows m_strValue and the thumb m_nValue.
    void ShowValue();

    HWND m_hWnd = nullptr;
    int32_t *m_pValue = nullptr;
    HWND m_wndValueText = nullptr;
    HWND m_wndSlider = nullptr;
    std::wstring m_strValue;
    int32_t m_nValue = 0;
    tv::SliderCommitRule m_commitRule;
    // Set while the dialog manager makes the window: a window lost then
    // leaves the object to Create, which releases it.
    bool m_creating = false;
};

#endif
