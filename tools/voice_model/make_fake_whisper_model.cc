// make_fake_whisper_model OUT TEXT [small|tiny]: writes a speech-model file
// that always transcribes to TEXT (see fake_whisper_model.h).
#include <cstdio>
#include <string>

#include "tools/voice_model/fake_whisper_model.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make_fake_whisper_model OUT TEXT [small|tiny]\n");
    return 2;
  }
  using tolvey::voice_tools::FakeModelShape;
  std::string kind = argc == 4 ? argv[3] : "small";
  if (kind != "small" && kind != "tiny") {
    std::fprintf(stderr, "make_fake_whisper_model: the shape is small or tiny\n");
    return 2;
  }
  FakeModelShape shape = kind == "tiny" ? FakeModelShape::tiny() : FakeModelShape::small();
  tolvey::Status s = tolvey::voice_tools::write_fake_whisper_model(argv[1], shape, argv[2]);
  if (!s) {
    std::fprintf(stderr, "make_fake_whisper_model: %s\n", s.error().c_str());
    return 1;
  }
  return 0;
}
