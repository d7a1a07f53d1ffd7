/*
 * Starts a Windows child program with its output and errors on one pipe, reads that pipe, and asks
 * the child to stop with Ctrl-Break. Start records the child's id in a fixed table of atomics, and
 * Wait clears the entry once the exit status is collected. EndChildProgramsAtOnce, on the console
 * control handler's thread, therefore sees only children not yet waited for. The destructor waits
 * for the child before closing the handles.
 */
#include "platform/child_program.h"

#include <windows.h>

#include <atomic>

#include "platform/win32_text.h"

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::wstring QuotedArgument(const std::wstring& argument) {
    // An argument without blanks or quotes passes unchanged; an empty one is still quoted so that
    // it is not lost.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are doubled, and one more escapes the quote: a backslash
            // and a quote become three backslashes and the quote.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// The children still running, for EndChildProgramsAtOnce on the console
// control handler's thread.
constexpr size_t kMostChildren = 64;
// A slot holding 0 is free.
std::atomic<DWORD> runningChildren[kMostChildren];

void NoteRunning(DWORD processId) {
    for (std::atomic<DWORD>& slot : runningChildren) {
        DWORD free = 0;
        // The exchange claims a slot only while it still holds 0, so two starts never take the
        // same slot.
        if (slot.compare_exchange_strong(free, processId)) {
            return;
        }
    }
}

void NoteEnded(DWORD processId) {
    for (std::atomic<DWORD>& slot : runningChildren) {
        DWORD ended = processId;
        if (slot.compare_exchange_strong(ended, 0)) {
            return;
        }
    }
}

}  // namespace

void EndChildProgramsAtOnce(Interruption /*interruption*/) {
    // A child that has had its first Ctrl-Break ends at the next one; it is sent
    // again until the child is gone.
    constexpr int kRounds = 250;
    // At most 250 rounds of 20 ms, about five seconds, before it returns with children still
    // running.
    for (int round = 0; round < kRounds; ++round) {
        bool running = false;
        for (std::atomic<DWORD>& slot : runningChildren) {
            const DWORD processId = slot.load();
            if (processId == 0) {
                continue;
            }
            const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
            if (process == nullptr) {
                continue;
            }
            // A zero-time wait tells a running process from one that has ended but is still in the
            // table.
            if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
                running = true;
                GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, processId);
            }
            CloseHandle(process);
        }
        if (!running) {
            return;
        }
        Sleep(20);
    }
}

// status stays -1 until Wait has collected an exit code, and also when that code could not be
// read.
struct ChildProgram::Handle {
    HANDLE process = nullptr;
    DWORD processId = 0;
    HANDLE output = nullptr;
    std::atomic<bool> waited{false};
    int status = -1;
};

ChildProgram::ChildProgram() : handle(std::make_unique<Handle>()) {}

ChildProgram::~ChildProgram() {
    Wait();
    if (handle->output != nullptr) {
        CloseHandle(handle->output);
    }
    if (handle->process != nullptr) {
        CloseHandle(handle->process);
    }
}

int ChildProgram::Start(const std::vector<std::string>& arguments) {
    // Only one child per ChildProgram: a second Start is refused, even after the first child has
    // ended.
    if (arguments.empty() || handle->process != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
        return static_cast<int>(GetLastError());
    }
    // Only the child's end is inherited.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // The child's standard input is NUL, so a read of its input ends at once instead of waiting on
    // the console.
    const HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherited, OPEN_EXISTING, 0, nullptr);
    std::wstring commandLine;
    for (const std::string& argument : arguments) {
        if (!commandLine.empty()) {
            commandLine += L' ';
        }
        commandLine += QuotedArgument(WideFromUtf8(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION started{};
    // Its own process group lets Ctrl-Break reach the child, whose group id is its process id,
    // without reaching this process.
    const BOOL ok = CreateProcessW(WideFromUtf8(arguments.front()).c_str(), commandLine.data(),
                                   nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr,
                                   nullptr, &startup, &started);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    // The parent's copy of the write end is closed, so reads see the pipe end once the child's
    // copies are closed.
    CloseHandle(writeEnd);
    if (nothing != INVALID_HANDLE_VALUE) {
        CloseHandle(nothing);
    }
    if (!ok) {
        CloseHandle(readEnd);
        return static_cast<int>(error);
    }
    CloseHandle(started.hThread);
    handle->process = started.hProcess;
    handle->processId = started.dwProcessId;
    handle->output = readEnd;
    handle->waited.store(false);
    NoteRunning(started.dwProcessId);
    return 0;
}

bool ChildProgram::Read(std::string& chunk) {
    if (handle->output == nullptr) {
        return false;
    }
    char buffer[4096];
    DWORD count = 0;
    // ReadFile blocks until output arrives; it fails or gives 0 bytes once every write end is
    // closed, and that ends the reading.
    if (!ReadFile(handle->output, buffer, sizeof(buffer), &count, nullptr) || count == 0) {
        return false;
    }
    chunk.assign(buffer, count);
    return true;
}

void ChildProgram::Interrupt(Interruption /*interruption*/) {
    // Ctrl-C cannot be sent to a console process group of its own; Ctrl-Break
    // asks the child to stop in order just the same.
    if (handle->process != nullptr && !handle->waited.load()) {
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, handle->processId);
    }
}

int ChildProgram::Wait() {
    if (handle->process == nullptr || handle->waited.load()) {
        return handle->status;
    }
    // Blocks until the child ends; waited keeps a second Wait, such as the destructor's, from
    // waiting again.
    WaitForSingleObject(handle->process, INFINITE);
    DWORD code = 0;
    handle->status = GetExitCodeProcess(handle->process, &code) ? static_cast<int>(code) : -1;
    handle->waited.store(true);
    NoteEnded(handle->processId);
    return handle->status;
}
