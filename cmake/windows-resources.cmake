# The Windows resources of a program: icon (resources/icon.ico), version information with the
# project's version, and the application manifest (long paths, Common Controls 6, per-monitor DPI
# awareness, run as invoker). Compiled with the resource compiler CMake finds (MinGW's windres
# in a cross build, rc.exe with MSVC); nothing on other systems.
#
#     tabrova_windows_resources(tabrova "Tabrova工具")
function(tabrova_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(TABROVA_PROGRAM "${target}")
  set(TABROVA_FILE_DESCRIPTION "${description}")
  set(TABROVA_ICON "${PROJECT_SOURCE_DIR}/resources/icon.ico")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}-resources")
  set(TABROVA_MANIFEST "${dir}/${target}.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/resources/windows/program.manifest.in" "${TABROVA_MANIFEST}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/resources/windows/program.rc.in" "${dir}/${target}.rc" @ONLY)
  # The .rc names the icon and the manifest: a change to either compiles it again.
  set_source_files_properties("${dir}/${target}.rc" PROPERTIES
    OBJECT_DEPENDS "${TABROVA_ICON};${TABROVA_MANIFEST}")
  target_sources(${target} PRIVATE "${dir}/${target}.rc")
  if(MSVC)
    # The manifest comes from the resource; the linker adds none of its own.
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
endfunction()
