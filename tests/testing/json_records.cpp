#include "testing/json_records.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {

std::vector<Record> read_json_records(std::string_view fixture_relative) {
  auto parsed = json::parse_json(read_fixture(fixture_relative));
  if (!parsed || !parsed->is_array()) {
    ADD_FAILURE() << fixture_relative << ": not a JSON array";
    return {};
  }
  std::vector<Record> records;
  for (const auto& item : parsed->as_array()) {
    if (!item.is_object()) {
      ADD_FAILURE() << fixture_relative << ": an array item is not an object";
      return {};
    }
    Record& record = records.emplace_back();
    for (const auto& member : item.as_object().members()) {
      if (member.value.is_string()) {
        record[member.key] = member.value.as_string();
      } else if (member.value.is_number()) {
        record[member.key] = member.value.as_number().text();
      } else {
        ADD_FAILURE() << fixture_relative << ": member " << member.key << " is not a scalar";
        return {};
      }
    }
  }
  return records;
}

}  // namespace quillbox::test
