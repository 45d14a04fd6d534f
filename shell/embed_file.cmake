# Writes OUT, a C++ source whose function NAME (declared in HEADER) returns
# the bytes of IN.
# cmake -DIN=... -DOUT=... -DNAME=... -DHEADER=... -P embed_file.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(source "${IN}" NAME)
file(WRITE "${OUT}.tmp" "// Made by shell/embed_file.cmake from ${source}. Do not edit.
#include \"${HEADER}\"

namespace tolvey {

std::string_view ${NAME}() {
  static constexpr unsigned char kBytes[] = {${bytes}};
  return {reinterpret_cast<const char*>(kBytes), sizeof kBytes};
}

}  // namespace tolvey
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
