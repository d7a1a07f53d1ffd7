/*
 * Pulls one value out of a flat JSON line by searching for the text "key": rather than parsing the
 * object.
 */
#include "tests/support/json_line.h"

std::string JsonText(const std::string& line, const std::string& key) {
    const std::string head = "\"" + key + "\":";
    std::size_t at = line.find(head);
    if (at == std::string::npos) {
        return {};
    }
    at += head.size();
    // A bare value runs to the next ',' or '}' (or the line's end): {"n":12,"m":3} gives "12".
    // Strings turn \n and \t into their characters and keep any other escaped character as is.
    if (at >= line.size() || line[at] != '"') {
        const std::size_t end = line.find_first_of(",}", at);
        return line.substr(at, end - at);
    }
    std::string value;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size()) {
            ++at;
            value += line[at] == 'n' ? '\n' : line[at] == 't' ? '\t' : line[at];
        } else {
            value += line[at];
        }
    }
    return value;
}

int JsonInt(const std::string& line, const std::string& key) {
    const std::string text = JsonText(line, key);
    return text.empty() ? -1 : std::stoi(text);
}
