# Helpers shared by every folder's CMakeLists.txt.

# plv_folder_library(<target> [DEPS <targets>...] [PKG <imported targets>...])
# One library per folder, built from every .cpp in it (static; shared for the
# platform stand-ins). A folder without
# sources yet becomes an INTERFACE library so that dependents link regardless.
function(plv_folder_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY PLV_FOLDER_TARGETS "${rel}=${target}")
  # The platform stand-ins are shared libraries, so the program and both
  # delivered libraries hold one copy of their process-wide state.
  set(kind STATIC)
  if(rel MATCHES "^platform/")
    set(kind SHARED)
  endif()
  if(sources)
    add_library(${target} ${kind} ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# plv_test_folder(<name> <dir> [LABEL <label>] DEPS <targets>...)
# One GoogleTest executable per tests/ folder, from every .cpp in it.
function(plv_test_folder name dir)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(test_${name} PRIVATE
    PLV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" PLV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(label ${name})
  if(ARG_LABEL)
    set(label ${ARG_LABEL})
  endif()
  if(TARGET resource_pack)
    add_dependencies(test_${name} resource_pack)
  endif()
  gtest_discover_tests(test_${name} PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                       DISCOVERY_TIMEOUT 60)
endfunction()

# plv_mirrored(<kind> <callback>): for every source folder F with a folder
# <kind>/F holding .cpp files, calls <callback>(<name> <dir> <target>).
function(plv_folder_target folder out)
  get_property(pairs GLOBAL PROPERTY PLV_FOLDER_TARGETS)
  foreach(pair IN LISTS pairs)
    string(REPLACE "=" ";" kv "${pair}")
    list(GET kv 0 k)
    list(GET kv 1 v)
    if(k STREQUAL folder)
      set(${out} ${v} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()
