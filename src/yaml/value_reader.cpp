#include "yaml/value_reader.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "yaml/scalar_resolve.hpp"

namespace quillbox::yaml {

std::string ReadError::to_string() const {
  if (!mark) return message;
  return message + " at line " + std::to_string(mark->line + 1) + " column " +
         std::to_string(mark->column + 1);
}

namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

std::string short_tag(std::string_view tag) {
  if (tag.starts_with(kCoreTag)) return "!!" + std::string(tag.substr(kCoreTag.size()));
  return std::string(tag);
}

ReadError make_error(ReadError::Kind kind, std::string message, std::optional<Mark> mark) {
  ReadError error;
  error.kind = kind;
  error.message = std::move(message);
  error.mark = mark;
  return error;
}

ReadError syntax_error(SyntaxError syntax) {
  ReadError error;
  error.kind = ReadError::Kind::Syntax;
  error.message = syntax.problem;
  if (!syntax.context.empty()) error.message = syntax.context + ": " + error.message;
  if (syntax.kind != SyntaxErrorKind::Reader) error.mark = syntax.problem_mark;
  error.syntax = std::move(syntax);
  return error;
}

// A plain scalar as resolve_go_yaml_scalar reads it; timestamps stay text.
Value plain_scalar(const std::string& text) {
  ResolvedScalar r = resolve_go_yaml_scalar(text);
  switch (r.kind) {
    case ResolvedScalar::Kind::Null:
      return Value();
    case ResolvedScalar::Kind::Bool:
      return Value::boolean(r.boolean);
    case ResolvedScalar::Kind::Int:
      return Value::integer(r.int_value);
    case ResolvedScalar::Kind::Uint:
      return Value::unsigned_integer(r.uint_value);
    case ResolvedScalar::Kind::Float:
      return Value::floating(r.float_value);
    case ResolvedScalar::Kind::Timestamp:
    case ResolvedScalar::Kind::String:
      break;
  }
  return Value::string(text);
}

Result<Value, ReadError> scalar_value(const Event& event) {
  std::string tag = short_tag(event.tag);
  bool plain = event.scalar_style == ScalarStyle::Plain;
  Value value;
  if (tag.empty()) {
    value = plain ? plain_scalar(event.value) : Value::string(event.value);
  } else if (tag == "!" || tag == "!!str") {
    value = Value::string(event.value);
  } else if (tag == "!!int" || tag == "!!float" || tag == "!!bool" || tag == "!!null") {
    value = plain_scalar(event.value);
    Value::Kind kind = value.kind();
    bool fits = (tag == "!!int" && (kind == Value::Kind::Int || kind == Value::Kind::Uint)) ||
                (tag == "!!float" && kind == Value::Kind::Float) ||
                (tag == "!!bool" && kind == Value::Kind::Bool) ||
                (tag == "!!null" && kind == Value::Kind::Null);
    if (tag == "!!float" && kind == Value::Kind::Int) {
      value = Value::floating(static_cast<double>(value.as_int())), fits = true;
    } else if (tag == "!!float" && kind == Value::Kind::Uint) {
      value = Value::floating(static_cast<double>(value.as_uint())), fits = true;
    }
    if (!fits) {
      std::string found = std::string(resolve_go_yaml_scalar(event.value).tag());
      return unexpected(make_error(ReadError::Kind::InvalidValue,
                                   "cannot decode " + found + " `" + event.value + "` as a " + tag,
                                   event.start));
    }
  } else {
    Value inner = plain ? plain_scalar(event.value) : Value::string(event.value);
    inner.set_text(event.value);
    inner.mark = event.start;
    inner.style = event.scalar_style;
    value = Value::tagged(std::move(tag), std::move(inner));
  }
  if (value.kind() != Value::Kind::Tagged) value.set_text(event.value);
  value.mark = event.start;
  value.style = event.scalar_style;
  return value;
}

}  // namespace

struct DocumentReader::State {
  State(std::string_view text, ReadOptions options) : events(text), options(options) {}

  EventReader events;
  ReadOptions options;
  std::optional<Event> peeked;
  std::optional<ReadError> failed;
  bool ended = false;

  struct Anchored {
    Value value;
    std::size_t nodes = 0;   // in the value, itself included
    std::size_t height = 0;  // collection levels in the value
    bool open = true;        // still being read: an alias to it would contain itself
  };
  std::map<std::string, Anchored, std::less<>> anchors;
  std::size_t alias_nodes = 0;

  struct Frame {
    Value collection;
    std::string tag;  // kept for a tag other than "!!map" and "!!seq"
    std::string anchor;
    std::optional<Value> key;  // a mapping's key waiting for its value
    std::size_t nodes = 1;
    std::size_t height = 1;
    Mark start;
  };
  std::vector<Frame> open;

  Result<Event, ReadError> take() {
    if (peeked) {
      Event event = std::move(*peeked);
      peeked.reset();
      return event;
    }
    Result<Event, SyntaxError> event = events.next();
    if (!event) return unexpected(syntax_error(std::move(event.error())));
    return std::move(*event);
  }

  Result<const Event*, ReadError> peek() {
    if (!peeked) peeked = TRY(take());
    return &*peeked;
  }

  ReadError fail(ReadError error) {
    failed = error;
    return error;
  }

  // Places a finished value in its parent, or returns it when it is the document's root.
  std::optional<Value> place(Value value, std::size_t nodes, std::size_t height) {
    if (open.empty()) return value;
    Frame& parent = open.back();
    parent.nodes += nodes;
    parent.height = std::max(parent.height, height + 1);
    if (parent.collection.is_sequence()) {
      parent.collection.push_back(std::move(value));
    } else if (!parent.key) {
      parent.key = std::move(value);
    } else {
      parent.collection.insert(std::move(*parent.key), std::move(value));
      parent.key.reset();
    }
    return std::nullopt;
  }

  void remember(const std::string& anchor, const Value& value, std::size_t nodes,
                std::size_t height) {
    if (anchor.empty()) return;
    anchors[anchor] = Anchored{value, nodes, height, false};
  }

  Result<Value, ReadError> read_document() {
    anchors.clear();
    alias_nodes = 0;
    open.clear();
    for (;;) {
      Event event = TRY(take());
      std::optional<Value> done;
      switch (event.kind) {
        case EventKind::Scalar: {
          Value value = TRY(scalar_value(event));
          remember(event.anchor, value, 1, 0);
          done = place(std::move(value), 1, 0);
          break;
        }
        case EventKind::Alias:
          done = TRY(expand_alias(event));
          break;
        case EventKind::SequenceStart:
        case EventKind::MappingStart: {
          if (open.size() + 1 > options.max_depth) {
            return unexpected(
                make_error(ReadError::Kind::DepthLimit, "recursion limit exceeded", event.start));
          }
          Frame frame;
          frame.collection =
              event.kind == EventKind::MappingStart ? Value::mapping() : Value::sequence();
          frame.collection.mark = event.start;
          std::string tag = short_tag(event.tag);
          if (!tag.empty() && tag != "!" && tag != "!!map" && tag != "!!seq") frame.tag = tag;
          frame.anchor = event.anchor;
          frame.start = event.start;
          if (!frame.anchor.empty()) anchors[frame.anchor] = Anchored{};
          open.push_back(std::move(frame));
          break;
        }
        case EventKind::SequenceEnd:
        case EventKind::MappingEnd: {
          Frame frame = std::move(open.back());
          open.pop_back();
          Value value = std::move(frame.collection);
          if (!frame.tag.empty()) {
            value = Value::tagged(std::move(frame.tag), std::move(value));
            value.mark = frame.start;
          }
          remember(frame.anchor, value, frame.nodes, frame.height);
          done = place(std::move(value), frame.nodes, frame.height);
          break;
        }
        default:
          return unexpected(make_error(ReadError::Kind::Syntax, "unexpected event", event.start));
      }
      if (done) {
        Event end = TRY(take());
        if (end.kind != EventKind::DocumentEnd) {
          return unexpected(
              make_error(ReadError::Kind::Syntax, "expected the document end", end.start));
        }
        return std::move(*done);
      }
    }
  }

  Result<std::optional<Value>, ReadError> expand_alias(const Event& event) {
    auto found = anchors.find(event.anchor);
    if (found == anchors.end()) {
      return unexpected(make_error(ReadError::Kind::UnknownAnchor,
                                   "unknown anchor '" + event.anchor + "' referenced",
                                   event.start));
    }
    const Anchored& anchored = found->second;
    if (anchored.open) {
      return unexpected(make_error(ReadError::Kind::RecursiveAlias,
                                   "anchor '" + event.anchor + "' value contains itself",
                                   event.start));
    }
    if (anchored.nodes > options.max_alias_nodes - std::min(alias_nodes, options.max_alias_nodes)) {
      return unexpected(
          make_error(ReadError::Kind::AliasLimit, "repetition limit exceeded", event.start));
    }
    if (open.size() + anchored.height > options.max_depth) {
      return unexpected(
          make_error(ReadError::Kind::DepthLimit, "recursion limit exceeded", event.start));
    }
    alias_nodes += anchored.nodes;
    return place(anchored.value, anchored.nodes, anchored.height);
  }
};

DocumentReader::DocumentReader(std::string_view text, ReadOptions options)
    : state_(std::make_unique<State>(text, options)) {}

DocumentReader::~DocumentReader() = default;

Result<bool, ReadError> DocumentReader::has_next() {
  State& s = *state_;
  if (s.failed) return unexpected(*s.failed);
  if (s.ended) return false;
  for (;;) {
    Result<const Event*, ReadError> event = s.peek();
    if (!event) return unexpected(s.fail(std::move(event.error())));
    if ((*event)->kind == EventKind::StreamStart) {
      s.peeked.reset();
      continue;
    }
    if ((*event)->kind == EventKind::StreamEnd) {
      s.ended = true;
      return false;
    }
    return true;
  }
}

Result<std::optional<Value>, ReadError> DocumentReader::next() {
  if (!TRY(has_next())) return std::optional<Value>();
  State& s = *state_;
  s.peeked.reset();  // the document start
  Result<Value, ReadError> value = s.read_document();
  if (!value) return unexpected(s.fail(std::move(value.error())));
  return std::optional<Value>(std::move(*value));
}

Result<Value, ReadError> read_yaml_value(std::string_view text, const ReadOptions& options) {
  DocumentReader reader(text, options);
  std::optional<Value> value = TRY(reader.next());
  if (!value) {
    return unexpected(make_error(ReadError::Kind::NoDocument, "EOF while parsing a value", {}));
  }
  if (TRY(reader.has_next())) {
    return unexpected(make_error(
        ReadError::Kind::MoreThanOneDocument,
        "deserializing from YAML containing more than one document is not supported", {}));
  }
  return std::move(*value);
}

}  // namespace quillbox::yaml
