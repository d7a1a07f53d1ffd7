// The XML string table as the string manager loads it: arbitrary bytes as the
// document, merged over the program's own table and over an empty one, then
// looked up in every language.
//
// The input is the document; its last line, when there is more than one, is also
// taken apart at '/' into a section, a key and a language code to look up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "uecp/error_codes.h"
#include "uecp/string_manager.h"

namespace {

struct Lookup {
    std::string section;
    std::string key;
    std::string language;
};

Lookup LookupFromLastLine(std::string_view input) {
    Lookup lookup{"UECP_IO_Errors", "IDS_ERR_OK", "en"};
    const std::size_t newline = input.find_last_of('\n');
    if (newline == std::string_view::npos) {
        return lookup;
    }
    std::string_view line = input.substr(newline + 1);
    std::string* parts[] = {&lookup.section, &lookup.key, &lookup.language};
    for (std::string* part : parts) {
        const std::size_t slash = line.find('/');
        *part = std::string(line.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        line.remove_prefix(slash + 1);
    }
    return lookup;
}

void CheckLookups(const StringManager& manager, const Lookup& lookup) {
    manager.GetString(lookup.section, lookup.key, lookup.language);
    manager.GetString("", lookup.key, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const Lookup lookup = LookupFromLastLine(std::string_view(text, size));

    // Alone: a document without "stringtable" under its first element changes nothing.
    {
        StringManager manager;
        const bool loaded = manager.LoadFromXml(text, size);
        if (!loaded) {
            FUZZ_CHECK(manager.GetString("UECP_IO_Errors", "IDS_ERR_OK", "en") == "IDS_ERR_OK");
            FUZZ_CHECK(manager.GetString(lookup.section, lookup.key, lookup.language) ==
                       lookup.key);
        }
        CheckLookups(manager, lookup);

        // Loading the same document again gives the same texts.
        const std::string before = manager.GetString(lookup.section, lookup.key, lookup.language);
        FUZZ_CHECK(manager.LoadFromXml(text, size) == loaded);
        FUZZ_CHECK(manager.GetString(lookup.section, lookup.key, lookup.language) == before);
    }

    // Over the program's own table: a text the document names replaces the
    // program's, every other text stays.
    {
        StringManager document;
        document.LoadFromXml(text, size);
        static StringManager program;
        static const bool programLoaded = program.LoadFromResource();
        FUZZ_CHECK(programLoaded);
        StringManager merged;
        FUZZ_CHECK(merged.LoadFromResource());
        merged.LoadFromXml(text, size);
        for (int code = -1; code <= 28; ++code) {
            const char* key = GetErrorName(code);
            for (const char* language : {"de", "en"}) {
                const std::string fromDocument =
                    document.GetString("UECP_IO_Errors", key, language);
                const std::string result = merged.GetString("UECP_IO_Errors", key, language);
                if (fromDocument != key) {
                    FUZZ_CHECK(result == fromDocument);
                } else {
                    FUZZ_CHECK(result == key ||
                               result == program.GetString("UECP_IO_Errors", key, language));
                }
            }
        }
        CheckLookups(merged, lookup);
    }

    // The tree item on its own, merged into another.
    {
        CNamedItem item;
        item.LoadXml(text, size);
        CNamedItem copy;
        copy.Merge(item);
        copy.Merge(item);
        FUZZ_CHECK(copy.ChildCount() == item.ChildCount());
        FUZZ_CHECK(copy.Text() == item.Text());
    }
    return 0;
}
