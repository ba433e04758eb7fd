# Puts the bundled skill where the installer looks for it, "skills/valtric-mac-cli"
# in the folder above the executable's, with the run script naming the
# executable's SHA-256 so that setup caches a copy of this very build.
#
# Included once the executable target exists:
#   include(${CMAKE_CURRENT_SOURCE_DIR}/cli/skill_stage.cmake)
# It then runs itself in script mode with SKILL_SOURCE, SKILL_TARGET and EXECUTABLE.

if(CMAKE_SCRIPT_MODE_FILE)
  file(SHA256 "${EXECUTABLE}" digest)
  file(REMOVE_RECURSE "${SKILL_TARGET}")
  file(COPY "${SKILL_SOURCE}/" DESTINATION "${SKILL_TARGET}" USE_SOURCE_PERMISSIONS)
  file(READ "${SKILL_TARGET}/scripts/run" run)
  string(FIND "${run}" "\nexpected=\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${SKILL_SOURCE}/scripts/run has no empty expected= line")
  endif()
  string(REPLACE "\nexpected=\n" "\nexpected=${digest}\n" run "${run}")
  file(WRITE "${SKILL_TARGET}/scripts/run" "${run}")
  file(CHMOD "${SKILL_TARGET}/scripts/run" PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  return()
endif()

set(_skill_source ${CMAKE_CURRENT_LIST_DIR}/skill_bundle/valtric-mac-cli)
set(_skill_stamp ${CMAKE_CURRENT_BINARY_DIR}/skill_bundle.stamp)
add_custom_command(
  OUTPUT ${_skill_stamp}
  COMMAND ${CMAKE_COMMAND} -DSKILL_SOURCE=${_skill_source}
          -DSKILL_TARGET=$<TARGET_FILE_DIR:valtric-mac-cli>/../skills/valtric-mac-cli
          -DEXECUTABLE=$<TARGET_FILE:valtric-mac-cli> -P ${CMAKE_CURRENT_LIST_FILE}
  COMMAND ${CMAKE_COMMAND} -E touch ${_skill_stamp}
  DEPENDS valtric-mac-cli ${CMAKE_CURRENT_LIST_FILE} ${_skill_source}/SKILL.md
          ${_skill_source}/agents/ridavi.yaml ${_skill_source}/scripts/run
  COMMENT "Placing the bundled skill beside valtric-mac-cli"
  VERBATIM)
add_custom_target(valtric_skill_bundle ALL DEPENDS ${_skill_stamp})
