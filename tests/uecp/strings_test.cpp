/*
 * Checks the error-code tables and the string manager that turns error names into German and
 * English texts. kTexts lists each code with its name and both texts in the order of the embedded
 * table file; the name and text tests compare against it, and the last test checks the file's key
 * order against it, so an entry added to one belongs in the other at the same place. LoadedStrings
 * gives each test a fresh manager loaded from the embedded table, while other tests use the shared
 * instance or managers built under a chosen locale.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/embedded_resource.h"
#include "platform/system_language.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "uecp/error_codes.h"
#include "uecp/string_manager.h"

namespace {

struct ErrorText {
    int code;
    const char* name;
    const char* de;
    const char* en;
};

// In the order of the table file.
const ErrorText kTexts[] = {
    {0, "IDS_ERR_OK", "Kein Fehler", "No error"},
    {1, "IDS_ERR_OPEN_PARAMS_NOT_SET", "Verbindungsparameter wurden nicht gesetzt",
     "Connection parameters not set"},
    {2, "IDS_ERR_DEVICE_NOT_OPEN", "IO-Einheit ist nicht geöffnet", "IO device not open"},
    {3, "IDS_ERR_DEVICE_ALREADY_OPEN", "IO-Einheit wurde bereits geöffnet",
     "IO device already open"},
    {4, "IDS_ERR_SEND_TIMEOUT", "Timeout beim Senden", "IO send timeout"},
    {5, "IDS_ERR_SEND_BUFFER_FULL", "IO-Sendepuffer voll", "IO send buffer full"},
    {6, "IDS_ERR_READ_TIMEOUT", "Timeout beim Lesen", "IO read timeout"},
    {7, "IDS_ERR_CONNECT", "Fehler beim Verbindungsaufbau", "IO connect error"},
    {8, "IDS_ERR_CRC", "CRC Fehler", "CRC error"},
    {9, "IDS_ERR_NO_ACK", "Kein ACK erhalten", "No ack received"},
    {10, "IDS_ERR_NO_ANSWER", "Keine Antwort erhalten", "No answer received"},
    {12, "IDS_ERR_INVALID_PARAMETER", "Ungültiger Parameter", "Invalid parameter"},
    {11, "IDS_ERR_UNEXPECTED_SIZE", "Message hat falsche Länge", "Message has unexpected size"},
    {13, "IDS_ERR_NOT_SUPPORTED", "Diese Funktion wird nicht unterstützt",
     "This function is not supported"},
    {14, "IDS_ERR_NACK_UNDEFINED", "ACK - Undefinierter Antwort-Code",
     "ACK - Undefined response code"},
    {15, "IDS_ERR_NACK_1", "ACK - CRC-Fehler", "ACK - CRC Error"},
    {16, "IDS_ERR_NACK_2", "ACK - Die zum Sequence-Counter passende Message wurde nicht erhalten",
     "ACK - Message was not received (derived from the sequence counter)"},
    {17, "IDS_ERR_NACK_3", "ACK - Unbekannte Message", "ACK - Message unknown"},
    {18, "IDS_ERR_NACK_4", "ACK - DSN Fehler", "ACK - DSN Error"},
    {19, "IDS_ERR_NACK_5", "ACK - PSN Fehler", "ACK - PSN Error"},
    {20, "IDS_ERR_NACK_6", "ACK - Parameter nicht im gültigen Bereich",
     "ACK - Parameter out of range"},
    {21, "IDS_ERR_NACK_7", "ACK - Message Element hat falsche Länge",
     "ACK - Message element length error"},
    {22, "IDS_ERR_NACK_8", "ACK - Message Field hat falsche Länge",
     "ACK - Message field length error"},
    {23, "IDS_ERR_NACK_9", "ACK - Message nicht akzeptabel", "ACK - Message not acceptable"},
    {24, "IDS_ERR_NACK_10", "ACK - Message terminator fehlt (FF hex)",
     "ACK - End message missing (FF hex)"},
    {25, "IDS_ERR_NACK_11", "ACK - Pufferüberlauf", "ACK - Buffer overflow"},
    {26, "IDS_ERR_NACK_12", "ACK - Falsches Stuffing", "ACK - Bad stuffing"},
    {27, "IDS_ERR_NACK_13", "ACK - Unerwartetes Ende der Message (FF hex)",
     "ACK - Unexpected end of message (FF hex)"},
    {32, "IDS_ERR_LINE_LOST", "Die serielle Schnittstelle ist nicht mehr vorhanden",
     "The serial port went away"},
    {33, "IDS_ERR_REPLIES_OUT_OF_STEP",
     "Antworten nicht im Takt mit den Datenblöcken: die Blöcke ließen sich nicht bestätigen",
     "Replies out of step with the data blocks: the blocks could not be confirmed"},
    {-1, "IDS_ERR_UNKNOWN", "Unbekannter Fehler", "unknown error"},
};

// Linear search over kTexts; a code without a row, such as 28 or 50, gives the unknown name, the
// same one that -1 has through its own row.
const char* NameOf(int code) {
    for (const ErrorText& text : kTexts) {
        if (text.code == code) {
            return text.name;
        }
    }
    return "IDS_ERR_UNKNOWN";
}

TEST(ErrorCodes, NamesFromMinusOneToOneHundred) {
    for (int code = -1; code <= 100; ++code) {
        EXPECT_STREQ(GetErrorName(code), NameOf(code)) << "code " << code;
    }
    // The lowest int is written as a difference because the literal 2147483648 on its own is not
    // an int.
    EXPECT_STREQ(GetErrorName(-2147483647 - 1), "IDS_ERR_UNKNOWN");
}

TEST(ErrorCodes, MapAckCodeTable) {
    for (int ack = 0; ack <= 255; ++ack) {
        // Ack 0 maps to 0, acks 1 to 17 are shifted by 14 and anything above 17 falls back to 14,
        // IDS_ERR_NACK_UNDEFINED. So ack 3 gives 17, IDS_ERR_NACK_3, while ack 14 gives 28, which
        // has no row and reads as unknown.
        const int expected = ack == 0 ? 0 : ack <= 17 ? ack + 14 : 14;
        EXPECT_EQ(MapAckCode(static_cast<uint8_t>(ack)), expected) << "ack " << ack;
    }
    EXPECT_EQ(MapAckCode(3), IDS_ERR_NACK_3);
    EXPECT_EQ(MapAckCode(13), IDS_ERR_NACK_13);
}

class LoadedStrings : public testing::Test {
protected:
    // An ASSERT in SetUp ends the test when the embedded table cannot be loaded, instead of
    // letting every lookup fail on its own.
    void SetUp() override { ASSERT_TRUE(manager.LoadFromResource()); }
    StringManager manager;
};

TEST_F(LoadedStrings, EveryKeyInBothLanguages) {
    for (const ErrorText& text : kTexts) {
        EXPECT_EQ(manager.GetString("UECP_IO_Errors", text.name, "de"), text.de);
        EXPECT_EQ(manager.GetString("UECP_IO_Errors", text.name, "en"), text.en);
    }
}

TEST_F(LoadedStrings, NamesAreMatchedWithoutRegardToCase) {
    // Table, key and language are all compared without regard to case, as "EN" and "De" show.
    EXPECT_EQ(manager.GetString("uecp_io_errors", "ids_err_nack_7", "EN"),
              "ACK - Message element length error");
    EXPECT_EQ(manager.GetString("UECP_IO_ERRORS", "IDS_ERR_NACK_7", "De"),
              "ACK - Message Element hat falsche Länge");
}

TEST_F(LoadedStrings, AnythingMissingGivesTheKey) {
    // An unknown language, key or table, and an empty table name, each give back the key itself.
    EXPECT_EQ(manager.GetString("UECP_IO_Errors", "IDS_ERR_OK", "fr"), "IDS_ERR_OK");
    EXPECT_EQ(manager.GetString("UECP_IO_Errors", "IDS_ERR_NOPE", "en"), "IDS_ERR_NOPE");
    EXPECT_EQ(manager.GetString("Other", "IDS_ERR_OK", "en"), "IDS_ERR_OK");
    EXPECT_EQ(manager.GetString("", "IDS_ERR_OK", "en"), "IDS_ERR_OK");
}

TEST_F(LoadedStrings, EmptyLanguageMeansTheCurrentOne) {
    // An empty or null language is refused and leaves the current one in place, as the last check
    // shows after "en" was set; an empty language in GetString then means that current one.
    EXPECT_FALSE(manager.SetLanguage(""));
    EXPECT_FALSE(manager.SetLanguage(nullptr));
    ASSERT_TRUE(manager.SetLanguage("de"));
    EXPECT_EQ(manager.GetString("UECP_IO_Errors", "IDS_ERR_OK", ""), "Kein Fehler");
    ASSERT_TRUE(manager.SetLanguage("en"));
    EXPECT_EQ(manager.GetString("UECP_IO_Errors", "IDS_ERR_OK", ""), "No error");
    EXPECT_FALSE(manager.SetLanguage(""));
    EXPECT_EQ(manager.Language(), "en");
}

TEST_F(LoadedStrings, EscapeSequencesInTexts) {
    // In this XML "\\n" is a backslash and an n: the expectation shows \n, \t and \r turned into
    // control characters, \0 dropped and the unknown \x kept as written. The table named default
    // is read back with an empty table name, and key K is found as k.
    const std::string xml =
        "<root><stringtable><default><K><en>one\\ntwo\\tthree\\rfour\\0five\\x</en></K>"
        "</default></stringtable></root>";
    ASSERT_TRUE(manager.LoadFromXml(xml.data(), xml.size()));
    EXPECT_EQ(manager.GetString("", "k", "en"), "one\ntwo\tthree\rfourfive\\x");
    EXPECT_EQ(manager.GetString("UECP_IO_Errors", "IDS_ERR_OK", "en"), "No error")
        << "a second table merges into the first";
}

TEST_F(LoadedStrings, MergeReplacesTextsAndKeepsTheRest) {
    // A document with another root element and lower-case names still merges: only the English
    // text of the existing entry is replaced, and its German text stays.
    const std::string xml =
        "<other><stringtable><uecp_io_errors><ids_err_ok><en>Fine</en></ids_err_ok>"
        "</uecp_io_errors></stringtable></other>";
    ASSERT_TRUE(manager.LoadFromXml(xml.data(), xml.size()));
    EXPECT_EQ(manager.GetString("UECP_IO_Errors", "IDS_ERR_OK", "en"), "Fine");
    EXPECT_EQ(manager.GetString("UECP_IO_Errors", "IDS_ERR_OK", "de"), "Kein Fehler");
}

TEST_F(LoadedStrings, DocumentsWithoutStringTableAreRefusedAndChangeNothing) {
    for (const std::string& xml :
         {std::string("<root><strings/></root>"), std::string("<root><stringtable><default>"),
          std::string("not xml at all"), std::string()}) {
        // Refused are a document with no stringtable, an unclosed one, text that is not XML and an
        // empty buffer; the check after the loop shows that none of them cleared the loaded table.
        EXPECT_FALSE(manager.LoadFromXml(xml.data(), xml.size())) << xml;
    }
    EXPECT_EQ(manager.GetString("UECP_IO_Errors", "IDS_ERR_CRC", "en"), "CRC error");
}

TEST(StringManager, ErrorTextFollowsTheInstanceLanguage) {
    // The shared instance's language is what GetErrorText follows; MapAckCode(14) gives 28 and so
    // the unknown text, and MapAckCode(18) gives the undefined-response text.
    StringManager& manager = StringManager::Instance();
    ASSERT_TRUE(manager.LoadFromResource());
    ASSERT_TRUE(manager.SetLanguage("de"));
    EXPECT_EQ(GetErrorText(0), "Kein Fehler");
    EXPECT_EQ(GetErrorText(21), "ACK - Message Element hat falsche Länge");
    ASSERT_TRUE(manager.SetLanguage("en"));
    EXPECT_EQ(GetErrorText(0), "No error");
    EXPECT_EQ(GetErrorText(21), "ACK - Message element length error");
    EXPECT_EQ(GetErrorText(MapAckCode(14)), "unknown error");
    EXPECT_STREQ(GetErrorName(MapAckCode(14)), "IDS_ERR_UNKNOWN");
    EXPECT_EQ(GetErrorText(MapAckCode(18)), "ACK - Undefined response code");
    EXPECT_EQ(GetErrorText(-1), "unknown error");
    EXPECT_EQ(GetErrorText(100), "unknown error");
}

TEST(StringManager, StartsInTheSystemLanguage) {
    // Each manager takes its language from the locale when it is built: german under de_DE, other
    // under C.UTF-8, which gives English.
    ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    StringManager german;
    ASSERT_TRUE(german.LoadFromResource());
    EXPECT_EQ(german.GetString("UECP_IO_Errors", "IDS_ERR_OK", ""), "Kein Fehler");

    ScopedEnv english("LC_ALL", "C.UTF-8");
    StringManager other;
    ASSERT_TRUE(other.LoadFromResource());
    EXPECT_EQ(other.GetString("UECP_IO_Errors", "IDS_ERR_OK", ""), "No error");
}

TEST(SystemLanguage, FirstSetVariableOfTheLocaleDecides) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        const char* expected;
    };
    // The cases expect that the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty
    // decides, so "C" wins over a German LANG and an empty LC_ALL is passed over. Only lower-case
    // "de" at the start gives German ("deu" does, "DE_de" does not), and nothing set gives "en".
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "en"},   {nullptr, nullptr, "de_AT.UTF-8", "de"},
        {nullptr, "C", "de_DE.UTF-8", "en"}, {"", "de_CH", "en_GB", "de"},
        {"de", "en_US", "en_US", "de"},      {"en_US.UTF-8", "de_DE", "de_DE", "en"},
        {nullptr, nullptr, "deu", "de"},     {nullptr, nullptr, "DE_de", "en"},
    };
    for (const Case& c : cases) {
        ScopedEnv all("LC_ALL", c.all);
        ScopedEnv messages("LC_MESSAGES", c.messages);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_STREQ(SystemLanguageCode(), c.expected)
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

// The table is compiled in as stored: byte-order mark, CR LF line ends and the
// keys in their order all survive.
TEST(XmlStringTable, EmbeddedByteForByte) {
    // The resource name is matched without regard to case, but the number must match exactly.
    const EmbeddedResource* resource = FindEmbeddedResource("STRINGMANAGER", 135);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(FindEmbeddedResource("stringmanager", 135), resource);
    EXPECT_EQ(FindEmbeddedResource("STRINGMANAGER", 136), nullptr);

    const std::string embedded(reinterpret_cast<const char*>(resource->data), resource->size);
    // The embedded bytes must equal the table file on disk, read through ReadText.
    EXPECT_EQ(embedded, ReadText(TARVIK_XML_STRING_TABLE_FILE));
    ASSERT_GT(embedded.size(), 3u);
    EXPECT_EQ(embedded.substr(0, 3), "\xEF\xBB\xBF");
    // After the three bytes of the UTF-8 byte-order mark, the first line, up to its CR, is the XML
    // declaration.
    EXPECT_EQ(embedded.substr(3, embedded.find('\r') - 3),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>");

    std::vector<std::string> keys;
    std::size_t lineStart = 0;
    for (std::size_t at = embedded.find('\n'); at != std::string::npos;
         at = embedded.find('\n', lineStart)) {
        // Guards the read of at - 1: a newline at byte 0 would have no CR before it.
        ASSERT_GT(at, 0u);
        EXPECT_EQ(embedded[at - 1], '\r') << "line ending at byte " << at;
        // The line without its CR LF; a key runs from after the '<' of "<IDS_" to the first '>' in
        // the line, so "  <IDS_ERR_OK>" gives IDS_ERR_OK.
        const std::string line = embedded.substr(lineStart, at - 1 - lineStart);
        const std::size_t open = line.find("<IDS_");
        if (open != std::string::npos) {
            keys.push_back(line.substr(open + 1, line.find('>') - open - 1));
        }
        lineStart = at + 1;
    }
    // lineStart is one past the last newline, so it equals the size only when nothing follows the
    // final CR LF.
    EXPECT_EQ(lineStart, embedded.size()) << "the last line ends with CR LF";

    std::vector<std::string> expected;
    for (const ErrorText& text : kTexts) {
        expected.push_back(text.name);
    }
    // The keys must come in kTexts order, which is why 12 stands before 11 there.
    EXPECT_EQ(keys, expected);
}

}  // namespace
