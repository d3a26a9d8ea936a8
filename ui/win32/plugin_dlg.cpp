#include "ui/win32/plugin_dlg.h"

#include <commctrl.h>

#include <new>

#include "module/module_state.h"

namespace {
// WM_COMMAND's wParam for the host: control 0, notification code 0x0400.
constexpr WPARAM kPitchChanged = 0x04000000;

LONG g_liveDialogs = 0;

// The dialog template `id` from the current resource module, else from the
// library's own resources; null when neither has it.
const DLGTEMPLATE *FindDialogTemplate(unsigned id) {
    const HMODULE places[] = {static_cast<HMODULE>(tv::CurrentResourceModule()),
                              static_cast<HMODULE>(tv::OwnModule())};
    for (HMODULE module : places) {
        const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
        if (!found) continue;
        const HGLOBAL loaded = LoadResource(module, found);
        if (const void *data = loaded ? LockResource(loaded) : nullptr) return static_cast<const DLGTEMPLATE *>(data);
    }
    return nullptr;
}
}  // namespace

CPluginDlg::CPluginDlg() { InterlockedIncrement(&g_liveDialogs); }

CPluginDlg::~CPluginDlg() {
    if (m_hWnd) {
        // Released while its window lives: keep the window from calling back into a freed object.
        SetWindowLongPtrW(m_hWnd, DWLP_USER, 0);
        DestroyWindow(m_hWnd);
    }
    InterlockedDecrement(&g_liveDialogs);
}

long CPluginDlg::LiveCount() { return InterlockedCompareExchange(&g_liveDialogs, 0, 0); }

HWND CPluginDlg::Create(HWND parent, int32_t *value) {
    if (!value) return nullptr;
    const DLGTEMPLATE *dialogTemplate = FindDialogTemplate(IDD);
    if (!dialogTemplate) return nullptr;
    CPluginDlg *dialog = new (std::nothrow) CPluginDlg();
    if (!dialog) return nullptr;
    dialog->AttachValue(value);
    // The window belongs to this library even when its template came from
    // the language library, which is mapped for its resources only.
    dialog->m_creating = true;
    const HWND window = CreateDialogIndirectParamW(static_cast<HMODULE>(tv::OwnModule()), dialogTemplate, parent,
                                                   &CPluginDlg::DialogProc, reinterpret_cast<LPARAM>(dialog));
    dialog->m_creating = false;
    if (!window || dialog->m_hWnd != window) {
        if (window) DestroyWindow(window);
        delete dialog;
        return nullptr;
    }
    return window;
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

void CPluginDlg::ShowValue() {
    SetWindowTextW(m_wndValueText, m_strValue.c_str());
    SendMessageW(m_wndSlider, TBM_SETPOS, TRUE, m_nValue);
}

void CPluginDlg::OnInitDialog(HWND window) {
    m_hWnd = window;
    m_wndValueText = GetDlgItem(window, IDC_VALUE_TEXT);
    m_wndSlider = GetDlgItem(window, IDC_PITCH_SLIDER);
    ExchangeValue(false);
    SendMessageW(m_wndSlider, TBM_SETRANGEMIN, FALSE, TESSIVAR_PITCH_MIN);
    SendMessageW(m_wndSlider, TBM_SETRANGEMAX, TRUE, TESSIVAR_PITCH_MAX);
    SendMessageW(m_wndSlider, TBM_SETPOS, TRUE, m_nValue);
    SendMessageW(m_wndSlider, TBM_SETTICFREQ, 25, 0);
    UpdateValueText();
    ShowValue();
}

void CPluginDlg::OnScroll(unsigned code) {
    m_nValue = static_cast<int32_t>(SendMessageW(m_wndSlider, TBM_GETPOS, 0, 0));
    UpdateValueText();
    ShowValue();
    const bool captured = m_wndSlider && GetCapture() == m_wndSlider;
    if (m_commitRule.Commits(code, captured)) ExchangeValue(true);
}

INT_PTR CALLBACK CPluginDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages arrive from the host's message loop, outside any entry point.
    tv::ModuleStateScope scope;
    if (message == WM_INITDIALOG) {
        CPluginDlg *self = reinterpret_cast<CPluginDlg *>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        self->OnInitDialog(window);
        return TRUE;  // the default focus
    }
    CPluginDlg *self = reinterpret_cast<CPluginDlg *>(GetWindowLongPtrW(window, DWLP_USER));
    if (!self) return FALSE;
    switch (message) {
    case WM_HSCROLL:
    case WM_VSCROLL:
        self->OnScroll(LOWORD(wParam));
        break;
    case WM_NCDESTROY:
        // The window's very last message: only now can the object go
        // without leaving the procedure a freed object for what follows.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        self->m_hWnd = nullptr;
        if (!self->m_creating) delete self;
        break;
    }
    // The dialog manager's default handling runs for every message too.
    return FALSE;
}
