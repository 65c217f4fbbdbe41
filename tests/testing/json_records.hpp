// Reads test-vector files shaped as a JSON array of flat objects, the shape of the checked-in
// vector files: string values as they are, numbers as their text. Fails the test on anything
// else.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::test {

using Record = std::map<std::string, std::string>;

std::vector<Record> read_json_records(std::string_view fixture_relative);

}  // namespace quillbox::test
