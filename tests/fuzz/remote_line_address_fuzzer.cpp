// Whatever a user gives as a remote line ("rfc2217://HOST:PORT", on the
// command line or as the target of a port-map link), through the address
// parser, its canonical text and the lock file named after it; and any text
// as a host, through its canonical form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/device_lock.h"
#include "platform/ip_address_text.h"
#include "platform/remote_line_address.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Any text's canonical host text is its own: one step settles every spelling.
    const std::string host = CanonicalHostText(text);
    FUZZ_CHECK(CanonicalHostText(host) == host);
    const std::optional<RemoteLineAddress> address = ParseRemoteLineAddress(text);
    if (!IsRemoteLineText(text)) {
        FUZZ_CHECK(!address);
        return 0;
    }
    if (!address) {
        return 0;
    }
    FUZZ_CHECK(!address->host.empty());
    FUZZ_CHECK(address->port >= 1);
    FUZZ_CHECK(address->host.find_first_of("/[]@ \t\r\n") == std::string::npos);

    // The canonical text is an address of its own, and names the same endpoint.
    const std::string canonical = address->Text();
    const std::optional<RemoteLineAddress> again = ParseRemoteLineAddress(canonical);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->port == address->port);
    FUZZ_CHECK(again->Text() == canonical);

    // Its lock file lies in the lock folder, under a name of its own.
    const std::string lockFile = DeviceLockFileName(canonical);
    FUZZ_CHECK(lockFile.find('/') == std::string::npos);
    FUZZ_CHECK(lockFile.rfind("TarvikUpdater", 0) == 0);
    return 0;
}
