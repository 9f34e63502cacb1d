# Writes the linker's dynamic list of the program (OUTPUT): every symbol the modules (MODULES,
# a list of built shared libraries) refer to or define for the process, which the program then
# exports when it defines it too. A module's reference binds to the program's copy of what
# the program holds (so singletons and exceptions are shared with it); nothing else of the
# program is exported. Run at build time with -DNM=... -DMODULES=... -DOUTPUT=....
set(names "")
foreach(module IN LISTS MODULES)
  execute_process(COMMAND "${NM}" -D --format=posix "${module}"
    OUTPUT_VARIABLE table RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot list the dynamic symbols of ${module}")
  endif()
  string(REPLACE "\n" ";" lines "${table}")
  foreach(line IN LISTS lines)
    # "name type [value size]": global and weak symbols, defined or not.
    if(line MATCHES "^([^ ]+) [UTDBRVWwiu] ")
      string(REGEX REPLACE "@.*$" "" name "${CMAKE_MATCH_1}")
      list(APPEND names "${name}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(text "{\n")
foreach(name IN LISTS names)
  string(APPEND text "  \"${name}\";\n")
endforeach()
string(APPEND text "};\n")
# Unchanged lists keep their time, so the program is linked again only when they change.
set(previous "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
