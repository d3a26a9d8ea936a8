/*
 * Runs modeless dialogs on the Win32 dialog manager and moves data between their members and
 * controls. Create hands the object to DialogProc through the creation parameter; WM_INITDIALOG
 * stores it in DWLP_USER, and later messages are routed from there to message map handlers.
 * UpdateData makes one DataExchange and passes it to DoDataExchange, where the DDX functions copy
 * in the direction it carries. WM_NCDESTROY cuts the link between window and object, after which
 * the object may delete itself.
 */
#include "ui/win32/dialog.h"

#include <commctrl.h>

#include "module/module_state.h"

namespace tv::ui {

namespace {
LONG g_liveDialogs = 0;
}

void SliderCtrl::SetRange(int minimum, int maximum, bool redraw) {
    // The minimum is set without a redraw, so the slider repaints at most once, when the maximum
    // follows.
    SendMessage(TBM_SETRANGEMIN, FALSE, minimum);
    SendMessage(TBM_SETRANGEMAX, redraw ? TRUE : FALSE, maximum);
}

int SliderCtrl::GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }

void SliderCtrl::SetPos(int position) { SendMessage(TBM_SETPOS, TRUE, position); }

HWND DataExchange::Control(int id) const { return GetDlgItem(m_pDialog->m_hWnd, id); }

void DDX_Control(DataExchange &dx, int id, Window &control) {
    // A handle already bound is kept, so repeated exchanges do not look the control up again.
    if (!control.m_hWnd) control.m_hWnd = dx.Control(id);
}

void DDX_Text(DataExchange &dx, int id, std::wstring &value) {
    const HWND item = dx.Control(id);
    if (dx.m_bSaveAndValidate) {
        const int length = GetWindowTextLengthW(item);
        // One extra character holds the terminator, which the resize then drops: for "12.5%" the
        // length is 5, the buffer 6 and the result 5. An empty text or a failed read copies 0 and
        // gives an empty string.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        const int copied = GetWindowTextW(item, &text[0], length + 1);
        text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
        value = text;
    } else {
        SetWindowTextW(item, value.c_str());
    }
}

void DDX_Slider(DataExchange &dx, int id, int &value) {
    const HWND item = dx.Control(id);
    if (dx.m_bSaveAndValidate) {
        value = static_cast<int>(SendMessageW(item, TBM_GETPOS, 0, 0));
    } else {
        SendMessageW(item, TBM_SETPOS, TRUE, value);
    }
}

const DLGTEMPLATE *FindDialogTemplate(unsigned id) {
    const HMODULE places[] = {static_cast<HMODULE>(CurrentResourceModule()), static_cast<HMODULE>(OwnModule())};
    for (HMODULE module : places) {
        const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
        // A module that lacks the template, or cannot load it, passes the search on to the next
        // one.
        if (!found) continue;
        const HGLOBAL loaded = LoadResource(module, found);
        if (const void *data = loaded ? LockResource(loaded) : nullptr) return static_cast<const DLGTEMPLATE *>(data);
    }
    return nullptr;
}

Dialog::Dialog(unsigned templateId, HWND parent) : m_nIDTemplate(templateId), m_hWndParent(parent) {
    InterlockedIncrement(&g_liveDialogs);
}

Dialog::~Dialog() {
    if (m_hWnd) {
        // Destroyed while its window lives: keep the window from calling back into a freed object.
        SetWindowLongPtrW(m_hWnd, DWLP_USER, 0);
        DestroyWindow(m_hWnd);
    }
    InterlockedDecrement(&g_liveDialogs);
}

// Exchanging 0 for 0 never changes the counter, so this is an atomic read: a count of 3 stays 3
// and is returned.
long Dialog::LiveCount() { return InterlockedCompareExchange(&g_liveDialogs, 0, 0); }

const MessageMap *Dialog::GetMessageMap() const {
    static const MessageMap map = {Window::GetMessageMap(), nullptr, 0};
    return &map;
}

void Dialog::DoDataExchange(DataExchange &) {}

BOOL Dialog::OnInitDialog() {
    UpdateData(false);
    return TRUE;
}

bool Dialog::Create(unsigned templateId, HWND parent) {
    m_nIDTemplate = templateId;
    m_hWndParent = parent;
    const DLGTEMPLATE *dialogTemplate = FindDialogTemplate(templateId);
    if (!dialogTemplate) return false;
    // The window belongs to this library even when its template came from
    // the language library, which is mapped for its resources only.
    m_creating = true;
    const HWND window = CreateDialogIndirectParamW(static_cast<HMODULE>(OwnModule()), dialogTemplate, parent,
                                                   &Dialog::DialogProc, reinterpret_cast<LPARAM>(this));
    m_creating = false;
    // DialogProc sets m_hWnd at WM_INITDIALOG and clears it at WM_NCDESTROY, so equality shows
    // that the window was bound to this object and still is.
    return window != nullptr && m_hWnd == window;
}

bool Dialog::UpdateData(bool saveAndValidate) {
    if (!m_hWnd) return false;
    DataExchange dx(*this, saveAndValidate);
    DoDataExchange(dx);
    return true;
}

void Dialog::PostNcDestroy() {
    // A window lost while it is being created leaves the object to Create's caller.
    if (m_releaseWhenDestroyed && !m_creating) delete this;
}

INT_PTR CALLBACK Dialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages arrive from the host's message loop, outside any entry point.
    ModuleStateScope scope;
    if (message == WM_INITDIALOG) {
        Dialog *self = reinterpret_cast<Dialog *>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        self->m_hWnd = window;
        return self->OnInitDialog();
    }
    Dialog *self = reinterpret_cast<Dialog *>(GetWindowLongPtrW(window, DWLP_USER));
    // Null before WM_INITDIALOG has stored the object, and again once the destructor or
    // WM_NCDESTROY has cleared it.
    if (!self) return FALSE;
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, DWLP_USER, 0);
        // Cleared before PostNcDestroy, so that a destructor run from there does not destroy the
        // window again. The object may be gone afterwards, so nothing below touches it.
        self->m_hWnd = nullptr;
        self->PostNcDestroy();
        return FALSE;
    }
    const MessageMapEntry *entry = self->FindHandler(message);
    if (!entry) return FALSE;
    // Reset for each handled message, so an earlier handler's call to Default does not carry over.
    self->m_wantDefault = false;
    switch (entry->signature) {
    case HandlerSignature::Void:
        (self->*(entry->onVoid))();
        break;
    case HandlerSignature::Scroll:
        (self->*(entry->onScroll))(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<void *>(lParam));
        break;
    }
    return self->m_wantDefault ? FALSE : TRUE;
}

}  // namespace tv::ui
