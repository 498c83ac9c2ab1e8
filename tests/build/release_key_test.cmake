cmake_minimum_required(VERSION 3.25)
# A release build's key checks, run for real on the project in a scratch folder: configure
# fails without a key or with one of the wrong form; a key of the right form that the
# installer's decoder refuses fails the build; the key, or the waiver, builds.
# In: ROOT (the source), SCRATCH (a folder of its own), GENERATOR.
set(good "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")  # RFC 8032's first test key
set(failures 0)
file(REMOVE_RECURSE ${SCRATCH})

# run(NAME EXPECTED TEXT COMMAND...): runs the command; EXPECTED is "passes" or "fails", and
# TEXT a regular expression its output must match (empty: anything). The key last given
# to configure (key_given) must never be in its output: it may be a secret pasted by mistake.
function(run name expected text)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")  # CMake folds long messages
  set(outcome fails)
  if(result EQUAL 0)
    set(outcome passes)
  endif()
  set(echoed -1)
  if(NOT key_given STREQUAL "")
    string(FIND "${out}${err}" "${key_given}" echoed)
  endif()
  if(echoed GREATER -1)
    message(SEND_ERROR "${name}: the key's value was printed:\n${out}${err}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
  if(NOT outcome STREQUAL expected OR NOT said MATCHES "${text}")
    message(SEND_ERROR "${name}: expected it to ${expected} saying '${text}'; status ${result}:\n${out}${err}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

# configure(NAME EXPECTED TEXT TYPE KEY WAIVER): a configure of the program alone; every
# setting named each time, so that none carries over from the case before.
function(configure name expected text type key waiver)
  set(key_given "${key}" PARENT_SCOPE)
  set(key_given "${key}")
  run("${name}" ${expected} "${text}" ${CMAKE_COMMAND} -S ${ROOT} -B ${SCRATCH} -G ${GENERATOR}
      -DTALVEN_TOOLKIT=none -DCMAKE_BUILD_TYPE=${type} -DTALVEN_UPDATE_PUBLIC_KEY=${key}
      -DTALVEN_ALLOW_UNSIGNED_UPDATES=${waiver})
  set(failures ${failures} PARENT_SCOPE)
endfunction()

function(build_key name expected text)
  run("${name}" ${expected} "${text}" ${CMAKE_COMMAND} --build ${SCRATCH} --target talven_update_key)
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# expect_compiled(KEY): the source the build made compiles KEY in.
function(expect_compiled key)
  file(READ ${SCRATCH}/generated/update_public_key.cpp source)
  string(FIND "${source}" "const char UpdatePublicKey[] = \"${key}\";\n" at)
  if(at LESS 0)
    message(SEND_ERROR "the build compiles in no key '${key}':\n${source}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

set(needs "A release build needs TALVEN_UPDATE_PUBLIC_KEY")
set(refused "TALVEN_UPDATE_PUBLIC_KEY is refused by the installer's decoder")
configure("Release without a key" fails "${needs}" Release "" OFF)
configure("RelWithDebInfo without a key" fails "${needs}" RelWithDebInfo "" OFF)
configure("MinSizeRel without a key" fails "${needs}" MinSizeRel "" OFF)
configure("no build type without a key" fails "${needs}" "" "" OFF)
configure("None without a key" fails "${needs}" None "" OFF)
configure("a type of the builder's own without a key" fails "${needs}" Packaging "" OFF)
configure("Debug without a key" passes "" Debug "" OFF)
configure("no build type, waived" passes "" "" "" ON)
string(SUBSTRING "${good}" 0 43 short)
configure("a key of 43 characters" fails "44 characters" Release "${short}" OFF)
configure("a key with other characters" fails "holds other characters" Release "${good}!x" OFF)

configure("Release, waived" passes "" Release "" ON)
build_key("the key left empty, waived" passes "")
expect_compiled("")

# The form is right, but no signature can ever hold for these: every player would be refused.
configure("32 zero bytes" passes "" Release "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" OFF)
build_key("32 zero bytes, a point of small order" fails "${refused}")
string(REPLACE "Ro=" "Rp=" unused_bits "${good}")
configure("unused bits set" passes "" Release "${unused_bits}" OFF)
build_key("the key's unused bits set" fails "${refused}")

configure("a key" passes "" Release "${good}" OFF)
build_key("a key the decoder takes" passes "")
expect_compiled("${good}")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the release key's cases failed")
endif()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "every release key case held")
