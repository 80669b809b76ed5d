# Writes the bash completion of velqor-compress from its own --help, so the
# options it offers are the ones the program has.
#   cmake -DPROGRAM=<velqor-compress> -DOUTPUT=<file> -P completion.cmake
#
# An option line of the help starts with blanks and a dash: its first word
# holds the names ("-o,--output"), and a word in capitals right after it the
# kind of value it takes (DIR: folders, FILE, PATH or F: files, any other: a
# value not completed; "TEXT:{a,b}": one of those words).
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()

string(REPLACE ";" "," help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(options)
set(folder_options)
set(file_options)
set(value_options)
set(choice_cases "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^ +(-[^ ]+)( ([A-Z][A-Z0-9_]*)(:\\{([^}]*)\\})?)?( |$)")
    continue()
  endif()
  set(value "${CMAKE_MATCH_3}")
  set(choices "${CMAKE_MATCH_5}")
  string(REPLACE "," ";" names "${CMAKE_MATCH_1}")
  set(line_names)
  foreach(name IN LISTS names)
    if(name MATCHES "^--?[A-Za-z0-9][-A-Za-z0-9]*$")
      list(APPEND line_names "${name}")
    endif()
  endforeach()
  if(NOT line_names)
    continue()
  endif()
  list(APPEND options ${line_names})
  if(value STREQUAL "")
    continue()
  endif()
  if(NOT choices STREQUAL "")
    list(JOIN line_names "|" pattern)
    string(REPLACE "," " " words "${choices}")
    string(APPEND choice_cases
           "        ${pattern})\n"
           "            COMPREPLY=(\$(compgen -W '${words}' -- \"\$cur\"))\n"
           "            return\n"
           "            ;;\n")
  elseif(value STREQUAL "DIR")
    list(APPEND folder_options ${line_names})
  elseif(value MATCHES "^(FILE|PATH|F)$")
    list(APPEND file_options ${line_names})
  else()
    list(APPEND value_options ${line_names})
  endif()
endforeach()
if(NOT options)
  message(FATAL_ERROR "no options found in the help of ${PROGRAM}")
endif()
list(REMOVE_DUPLICATES options)
foreach(kind folder file value)
  if(${kind}_options)
    list(REMOVE_DUPLICATES ${kind}_options)
  endif()
endforeach()

set(cases "")
foreach(kind folder file value)
  if(NOT ${kind}_options)
    continue()
  endif()
  list(JOIN ${kind}_options "|" pattern)
  if(kind STREQUAL "folder")
    set(action "_filedir -d")
  elseif(kind STREQUAL "file")
    set(action "_filedir")
  else()
    set(action ":")
  endif()
  string(APPEND cases "        ${pattern})\n            ${action}\n            return\n            ;;\n")
endforeach()
string(APPEND cases "${choice_cases}")
list(JOIN options " " words)

file(WRITE "${OUTPUT}" "# bash completion for velqor-compress                       -*- shell-script -*-
# Made from `velqor-compress --help` when the program was built.

_velqor_compress()
{
    local cur prev words cword split
    _init_completion -s || return

    case \$prev in
${cases}    esac
    \$split && return

    if [[ \$cur == -* ]]; then
        COMPREPLY=(\$(compgen -W '${words}' -- \"\$cur\"))
        return
    fi
    _filedir
} &&
    complete -F _velqor_compress velqor-compress

# ex: filetype=sh
")
