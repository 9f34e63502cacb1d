# Modules and their include folders.
#
# Every module (a library made of one source folder) gets an include folder of its own in the
# build tree, holding links to its headers only, under their path from the repository root
# ("lib/async/stream.h"). A module's include folder reaches the targets that link the module, so
# a header can be included only by code whose target declares that module as a dependency: an
# include that reaches up a layer, or into a module not declared, fails to build. The repository
# root itself is on nobody's include path.

# _veltrana_include_view(<target> <folder> <excluded subfolders...>)
# Fills the include folder of <target> with links to the headers of <folder> (relative to the
# repository root) and makes it the target's include directory.
function(_veltrana_include_view target folder)
  set(excluded ${ARGN})
  set(view "${PROJECT_BINARY_DIR}/include/${target}")
  file(REMOVE_RECURSE "${view}")
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}"
    "${PROJECT_SOURCE_DIR}/${folder}/*.h")
  foreach(header IN LISTS headers)
    set(skip FALSE)
    foreach(sub IN LISTS excluded)
      if(header MATCHES "^${folder}/${sub}/")
        set(skip TRUE)
      endif()
    endforeach()
    if(NOT skip)
      get_filename_component(dir "${view}/${header}" DIRECTORY)
      file(MAKE_DIRECTORY "${dir}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${header}" "${view}/${header}" SYMBOLIC)
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${view}" "${PROJECT_BINARY_DIR}/generated")
  else()
    target_include_directories(${target} PUBLIC "${view}" "${PROJECT_BINARY_DIR}/generated")
  endif()
endfunction()

# _veltrana_sources(<out-var> <folder> <excluded subfolders...>)
function(_veltrana_sources out folder)
  set(excluded ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/${folder}/*.cpp" "${PROJECT_SOURCE_DIR}/${folder}/*.h")
  foreach(sub IN LISTS excluded)
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${folder}/${sub}/")
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Checks that every named dependency is a target: a misspelt or not-yet-defined module must
# fail the configuration, never be skipped.
function(_veltrana_require_targets owner)
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^\\$<" OR dep MATCHES "^-")
      continue()
    endif()
    if(NOT TARGET ${dep} AND NOT dep MATCHES "^(Qt6|QCoro6|ICU|OpenSSL|SQLite|PkgConfig|GTest|benchmark|Boost|PostgreSQL|spdlog|nlohmann_json|Qt6Keychain)::"
       AND NOT dep MATCHES "^(phonenumber|pthread|dl|rt)$")
      message(FATAL_ERROR "${owner} depends on '${dep}', which is no target (a module defined later, or a typo)")
    endif()
  endforeach()
endfunction()

# veltrana_module(<target> [SHARED|OBJECT] [STANDARD] [FOLDER <dir>] [EXCLUDE <subfolders...>]
#                 [DEPENDS <targets...>] [PRIVATE_DEPENDS <targets...>])
# A library made of every .cpp under FOLDER (default: the calling folder), except the
# EXCLUDE subfolders. DEPENDS are public (their headers may appear in this module's headers),
# PRIVATE_DEPENDS are used by the sources only. A folder with no sources yet gives an interface
# library, so that the layers above can already declare it.
function(veltrana_module target)
  cmake_parse_arguments(ARG "SHARED;OBJECT;STANDARD" "FOLDER" "EXCLUDE;DEPENDS;PRIVATE_DEPENDS;LIBS" ${ARGN})
  if(ARG_FOLDER)
    set(folder "${ARG_FOLDER}")
  else()
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  _veltrana_require_targets(${target} ${ARG_DEPENDS} ${ARG_PRIVATE_DEPENDS} ${ARG_LIBS})
  _veltrana_sources(sources "${folder}" ${ARG_EXCLUDE})
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(NOT compiled)
    add_library(${target} INTERFACE ${sources})
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS} ${ARG_LIBS} ${ARG_PRIVATE_DEPENDS})
  else()
    if(ARG_SHARED)
      add_library(${target} SHARED ${sources})
    elseif(ARG_OBJECT)
      add_library(${target} OBJECT ${sources})
    else()
      add_library(${target} STATIC ${sources})
    endif()
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} ${ARG_LIBS})
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPENDS})
    if(ARG_STANDARD)
      veltrana_precompile(${target} STANDARD)
    else()
      veltrana_precompile(${target})
    endif()
  endif()
  _veltrana_include_view(${target} "${folder}" ${ARG_EXCLUDE})
endfunction()

# veltrana_tree_view(<target> <folder>)
# Gives <target> an include folder with the headers of <folder> (tests, fixtures).
function(veltrana_tree_view target folder)
  _veltrana_include_view(${target} "${folder}")
endfunction()

# Precompiled headers, in two tiers. The standard tier (the target veltrana_pch_std) holds only
# standard library headers: the modules below Qt (lib/support, lib/sqlite, lib/router,
# backend/common) use it and link nothing more, so they cannot include Qt, QCoro, spdlog or
# nlohmann without declaring them. The full tier (veltrana_pch) adds the Qt headers that nearly
# every other source includes. The compiler uses a header only where the macros defined on the
# command line include those of its owner, which veltrana_precompile ensures by linking the
# same libraries.
set(VELTRANA_PCH_STD_HEADERS
  <algorithm> <array> <chrono> <cstdint> <exception> <functional> <map> <memory> <optional>
  <set> <string> <string_view> <unordered_map> <utility> <variant> <vector>)
set(VELTRANA_PCH_HEADERS
  ${VELTRANA_PCH_STD_HEADERS}
  <QByteArray> <QDateTime> <QHash> <QList> <QObject> <QPointer> <QString> <QStringList>
  <QTimer> <QVariant>
  <QCoro/QCoroTask>
  <spdlog/spdlog.h>
  <nlohmann/json.hpp>)

# veltrana_precompile(<target> [STANDARD])
function(veltrana_precompile target)
  cmake_parse_arguments(ARG "STANDARD" "" "" ${ARGN})
  if(NOT VELTRANA_PCH)
    return()
  endif()
  if(ARG_STANDARD)
    target_precompile_headers(${target} REUSE_FROM veltrana_pch_std)
    return()
  endif()
  target_link_libraries(${target} PRIVATE Qt6::Core QCoro6::Core spdlog::spdlog nlohmann_json::nlohmann_json)
  target_precompile_headers(${target} REUSE_FROM veltrana_pch)
endfunction()

# veltrana_test(<name> [QTEST] [SOURCES <files...>] [FOLDERS <dirs...>] LIBS <libs...>)
# One test executable made of the .cpp files of the given folders (recursively, default: the
# calling folder) and SOURCES. A GoogleTest executable links the shared Qt-aware test main and
# registers each test case as one ctest test; a QTEST one is a Qt Test program with its own
# main, registered as one ctest test named <name>.
function(veltrana_test name)
  cmake_parse_arguments(ARG "QTEST" "SHARDS" "LIBS;SOURCES;FOLDERS" ${ARGN})
  _veltrana_require_targets(${name} ${ARG_LIBS})
  set(sources ${ARG_SOURCES})
  if(NOT ARG_FOLDERS AND NOT ARG_SOURCES)
    set(ARG_FOLDERS "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  foreach(dir IN LISTS ARG_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(FILTER found EXCLUDE REGEX "/fuzz/")
    list(APPEND sources ${found})
  endforeach()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE veltrana_test_support ${ARG_LIBS})
  veltrana_precompile(${name})
  if(ARG_QTEST)
    target_link_libraries(${name} PRIVATE Qt6::Test)
    if(ARG_SHARDS)
      # Several tests of one program, each running every SHARDS-th test class, side by side
      # and each within its own time limit.
      math(EXPR last "${ARG_SHARDS} - 1")
      foreach(shard RANGE ${last})
        add_test(NAME ${name}_${shard} COMMAND ${name})
        set_tests_properties(${name}_${shard} PROPERTIES ENVIRONMENT
          "QT_QPA_PLATFORM=offscreen;VELTRANA_TEST_TOTAL_SHARDS=${ARG_SHARDS};VELTRANA_TEST_SHARD_INDEX=${shard}")
      endforeach()
    else()
      add_test(NAME ${name} COMMAND ${name})
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
  else()
    target_link_libraries(${name} PRIVATE veltrana_test_main)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# veltrana_forbid_links(<target> <forbidden targets...>)
# Fails the configuration when <target> links any of the forbidden targets, directly or
# through the libraries it links (the App must never carry the in-process backend).
function(veltrana_forbid_links target)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      if(link IN_LIST ARGN)
        message(FATAL_ERROR "${target} must not link ${link} (reached through ${current})")
      endif()
      if(TARGET ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
endfunction()

# veltrana_archive_choice(<target> <shared target> <archive file name> <property>)
# An interface library standing for a system library that a final link may take from its
# static archive: a program or library whose <property> is true links <archive file name>
# (when the system has it), every other one <shared target>. The desktop program takes its
# small C libraries from their archives, so that the loader does not look up their symbols at
# each start; tests and the shared libApp.so keep the shared ones (an archive of code built for
# programs cannot go into a shared library).
function(veltrana_archive_choice target shared archive property)
  add_library(${target} INTERFACE)
  find_library(${target}_ARCHIVE NAMES "${archive}")
  mark_as_advanced(${target}_ARCHIVE)
  target_include_directories(${target} INTERFACE $<TARGET_PROPERTY:${shared},INTERFACE_INCLUDE_DIRECTORIES>)
  if(${target}_ARCHIVE)
    target_link_libraries(${target} INTERFACE
      "$<IF:$<BOOL:$<TARGET_PROPERTY:${property}>>,${${target}_ARCHIVE},${shared}>")
  else()
    target_link_libraries(${target} INTERFACE ${shared})
  endif()
endfunction()
