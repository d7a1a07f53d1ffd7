// Built without the embedded string table, as a program that lacks it would be.
#include <gtest/gtest.h>

#include "platform/embedded_resource.h"
#include "uecp/error_codes.h"
#include "uecp/string_manager.h"

namespace {

TEST(StringsWithoutResource, EveryLookupGivesItsKey) {
    EXPECT_EQ(FindEmbeddedResource("STRINGMANAGER", 135), nullptr);
    StringManager& manager = StringManager::Instance();
    EXPECT_FALSE(manager.LoadFromResource());
    EXPECT_EQ(GetErrorText(9), "IDS_ERR_NO_ACK");
    EXPECT_EQ(GetErrorText(28), "IDS_ERR_UNKNOWN");
    for (const char* language : {"de", "en"}) {
        ASSERT_TRUE(manager.SetLanguage(language));
        EXPECT_EQ(GetErrorText(0), "IDS_ERR_OK");
    }
    EXPECT_EQ(manager.GetString("", "IDS_ERR_OK", ""), "IDS_ERR_OK");
}

}  // namespace
