# The layers, enforced by the build: xlsx <- operations <- core <- shell, cli.
#
# A library's sources see their own folder whole and, of the libraries they link, the public
# headers only; the repository root is on no library's include path, so an operation that
# includes a header of the shell does not compile. Headers keep their paths ("xlsx/workbook.h",
# "core/modes.h") through folders of links in the build tree:
#   <build>/layers/<target>/private/<folder>          -> the library's source folder
#   <build>/layers/<target>/public/<folder>/<header>  -> each public header (a header may sit in a
#                                                       sub-folder: "link/link_prefetch.h")
#   <build>/layers/<target>/platform/<folder>/<header> -> each PLATFORM header
# PLATFORM headers are helpers over the system (cores, mapped files, the allocator) that the
# library holds but that are no part of its face: they are published apart, through the interface
# library <target>_platform, which a library above links by name where it needs them.
# The tests, benchmarks and fuzz targets look inside the layers and keep the root.
#
#   tabrova_layer(<target> FOLDER <folder> [PUBLIC <header>...] [PLATFORM <header>...])
function(tabrova_layer target)
  cmake_parse_arguments(L "" "FOLDER" "PUBLIC;PLATFORM" ${ARGN})
  set(base "${CMAKE_BINARY_DIR}/layers/${target}")
  set(private "${base}/private")
  set(public "${base}/public")
  set(platform "${base}/platform")
  # Made afresh at each configure, so a header taken out of PUBLIC is gone.
  file(REMOVE_RECURSE "${base}")
  get_filename_component(parent "${private}/${L_FOLDER}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}" "${public}/${L_FOLDER}" "${platform}/${L_FOLDER}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${L_FOLDER}" "${private}/${L_FOLDER}" RESULT failed SYMBOLIC)
  foreach(kind IN ITEMS PUBLIC PLATFORM)
    if(kind STREQUAL "PUBLIC")
      set(into "${public}")
    else()
      set(into "${platform}")
    endif()
    foreach(header IN LISTS L_${kind})
      if(NOT EXISTS "${PROJECT_SOURCE_DIR}/${L_FOLDER}/${header}")
        message(FATAL_ERROR "tabrova_layer(${target}): no header ${L_FOLDER}/${header}")
      endif()
      if(NOT failed)
        get_filename_component(header_dir "${into}/${L_FOLDER}/${header}" DIRECTORY)
        file(MAKE_DIRECTORY "${header_dir}")
        file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${L_FOLDER}/${header}" "${into}/${L_FOLDER}/${header}"
             RESULT failed SYMBOLIC)
      endif()
    endforeach()
  endforeach()
  if(L_PLATFORM)
    add_library(${target}_platform INTERFACE)
    target_link_libraries(${target}_platform INTERFACE ${target})
  endif()
  if(failed)
    # A file system without symbolic links: the layers are not checked in this build.
    message(WARNING "tabrova_layer(${target}): no symbolic links here (${failed}); the layers are not enforced")
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    return()
  endif()
  target_include_directories(${target} PRIVATE "${private}" PUBLIC "${public}")
  if(L_PLATFORM)
    target_include_directories(${target}_platform INTERFACE "${platform}")
  endif()
endfunction()

# Warnings are errors in the sources of this repository (TABROVA_WERROR; the build scripts and CI
# turn it on), not in third-party sources nor in the files that moc and rcc generate, which are
# not among a target's sources when this runs. A target of third-party sources inside the tree has
# the property TABROVA_THIRD_PARTY.
function(tabrova_warnings_as_errors)
  if(NOT TABROVA_WERROR)
    return()
  endif()
  if(MSVC)
    set(flag /WX)
  else()
    set(flag -Werror)
  endif()
  set(dirs "${PROJECT_SOURCE_DIR}")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(third_party ${target} TABROVA_THIRD_PARTY)
      if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY" OR third_party)
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      set(ours "")
      foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.(c|cc|cpp)$")
          continue()
        endif()
        get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${source_dir}")
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source}" NORMALIZE inside)
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" NORMALIZE generated)
        if(inside AND NOT generated)
          list(APPEND ours "${source}")
        endif()
      endforeach()
      if(ours)
        set_property(SOURCE ${ours} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${flag})
      endif()
    endforeach()
  endwhile()
endfunction()
