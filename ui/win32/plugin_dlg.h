// The settings window: one pitch slider that edits an instance's Pitch in
// place and tells the host when a movement has ended.
#ifndef TESSIVAR_UI_WIN32_PLUGIN_DLG_H
#define TESSIVAR_UI_WIN32_PLUGIN_DLG_H

#include <cstdint>
#include <string>

#include "ui/pitch_slider.h"
#include "ui/win32/dialog.h"
#include "ui/win32/resource.h"

class CPluginDlg : public tv::ui::Dialog {
public:
    enum { IDD = IDD_PLUGIN_SETTINGS };

    explicit CPluginDlg(HWND parent);
    ~CPluginDlg() override;
    const tv::ui::MessageMap *GetMessageMap() const override;

    // Attaches the edited integer and takes its value.
    void AttachValue(int32_t *value);
    // save: writes m_nValue to the integer and notifies the parent;
    // otherwise reads the integer into m_nValue.
    void ExchangeValue(bool save);
    // Posts WM_COMMAND (wParam 0x04000000, lParam this window) to the parent window.
    void NotifyParent();
    // m_strValue = the text of m_nValue.
    void UpdateValueText();

protected:
    void DoDataExchange(tv::ui::DataExchange &dx) override;
    BOOL OnInitDialog() override;

    void OnHScroll(unsigned code, unsigned position, void *scrollBar);
    void OnVScroll(unsigned code, unsigned position, void *scrollBar);
    void OnDestroy();

public:
    int32_t *m_pValue = nullptr;
    tv::ui::ButtonCtrl m_wndGroup;
    tv::ui::StaticCtrl m_wndLabel;
    tv::ui::StaticCtrl m_wndValueText;
    tv::ui::SliderCtrl m_wndSlider;
    std::wstring m_strValue;
    int32_t m_nValue = 0;

private:
    void OnSliderMoved(unsigned code);

    tv::SliderCommitRule m_commitRule;
};

#endif
