# veltrana_module(<target> [SHARED] LIBS <libs...>)
# A static (or shared) library made of every .cpp under the calling folder.
# Headers are included by their path from the repository root ("lib/async/stream.h").
function(veltrana_module target)
  cmake_parse_arguments(ARG "SHARED" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(ARG_SHARED)
    add_library(${target} SHARED ${sources})
  else()
    add_library(${target} STATIC ${sources})
  endif()
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# veltrana_gtest(<name> LIBS <libs...> [SOURCES <files...>])
# One GoogleTest executable of every .cpp in the calling test folder (or SOURCES),
# linked with the shared Qt-aware test main; each test case becomes one ctest test.
function(veltrana_gtest name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE veltrana_test_main ${ARG_LIBS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
