/*
 * Keeps a tree of named items parsed from an XML string table and looks up texts in it by section,
 * key and language. CNamedItem::LoadXml parses a document into a throwaway tree,
 * StringManager::LoadFromXml takes that tree's "stringtable" child and merges it into the
 * process-wide root, and GetString walks stringtable, section, key and language through
 * case-insensitive child lookups. The constructor gives the root its "stringtable" node and
 * "default" section, and nothing here removes them, so merging and lookups always find the table
 * node. Only the language is guarded by a mutex; the tree is read without locking.
 */
#include "uecp/string_manager.h"

#include <tinyxml2.h>

#include <cctype>
#include <initializer_list>
#include <string>

#include "platform/embedded_resource.h"
#include "platform/system_language.h"

namespace {

constexpr const char* kResourceType = "STRINGMANAGER";
constexpr int kResourceId = 135;
constexpr const char* kStringTable = "stringtable";
constexpr const char* kDefaultSection = "default";

// Children are keyed by this form, so "Default" and "DEFAULT" reach the same child; each byte goes
// through unsigned char because std::toupper is undefined for negative char values other than EOF.
std::string UpperCased(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

// The search resumes after the inserted text, so a replacement is never rescanned; with an empty
// replacement, as for "\\0", it restarts at the same position.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Copies element children depth-first; a child's text is its first node when that node is text,
// else empty. Siblings whose names differ only in case land in one item: the later text wins and
// their children accumulate.
void Fill(CNamedItem& item, const tinyxml2::XMLElement& element) {
    for (const tinyxml2::XMLElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const tinyxml2::XMLNode* first = child->FirstChild();
        const char* text = first != nullptr && first->ToText() != nullptr ? first->Value() : "";
        Fill(*item.AddChild(child->Name(), text), *child);
    }
}

}  // namespace

CNamedItem::CNamedItem(std::string_view name, std::string_view text) : name(name), text(text) {}

CNamedItem* CNamedItem::FindChild(std::string_view childName) const {
    const auto found = children.find(UpperCased(childName));
    return found == children.end() ? nullptr : found->second.get();
}

CNamedItem* CNamedItem::AddChild(std::string_view childName, std::string_view childText) {
    // operator[] inserts an empty slot for a new name; the item keeps the spelling it was first
    // created with, and later calls change only its text.
    std::unique_ptr<CNamedItem>& child = children[UpperCased(childName)];
    if (!child) {
        child = std::make_unique<CNamedItem>(childName);
    }
    child->text = childText;
    return child.get();
}

void CNamedItem::LoadXml(const char* utf8, std::size_t length) {
    // Cleared first, so a document that fails to parse leaves an empty item instead of the
    // previous content.
    Clear();
    tinyxml2::XMLDocument document;
    document.Parse(utf8, length);
    const tinyxml2::XMLElement* first = document.FirstChildElement();
    if (first == nullptr) {
        return;
    }
    name = first->Name();
    const tinyxml2::XMLNode* firstChild = first->FirstChild();
    if (firstChild != nullptr && firstChild->ToText() != nullptr) {
        text = firstChild->Value();
    }
    Fill(*this, *first);
}

void CNamedItem::Merge(const CNamedItem& other) {
    // other's text wins even when it is empty; children only this item has are kept, so a later
    // load overrides texts key by key.
    text = other.text;
    for (const auto& [key, child] : other.children) {
        AddChild(child->name, child->text)->Merge(*child);
    }
}

void CNamedItem::Clear() {
    name.clear();
    text.clear();
    children.clear();
}

StringManager::StringManager() : language(SystemLanguageCode()) {
    root.AddChild(kStringTable, "")->AddChild(kDefaultSection, "");
}

StringManager& StringManager::Instance() {
    static StringManager instance;
    return instance;
}

bool StringManager::LoadFromResource() {
    const EmbeddedResource* resource = FindEmbeddedResource(kResourceType, kResourceId);
    if (resource == nullptr) {
        return false;
    }
    return LoadFromXml(reinterpret_cast<const char*>(resource->data), resource->size);
}

bool StringManager::LoadFromXml(const char* utf8, std::size_t length) {
    if (utf8 == nullptr) {
        return false;
    }
    CNamedItem loaded;
    loaded.LoadXml(utf8, length);
    // Looked up among the children of the document's first element, whatever that element is
    // named.
    const CNamedItem* table = loaded.FindChild(kStringTable);
    if (table == nullptr) {
        return false;
    }
    // Never null: the constructor created this child.
    CNamedItem* ours = root.FindChild(kStringTable);
    ours->Merge(*table);
    return true;
}

bool StringManager::SetLanguage(const char* code) {
    if (code == nullptr || code[0] == '\0') {
        return false;
    }
    std::lock_guard hold(languageMutex);
    language = code;
    return true;
}

std::string StringManager::Language() const {
    std::lock_guard hold(languageMutex);
    return language;
}

std::string StringManager::GetString(std::string_view section, std::string_view key,
                                     std::string_view languageCode) const {
    const std::string current = languageCode.empty() ? Language() : std::string(languageCode);
    const CNamedItem* item = root.FindChild(kStringTable);
    // Example: section "", key "OK", language "de" walks stringtable, default, OK, de; if any step
    // is missing, "OK" itself comes back.
    for (std::string_view name : {section.empty() ? std::string_view(kDefaultSection) : section,
                                  key, std::string_view(current)}) {
        item = item->FindChild(name);
        if (item == nullptr) {
            return std::string(key);
        }
    }
    std::string text = item->Text();
    // A text with no backslash skips all four scans.
    if (text.find('\\') != std::string::npos) {
        ReplaceAll(text, "\\r", "\r");
        ReplaceAll(text, "\\n", "\n");
        ReplaceAll(text, "\\t", "\t");
        ReplaceAll(text, "\\0", "");
    }
    return text;
}
