# A static liblzma for the wheels (tools/wheel_liblzma.sh): PYLZMA_LIBLZMA when PYLZMA_LIBLZMA_STATIC names its prefix.
#
# Empty (the default) leaves the choice to CMakeLists.txt, which links the system's liblzma. The prefix may also come
# from the environment variable of the same name (cibuildwheel's `environment`), and may be relative to the project.
# The archive's symbols are hidden, and the modules' version scripts export their PyInit_ entries only, so no copy of
# liblzma's API leaves them.
set(PYLZMA_LIBLZMA_STATIC "$ENV{PYLZMA_LIBLZMA_STATIC}" CACHE PATH
  "Prefix of a static liblzma to link into the modules (empty: the system's)")

if(PYLZMA_LIBLZMA_STATIC)
  get_filename_component(PYLZMA_LIBLZMA_PREFIX "${PYLZMA_LIBLZMA_STATIC}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
  find_library(PYLZMA_LIBLZMA_ARCHIVE NAMES liblzma.a lzma.lib liblzma.lib
    PATHS "${PYLZMA_LIBLZMA_PREFIX}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_path(PYLZMA_LIBLZMA_INCLUDE lzma.h
    PATHS "${PYLZMA_LIBLZMA_PREFIX}/include" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_package(Threads REQUIRED)  # liblzma's threaded coders
  add_library(pylzma_static_liblzma STATIC IMPORTED)
  set_target_properties(pylzma_static_liblzma PROPERTIES
    IMPORTED_LOCATION "${PYLZMA_LIBLZMA_ARCHIVE}"
    INTERFACE_INCLUDE_DIRECTORIES "${PYLZMA_LIBLZMA_INCLUDE}"
    INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC  # no dllimport on Windows; no effect elsewhere
    INTERFACE_LINK_LIBRARIES Threads::Threads)
  set(PYLZMA_LIBLZMA pylzma_static_liblzma)
  message(STATUS "liblzma: static, from ${PYLZMA_LIBLZMA_ARCHIVE}")
endif()
