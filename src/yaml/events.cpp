#include "yaml/events.hpp"

#include <yaml.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/panic.hpp"

namespace quillbox::yaml {

CharOffsets::CharOffsets(std::string_view text) : text_(text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    origin_ = 2, unit_ = 2;
  } else if (text.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    origin_ = 2, unit_ = 2, big_endian_ = true;
  } else if (text.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    origin_ = 3;
  }
  if (unit_ == 1) {
    one_byte_each_ = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(origin_), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (one_byte_each_) return;
  } else {
    one_byte_each_ = false;
  }
  std::size_t chars = 0;
  for (std::size_t b = origin_; b < text.size(); b += char_width(b), ++chars) {
    if (chars % kStride == 0) checkpoints_.push_back(b);
  }
  if (chars % kStride == 0) checkpoints_.push_back(text.size());
}

std::size_t CharOffsets::char_width(std::size_t b) const {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
  if (unit_ == 2) {
    if (b + 1 >= text_.size()) return 1;
    unsigned hi = big_endian_ ? byte(b) : byte(b + 1);
    return (hi & 0xFC) == 0xD8 && b + 3 < text_.size() ? 4 : 2;
  }
  unsigned c = byte(b);
  std::size_t width = (c & 0x80) == 0x00   ? 1
                      : (c & 0xE0) == 0xC0 ? 2
                      : (c & 0xF0) == 0xE0 ? 3
                      : (c & 0xF8) == 0xF0 ? 4
                                           : 1;
  return std::min(width, text_.size() - b);
}

std::size_t CharOffsets::byte_offset(std::size_t char_index) const {
  if (one_byte_each_) return std::min(origin_ + char_index, text_.size());
  std::size_t slot = char_index / kStride;
  if (slot >= checkpoints_.size()) return text_.size();
  std::size_t b = checkpoints_[slot];
  for (std::size_t i = slot * kStride; i < char_index && b < text_.size(); ++i) b += char_width(b);
  return std::min(b, text_.size());
}

namespace {

// A whole event stream: every event to the stream's end, or those before an error and the error.
struct EventStream {
  std::vector<Event> events;
  std::optional<SyntaxError> error;
};

struct KeptStream {
  std::mutex mutex;
  std::optional<std::string> text;
  std::shared_ptr<const EventStream> stream;  // once a reader has read the text to its end
};

KeptStream& kept_stream() {
  static KeptStream kept;
  return kept;
}

}  // namespace

void keep_event_stream(std::string_view text) {
  KeptStream& kept = kept_stream();
  std::lock_guard lock(kept.mutex);
  if (kept.text && *kept.text == text) return;
  kept.text.emplace(text);
  kept.stream.reset();
}

struct EventReader::Parser {
  yaml_parser_t parser{};
  bool initialized = false;
  bool ended = false;
  std::optional<SyntaxError> error;
  // Replaying a kept stream: the stream and the next event's index.
  std::shared_ptr<const EventStream> replay;
  std::size_t position = 0;
  // Recording the stream of the kept text, for the readers after this one.
  std::unique_ptr<EventStream> recording;
};

EventReader::EventReader(std::string_view text)
    : text_(text), offsets_(text), parser_(std::make_unique<Parser>()) {
  {
    KeptStream& kept = kept_stream();
    std::lock_guard lock(kept.mutex);
    if (kept.text && *kept.text == text) {
      if (kept.stream) {
        parser_->replay = kept.stream;
        return;
      }
      parser_->recording = std::make_unique<EventStream>();
    }
  }
  if (!yaml_parser_initialize(&parser_->parser)) panic("libyaml: cannot initialise a parser");
  parser_->initialized = true;
  yaml_parser_set_input_string(&parser_->parser,
                               reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
}

EventReader::~EventReader() {
  if (parser_->initialized) yaml_parser_delete(&parser_->parser);
}

namespace {

std::string copy_text(const yaml_char_t* text) {
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

ScalarStyle scalar_style(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::Folded;
    default:
      return ScalarStyle::Plain;
  }
}

SyntaxErrorKind error_kind(yaml_error_type_t type) {
  switch (type) {
    case YAML_MEMORY_ERROR:
      return SyntaxErrorKind::Memory;
    case YAML_READER_ERROR:
      return SyntaxErrorKind::Reader;
    case YAML_SCANNER_ERROR:
      return SyntaxErrorKind::Scanner;
    case YAML_PARSER_ERROR:
      return SyntaxErrorKind::Parser;
    default:
      return SyntaxErrorKind::Other;
  }
}

}  // namespace

Result<Event, SyntaxError> EventReader::read_event() {
  if (parser_->error) return unexpected(*parser_->error);
  Event out;
  if (parser_->ended) return out;
  auto mark = [&](const yaml_mark_t& m) {
    return Mark{offsets_.byte_offset(m.index), m.line, m.column};
  };
  yaml_event_t event;
  if (!yaml_parser_parse(&parser_->parser, &event)) {
    const yaml_parser_t& p = parser_->parser;
    SyntaxError error;
    error.kind = error_kind(p.error);
    error.problem = p.problem ? p.problem : "";
    error.context = p.context ? p.context : "";
    if (error.kind != SyntaxErrorKind::Reader) {
      error.problem_mark = mark(p.problem_mark);
      error.context_mark = mark(p.context_mark);
    }
    error.reader_offset = p.problem_offset;
    parser_->error = error;
    return unexpected(std::move(error));
  }
  out.start = mark(event.start_mark);
  out.end = mark(event.end_mark);
  switch (event.type) {
    case YAML_STREAM_START_EVENT:
      out.kind = EventKind::StreamStart;
      break;
    case YAML_STREAM_END_EVENT:
      out.kind = EventKind::StreamEnd;
      parser_->ended = true;
      break;
    case YAML_DOCUMENT_START_EVENT:
      out.kind = EventKind::DocumentStart;
      out.implicit = event.data.document_start.implicit;
      break;
    case YAML_DOCUMENT_END_EVENT:
      out.kind = EventKind::DocumentEnd;
      out.implicit = event.data.document_end.implicit;
      break;
    case YAML_ALIAS_EVENT:
      out.kind = EventKind::Alias;
      out.anchor = copy_text(event.data.alias.anchor);
      break;
    case YAML_SCALAR_EVENT:
      out.kind = EventKind::Scalar;
      out.anchor = copy_text(event.data.scalar.anchor);
      out.tag = copy_text(event.data.scalar.tag);
      out.value.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                       event.data.scalar.length);
      out.scalar_style = scalar_style(event.data.scalar.style);
      out.implicit = event.data.scalar.plain_implicit;
      out.quoted_implicit = event.data.scalar.quoted_implicit;
      break;
    case YAML_SEQUENCE_START_EVENT:
      out.kind = EventKind::SequenceStart;
      out.anchor = copy_text(event.data.sequence_start.anchor);
      out.tag = copy_text(event.data.sequence_start.tag);
      out.implicit = event.data.sequence_start.implicit;
      out.collection_style = event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                                 ? CollectionStyle::Flow
                                 : CollectionStyle::Block;
      break;
    case YAML_SEQUENCE_END_EVENT:
      out.kind = EventKind::SequenceEnd;
      break;
    case YAML_MAPPING_START_EVENT:
      out.kind = EventKind::MappingStart;
      out.anchor = copy_text(event.data.mapping_start.anchor);
      out.tag = copy_text(event.data.mapping_start.tag);
      out.implicit = event.data.mapping_start.implicit;
      out.collection_style = event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                                 ? CollectionStyle::Flow
                                 : CollectionStyle::Block;
      break;
    case YAML_MAPPING_END_EVENT:
      out.kind = EventKind::MappingEnd;
      break;
    case YAML_NO_EVENT:
      out.kind = EventKind::StreamEnd;
      parser_->ended = true;
      break;
  }
  yaml_event_delete(&event);
  return out;
}

Result<Event, SyntaxError> EventReader::next() {
  Parser& p = *parser_;
  if (p.replay) {
    // After the stream's end a reader repeats a bare end event, after an error the error.
    if (p.position < p.replay->events.size()) return p.replay->events[p.position++];
    if (p.replay->error) return unexpected(*p.replay->error);
    return Event{};
  }
  Result<Event, SyntaxError> event = read_event();
  if (!p.recording) return event;
  if (event) {
    p.recording->events.push_back(*event);
  } else {
    p.recording->error = event.error();
  }
  if (!event || event->kind == EventKind::StreamEnd) {
    std::shared_ptr<const EventStream> stream = std::move(p.recording);
    KeptStream& kept = kept_stream();
    std::lock_guard lock(kept.mutex);
    if (kept.text && *kept.text == text_ && !kept.stream) kept.stream = std::move(stream);
  }
  return event;
}

}  // namespace quillbox::yaml
