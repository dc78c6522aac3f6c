// Drives the engine's password dialogs from a second thread while the test's
// thread sits in the modal dialog loop: finds each dialog of this process,
// records its texts and position, types a password and presses OK or Cancel.
// Win32 only (the tests under Wine run it inside xvfb-run).
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace trawl_test {

// What the driver does with one dialog, and what it saw there.
struct Step {
    bool ok = true;
    std::string password;
    std::string screenshot;  // file name, or empty
};
struct Seen {
    std::string caption, message, label, okText, cancelText;
    int messageId = 0;
    bool hasIcon = false;
    RECT rect{};
};

inline std::string WindowText(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

inline BOOL CALLBACK CollectDialog(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char name[32] = {};
    GetClassNameA(window, name, sizeof name);
    if (process == GetCurrentProcessId() && std::strcmp(name, "#32770") == 0 && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

inline HWND FindOurDialog() {
    HWND found = nullptr;
    EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The build tree's screenshots directory (bin/../screenshots, so that each
// build keeps its own), as the Unix path of the Z: drive Wine maps to "/".
inline std::string ScreenshotDirectory() {
    char path[MAX_PATH] = {};
    std::string directory(path, GetModuleFileNameA(nullptr, path, sizeof path - 1));
    directory = directory.substr(0, directory.find_last_of('\\') + 1);
    if (directory.size() > 2 && directory[1] == ':') directory.erase(0, 2);
    for (char& c : directory)
        if (c == '\\') c = '/';
    return directory + "../screenshots";
}

// Takes a picture of the X screen while the dialog is up. Wine starts Unix
// programs through CreateProcess but cannot wait for them, so the test waits
// for the picture's file to appear (renamed into place when complete). On
// Windows the call fails quietly and no artifact is made.
inline void SaveScreenshot(const std::string& name) {
    const std::string directory = ScreenshotDirectory();
    const std::string file = directory + "/" + name;
    const std::string windowsPath = "Z:" + file;
    DeleteFileA(windowsPath.c_str());
    std::string command = "/bin/sh -c \"mkdir -p '" + directory + "' && import -window root '" + file +
                          ".tmp.png' && mv '" + file + ".tmp.png' '" + file + "'\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 500 && GetFileAttributesA(windowsPath.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
}

// Works through `steps` on its own thread while the test's thread sits in the
// engine's modal dialog loop.
class DialogDriver {
public:
    explicit DialogDriver(std::vector<Step> steps) : steps_(std::move(steps)) {
        thread_ = std::thread([this] { Drive(); });
    }
    ~DialogDriver() { Finish(); }
    void Finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::vector<Seen>& seen() const { return seen_; }
    int unexpected() const { return unexpected_; }

private:
    void Drive() {
        size_t next = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done_ && std::chrono::steady_clock::now() < deadline) {
            HWND dialog = FindOurDialog();
            if (dialog == nullptr) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (next >= steps_.size()) {
                ++unexpected_;  // a dialog nobody asked for: cancel it so the test ends
                PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            } else {
                Handle(dialog, steps_[next++]);
            }
            while (IsWindow(dialog) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void Handle(HWND dialog, const Step& step) {
        Seen seen;
        seen.caption = WindowText(dialog);
        GetWindowRect(dialog, &seen.rect);
        // The controls in template order: icon, message, label, field, OK, Cancel.
        std::vector<HWND> controls;
        for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
            controls.push_back(child);
        HWND field = GetDlgItem(dialog, 1000);
        if (controls.size() == 6) {
            seen.hasIcon = SendMessageA(controls[0], STM_GETICON, 0, 0) != 0;
            seen.messageId = GetDlgCtrlID(controls[1]);
            seen.message = WindowText(controls[1]);
            seen.label = WindowText(controls[2]);
            seen.okText = WindowText(controls[4]);
            seen.cancelText = WindowText(controls[5]);
        }
        for (const char c : step.password) SendMessageA(field, WM_CHAR, static_cast<unsigned char>(c), 0);
        if (!step.screenshot.empty()) {
            RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the X server draw it
            SaveScreenshot(step.screenshot);
        }
        seen_.push_back(seen);
        const int button = step.ok ? IDOK : IDCANCEL;
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
    }

    std::vector<Step> steps_;
    std::vector<Seen> seen_;
    std::atomic<bool> done_{false};
    int unexpected_ = 0;
    std::thread thread_;
};

// Without a window manager (Xvfb) Wine waits up to 2 s for every managed
// window that closes. The windows of this test program are left unmanaged:
// set before main, so that it is in place when Wine's X11 driver starts.
inline bool LeaveWindowsUnmanaged() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\host_tests.exe\\X11 Driver", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    RegSetValueExA(key, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
    RegCloseKey(key);
    return true;
}
inline const bool unmanagedWindows = LeaveWindowsUnmanaged();

}  // namespace trawl_test
