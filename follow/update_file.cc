#include "follow/update_file.h"

#include "common/json.h"
#include "common/system.h"
#include "common/url.h"

#ifndef TOLVEY_INSTALLER_KIND
#define TOLVEY_INSTALLER_KIND "unknown"
#endif

namespace tolvey {

std::string_view installer_kind() { return TOLVEY_INSTALLER_KIND; }

namespace {

std::string_view strip_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

Error missing(std::string_view field) { return fail("missing field `" + std::string(field) + "`"); }
Error wrong_type(std::string_view field, std::string_view want) {
  return fail("invalid type for `" + std::string(field) + "`: expected " + std::string(want));
}

// A text member; none when absent, an error when of another type.
Result<std::optional<std::string>> text_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return wrong_type(key, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> absolute_url(std::string_view field, const std::string& text) {
  if (!parse_url(text)) return fail("invalid value for `" + std::string(field) + "`: " + text + " is not an absolute URL");
  return text;
}

Result<UpdateEntry> read_entry(const Json& value, const std::string& key) {
  if (!value.is_object()) return wrong_type("platforms." + key, "an object");
  auto url = text_member(value, "url");
  if (!url.ok()) return std::move(url).take_error();
  auto signature = text_member(value, "signature");
  if (!signature.ok()) return std::move(signature).take_error();
  if (!*url) return missing("url");
  if (!*signature) return missing("signature");
  auto checked = absolute_url("url", **url);
  if (!checked.ok()) return std::move(checked).take_error();
  return UpdateEntry{**url, **signature};
}

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

std::optional<std::string> rfc3339_problem(std::string_view s) {
  // full-date "T" partial-time time-offset
  if (!digits(s, 0, 4) || s.size() < 20) return "premature end of input";
  if (s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2)) return "invalid date";
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return "expected the letter T between date and time";
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2))
    return "invalid time";
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  const int hour = number(s, 11, 2), minute = number(s, 14, 2), second = number(s, 17, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return "the month is out of range";
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > days) return "the day is out of range";
  if (hour > 23 || minute > 59 || second > 60) return "the time is out of range";
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return "invalid fraction of a second";
  }
  if (at >= s.size()) return "premature end of input";
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    if (!digits(s, at + 1, 2) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2))
      return "invalid offset";
    if (number(s, at + 1, 2) > 23 || number(s, at + 4, 2) > 59) return "the offset is out of range";
    at += 6;
  } else {
    return "invalid offset";
  }
  if (at != s.size()) return "trailing input";
  return std::nullopt;
}

Result<UpdateFile> read_update_file(std::string_view body) {
  auto parsed = parse_json_strict(body, RepeatedKeys::refuse);
  if (!parsed.ok()) return std::move(parsed).take_error();
  const Json& json = *parsed;
  if (!json.is_object()) return fail("invalid type: expected an update file object");
  UpdateFile file;

  const bool has_version = json.contains("version"), has_name = json.contains("name");
  if (has_version && has_name) return fail("duplicate field `version`");
  const char* version_key = has_name ? "name" : "version";
  auto version = text_member(json, version_key);
  if (!version.ok()) return std::move(version).take_error();
  if (!*version) return missing("version");
  auto semver = parse_semver(strip_v(**version));
  if (!semver.ok()) return fail("invalid value for `version`: " + semver.error());
  file.version = *semver;

  auto notes = text_member(json, "notes");
  if (!notes.ok()) return std::move(notes).take_error();
  file.notes = *notes;
  auto date = text_member(json, "pub_date");
  if (!date.ok()) return std::move(date).take_error();
  if (*date) {
    if (auto problem = rfc3339_problem(**date)) return fail("invalid value for `pub_date`: " + *problem);
    file.pub_date = *date;
  }

  auto platforms = json.find("platforms");
  if (platforms != json.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return wrong_type("platforms", "a map");
    // Every entry must be well formed, those of other systems too.
    for (const auto& [key, value] : platforms->items()) {
      auto entry = read_entry(value, key);
      if (!entry.ok()) return std::move(entry).take_error();
      file.platforms.emplace(key, std::move(entry).value());
    }
    return file;
  }
  auto url = text_member(json, "url");
  if (!url.ok()) return std::move(url).take_error();
  auto signature = text_member(json, "signature");
  if (!signature.ok()) return std::move(signature).take_error();
  if (!*url) return fail("the `url` field was not set on the updater response");
  if (!*signature) return fail("the `signature` field was not set on the updater response");
  auto checked = absolute_url("url", **url);
  if (!checked.ok()) return std::move(checked).take_error();
  file.any = UpdateEntry{**url, **signature};
  return file;
}

std::vector<std::string> update_platform_keys(std::string_view kind) {
  const std::string base = std::string(kSystemName) + "-" + std::string(kUpdateArch);
  std::vector<std::string> keys;
  if (kind != "unknown") keys.push_back(base + "-" + std::string(kind));
  keys.push_back(base);
  return keys;
}

Result<UpdateRelease> pick_release(const UpdateFile& file, const std::vector<std::string>& keys,
                                   std::string_view kind) {
  UpdateRelease release{file.version.to_string(), file.notes, file.pub_date, {}, {}, std::string(kind)};
  if (file.any) {
    release.url = file.any->url;
    release.signature = file.any->signature;
    return release;
  }
  for (const auto& key : keys) {
    if (auto it = file.platforms.find(key); it != file.platforms.end()) {
      release.url = it->second.url;
      release.signature = it->second.signature;
      return release;
    }
  }
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return fail("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

std::string fill_update_placeholders(std::string_view address, std::string_view current_version,
                                     std::string_view target, std::string_view arch, std::string_view kind) {
  std::string out(address);
  auto replace_all = [&out](std::string_view what, std::string_view with) {
    for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + with.size()))
      out.replace(at, what.size(), with);
  };
  const std::pair<std::string_view, std::string_view> names[] = {
      {"current_version", current_version}, {"target", target}, {"arch", arch}, {"bundle_type", kind}};
  for (const auto& [name, value] : names) replace_all("%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : names) replace_all("{{" + std::string(name) + "}}", value);
  return out;
}

bool offers_wanted_version(std::string_view current, const SemVer& offered, std::string_view wanted) {
  if (offered.to_string() != wanted) return false;
  auto running = parse_semver(current);
  return !(running.ok() && *running == offered);
}

Status check_signed_version(std::string_view trusted_comment, const SemVer& file_version) {
  std::size_t start = 0;
  while (start <= trusted_comment.size()) {
    std::size_t end = trusted_comment.find('\t', start);
    if (end == std::string_view::npos) end = trusted_comment.size();
    std::string_view part = trusted_comment.substr(start, end - start);
    if (part.starts_with("version:")) {
      const std::string signed_version(strip_v(part.substr(8)));
      auto parsed = parse_semver(signed_version);
      const bool same = parsed.ok() ? *parsed == file_version : signed_version == file_version.to_string();
      if (same) return {};
      return fail("The update was signed for version " + signed_version +
                  " but the update endpoint announced version " + file_version.to_string() +
                  ". The endpoint response may have been tampered with to force installing a different release.");
    }
    start = end + 1;
  }
  return {};
}

}  // namespace tolvey
