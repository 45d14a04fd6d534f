#include "shell/args.h"

#include <limits>

namespace tolvey {

namespace {

std::string missing(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

std::string kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case Json::value_t::string: return "string " + dump_json(v);
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// The value under `key`, nothing when absent; fails for a bytes payload.
Result<const Json*> lookup(const CallArgs& args, std::string_view command, std::string_view key) {
  if (args.bytes_payload)
    return fail("command " + std::string(command) + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  const auto it = args.object.find(std::string(key));
  return it == args.object.end() ? nullptr : &*it;
}

}  // namespace

Result<std::string> arg_text(const CallArgs& args, std::string_view command, std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v.ok()) return std::move(v).take_error();
  if (!*v) return fail(missing(command, key));
  if (!(*v)->is_string()) return fail(invalid(command, key, "invalid type: " + kind_of(**v) + ", expected a string"));
  return (*v)->get<std::string>();
}

Result<bool> arg_bool(const CallArgs& args, std::string_view command, std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v.ok()) return std::move(v).take_error();
  if (!*v) return fail(missing(command, key));
  if (!(*v)->is_boolean()) return fail(invalid(command, key, "invalid type: " + kind_of(**v) + ", expected a boolean"));
  return (*v)->get<bool>();
}

Result<std::uint32_t> arg_u32(const CallArgs& args, std::string_view command, std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v.ok()) return std::move(v).take_error();
  if (!*v) return fail(missing(command, key));
  const Json& j = **v;
  // Only a whole number written without point or exponent: JSON readers keep
  // those as integers, everything else as floating point.
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(j.get<std::uint64_t>());
  if (j.is_number_integer() || j.is_number_unsigned())
    return fail(invalid(command, key, "invalid value: " + kind_of(j) + ", expected u32"));
  return fail(invalid(command, key, "invalid type: " + kind_of(j) + ", expected u32"));
}

Result<std::optional<std::string>> arg_opt_text(const CallArgs& args, std::string_view command,
                                                std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v.ok()) return std::move(v).take_error();
  if (!*v || (*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string())
    return fail(invalid(command, key, "invalid type: " + kind_of(**v) + ", expected a string or null"));
  return std::optional<std::string>((*v)->get<std::string>());
}

Result<std::optional<bool>> arg_opt_bool(const CallArgs& args, std::string_view command, std::string_view key) {
  auto v = lookup(args, command, key);
  if (!v.ok()) return std::move(v).take_error();
  if (!*v || (*v)->is_null()) return std::optional<bool>();
  if (!(*v)->is_boolean())
    return fail(invalid(command, key, "invalid type: " + kind_of(**v) + ", expected a boolean or null"));
  return std::optional<bool>((*v)->get<bool>());
}

}  // namespace tolvey
