# Builds the page of profile cards from its web files: the HTML with its
# style sheet and script put inline, so that the stand-in writes one
# self-contained page, as a C++ array of bytes.
#   cmake -DHTML=... -DCSS=... -DSCRIPT=... -DOUT=... -P embed_page.cmake
file(READ "${HTML}" html)
file(READ "${CSS}" css)
file(READ "${SCRIPT}" script)

# The web files stay real files that open in a browser as they are: the
# page names its style sheet and script by these two tags.
set(style_tag "<link rel=\"stylesheet\" href=\"cards.css\">")
set(script_tag "<script src=\"cards.js\"></script>")
foreach(tag style_tag script_tag)
  string(FIND "${html}" "${${tag}}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${HTML} has no ${${tag}}")
  endif()
endforeach()
string(FIND "${css}" "</style" at)
string(FIND "${script}" "</script" at_script)
if(NOT at EQUAL -1 OR NOT at_script EQUAL -1)
  message(FATAL_ERROR "a style sheet or script that closes its own tag cannot be put inline")
endif()
string(REPLACE "${style_tag}" "<style>\n${css}</style>" html "${html}")
string(REPLACE "${script_tag}" "<script>\n${script}</script>" html "${html}")

file(WRITE "${OUT}.html" "${html}")
file(READ "${OUT}.html" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR bytes "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," array "${hex}")
file(WRITE "${OUT}"
  "// Made by the build from the page's web files in src/standin/page/.\n"
  "#include \"standin/page_text.h\"\n\n"
  "namespace {\nconst unsigned char BYTES[] = {${array}0};\n}  // namespace\n\n"
  "const char* const PROFILE_PAGE_HTML = reinterpret_cast<const char*>(BYTES);\n"
  "const size_t PROFILE_PAGE_HTML_BYTES = ${bytes};\n")
