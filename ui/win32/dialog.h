// A small window and dialog layer over Win32: windows bound to control
// handles, data exchange between members and controls, modeless dialogs made
// from a template in the current resource module, and message maps.
#ifndef TESSIVAR_UI_WIN32_DIALOG_H
#define TESSIVAR_UI_WIN32_DIALOG_H

#include <windows.h>

#include <string>

#include "module/application.h"

namespace tv::ui {

class Window : public CmdTarget {
public:
    HWND m_hWnd = nullptr;

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
};

class StaticCtrl : public Window {};
class ButtonCtrl : public Window {};

class SliderCtrl : public Window {
public:
    void SetRange(int minimum, int maximum, bool redraw);
    int GetPos() const;
    void SetPos(int position);
};

class Dialog;

// One exchange between a dialog's members and its controls.
class DataExchange {
public:
    DataExchange(Dialog &dialog, bool saveAndValidate) : m_pDialog(&dialog), m_bSaveAndValidate(saveAndValidate) {}
    HWND Control(int id) const;

    Dialog *m_pDialog;
    // True: controls to members; false: members to controls.
    bool m_bSaveAndValidate;
};

// Binds `control` to the dialog's item `id` (once).
void DDX_Control(DataExchange &dx, int id, Window &control);
// The item's text.
void DDX_Text(DataExchange &dx, int id, std::wstring &value);
// A trackbar's position.
void DDX_Slider(DataExchange &dx, int id, int &value);

// A modeless dialog. The object must be allocated with new when it is to
// release itself (ReleaseWhenDestroyed).
class Dialog : public Window {
public:
    Dialog(unsigned templateId, HWND parent);
    ~Dialog() override;
    const MessageMap *GetMessageMap() const override;
    virtual void DoDataExchange(DataExchange &dx);
    virtual BOOL OnInitDialog();

    // Creates the window from the template, taken from the current resource
    // module or, when that lacks it, from the library's own resources. False
    // when no window was made; the object is then still the caller's.
    bool Create(unsigned templateId, HWND parent);
    bool UpdateData(bool saveAndValidate);

    // Live dialog objects in this module.
    static long LiveCount();

protected:
    // Leaves the current message to the dialog manager's default processing,
    // which runs when the handler returns (for the messages handled here it
    // does nothing a handler could notice, so the order does not matter).
    void Default() { m_wantDefault = true; }
    // Deletes the object once its window has received its very last message:
    // deleting it at WM_DESTROY would leave the window procedure with a freed
    // object for the messages that still follow.
    void ReleaseWhenDestroyed() { m_releaseWhenDestroyed = true; }
    virtual void PostNcDestroy();

    unsigned m_nIDTemplate;
    HWND m_hWndParent;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    bool m_wantDefault = false;
    bool m_releaseWhenDestroyed = false;
    bool m_creating = false;
};

// The dialog template `id` from the current resource module, else from the
// library's own resources; null when neither has it.
const DLGTEMPLATE *FindDialogTemplate(unsigned id);

}  // namespace tv::ui

#endif
