// Which record each row of the command table reads into, found by position so that no list
// pairs them: the root's record is `Cli`; the subcommands of a command are, in table order, the
// alternatives of its record's `command` member (a variant, an optional variant, an optional
// record or a record). A record whose subcommand member disagrees with the rows fails to compile
// here. For the dispatcher and the readers; the rest reads the records of records.hpp directly.
#pragma once

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "cli/tree/records.hpp"
#include "cli/tree/table_rows.hpp"

namespace quillbox::cli::tree {
namespace row_records {

template <class T>
struct Unwrapped {
  using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};
template <class T>
struct Alternatives {
  using type = std::tuple<T>;
};
template <class... T>
struct Alternatives<std::variant<T...>> {
  using type = std::tuple<T...>;
};

// The member that holds a record's chosen subcommand, and the records it can hold.
template <class Record>
using SubcommandSlot = std::remove_cvref_t<decltype(std::declval<Record&>().command)>;
template <class Record>
using SubcommandRecords =
    typename Alternatives<typename Unwrapped<SubcommandSlot<Record>>::type>::type;

template <class Record>
constexpr bool kSubcommandIsOptional =
    !std::is_same_v<SubcommandSlot<Record>, typename Unwrapped<SubcommandSlot<Record>>::type>;

}  // namespace row_records

template <std::size_t Row>
struct RowRecord {
  using Parent = typename RowRecord<kRowParents[Row]>::type;
  using Siblings = typename row_records::Unwrapped<row_records::SubcommandSlot<Parent>>::type;
  using type = std::tuple_element_t<sibling_position(Row),
                                    typename row_records::Alternatives<Siblings>::type>;
  static_assert(std::tuple_size_v<typename row_records::Alternatives<Siblings>::type> ==
                    subcommand_count(kRowParents[Row]),
                "a record holds a different number of subcommands than its row has");
};
template <>
struct RowRecord<kRoot> {
  using type = Cli;
};
template <std::size_t Row>
using RowRecordT = typename RowRecord<Row>::type;

// The record of a row in a parsed command line, or null when the line chose another command.
template <std::size_t Row>
RowRecordT<Row>* find_row_record(Commands& command) {
  constexpr std::size_t kParent = kRowParents[Row];
  constexpr std::size_t kPosition = sibling_position(Row);
  if constexpr (kParent == kRoot) {
    return std::get_if<kPosition>(&command);
  } else {
    auto* parent = find_row_record<kParent>(command);
    if (parent == nullptr) return nullptr;
    auto* slot = &parent->command;
    if constexpr (row_records::kSubcommandIsOptional<RowRecordT<kParent>>) {
      if (!slot->has_value()) return nullptr;
      auto* held = &**slot;
      if constexpr (requires { held->index(); }) {
        return std::get_if<kPosition>(held);
      } else {
        return held;
      }
    } else if constexpr (requires { slot->index(); }) {
      return std::get_if<kPosition>(slot);
    } else {
      return slot;
    }
  }
}

}  // namespace quillbox::cli::tree
