#pragma once

#include <string>
#include <vector>

// A table of text in columns as wide as their widest cell (counted in
// characters of UTF-8, not bytes), with a heading and a rule under it.
class TextTable {
public:
    // `heading`: the column names separated by '|'.
    explicit TextTable(const std::string& heading);
    void AddRow(std::vector<std::string> cells);
    std::string Text() const;

private:
    std::vector<std::vector<std::string>> rows;
};

// How many characters `text` shows (UTF-8 continuation bytes not counted).
size_t DisplayWidth(const std::string& text);
