#include "ui/win32/plugin_dlg.h"

#include <commctrl.h>


namespace {
// WM_COMMAND's wParam for the host: control 0, notification code 0x0400.
constexpr WPARAM kPitchChanged = 0x04000000;
}  // namespace

CPluginDlg::CPluginDlg(HWND parent) : Dialog(IDD, parent) {}

CPluginDlg::~CPluginDlg() = default;

const tv::ui::MessageMap *CPluginDlg::GetMessageMap() const {
    static const tv::ui::MessageMapEntry entries[] = {
        tv::ui::OnScrollMessage(WM_HSCROLL, &CPluginDlg::OnHScroll),
        tv::ui::OnScrollMessage(WM_VSCROLL, &CPluginDlg::OnVScroll),
        tv::ui::OnMessage(WM_DESTROY, &CPluginDlg::OnDestroy),
    };
    static const tv::ui::MessageMap map = {Dialog::GetMessageMap(), entries, sizeof entries / sizeof entries[0]};
    return &map;
}

void CPluginDlg::AttachValue(int32_t *value) {
    m_pValue = value;
    ExchangeValue(false);
}

void CPluginDlg::ExchangeValue(bool save) {
    if (save) {
        *m_pValue = m_nValue;
        NotifyParent();
    } else {
        m_nValue = *m_pValue;
    }
}

void CPluginDlg::NotifyParent() {
    PostMessageW(GetParent(m_hWnd), WM_COMMAND, kPitchChanged, reinterpret_cast<LPARAM>(m_hWnd));
}

void CPluginDlg::UpdateValueText() { m_strValue = tv::PitchValueText(m_nValue); }

void CPluginDlg::DoDataExchange(tv::ui::DataExchange &dx) {
    Dialog::DoDataExchange(dx);
    tv::ui::DDX_Control(dx, IDC_FRAME, m_wndGroup);
    tv::ui::DDX_Control(dx, IDC_PITCH_LABEL, m_wndLabel);
    tv::ui::DDX_Control(dx, IDC_VALUE_TEXT, m_wndValueText);
    tv::ui::DDX_Control(dx, IDC_PITCH_SLIDER, m_wndSlider);
    tv::ui::DDX_Text(dx, IDC_VALUE_TEXT, m_strValue);
    tv::ui::DDX_Slider(dx, IDC_PITCH_SLIDER, m_nValue);
}

BOOL CPluginDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    ExchangeValue(false);
    m_wndSlider.SetRange(tv::kPitchSliderMin, tv::kPitchSliderMax, true);
    m_wndSlider.SendMessage(TBM_SETPOS, 1, m_nValue);
    m_wndSlider.SendMessage(TBM_SETTICFREQ, 25, 0);
    UpdateValueText();
    UpdateData(false);
    return TRUE;
}

void CPluginDlg::OnSliderMoved(unsigned code) {
    Default();
    UpdateData(true);
    UpdateValueText();
    UpdateData(false);
    const bool captured = m_wndSlider.m_hWnd && GetCapture() == m_wndSlider.m_hWnd;
    if (m_commitRule.Commits(code, captured)) ExchangeValue(true);
}

void CPluginDlg::OnHScroll(unsigned code, unsigned, void *) { OnSliderMoved(code); }

void CPluginDlg::OnVScroll(unsigned code, unsigned, void *) { OnSliderMoved(code); }

void CPluginDlg::OnDestroy() {
    Default();
    ReleaseWhenDestroyed();
}
