/*
 * Builds the table of wizard states by running one WizardFlow through a fixed list of steps and
 * recording, after each, the page view the step names and the buttons. Steps are cumulative: each
 * reach starts from the state the one before left, so moving or removing a row changes the rows
 * after it. The helpers give fixed device facts and evenly paced transfers, so every run yields
 * the same texts.
 */
#include "app/flow/page_state_table.h"

#include "resources/ui_strings.h"

namespace {

// A device on COM5 at 2400 baud, its firmware and the file to flash.
ConnectFacts Found() {
    ConnectFacts facts;
    facts.serialPort = 5;
    facts.baudRate = 2400;
    facts.currentVersion = "V02.10";
    facts.versionToFlash = "V02.15";
    facts.openedDevice = "/dev/ttyUSB0";
    return facts;
}

ConnectFacts InUse() {
    ConnectFacts facts = Found();
    // No device opened and the open failed as in use, so the failure row explains a busy port.
    facts.openedDevice.clear();
    facts.openResult = SerialOpenResult{SerialOpenStatus::kInUse, 0, "/dev/ttyUSB0"};
    return facts;
}

UpdateFacts Failed(UpdateResult result, UECP_IO_Error blockError, DeviceStage stage) {
    UpdateFacts facts;
    facts.result = result;
    facts.blockError = blockError;
    facts.stage = stage;
    // A log path makes the failure rows show the log controls; an empty one would hide them.
    facts.logPath = "/home/tech/TarvikUpdater/TarvikUpdaterLog.txt";
    return facts;
}

// Blocks of one file sent 250 ms apart from `startMs`.
void Transfer(WizardFlow& flow, int blocks, int sent, uint32_t startMs) {
    // E.g. blocks 40, sent 11, start 1000: steps at 1000 to 3500, so ten blocks took 2500 ms and
    // thirty remain, 7500 ms, shown as 0:08.
    flow.ProgressRange(blocks, startMs);
    for (int i = 0; i < sent; ++i) {
        flow.ProgressStep(startMs + 250 * i);
    }
}

// A state: its name, its page and how it is reached from the one before.
struct Step {
    const char* name;
    WizardPageIndex page;
    std::function<void(WizardFlow&)> reach;
};

}  // namespace

std::vector<PageStateRow> PageStateTable(const std::string& language) {
    const Step steps[] = {
        {"1-connect", kConnectPage,
         [](WizardFlow& flow) {
             flow.ConnectPageActivated("", 0, 5);
             flow.PortListChecked(true);
         }},
        {"2-info-detecting", kInfoPage,
         [](WizardFlow& flow) {
             flow.ConnectPageLeft(5);
             flow.InfoPageActivated();
             flow.ConnectStarted(IDS_DETECTING_BAUD_RATE);
         }},
        {"3-info-failed", kInfoPage,
         [](WizardFlow& flow) { flow.ConnectDone(CONNECT_FAILED, InUse()); }},
        {"4-info-firmware", kInfoPage,
         [](WizardFlow& flow) {
             // Activating the Info page again clears the failed row's red status and detail before
             // the firmware outcome.
             flow.InfoPageActivated();
             flow.ConnectStarted(IDS_DETECTING_BAUD_RATE);
             flow.ConnectDone(CONNECT_FIRMWARE, Found());
         }},
        {"5-update-starting", kUpdatePage,
         [](WizardFlow& flow) { flow.UpdatePageActivated(false, true); }},
        {"5-update-connecting-bios", kUpdatePage,
         [](WizardFlow& flow) { flow.StatusText(IDS_CONNECTING_BIOS); }},
        {"5-update-flashing", kUpdatePage,
         [](WizardFlow& flow) {
             flow.StatusText(IDS_TRANSFERRING_DATA);
             flow.PartStep(PART_STEP_FIRMWARE);
             Transfer(flow, 40, 11, 1000);
         }},
        {"5-update-flashing-dsp", kUpdatePage,
         [](WizardFlow& flow) {
             flow.PartStep(PART_STEP_DSP);
             // Steps at 20000, 20250 and 20500: two blocks in 500 ms leave ten, 2500 ms, shown as
             // 0:03.
             Transfer(flow, 12, 3, 20000);
         }},
        {"5-update-finalizing", kUpdatePage,
         [](WizardFlow& flow) {
             flow.PartStep(PART_STEP_DONE);
             flow.StatusText(IDS_FINALIZING);
         }},
        {"6-update-success", kUpdatePage,
         [](WizardFlow& flow) {
             UpdateFacts facts;
             facts.currentVersion = "V02.15";
             flow.UpdateDone(facts);
         }},
        {"8-info-bios", kInfoPage,
         [](WizardFlow& flow) {
             // Restart puts back the usual Back text and default button after the success row's
             // end arrangement, and the connect steps run again for a device in its boot loader.
             flow.Restart();
             flow.ConnectPageActivated("", 0, 5);
             flow.ConnectPageLeft(5);
             flow.InfoPageActivated();
             flow.ConnectStarted(IDS_DETECTING_BAUD_RATE);
             flow.ConnectDone(CONNECT_BIOS, Found());
         }},
        {"7-update-failed-nack", kUpdatePage,
         [](WizardFlow& flow) {
             // This row follows the BIOS row, so the update starts with bios true although its
             // name sorts before it.
             flow.UpdatePageActivated(true, true);
             flow.PartStep(PART_STEP_FIRMWARE);
             Transfer(flow, 40, 3, 0);
             flow.PartStep(PART_STEP_DONE);
             flow.UpdateDone(Failed(UPDATE_FIRMWARE_FLASH_FAILED, static_cast<UECP_IO_Error>(30),
                                    DeviceStage::kFlashChanged));
         }},
        {"7-update-port-went-away", kUpdatePage,
         [](WizardFlow& flow) {
             UpdateFacts facts = Failed(UPDATE_FIRMWARE_FLASH_FAILED, IDS_ERR_LINE_LOST,
                                        DeviceStage::kFlashChanged);
             // A lost port with the line-lost block error drops the block's own line and names the
             // port instead.
             facts.found.portLost = true;
             flow.UpdateDone(facts);
         }},
        {"7-update-remote-line-lost", kUpdatePage,
         [](WizardFlow& flow) {
             UpdateFacts facts = Failed(UPDATE_FIRMWARE_FLASH_FAILED, IDS_ERR_LINE_LOST,
                                        DeviceStage::kFlashChanged);
             facts.found.portLost = true;
             // A remote line that was lost replaces the port line with one naming that line.
             facts.found.remoteLineLost = "rfc2217://site-b.example:4001";
             flow.UpdateDone(facts);
         }},
        {"7-update-back-in-bios", kUpdatePage,
         [](WizardFlow& flow) {
             flow.UpdateDone(Failed(UPDATE_BACK_IN_BIOS, IDS_ERR_OK, DeviceStage::kFlashComplete));
         }},
    };
    WizardFlow flow(language);
    std::vector<PageStateRow> rows;
    for (const Step& step : steps) {
        step.reach(flow);
        // The row keeps its reach, so a face test can replay the same steps on a flow of its own.
        rows.push_back({step.name, step.page, step.reach, flow.Page(step.page), flow.Buttons()});
    }
    return rows;
}
