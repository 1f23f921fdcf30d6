# Checks the two button addresses before they are built into the agent. They
# go into the message without escaping, and the message buffer has room for
# at most 904 bytes of them.
function(brellvik_check_url variable)
  set(url "${${variable}}")
  if(NOT url MATCHES "^https://[^/]")
    message(FATAL_ERROR "${variable} must be an https:// address, not '${url}'")
  endif()
  foreach(code RANGE 1 32)
    string(ASCII ${code} byte)
    string(FIND "${url}" "${byte}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${variable} must not hold a space or control byte (byte ${code} found)")
    endif()
  endforeach()
  string(FIND "${url}" "\"" quote_at)
  string(FIND "${url}" "\\" backslash_at)
  if(NOT quote_at EQUAL -1 OR NOT backslash_at EQUAL -1)
    message(FATAL_ERROR "${variable} must not hold a double quote or backslash: '${url}'")
  endif()
endfunction()

brellvik_check_url(BRELLVIK_REGISTER_URL)
brellvik_check_url(BRELLVIK_INVITE_URL)

if(NOT BRELLVIK_REGISTER_URL MATCHES "/account/create$")
  message(FATAL_ERROR "BRELLVIK_REGISTER_URL must lead to the registration page, ending in /account/create: '${BRELLVIK_REGISTER_URL}'")
endif()

string(LENGTH "${BRELLVIK_REGISTER_URL}${BRELLVIK_INVITE_URL}" url_bytes)
if(url_bytes GREATER 904)
  message(FATAL_ERROR "BRELLVIK_REGISTER_URL and BRELLVIK_INVITE_URL take ${url_bytes} bytes together; at most 904 fit in the activity message")
endif()
