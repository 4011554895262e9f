// Reading what Debian's assimp says of a file: the number rows of a block of
// its XML dump (`assimp export FILE dump.assxml`), such as <Normals ...>.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace fixtures {

inline std::vector<std::vector<double>> assimpBlock(const std::string& xml, const std::string& tag) {
    std::vector<std::vector<double>> rows;
    size_t at = xml.find("<" + tag);
    if (at == std::string::npos) return rows;
    at = xml.find('\n', at) + 1;
    std::istringstream lines(xml.substr(at, xml.find("</" + tag, at) - at));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream values(line);
        std::vector<double> row;
        for (double v; values >> v;) row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

} // namespace fixtures
