#include <windows.h>

#include "platform/window_dispatcher.h"

namespace {

// The one message the hidden window handles: run what is queued.
constexpr UINT kRunQueued = WM_APP + 1;
const wchar_t kClassName[] = L"TarvikOwnerThreadDispatcher";

LRESULT CALLBACK DispatcherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunQueued) {
        auto* dispatcher =
            reinterpret_cast<WindowMessageDispatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (dispatcher != nullptr) {
            dispatcher->RunPending();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

struct WindowMessageDispatcher::Window {
    HWND handle = nullptr;
    ~Window() {
        if (handle != nullptr) {
            DestroyWindow(handle);
        }
    }
};

WindowMessageDispatcher::WindowMessageDispatcher() : m_window(std::make_unique<Window>()) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DispatcherProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    // A second dispatcher finds the class registered already.
    RegisterClassW(&windowClass);
    m_window->handle = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       instance, nullptr);
    if (m_window->handle != nullptr) {
        SetWindowLongPtrW(m_window->handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
}

WindowMessageDispatcher::~WindowMessageDispatcher() = default;

void WindowMessageDispatcher::Post(std::function<void()> call) {
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        first = m_calls.empty();
        m_calls.push_back(std::move(call));
    }
    // One message stands for everything queued until it is handled.
    if (first && m_window->handle != nullptr) {
        PostMessageW(m_window->handle, kRunQueued, 0, 0);
    }
}

void WindowMessageDispatcher::RunPending() {
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        calls.swap(m_calls);
    }
    for (auto& call : calls) {
        call();
    }
}
