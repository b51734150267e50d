# find_package(wxWidgets) as CMake's own module does it, but once per set of components for
# the whole configuration: the module runs wx-config a dozen times on each call, the modules
# and their test functions call it some twenty times, and that was most of a configuration's
# time (minutes on a small machine). Later calls get the first call's results.
set(_tavro_wx_key "${wxWidgets_FIND_COMPONENTS}")
string(REPLACE ";" "_" _tavro_wx_key "TAVRO_WX_${_tavro_wx_key}")
set(_tavro_wx_results wxWidgets_FOUND wxWidgets_INCLUDE_DIRS wxWidgets_LIBRARIES
  wxWidgets_LIBRARY_DIRS wxWidgets_DEFINITIONS wxWidgets_DEFINITIONS_DEBUG wxWidgets_CXX_FLAGS
  wxWidgets_USE_FILE wxWidgets_VERSION_STRING wxWidgets_VERSION_MAJOR wxWidgets_VERSION_MINOR
  wxWidgets_VERSION_PATCH wxWidgets_VERSION_TWEAK)
get_property(_tavro_wx_known GLOBAL PROPERTY ${_tavro_wx_key}_KNOWN)
if(_tavro_wx_known)
  foreach(_tavro_wx_var IN LISTS _tavro_wx_results)
    get_property(${_tavro_wx_var} GLOBAL PROPERTY ${_tavro_wx_key}_${_tavro_wx_var})
  endforeach()
  set(WXWIDGETS_FOUND ${wxWidgets_FOUND})
else()
  include(${CMAKE_ROOT}/Modules/FindwxWidgets.cmake)
  if(wxWidgets_FOUND)
    set_property(GLOBAL PROPERTY ${_tavro_wx_key}_KNOWN TRUE)
    foreach(_tavro_wx_var IN LISTS _tavro_wx_results)
      set_property(GLOBAL PROPERTY ${_tavro_wx_key}_${_tavro_wx_var} "${${_tavro_wx_var}}")
    endforeach()
  endif()
endif()
