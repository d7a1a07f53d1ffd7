/*
 * Lays out rows of text in padded columns. The constructor splits the heading into the first row,
 * AddRow fits each later row to that column count, and Text measures every column by its widest
 * cell before padding cells and drawing a dash rule under the heading.
 */
#include "cli/text_table.h"

#include <algorithm>

size_t DisplayWidth(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so "é" (two bytes) counts as one.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

TextTable::TextTable(const std::string& heading) {
    std::vector<std::string> names;
    size_t start = 0;
    // "A|B" gives two names, a heading without a bar one, and "A|" ends with an empty column.
    for (size_t bar = heading.find('|'); bar != std::string::npos;
         start = bar + 1, bar = heading.find('|', start)) {
        names.push_back(heading.substr(start, bar - start));
    }
    names.push_back(heading.substr(start));
    rows.push_back(std::move(names));
}

void TextTable::AddRow(std::vector<std::string> cells) {
    // Extra cells are dropped and missing ones become empty, so Text can index every column of
    // every row.
    cells.resize(rows.front().size());
    rows.push_back(std::move(cells));
}

std::string TextTable::Text() const {
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], DisplayWidth(row[column]));
        }
    }
    std::string text;
    for (size_t index = 0; index < rows.size(); ++index) {
        std::string line;
        for (size_t column = 0; column < widths.size(); ++column) {
            line += rows[index][column];
            if (column + 1 < widths.size()) {
                // Pads to the column's width plus a two-space gap; the last column gets none, so
                // lines carry no trailing spaces.
                line.append(widths[column] - DisplayWidth(rows[index][column]) + 2, ' ');
            }
        }
        text += line + '\n';
        if (index == 0) {
            size_t total = 0;
            for (const size_t width : widths) {
                total += width + 2;
            }
            // The rule spans all columns and gaps but the last gap: widths 3 and 5 give 3 + 2 + 5
            // = 10 dashes.
            text += std::string(total - 2, '-') + '\n';
        }
    }
    return text;
}
