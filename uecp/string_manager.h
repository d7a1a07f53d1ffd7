#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// A node of the string tree: an element's name, its text, and its children
// found by name without regard to case (at most one child per name).
class CNamedItem {
public:
    explicit CNamedItem(std::string_view name = {}, std::string_view text = {});

    CNamedItem(const CNamedItem&) = delete;
    CNamedItem& operator=(const CNamedItem&) = delete;

    const std::string& Name() const { return name; }
    const std::string& Text() const { return text; }
    std::size_t ChildCount() const { return children.size(); }

    CNamedItem* FindChild(std::string_view childName) const;

    // The existing child of that name, else a new one; its text is set either way.
    CNamedItem* AddChild(std::string_view childName, std::string_view childText);

    // Replaces this item by the first element of the UTF-8 document and its
    // element children, in document order. A document that does not parse
    // leaves the item empty.
    void LoadXml(const char* utf8, std::size_t length);

    // Takes over other's text and, recursively, its children; children that
    // other does not have remain.
    void Merge(const CNamedItem& other);

    void Clear();

private:
    std::string name;
    std::string text;
    std::map<std::string, std::unique_ptr<CNamedItem>> children;  // by upper-cased name
};

// The texts of the XML string table (sections of keys, each with one text per
// language). Built once before any worker thread exists; lookups only read.
class StringManager {
public:
    // Starts with an empty "stringtable" holding only the section "default",
    // and the system language.
    StringManager();

    // The process-wide instance.
    static StringManager& Instance();

    // Merges the "stringtable" of the embedded resource STRINGMANAGER 135 into
    // the tree. False, with the tree unchanged, when the program holds no such
    // resource or it has no "stringtable" under its first element.
    bool LoadFromResource();

    // The same from a UTF-8 document in memory.
    bool LoadFromXml(const char* utf8, std::size_t length);

    // False, and no change, for an empty or missing code.
    bool SetLanguage(const char* code);
    std::string Language() const;

    // The text of key in section ("default" when empty) and language (the
    // current one when empty); the key itself when any of them is missing.
    // The sequences \r, \n and \t become CR, LF and tab; \0 is removed.
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view languageCode) const;

private:
    mutable std::mutex languageMutex;
    std::string language;
    CNamedItem root;
};
