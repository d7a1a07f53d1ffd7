#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/flow/page_view.h"
#include "app/flow/transfer_progress.h"
#include "platform/serial_open_result.h"
#include "platform/serial_port_probe.h"
#include "uecp/error_codes.h"
#include "update/device_stage.h"
#include "update/notifications.h"
#include "update/update_detail.h"
#include "update/update_result.h"

class UpdateController;

// What the controller knows after a connection check, as the Info page needs it.
struct ConnectFacts {
    int serialPort = -1;
    int baudRate = 9600;
    std::string currentVersion;
    std::string versionToFlash;
    // Why the port could not be opened (kOk when it opened), and the device
    // lock's name for a lock that could not be taken.
    SerialOpenResult openResult;
    std::string lockName;
    // The device the check opened, as it was named when opened; empty when
    // none was opened.
    std::string openedDevice;
};

// What the controller knows after an update, as the Update page needs it.
struct UpdateFacts {
    UpdateResult result = UPDATE_OK;
    UECP_IO_Error blockError = IDS_ERR_OK;
    UpdateDetail found;
    DeviceStage stage = DeviceStage::kFirmwareRunning;
    std::string currentVersion;
    // The log's path when it holds the whole run; empty when it was not written.
    std::string logPath;
};

// The facts as `controller` holds them after its notification.
ConnectFacts ConnectFactsOf(UpdateController& controller);
UpdateFacts UpdateFactsOf(UpdateController& controller, UpdateResult result,
                          UECP_IO_Error blockError);

// One entry of the Connect page's port list: its text and its COM number.
struct PortEntry {
    std::string text;
    int portNumber = 0;
    bool operator==(const PortEntry&) const = default;
};

// What the sheet does when the event loop has nothing else to do.
enum class IdleAction {
    kNothing,
    // Find the firmware files (first time on the Connect page), then call
    // DiscoveryDone.
    kDiscoverFirmware,
    // Apply the Next rule: PortListChecked with whether the list has an entry.
    kCheckPorts,
};

// What a request to close the wizard (Cancel, Escape, the close box) does.
enum class CloseAnswer {
    kClose,
    // An update runs: the request is ignored, its result stays on screen.
    kStay,
    // A connection check runs: the wizard closes after its final notification.
    kCloseWhenWorkerEnds,
};

// The wizard's flow: every decision of the sheet and its three pages, without
// a toolkit. The faces call an operation when the user acts or a notification
// arrives, then draw the views it left (pages by control id, the buttons).
class WizardFlow {
public:
    explicit WizardFlow(std::string language);

    const std::string& Language() const { return m_strLanguage; }
    const PageView& Page(WizardPageIndex page) const { return m_pages[page]; }
    const ProgressView& Progress() const { return m_progress; }
    const ButtonsView& Buttons() const { return m_buttons; }
    const ConnectOptionsView& ConnectOptions() const { return m_connectOptions; }
    // The wizard's caption: string 105, with " V" and the file version when
    // the program's version could be read.
    std::string Caption(const std::optional<std::string>& fileVersion) const;
    // The pages' header: one title, a subtitle per page.
    std::string HeaderTitle() const;
    std::string Subtitle(WizardPageIndex page) const;

    // ---- The sheet
    IdleAction Idle(WizardPageIndex current, bool versionToFlashKnown);
    // Discovery ran; when it found no firmware the program ends.
    void DiscoveryDone(bool found);
    bool Quitting() const { return m_bQuitting; }
    // A worker was started; it runs until its final notification was handled.
    void WorkerStarted() { m_bWorkerRunning = true; }
    // True when the wizard is to close now: a close was asked for meanwhile.
    bool WorkerEnded();
    bool WorkerRunning() const { return m_bWorkerRunning; }
    CloseAnswer CloseRequested(WizardPageIndex current);

    // ---- Connect page
    // The present ports, in the list's order (by number: COM1, COM5, COM12),
    // each with the device behind it and why it cannot be opened now.
    std::vector<PortEntry> PortList(const std::vector<SerialPortInfo>& ports) const;
    // Shown (first, on Back, on "<< Start"): the options, the stored TCP/IP
    // values greyed, the usual buttons; the end arrangement is undone. The
    // stored port is the one to select.
    void ConnectPageActivated(const std::string& tcpAddress, int tcpPort, int storedPort);
    // The user picked COMn in the list.
    void PortChosen(int port) { m_nChosenPort = port; }
    // The port to select when the list is filled again: the selected one while
    // it is there, else the user's choice, selected again when it comes back.
    int PortToSelect(std::optional<int> selectedNow) const {
        return selectedNow.value_or(m_nChosenPort);
    }
    // The Next rule, at every idle moment and after every change of the port
    // list: Next when the list has an entry.
    void PortListChecked(bool hasPorts);
    // Left through Next with the entry of `selectedPort` chosen (none: no
    // selection); the port to connect through and to store.
    int ConnectPageLeft(std::optional<int> selectedPort);
    int SerialPort() const { return m_nSerialPort; }

    // ---- Info page
    // Shown: the controls as they are while the check runs (the status keeps
    // its words until the check writes its own), all buttons disabled.
    void InfoPageActivated();
    void ConnectStarted(int statusTextId);
    // The check's outcome; true when Next leads on to the update.
    bool ConnectDone(ConnectOutcome outcome, const ConnectFacts& facts);
    // The update log cannot be written (said on the page shown).
    void LogProblem(WizardPageIndex page, const std::string& text);

    // ---- Update page
    // Shown: every control back to the start of an update; the first status
    // line and the busy bar as the device starts (`bios`: already in its boot
    // loader), the DSP firmware named as the second part.
    void UpdatePageActivated(bool bios, bool withDsp);
    void StatusText(int stringId);
    void PartStep(PartStep step);
    void ProgressRange(int blocks, uint32_t nowMs);
    void ProgressStep(uint32_t nowMs);
    // The end: the outcome, then "<< Start" where Finish stood and Finish
    // where Cancel stood; Enter means Finish.
    void UpdateDone(const UpdateFacts& facts);
    // "<< Start": back to the Connect page with the usual buttons.
    void Restart();
    // Whether the last update is over and its page shows the end arrangement.
    bool UpdateEnded() const { return m_buttons.endArrangement; }

    // The detail line of an update failure: the result's text, then each fact
    // once (a port that went away named by the device that was opened).
    std::string UpdateFailureDetail(const UpdateFacts& facts) const;

private:
    void SetButtons(bool back, bool next, bool cancel);
    void ShowTransferText();

    std::string m_strLanguage;
    PageView m_pages[3];
    ProgressView m_progress;
    ButtonsView m_buttons;
    ConnectOptionsView m_connectOptions;
    TransferProgress m_transfer;
    int m_nSerialPort = -1;
    int m_nChosenPort = -1;
    bool m_bWithDsp = false;
    bool m_bWorkerRunning = false;
    bool m_bCloseRequested = false;
    bool m_bDiscovering = false;
    bool m_bQuitting = false;
    // The port of the run as the connection check opened it: "COM5 (device)".
    std::string m_strOpenedPort;
};
