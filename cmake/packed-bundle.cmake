# cn_add_packed_bundle(<library> FOLDER <dir> FUNCTION <qualified name>
#                      [CSP_API_BASE <url>] [DEPENDS <targets/files>...])
# Packs <dir> at build time into a static library that defines the function.
# With CSP_API_BASE, HTML answers carry a content security policy that lets
# the page reach that URL's origin. The packer runs on the build machine:
# CN_PACKER is its command and CN_PACKER_TARGET the target that builds it,
# set by tools/packer (native) or cmake/windows-packer.cmake (cross build).
function(cn_add_packed_bundle lib)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER;FUNCTION;CSP_API_BASE" "DEPENDS")
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${lib}.cpp)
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
    COMMAND ${CN_PACKER} --out ${src} --function ${arg_FUNCTION} --depfile ${src}.d ${policy} ${arg_FOLDER}
    DEPENDS ${CN_PACKER_TARGET} ${arg_DEPENDS}
    DEPFILE ${src}.d
    COMMENT "Packing ${arg_FOLDER}"
    VERBATIM)
  add_library(${lib} STATIC ${src})
  target_link_libraries(${lib} PUBLIC cn_common)
endfunction()
