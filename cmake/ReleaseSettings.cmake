# What a release build must be given: the publisher's public key, without which the
# installer takes any build log the service sends, and on macOS the team whose Apple
# certificate signs the launcher of a first installation. A pure function of the settings,
# so that the macOS rule is tested on every system (tests/build/).

# talven_release_settings_fault(OUT BUILD_TYPE MULTI_CONFIG APPLE KEY TEAM ALLOW_UNSIGNED ALLOW_NO_TEAM)
# Sets OUT to why a build of these settings must not be configured, or to "" when it may.
# A release build is any build but one of type Debug (in any case): Release,
# RelWithDebInfo, MinSizeRel, no type at all (CMake's default), None (as distributions
# package) and any type of the builder's own; and any build of a generator that holds
# every type (Xcode's, say). ALLOW_UNSIGNED waives the
# key and the team, ALLOW_NO_TEAM the team alone; neither turns off a setting that is given.
function(talven_release_settings_fault out build_type multi_config apple key team allow_unsigned allow_no_team)
  string(TOUPPER "${build_type}" type)
  set(fault "")
  if(multi_config OR NOT type STREQUAL "DEBUG")
    if(key STREQUAL "" AND NOT allow_unsigned)
      string(CONCAT fault "A release build needs TALVEN_UPDATE_PUBLIC_KEY, the publisher's public key (talven-make-keys "
        "writes it into update-public.key): without it the installer takes any build log the service sends, unsigned. Only for a "
        "development build that no player gets: -DTALVEN_ALLOW_UNSIGNED_UPDATES=ON.")
    elseif(apple AND team STREQUAL "" AND NOT allow_unsigned AND NOT allow_no_team)
      string(CONCAT fault "A release build for macOS needs TALVEN_LAUNCHER_TEAM_ID, the Apple Team ID whose certificate "
        "signs the launcher: without it the launcher of a first installation is not checked. Only for a test "
        "build, whose launchers are signed ad hoc: -DTALVEN_ALLOW_NO_TEAM_ID=ON.")
    endif()
  endif()
  set(${out} "${fault}" PARENT_SCOPE)
endfunction()
