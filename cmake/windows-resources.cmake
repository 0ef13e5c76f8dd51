# The version resource and icon of Windows executables (windres):
#   include(${PROJECT_SOURCE_DIR}/cmake/windows-resources.cmake)
#   cn_add_windows_resources(<target>)
# Names and version come from src/common/app_identity.h, the icon from the
# PNGs in packaging/icons/png (the largest one, scaled into every .ico size).
enable_language(RC)

function(_cn_identity_value name out)
  file(STRINGS ${PROJECT_SOURCE_DIR}/src/common/app_identity.h line REGEX "${name} = \"[^\"]*\"")
  string(REGEX REPLACE ".*${name} = \"([^\"]*)\".*" "\\1" value "${line}")
  if(NOT value)
    message(FATAL_ERROR "${name} not found in src/common/app_identity.h")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(cn_add_windows_resources target)
  find_program(CN_IMAGEMAGICK_CONVERT convert REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/windows-resources)
  set(ico ${dir}/corvanenet.ico)
  if(NOT TARGET cn_windows_icon)
    file(GLOB pngs ${PROJECT_SOURCE_DIR}/packaging/icons/png/*.png)
    set(largest "")
    set(largest_width 0)
    foreach(png IN LISTS pngs)
      # "icon-<size>.png": the size is the number in the name.
      get_filename_component(stem ${png} NAME_WE)
      string(REGEX MATCH "[0-9]+" width "${stem}")
      if(width AND width GREATER largest_width)
        set(largest ${png})
        set(largest_width ${width})
      endif()
    endforeach()
    if(largest)
      set(source_args ${largest})
      set(source_deps ${largest})
    else()
      # No artwork yet: a plain mark so the executable still has an icon.
      set(source_args -size 256x256 xc:none -fill "#1b2a4a" -draw "roundrectangle 8,8 248,248 48,48"
                      -fill "#3fd0c9" -draw "circle 128,128 128,52" -fill "#1b2a4a" -draw "circle 128,128 128,88")
      set(source_deps "")
    endif()
    add_custom_command(
      OUTPUT ${ico}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CN_IMAGEMAGICK_CONVERT} ${source_args} -background none
              -define icon:auto-resize=256,128,64,48,32,16 ${ico}
      DEPENDS ${source_deps}
      COMMENT "Making the Windows icon"
      VERBATIM)
    add_custom_target(cn_windows_icon DEPENDS ${ico})
  endif()

  _cn_identity_value(kProductName CN_PRODUCT_NAME)
  _cn_identity_value(kCompanyName CN_COMPANY_NAME)
  _cn_identity_value(kVersion CN_VERSION)
  string(REPLACE "." ";" parts "${CN_VERSION}")
  list(GET parts 0 CN_VERSION_MAJOR)
  list(GET parts 1 CN_VERSION_MINOR)
  list(GET parts 2 CN_VERSION_PATCH)
  set(CN_ICO_FILE ${ico})
  set(CN_RESOURCE_TARGET ${target})
  set(CN_RESOURCE_FILE ${target}.exe)
  set(rc ${dir}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/src/main/windows/corvanenet.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ico})
  add_dependencies(${target} cn_windows_icon)
endfunction()
