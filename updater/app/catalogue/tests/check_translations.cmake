# Checks that each shipped catalogue translates every text of the template:
#   cmake -DPOT=<trqx.pot> -DPO_FILES=<po;po...> -DWORK=<folder> -P check_translations.cmake
# A text the sources mark but a catalogue leaves empty or fuzzy shows in English amid the
# language's texts. A translation equal to its id is taken for a pasted placeholder unless
# the id is listed below as written the same in that language.
find_program(MSGMERGE msgmerge REQUIRED)
find_program(MSGATTRIB msgattrib REQUIRED)
find_program(MSGEXEC msgexec REQUIRED)
if(NOT EXISTS "${POT}")
  message(FATAL_ERROR "no template at ${POT}: build the target updater_catalogue first")
endif()

# Ids a language writes as English does, by language (the po file's name).
set(same_de
  "OK"       # the button's word in German too
  "Version"  # the same noun in German
  "SP"       # a service pack level is "SP2" in German too (the level follows unspaced)
)

# The ids (one a line) of the messages in a po file; the header's empty id left out.
function(list_ids po out)
  execute_process(
    COMMAND ${MSGEXEC} -i ${po} sh -c "[ -n \"$MSGEXEC_MSGID\" ] && printf '  \"%s\"\\n' \"$MSGEXEC_MSGID\"; exit 0"
    OUTPUT_VARIABLE ids RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "msgexec failed on ${po}")
  endif()
  set(${out} "${ids}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failed FALSE)
foreach(po IN LISTS PO_FILES)
  get_filename_component(name "${po}" NAME_WE)
  set(merged ${WORK}/${name}.po)
  execute_process(
    COMMAND ${MSGMERGE} --quiet --no-fuzzy-matching --output-file=${merged} ${po} ${POT}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "msgmerge failed on ${po}")
  endif()

  # A fuzzy translation is not shown, so it counts as none.
  execute_process(
    COMMAND ${MSGATTRIB} --no-obsolete --clear-fuzzy --empty --force-po --output-file=${WORK}/${name}-unfuzzy.po ${merged}
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND ${MSGATTRIB} --untranslated --force-po --output-file=${WORK}/${name}-missing.po ${WORK}/${name}-unfuzzy.po
    COMMAND_ERROR_IS_FATAL ANY)
  list_ids(${WORK}/${name}-missing.po missing)
  if(missing)
    message(SEND_ERROR "${po} leaves texts of the sources untranslated (or fuzzy):\n${missing}")
    set(failed TRUE)
  endif()

  # msgexec hands each translation on standard input and its id in MSGEXEC_MSGID.
  execute_process(
    COMMAND ${MSGEXEC} -i ${WORK}/${name}-unfuzzy.po sh -c
      "exec 3<&0; [ -n \"$MSGEXEC_MSGID\" ] && printf '%s' \"$MSGEXEC_MSGID\" | cmp -s - /dev/fd/3 && printf '%s\\n' \"$MSGEXEC_MSGID\"; exit 0"
    OUTPUT_VARIABLE same RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "msgexec failed on ${merged}")
  endif()
  string(REGEX REPLACE "\n$" "" same "${same}")
  string(REPLACE "\n" ";" same "${same}")
  if(same)
    list(REMOVE_ITEM same ${same_${name}})
  endif()
  if(same)
    list(JOIN same "\"\n  \"" lines)
    message(SEND_ERROR "${po} gives the English text as the translation of:\n  \"${lines}\"\n"
            "(an id that the language writes the same belongs in this script's list)")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "translation check failed")
endif()
