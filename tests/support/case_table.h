// Reads a table of test cases shared with the web page's tests (tests/data/*.tsv): one case a
// line, fields separated by blanks, the first field the kind of case, '#' starting a comment.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The fields after the kind of every line of kind `kind` in TONKEL_TEST_DATA_DIR/`file`; an
// unreadable file gives no cases (and the test that expects some fails).
inline std::vector<std::vector<std::string>> caseTable(const std::string& file, const std::string& kind)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(std::string(TONKEL_TEST_DATA_DIR) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string first;
        if (!(fields >> first) || first != kind) continue;
        std::vector<std::string> row;
        for (std::string f; fields >> f;) row.push_back(f);
        rows.push_back(row);
    }
    return rows;
}
