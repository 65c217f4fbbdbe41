// Reads test-vector files shaped as a JSON array of flat objects whose values are all strings,
// which is all the checked-in vector files need. Test-only; fails the test on anything else.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::test {

using Record = std::map<std::string, std::string>;

std::vector<Record> read_json_records(std::string_view fixture_relative);

}  // namespace quillbox::test
