# Writes OUT, a C++ source holding the PNG files of ICON_DIR named NxN.png.
# cmake -DICON_DIR=... -DOUT=... -P embed_icons.cmake
file(GLOB pngs "${ICON_DIR}/*x*.png")
set(sized "")
foreach(png IN LISTS pngs)
  get_filename_component(name "${png}" NAME_WE)
  if(name MATCHES "^([0-9]+)x([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
    math(EXPR key "${CMAKE_MATCH_1} + 100000")  # zero-padded for sorting
    list(APPEND sized "${key}|${CMAKE_MATCH_1}|${png}")
  endif()
endforeach()
list(SORT sized)
set(arrays "")
set(rows "")
set(i 0)
foreach(entry IN LISTS sized)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 1 size)
  list(GET parts 2 png)
  file(READ "${png}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char k${i}[] = {${bytes}};\n")
  string(APPEND rows "    {${size}, {k${i}, sizeof k${i}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Made by config/embed_icons.cmake. Do not edit.
#include \"config/app_icons.h\"

namespace tolvey {
namespace {

${arrays}
const AppIconPng kIcons[] = {
${rows}};

}  // namespace

std::span<const AppIconPng> app_icon_pngs() { return kIcons; }

}  // namespace tolvey
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
