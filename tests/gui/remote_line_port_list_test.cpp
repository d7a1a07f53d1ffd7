// A remote serial line given a COM number by a port-map link: the Connect page
// lists it by its address, and listing it does not connect to it.
#include <gtest/gtest.h>
#include <QtWidgets/QComboBox>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "app/connect_property_page.h"
#include "tests/gui/wizard_fixture.h"

namespace {

// A device server's port that nobody must connect to.
class Untouched {
public:
    Untouched() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(listener, 4) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~Untouched() { ::close(listener); }
    int Port() const { return port; }
    bool Connected() const {
        pollfd p{listener, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int listener = -1;
    int port = 0;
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
