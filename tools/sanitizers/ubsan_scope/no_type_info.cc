// Stands for WebKit: a library built without type information (-fno-rtti),
// not instrumented, whose shared_ptr control blocks are released through the
// out-of-line helper that the instrumented program exports.
#include <memory>

struct Thing {
  virtual ~Thing() = default;
  int x = 1;
};

extern "C" void release_in_library() {
  auto p = std::make_shared<Thing>();
  std::weak_ptr<Thing> w = p;
  // The last strong reference goes while a weak one lives: the cold helper.
  p.reset();
}

extern "C" void* make_in_library() { return new std::shared_ptr<Thing>(std::make_shared<Thing>()); }
