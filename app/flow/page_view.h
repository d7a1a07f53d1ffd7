#pragma once

#include <map>
#include <string>

// What the wizard's pages and buttons show, said without a toolkit: a face
// (Qt on Linux, the Win32 property sheet on Windows) draws it by control id.

// The wizard's pages, in their order.
enum WizardPageIndex : int { kConnectPage = 0, kInfoPage = 1, kUpdatePage = 2 };

// The colours a coloured static is given; kButtonText is the system's
// button-text colour that every coloured static starts with.
enum class TextColour { kButtonText, kBlack, kGrey, kRed };

// The controls of the Connect page (dialog 129), the Info page (dialog 133)
// and the Update page (dialog 134) by id.
inline constexpr int kSerialChoice = 1002;
inline constexpr int kPortList = 1003;
inline constexpr int kTcpChoice = 1004;
inline constexpr int kTcpAddress = 1005;
inline constexpr int kTcpPort = 1006;
inline constexpr int kTcpAddressLabel = 1007;
inline constexpr int kTcpPortLabel = 1008;
inline constexpr int kInfoStatus = 1006;
inline constexpr int kInfoDetail = 1007;
inline constexpr int kInfoLabelCurrent = 1008;
inline constexpr int kInfoLabelNew = 1009;
inline constexpr int kInfoInstructions = 1010;
inline constexpr int kInfoCurrent = 1011;
inline constexpr int kInfoNew = 1012;
inline constexpr int kUpdateStatus = 1013;
inline constexpr int kUpdateDetail = 1017;
inline constexpr int kPhaseCoder = 1010;
inline constexpr int kPhaseSamples = 1009;
inline constexpr int kPhaseDsp = 1011;
inline constexpr int kProgress = 1012;
inline constexpr int kLabelVersion = 1018;
inline constexpr int kVersion = 1019;
inline constexpr int kShowLog = 1014;

// The controls the wizard added beside the dialog templates' own ids.
// Info and Update page: the update log cannot be written.
inline constexpr int IDC_LOG_PROBLEM = 1020;
// Update page: where the log is, after a failure.
inline constexpr int IDC_LOG_PATH = 1021;
// Update page: the bar that moves while the device restarts.
inline constexpr int IDC_BUSY = 1022;
// Update page: block count and time left beside the progress bar.
inline constexpr int IDC_PROGRESS_TEXT = 1023;

// One control: its text (empty for a bar), colour and weight (coloured
// statics only), and whether it is shown.
struct ControlView {
    std::string text;
    TextColour colour = TextColour::kButtonText;
    bool bold = false;
    bool visible = true;

    bool operator==(const ControlView&) const = default;
};

// The progress bar of the Update page (control 1012).
struct ProgressView {
    int maximum = 100;
    int position = 0;
    bool operator==(const ProgressView&) const = default;
};

// One page: its controls by id.
struct PageView {
    std::map<int, ControlView> controls;
    const ControlView& operator[](int id) const { return controls.at(id); }
    ControlView& operator[](int id) { return controls[id]; }
};

// The Connect page's option controls: the serial choice checked, the TCP/IP
// choice and its fields greyed with the stored values.
struct ConnectOptionsView {
    bool serialChecked = true;
    bool tcpChecked = false;
    bool tcpChoiceEnabled = false;
    bool portListEnabled = true;
    bool tcpFieldsEnabled = false;
    std::string tcpAddressText;
    // Empty leaves the field as it is (a stored port of 0 shows nothing).
    std::string tcpPortText;
};

// The wizard's buttons. While the run goes, Back, Next and Cancel stand in
// their usual places; at the end of an update Back reads "<< Start" and stands
// where Finish stood, Finish stands where Cancel stood, and Cancel is hidden.
enum class WizardButton { kBack, kNext, kFinish, kCancel };

struct ButtonsView {
    bool backEnabled = false;
    bool nextEnabled = false;
    bool cancelEnabled = true;
    // The end-of-update arrangement above; Next is hidden then.
    bool endArrangement = false;
    std::string backText;
    std::string nextText;
    std::string finishText;
    std::string cancelText;
    // What Enter does: the button drawn as the default.
    WizardButton defaultButton = WizardButton::kNext;

    bool operator==(const ButtonsView&) const = default;
};

// The face's colour for `colour`, as red, green, blue.
struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};
Rgb RgbOf(TextColour colour, Rgb buttonText);
