#include "server/server_file.h"

#include <vector>

#include "common/system.h"
#include "common/json.h"

namespace tolvey {
namespace {

// Every member of every record, so that one 64-bit mask per object can tell
// which were seen and which are required.
enum Member : int {
  kUnknown,
  kTolvey, kName, kWeb, kApi, kAnonKey, kSchema, kApp,
  kVersion, kVersions, kUpdate, kDownloads, kHelper,
  kDownloadsWindows, kDownloadsMacos,
  kBuild, kCommit, kDate, kOwnFile, kWindowsFile, kMacosFile, kProblem,
  kUrl, kSignature, kSize, kSha256,
};

constexpr std::uint64_t bit(Member m) { return std::uint64_t{1} << m; }

enum class Record { kTop, kApp, kDownloads, kHelper, kHelperFile, kVersions, kSkip };

Member lookup(Record r, std::string_view key, bool shape_only) {
  switch (r) {
    case Record::kTop:
      if (key == "tolvey") return kTolvey;
      if (shape_only) return kUnknown;
      if (key == "name") return kName;
      if (key == "web") return kWeb;
      if (key == "api") return kApi;
      if (key == "anonKey") return kAnonKey;
      if (key == "schema") return kSchema;
      if (key == "app") return kApp;
      return kUnknown;
    case Record::kApp:
      if (key == "version") return kVersion;
      if (key == "versions") return kVersions;
      if (key == "update") return kUpdate;
      if (key == "downloads") return kDownloads;
      if (key == "helper") return kHelper;
      return kUnknown;
    case Record::kDownloads:
      if (key == "windows") return kDownloadsWindows;
      if (key == "macos") return kDownloadsMacos;
      return kUnknown;
    case Record::kHelper:
      if (key == "build") return kBuild;
      if (key == "commit") return kCommit;
      if (key == "date") return kDate;
      if (key == kSystemName) return kOwnFile;
      if (key == "windows") return kWindowsFile;
      if (key == "macos") return kMacosFile;
      if (key == "problem") return kProblem;
      return kUnknown;
    case Record::kHelperFile:
      if (key == "url") return kUrl;
      if (key == "signature") return kSignature;
      if (key == "size") return kSize;
      if (key == "sha256") return kSha256;
      return kUnknown;
    case Record::kVersions:
    case Record::kSkip:
      return kUnknown;
  }
  return kUnknown;
}

std::uint64_t required(Record r, bool shape_only) {
  switch (r) {
    case Record::kTop: return shape_only ? 0 : bit(kTolvey) | bit(kName) | bit(kWeb) | bit(kApi) | bit(kAnonKey);
    case Record::kHelper: return bit(kBuild);
    case Record::kHelperFile: return bit(kUrl) | bit(kSignature);
    default: return 0;
  }
}

// Reads the body as a ServerFile, or with `shape_only` only its `tolvey`
// member (the first look that tells a newer format from a broken file).
class Reader final : public AnyJson {
 public:
  explicit Reader(bool shape_only) : shape_only_(shape_only) {}

  ServerFile file;
  std::optional<std::uint32_t> shape_tolvey;

  bool null() override {
    if (stack_.empty()) return false;
    if (skipping()) return true;
    Member m = take_member();
    if (m == kTolvey) return shape_only_;
    switch (m) {
      case kSchema: case kVersion: case kUpdate: case kHelper: case kDownloadsWindows: case kDownloadsMacos:
      case kCommit: case kDate: case kOwnFile: case kWindowsFile: case kMacosFile: case kProblem:
        return true;
      default:
        return false;
    }
  }

  // No member of ours is a boolean, a signed number or a fraction.
  bool boolean(bool) override { return !stack_.empty() && skipping(); }
  bool number_integer(number_integer_t) override { return !stack_.empty() && skipping(); }
  bool number_float(number_float_t, const string_t&) override { return !stack_.empty() && skipping(); }

  bool number_unsigned(number_unsigned_t v) override {
    if (stack_.empty()) return false;
    if (skipping()) return true;
    switch (take_member()) {
      case kTolvey:
        if (v > UINT32_MAX) return false;
        if (shape_only_) shape_tolvey = static_cast<std::uint32_t>(v);
        else file.tolvey = static_cast<std::uint32_t>(v);
        return true;
      case kSchema: file.schema = v; return true;
      case kSize: helper_file_->size = v; return true;
      default: return false;
    }
  }

  bool string(string_t& s) override {
    if (stack_.empty()) return false;
    if (skipping()) return true;
    if (top().record == Record::kVersions) {
      file.app.versions[version_key_] = std::move(s);
      return true;
    }
    switch (take_member()) {
      case kName: file.name = std::move(s); return true;
      case kWeb: file.web = std::move(s); return true;
      case kApi: file.api = std::move(s); return true;
      case kAnonKey: file.anonKey = std::move(s); return true;
      case kVersion: file.app.version = std::move(s); return true;
      case kUpdate: file.app.update = std::move(s); return true;
      case kDownloadsWindows: file.app.downloads.windows = std::move(s); return true;
      case kDownloadsMacos: file.app.downloads.macos = std::move(s); return true;
      case kBuild: file.app.helper->build = std::move(s); return true;
      case kCommit: file.app.helper->commit = std::move(s); return true;
      case kDate: file.app.helper->date = std::move(s); return true;
      case kProblem: file.app.helper->problem = std::move(s); return true;
      case kUrl: helper_file_->url = std::move(s); return true;
      case kSignature: helper_file_->signature = std::move(s); return true;
      case kSha256: helper_file_->sha256 = std::move(s); return true;
      default: return false;
    }
  }

  bool start_object(std::size_t) override {
    if (stack_.empty()) return push(Record::kTop);
    if (skipping()) return push(Record::kSkip);
    if (top().record == Record::kVersions) return false;
    switch (take_member()) {
      case kApp: return push(Record::kApp);
      case kVersions: return push(Record::kVersions);
      case kDownloads: return push(Record::kDownloads);
      case kHelper: file.app.helper.emplace(); return push(Record::kHelper);
      case kOwnFile: return push_file(file.app.helper->own);
      case kWindowsFile: return push_file(file.app.helper->windows);
      case kMacosFile: return push_file(file.app.helper->macos);
      default: return false;
    }
  }

  bool start_array(std::size_t) override {
    if (stack_.empty() || !skipping()) return false;
    return push(Record::kSkip);
  }

  bool key(string_t& k) override {
    Frame& f = top();
    if (f.record == Record::kSkip) return true;
    if (f.record == Record::kVersions) {
      version_key_ = std::move(k);
      return true;
    }
    Member m = lookup(f.record, k, shape_only_);
    if (m != kUnknown && (f.seen & bit(m))) return false;
    f.seen |= bit(m);
    f.member = m;
    f.skip_value = m == kUnknown;
    return true;
  }

  bool end_object() override { return pop(); }
  bool end_array() override { return pop(); }

 private:
  struct Frame {
    Record record;
    std::uint64_t seen = 0;
    Member member = kUnknown;  // the member whose value comes next
    bool skip_value = false;   // that value belongs to an unknown member
  };

  Frame& top() { return stack_.back(); }

  // Whether the coming value is to be passed over: inside an unknown
  // member's value, or the value of an unknown member itself.
  bool skipping() {
    if (stack_.empty()) return false;
    Frame& f = top();
    if (f.record == Record::kSkip) return true;
    if (f.skip_value) {
      f.skip_value = false;
      return true;
    }
    return false;
  }

  Member take_member() { return top().member; }

  bool push(Record r) {
    stack_.push_back(Frame{r});
    return true;
  }

  bool push_file(std::optional<HelperFile>& slot) {
    slot.emplace();
    helper_file_ = &*slot;
    return push(Record::kHelperFile);
  }

  bool pop() {
    Frame f = stack_.back();
    stack_.pop_back();
    std::uint64_t need = required(f.record, shape_only_);
    return (f.seen & need) == need;
  }

  bool shape_only_;
  std::vector<Frame> stack_;
  std::string version_key_;
  HelperFile* helper_file_ = nullptr;
};

}  // namespace

ServerAnswer parse_server_answer(std::string_view body) {
  Reader shape(/*shape_only=*/true);
  if (!read_json_events(body, shape) || !shape.shape_tolvey) return ProbeError::not_tolvey();
  if (*shape.shape_tolvey >= 2) return ProbeError::too_old();
  Reader full(/*shape_only=*/false);
  if (!read_json_events(body, full)) return ProbeError::not_tolvey();
  return std::move(full.file);
}

}  // namespace tolvey
