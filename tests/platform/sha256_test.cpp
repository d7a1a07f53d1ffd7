// The digest against the standard's test vectors, on every system's own
// implementation (this file runs on Linux and under Wine).
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The message is a std::string so that a million-byte input can be built in place; digest is the
// expected lowercase hex.
struct Sha256Vector {
    const char* name;
    std::string message;
    const char* digest;
};

// Without this, gtest would print the whole message on failure, and MillionA's message is a
// million bytes long.
void PrintTo(const Sha256Vector& vector, std::ostream* out) {
    *out << vector.name;
}

class Sha256Test : public testing::TestWithParam<Sha256Vector> {};

TEST_P(Sha256Test, GivesTheStandardDigest) {
    const Sha256Vector& vector = GetParam();
    // The characters are copied into the byte vector that Sha256Hex takes.
    const std::vector<uint8_t> bytes(vector.message.begin(), vector.message.end());
    EXPECT_EQ(Sha256Hex(bytes), vector.digest);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha256Test,
    testing::Values(
        Sha256Vector{"Empty", "",
                     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Sha256Vector{"Abc", "abc",
                     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Sha256Vector{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Sha256Vector{"FourBlocks",
                     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmn"
                     "opqklmnopqrlmnopqrsmnopqrstnopqrstu",
                     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        Sha256Vector{"MillionA", std::string(1000000, 'a'),
                     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const testing::TestParamInfo<Sha256Vector>& info) { return std::string(info.param.name); });

TEST(HexDigitsTest, LowerCaseTwoPerByte) {
    const std::vector<uint8_t> bytes{0x00, 0x0F, 0xA5, 0xFF};
    // Each byte becomes exactly two lowercase digits with a leading zero kept, so 0x0F gives "0f"
    // and 0xA5 gives "a5".
    EXPECT_EQ(HexDigits(bytes), "000fa5ff");
    // No bytes give an empty string.
    EXPECT_EQ(HexDigits({}), "");
}

}  // namespace
