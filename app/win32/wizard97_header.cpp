/*
 * Paints a banner bitmap across a property sheet's header and draws the page's title and subtitle
 * over it. LoadBitmap has to succeed first: without the bitmap, HeaderArea fails and each painting
 * method backs out, so the sheet's default drawing stays. HeaderArea is the shared test that
 * EraseBackground, PaintTexts and ControlBrush each call first. It defines the header as the
 * sheet's client area above the separator line. The bitmap and a cached bold title font are GDI
 * objects the object owns and deletes in its destructor.
 */
#include "app/win32/wizard97_header.h"

#include <commctrl.h>
#include <prsht.h>

namespace {

// The system's separator line under the wizard's header.
constexpr int kHeaderSeparatorId = 0x3027;

}  // namespace

CWizard97Header::~CWizard97Header() {
    if (m_bmpHeader != nullptr) {
        DeleteObject(m_bmpHeader);
    }
    if (m_fontTitle != nullptr) {
        DeleteObject(m_fontTitle);
    }
}

bool CWizard97Header::LoadBitmap(HINSTANCE instance) {
    // With zero width and height and no LR_DEFAULTSIZE, LoadImageW keeps the resource's own size.
    m_bmpHeader = static_cast<HBITMAP>(
        LoadImageW(instance, MAKEINTRESOURCEW(136), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (m_bmpHeader == nullptr) {
        return false;
    }
    BITMAP info{};
    // The size is kept so that EraseBackground can tell whether a plain copy fits the header
    // without stretching.
    GetObjectW(m_bmpHeader, sizeof info, &info);
    m_nWidth = info.bmWidth;
    m_nHeight = info.bmHeight;
    return true;
}

bool CWizard97Header::HeaderArea(HWND sheet, RECT& area) const {
    if (m_bmpHeader == nullptr) {
        return false;
    }
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    HWND separator = GetDlgItem(sheet, kHeaderSeparatorId);
    if (page == nullptr || separator == nullptr) {
        return false;
    }
    RECT line{};
    GetWindowRect(separator, &line);
    // Both corners go from screen to sheet client coordinates, so the line's top can be compared
    // with the client rectangle.
    MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&line), 2);
    GetClientRect(sheet, &area);
    // Example: a separator whose top is at client row 58 gives a bottom of 57. Because a RECT's
    // bottom is exclusive, rows 0 to 56 form the header and the row just above the line is left
    // alone.
    area.bottom = line.top - 1;
    // A separator at or near the top gives an empty or inverted area, which counts as no header.
    return area.bottom > area.top;
}

bool CWizard97Header::EraseBackground(HWND sheet, HDC dc) const {
    RECT area{};
    if (!HeaderArea(sheet, area)) {
        return false;
    }
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, m_bmpHeader);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width == m_nWidth && height == m_nHeight) {
        BitBlt(dc, area.left, area.top, width, height, memory, 0, 0, SRCCOPY);
    } else {
        // HALFTONE stretching needs the brush origin reset after the mode is set; the previous
        // mode is put back afterwards.
        const int mode = SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchBlt(dc, area.left, area.top, width, height, memory, 0, 0, m_nWidth, m_nHeight,
                   SRCCOPY);
        SetStretchBltMode(dc, mode);
    }
    // The old bitmap goes back into the memory DC before it is deleted, so the banner is not left
    // selected there.
    SelectObject(memory, old);
    DeleteDC(memory);
    return true;
}

void CWizard97Header::PaintTexts(HWND sheet, HDC dc, const std::wstring& title,
                                 const std::wstring& subtitle) const {
    RECT area{};
    if (!HeaderArea(sheet, area)) {
        return;
    }
    // WM_GETFONT yields null when the sheet uses the system font, hence the stock GUI font
    // fallback.
    auto font = reinterpret_cast<HFONT>(SendMessageW(sheet, WM_GETFONT, 0, 0));
    if (font == nullptr) {
        font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    // The title in the bold form of the sheet's font, made when the font changes.
    if (m_fontTitleBase != font) {
        LOGFONTW description{};
        GetObjectW(font, sizeof description, &description);
        description.lfWeight = FW_BOLD;
        // The previous bold font is deleted before a new one replaces it; only the last one lives
        // until the destructor.
        if (m_fontTitle != nullptr) {
            DeleteObject(m_fontTitle);
        }
        m_fontTitle = CreateFontIndirectW(&description);
        m_fontTitleBase = font;
    }
    // SaveDC and RestoreDC undo the background mode, text colour and font selections made below.
    const int saved = SaveDC(dc);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    // Example: with tmHeight 16, the title starts at left+24, top+10, and the subtitle at left+48,
    // top 10+16+4 = 30.
    const int line = metrics.tmHeight;
    // Wizard-97 places the title about one and a half lines in and two thirds
    // of a line down, the subtitle one step further in, under it.
    RECT titleRect{area.left + line * 3 / 2, area.top + line * 2 / 3, area.right, area.bottom};
    // If CreateFontIndirectW failed, the title falls back to the regular font.
    SelectObject(dc, m_fontTitle != nullptr ? m_fontTitle : font);
    DrawTextW(dc, title.c_str(), -1, &titleRect, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, font);
    RECT subtitleRect{area.left + line * 3, titleRect.top + line + line / 4, area.right,
                      area.bottom};
    DrawTextW(dc, subtitle.c_str(), -1, &subtitleRect, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    RestoreDC(dc, saved);
}

HBRUSH CWizard97Header::ControlBrush(HWND sheet, HWND control, HDC dc) const {
    RECT area{};
    if (!HeaderArea(sheet, area)) {
        return nullptr;
    }
    RECT line{};
    GetWindowRect(GetDlgItem(sheet, kHeaderSeparatorId), &line);
    RECT rect{};
    GetWindowRect(control, &rect);
    // Both rectangles are in screen coordinates, so a control whose top is at or below the line's
    // bottom keeps its default background.
    if (rect.top >= line.bottom) {
        return nullptr;
    }
    // The null brush and transparent text let the banner show through a control inside the header.
    SetBkMode(dc, TRANSPARENT);
    return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}
