/*
 * Implements the same wizard on the Win32 property sheet API. Header fills three Wizard97 page
 * descriptors, and their dialog procedure routes every message to OnPageMessage with the page's
 * index, through a PageContext kept in DWLP_USER. The first page's WM_INITDIALOG attaches and
 * subclasses the sheet window, so header painting and control colours pass through OnSheetMessage.
 * PSN_SETACTIVE drives OnPageActivated, which tells the flow, draws the pages and starts the
 * connect or update worker. Drawing copies the flow's control views onto the dialog controls,
 * touching each only where it differs. Settings come from per-user registry values read once at
 * construction.
 */
#include "app/win32/updater_property_sheet.h"

#include <commctrl.h>
#include <prsht.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "app/win32/version_resource.h"
#include "platform/serial_port_probe.h"
#include "platform/shell_open.h"
#include "platform/win32_text.h"
#include "platform/win32_user_registry.h"
#include "resources/ui_strings.h"
#include "uecp/string_manager.h"
#include "update/display_text.h"

namespace {

// Indexed by WizardPageIndex; Header takes each page's dialog template from here.
constexpr int kTemplates[3] = {IDD_CONNECT_PAGE, IDD_INFO_PAGE, IDD_UPDATE_PAGE};

// The Connect page looks at the ports every second, as the Qt face does.
constexpr UINT_PTR kPortTimer = 1;
constexpr UINT kPortRefreshMs = 1000;
// Posted to a page: the idle processing of the first page, and drawing the
// buttons once the sheet has finished changing pages.
constexpr UINT kKickIdle = WM_APP + 20;
constexpr UINT kDrawButtons = WM_APP + 21;

const char kSettingsKey[] = "Software\\Velmora\\TarvikUpdater\\Settings";

// Reads a decimal registry value. A missing value, or one that does not start with a number, gives
// the fallback. "12abc" gives 12, because from_chars stops at the first non-digit without an
// error.
int StoredNumber(const char* name, int fallback) {
    const std::optional<std::string> text = ReadUserRegistryValue(kSettingsKey, name);
    int number = 0;
    if (!text ||
        std::from_chars(text->data(), text->data() + text->size(), number).ec != std::errc()) {
        return fallback;
    }
    return number;
}

std::string ProgramRecordName() {
    const std::optional<std::string> version = ProgramFileVersion();
    return version ? "TarvikUpdater " + *version : std::string("TarvikUpdater");
}

std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // One extra slot holds the terminator GetWindowTextW writes, then the string is cut back to
    // the text's length. An empty window gives an empty string.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// SetWindowTextW is skipped when the text is already there, which avoids a repaint on every draw.
void SetText(HWND window, const std::string& text) {
    const std::wstring wanted = WideFromUtf8(text);
    if (WindowText(window) != wanted) {
        SetWindowTextW(window, wanted.c_str());
    }
}

void Show(HWND window, bool visible) {
    // Reads the WS_VISIBLE style bit rather than calling IsWindowVisible, so a control counts as
    // shown even while its page is hidden.
    const bool shown = (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
    if (shown != visible) {
        // SW_SHOWNA shows the control without activating it, so focus stays where it is.
        ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
    }
}

void Enable(HWND window, bool enabled) {
    // IsWindowEnabled returns a BOOL, so it is compared as a bool.
    if ((IsWindowEnabled(window) != FALSE) != enabled) {
        EnableWindow(window, enabled ? TRUE : FALSE);
    }
}

RECT ClientRectOf(HWND control, HWND parent) {
    RECT rect{};
    GetWindowRect(control, &rect);
    // Maps both corners of the screen rectangle into the parent's client coordinates.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The width of the control's text in its own font, in pixels.
int TextWidth(HWND control) {
    const std::wstring text = WindowText(control);
    HDC dc = GetDC(control);
    // The control's own font is selected into the DC first; otherwise the width would be measured
    // in the DC's default font.
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    // The old font is restored before the DC is released.
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size.cx;
}

void MoveTo(HWND control, const RECT& rect) {
    SetWindowPos(control, nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

CUpdaterPropertySheet::CUpdaterPropertySheet(std::string language)
    : WizardSheet(m_windowDispatcher, std::move(language), ProgramRecordName()) {
    // The caption, header title and subtitles are kept as wide members because the page
    // descriptors point into them while the sheet runs.
    m_strCaption = WideFromUtf8(Flow().Caption(ProgramFileVersion()));
    m_strTitle = WideFromUtf8(Flow().HeaderTitle());
    for (WizardPageIndex index : {kConnectPage, kInfoPage, kUpdatePage}) {
        m_strSubtitles[index] = WideFromUtf8(Flow().Subtitle(index));
        // Each page's context pairs this sheet with the index that PageProc hands to
        // OnPageMessage.
        m_contexts[index] = PageContext{this, index};
    }
    // Missing or unreadable settings fall back to serial port 1, TCP port 0 and connection type 0.
    m_nStoredPort = StoredNumber("SerialPort", 1);
    m_strTcpAddress = ReadUserRegistryValue(kSettingsKey, "TcpAddress").value_or("");
    m_nTcpPort = StoredNumber("TcpPort", 0);
    m_nConnectionType = StoredNumber("ConnectionType", 0);
    m_header.LoadBitmap(GetModuleHandleW(nullptr));
    StringManager::Instance().LoadFromResource();
    StringManager::Instance().SetLanguage(Language().c_str());
}

CUpdaterPropertySheet::~CUpdaterPropertySheet() {
    // The handlers touch the pages: no worker may outlive them.
    JoinWorker();
    // Only a modeless sheet can still have a window here, since DoModal clears the handle when
    // PropertySheetW returns.
    if (m_bModeless && m_hWnd != nullptr && IsWindow(m_hWnd)) {
        DestroyWindow(m_hWnd);
    }
    // The sheet owns every bold font BoldFont created; the normal fonts it derived them from are
    // not deleted here.
    for (const auto& [normal, bold] : m_boldFonts) {
        DeleteObject(bold);
    }
}

PROPSHEETHEADERW CUpdaterPropertySheet::Header(bool modeless, PROPSHEETPAGEW (&pages)[3]) {
    for (WizardPageIndex index : {kConnectPage, kInfoPage, kUpdatePage}) {
        PROPSHEETPAGEW& page = pages[index];
        // Each descriptor is cleared first, so any flag or field not set below is zero.
        page = PROPSHEETPAGEW{};
        page.dwSize = sizeof page;
        // Every page's window exists from the start, so that the flow can be
        // drawn on all of them at any time.
        // A wizard shows its page's title as
        // the window's caption: every page carries the sheet's.
        page.dwFlags = PSP_USETITLE | PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE | PSP_PREMATURE;
        page.pszTitle = m_strCaption.c_str();
        page.hInstance = GetModuleHandleW(nullptr);
        page.pszTemplate = MAKEINTRESOURCEW(kTemplates[index]);
        page.pfnDlgProc = &CUpdaterPropertySheet::PageProc;
        // lParam carries the page's context. WM_INITDIALOG receives the page descriptor, from
        // which PageProc stores it.
        page.lParam = reinterpret_cast<LPARAM>(&m_contexts[index]);
        page.pszHeaderTitle = m_strTitle.c_str();
        page.pszHeaderSubTitle = m_strSubtitles[index].c_str();
    }
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof header;
    // With PSH_MODELESS, PropertySheetW returns at once; without it, the call returns only when
    // the wizard ends.
    header.dwFlags = PSH_WIZARD97 | PSH_HEADER | PSH_PROPSHEETPAGE | (modeless ? PSH_MODELESS : 0);
    header.hwndParent = nullptr;
    header.hInstance = GetModuleHandleW(nullptr);
    header.pszCaption = m_strCaption.c_str();
    header.nPages = 3;
    header.nStartPage = 0;
    // The pages array must outlive the PropertySheetW call that reads it; both callers keep it on
    // their stack across that call.
    header.ppsp = pages;
    return header;
}

void CUpdaterPropertySheet::DoModal() {
    PROPSHEETPAGEW pages[3];
    PROPSHEETHEADERW header = Header(false, pages);
    PropertySheetW(&header);
    // The window is gone once the modal call returns. A null handle tells DrawButtons, Ended,
    // EndWizard and IsDialogMessage that there is no sheet.
    m_hWnd = nullptr;
}

HWND CUpdaterPropertySheet::Create() {
    m_bModeless = true;
    PROPSHEETPAGEW pages[3];
    PROPSHEETHEADERW header = Header(true, pages);
    PropertySheetW(&header);
    // Returns whatever Attach stored while the sheet was being created.
    return m_hWnd;
}

bool CUpdaterPropertySheet::Ended() const {
    // The sheet counts as ended once its window is gone or it has no current page, the state a
    // modeless sheet reaches after Finish or Cancel.
    return m_hWnd == nullptr || PropSheet_GetCurrentPageHwnd(m_hWnd) == nullptr;
}

bool CUpdaterPropertySheet::IsDialogMessage(MSG& message) {
    // Lets a modeless sheet's message loop hand keyboard navigation to the sheet. False when there
    // is no window.
    return m_hWnd != nullptr && PropSheet_IsDialogMessage(m_hWnd, &message);
}

void CUpdaterPropertySheet::Attach(HWND sheet) {
    m_hWnd = sheet;
    // Subclass id 1, with this object as its data; SheetProc reads the object back from that data.
    SetWindowSubclass(sheet, &CUpdaterPropertySheet::SheetProc, 1,
                      reinterpret_cast<DWORD_PTR>(this));
    SetWindowTextW(sheet, m_strCaption.c_str());
}

// ---- Messages -------------------------------------------------------------------

INT_PTR CALLBACK CUpdaterPropertySheet::PageProc(HWND page, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
    // Only WM_INITDIALOG carries the page descriptor. Its context is stored in DWLP_USER so that
    // every later message finds it.
    if (message == WM_INITDIALOG) {
        const auto& sheetPage = *reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        SetWindowLongPtrW(page, DWLP_USER, sheetPage.lParam);
    }
    auto* context = reinterpret_cast<PageContext*>(GetWindowLongPtrW(page, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG find no context and get the default handling.
    if (context == nullptr) {
        return FALSE;
    }
    return context->sheet->OnPageMessage(context->index, page, message, wParam, lParam);
}

LRESULT CALLBACK CUpdaterPropertySheet::SheetProc(HWND sheet, UINT message, WPARAM wParam,
                                                  LPARAM lParam, UINT_PTR /*id*/, DWORD_PTR data) {
    auto* self = reinterpret_cast<CUpdaterPropertySheet*>(data);
    LRESULT result = 0;
    // A message OnSheetMessage handles returns its result without reaching the sheet's own
    // procedure.
    if (self->OnSheetMessage(message, wParam, lParam, result)) {
        return result;
    }
    // WM_NCDESTROY is the last message. The subclass is removed and the handle cleared before
    // passing it on, so nothing uses the dead window afterwards.
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(sheet, &CUpdaterPropertySheet::SheetProc, 1);
        self->m_hWnd = nullptr;
    }
    return DefSubclassProc(sheet, message, wParam, lParam);
}

bool CUpdaterPropertySheet::OnSheetMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                           LRESULT& result) {
    switch (message) {
        case WM_ERASEBKGND: {
            // The sheet's own erase runs first. The header then paints over it where it applies,
            // and erasing is reported as done.
            result = DefSubclassProc(m_hWnd, message, wParam, lParam);
            if (m_header.EraseBackground(m_hWnd, reinterpret_cast<HDC>(wParam))) {
                result = TRUE;
            }
            return true;
        }
        case WM_PAINT: {
            RECT area{};
            // Without a header area, the sheet paints itself as usual.
            if (!m_header.HeaderArea(m_hWnd, area)) {
                return false;
            }
            PAINTSTRUCT paint{};
            HDC dc = BeginPaint(m_hWnd, &paint);
            // The header texts follow m_current, the page last activated or shown.
            m_header.PaintTexts(m_hWnd, dc, m_strTitle, m_strSubtitles[m_current]);
            EndPaint(m_hWnd, &paint);
            result = 0;
            return true;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            HBRUSH brush = m_header.ControlBrush(m_hWnd, reinterpret_cast<HWND>(lParam),
                                                 reinterpret_cast<HDC>(wParam));
            // A null brush leaves the colour message to the sheet's default handling.
            if (brush == nullptr) {
                return false;
            }
            result = reinterpret_cast<LRESULT>(brush);
            return true;
        }
        default:
            return false;
    }
}

INT_PTR CUpdaterPropertySheet::OnPageMessage(WizardPageIndex index, HWND page, UINT message,
                                             WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            // Page windows are recorded as they are created; until then their m_pages entries stay
            // null, which DrawPage checks.
            m_pages[index] = page;
            if (m_hWnd == nullptr) {
                // The first page to initialise finds the sheet as its parent and attaches it.
                Attach(GetParent(page));
            }
            DrawPage(index);
            // TRUE lets the dialog manager set the default focus.
            return TRUE;
        case WM_NOTIFY:
            return OnNotify(index, page, *reinterpret_cast<const NMHDR*>(lParam));
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            // Only a real selection is passed on; with no entry selected, SelectedPort gives no
            // port.
            if (index == kConnectPage && id == kPortList && code == CBN_SELCHANGE) {
                const std::optional<int> port = SelectedPort();
                if (port) {
                    Flow().PortChosen(*port);
                }
            } else if (index == kConnectPage && id == kSerialChoice && code == BN_CLICKED) {
                // The only choice there is: the click keeps it checked.
                DrawPage(kConnectPage);
            } else if (index == kUpdatePage && id == kShowLog && code == BN_CLICKED) {
                ShowLogFile();
            }
            // Commands also go on to the default processing.
            return FALSE;
        }
        case WM_TIMER:
            if (wParam == kPortTimer) {
                RefreshPortList();
                // Each tick also reruns the idle processing, so its outcome follows ports as they
                // come and go.
                RunIdle();
            }
            return TRUE;
        case kKickIdle:
            RunIdle();
            return TRUE;
        case kDrawButtons:
            DrawButtons();
            return TRUE;
        case WM_CTLCOLORSTATIC: {
            const auto found = m_styles.find(reinterpret_cast<HWND>(lParam));
            if (found == m_styles.end()) {
                return FALSE;
            }
            HDC dc = reinterpret_cast<HDC>(wParam);
            // Only controls that DrawControl has styled are coloured here; any others keep the
            // system default.
            SetTextColor(dc, found->second.colour);
            SetBkMode(dc, TRANSPARENT);
            // The page's own background shows through (themed or plain).
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_3DFACE));
        }
        default:
            return FALSE;
    }
}

INT_PTR CUpdaterPropertySheet::OnNotify(WizardPageIndex index, HWND page, const NMHDR& header) {
    LONG_PTR answer = 0;
    switch (header.code) {
        case PSN_SETACTIVE:
            // ShowPageAsDrawn sets m_bShowOnly, so a page switched to only for display records
            // itself as current without redoing its activation (no flow event and no worker).
            if (m_bShowOnly) {
                m_current = index;
            } else {
                OnPageActivated(index);
            }
            break;
        case PSN_KILLACTIVE:
            if (index == kConnectPage) {
                // The port timer lives only while the Connect page is current.
                KillTimer(page, kPortTimer);
            }
            break;
        case PSN_WIZNEXT:
            if (index == kConnectPage) {
                // The flow settles which port to keep, given the selection. That port is kept in
                // memory for the next activation and in the registry for the next run.
                const int port = Flow().ConnectPageLeft(SelectedPort());
                m_nStoredPort = port;
                WriteUserRegistryNumber(kSettingsKey, "SerialPort", port);
            }
            break;
        case PSN_WIZBACK:
            if (index == kUpdatePage) {
                // "<< Start": back to the Connect page with the usual buttons.
                Flow().Restart();
                // A dialog template id as the result sends the sheet to that page instead of the
                // previous one.
                answer = IDD_CONNECT_PAGE;
            }
            break;
        case PSN_QUERYCANCEL:
            // TRUE keeps the sheet open; the flow's answer for the current page decides.
            answer = Flow().CloseRequested(m_current) == CloseAnswer::kClose ? FALSE : TRUE;
            break;
        default:
            // Other notifications return FALSE without setting a result.
            return FALSE;
    }
    // Every handled notification answers through DWLP_MSGRESULT, where 0 lets the sheet go on as
    // usual.
    SetWindowLongPtrW(page, DWLP_MSGRESULT, answer);
    return TRUE;
}

void CUpdaterPropertySheet::OnPageActivated(WizardPageIndex index) {
    m_current = index;
    switch (index) {
        case kConnectPage:
            // Back from the Info page or "<< Start": this run is over.
            ReleaseDevice();
            Flow().ConnectPageActivated(m_strTcpAddress, m_nTcpPort, m_nStoredPort);
            DrawPage(kConnectPage);
            // The list is filled with no current selection, so the flow alone picks the port to
            // select.
            FillPortList(Flow().PortToSelect(std::nullopt));
            // Setting the same timer id again restarts it, and PSN_KILLACTIVE kills it when the
            // page is left.
            SetTimer(m_pages[kConnectPage], kPortTimer, kPortRefreshMs, nullptr);
            KickIdle();
            break;
        case kInfoPage:
            Flow().InfoPageActivated();
            DrawPages();
            // The worker starts only after the flow and every page have been updated for this
            // page.
            BeginConnect(m_nConnectionType);
            break;
        case kUpdatePage:
            Flow().UpdatePageActivated(Bios(), !DspFirmwarePath().empty());
            DrawPages();
            BeginUpdate(m_nConnectionType);
            break;
    }
    DrawButtons();
    // The sheet sets its buttons as it changes pages: drawn again once it has.
    PostMessageW(m_pages[index], kDrawButtons, 0, 0);
    if (m_hWnd != nullptr) {
        // The whole sheet is invalidated so the header shows the new page's subtitle.
        RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
    }
}

void CUpdaterPropertySheet::ShowPageAsDrawn(WizardPageIndex page) {
    // The flag is held only across PropSheet_SetCurSel, whose PSN_SETACTIVE then just records the
    // page.
    m_bShowOnly = true;
    PropSheet_SetCurSel(m_hWnd, nullptr, page);
    m_bShowOnly = false;
    DrawPages();
    DrawButtons();
    RedrawWindow(m_hWnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// ---- Connect page ---------------------------------------------------------------

void CUpdaterPropertySheet::KickIdle() {
    // Posted to the Connect page, so RunIdle runs only after the messages already queued.
    PostMessageW(m_pages[kConnectPage], kKickIdle, 0, 0);
}

bool CUpdaterPropertySheet::PortListHasEntries() const {
    return SendDlgItemMessageW(m_pages[kConnectPage], kPortList, CB_GETCOUNT, 0, 0) > 0;
}

std::optional<int> CUpdaterPropertySheet::SelectedPort() const {
    HWND list = GetDlgItem(m_pages[kConnectPage], kPortList);
    const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) {
        return std::nullopt;
    }
    // FillPortList stored each entry's port number as its item data.
    return static_cast<int>(SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

void CUpdaterPropertySheet::FillPortList(int portToSelect) {
    HWND list = GetDlgItem(m_pages[kConnectPage], kPortList);
    // The flow turns the probed ports into entries, each with a text and a port number.
    const std::vector<PortEntry> entries = Flow().PortList(ProbeSerialPorts());
    // The list is emptied first, so the old selection is lost and only portToSelect can be
    // selected again. If no entry has that number, nothing is selected.
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    int widest = 0;
    for (const PortEntry& entry : entries) {
        const std::wstring text = WideFromUtf8(entry.text);
        const LRESULT index =
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(index), entry.portNumber);
        if (entry.portNumber == portToSelect) {
            SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        }
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        // Widths are measured in the list's own font.
        widest = std::max(widest, static_cast<int>(size.cx));
    }
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    // The list is never narrower than its longest entry, up to the page's edge.
    RECT rect = ClientRectOf(list, m_pages[kConnectPage]);
    RECT page{};
    GetClientRect(m_pages[kConnectPage], &page);
    RECT templateWidth{0, 0, 42, 0};
    MapDialogRect(m_pages[kConnectPage], &templateWidth);
    // Width is the larger of 42 dialog units in pixels and the widest text plus the scroll bar
    // plus 12, capped at the page's right edge less 4. For example, text of 150 px with a 17 px
    // scroll bar gives 179 if the cap is larger.
    const int wanted = std::min<int>(
        std::max<int>(templateWidth.right, widest + GetSystemMetrics(SM_CXVSCROLL) + 12),
        page.right - rect.left - 4);
    SetWindowPos(list, nullptr, 0, 0, wanted, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A new list can change the outcome of the idle processing, so that processing runs again.
    KickIdle();
}

void CUpdaterPropertySheet::RefreshPortList() {
    HWND list = GetDlgItem(m_pages[kConnectPage], kPortList);
    const std::vector<PortEntry> entries = Flow().PortList(ProbeSerialPorts());
    // Rebuilt only when something changed, so that an open drop-down list is
    // not closed under the user's pointer every second.
    bool same = static_cast<LRESULT>(entries.size()) == SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (std::size_t i = 0; same && i < entries.size(); ++i) {
        const auto index = static_cast<WPARAM>(i);
        const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, index, 0);
        // A negative length (CB_ERR) is treated as 0.
        std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(std::max<LRESULT>(length, 0)));
        same = text == WideFromUtf8(entries[i].text) &&
               SendMessageW(list, CB_GETITEMDATA, index, 0) == entries[i].portNumber;
    }
    if (!same) {
        // On any change, the list is refilled and the flow picks the port to select, given the
        // current selection.
        FillPortList(Flow().PortToSelect(SelectedPort()));
    }
}

// ---- Drawing --------------------------------------------------------------------

HFONT CUpdaterPropertySheet::BoldFont(HFONT normal) {
    // Bold fonts are cached per normal font, so each one is created once and then kept until the
    // destructor deletes it.
    const auto found = m_boldFonts.find(normal);
    if (found != m_boldFonts.end()) {
        return found->second;
    }
    LOGFONTW description{};
    GetObjectW(normal, sizeof description, &description);
    // Same face, size and style; only the weight changes.
    description.lfWeight = FW_BOLD;
    HFONT bold = CreateFontIndirectW(&description);
    m_boldFonts.emplace(normal, bold);
    return bold;
}

void CUpdaterPropertySheet::DrawControl(HWND page, int id, const ControlView& view) {
    HWND control = GetDlgItem(page, id);
    if (control == nullptr) {
        return;
    }
    // The class name decides the drawing: statics get colour and weight, and progress bars get no
    // text.
    wchar_t className[32] = {};
    GetClassNameW(control, className, 32);
    const std::wstring kind = className;
    if (kind == L"Static") {
        const COLORREF button = GetSysColor(COLOR_BTNTEXT);
        const Rgb rgb =
            RgbOf(view.colour, Rgb{GetRValue(button), GetGValue(button), GetBValue(button)});
        const StaticStyle style{RGB(rgb.red, rgb.green, rgb.blue), view.bold};
        auto found = m_styles.find(control);
        const bool changed = found == m_styles.end() || found->second.colour != style.colour ||
                             found->second.bold != style.bold;
        if (changed) {
            // A control seen for the first time counts as a change of weight only if it is to be
            // bold, since it starts in the page font.
            const bool boldChanged =
                found == m_styles.end() ? view.bold : found->second.bold != view.bold;
            m_styles[control] = style;
            if (boldChanged) {
                auto pageFont = reinterpret_cast<HFONT>(SendMessageW(page, WM_GETFONT, 0, 0));
                SendMessageW(control, WM_SETFONT,
                             reinterpret_cast<WPARAM>(view.bold ? BoldFont(pageFont) : pageFont),
                             FALSE);
            }
            InvalidateRect(control, nullptr, TRUE);
        }
    }
    if (kind != L"msctls_progress32") {
        SetText(control, view.text);
    }
    Show(control, view.visible);
    if (id == IDC_BUSY) {
        // The busy bar's marquee runs only while the bar is visible, stepping every 30 ms.
        SendMessageW(control, PBM_SETMARQUEE, view.visible ? TRUE : FALSE, 30);
    }
}

void CUpdaterPropertySheet::DrawPage(WizardPageIndex index) {
    HWND page = m_pages[index];
    // Pages not yet created are skipped; WM_INITDIALOG draws each one as it appears.
    if (page == nullptr) {
        return;
    }
    for (const auto& [id, view] : Flow().Page(index).controls) {
        DrawControl(page, id, view);
    }
    if (index == kConnectPage) {
        const ConnectOptionsView& options = Flow().ConnectOptions();
        // The connection type follows the drawn options, 1 for TCP and 0 otherwise; BeginConnect
        // and BeginUpdate use it.
        m_nConnectionType = options.tcpChecked ? 1 : 0;
        CheckDlgButton(page, kSerialChoice, options.serialChecked ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(page, kTcpChoice, options.tcpChecked ? BST_CHECKED : BST_UNCHECKED);
        Enable(GetDlgItem(page, kTcpChoice), options.tcpChoiceEnabled);
        Enable(GetDlgItem(page, kPortList), options.portListEnabled);
        for (int id : {kTcpAddressLabel, kTcpAddress, kTcpPortLabel, kTcpPort}) {
            Enable(GetDlgItem(page, id), options.tcpFieldsEnabled);
        }
        SetText(GetDlgItem(page, kTcpAddress), options.tcpAddressText);
        // An empty port text leaves the field's current text in place.
        if (!options.tcpPortText.empty()) {
            SetText(GetDlgItem(page, kTcpPort), options.tcpPortText);
        }
    }
    if (index == kInfoPage) {
        // The labels are fitted after their texts are set, because fitting measures those texts.
        FitLabelBeside(page, kInfoLabelCurrent, kInfoCurrent);
        FitLabelBeside(page, kInfoLabelNew, kInfoNew);
    }
    if (index == kUpdatePage) {
        DrawProgress();
        FitDetail();
        FitLabelBeside(page, kLabelVersion, kVersion);
    }
}

void CUpdaterPropertySheet::FitLabelBeside(HWND page, int labelId, int valueId) {
    // A label whose words need more room than its place (a longer language, a
    // wider font) keeps them on one line and pushes its value to the right; a
    // value gets the room its text needs, up to the page's edge.
    HWND label = GetDlgItem(page, labelId);
    HWND value = GetDlgItem(page, valueId);
    RECT labelRect = ClientRectOf(label, page);
    const int labelWidth = TextWidth(label);
    // The label only grows; it never shrinks below its template width.
    if (labelWidth > labelRect.right - labelRect.left) {
        labelRect.right = labelRect.left + labelWidth;
        MoveTo(label, labelRect);
    }
    RECT gap{0, 0, 4, 0};
    MapDialogRect(page, &gap);
    RECT valueRect = ClientRectOf(value, page);
    RECT pageRect{};
    GetClientRect(page, &pageRect);
    // The value starts at least 4 dialog units right of the label. It keeps its own width or takes
    // its text's width, whichever is wider, up to the page's edge. For example, with the label
    // ending at 120, a gap of 6, and the value at 100 with width 80 and text width 95: left 126,
    // right 221.
    const int left = std::max<int>(valueRect.left, labelRect.right + gap.right);
    const int right = std::min<int>(
        std::max<int>(valueRect.right - valueRect.left + left, left + TextWidth(value)),
        pageRect.right);
    if (left != valueRect.left || right != valueRect.right) {
        MoveTo(value, RECT{left, valueRect.top, right, valueRect.bottom});
    }
}

void CUpdaterPropertySheet::DrawPages() {
    for (WizardPageIndex index : {kConnectPage, kInfoPage, kUpdatePage}) {
        DrawPage(index);
    }
}

void CUpdaterPropertySheet::DrawProgress() {
    HWND bar = GetDlgItem(m_pages[kUpdatePage], kProgress);
    const ProgressView& progress = Flow().Progress();
    // PBM_GETRANGE with FALSE returns the upper limit, and the range is reset only when the
    // maximum differs.
    if (SendMessageW(bar, PBM_GETRANGE, FALSE, 0) != progress.maximum) {
        SendMessageW(bar, PBM_SETRANGE32, 0, progress.maximum);
    }
    if (SendMessageW(bar, PBM_GETPOS, 0, 0) != progress.position) {
        SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(progress.position), 0);
        // UpdateWindow paints the bar at once instead of waiting for the next WM_PAINT.
        UpdateWindow(bar);
    }
}

void CUpdaterPropertySheet::FitDetail() {
    // A failure's detail takes the room down to the next control shown below
    // it (the phase labels and bars are hidden then), so that no fact is cut.
    HWND page = m_pages[kUpdatePage];
    HWND detail = GetDlgItem(page, kUpdateDetail);
    RECT rect = ClientRectOf(detail, page);
    RECT room{0, 0, 0, 20};
    // 20 dialog units of height are the detail's least room.
    MapDialogRect(page, &room);
    int bottom = rect.top + room.bottom;
    int limit = bottom;
    RECT pageRect{};
    GetClientRect(page, &pageRect);
    limit = pageRect.bottom;
    // The nearest visible sibling whose top lies below the detail's top sets the limit; with none,
    // the page's bottom does.
    for (HWND child = GetWindow(page, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (child == detail || (GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE) == 0) {
            continue;
        }
        const RECT other = ClientRectOf(child, page);
        if (other.top > rect.top && other.top < limit) {
            limit = other.top;
        }
    }
    // The detail reaches to 2 px above that limit, but never gets less than its least room. For
    // example, top 40, least room 30 and a sibling at 120 give a bottom of 118.
    bottom = std::max(bottom, limit - 2);
    if (bottom != rect.bottom) {
        SetWindowPos(detail, nullptr, 0, 0, rect.right - rect.left, bottom - rect.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CUpdaterPropertySheet::DrawButtons() {
    // There is nothing to draw until the sheet window is attached, nor after it is destroyed.
    if (m_hWnd == nullptr) {
        return;
    }
    const ButtonsView& buttons = Flow().Buttons();
    HWND back = GetDlgItem(m_hWnd, ID_WIZBACK);
    HWND next = GetDlgItem(m_hWnd, ID_WIZNEXT);
    HWND finish = GetDlgItem(m_hWnd, ID_WIZFINISH);
    HWND cancel = GetDlgItem(m_hWnd, IDCANCEL);
    if (back == nullptr || next == nullptr || finish == nullptr || cancel == nullptr) {
        return;
    }
    if (buttons.endArrangement != m_bEndLayout) {
        m_bEndLayout = buttons.endArrangement;
        if (buttons.endArrangement) {
            // "<< Start" where Finish stood (beside Cancel, in Next's place),
            // Finish where Cancel stood.
            m_rectBack = ClientRectOf(back, m_hWnd);
            m_rectFinish = ClientRectOf(finish, m_hWnd);
            MoveTo(back, m_rectFinish);
            MoveTo(finish, ClientRectOf(cancel, m_hWnd));
        } else {
            MoveTo(back, m_rectBack);
            MoveTo(finish, m_rectFinish);
        }
    }
    SetText(back, buttons.backText);
    SetText(next, buttons.nextText);
    SetText(finish, buttons.finishText);
    SetText(cancel, buttons.cancelText);
    Show(back, true);
    Show(next, !buttons.endArrangement);
    Show(finish, buttons.endArrangement);
    Show(cancel, !buttons.endArrangement);
    Enable(back, buttons.backEnabled);
    Enable(next, buttons.nextEnabled);
    Enable(cancel, buttons.cancelEnabled);
    if (buttons.endArrangement) {
        // Finish is forced enabled at the end, since the flow's states cover only Back, Next and
        // Cancel.
        Enable(finish, true);
    }
    const int wanted = buttons.defaultButton == WizardButton::kFinish ? ID_WIZFINISH : ID_WIZNEXT;
    // DM_GETDEFID returns the default id in its low word; the default is changed only when it
    // differs.
    if (LOWORD(SendMessageW(m_hWnd, DM_GETDEFID, 0, 0)) != wanted) {
        SendMessageW(m_hWnd, DM_SETDEFID, static_cast<WPARAM>(wanted), 0);
    }
}

COLORREF CUpdaterPropertySheet::TextColourOf(HWND control) const {
    const auto found = m_styles.find(control);
    // A control that was never styled reports the system button-text colour.
    return found != m_styles.end() ? found->second.colour : GetSysColor(COLOR_BTNTEXT);
}

bool CUpdaterPropertySheet::BoldOf(HWND control) const {
    const auto found = m_styles.find(control);
    return found != m_styles.end() && found->second.bold;
}

// ---- The controller's questions and notifications ----------------------------------

std::wstring CUpdaterPropertySheet::MessageCaption() const {
    // Message boxes use the sheet's current caption, or the stored one before the window exists.
    return m_hWnd != nullptr ? WindowText(m_hWnd) : m_strCaption;
}

void CUpdaterPropertySheet::ShowFirmwareNotFound(int stringId) {
    MessageBoxW(m_hWnd, WideFromUtf8(LoadResString(stringId, Language())).c_str(),
                MessageCaption().c_str(), MB_OK | MB_ICONERROR);
}

bool CUpdaterPropertySheet::ConfirmWithoutDspFirmware(int stringId) {
    // True only when the user picks OK.
    return MessageBoxW(m_hWnd, WideFromUtf8(LoadResString(stringId, Language())).c_str(),
                       MessageCaption().c_str(), MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

void CUpdaterPropertySheet::ShowLogFile() {
    const std::string path = LogFilePath();
    // Ends here when the shell opened the log.
    if (OpenWithShell(path)) {
        return;
    }
    // No program is set up to show text files: say where the log is; the
    // box's text can be copied with Ctrl+C.
    MessageBoxW(
        m_hWnd,
        WideFromUtf8(FormatText(LoadResString(IDS_NO_LOG_VIEWER, Language()), {path})).c_str(),
        MessageCaption().c_str(), MB_OK | MB_ICONINFORMATION);
}

void CUpdaterPropertySheet::RepaintSheet() {
    // Invalidates, erases and repaints the sheet and all its children at once.
    RedrawWindow(m_hWnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void CUpdaterPropertySheet::EndWizard() {
    if (m_hWnd != nullptr) {
        // Pressing Cancel by message goes through PSN_QUERYCANCEL, so the flow's close rule still
        // applies. With no window, nothing happens.
        PostMessageW(m_hWnd, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    }
}
