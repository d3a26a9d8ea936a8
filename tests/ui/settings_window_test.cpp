// The settings window as a host embeds it: Tessivar.dll is loaded at run
// time, a host window embeds the window CreateSettingsWindow makes for an
// instance, and the system's own input functions drive the slider (under Wine
// on a virtual display). The dialog object's lifetime is checked on the
// library's code linked into this program, whose count of live dialogs is
// visible here.
//
// Besides the tests: `--show <marker file> <seconds>` opens the embedded
// window for a screen capture, writes the host window's geometry into the
// marker file and keeps the window up for the given time.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tessivar/tessivar.h"
#include "ui/win32/plugin_dlg.h"

namespace {

// Control ids in the dialog; TemplateItemsAsDesigned checks them against the resource in the
// library.
constexpr int kValueText = 23102, kSlider = 23103, kLabel = 23108, kFrame = 23109;
// The complete wParam expected with WM_COMMAND: 0x0400 in the high word and 0 in the low word.
constexpr WPARAM kPitchChanged = 0x04000000;

// Anything beyond ASCII becomes '?', so a path passed through here still names its file just when
// it is plain ASCII.
std::string Narrow(const std::wstring &text) {
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::string Upper(std::string text) {
    for (char &c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return text;
}

// The trailing backslash stays, so callers append a file name directly: C:\t\a.exe gives C:\t\.
std::wstring ExecutableFolder() {
    wchar_t buffer[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path = buffer;
    return path.substr(0, path.rfind(L'\\') + 1);
}

std::wstring CommonAppData() {
    wchar_t buffer[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, buffer);
    return buffer;
}

// This program's own product folder, so that no other test's files are seen.
const wchar_t kProduct[] = L"Tessivar Window Tests";

std::wstring LanguageFile() { return CommonAppData() + L"\\Kelbrin\\" + kProduct + L"\\Language.ini"; }

// Replaces an existing file. The bytes are written as given, so callers supply their own \r\n. A
// failed assertion here ends this helper, not the test that called it.
void WriteText(const std::wstring &path, const std::string &text) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write " << Narrow(path);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::wstring WindowText(HWND window) {
    wchar_t buffer[256] = {};
    GetWindowTextW(window, buffer, 256);
    return buffer;
}

// What the host window received.
struct Notification {
    WPARAM wParam;
    LPARAM lParam;
    // Read through g_watched while the message is being handled, so a notification sent ahead of
    // the write would show the old value.
    int32_t valueOnArrival;
};
std::vector<Notification> g_notifications;
// Points into an instance owned by the library, so it may be read only while that instance lives.
// HostProc records 0 when it is null.
const int32_t *g_watched = nullptr;

// The slider's scroll codes as the settings window receives them.
std::vector<unsigned> g_scrollCodes;
HHOOK g_hook = nullptr;

// A WH_CALLWNDPROC hook sees sent messages before their window does. A horizontal trackbar sends
// WM_HSCROLL to its parent with the scroll code in the low word of wParam, so the codes can be
// logged without touching the dialog.
LRESULT CALLBACK WatchScrolls(int code, WPARAM wParam, LPARAM lParam) {
    const auto *message = reinterpret_cast<const CWPSTRUCT *>(lParam);
    if (code == HC_ACTION && message->message == WM_HSCROLL) g_scrollCodes.push_back(LOWORD(message->wParam));
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

// Appended to failure messages, to show which scroll codes led to a wrong number of notifications.
std::string ScrollCodes() {
    std::string text = "scroll codes:";
    for (unsigned c : g_scrollCodes) text += " " + std::to_string(c);
    return text;
}

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        // Every WM_COMMAND is kept, whoever sent it, so the counts in the tests also catch
        // messages the settings window should not send.
        g_notifications.push_back({wParam, lParam, g_watched ? *g_watched : 0});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeHostWindow(int x, int y) {
    // The class is registered on the first call and reused afterwards, as registering the same
    // name twice in one process fails.
    static ATOM atom = 0;
    if (!atom) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = L"TessivarTestHost";
        atom = RegisterClassW(&wc);
    }
    return CreateWindowExW(0, L"TessivarTestHost", L"Effect", WS_POPUP | WS_BORDER | WS_VISIBLE | WS_CLIPCHILDREN,
                           x, y, 300, 60, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Dispatches what arrives for `milliseconds`.
void Pump(DWORD milliseconds = 120) {
    // The queue is drained at least once even for 0 milliseconds. The unsigned subtraction below
    // stays right when the tick count wraps round.
    const DWORD start = GetTickCount();
    MSG msg;
    do {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Sleeps until input arrives or 10 ms pass, so the loop neither spins nor overshoots its
        // time by much.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < milliseconds);
}

void Key(WORD key, bool down) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    // This range runs from Page Up through End and Home to the arrows. They share scan codes with
    // the numeric keypad, and the extended flag marks them as the separate keys.
    if (key >= VK_PRIOR && key <= VK_DOWN) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}

INPUT MouseInput(POINT screen, DWORD flags) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    // Absolute mouse input spans 0 to 65535 across the primary screen: on one 1920 pixels wide, x
    // = 0 gives 0 and x = 1919 gives 65535.
    input.mi.dx = MulDiv(screen.x, 65535, width - 1);
    input.mi.dy = MulDiv(screen.y, 65535, height - 1);
    // Every event carries its position, so a button press first takes the pointer to the given
    // point; flags of 0 merely move it.
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    return input;
}

void Mouse(POINT screen, DWORD flags) {
    INPUT input = MouseInput(screen, flags);
    ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}

using CreateSettingsWindowFn = TessivarCreateSettingsWindowFn;

// Tessivar.dll beside this program, loaded as the host loads it, with an
// instance of its own whose Pitch the window edits.
class Library {
public:
    // Stops at the first thing missing and returns false. What was loaded until then stays in the
    // members for Unload to release, and instance_ can be set only once free_ is known.
    bool Load() {
        module_ = LoadLibraryW((ExecutableFolder() + L"Tessivar.dll").c_str());
        if (!module_) return false;
        create_ = Resolve<CreateSettingsWindowFn>("CreateSettingsWindow");
        initialize_ = Resolve<TessivarInitializeFn>("Initialize");
        free_ = Resolve<TessivarFreeFn>("Free");
        return create_ && initialize_ && free_ && initialize_(nullptr, nullptr, nullptr, &instance_) == 1;
    }
    // The instance goes first, because free_ is code inside the module being released. Clearing
    // both members makes a second call harmless, which the destructor relies on after an explicit
    // Unload.
    void Unload() {
        if (instance_) free_(instance_);
        instance_ = nullptr;
        if (module_) FreeLibrary(module_);
        module_ = nullptr;
    }
    ~Library() { Unload(); }

    // Gives null when the export does not exist; Load tests for that before calling through the
    // pointer.
    template <class Fn>
    Fn Resolve(const char *name) const {
        // Through the generic function pointer type, which any function pointer converts to and from.
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    }

    HMODULE module_ = nullptr;
    CreateSettingsWindowFn create_ = nullptr;
    TessivarInitializeFn initialize_ = nullptr;
    TessivarFreeFn free_ = nullptr;
    // The settings window holds the address of this instance's Pitch, so the window has to be
    // destroyed before the instance is freed.
    EffectInstance *instance_ = nullptr;
};

// A host window with the settings window embedded, editing an instance's Pitch.
class SettingsWindowTest : public ::testing::Test {
protected:
    // The files have to be right before Open loads the library, because the language is chosen at
    // its start-up. The name written here is the same kProduct that LanguageFile builds its path
    // from.
    void SetUp() override {
        WriteText(ExecutableFolder() + L"appdatadefault.ini",
                  "[General]\r\nName=" + Narrow(kProduct) + "\r\n");
        DeleteFileW(LanguageFile().c_str());
        g_notifications.clear();
        g_scrollCodes.clear();
        // Limited to this thread, which creates and pumps the windows; a hook on the caller's own
        // thread with its procedure in this program needs no module handle.
        g_hook = SetWindowsHookExW(WH_CALLWNDPROC, WatchScrolls, nullptr, GetCurrentThreadId());
    }

    // Runs after a failed assertion too, so each step copes with a test that never got as far as
    // opening. The window goes before the library, whose code handles that window's messages.
    void TearDown() override {
        Close();
        library_.Unload();
        DeleteFileW(LanguageFile().c_str());
        g_watched = nullptr;
        if (g_hook) UnhookWindowsHookEx(g_hook);
        g_hook = nullptr;
    }

    // Loads the library and embeds its window for an instance with `pitch`.
    void Open(int32_t pitch) {
        ASSERT_TRUE(library_.Load()) << "Tessivar.dll could not be loaded beside the test program";
        // Written before the window is made, since the tests expect the window to open showing
        // this value.
        library_.instance_->Pitch = pitch;
        g_watched = &library_.instance_->Pitch;
        host_ = MakeHostWindow(40, 40);
        ASSERT_NE(host_, nullptr);
        dialog_ = static_cast<HWND>(library_.create_(host_, &library_.instance_->Pitch));
        ASSERT_NE(dialog_, nullptr) << "CreateSettingsWindow made no window";
        slider_ = GetDlgItem(dialog_, kSlider);
        text_ = GetDlgItem(dialog_, kValueText);
        ASSERT_NE(slider_, nullptr);
        ASSERT_NE(text_, nullptr);
        // SendInput delivers keys to whichever window has the focus, so the slider needs it before
        // a test presses anything.
        SetForegroundWindow(host_);
        SetFocus(slider_);
        Pump(200);
        // Drops whatever arrived while the window opened, so a test counts just the notifications
        // and scroll codes it causes itself.
        g_notifications.clear();
        g_scrollCodes.clear();
    }

    // Destroying the host takes the embedded child windows with it. The handles are cleared
    // together so that a second call does no more than pump, and the library must still be loaded
    // here.
    void Close() {
        if (host_) DestroyWindow(host_);
        host_ = dialog_ = slider_ = text_ = nullptr;
        Pump(50);
    }

    // Ends one case of a table: the windows and the library go, so the next
    // case starts the library afresh.
    void EndCase() {
        Close();
        library_.Unload();
        g_notifications.clear();
        g_scrollCodes.clear();
    }

    // Asks the live control. While a key is held or the thumb dragged this runs ahead of Pitch(),
    // which changes on release.
    int Position() const { return static_cast<int>(SendMessageW(slider_, TBM_GETPOS, 0, 0)); }
    std::string Text() const { return Narrow(WindowText(text_)); }
    int32_t Pitch() const { return library_.instance_->Pitch; }

    // The control reports the rectangle in its own client coordinates, while Mouse takes screen
    // coordinates.
    POINT ThumbCentre() const {
        RECT thumb = {};
        SendMessageW(slider_, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        POINT p = {(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
        ClientToScreen(slider_, &p);
        return p;
    }

    // The messages are dispatched between press and release, so the slider has handled the one
    // before the other is sent.
    void PressKey(WORD key) {
        Key(key, true);
        Pump();
        Key(key, false);
        Pump();
    }

    // Every notification so far is the window's, as the host expects it, and
    // arrived with the instance already holding `value`.
    void ExpectNotifications(std::size_t count, int32_t value) {
        // One value is compared with all notifications, so this suits a single commit, or several
        // that carry the same value. Tests with successive commits check them as they go.
        ASSERT_EQ(g_notifications.size(), count) << "notifications posted to the host; " << ScrollCodes();
        for (const Notification &n : g_notifications) {
            EXPECT_EQ(n.wParam, kPitchChanged);
            EXPECT_EQ(n.lParam, reinterpret_cast<LPARAM>(dialog_)) << "lParam must be the settings window";
            EXPECT_EQ(n.valueOnArrival, value) << "the notification came before the value was written";
        }
    }

    Library library_;
    HWND host_ = nullptr, dialog_ = nullptr, slider_ = nullptr, text_ = nullptr;
};

// For a value within 33 to 250 the thumb, the text and the stored value agree, and nothing is sent
// to the host.
TEST_F(SettingsWindowTest, OpensOnTheInstancesPitch) {
    Open(100);
    EXPECT_EQ(SendMessageW(slider_, TBM_GETRANGEMIN, 0, 0), 33);
    EXPECT_EQ(SendMessageW(slider_, TBM_GETRANGEMAX, 0, 0), 250);
    EXPECT_EQ(Position(), 100);
    EXPECT_EQ(Text(), "100%");
    EXPECT_EQ(Narrow(WindowText(GetDlgItem(dialog_, kLabel))), "Pitch");
    EXPECT_EQ(GetParent(dialog_), host_);
    EXPECT_EQ(Pitch(), 100);
    ExpectNotifications(0, 100);
}

// The text shows the stored value unchanged while the thumb rests at the nearer end of the range,
// and a key starts from the thumb. A stored 300 puts the thumb at 250, so Left commits 249. End
// and Right leave the thumb at 250, yet their release still commits 250 over the 300 and notifies
// once.
TEST_F(SettingsWindowTest, StoredValuesOutsideTheRange) {
    struct Case {
        int32_t stored;
        const char *text;
        int thumb;
        WORD key;
        int32_t committed;
    };
    const Case cases[] = {
        {300, "300%", 250, VK_LEFT, 249},
        {300, "300%", 250, VK_END, 250},
        {300, "300%", 250, VK_RIGHT, 250},
        {-5, "-5%", 33, VK_RIGHT, 34},
        {0, "0%", 33, VK_HOME, 33},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("stored Pitch " + std::to_string(c.stored) + ", key " + std::to_string(c.key));
        Open(c.stored);
        EXPECT_EQ(Text(), c.text);
        EXPECT_EQ(Position(), c.thumb);
        EXPECT_EQ(Pitch(), c.stored) << "opening must not write the value";
        PressKey(c.key);
        EXPECT_EQ(Pitch(), c.committed) << "the first commit writes the thumb's position";
        EXPECT_EQ(Text(), std::to_string(c.committed) + "%");
        ExpectNotifications(1, c.committed);
        EndCase();
    }
}

// Holding a key moves the thumb and the text; the release writes the value. A press that cannot
// move the thumb still counts: from 249, three presses of Right give 250 each time and three
// notifications.
TEST_F(SettingsWindowTest, EachKeyPressCommitsOnceOnRelease) {
    struct Case {
        int32_t start;
        WORD key;
        int presses;
        int32_t expected;
    };
    // PageDown moves towards the maximum; the steps stop at the range's ends.
    const Case cases[] = {
        {100, VK_RIGHT, 1, 101}, {100, VK_LEFT, 1, 99},  {249, VK_RIGHT, 3, 250}, {34, VK_LEFT, 3, 33},
        {100, VK_END, 1, 250},   {100, VK_HOME, 1, 33},  {240, VK_NEXT, 2, 250},  {40, VK_PRIOR, 2, 33},
        {100, VK_UP, 2, 98},     {100, VK_DOWN, 2, 102},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + ", key " + std::to_string(c.key) + " x" +
                     std::to_string(c.presses));
        Open(c.start);
        // The value of the last release, which the instance must still hold while the next key is
        // down.
        int32_t committed = c.start;
        for (int i = 0; i < c.presses; ++i) {
            Key(c.key, true);
            Pump();
            EXPECT_EQ(Pitch(), committed) << "a key held down must not commit";
            EXPECT_EQ(Text(), std::to_string(Position()) + "%") << "the text follows the thumb";
            Key(c.key, false);
            Pump();
            EXPECT_EQ(Pitch(), Position()) << "the release commits the thumb's position";
            committed = Pitch();
            // Asserted rather than expected, because back() below needs at least one element.
            ASSERT_EQ(g_notifications.size(), static_cast<std::size_t>(i + 1))
                << "one notification per press; " << ScrollCodes();
            EXPECT_EQ(g_notifications.back().valueOnArrival, committed)
                << "the notification came before the value was written";
        }
        EXPECT_EQ(Position(), c.expected);
        EXPECT_EQ(Pitch(), c.expected);
        for (const Notification &n : g_notifications) {
            EXPECT_EQ(n.wParam, kPitchChanged);
            EXPECT_EQ(n.lParam, reinterpret_cast<LPARAM>(dialog_));
        }
        EndCase();
    }
}

// Unlike a key press, the release of a dragged thumb brings two notifications. A trackbar ends a
// drag with two scroll codes, one for the thumb's final position and one for the end of tracking.
// Both notifications must find the final value already written.
TEST_F(SettingsWindowTest, DraggingTheThumbCommitsTwiceOnRelease) {
    struct Case {
        int32_t start;
        int dx;           // pixels per step
        int steps;
        int32_t expected; // 0: anything between the start and the end of the drag
    };
    const Case cases[] = {
        {100, 4, 5, 0},     // a short drag to the right
        {200, -4, 5, 0},    // and to the left
        {100, 60, 10, 250}, // far beyond the right end
        {100, -60, 10, 33}, // far beyond the left end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + ", " + std::to_string(c.steps) + " steps of " +
                     std::to_string(c.dx) + " px");
        Open(c.start);
        // Taken once, before the button goes down. Each step then moves the pointer by dx whatever
        // the thumb does, so ten steps of 60 end 600 pixels away, well past the 300 pixel host
        // window.
        POINT p = ThumbCentre();
        Mouse(p, MOUSEEVENTF_LEFTDOWN);
        Pump();
        int previous = Position();
        for (int i = 0; i < c.steps; ++i) {
            p.x += c.dx;
            Mouse(p, 0);
            Pump(60);
            const int now = Position();
            EXPECT_GE(now, 33);
            EXPECT_LE(now, 250);
            // Equality is allowed because the thumb stops at the ends of the range while the mouse
            // goes on.
            EXPECT_TRUE(c.dx > 0 ? now >= previous : now <= previous) << "the thumb moves with the mouse";
            EXPECT_EQ(Text(), std::to_string(now) + "%") << "the text follows the thumb while it is dragged";
            EXPECT_EQ(Pitch(), c.start) << "nothing is written while the thumb is dragged";
            previous = now;
        }
        EXPECT_EQ(g_notifications.size(), 0u) << "no notification before the release";
        Mouse(p, MOUSEEVENTF_LEFTUP);
        Pump();
        const int final = Position();
        // How many units a short drag covers depends on the slider's width in pixels, so those
        // cases ask just that the thumb has moved.
        if (c.expected) {
            EXPECT_EQ(final, c.expected);
        } else {
            EXPECT_NE(final, c.start) << "the drag did not move the thumb";
        }
        EXPECT_EQ(Pitch(), final);
        EXPECT_EQ(Text(), std::to_string(final) + "%");
        ExpectNotifications(2, final);
        EndCase();
    }
}

// A click on the channel moves the thumb by one page towards the click, and the release commits
// once, as with a key. The starts at 240 and 60 sit near the ends, where the range may cut the
// page short.
TEST_F(SettingsWindowTest, AClickBesideTheThumbPagesAndCommitsOnce) {
    struct Case {
        int32_t start;
        int side;  // +1: right of the thumb, -1: left of it
    };
    const Case cases[] = {{100, +1}, {100, -1}, {240, +1}, {60, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + (c.side > 0 ? ", right" : ", left"));
        Open(c.start);
        // Read from the control instead of being fixed here. The check that it exceeds 1 keeps a
        // page apart from the single step of an arrow key.
        const int page = static_cast<int>(SendMessageW(slider_, TBM_GETPAGESIZE, 0, 0));
        ASSERT_GT(page, 1);
        RECT thumb = {};
        SendMessageW(slider_, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        // Six pixels outside the thumb, at its own height, so the click lands on the channel and
        // does not start a drag.
        POINT p = {c.side > 0 ? thumb.right + 6 : thumb.left - 6, (thumb.top + thumb.bottom) / 2};
        ClientToScreen(slider_, &p);
        // Pressed and released at once, before the control's repeat timer can page again.
        INPUT click[2] = {MouseInput(p, MOUSEEVENTF_LEFTDOWN), MouseInput(p, MOUSEEVENTF_LEFTUP)};
        ASSERT_EQ(SendInput(2, click, sizeof click[0]), 2u);
        Pump(200);
        int expected = c.start + c.side * page;
        // With a page of 20, for example, 240 to the right would be 260 and becomes 250.
        expected = expected < 33 ? 33 : expected > 250 ? 250 : expected;
        EXPECT_EQ(Position(), expected);
        EXPECT_EQ(Pitch(), expected);
        EXPECT_EQ(Text(), std::to_string(expected) + "%");
        ExpectNotifications(1, expected);
        EndCase();
    }
}

// The template as the library carries it, item by item.
TEST_F(SettingsWindowTest, TemplateItemsAsDesigned) {
    ASSERT_TRUE(library_.Load());
    // The language is asked for explicitly, so the user's own language has no say in which
    // template is found. The id is 0x19 + (1 << 10) = 25 + 1024 = 1049.
    const HRSRC found = FindResourceExW(library_.module_, RT_DIALOG, MAKEINTRESOURCEW(23100),
                                        MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT));
    ASSERT_NE(found, nullptr) << "no Russian (1049) dialog 23100 in Tessivar.dll";
    // The bytes belong to the loaded module. They need no freeing but must not be read after
    // Unload.
    const auto *data = static_cast<const uint8_t *>(LockResource(LoadResource(library_.module_, found)));
    ASSERT_NE(data, nullptr);
    const auto *dialog = reinterpret_cast<const DLGTEMPLATE *>(data);
    // An exact match, so an extra style bit fails too. DS_SETFONT also means that a font size and
    // name follow the caption, which the walk below depends on.
    EXPECT_EQ(dialog->style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | DS_SETFONT));
    EXPECT_EQ(dialog->dwExtendedStyle, 0u);
    EXPECT_EQ(dialog->x, 0);
    EXPECT_EQ(dialog->y, 0);
    EXPECT_EQ(dialog->cx, 179);
    EXPECT_EQ(dialog->cy, 26);
    ASSERT_EQ(dialog->cdit, 4);

    // Variable parts: menu, class, caption, then the font's size and name.
    const auto *words = reinterpret_cast<const uint16_t *>(data + sizeof(DLGTEMPLATE));
    // A field is either 0xFFFF followed by one ordinal word, or text ending in a zero word. An
    // empty field is a lone zero, so this steps over a single word.
    auto skipText = [](const uint16_t *w) {
        if (*w == 0xFFFF) return w + 2;
        while (*w) ++w;
        return w + 1;
    };
    // Keeps the low byte of each character, which is enough for the ASCII texts compared here.
    auto readText = [](const uint16_t *w) {
        std::string s;
        while (*w) s += static_cast<char>(*w++);
        return s;
    };
    EXPECT_EQ(words[0], 0) << "no menu";
    words = skipText(words);
    EXPECT_EQ(words[0], 0) << "the system's dialog class";
    words = skipText(words);
    EXPECT_EQ(readText(words), "") << "no caption";
    words = skipText(words);
    EXPECT_EQ(words[0], 8) << "font size in points";
    EXPECT_EQ(readText(words + 1), "Microsoft Sans Serif");
    words = skipText(words + 1);

    struct Item {
        int id;
        const char *className;
        const char *text;
        DWORD style;
        short x, y, cx, cy;
    };
    // The order matters: the walk below takes the items one after another as they lie in the
    // resource, and does not look them up by id.
    const Item items[] = {
        {kValueText, "Static", "20,5 dB", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_GROUP | SS_CENTER | SS_CENTERIMAGE,
         29, 8, 23, 11},
        {kSlider, "msctls_trackbar32", "Slider1", WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_BOTH | TBS_NOTICKS, 56, 6,
         116, 16},
        {kLabel, "Static", "Pitch", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_RIGHT, 6, 9, 17, 10},
        {kFrame, "Button", "", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 1, 1, 177, 22},
    };
    for (const Item &want : items) {
        SCOPED_TRACE("item " + std::to_string(want.id));
        const auto address = reinterpret_cast<uintptr_t>(words);
        // Each item starts on a 4-byte boundary, so the address is rounded up: one ending in 30
        // becomes 32, and one ending in 32 stays.
        const auto *item = reinterpret_cast<const DLGITEMTEMPLATE *>((address + 3) & ~uintptr_t(3));
        EXPECT_EQ(item->id, want.id);
        EXPECT_EQ(item->style, want.style);
        EXPECT_EQ(item->dwExtendedStyle, 0u);
        EXPECT_EQ(item->x, want.x);
        EXPECT_EQ(item->y, want.y);
        EXPECT_EQ(item->cx, want.cx);
        EXPECT_EQ(item->cy, want.cy);
        // The class, the text and the creation data follow the fixed part directly, without
        // padding.
        const auto *w = reinterpret_cast<const uint16_t *>(item + 1);
        std::string className;
        // A class may be stored as a predefined number: 0x0080 is Button and 0x0082 is Static. Any
        // other number becomes a text that matches no expected name.
        if (w[0] == 0xFFFF) {
            className = w[1] == 0x0080 ? "Button" : w[1] == 0x0082 ? "Static" : "atom " + std::to_string(w[1]);
        } else {
            className = readText(w);
        }
        // The resource compiler stores class names in capitals; the system
        // compares them without regard to case.
        EXPECT_EQ(Upper(className), Upper(want.className));
        w = skipText(w);
        EXPECT_EQ(readText(w), want.text);
        w = skipText(w);
        // A size of 0 skips just the size word, and 3 bytes skip two further words. The next pass
        // rounds up to the boundary again.
        words = w + 1 + (w[0] + 1) / 2;  // creation data: its size in bytes, then the bytes
    }
}

// The live window: the items where the template puts them, in the template's font.
TEST_F(SettingsWindowTest, WindowFollowsTheTemplate) {
    Open(100);
    RECT size = {0, 0, 179, 26};
    MapDialogRect(dialog_, &size);
    RECT client = {};
    GetClientRect(dialog_, &client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
    // A plain child without caption or border, so its client area is the whole window and can be
    // compared with the template's size.
    EXPECT_EQ(GetWindowLongW(dialog_, GWL_STYLE) & (WS_CHILD | WS_CAPTION | WS_BORDER | WS_POPUP), WS_CHILD);

    struct Item {
        int id;
        const char *className;
        RECT units;
    };
    // Written as left, top, right and bottom in dialog units, each far edge being the position
    // plus the size.
    const Item items[] = {
        {kValueText, "Static", {29, 8, 29 + 23, 8 + 11}},
        {kSlider, "msctls_trackbar32", {56, 6, 56 + 116, 6 + 16}},
        {kLabel, "Static", {6, 9, 6 + 17, 9 + 10}},
        {kFrame, "Button", {1, 1, 1 + 177, 1 + 22}},
    };
    for (const Item &want : items) {
        SCOPED_TRACE("item " + std::to_string(want.id));
        const HWND item = GetDlgItem(dialog_, want.id);
        ASSERT_NE(item, nullptr);
        wchar_t className[64] = {};
        GetClassNameW(item, className, 64);
        // A match is CSTR_EQUAL, not zero. The two lengths of -1 tell the function that the
        // strings end in a zero.
        EXPECT_EQ(CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, className, -1,
                                 std::wstring(want.className, want.className + strlen(want.className)).c_str(), -1),
                  CSTR_EQUAL)
            << "class " << Narrow(className);
        EXPECT_TRUE(IsWindowVisible(item));
        // The dialog manager maps the position and the size separately.
        RECT expected = {want.units.left, want.units.top, want.units.right - want.units.left,
                         want.units.bottom - want.units.top};
        // Here right and bottom hold the width and the height. Rounding makes that differ from
        // mapping the edges: at 6 pixels per 4 units, left 29 gives 44 and width 23 gives 35,
        // together 79, but the right edge 52 gives 78.
        MapDialogRect(dialog_, &expected);
        RECT actual = {};
        GetWindowRect(item, &actual);
        // GetWindowRect answers in screen coordinates; the rectangle is converted to the dialog's
        // as two points.
        MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT *>(&actual), 2);
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        EXPECT_EQ(actual.right - actual.left, expected.right) << "width";
        EXPECT_EQ(actual.bottom - actual.top, expected.bottom) << "height";
    }

    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog_, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW logFont = {};
    ASSERT_NE(GetObjectW(font, sizeof logFont, &logFont), 0);
    EXPECT_EQ(Narrow(logFont.lfFaceName), "Microsoft Sans Serif");
    const HDC screen = GetDC(nullptr);
    // Eight points at 96 dots per inch are 10.67 pixels, rounded to 11. The minus sign asks for
    // the height of the characters instead of that of the whole cell.
    EXPECT_EQ(logFont.lfHeight, -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72));
    ReleaseDC(nullptr, screen);
}

// Language libraries named in Language.ini, each loaded at the library's start-up.
TEST_F(SettingsWindowTest, LanguageLibraryReplacesTheTemplate) {
    const std::wstring folder = ExecutableFolder();
    WriteText(folder + L"NotALibrary.dll", "This file is no library.\r\n");
    {
        // The first kilobyte of a real library: its headers promise sections that are not there.
        std::ifstream in(Narrow(folder + L"TestLanguage.dll"), std::ios::binary);
        // Zero-filled to the full size first, so the file written is 1024 bytes long whatever the
        // read delivers.
        std::string head(1024, '\0');
        in.read(&head[0], 1024);
        WriteText(folder + L"Truncated.dll", head);
    }
    struct Case {
        const char *what;
        std::string language;  // empty: no Language.ini
        const char *label, *frame;
    };
    const std::string lib = Narrow(folder);
    const Case cases[] = {
        {"no language file", "", "Pitch", ""},
        {"a language library", "[Language]\r\nPath=" + lib + "TestLanguage.dll\r\n", "Hoehe", "Tonhoehe"},
        {"a missing library", "[Language]\r\nPath=" + lib + "Missing.dll\r\n", "Pitch", ""},
        {"a file that is no library", "[Language]\r\nPath=" + lib + "NotALibrary.dll\r\n", "Pitch", ""},
        {"a truncated library", "[Language]\r\nPath=" + lib + "Truncated.dll\r\n", "Pitch", ""},
        {"a library without the template", "[Language]\r\nPath=" + lib + "TestLanguageLacking.dll\r\n", "Pitch", ""},
        {"an empty path", "[Language]\r\nPath=\r\n", "Pitch", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The language file takes effect at start-up, so a library still in memory would keep the
        // previous case's language and make this case meaningless.
        ASSERT_EQ(GetModuleHandleW(L"Tessivar.dll"), nullptr) << "the library is still loaded from an earlier case";
        // The product folder exists once the library has started once.
        CreateDirectoryW((CommonAppData() + L"\\Kelbrin").c_str(), nullptr);
        // CreateDirectoryW makes one level at a time, hence the parent first. A failure because
        // the folder exists already is expected and ignored.
        CreateDirectoryW((CommonAppData() + L"\\Kelbrin\\" + kProduct).c_str(), nullptr);
        // Removes the previous case's file, so a case with an empty text runs with no Language.ini
        // at all.
        DeleteFileW(LanguageFile().c_str());
        if (!c.language.empty()) WriteText(LanguageFile(), c.language);
        Open(120);
        EXPECT_EQ(Narrow(WindowText(GetDlgItem(dialog_, kLabel))), c.label);
        EXPECT_EQ(Narrow(WindowText(GetDlgItem(dialog_, kFrame))), c.frame);
        EXPECT_EQ(Text(), "120%") << "the value text is set at start-up whatever the template says";
        EXPECT_EQ(Position(), 120);
        PressKey(VK_RIGHT);
        EXPECT_EQ(Pitch(), 121) << "the window works the same with any template";
        EndCase();
    }
    // The two made-up libraries lie beside the program and go here; Language.ini is removed in
    // TearDown.
    DeleteFileW((folder + L"NotALibrary.dll").c_str());
    DeleteFileW((folder + L"Truncated.dll").c_str());
}

// The dialog object releases itself with its window: here on the library's
// code linked into this program, which counts its live dialogs.
TEST(SettingsWindowLifetime, DestroyingTheWindowReleasesTheDialog) {
    struct Case {
        const char *what;
        bool destroyParent;
    };
    const Case cases[] = {{"the host destroys its window", true}, {"the host destroys the settings window", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside the window's lifetime, since the window edits it through its address.
        int32_t pitch = 100;
        const long before = CPluginDlg::LiveCount();
        const HWND host = MakeHostWindow(40, 40);
        ASSERT_NE(host, nullptr);
        const HWND dialog = static_cast<HWND>(CreateSettingsWindow(host, &pitch));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(CPluginDlg::LiveCount(), before + 1);
        Pump(50);
        // DestroyWindow has finished with the window and its children when it returns, so the
        // count can be checked at once, without pumping messages first.
        DestroyWindow(c.destroyParent ? host : dialog);
        EXPECT_FALSE(IsWindow(dialog));
        EXPECT_EQ(CPluginDlg::LiveCount(), before) << "the dialog object outlived its window";
        // In the second case the host outlives its child and is still to be destroyed.
        if (!c.destroyParent) DestroyWindow(host);
        Pump(50);
    }
}

// Each case leaves out one of the two arguments. Creation must then return null, leave the count
// of live dialogs as it was and not touch the value.
TEST(SettingsWindowLifetime, NoParentOrNoValueNoWindow) {
    const HWND host = MakeHostWindow(40, 40);
    ASSERT_NE(host, nullptr);
    int32_t pitch = 100;
    struct Case {
        const char *what;
        HWND parent;
        int32_t *value;
    };
    const Case cases[] = {{"no parent", nullptr, &pitch}, {"no value to edit", host, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const long before = CPluginDlg::LiveCount();
        EXPECT_EQ(CreateSettingsWindow(c.parent, c.value), nullptr);
        EXPECT_EQ(CPluginDlg::LiveCount(), before) << "a failed creation must not leave an object behind";
        EXPECT_EQ(pitch, 100);
    }
    // The host was created without children, so any child found now would come from one of the
    // refused calls.
    EXPECT_EQ(GetWindow(host, GW_CHILD), nullptr) << "a failed creation must not leave a window behind";
    DestroyWindow(host);
}

// Opens the embedded window for a screen capture.
int Show(const char *marker, int seconds) {
    WriteText(ExecutableFolder() + L"appdatadefault.ini", "[General]\r\nName=" + Narrow(kProduct) + "\r\n");
    DeleteFileW(LanguageFile().c_str());
    Library library;
    if (!library.Load()) return 1;
    library.instance_->Pitch = 120;
    const HWND host = MakeHostWindow(0, 0);
    const HWND dialog = static_cast<HWND>(library.create_(host, &library.instance_->Pitch));
    if (!dialog) return 1;
    RECT rect = {};
    GetClientRect(dialog, &rect);
    // The client area becomes exactly the dialog's size, as the host's thin border takes one pixel
    // on each side.
    SetWindowPos(host, nullptr, 0, 0, rect.right + 2, rect.bottom + 2, SWP_NOZORDER);
    SetForegroundWindow(host);
    SetFocus(GetDlgItem(dialog, kSlider));
    Pump(500);
    // Read after the pump, when the resized window has been shown and has handled its messages.
    RECT frame = {};
    GetWindowRect(host, &frame);
    char geometry[64];
    // Width x height + left + top: a window of 300 by 50 at the origin gives 300x50+0+0.
    std::snprintf(geometry, sizeof geometry, "%ldx%ld+%ld+%ld\n", frame.right - frame.left, frame.bottom - frame.top,
                  frame.left, frame.top);
    // The temporary stream closes at the end of this statement, so the marker is complete before
    // the wait begins, and it does not appear until the window is up.
    std::ofstream(marker) << geometry;
    Pump(static_cast<DWORD>(seconds) * 1000);
    // The host goes before library leaves scope, as its destructor frees the instance and the code
    // the window uses.
    DestroyWindow(host);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Registers the trackbar class for both ways of running, before any dialog containing the
    // slider is created.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    // Needs exactly three arguments after the program's name and is handled before GoogleTest
    // reads the command line. Anything else runs the tests.
    if (argc == 4 && std::string(argv[1]) == "--show") return Show(argv[2], std::atoi(argv[3]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
