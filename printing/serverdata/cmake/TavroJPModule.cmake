# Where the driver's print-time programs and the job-properties module live in the
# macOS-shaped dist tree, and how a program links the module.
#
# The print-dialog-extension folder holds tavrobidi, tavrocupsfilter and the module;
# TavroCFFilter sits in a bundle inside it, so "three folders above the filter" and
# "beside tavrobidi" name the same copy of the module.
include_guard(GLOBAL)

set(TAVRO_PDE_DIR "${TAVRO_DIST_DIR}/Library/Printers/Tavro/PDEs/ZU731406"
    CACHE INTERNAL "print-dialog-extension folder of the driver")
set(TAVRO_JP_MODULE_DIR "${TAVRO_PDE_DIR}"
    CACHE INTERNAL "folder of libzuvjp2")
get_filename_component(_tavro_sample_servers "${CMAKE_CURRENT_LIST_DIR}/../../../outside/printservers" ABSOLUTE)
set(TAVRO_SAMPLE_PRINTSERVERS "${_tavro_sample_servers}"
    CACHE INTERNAL "the sample print servers (fixtures of the module stand-in)")
set(TAVRO_CFFILTER_DIR "${TAVRO_PDE_DIR}/TavroCFFilter.bundle/Contents/MacOS"
    CACHE INTERNAL "folder of TavroCFFilter")

# tavro_link_jp_module(<target> LEVELS <n>)
#   Links <target> with the server-data library and the module, and gives it the run path
#   $ORIGIN followed by n times "/..", with no build-tree path, so that the module is found
#   exactly as on the installed system. The caller sets the output folder.
function(tavro_link_jp_module target)
  cmake_parse_arguments(J "" "LEVELS" "" ${ARGN})
  if(NOT DEFINED J_LEVELS)
    set(J_LEVELS 0)
  endif()
  set(rpath "$ORIGIN")
  if(J_LEVELS GREATER 0)
    foreach(i RANGE 1 ${J_LEVELS})
      string(APPEND rpath "/..")
    endforeach()
  endif()
  target_link_libraries(${target} PRIVATE tavro_serverdata)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${rpath}")
endfunction()
