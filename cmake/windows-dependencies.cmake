# Answers find_package for the Windows cross build, where Debian has no MinGW
# packages: GoogleTest is compiled from Debian's sources (libgtest-dev ships
# them in /usr/src/googletest), nlohmann-json is header-only. Everything else
# falls through to the ordinary search in the MinGW sysroot.
set(CN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")

macro(cn_windows_find_package method name)
  if("${name}" STREQUAL "GTest")
    if(NOT TARGET gtest)
      set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
      add_subdirectory(${CN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
      foreach(_cn_gt gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${_cn_gt})
          add_library(GTest::${_cn_gt} ALIAS ${_cn_gt})
        endif()
      endforeach()
      # The older spellings of FindGTest.
      if(NOT TARGET GTest::GTest)
        add_library(GTest::GTest ALIAS gtest)
        add_library(GTest::Main ALIAS gtest_main)
      endif()
    endif()
    set(GTest_FOUND TRUE)
    set(GTEST_FOUND TRUE)
  elseif("${name}" STREQUAL "nlohmann_json")
    if(NOT TARGET nlohmann_json::nlohmann_json)
      add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
      set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${CN_MINGW_HEADERS})
    endif()
    set(nlohmann_json_FOUND TRUE)
  endif()
endmacro()

cmake_language(SET_DEPENDENCY_PROVIDER cn_windows_find_package SUPPORTED_METHODS FIND_PACKAGE)
