# Runs the configure-time check of the button addresses on good and bad
# addresses and fails unless each is accepted or refused as it should be.
#   cmake -DCHECK=<cmake/urls.cmake> -P url_checks.cmake
string(ASCII 1 control_byte)
string(ASCII 127 delete_byte)
set(good_register "https://brellvik.example/account/create")
set(good_invite "https://discord.gg/brellvik")
# 18 + 479 + 15 = 512 bytes of register address, the most Discord takes.
string(REPEAT "a" 479 path_479)
# 19 + 393 = 412 bytes of invite; with 18 + 459 + 15 = 492 of register
# address, 904 in all.
string(REPEAT "i" 393 invite_path)
string(REPEAT "a" 459 path_459)

# name | register | invite | a word of the expected message, or "ok"
set(cases
  "good addresses|${good_register}|${good_invite}|ok"
  "plain http|http://brellvik.example/account/create|${good_invite}|https://"
  "no host|https:///account/create|${good_invite}|https://"
  "space|${good_register}|https://discord.gg/a b|control"
  "control byte|${good_register}|https://discord.gg/a${control_byte}b|control"
  "double quote|${good_register}|https://discord.gg/a\"b|backslash"
  "backslash|https://brellvik.example/x\\/account/create|${good_invite}|backslash"
  "not the registration page|https://brellvik.example/account|${good_invite}|/account/create:"
  "DEL|${good_register}|https://discord.gg/a${delete_byte}b|control"
  "512 bytes|https://b.example/${path_479}/account/create|${good_invite}|ok"
  "513 bytes|https://b.example/${path_479}a/account/create|${good_invite}|513"
  "904 bytes together|https://b.example/${path_459}/account/create|https://discord.gg/${invite_path}|ok"
  "905 bytes together|https://b.example/${path_459}a/account/create|https://discord.gg/${invite_path}|905")

set(failures "")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 register)
  list(GET fields 2 invite)
  list(GET fields 3 expected)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DBRELLVIK_REGISTER_URL=${register}" "-DBRELLVIK_INVITE_URL=${invite}"
            -P "${CHECK}"
    RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE output)
  if(expected STREQUAL "ok")
    if(NOT result EQUAL 0)
      string(APPEND failures "\n${name}: refused: ${output}")
    endif()
  elseif(result EQUAL 0 OR NOT output MATCHES "${expected}")
    string(APPEND failures "\n${name}: expected a refusal with '${expected}', got: ${output}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "address checks went wrong:${failures}")
endif()
