# The driver package's phase-one scripts: one script, run by the package installer as both
# Scripts/preinstall and Scripts/postinstall (it tells the two steps apart by its name).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/phaseone/phase_one.sh)
foreach(step preinstall postinstall)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/phaseone/phase_one.sh "${package}/Scripts/${step}"
    COPYONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
endforeach()
