#pragma once

#include <windows.h>

#include <string>

// The Wizard-97 header of the sheet: banner bitmap 136 stretched across the
// area above the separator line under the header, with the page's title and
// subtitle drawn over it, and the sheet's controls in that area drawn without
// a background of their own. Without the bitmap the sheet keeps the system's
// own header.
class CWizard97Header {
public:
    CWizard97Header() = default;
    ~CWizard97Header();
    CWizard97Header(const CWizard97Header&) = delete;
    CWizard97Header& operator=(const CWizard97Header&) = delete;

    // Loads bitmap 136 from the program's resources; false when it has none.
    bool LoadBitmap(HINSTANCE instance);
    bool Loaded() const { return m_bmpHeader != nullptr; }

    // The header condition: a banner, an active page (none of the wizard's
    // pages hides the header) and the separator line; `area` is then the header in client
    // coordinates.
    bool HeaderArea(HWND sheet, RECT& area) const;

    // WM_ERASEBKGND after the default erase: paints the banner; false when the
    // header condition fails.
    bool EraseBackground(HWND sheet, HDC dc) const;
    // WM_PAINT's header texts over the banner.
    void PaintTexts(HWND sheet, HDC dc, const std::wstring& title,
                    const std::wstring& subtitle) const;
    // WM_CTLCOLORSTATIC and WM_CTLCOLORBTN of the sheet's own controls: the
    // null brush for a control in the header; null when the default applies.
    HBRUSH ControlBrush(HWND sheet, HWND control, HDC dc) const;

private:
    HBITMAP m_bmpHeader = nullptr;
    // The title's bold font, made from the sheet's font when that changes.
    mutable HFONT m_fontTitle = nullptr;
    mutable HFONT m_fontTitleBase = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
};
