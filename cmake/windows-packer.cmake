# The packer runs on the build machine: in the cross build it is built
# natively (the project's own tools/packer, configured as a Linux build of its
# own) and cn_add_packed_bundle runs that build's cn-packer.
include(ExternalProject)
set(_cn_native ${CMAKE_BINARY_DIR}/native-tools)
set(CN_NATIVE_PACKER ${_cn_native}/build/tools/packer/cn-packer CACHE INTERNAL "The packer built for the build machine")
if(NOT TARGET cn_native_packer)
  ExternalProject_Add(cn_native_packer
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${_cn_native}/build
    PREFIX ${_cn_native}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCN_WITH_HOST=OFF -DCN_WITH_UI=OFF
               -DCN_WITH_SERVICE=OFF -DCN_WITH_BENCH=OFF -DCN_WITH_E2E=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target cn-packer
    BUILD_BYPRODUCTS ${CN_NATIVE_PACKER}
    INSTALL_COMMAND ""
    BUILD_ALWAYS OFF)
endif()

function(cn_add_packed_bundle lib)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER;FUNCTION;CSP_API_BASE" "DEPENDS")
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${lib}.cpp)
  # The same content security policy as the native build's (tools/packer).
  set(policy)
  if(arg_CSP_API_BASE)
    string(REGEX MATCH "^[A-Za-z][A-Za-z0-9+.-]*://[^/?#]+" origin "${arg_CSP_API_BASE}")
    if(NOT origin)
      message(FATAL_ERROR "${lib}: CSP_API_BASE is not an absolute URL: ${arg_CSP_API_BASE}")
    endif()
    set(policy --csp-api-origin ${origin})
  endif()
  add_custom_command(
    OUTPUT ${src}
    COMMAND ${CN_NATIVE_PACKER} --out ${src} --function ${arg_FUNCTION} --depfile ${src}.d ${policy} ${arg_FOLDER}
    DEPENDS cn_native_packer ${arg_DEPENDS}
    DEPFILE ${src}.d
    COMMENT "Packing ${arg_FOLDER}"
    VERBATIM)
  add_library(${lib} STATIC ${src})
  target_link_libraries(${lib} PUBLIC cn_common)
endfunction()
