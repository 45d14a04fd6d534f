// What the UBSan suppressions leave checked: `library` releases a control
// block of a library without type information through the program's own
// out-of-line helper (suppressed); `own` releases such a block in our code,
// where the release is inlined (still reported).
#include <cstdio>
#include <cstring>
#include <memory>

struct Thing;  // the library's own

extern "C" void release_in_library();
extern "C" void* make_in_library();

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (std::strcmp(argv[1], "library") == 0) {
    release_in_library();
  } else if (std::strcmp(argv[1], "own") == 0) {
    delete static_cast<std::shared_ptr<Thing>*>(make_in_library());
  } else {
    return 2;
  }
  std::puts("no report");
  return 0;
}
