// A private temporary folder for one test, removed afterwards, and the
// speech-model fixture written into it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tools/voice_model/fake_whisper_model.h"

namespace tolvey::voice {

class TestDir {
 public:
  TestDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "voice-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TestDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // A small model that always says `text`.
  std::filesystem::path model(const std::string& name, const std::string& text) const {
    const std::filesystem::path p = path_ / name;
    if (!voice_tools::write_fake_whisper_model(p, voice_tools::FakeModelShape::small(), text).ok()) {
      throw std::runtime_error("cannot write the model fixture");
    }
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tolvey::voice
