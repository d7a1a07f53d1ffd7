#pragma once

#include <windows.h>

#include <commctrl.h>

#include <map>
#include <optional>
#include <string>

#include "app/flow/wizard_sheet.h"
#include "app/win32/wizard97_header.h"
#include "platform/window_dispatcher.h"

// The dispatcher comes first, so that the controller can be given it.
struct CWizardThread {
    WindowMessageDispatcher m_windowDispatcher;
};

// The Windows wizard: a Wizard-97 property sheet of the common controls with
// the Connect, Info and Update pages (dialog templates 129, 133, 134), and the
// update controller whose workers it shows. What the pages and buttons show
// comes from the wizard's flow; this class draws it and hands the user's
// actions back to it.
class CUpdaterPropertySheet : private CWizardThread, public WizardSheet {
public:
    // The texts in `language` ("de" German, anything else English).
    explicit CUpdaterPropertySheet(std::string language);
    ~CUpdaterPropertySheet();

    // Runs the wizard as the program's modal window; returns when it ends.
    void DoModal();
    // Shows the wizard without a modal loop of its own: the caller's message
    // loop runs it (with IsDialogMessage) until Ended().
    HWND Create();
    bool Ended() const;
    // Whether the window handles `message`, as a dialog does Tab and Enter.
    bool IsDialogMessage(MSG& message);

    HWND Window() const { return m_hWnd; }
    HWND PageWindow(WizardPageIndex page) const { return m_pages[page]; }
    WizardPageIndex CurrentPage() const { return m_current; }

    // Shows `page` as it is drawn now, without activating it (nothing is
    // started): how the page states are looked at and pictured.
    void ShowPageAsDrawn(WizardPageIndex page);

    // Drawing the flow: the pages and the buttons.
    void DrawPages() override;
    void DrawButtons() override;

    // Colour and weight a static of a page is drawn with (tests read them).
    COLORREF TextColourOf(HWND control) const;
    bool BoldOf(HWND control) const;

protected:
    void ShowFirmwareNotFound(int stringId) override;
    bool ConfirmWithoutDspFirmware(int stringId) override;

    WizardPageIndex ActivePage() const override { return m_current; }
    bool PortListHasEntries() const override;
    void EndWizard() override;
    void RepaintSheet() override;

private:
    struct PageContext {
        CUpdaterPropertySheet* sheet;
        WizardPageIndex index;
    };
    struct StaticStyle {
        COLORREF colour;
        bool bold;
    };

    static INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK SheetProc(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR data);
    INT_PTR OnPageMessage(WizardPageIndex index, HWND page, UINT message, WPARAM wParam,
                          LPARAM lParam);
    bool OnSheetMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void Attach(HWND sheet);
    INT_PTR OnNotify(WizardPageIndex index, HWND page, const NMHDR& header);
    void OnPageActivated(WizardPageIndex index);

    // The sheet's description; the system copies it and `pages` as it starts.
    PROPSHEETHEADERW Header(bool modeless, PROPSHEETPAGEW (&pages)[3]);
    void DrawPage(WizardPageIndex index);
    void DrawControl(HWND page, int id, const ControlView& view);
    void DrawProgress();
    void FitDetail();
    void FitLabelBeside(HWND page, int labelId, int valueId);
    HFONT BoldFont(HFONT normal);

    // Connect page.
    void FillPortList(int portToSelect);
    void RefreshPortList();
    std::optional<int> SelectedPort() const;
    void KickIdle();

    void ShowLogFile();
    std::wstring MessageCaption() const;

    CWizard97Header m_header;
    std::wstring m_strCaption;
    std::wstring m_strTitle;
    std::wstring m_strSubtitles[3];
    PageContext m_contexts[3];
    HWND m_hWnd = nullptr;
    HWND m_pages[3] = {};
    WizardPageIndex m_current = kConnectPage;
    bool m_bModeless = false;
    bool m_bEndLayout = false;
    bool m_bShowOnly = false;
    RECT m_rectBack{};
    RECT m_rectFinish{};

    // Settings that the Connect page shows and keeps.
    int m_nStoredPort = 1;
    std::string m_strTcpAddress;
    int m_nTcpPort = 0;
    int m_nConnectionType = 0;

    std::map<HWND, StaticStyle> m_styles;
    // Bold forms of the pages' fonts, made once each.
    std::map<HFONT, HFONT> m_boldFonts;
};
