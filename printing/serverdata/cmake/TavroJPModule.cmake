# Where the driver's print-time programs and the job-properties module live in the
# macOS-shaped dist tree: the one description of these folders. Targets name them as
# their DIST destination; the absolute folders are derived for tests and settings files.
#
# The print-dialog-extension folder holds tavrobidi, tavrocupsfilter and the module;
# TavroCFFilter sits in a bundle inside it, so "three folders above the filter" and
# "beside tavrobidi" name the same copy of the module.
include_guard(GLOBAL)

set(TAVRO_PDE_DIST "Library/Printers/Tavro/PDEs/ZU731406"
    CACHE INTERNAL "print-dialog-extension folder of the driver, below dist/")
set(TAVRO_CFFILTER_DIST "${TAVRO_PDE_DIST}/TavroCFFilter.bundle/Contents/MacOS"
    CACHE INTERNAL "folder of TavroCFFilter, below dist/")
# TavroCFFilter finds the module three folders above its own.
set(TAVRO_CFFILTER_RPATH "$ORIGIN/../../.."
    CACHE INTERNAL "run path of programs in the filter's folder")

set(TAVRO_PDE_DIR "${TAVRO_DIST_DIR}/${TAVRO_PDE_DIST}"
    CACHE INTERNAL "print-dialog-extension folder of the driver")
set(TAVRO_JP_MODULE_DIR "${TAVRO_PDE_DIR}"
    CACHE INTERNAL "folder of libzuvjp2")
get_filename_component(_tavro_sample_servers "${CMAKE_CURRENT_LIST_DIR}/../../../outside/printservers" ABSOLUTE)
set(TAVRO_SAMPLE_PRINTSERVERS "${_tavro_sample_servers}"
    CACHE INTERNAL "the sample print servers (fixtures of the module stand-in)")
