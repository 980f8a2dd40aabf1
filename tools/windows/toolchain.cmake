# Cross-building for 64-bit Windows from Debian against the Qt 6 that build-windows.sh builds from
# Debian's own qt6-base source. Any CMake project can use it:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=<this clone>/tools/windows/toolchain.cmake
# The Qt prefix is KORVEX_QT_WINDOWS (a CMake or environment variable), by default the link
# ~/.cache/korvex/qt6-win64 (or $KORVEX_CACHE/qt6-win64) that build-windows.sh keeps pointing at
# the Qt it built.
if(NOT KORVEX_QT_WINDOWS)
  if(DEFINED ENV{KORVEX_QT_WINDOWS})
    set(KORVEX_QT_WINDOWS "$ENV{KORVEX_QT_WINDOWS}")
  elseif(DEFINED ENV{KORVEX_CACHE})
    set(KORVEX_QT_WINDOWS "$ENV{KORVEX_CACHE}/qt6-win64")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(KORVEX_QT_WINDOWS "$ENV{XDG_CACHE_HOME}/korvex/qt6-win64")
  else()
    set(KORVEX_QT_WINDOWS "$ENV{HOME}/.cache/korvex/qt6-win64")
  endif()
endif()
get_filename_component(KORVEX_QT_WINDOWS "${KORVEX_QT_WINDOWS}" REALPATH)
if(NOT EXISTS "${KORVEX_QT_WINDOWS}/lib/cmake/Qt6/qt.toolchain.cmake")
  message(FATAL_ERROR "No Qt for Windows in ${KORVEX_QT_WINDOWS}: run build-windows.sh once, or set KORVEX_QT_WINDOWS.")
endif()
set(KORVEX_QT_WINDOWS "${KORVEX_QT_WINDOWS}" CACHE PATH "The prefix of Qt 6 built for Windows")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVEX_QT_WINDOWS)

# Qt's own toolchain file finds the Windows Qt and Debian's host tools (moc, rcc, uic); it loads
# the compiler settings of mingw.cmake beside this file.
set(QT_CHAINLOAD_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/mingw.cmake")
include("${KORVEX_QT_WINDOWS}/lib/cmake/Qt6/qt.toolchain.cmake")
