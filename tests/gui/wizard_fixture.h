/*
 * Gives each test a fresh temporary folder with a program subfolder, cleared user settings, the
 * locale of its language, a private COM-port map and, on request, a simulated device on a
 * pseudo-terminal. Calls follow an order: SetUp, then firmware files, port mappings and device,
 * then OpenWizard, then WaitForConnectPage before the wizard is driven. TearDown destroys the
 * wizard before the locale is restored.
 */
#pragma once

#include <gtest/gtest.h>
#include <QtCore/QSettings>
#include <QtWidgets/QAbstractButton>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/updater_property_sheet.h"
#include "tests/gui/qt_test_environment.h"
#include "tests/support/devsim_process.h"
#include "tests/support/file_text.h"
#include "tests/support/port_map.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

// The real wizard in a language (the test's parameter, "en" or "de"), with its
// program folder, a private COM port map and the simulated device.
class WizardFixture : public ::testing::TestWithParam<std::string> {
protected:
    // Files are written in 64-byte blocks: the image is 40 × 64 = 2560 bytes, the DSP file 12 × 64
    // = 768.
    static constexpr int kImageBlocks = 40;
    static constexpr int kDspBlocks = 12;

    void SetUp() override {
        lang = GetParam();
        // The locale is set before any wizard is built.
        locale.emplace("LC_ALL", lang == "de" ? "de_DE.UTF-8" : "en_US.UTF-8");
        programDir = folder.Path() + "program";
        std::filesystem::create_directories(programDir);
        // An empty key removes every setting in the group, so no test sees another's stored
        // choices.
        OpenUserSettings()->remove(QString());
    }

    void TearDown() override {
        // The wizard goes before the locale it was built under is restored.
        sheet.reset();
        locale.reset();
    }

    bool German() const { return lang == "de"; }

    // The update log, shown when an expectation about a run fails.
    std::string Log() const {
        return ReadText(programDir + "/TarvikUpdaterLog.txt");
    }

    void WriteFile(const std::string& name, int blocks) {
        std::ofstream out(programDir + "/" + name, std::ios::binary);
        for (int i = 0; i < blocks * 64; ++i) {
            // A fixed byte pattern: byte i is (13·i + 7) mod 256, so byte 0 is 7 and byte 20 is
            // 267 mod 256 = 11.
            out.put(static_cast<char>((i * 13 + 7) & 0xFF));
        }
    }

    void WriteFirmware(bool withDsp) {
        WriteFile("TK_V02_15.img", kImageBlocks);
        if (withDsp) {
            WriteFile("TK_DSP_V01_04.dsp", kDspBlocks);
        }
    }

    void MapPort(int number, const std::string& device) { ASSERT_TRUE(ports.Map(number, device)); }

    void StartDevice(const std::vector<std::string>& options, int comNumber = 5) {
        // An ASSERT in this helper returns only from the helper; the calling test carries on.
        ASSERT_TRUE(device.Start(DevsimProcess::Line::Pty, options)) << device.Error();
        MapPort(comNumber, device.DevicePath());
        // The COM number, COM5 unless given, is also stored as the user's SerialPort setting.
        OpenUserSettings()->setValue(QStringLiteral("SerialPort"), comNumber);
    }

    void OpenWizard() {
        sheet = std::make_unique<CUpdaterPropertySheet>();
        sheet->SetProgramDirectory(programDir);
        sheet->show();
    }

    QAbstractButton* Button(QWizard::WizardButton which) const { return sheet->button(which); }

    bool ButtonsAre(bool back, bool next, bool cancel) const {
        return Button(QWizard::BackButton)->isEnabled() == back &&
               Button(QWizard::NextButton)->isEnabled() == next &&
               Button(QWizard::CancelButton)->isEnabled() == cancel;
    }

    // Connect page ready: discovery done and Next enabled.
    void WaitForConnectPage() {
        // Ready means Next is enabled and a version to flash was found; both must hold within 10
        // seconds.
        ASSERT_TRUE(WaitFor(
            [&] {
                return Button(QWizard::NextButton)->isEnabled() && !sheet->VersionToFlash().empty();
            },
            10000));
    }

    // Picks the English or German text by the test's language.
    QString Tr(const char* english, const char* german) const {
        return QString::fromUtf8(German() ? german : english);
    }

    std::string lang;
    std::optional<ScopedEnv> locale;
    TempFolder folder{"tarvik-gui"};
    std::string programDir;
    PortMap ports;
    DevsimProcess device;
    std::unique_ptr<CUpdaterPropertySheet> sheet;
};
