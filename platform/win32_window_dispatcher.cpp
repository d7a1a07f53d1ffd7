/*
 * Runs calls queued from any thread on the thread that made the dispatcher, through a hidden
 * message-only window. Post queues a call and posts a message only when none is outstanding; the
 * window procedure then runs everything queued. When a post is refused, the 100 ms timer runs the
 * queue instead. The window's user data points at the dispatcher, so the dispatcher must keep one
 * address while its window lives.
 */
#include <windows.h>

#include "platform/window_dispatcher.h"

namespace {

// The one message the hidden window handles: run what is queued.
constexpr UINT kRunQueued = WM_APP + 1;
const wchar_t kClassName[] = L"TarvikOwnerThreadDispatcher";
// The timer that runs calls whose message was refused. Its messages are made
// by the system as the loop asks for them, not posted, so a full queue cannot
// refuse them.
constexpr UINT_PTR kRefusedPostTimer = 1;
constexpr UINT kRefusedPostTimerMs = 100;

WindowMessageDispatcher* DispatcherOf(HWND window) {
    // This is null until SetWindowLongPtrW stores the dispatcher, so messages that arrive earlier
    // run nothing.
    return reinterpret_cast<WindowMessageDispatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK DispatcherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunQueued) {
        if (WindowMessageDispatcher* dispatcher = DispatcherOf(window)) {
            dispatcher->RunPending();
        }
        return 0;
    }
    if (message == WM_TIMER && wParam == kRefusedPostTimer) {
        if (WindowMessageDispatcher* dispatcher = DispatcherOf(window)) {
            dispatcher->RunRefused();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool PostToWindow(void* window, unsigned message) {
    return PostMessageW(static_cast<HWND>(window), message, 0, 0) != FALSE;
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

// The default poster uses PostMessageW; the other constructor lets a different poster be supplied.
WindowMessageDispatcher::WindowMessageDispatcher() : WindowMessageDispatcher(PostToWindow) {}

WindowMessageDispatcher::WindowMessageDispatcher(MessagePoster poster)
    : m_poster(std::move(poster)), m_window(std::make_unique<Window>()) {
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
        // The user data links the window back to this dispatcher for DispatcherProc.
        SetWindowLongPtrW(m_window->handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetTimer(m_window->handle, kRefusedPostTimer, kRefusedPostTimerMs, nullptr);
    }
}

WindowMessageDispatcher::~WindowMessageDispatcher() = default;

void WindowMessageDispatcher::Post(std::function<void()> call) {
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(std::move(call));
        // One message stands for everything queued until it is handled.
        post = !m_messagePosted;
        m_messagePosted = true;
    }
    // Without a window, calls are only queued.
    if (!post || m_window->handle == nullptr) {
        return;
    }
    // The post is made outside the lock. On refusal the posted flag is cleared so a later Post
    // tries again, and m_postRefused lets the timer run the queue in the meantime.
    if (!m_poster(m_window->handle, kRunQueued)) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_messagePosted = false;
        m_postRefused = true;
    }
}

void WindowMessageDispatcher::RunPending() {
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The queue is taken under the lock, but the calls run outside it, so a call may Post
        // again. Because the flag was cleared, such a call posts a new message.
        calls.swap(m_calls);
        m_messagePosted = false;
        m_postRefused = false;
    }
    for (auto& call : calls) {
        call();
    }
}

void WindowMessageDispatcher::RunRefused() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The timer fires every 100 ms; it runs the queue only after a post was refused.
        if (!m_postRefused) {
            return;
        }
    }
    RunPending();
}
