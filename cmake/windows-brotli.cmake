# Brotli for the Windows cross build, compiled from Debian's sources, which
# scripts/setup-windows.sh fetches into build-windows/_deps/brotli (Debian
# has no MinGW Brotli). Defines cn_brotlidec (and cn_brotlienc on request).
set(CN_BROTLI_SOURCE ${PROJECT_SOURCE_DIR}/build-windows/_deps/brotli CACHE PATH "Brotli sources for the cross build")
if(NOT EXISTS ${CN_BROTLI_SOURCE}/c/include/brotli/decode.h)
  message(FATAL_ERROR "Brotli sources missing in ${CN_BROTLI_SOURCE}: run scripts/setup-windows.sh")
endif()
if(NOT TARGET cn_brotlidec)
  file(GLOB _cn_brotli_common ${CN_BROTLI_SOURCE}/c/common/*.c)
  file(GLOB _cn_brotli_dec ${CN_BROTLI_SOURCE}/c/dec/*.c)
  add_library(cn_brotlidec STATIC ${_cn_brotli_common} ${_cn_brotli_dec})
  target_include_directories(cn_brotlidec SYSTEM PUBLIC ${CN_BROTLI_SOURCE}/c/include)
  set_target_properties(cn_brotlidec PROPERTIES C_STANDARD 99)
endif()
