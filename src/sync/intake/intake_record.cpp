#include "sync/intake/intake_record.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/go_time.hpp"
#include "json/shortest_float.hpp"

namespace quillbox::sync {
namespace {

using json::JsonNumber;
using json::JsonValue;
using json::OrderedJson;

// Beyond about 12000 years either way no year can be in -9999..9999, and go_time_from_unix's
// year stays in range.
constexpr std::int64_t kFarSeconds = 400'000'000'000;
// An offset this large is a broken zone description; the time is written in UTC instead.
constexpr long kMaxOffsetSeconds = 26 * 3600;

OrderedJson leaf_text(std::string text) { return OrderedJson::leaf(JsonValue(std::move(text))); }

std::string confidence_text(double confidence) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", confidence);
  return buffer;
}

OrderedJson suggestion_json(const IntakeSuggestion& suggestion) {
  OrderedJson::Members members;
  members.emplace_back("path", leaf_text(suggestion.path));
  members.emplace_back("field", leaf_text(suggestion.field));
  JsonValue confidence;
  if (std::isfinite(suggestion.confidence)) {
    confidence = JsonNumber::from_text(json::format_shortest_float64(suggestion.confidence));
  }
  members.emplace_back("confidence", OrderedJson::leaf(std::move(confidence)));
  if (suggestion.warning && !suggestion.warning->empty()) {
    members.emplace_back("warning", leaf_text(*suggestion.warning));
  }
  if (suggestion.attachment) members.emplace_back("attachment", OrderedJson::leaf(true));
  return OrderedJson::object(std::move(members));
}

}  // namespace

std::string_view intake_status_name(IntakeStatus status) {
  switch (status) {
    case IntakeStatus::kOk:
      return "ok";
    case IntakeStatus::kSkipped:
      return "skipped";
    case IntakeStatus::kError:
      return "error";
  }
  return "error";
}

IntakeRecord IntakeRecord::clone() const {
  IntakeRecord copy{file, status, reason, provenance, staged_copy, {}, duplicates};
  copy.suggestions.reserve(suggestions.size());
  for (const IntakeSuggestion& s : suggestions) copy.suggestions.push_back(s.clone());
  return copy;
}

std::string intake_record_text(const IntakeRecord& record) {
  std::string reason = record.reason.value_or("");
  switch (record.status) {
    case IntakeStatus::kError:
      return "ERROR " + record.file + "  " + reason + "\n";
    case IntakeStatus::kSkipped:
      return "SKIP  " + record.file + "  " + reason + "\n";
    case IntakeStatus::kOk:
      break;
  }
  if (!record.provenance) return "OK    " + record.file + "\n";
  const IntakeProvenance& p = *record.provenance;
  std::string out = "OK    " + record.file + "  (" + std::string(source_type_name(p.source_type)) +
                    ", " + std::to_string(p.size) + " bytes, sha256 " + p.sha256.substr(0, 12) +
                    ")\n";
  for (const IntakeSuggestion& s : record.suggestions) {
    out += "      \u2192 ";
    out += s.attachment ? "attachment" : "field";
    out += ": " + s.field + " (conf " + confidence_text(s.confidence) + ")";
    if (s.warning) out += "  [!] " + *s.warning;
    out += "\n";
  }
  return out;
}

std::optional<std::string> intake_local_time_text(const IntakeTime& time) {
  if (time.seconds > kFarSeconds || time.seconds < -kFarSeconds) return std::nullopt;
  GoTime shown = go_time_from_unix(time.seconds, time.nanoseconds);
  static const bool zone_loaded = (::tzset(), true);
  (void)zone_loaded;
  auto t = static_cast<std::time_t>(time.seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) != nullptr && local.tm_gmtoff < kMaxOffsetSeconds &&
      local.tm_gmtoff > -kMaxOffsetSeconds) {
    shown = go_time_from_unix(time.seconds + local.tm_gmtoff, time.nanoseconds);
    shown.offset = static_cast<std::int32_t>(local.tm_gmtoff);
  }
  if (shown.year < -9999 || shown.year > 9999) return std::nullopt;
  return format_rfc3339_nano(shown);
}

Result<OrderedJson, std::string> intake_record_json(const IntakeRecord& record) {
  OrderedJson::Members members;
  members.emplace_back("file", leaf_text(record.file));
  members.emplace_back("status", leaf_text(std::string(intake_status_name(record.status))));
  if (record.reason) members.emplace_back("reason", leaf_text(*record.reason));
  if (record.provenance) {
    const IntakeProvenance& p = *record.provenance;
    std::optional<std::string> mtime = intake_local_time_text(p.mtime);
    if (!mtime) return unexpected(std::string("timestamp was not in range"));
    OrderedJson::Members provenance;
    provenance.emplace_back("source_path", leaf_text(p.source_path));
    provenance.emplace_back("source_name", leaf_text(p.source_name));
    provenance.emplace_back("source_type", leaf_text(std::string(source_type_name(p.source_type))));
    provenance.emplace_back("size", OrderedJson::leaf(JsonNumber::from_uint(p.size)));
    provenance.emplace_back("sha256", leaf_text(p.sha256));
    provenance.emplace_back("mtime", leaf_text(std::move(*mtime)));
    members.emplace_back("provenance", OrderedJson::object(std::move(provenance)));
  }
  if (!record.suggestions.empty()) {
    OrderedJson::Items items;
    for (const IntakeSuggestion& s : record.suggestions) items.push_back(suggestion_json(s));
    members.emplace_back("suggestions", OrderedJson::list(std::move(items)));
  }
  if (!record.duplicates.empty()) {
    // A leaf is written compactly: the names stay on the key's line.
    json::JsonArray names(record.duplicates.begin(), record.duplicates.end());
    members.emplace_back("duplicates", OrderedJson::leaf(JsonValue(std::move(names))));
  }
  return OrderedJson::object(std::move(members));
}

}  // namespace quillbox::sync
