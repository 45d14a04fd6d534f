#include "common/json.h"

#include <vector>

namespace tolvey {

namespace {

// Builds the value like nlohmann's own DOM builder, but fails on the first
// repeated key of an object.
class StrictBuilder final : public JsonEvents {
 public:
  StrictBuilder(Json& root, RepeatedKeys repeated) : root_(root), repeated_(repeated) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) override { return put(Json(v)); }
  bool string(std::string& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    Json* obj = put_container(Json::object());
    stack_.push_back(obj);
    return true;
  }
  bool key(std::string& k) override {
    Json& obj = *stack_.back();
    if (repeated_ == RepeatedKeys::refuse && obj.contains(k)) {
      error_ = "The key \"" + k + "\" is given twice.";
      return false;
    }
    pending_key_ = &obj[k];
    return true;
  }
  bool end_object() override { stack_.pop_back(); return true; }
  bool start_array(std::size_t) override {
    Json* arr = put_container(Json::array());
    stack_.push_back(arr);
    return true;
  }
  bool end_array() override { stack_.pop_back(); return true; }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error_.empty()) error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  Json* put_container(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *pending_key_ = std::move(v);
    return pending_key_;
  }
  bool put(Json v) {
    put_container(std::move(v));
    return true;
  }

  Json& root_;
  const RepeatedKeys repeated_;
  std::vector<Json*> stack_;
  Json* pending_key_ = nullptr;
  std::string error_;
};

}  // namespace

bool read_json_events(std::string_view text, JsonEvents& handler) {
  // nlohmann skips a leading byte order mark; JSON texts have none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return false;
  // nlohmann takes a NUL byte for the end of the input; JSON has no raw NUL
  // anywhere, so text after one would go unread.
  if (text.find('\0') != std::string_view::npos) return false;
  try {
    return nlohmann::json::sax_parse(text, &handler, nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception&) {
    return false;
  }
}

Result<Json> parse_json_strict(std::string_view text, RepeatedKeys repeated) {
  Json root;
  StrictBuilder builder(root, repeated);
  if (!read_json_events(text, builder)) return fail(builder.error().empty() ? "The text is not JSON." : builder.error());
  return root;
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tolvey
