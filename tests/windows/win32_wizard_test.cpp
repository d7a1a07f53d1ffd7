// The Windows wizard, the real property sheet in this process, driven by the
// messages a user's clicks send and read back from its controls. The page
// states are compared with the table that the Qt face's test reads too; the
// runs against tarvik-devsim get their port and program folder from the test
// script (scripts/windows_test.sh), which starts the simulator for each case.
#include <windows.h>

#include <commctrl.h>
#include <prsht.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/flow/page_state_table.h"
#include "app/win32/updater_property_sheet.h"
#include "platform/win32_text.h"
#include "platform/win32_user_registry.h"
#include "platform/window_dispatcher.h"
#include "resources/ui_strings.h"
#include "update/display_text.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string TextOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return Utf8FromWide(text);
}

bool Shown(HWND window) {
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

bool Bold(HWND window) {
    auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    LOGFONTW description{};
    if (font == nullptr || GetObjectW(font, sizeof description, &description) == 0) {
        return false;
    }
    return description.lfWeight >= FW_BOLD;
}

// The window as the screen shows it, as a 24-bit bitmap file.
void SaveScreenshot(HWND window, const std::string& path) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
    const DWORD imageSize = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + imageSize;
    std::ofstream out(std::filesystem::path(WideFromUtf8(path)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char*>(bits), imageSize);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

// A folder of the test's own with firmware files of the given names.
class ProgramFolder {
public:
    explicit ProgramFolder(std::initializer_list<const char*> files) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        m_path = std::filesystem::path(temp) /
                 ("tarvik-wizard-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(++s_count));
        std::filesystem::create_directories(m_path);
        for (const char* name : files) {
            std::ofstream(m_path / name, std::ios::binary) << std::string(256, '\x5A');
        }
    }
    ~ProgramFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string Path() const { return Utf8FromWide(m_path.wstring()) + "\\"; }

private:
    static inline int s_count = 0;
    std::filesystem::path m_path;
};

// The boxes the wizard asks or tells with, answered as a user would: the
// text is kept and `answer` pressed.
struct BoxAnswerer {
    static inline int answer = IDOK;
    static inline std::string seen;
    static inline HWND sheet = nullptr;

    static BOOL CALLBACK Find(HWND window, LPARAM) {
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (window != sheet && std::wstring(name) == L"#32770" && IsWindowVisible(window)) {
            HWND text = GetDlgItem(window, 0xFFFF);
            seen = text != nullptr ? TextOf(text) : TextOf(window);
            PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(answer), 0);
            return FALSE;
        }
        return TRUE;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        EnumThreadWindows(GetCurrentThreadId(), &BoxAnswerer::Find, 0);
    }
};

class Win32Wizard : public ::testing::Test {
protected:
    void Open(const std::string& language, const std::string& programDir) {
        m_sheet = std::make_unique<CUpdaterPropertySheet>(language);
        m_sheet->SetProgramDirectory(programDir);
        BoxAnswerer::seen.clear();
        ASSERT_NE(m_sheet->Create(), nullptr);
        BoxAnswerer::sheet = m_sheet->Window();
        m_timer = SetTimer(nullptr, 0, 100, &BoxAnswerer::Tick);
        // Firmware discovery and the Next rule run at the first idle moment.
        Pump([] { return false; }, 300);
    }

    void TearDown() override {
        if (m_timer != 0) {
            KillTimer(nullptr, m_timer);
        }
        m_sheet.reset();
    }

    // Runs the wizard's messages until `done` holds; false after timeoutMs.
    bool Pump(const std::function<bool()>& done, DWORD timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (!m_sheet->IsDialogMessage(message)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
            }
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }

    HWND Control(WizardPageIndex page, int id) const {
        return GetDlgItem(m_sheet->PageWindow(page), id);
    }
    HWND Button(int id) const { return GetDlgItem(m_sheet->Window(), id); }
    std::string Text(WizardPageIndex page, int id) const { return TextOf(Control(page, id)); }

    void Press(int button) { PostMessageW(m_sheet->Window(), PSM_PRESSBUTTON, button, 0); }

    // Chooses COMn in the Connect page's list, as a click on its entry does.
    void ChoosePort(int port) {
        HWND list = Control(kConnectPage, kPortList);
        const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            if (SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == port) {
                SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
                SendMessageW(m_sheet->PageWindow(kConnectPage), WM_COMMAND,
                             MAKEWPARAM(kPortList, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
                return;
            }
        }
        ADD_FAILURE() << "COM" << port << " is not in the port list";
    }

    bool Ended() const { return m_sheet->Ended(); }
    bool NextEnabled() const { return IsWindowEnabled(Button(ID_WIZNEXT)) != FALSE; }

    // Every control of `page` shows what the flow says it shows now.
    void ExpectPageDrawn(WizardPageIndex page) {
        for (const auto& [id, view] : m_sheet->Flow().Page(page).controls) {
            SCOPED_TRACE(id);
            HWND control = Control(page, id);
            ASSERT_NE(control, nullptr) << "the page has no control " << id;
            EXPECT_EQ(Shown(control), view.visible);
            wchar_t kind[32] = {};
            GetClassNameW(control, kind, 32);
            if (std::wstring(kind) != PROGRESS_CLASSW) {
                EXPECT_EQ(TextOf(control), view.text);
            }
        }
    }

    std::unique_ptr<CUpdaterPropertySheet> m_sheet;
    UINT_PTR m_timer = 0;
};

// ---- The wizard thread's dispatcher ----------------------------------------------

// Calls posted from other threads run on the thread of the message loop, in
// the order each thread posted them, and posting never waits for that loop.
TEST(WindowMessageDispatcher, RunsPostedCallsOnTheLoopsThreadInOrder) {
    WindowMessageDispatcher dispatcher;
    const DWORD owner = GetCurrentThreadId();
    constexpr int kCalls = 500;
    std::vector<int> ran[2];
    bool elsewhere = false;
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                dispatcher.Post([&, t, i] {
                    elsewhere = elsewhere || GetCurrentThreadId() != owner;
                    ran[t].push_back(i);
                });
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    // Nothing runs until the loop does.
    EXPECT_TRUE(ran[0].empty());
    EXPECT_TRUE(ran[1].empty());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ran[0].size() + ran[1].size() < 2 * kCalls && std::chrono::steady_clock::now() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    EXPECT_FALSE(elsewhere);
    for (const std::vector<int>& calls : ran) {
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(kCalls));
        for (int i = 0; i < kCalls; ++i) {
            EXPECT_EQ(calls[static_cast<std::size_t>(i)], i);
        }
    }
}

// ---- Every page state of the table, in both languages ---------------------------

class Win32WizardPageStates : public Win32Wizard,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(Win32WizardPageStates, EveryControlShowsTheTablesText) {
    const std::string language = GetParam();
    ProgramFolder folder({"TARVIK_V02_15.img", "TARVIK_DSP_V01_04.dsp"});
    Open(language, folder.Path());
    const std::string shots = Env("TARVIK_SCREENSHOT_DIR");
    // The caption: string 105, " V" and the version resource's file version.
    EXPECT_EQ(TextOf(m_sheet->Window()), std::string("TarvikUpdater V") + TARVIK_PROJECT_VERSION);
    for (const PageStateRow& row : PageStateTable(language)) {
        SCOPED_TRACE(row.name);
        row.reach(m_sheet->Flow());
        m_sheet->ShowPageAsDrawn(row.page);
        Pump([] { return false; }, 50);
        for (const auto& [id, view] : row.view.controls) {
            SCOPED_TRACE(id);
            HWND control = Control(row.page, id);
            ASSERT_NE(control, nullptr) << "the page has no control " << id;
            EXPECT_EQ(Shown(control), view.visible);
            wchar_t kind[32] = {};
            GetClassNameW(control, kind, 32);
            if (std::wstring(kind) == L"Static" || std::wstring(kind) == L"Button") {
                EXPECT_EQ(TextOf(control), view.text);
            }
            if (std::wstring(kind) == L"Static") {
                const COLORREF button = GetSysColor(COLOR_BTNTEXT);
                const Rgb rgb = RgbOf(view.colour,
                                      Rgb{GetRValue(button), GetGValue(button), GetBValue(button)});
                EXPECT_EQ(m_sheet->TextColourOf(control), RGB(rgb.red, rgb.green, rgb.blue));
                EXPECT_EQ(Bold(control), view.bold);
            }
        }
        const ButtonsView& buttons = row.buttons;
        EXPECT_EQ(TextOf(Button(ID_WIZBACK)), buttons.backText);
        EXPECT_EQ(IsWindowEnabled(Button(ID_WIZBACK)) != FALSE, buttons.backEnabled);
        EXPECT_EQ(Shown(Button(IDCANCEL)), !buttons.endArrangement);
        if (buttons.endArrangement) {
            EXPECT_EQ(TextOf(Button(ID_WIZFINISH)), buttons.finishText);
            EXPECT_TRUE(IsWindowEnabled(Button(ID_WIZFINISH)));
            EXPECT_FALSE(Shown(Button(ID_WIZNEXT)));
            // "<< Start" stands where Finish stood, Finish where Cancel stood.
            RECT back{};
            RECT finish{};
            RECT cancel{};
            GetWindowRect(Button(ID_WIZBACK), &back);
            GetWindowRect(Button(ID_WIZFINISH), &finish);
            GetWindowRect(Button(IDCANCEL), &cancel);
            EXPECT_EQ(finish.left, cancel.left);
            EXPECT_LT(back.left, finish.left);
        } else {
            EXPECT_EQ(TextOf(Button(ID_WIZNEXT)), buttons.nextText);
            EXPECT_EQ(IsWindowEnabled(Button(ID_WIZNEXT)) != FALSE, buttons.nextEnabled);
            EXPECT_EQ(IsWindowEnabled(Button(IDCANCEL)) != FALSE, buttons.cancelEnabled);
            EXPECT_EQ(TextOf(Button(IDCANCEL)), buttons.cancelText);
        }
        const int defaultId = LOWORD(SendMessageW(m_sheet->Window(), DM_GETDEFID, 0, 0));
        EXPECT_EQ(defaultId,
                  buttons.defaultButton == WizardButton::kFinish ? ID_WIZFINISH : ID_WIZNEXT);
        if (!shots.empty()) {
            SaveScreenshot(m_sheet->Window(), shots + "\\" + row.name + ".bmp");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, Win32WizardPageStates, ::testing::Values("en", "de"));

// ---- Runs against tarvik-devsim on the COM port the script maps ------------------

// The simulator's port and the program folder (with the demo firmware) come
// from the script; without them these cases have nothing to talk to.
class Win32WizardOnDevice : public Win32Wizard {
protected:
    void SetUp() override {
        const std::string port = Env("TARVIK_TEST_PORT");
        m_strProgramDir = Env("TARVIK_TEST_PROGRAM_DIR");
        if (port.empty() || m_strProgramDir.empty()) {
            GTEST_SKIP() << "run by scripts/windows_test.sh with tarvik-devsim";
        }
        m_nPort = std::stoi(port);
        m_strLanguage = Env("TARVIK_TEST_LANGUAGE").empty() ? "en" : Env("TARVIK_TEST_LANGUAGE");
    }

    std::string Words(int id) const { return DeviceText(id, m_strLanguage); }

    // Connect page to the outcome of the connection check.
    void Connect() {
        ChoosePort(m_nPort);
        ASSERT_TRUE(NextEnabled());
        Press(PSBTN_NEXT);
        ASSERT_TRUE(Pump([this] { return m_sheet->CurrentPage() == kInfoPage; }, 5000));
        // Every button is off while the check runs.
        EXPECT_FALSE(IsWindowEnabled(Button(IDCANCEL)));
        ASSERT_TRUE(Pump([this] { return !m_sheet->Flow().WorkerRunning(); }, 60000));
        ExpectPageDrawn(kInfoPage);
    }

    // Info page to the end of the update; true when the end was reached.
    bool Update() {
        Press(PSBTN_NEXT);
        if (!Pump([this] { return m_sheet->CurrentPage() == kUpdatePage; }, 5000)) {
            return false;
        }
        m_bSawProgress = false;
        // The bar is watched at its own window procedure: the worker's notes
        // can arrive in one batch, and a bar that is hidden again when the
        // batch is done would never be seen moving by sampling it.
        HWND bar = Control(kUpdatePage, kProgress);
        SetWindowSubclass(bar, WatchBar, kBarWatch, reinterpret_cast<DWORD_PTR>(&m_bSawProgress));
        const bool ended = Pump([this] { return m_sheet->Flow().UpdateEnded(); }, 120000);
        RemoveWindowSubclass(bar, WatchBar, kBarWatch);
        return ended;
    }

    static constexpr UINT_PTR kBarWatch = 1;

    // Notes a step of the bar to a position past its start while it is shown.
    static LRESULT CALLBACK WatchBar(HWND bar, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR, DWORD_PTR sawProgress) {
        if (message == PBM_SETPOS && wParam > 0 && Shown(bar)) {
            *reinterpret_cast<bool*>(sawProgress) = true;
        }
        return DefSubclassProc(bar, message, wParam, lParam);
    }

    void ExpectSuccess() {
        ExpectPageDrawn(kUpdatePage);
        EXPECT_TRUE(m_bSawProgress) << "the bar never moved";
        EXPECT_EQ(Text(kUpdatePage, kUpdateStatus), Words(IDS_UPDATE_SUCCEEDED));
        EXPECT_FALSE(Bold(Control(kUpdatePage, kUpdateStatus)));
        EXPECT_EQ(Text(kUpdatePage, kVersion), Env("TARVIK_TEST_NEW_VERSION"));
        EXPECT_FALSE(Shown(Control(kUpdatePage, kShowLog)));
        EXPECT_EQ(TextOf(Button(ID_WIZBACK)), LoadResString(IDS_BACK_TO_START, m_strLanguage));
        EXPECT_TRUE(Shown(Button(ID_WIZFINISH)));
        EXPECT_FALSE(Shown(Button(IDCANCEL)));
    }

    std::string m_strProgramDir;
    std::string m_strLanguage;
    int m_nPort = 0;
    bool m_bSawProgress = false;
};

TEST_F(Win32WizardOnDevice, UpdatesTheDeviceAndShowsTheNewVersion) {
    Open(m_strLanguage, m_strProgramDir);
    Connect();
    EXPECT_EQ(Text(kInfoPage, kInfoCurrent), Env("TARVIK_TEST_CURRENT_VERSION"));
    EXPECT_EQ(Text(kInfoPage, kInfoNew), m_sheet->VersionToFlash());
    // Next on the Connect page stored the port where the wizard keeps it.
    EXPECT_EQ(ReadUserRegistryValue("Software\\Velmora\\TarvikUpdater\\Settings", "SerialPort"),
              std::to_string(m_nPort));
    EXPECT_TRUE(NextEnabled());
    ASSERT_TRUE(Update());
    ExpectSuccess();
    // Finish ends the wizard; the run's record is in the history.
    Press(PSBTN_FINISH);
    EXPECT_TRUE(Pump([this] { return Ended(); }, 5000));
    std::ifstream history(std::filesystem::path(WideFromUtf8(m_strProgramDir)) /
                          "TarvikUpdaterHistory.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(history, line));
    EXPECT_NE(line.find("\"result\""), std::string::npos) << line;
}

TEST_F(Win32WizardOnDevice, ARefusedBlockEndsOnTheFailurePageWithItsLog) {
    Open(m_strLanguage, m_strProgramDir);
    Connect();
    ASSERT_TRUE(Update());
    ExpectPageDrawn(kUpdatePage);
    EXPECT_EQ(Text(kUpdatePage, kUpdateStatus), Words(IDS_UPDATE_FAILED));
    EXPECT_TRUE(Bold(Control(kUpdatePage, kUpdateStatus)));
    EXPECT_EQ(m_sheet->TextColourOf(Control(kUpdatePage, kUpdateStatus)), RGB(255, 0, 0));
    EXPECT_NE(
        Text(kUpdatePage, kUpdateDetail)
            .find(Words(static_cast<int>(IDS_UPDATE_RESULT_BASE) + UPDATE_FIRMWARE_FLASH_FAILED)),
        std::string::npos)
        << Text(kUpdatePage, kUpdateDetail);
    ASSERT_TRUE(Shown(Control(kUpdatePage, kShowLog)));
    // Enter means Finish, not the log.
    EXPECT_EQ(LOWORD(SendMessageW(m_sheet->Window(), DM_GETDEFID, 0, 0)), ID_WIZFINISH);
    // "Show log file..." opens the log with the program the system shows
    // text files with (Wine's notepad).
    SendMessageW(m_sheet->PageWindow(kUpdatePage), WM_COMMAND, MAKEWPARAM(kShowLog, BN_CLICKED),
                 reinterpret_cast<LPARAM>(Control(kUpdatePage, kShowLog)));
    HWND viewer = nullptr;
    EXPECT_TRUE(Pump(
        [&viewer] {
            viewer = FindWindowW(L"Notepad", nullptr);
            return viewer != nullptr &&
                   TextOf(viewer).find("TarvikUpdaterLog.txt") != std::string::npos;
        },
        20000))
        << "no program showed the log; the wizard said: " << BoxAnswerer::seen;
    if (viewer != nullptr) {
        PostMessageW(viewer, WM_CLOSE, 0, 0);
    }
}

TEST_F(Win32WizardOnDevice, NoDeviceOnThePortLeavesBackOnly) {
    Open(m_strLanguage, m_strProgramDir);
    Connect();
    EXPECT_EQ(m_sheet->TextColourOf(Control(kInfoPage, kInfoStatus)), RGB(255, 0, 0));
    EXPECT_TRUE(Bold(Control(kInfoPage, kInfoStatus)));
    EXPECT_FALSE(NextEnabled());
    EXPECT_TRUE(IsWindowEnabled(Button(ID_WIZBACK)));
    Press(PSBTN_BACK);
    EXPECT_TRUE(Pump([this] { return m_sheet->CurrentPage() == kConnectPage; }, 5000));
}

TEST_F(Win32WizardOnDevice, ADeviceBackInItsBootLoaderIsSaidSo) {
    Open(m_strLanguage, m_strProgramDir);
    Connect();
    ASSERT_TRUE(Update());
    ExpectPageDrawn(kUpdatePage);
    EXPECT_EQ(Text(kUpdatePage, kUpdateStatus), Words(IDS_UPDATE_FAILED));
    EXPECT_NE(Text(kUpdatePage, kUpdateDetail)
                  .find(Words(static_cast<int>(IDS_UPDATE_RESULT_BASE) + UPDATE_BACK_IN_BIOS)),
              std::string::npos)
        << Text(kUpdatePage, kUpdateDetail);
}

TEST_F(Win32WizardOnDevice, WithoutADspFileTheUserIsAsked) {
    BoxAnswerer::answer = IDOK;
    Open(m_strLanguage, m_strProgramDir);
    Pump([] { return !BoxAnswerer::seen.empty(); }, 5000);
    EXPECT_EQ(BoxAnswerer::seen, LoadResString(IDS_NO_DSP_FILE, m_strLanguage));
    EXPECT_FALSE(Ended());
    EXPECT_TRUE(m_sheet->DspFirmwarePath().empty());
    EXPECT_TRUE(Pump([this] { return NextEnabled(); }, 3000));
}

TEST_F(Win32WizardOnDevice, WithoutAnImageTheWizardEnds) {
    BoxAnswerer::answer = IDOK;
    Open(m_strLanguage, m_strProgramDir);
    EXPECT_TRUE(Pump([this] { return Ended(); }, 5000));
    EXPECT_EQ(BoxAnswerer::seen, LoadResString(IDS_NO_FIRMWARE_FILE, m_strLanguage));
}

TEST_F(Win32WizardOnDevice, CancelDuringTheTransferIsRefusedAndARerunFinishes) {
    Open(m_strLanguage, m_strProgramDir);
    Connect();
    Press(PSBTN_NEXT);
    ASSERT_TRUE(Pump([this] { return Shown(Control(kUpdatePage, kProgress)); }, 30000));
    // The update cannot be left half done: Cancel (and Escape) are refused.
    EXPECT_FALSE(IsWindowEnabled(Button(IDCANCEL)));
    Press(PSBTN_CANCEL);
    PostMessageW(m_sheet->Window(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(Pump([this] { return m_sheet->Flow().UpdateEnded(); }, 120000));
    EXPECT_FALSE(Ended());
    EXPECT_EQ(Text(kUpdatePage, kUpdateStatus), Words(IDS_UPDATE_SUCCEEDED));
    // "<< Start", then the whole way again.
    Press(PSBTN_BACK);
    ASSERT_TRUE(Pump([this] { return m_sheet->CurrentPage() == kConnectPage; }, 5000));
    EXPECT_TRUE(Shown(Button(IDCANCEL)));
    EXPECT_EQ(TextOf(Button(ID_WIZBACK)), LoadDialogText(kSheetButtons, ID_WIZBACK, m_strLanguage));
    Connect();
    ASSERT_TRUE(Update());
    ExpectSuccess();
}

}  // namespace
