#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cli/stored_settings.h"

namespace {

// The stored port is read where the wizard's QSettings writes it on Windows.
// The test writes its values with the system's own reg tool under a key of its
// own, so that the technician's setting is never touched.
class StoredPortInRegistry : public ::testing::Test {
protected:
    const std::string key = "Software\\Velmora\\TarvikUpdaterTest\\Settings";

    void TearDown() override { Run("reg delete \"HKCU\\Software\\Velmora\\TarvikUpdaterTest\" /f"); }

    static void Run(const std::string& command) {
        ASSERT_EQ(std::system((command + " >NUL 2>&1").c_str()), 0) << command;
    }

    void Store(const char* type, const char* data) {
        Run("reg add \"HKCU\\" + key + "\" /v SerialPort /t " + type + " /d " + data + " /f");
    }
};

TEST_F(StoredPortInRegistry, ReadsTheNumberAsQtStoresIt) {
    EXPECT_EQ(WizardSettingsPath(), "Software\\Velmora\\TarvikUpdater\\Settings");
    Store("REG_DWORD", "5");
    EXPECT_EQ(StoredSerialPort(key), 5);
    // The wizard's "no port selected": an int of -1.
    Store("REG_DWORD", "0xFFFFFFFF");
    EXPECT_EQ(StoredSerialPort(key), -1);
    Store("REG_SZ", "12");
    EXPECT_EQ(StoredSerialPort(key), 12);
}

TEST_F(StoredPortInRegistry, FallsBackToTheFirstPortWhenNothingUsableIsStored) {
    Store("REG_SZ", "COM5");
    EXPECT_EQ(StoredSerialPort(key), 1);
    EXPECT_EQ(StoredSerialPort("Software\\Velmora\\TarvikUpdaterTest\\Missing"), 1);
}

}  // namespace
