#include <gtest/gtest.h>

#include <string>

#include "platform/serial_open_result.h"
#include "update/display_text.h"

namespace {

// The system's error codes by number, as GetLastError gives them: the tests
// stay free of the system's headers.
struct ErrorCase {
    unsigned long error;
    SerialOpenStatus status;
};

// Windows refuses a port that another program holds with "access denied"; a
// refused privilege is the one real lack of permission.
TEST(WindowsOpenResult, TheSystemsErrorsMapToTheReasonsTheUserIsGiven) {
    const ErrorCase cases[] = {
        {2, SerialOpenStatus::kNoSuchDevice},      // ERROR_FILE_NOT_FOUND
        {3, SerialOpenStatus::kNoSuchDevice},      // ERROR_PATH_NOT_FOUND
        {5, SerialOpenStatus::kInUse},             // ERROR_ACCESS_DENIED
        {32, SerialOpenStatus::kInUse},            // ERROR_SHARING_VIOLATION
        {1314, SerialOpenStatus::kNoPermission},   // ERROR_PRIVILEGE_NOT_HELD
        {1, SerialOpenStatus::kNotATerminal},      // ERROR_INVALID_FUNCTION
        {1117, SerialOpenStatus::kFailed},         // ERROR_IO_DEVICE
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(SerialOpenStatusFromWin32Error(c.error), c.status) << "error " << c.error;
    }
}

// Windows has no group dialout: a refused port sends the user to an
// administrator, in the list and in the failure text, in both languages.
TEST(WindowsOpenResult, ARefusedPortSendsTheUserToAnAdministrator) {
    EXPECT_EQ(SystemSerialPermissionRemedy(), SerialPermissionRemedy::kAskAdministrator);
    EXPECT_EQ(std::string(PortListAccessText(SerialOpenStatus::kNoPermission)),
              "  (no permission: ask an administrator for access)");
    const SerialOpenResult refused{SerialOpenStatus::kNoPermission, 1314, "\\\\.\\COM3"};
    EXPECT_EQ(PortOpenFailureText(3, refused, "en"),
              "COM3 (\\\\.\\COM3): no permission; ask an administrator for access to the port");
    EXPECT_EQ(PortOpenFailureText(3, refused, "de"),
              "COM3 (\\\\.\\COM3): keine Berechtigung; den Administrator um Zugriff auf die "
              "Schnittstelle bitten");
}

}  // namespace
