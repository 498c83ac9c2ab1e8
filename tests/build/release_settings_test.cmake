cmake_minimum_required(VERSION 3.25)
# The rule of what a release build must be given (cmake/ReleaseSettings.cmake), as a table
# over every system's settings: the macOS rows run here too.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ReleaseSettings.cmake)

set(key "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")
set(failures 0)

# check(NAME EXPECTED BUILD_TYPE MULTI_CONFIG APPLE KEY TEAM ALLOW_UNSIGNED ALLOW_NO_TEAM):
# EXPECTED is the setting the fault names (TALVEN_UPDATE_PUBLIC_KEY, TALVEN_LAUNCHER_TEAM_ID),
# or "none" when the build may be configured.
function(check name expected)
  # Passed one by one: an empty setting would drop out of a list.
  talven_release_settings_fault(fault "${ARGV2}" "${ARGV3}" "${ARGV4}" "${ARGV5}" "${ARGV6}" "${ARGV7}" "${ARGV8}")
  set(named none)
  foreach(setting TALVEN_UPDATE_PUBLIC_KEY TALVEN_LAUNCHER_TEAM_ID)
    if(fault MATCHES "needs ${setting}")
      set(named ${setting})
    endif()
  endforeach()
  if(NOT named STREQUAL expected OR (named STREQUAL "none" AND NOT fault STREQUAL ""))
    message(SEND_ERROR "${name}: expected ${expected}, got ${named}: ${fault}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

#     name                                     expected                 type           multi apple key    team         unsigned no-team
check("Release without a key"                  TALVEN_UPDATE_PUBLIC_KEY Release        ""    ""    ""     ""           OFF      OFF)
check("RelWithDebInfo without a key"           TALVEN_UPDATE_PUBLIC_KEY RelWithDebInfo ""    ""    ""     ""           OFF      OFF)
check("MinSizeRel without a key"               TALVEN_UPDATE_PUBLIC_KEY MinSizeRel     ""    ""    ""     ""           OFF      OFF)
check("a type in lower case"                   TALVEN_UPDATE_PUBLIC_KEY release        ""    ""    ""     ""           OFF      OFF)
check("a generator of every type"              TALVEN_UPDATE_PUBLIC_KEY ""             ON    ""    ""     ""           OFF      OFF)
check("Debug without a key"                    none                     Debug          ""    ""    ""     ""           OFF      OFF)
check("no type without a key"                  TALVEN_UPDATE_PUBLIC_KEY ""             ""    ""    ""     ""           OFF      OFF)
check("None without a key"                     TALVEN_UPDATE_PUBLIC_KEY None           ""    ""    ""     ""           OFF      OFF)
check("a type of the builder's own, no key"    TALVEN_UPDATE_PUBLIC_KEY Packaging      ""    ""    ""     ""           OFF      OFF)
check("debug in lower case without a key"      none                     debug          ""    ""    ""     ""           OFF      OFF)
check("no type, waived"                        none                     ""             ""    ""    ""     ""           ON       OFF)
check("macOS: no type, a key, no team"         TALVEN_LAUNCHER_TEAM_ID  ""             ""    1     ${key} ""           OFF      OFF)
check("Release with a key"                     none                     Release        ""    ""    ${key} ""           OFF      OFF)
check("Release, waived"                        none                     Release        ""    ""    ""     ""           ON       OFF)
check("the team waiver waives no key"          TALVEN_UPDATE_PUBLIC_KEY Release        ""    ""    ""     ""           OFF      ON)
check("macOS: a key, no team"                  TALVEN_LAUNCHER_TEAM_ID  Release        ""    1     ${key} ""           OFF      OFF)
check("macOS: every type, a key, no team"      TALVEN_LAUNCHER_TEAM_ID  ""             ON    1     ${key} ""           OFF      OFF)
check("macOS: a key and a team"                none                     Release        ""    1     ${key} ABCDE12345   OFF      OFF)
check("macOS: no key, a team"                  TALVEN_UPDATE_PUBLIC_KEY Release        ""    1     ""     ABCDE12345   OFF      OFF)
check("macOS test build: a key, team waived"   none                     RelWithDebInfo ""    1     ${key} ""           OFF      ON)
check("macOS: team waived, no key"             TALVEN_UPDATE_PUBLIC_KEY Release        ""    1     ""     ""           OFF      ON)
check("macOS: both waived"                     none                     Release        ""    1     ""     ""           ON       OFF)
check("macOS: a key, both waived"              none                     Release        ""    1     ${key} ""           ON       OFF)
check("macOS: Debug, nothing given"            none                     Debug          ""    1     ""     ""           OFF      OFF)

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the release settings' cases failed")
endif()
message(STATUS "every release settings case held")
