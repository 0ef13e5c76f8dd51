# The packer runs on the build machine: in the cross build it is built
# natively (the project's own tools/packer, configured as a Linux build of its
# own), and cn_add_packed_bundle runs that build's cn-packer.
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

set(CN_PACKER ${CN_NATIVE_PACKER} CACHE INTERNAL "The packer's command")
set(CN_PACKER_TARGET cn_native_packer CACHE INTERNAL "The target that builds the packer")
include(${PROJECT_SOURCE_DIR}/cmake/packed-bundle.cmake)
