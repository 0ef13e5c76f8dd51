# The crate webview2-com-sys, fetched at the pinned version by
# scripts/setup-windows.sh into build-windows/_deps: WebView2Loader.dll for the
# program and bindings.rs for the check of our COM declarations.
set(CN_WEBVIEW2_CRATE ${PROJECT_SOURCE_DIR}/build-windows/_deps/webview2-com-sys CACHE PATH "Unpacked crate webview2-com-sys")
set(CN_WEBVIEW2_LOADER_DLL ${CN_WEBVIEW2_CRATE}/x64/WebView2Loader.dll)
set(CN_WEBVIEW2_BINDINGS ${CN_WEBVIEW2_CRATE}/src/bindings.rs)
if(NOT EXISTS ${CN_WEBVIEW2_LOADER_DLL} OR NOT EXISTS ${CN_WEBVIEW2_BINDINGS})
  message(FATAL_ERROR "webview2-com-sys missing in ${CN_WEBVIEW2_CRATE}: run scripts/setup-windows.sh")
endif()
set(CN_XRAY_WINDOWS_EXE "$ENV{CN_XRAY_WINDOWS_EXE}" CACHE FILEPATH "The Xray core for Windows")

# cn_place_beside(<target> <file> <name>): copies <file> next to the target's
# executable as <name>.
function(cn_place_beside target file name)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${out}
    DEPENDS ${file}
    COMMENT "Placing ${name} beside ${target}"
    VERBATIM)
  add_custom_target(${target}_${name}_beside ALL DEPENDS ${out})
  add_dependencies(${target} ${target}_${name}_beside)
endfunction()
