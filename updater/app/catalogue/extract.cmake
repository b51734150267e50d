# Writes the catalogue template trqx.pot from the updater's sources, run by the build:
#   cmake -DSOURCE_ROOT=<repo> -DSTAGING=<folder> -DOUTPUT=<pot> -DXGETTEXT=<program>
#         -DFILES=<paths relative to SOURCE_ROOT, ;-separated> -P extract.cmake
#
# The sources pass message ids as wxGetTranslation(wxS("...")), which xgettext does not see
# as a literal argument; staged copies lose the wxS() around such ids (nothing else
# changes, lines included, so the template's references stay right).
foreach(var SOURCE_ROOT STAGING OUTPUT XGETTEXT FILES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "extract.cmake: ${var} is required")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGING}")
set(staged)
list(REMOVE_ITEM FILES "")
foreach(relative IN LISTS FILES)
  file(READ "${SOURCE_ROOT}/${relative}" text)
  string(REGEX REPLACE "wxGetTranslation\\(wxS\\((\"([^\"\\\\]|\\\\.)*\")\\)"
         "wxGetTranslation(\\1" text "${text}")
  file(WRITE "${STAGING}/${relative}" "${text}")
  list(APPEND staged "${relative}")
endforeach()

execute_process(
  COMMAND "${XGETTEXT}" --language=C++ --from-code=UTF-8 --add-comments=TRANSLATORS:
          --keyword=_ --keyword=wxTRANSLATE --keyword=wxGetTranslation:1 --keyword=wxPLURAL:1,2
          --package-name=trqx --sort-by-file --directory=${STAGING} --output=${OUTPUT} ${staged}
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "xgettext failed: ${errors}")
endif()
