# Writes a C++ source holding the three WAV clips as byte arrays:
#   cmake -DIN=<folder of the clips> -DOUT=<file.cc> -P embed_clips.cmake
set(body "// Generated from cards/sound/clips/*.wav by embed_clips.cmake.\n#include \"cards/sound/clips.h\"\n\nnamespace cardwick {\nnamespace {\n")
foreach(name info error action)
  file(READ "${IN}/${name}.wav" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const std::uint8_t k_${name}[] = {${bytes}};\n")
endforeach()
string(APPEND body "}  // namespace\n\nstd::span<const std::uint8_t> embedded_clip(int kind) {\n  switch (kind) {\n    case 0: return k_info;\n    case 1: return k_error;\n    default: return k_action;\n  }\n}\n\n}  // namespace cardwick\n")
file(WRITE "${OUT}.tmp" "${body}")
file(RENAME "${OUT}.tmp" "${OUT}")
