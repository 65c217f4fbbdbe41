#include "cli/tree/table.hpp"

#include <algorithm>
#include <iterator>

#include "cli/tree/table_rows.hpp"

namespace quillbox::cli::tree {
namespace {

constexpr auto& kTable = kCommandRows;
constexpr std::size_t kCount = kTable.size();
static_assert(kCount < 0xFFFF);

constexpr auto& kParents = kRowParents;

consteval std::size_t count_top_level() {
  std::size_t n = 0;
  for (std::size_t i = 1; i < kCount; ++i) n += kParents[i] == kRoot;
  return n;
}
static_assert(count_top_level() == 48, "`Commands` has 48 variants");

// The children of every command, grouped by parent in table order: the children of command i
// are kChildren[kChildStart[i]] up to kChildStart[i + 1].
struct ChildIndex {
  std::array<CommandIndex, kCount> start{};  // one more than the commands, see below
  CommandIndex end = 0;
  std::array<CommandIndex, kCount - 1> children{};
};
consteval ChildIndex compute_children() {
  ChildIndex index;
  std::size_t at = 0;
  for (std::size_t parent = 0; parent < kCount; ++parent) {
    index.start[parent] = static_cast<CommandIndex>(at);
    for (std::size_t i = 1; i < kCount; ++i) {
      if (kParents[i] == parent) index.children[at++] = static_cast<CommandIndex>(i);
    }
  }
  index.end = static_cast<CommandIndex>(at);
  return index;
}
constexpr ChildIndex kChildren = compute_children();

// The words that choose a subcommand (names and aliases) are unique among siblings.
consteval bool sibling_words_are_unique() {
  for (std::size_t i = 1; i < kCount; ++i) {
    for (std::size_t j = 1; j < i; ++j) {
      if (kParents[i] != kParents[j]) continue;
      const CommandSpec& a = kTable[i];
      const CommandSpec& b = kTable[j];
      if (a.name() == b.name()) return false;
      for (std::string_view alias : a.aliases) {
        if (alias == b.name()) return false;
        for (std::string_view other : b.aliases) {
          if (alias == other) return false;
        }
      }
      for (std::string_view alias : b.aliases) {
        if (alias == a.name()) return false;
      }
    }
  }
  return true;
}
static_assert(sibling_words_are_unique(), "two subcommands share a name or an alias");

constexpr std::span<const ArgSpec> kGlobals = kTable[kRoot].args;
static_assert(kGlobals.size() <= 8);

// Bit g is set when the global option g reaches the command: no command on the way down
// declares an argument of its id.
consteval std::array<std::uint8_t, kCount> compute_global_masks() {
  std::array<std::uint8_t, kCount> masks{};
  masks[kRoot] = static_cast<std::uint8_t>((1u << kGlobals.size()) - 1);
  for (std::size_t i = 1; i < kCount; ++i) {
    std::uint8_t mask = masks[kParents[i]];
    for (const ArgSpec& arg : kTable[i].args) {
      for (std::size_t g = 0; g < kGlobals.size(); ++g) {
        if (arg.id == kGlobals[g].id) mask &= static_cast<std::uint8_t>(~(1u << g));
      }
    }
    masks[i] = mask;
  }
  return masks;
}
constexpr auto kGlobalMasks = compute_global_masks();

consteval std::array<bool, kCount> compute_repeats_all() {
  std::array<bool, kCount> repeats{};
  for (std::size_t i = 0; i < kCount; ++i) {
    repeats[i] = kTable[i].has(kRepeatAll) || (i != kRoot && repeats[kParents[i]]);
  }
  return repeats;
}
constexpr auto kRepeatsAll = compute_repeats_all();

std::string_view derived_name_source(const ArgSpec& arg) {
  std::string_view id = arg.id;
  if (!id.empty() && id.front() == '_') id.remove_prefix(1);
  return id;
}

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

const CommandSpec& command_at(CommandIndex index) { return kTable.at(index); }

std::optional<CommandIndex> find_command(std::string_view path) {
  for (std::size_t i = 0; i < kCount; ++i) {
    if (kTable[i].path == path) return static_cast<CommandIndex>(i);
  }
  return std::nullopt;
}

CommandIndex parent_of(CommandIndex index) { return kParents.at(index); }

std::span<const CommandIndex> subcommands_of(CommandIndex index) {
  std::size_t from = kChildren.start.at(index);
  std::size_t to = index + 1u < kCount ? kChildren.start[index + 1u] : kChildren.end;
  return std::span<const CommandIndex>(kChildren.children).subspan(from, to - from);
}

std::optional<CommandIndex> find_subcommand(CommandIndex index, std::string_view word) {
  for (CommandIndex child : subcommands_of(index)) {
    const CommandSpec& spec = kTable[child];
    if (spec.name() == word) return child;
    for (std::string_view alias : spec.aliases) {
      if (alias == word) return child;
    }
  }
  return std::nullopt;
}

std::span<const ArgSpec> global_args() { return kGlobals; }

bool global_reaches(CommandIndex index, std::size_t global) {
  return global < kGlobals.size() && (kGlobalMasks.at(index) >> global & 1u) != 0;
}

bool repeats_all(CommandIndex index) { return kRepeatsAll.at(index); }

std::string long_name(const ArgSpec& arg) {
  if (arg.positional) return {};
  if (!arg.long_name.empty()) return std::string(arg.long_name);
  std::string name(derived_name_source(arg));
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

bool long_name_is(const ArgSpec& arg, std::string_view word) {
  if (arg.positional) return false;
  if (!arg.long_name.empty()) return arg.long_name == word;
  std::string_view source = derived_name_source(arg);
  if (source.size() != word.size()) return false;
  for (std::size_t i = 0; i < source.size(); ++i) {
    char expected = source[i] == '_' ? '-' : source[i];
    if (word[i] != expected) return false;
  }
  return true;
}

std::string value_name(const ArgSpec& arg) {
  if (!arg.value_name.empty()) return std::string(arg.value_name);
  std::string name(derived_name_source(arg));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

std::string display_name(const ArgSpec& arg) {
  if (arg.positional) return "<" + value_name(arg) + ">" + (arg.list ? "..." : "");
  std::string name = "--" + long_name(arg);
  if (arg.is_go_bool()) return name;
  return name + " <" + value_name(arg) + ">";
}

std::string command_display_path(CommandIndex index) {
  std::string_view path = command_at(index).path;
  return path.empty() ? std::string("quillbox") : "quillbox " + std::string(path);
}

FlagCheck option_value_check(std::string_view path, std::string_view name) {
  std::optional<CommandIndex> index = find_command(path);
  if (!index) return FlagCheck::kNone;
  for (const ArgSpec& arg : command_at(*index).args) {
    if (!arg.positional && long_name_is(arg, name)) return arg.value_check;
  }
  return FlagCheck::kNone;
}

bool agent_mode_exempt(std::string_view path) {
  if (std::optional<CommandIndex> index = find_command(path)) {
    if (command_at(*index).has(kAgentModeExempt)) return true;
  }
  for (std::size_t space = path.rfind(' '); space != std::string_view::npos;
       space = path.rfind(' ')) {
    path = path.substr(0, space);
    std::optional<CommandIndex> index = find_command(path);
    if (index && command_at(*index).has(kAgentModeExemptBelow)) return true;
  }
  return false;
}

}  // namespace quillbox::cli::tree
