// A remote serial line given a COM number by a port-map link: the Connect page
// lists it by its address, and listing it does not connect to it.
#include <gtest/gtest.h>
#include <QtWidgets/QComboBox>

#include <string>

#include "app/connect_property_page.h"
#include "tests/gui/wizard_fixture.h"
#include "tests/support/loopback_listener.h"

namespace {

// A device server's port that nobody must connect to.
class Untouched {
public:
    int Port() const { return listener.Port(); }
    bool Connected() const { return listener.ClientWaiting(0); }

private:
    LoopbackListener listener;
};

class RemoteLineList : public WizardFixture {};

TEST_P(RemoteLineList, ConnectPageListsTheAddressWithoutConnecting) {
    WriteFirmware(true);
    Untouched server;
    ASSERT_NE(server.Port(), 0);
    const std::string address = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
    MapPort(12, "rfc2217://site-b:4001");
    MapPort(13, address);
    OpenWizard();
    WaitForConnectPage();

    QStringList remote;
    auto* combo = sheet->ConnectPage()->findChild<QComboBox*>("m_comboPort");
    ASSERT_NE(combo, nullptr);
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).contains(QStringLiteral("rfc2217://"))) {
            remote << combo->itemText(i);
        }
    }
    EXPECT_EQ(remote, (QStringList{QStringLiteral("COM12 (rfc2217://site-b:4001)"),
                                   QString::fromStdString("COM13 (" + address + ")")}));
    EXPECT_FALSE(server.Connected());
}

INSTANTIATE_TEST_SUITE_P(Languages, RemoteLineList,
                         ::testing::Values(std::string("en"), std::string("de")),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

}  // namespace
